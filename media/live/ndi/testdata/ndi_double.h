#pragma once
// What the tests tell the stand-in NDI runtime and read back from it, through
// the extra entry points it exports beside the runtime's own. Plain C records:
// the tests reach them with dlsym on the runtime the loader opened.

#include <cstdint>

extern "C" {

// One frame the double hands out: its own claims about size, stride and
// layout, and how many bytes really stand behind the data pointer (negative:
// a null pointer). Pixel (x, y) byte c holds (4x + c + 3y) mod 256, alpha is
// `alpha`, bytes between rows 0xEE.
struct NdiDoubleFrame {
    int32_t xres;
    int32_t yres;
    uint32_t fourcc;
    int32_t rate_n;
    int32_t rate_d;
    int32_t stride;
    int64_t data_bytes;
    int64_t timestamp;
    uint8_t alpha;
};

// What one capture call returns: its frame type, the connection count reported
// right after it, and the frame when the type is 1.
struct NdiDoubleStep {
    int32_t type;
    int32_t connections;
    NdiDoubleFrame frame;
};

struct NdiDoubleStats {
    int32_t captures;
    int32_t video_returned;
    int32_t frees;
    int32_t foreign_frees;  // a pointer the double never handed out
    int32_t receivers_created;
    int32_t receivers_destroyed;
    int32_t finders_created;
    int32_t finders_destroyed;
    int32_t pending_steps;
    int32_t last_color_format;
    int32_t last_bandwidth;
    bool last_allow_fields;
    bool last_address_null;
    char last_name[128];
    char last_address[128];
};

// Appends `count` steps at once, so no unscripted capture falls between them.
using NdiDoublePushFn = void (*)(const NdiDoubleStep* steps, int32_t count);
using NdiDoubleResetFn = void (*)(int32_t idle_connections);
using NdiDoubleStatsFn = void (*)(NdiDoubleStats*);
}
