#include "base/path_compare.h"

#include <functional>

namespace vantrel::base {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back(path.substr(0, 1));
        i = 1;
    }
    bool first = true;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty()) {
            bool leading_dot = first && out.empty() && part == ".";
            if (part != "." || leading_dot) out.push_back(part);
            first = false;
        }
        i = end + 1;
    }
    return out;
}

bool paths_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return path_components(a) == path_components(b);
}

size_t path_hash(std::string_view path) {
    size_t h = 0xcbf29ce484222325ULL;
    for (std::string_view c : path_components(path)) {
        h ^= std::hash<std::string_view>{}(c) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

}  // namespace vantrel::base
