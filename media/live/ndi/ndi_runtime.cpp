/*
 * Lists the places where the NDI library may be, opens the first one the dynamic loader accepts
 * and resolves its entry points into a function table. The candidate list depends only on its
 * arguments; ndi_lib supplies them from the environment and the program's own path. The table, the
 * flag for a past search and the mutex over both are static inside ndi_lib, so all threads share
 * one result. The table is published only once every entry point is bound.
 */
#include "media/live/ndi/ndi_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "base/log.h"

namespace vantrel::media::live::ndi {
namespace {

constexpr const char* kTarget = "vantrel_media::video::ndi::sdk";
constexpr const char* kNames[] = {"libndi.so.6", "libndi.so.5", "libndi.so"};
constexpr const char* kFixedDirs[] = {"/usr/local/lib",
                                      "/usr/local/lib64",
                                      "/usr/lib64",
                                      "/usr/lib",
                                      "/lib64",
                                      "/lib",
                                      "/usr/lib/x86_64-linux-gnu",
                                      "/usr/local/lib/x86_64-linux-gnu",
                                      "/opt/ndi/lib",
                                      "/opt/NDI/lib"};

// Clears any earlier dlerror text first, so that the reason logged belongs to this lookup. A null
// result alone means failure, whether or not there is a reason to log.
void* load_ndi_symbol(void* library, const char* name) {
    (void)dlerror();
    void* p = dlsym(library, name);
    if (!p) {
        if (const char* why = dlerror())
            VLOG_WARN(kTarget, "NDI runtime is missing symbol {}: {}", name, why);
    }
    return p;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

// Copies the value, since a later change to the environment may invalidate the pointer from
// getenv.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::vector<std::string> ndi_library_candidates(
    const std::vector<std::optional<std::string>>& env_dirs,
    const std::optional<std::filesystem::path>& executable) {
    std::vector<std::string> dirs;
    for (const auto& d : env_dirs) {
        if (d) dirs.push_back(*d);
    }
    if (executable && executable->has_parent_path()) {
        const std::string d = executable->parent_path().string();
        for (const char* sub : {"", "/lib", "/../lib", "/../lib/ndi", "/ndi"})
            dirs.push_back(d + sub);
    }
    for (const char* d : kFixedDirs) dirs.push_back(d);
    std::vector<std::string> out;
    std::set<std::string> seen;
    // Repeats are compared as text, not resolved: /x/bin/../lib and /x/lib would both stay. The
    // first occurrence keeps its place.
    auto push = [&](std::string c) {
        if (seen.insert(c).second) out.push_back(std::move(c));
    };
    // Directories are the outer loop, so libndi.so.5 in an earlier directory beats libndi.so.6 in
    // a later one.
    for (const auto& d : dirs) {
        for (const char* n : kNames) push((std::filesystem::path(d) / n).string());
    }
    // Names without a slash make dlopen use the system's own library search.
    for (const char* n : kNames) push(n);
    return out;
}

base::Result<const NdiLib*> ndi_lib(NdiSearch search) {
    static std::mutex mutex;
    static const NdiLib* loaded = nullptr;
    static bool searched = false;
    // Held through the whole search, so a second caller waits for the result instead of loading in
    // parallel.
    std::lock_guard lock(mutex);
    if (loaded) return loaded;
    if (searched && search == NdiSearch::Once) return base::fail(NDI_UNAVAILABLE);
    searched = true;
    const auto candidates = ndi_library_candidates(
        {env("NDI_RUNTIME_DIR_V6"), env("NDI_RUNTIME_DIR_V5"), env("NDI_RUNTIME_DIR_V4")},
        executable_path());
    void* library = nullptr;
    for (const auto& c : candidates) {
        library = dlopen(c.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (library) {
            VLOG_INFO(kTarget, "NDI runtime loaded from {}", c);
            break;
        }
        const char* why = dlerror();
        VLOG_DEBUG(kTarget, "NDI runtime not at {}: {}", c, why ? why : "");
    }
    if (!library) return base::fail(NDI_UNAVAILABLE);
    auto lib = std::make_unique<NdiLib>();
    bool complete = true;
    // After the first missing symbol the remaining binds do nothing, so one warning is logged.
    // dlsym knows no types: each slot's declared signature must match the function it names.
    auto bind = [&](auto& slot, const char* name) {
        if (!complete) return;
        void* p = load_ndi_symbol(library, name);
        if (!p) {
            complete = false;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    bind(lib->initialize, "NDIlib_initialize");
    bind(lib->find_create_v2, "NDIlib_find_create_v2");
    bind(lib->find_wait_for_sources, "NDIlib_find_wait_for_sources");
    bind(lib->find_get_current_sources, "NDIlib_find_get_current_sources");
    bind(lib->find_destroy, "NDIlib_find_destroy");
    bind(lib->recv_create_v3, "NDIlib_recv_create_v3");
    bind(lib->recv_capture_v2, "NDIlib_recv_capture_v2");
    bind(lib->recv_free_video_v2, "NDIlib_recv_free_video_v2");
    bind(lib->recv_get_no_connections, "NDIlib_recv_get_no_connections");
    bind(lib->recv_destroy, "NDIlib_recv_destroy");
    if (!complete) {
        // The table still belongs to the unique_ptr and loaded is still null, so a later Again
        // search starts afresh.
        dlclose(library);
        return base::fail(NDI_UNAVAILABLE);
    }
    VLOG_DEBUG(kTarget, "NDI runtime symbols resolved");
    lib->library = library;
    // Kept for the process: receivers and the finder hold its entry points.
    loaded = lib.release();
    return loaded;
}

}  // namespace vantrel::media::live::ndi
