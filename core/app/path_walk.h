#pragma once
// Path comparison as paths (repeated separators, "." components after the first
// and a trailing separator do not count) walking the text in place, so the
// clip bank's queries and the per-tick digests never allocate.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vantrel::core::app {

class PathComponentWalk {
public:
    explicit PathComponentWalk(std::string_view path) : path_(path) {
        if (!path_.empty() && path_[0] == '/') {
            root_ = true;
            i_ = 1;
        }
    }
    // The next component ("/" for the root), false at the end.
    bool next(std::string_view& out) {
        if (root_) {
            root_ = false;
            emitted_ = true;
            out = path_.substr(0, 1);
            return true;
        }
        while (i_ <= path_.size()) {
            size_t end = path_.find('/', i_);
            if (end == std::string_view::npos) end = path_.size();
            const std::string_view part = path_.substr(i_, end - i_);
            i_ = end + 1;
            if (part.empty()) continue;
            const bool leading_dot = !emitted_ && part == ".";
            emitted_ = true;
            if (part != "." || leading_dot) {
                out = part;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view path_;
    size_t i_ = 0;
    bool root_ = false;
    bool emitted_ = false;
};

inline bool same_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    PathComponentWalk wa(a), wb(b);
    std::string_view ca, cb;
    while (true) {
        const bool ha = wa.next(ca);
        const bool hb = wb.next(cb);
        if (ha != hb) return false;
        if (!ha) return true;
        if (ca != cb) return false;
    }
}
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_path(std::string_view(a.native()), std::string_view(b.native()));
}

// A digest that agrees with same_path.
inline uint64_t path_digest(std::string_view path) {
    uint64_t h = 0xcbf29ce484222325ULL;
    PathComponentWalk w(path);
    std::string_view c;
    while (w.next(c)) h ^= std::hash<std::string_view>{}(c) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

}  // namespace vantrel::core::app
