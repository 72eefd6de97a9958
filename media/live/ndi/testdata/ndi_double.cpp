// A stand-in NDI runtime of our own for the tests: it exports the entry points
// the loader resolves, with the signatures the system calls them with, plus a
// few of its own (ndi_double.h) through which a test scripts what each
// capture returns and reads back what the system asked of it.
//
// Set by the environment, so that the whole program can be run against it:
// VANTREL_NDI_DOUBLE_SENDERS  comma-separated sender names, each optionally
//                             "name@address"
// VANTREL_NDI_DOUBLE_COLOR    RRGGBB: with nothing scripted, a connected
//                             receiver gets 64x36 BGRA frames of that colour
//                             at 30 frames per second
// VANTREL_NDI_DOUBLE_OFFLINE  a path: while it exists no sender is listed and
//                             receivers see no connection and no frame
// VANTREL_NDI_DOUBLE_FAIL     initialize, find_create or recv_create: that
//                             call fails
// Built without NDIlib_recv_get_no_connections when NDI_DOUBLE_INCOMPLETE is
// defined.

#include "ndi_double.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define NDI_EXPORT __attribute__((visibility("default")))

namespace {

// The records down to VideoFrame repeat those of ndi_runtime.h. Calls arrive through dlsym with no
// type check, so member order and types must stay the same on both sides.
struct Source {
    const char* name;
    const char* url_address;
};
struct FindCreate {
    bool show_local_sources;
    const char* groups;
    const char* extra_ips;
};
struct RecvCreate {
    Source source;
    int32_t color_format;
    int32_t bandwidth;
    bool allow_video_fields;
    const char* name;
};
struct VideoFrame {
    int32_t xres;
    int32_t yres;
    uint32_t fourcc;
    int32_t frame_rate_n;
    int32_t frame_rate_d;
    float picture_aspect_ratio;
    int32_t frame_format_type;
    int64_t timecode;
    uint8_t* data;
    int32_t line_stride_in_bytes;
    const char* metadata;
    int64_t timestamp;
};

// The entries in sources point into the strings of names and addresses, so a returned list lasts
// until the next listing or until the finder is destroyed.
struct Finder {
    std::vector<std::string> names;
    std::vector<std::string> addresses;
    std::vector<Source> sources;
};
struct Receiver {
    int32_t connections = 1;
    // Starts at the clock's epoch, so the first colour frame is due at once.
    std::chrono::steady_clock::time_point next_frame{};
};

// Guards the script, the handed-out buffers, the statistics and the idle count. All receivers
// share them, so a scripted step goes to whichever receiver captures next.
std::mutex mutex;
std::deque<NdiDoubleStep> script;
std::set<void*> handed_out;
NdiDoubleStats stats{};
int32_t idle_connections = 1;

// Reads the environment on each call, so a test can switch a failure on and off while the library
// stays loaded.
bool failing(const char* what) {
    const char* f = std::getenv("VANTREL_NDI_DOUBLE_FAIL");
    return f && std::strcmp(f, what) == 0;
}

bool offline() {
    const char* p = std::getenv("VANTREL_NDI_DOUBLE_OFFLINE");
    struct stat st {};
    return p && *p && ::stat(p, &st) == 0;
}

// Cuts the text at 127 characters plus the terminator. Null becomes empty text, which is why a
// null address is recorded separately.
void copy_text(char (&out)[128], const char* in) {
    std::snprintf(out, sizeof out, "%s", in ? in : "");
}

// Fills exactly `data_bytes` bytes: a frame that claims more than it carries
// must be refused before anyone reads past them.
uint8_t* make_pixels(const NdiDoubleFrame& f) {
    if (f.data_bytes < 0) return nullptr;
    // Asks for one byte when the frame has none, because malloc(0) may return null and null stands
    // for a negative data_bytes.
    auto* p = static_cast<uint8_t*>(std::malloc(size_t(f.data_bytes) + (f.data_bytes == 0)));
    for (int64_t i = 0; i < f.data_bytes; ++i) {
        // Keeps the division valid when a scripted frame claims a zero or negative stride.
        const int64_t stride = f.stride > 0 ? f.stride : 1;
        const int64_t y = i / stride;
        const int64_t in_row = i % stride;
        if (in_row >= int64_t(f.xres) * 4) {
            p[i] = 0xEE;
        } else if (in_row % 4 == 3) {
            p[i] = f.alpha;
        } else {
            // For xres 2 and stride 12, byte 13 is y 1, in_row 1 and holds 1 + 3 = 4, while byte
            // 20 has in_row 8, past the 8 pixel bytes, and holds 0xEE.
            p[i] = uint8_t(in_row + 3 * y);
        }
    }
    // Changes shared state, so the caller must hold the mutex.
    handed_out.insert(p);
    return p;
}

// Leaves the aspect ratio, format type, timecode and metadata as the caller set them.
void fill(VideoFrame* out, const NdiDoubleFrame& f) {
    out->xres = f.xres;
    out->yres = f.yres;
    out->fourcc = f.fourcc;
    out->frame_rate_n = f.rate_n;
    out->frame_rate_d = f.rate_d;
    out->line_stride_in_bytes = f.stride;
    out->timestamp = f.timestamp;
    out->data = make_pixels(f);
}

// The environment's colour as one BGRA frame.
bool colour_frame(NdiDoubleFrame& f) {
    const char* c = std::getenv("VANTREL_NDI_DOUBLE_COLOR");
    // Checks only the length; the digits are parsed at capture time. data_bytes stays 0 here and
    // is set by the caller before the pixels are made.
    if (!c || std::strlen(c) != 6) return false;
    f = NdiDoubleFrame{64, 36, 'B' | 'G' << 8 | 'R' << 16 | 'A' << 24, 30, 1, 64 * 4, 0, 0, 255};
    return true;
}

}  // namespace

