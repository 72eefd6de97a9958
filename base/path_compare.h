#pragma once
// Paths compared as paths, component by component: repeated separators, "."
// components after the first and a trailing separator do not count; ".." is kept.
// The comparison and the hash walk the text in place, so the clip bank's queries
// and the per-tick digests never allocate.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::base {

// Yields a path's components in order: "/" for the root, "." only when the path
// begins with it, then the named parts.
class PathComponentWalk {
  public:
    explicit PathComponentWalk(std::string_view path) : path_(path) {
        if (!path_.empty() && path_[0] == '/') {
            root_ = true;
            i_ = 1;
        }
    }
    // The next component, false at the end.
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

// The walk's components collected, for callers that index or count them.
std::vector<std::string_view> path_components(std::string_view path);

bool paths_equal(std::string_view a, std::string_view b);
inline bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return paths_equal(std::string_view(a.native()), std::string_view(b.native()));
}

inline bool paths_equal(const std::string& a, const std::string& b) {
    return paths_equal(std::string_view(a), std::string_view(b));
}
inline bool paths_equal(const char* a, const char* b) {
    return paths_equal(std::string_view(a), std::string_view(b));
}

// A hash that agrees with paths_equal.
size_t path_hash(std::string_view path);

struct PathEqual {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
        return paths_equal(a, b);
    }
};
struct PathHash {
    size_t operator()(const std::filesystem::path& p) const { return path_hash(p.native()); }
};

}  // namespace vantrel::base
