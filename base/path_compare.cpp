/*
 * Splits, compares and hashes paths through the same PathComponentWalk, so equality and hash agree
 * on what a component is: "a//b/" and "a/./b" both come out as "a", "b".
 */
#include "base/path_compare.h"

#include <functional>

namespace vantrel::base {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    PathComponentWalk walk(path);
    std::string_view c;
    while (walk.next(c)) out.push_back(c);
    return out;
}

bool paths_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    PathComponentWalk wa(a), wb(b);
    std::string_view ca, cb;
    while (true) {
        const bool ha = wa.next(ca);
        const bool hb = wb.next(cb);
        // One walk ending first means unequal lengths, as with "a" and "a/b"; both ending together
        // means equal.
        if (ha != hb) return false;
        if (!ha) return true;
        if (ca != cb) return false;
    }
}

size_t path_hash(std::string_view path) {
    size_t h = 0xcbf29ce484222325ULL;
    PathComponentWalk walk(path);
    std::string_view c;
    while (walk.next(c))
        h ^= std::hash<std::string_view>{}(c) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

}  // namespace vantrel::base
