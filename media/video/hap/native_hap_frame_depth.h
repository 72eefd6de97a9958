#pragma once
// How many frames one native HAP stream keeps begun at once. Two, the frame
// being finished and the next, hide the pull and the parse between frames.
// More keep the chunk pool busy while a frame waits for its slowest chunk, and
// let frames of a single chunk decode side by side on every pool thread; but
// every frame begun holds its packet and, as its chunks are written into the
// staging ring, a slot per plane. So a stream goes deeper only while the pool
// has a thread with nothing to claim, never past a frame per pool thread and
// the caller, and only as deep as the ring has slots for every stream playing
// to go; with many streams it stays at two. Four at most: a seek or a pause
// throws away what is begun, and that must stay a few frames.

#include <cstddef>

namespace vantrel::media::gpu {
class HapStagingService;
}

namespace vantrel::media::video::hap {

class HapChunkDecodePool;

inline constexpr size_t NATIVE_HAP_BASE_DEPTH = 2;
inline constexpr size_t NATIVE_HAP_MAX_DEPTH = 4;

// What the depth is decided on, read when a frame may be begun.
struct NativeHapDepthRoom {
    size_t pool_threads = 0;
    size_t idle_pool_threads = 0;
    // The streams staging into the ring and its slots; no lanes, no ring.
    size_t ring_lanes = 0;
    size_t ring_slots = 0;
    size_t planes_per_frame = 1;
};

// The frames a stream may have begun, the one being finished counted.
size_t native_hap_frame_depth(const NativeHapDepthRoom& room);

// The room the process's pool and ring leave now; either may be absent.
NativeHapDepthRoom native_hap_depth_room(const HapChunkDecodePool* pool,
                                         const gpu::HapStagingService* ring,
                                         size_t planes_per_frame);

}  // namespace vantrel::media::video::hap