extern "C" {

NDI_EXPORT bool NDIlib_initialize() {
    return !failing("initialize");
}

NDI_EXPORT void* NDIlib_find_create_v2(const FindCreate*) {
    // Comes before the count, so finders_created covers only finders that exist and can be
    // compared with finders_destroyed.
    if (failing("find_create")) return nullptr;
    std::lock_guard lock(mutex);
    ++stats.finders_created;
    return new Finder;
}

// Returns early, as the runtime may, but never spins its caller.
NDI_EXPORT bool NDIlib_find_wait_for_sources(void*, uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms < 20 ? ms : 20));
    return true;
}

NDI_EXPORT const Source* NDIlib_find_get_current_sources(void* f, uint32_t* n) {
    auto* finder = static_cast<Finder*>(f);
    finder->names.clear();
    finder->addresses.clear();
    finder->sources.clear();
    const char* list = std::getenv("VANTREL_NDI_DOUBLE_SENDERS");
    std::string all = list && !offline() ? list : "";
    size_t start = 0;
    // "Stage@a,Desk" gives the names Stage and Desk with the addresses "a" and "". A trailing
    // comma adds nothing, but two commas in a row add a sender with an empty name.
    while (start < all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string entry = all.substr(start, end - start);
        const size_t at = entry.find('@');
        finder->names.push_back(entry.substr(0, at));
        finder->addresses.push_back(at == std::string::npos ? "" : entry.substr(at + 1));
        start = end + 1;
    }
    // Pointers are taken only after both vectors are complete, because growing a vector moves its
    // strings and could leave earlier pointers dangling.
    for (size_t i = 0; i < finder->names.size(); ++i)
        finder->sources.push_back({finder->names[i].c_str(), finder->addresses[i].c_str()});
    *n = uint32_t(finder->sources.size());
    return finder->sources.empty() ? nullptr : finder->sources.data();
}

NDI_EXPORT void NDIlib_find_destroy(void* f) {
    std::lock_guard lock(mutex);
    ++stats.finders_destroyed;
    delete static_cast<Finder*>(f);
}

NDI_EXPORT void* NDIlib_recv_create_v3(const RecvCreate* create) {
    if (failing("recv_create")) return nullptr;
    std::lock_guard lock(mutex);
    ++stats.receivers_created;
    stats.last_color_format = create->color_format;
    stats.last_bandwidth = create->bandwidth;
    stats.last_allow_fields = create->allow_video_fields;
    stats.last_address_null = create->source.url_address == nullptr;
    // The caller's strings need only last for this call, so the statistics keep copies.
    copy_text(stats.last_name, create->source.name);
    copy_text(stats.last_address, create->source.url_address);
    auto* r = new Receiver;
    r->connections = idle_connections;
    return r;
}

