// A stand-in NDI runtime of our own for the tests: it exports the entry points
// the loader resolves, with the signatures the system calls them with. The
// senders it announces are the comma-separated names in
// VANTREL_NDI_DOUBLE_SENDERS. Built without NDIlib_recv_get_no_connections
// when NDI_DOUBLE_INCOMPLETE is defined.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
struct Source {
    const char* name;
    const char* url_address;
};
struct Finder {
    std::vector<std::string> names;
    std::vector<Source> sources;
};
int receiver_token;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool NDIlib_initialize() {
    return true;
}
__attribute__((visibility("default"))) void* NDIlib_find_create_v2(const void*) {
    return new Finder;
}
// Returns early, as the runtime may, but never spins its caller.
__attribute__((visibility("default"))) bool NDIlib_find_wait_for_sources(void*, uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms < 20 ? ms : 20));
    return true;
}
__attribute__((visibility("default"))) const Source* NDIlib_find_get_current_sources(void* f,
                                                                                     uint32_t* n) {
    auto* finder = static_cast<Finder*>(f);
    finder->names.clear();
    finder->sources.clear();
    const char* list = std::getenv("VANTREL_NDI_DOUBLE_SENDERS");
    std::string all = list ? list : "";
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        finder->names.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& name : finder->names) finder->sources.push_back({name.c_str(), ""});
    *n = uint32_t(finder->sources.size());
    return finder->sources.empty() ? nullptr : finder->sources.data();
}
__attribute__((visibility("default"))) void NDIlib_find_destroy(void* f) {
    delete static_cast<Finder*>(f);
}
__attribute__((visibility("default"))) void* NDIlib_recv_create_v3(const void*) {
    return &receiver_token;
}
__attribute__((visibility("default"))) int32_t NDIlib_recv_capture_v2(void*, void*, void*, void*,
                                                                      uint32_t) {
    return 0;
}
__attribute__((visibility("default"))) void NDIlib_recv_free_video_v2(void*, const void*) {}
#ifndef NDI_DOUBLE_INCOMPLETE
__attribute__((visibility("default"))) int32_t NDIlib_recv_get_no_connections(void*) {
    return 1;
}
#endif
__attribute__((visibility("default"))) void NDIlib_recv_destroy(void*) {}
}
