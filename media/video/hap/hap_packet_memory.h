#pragma once
// Memory for the packets GStreamer's demuxer reads. It reads every packet (a
// 4K frame of detailed HAP Q is several MiB) into a newly allocated buffer, and
// packets of a few hundred KiB more or less each time leave the C heap's free
// blocks a little too small for the next one: it grows through fresh pages,
// and read() pays a page fault every few pages of a packet, on the thread that
// also has to keep the decoder fed. Blocks from this pool are rounded up to
// whole MiB and come back to the pool when GStreamer lets go of them, so a
// playing clip reads into memory that is already faulted in.

#include <cstddef>
#include <memory>

#include "media/video/hap/hap_buffer_pool.h"

namespace vantrel::media::video::hap {

// Allocations below this go to GStreamer's own allocator unchanged.
inline constexpr size_t HAP_PACKET_MEMORY_MIN = size_t(1) << 20;
// What the pool keeps of the blocks nobody holds: the packets in flight of a
// few 4K layers.
inline constexpr size_t HAP_PACKET_MEMORY_BUDGET = size_t(128) << 20;

// The blocks the packet memory hands out.
const std::shared_ptr<HapFrameBufferPool>& hap_packet_memory_pool();

// Makes GStreamer's default allocator (type "VantrelPacketAllocator") the
// pooled one for the rest of the process, once; later calls do nothing. Call
// it after GStreamer is initialized.
void use_hap_packet_memory();

}  // namespace vantrel::media::video::hap
