#pragma once
// Paths compared as paths, component by component: repeated separators, "."
// components after the first and a trailing separator do not count; ".." is kept.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::base {

// "/" for the root, "." only when the path begins with it, then the named parts.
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