// A scripted step wins over everything else and returns without waiting. With the script empty,
// the call reports no frame when offline or without a colour, and otherwise paces colour frames by
// the receiver's own schedule.
NDI_EXPORT int32_t NDIlib_recv_capture_v2(void* recv, VideoFrame* video, void*, void*,
                                          uint32_t timeout_ms) {
    auto* r = static_cast<Receiver*>(recv);
    std::unique_lock lock(mutex);
    ++stats.captures;
    if (!script.empty()) {
        const NdiDoubleStep step = script.front();
        script.pop_front();
        r->connections = step.connections;
        // Other types leave the caller's record untouched.
        if (step.type == 1) {
            fill(video, step.frame);
            ++stats.video_returned;
        }
        return step.type;
    }
    NdiDoubleFrame colour;
    if (offline() || !colour_frame(colour)) {
        r->connections = offline() ? 0 : idle_connections;
        // Sleeps without the lock, so other receivers and the test's own calls are not held up.
        // The wait is at most 5 ms even for a longer timeout.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 5 ? timeout_ms : 5));
        return 0;
    }
    r->connections = 1;
    lock.unlock();
    const auto now = std::chrono::steady_clock::now();
    const auto due = r->next_frame;
    // The next frame is due after the caller's deadline, so the full timeout passes and the
    // schedule stays as it is.
    if (due > now + std::chrono::milliseconds(timeout_ms)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return 0;
    }
    std::this_thread::sleep_until(due);
    // Counts from the later of the two times, so a slow caller gets no burst of overdue frames. In
    // ms, due 100 and now 90 give about 133; due 100 and now 250 give about 283.
    r->next_frame = std::max(due, now) + std::chrono::microseconds(33333);
    lock.lock();
    colour.data_bytes = int64_t(colour.stride) * colour.yres;
    fill(video, colour);
    const char* c = std::getenv("VANTREL_NDI_DOUBLE_COLOR");
    const unsigned long rgb = std::strtoul(c, nullptr, 16);
    // Paints over the test pattern in B, G, R order and keeps the alpha: FF8000 becomes the bytes
    // 00, 80, FF.
    for (int64_t i = 0; i < colour.data_bytes; i += 4) {
        video->data[i] = uint8_t(rgb);
        video->data[i + 1] = uint8_t(rgb >> 8);
        video->data[i + 2] = uint8_t(rgb >> 16);
    }
    ++stats.video_returned;
    return 1;
}

NDI_EXPORT void NDIlib_recv_free_video_v2(void*, const VideoFrame* video) {
    std::lock_guard lock(mutex);
    ++stats.frees;
    if (!video->data) return;
    // Erasing makes each buffer returnable once. A pointer not in the set is counted and not
    // freed, so a wrong return shows up in the statistics instead of corrupting the heap.
    if (handed_out.erase(video->data)) {
        std::free(video->data);
    } else {
        ++stats.foreign_frees;
    }
}

#ifndef NDI_DOUBLE_INCOMPLETE
// Reports what the latest capture on this receiver set, or the idle count from its creation.
// Without this export the loader cannot fill its table and refuses the library.
NDI_EXPORT int32_t NDIlib_recv_get_no_connections(void* recv) {
    std::lock_guard lock(mutex);
    return static_cast<Receiver*>(recv)->connections;
}
#endif

NDI_EXPORT void NDIlib_recv_destroy(void* recv) {
    std::lock_guard lock(mutex);
    ++stats.receivers_destroyed;
    delete static_cast<Receiver*>(recv);
}

NDI_EXPORT void ndi_double_push(const NdiDoubleStep* steps, int32_t count) {
    std::lock_guard lock(mutex);
    script.insert(script.end(), steps, steps + count);
}

// Buffers still handed out stay registered, so returning them after a reset is not counted as
// foreign. Existing receivers keep their connection count until their next capture.
NDI_EXPORT void ndi_double_reset(int32_t idle) {
    std::lock_guard lock(mutex);
    script.clear();
    stats = NdiDoubleStats{};
    idle_connections = idle;
}

NDI_EXPORT void ndi_double_stats(NdiDoubleStats* out) {
    std::lock_guard lock(mutex);
    *out = stats;
    // Worked out for the copy only; the shared statistics never hold it.
    out->pending_steps = int32_t(script.size());
}
}
