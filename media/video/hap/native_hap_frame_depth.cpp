#include "media/video/hap/native_hap_frame_depth.h"

#include <algorithm>

#include "media/gpu/hap_staging.h"
#include "media/video/hap/hap_chunk_pool.h"

namespace vantrel::media::video::hap {

size_t native_hap_frame_depth(const NativeHapDepthRoom& room) {
    if (room.idle_pool_threads == 0) return NATIVE_HAP_BASE_DEPTH;
    // A frame more than the pool threads and the caller can decode only waits.
    const size_t workers =
        std::clamp(room.pool_threads + 1, NATIVE_HAP_BASE_DEPTH, NATIVE_HAP_MAX_DEPTH);
    if (room.ring_lanes == 0) return workers;
    // A stream at depth d holds the slots of d frames begun, of the frame
    // published and not yet taken, and of the one whose copy the GPU is still
    // reading: (d + 2) frames. Every lane at d has to fit in the ring.
    const size_t frames =
        room.ring_slots / (room.ring_lanes * std::max<size_t>(1, room.planes_per_frame));
    if (frames < NATIVE_HAP_BASE_DEPTH + 2) return NATIVE_HAP_BASE_DEPTH;
    return std::min(workers, frames - 2);
}

NativeHapDepthRoom native_hap_depth_room(const HapChunkDecodePool* pool,
                                         const gpu::HapStagingService* ring,
                                         size_t planes_per_frame) {
    NativeHapDepthRoom room;
    room.pool_threads = pool ? pool->thread_count() : 0;
    room.idle_pool_threads = pool ? pool->idle_threads() : 0;
    if (ring) {
        room.ring_lanes = ring->lane_count();
        room.ring_slots = gpu::STAGING_MAX_SLOTS;
    }
    room.planes_per_frame = planes_per_frame;
    return room;
}

}  // namespace vantrel::media::video::hap
