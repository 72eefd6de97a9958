/*
 * Tunes glibc's malloc for the whole process and stands aside where the environment already tunes
 * it; with another C library the calls that would change the allocator do nothing.
 */
#include "base/c_heap.h"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantrel::base::c_heap {

std::optional<int> arena_bound_for(std::optional<std::string_view> malloc_arena_max,
                                   std::optional<std::string_view> glibc_tunables) {
    // Only presence counts, so a variable set to an empty text is a choice too.
    if (malloc_arena_max) return std::nullopt;
    if (glibc_tunables && glibc_tunables->find("glibc.malloc.arena_max") != std::string_view::npos)
        return std::nullopt;
    return ARENA_BOUND;
}

namespace {
std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}
}  // namespace

void bound_arenas() {
#if defined(__GLIBC__)
    if (auto bound = arena_bound_for(env("MALLOC_ARENA_MAX"), env("GLIBC_TUNABLES")))
        mallopt(M_ARENA_MAX, *bound);
#endif
}

void keep_large_blocks_mapped() {
#if defined(__GLIBC__)
    // The static's initialiser runs once, even when several threads arrive together.
    static const bool done = [] {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        // Broader than the arena test: a glibc.malloc tunable of whatever kind leaves both
        // thresholds alone.
        if (tunables && std::strstr(tunables, "glibc.malloc.")) return false;
        if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_"))
            return false;
        mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
        mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
        return true;
    }();
    (void)done;
#endif
}

void return_free_pages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace vantrel::base::c_heap
