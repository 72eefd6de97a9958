#pragma once
// The staging ring as the HAP parse sees it. A decoded texture is written into
// the ring's mapped buffer chunk by chunk, right after each chunk is decoded
// and while its bytes are still in the decoding core's cache, instead of being
// read back from main memory by one copy of the whole plane afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "media/video/hap_format.h"
#include "media/video/hap_frame.h"

namespace vantrel::media::video::hap {

class HapDecodeStager {
  public:
    virtual ~HapDecodeStager() = default;
    // Writable memory of exactly `byte_length` bytes for plane `index` of the
    // frame whose reservations `early` keeps (created on first use); empty when
    // the ring does not take the plane now. The parse puts `early` into the
    // frame's staging cell, where the ring finds it when it stages the frame.
    virtual std::span<uint8_t> reserve_plane(std::shared_ptr<HapStagingRecord>& early, size_t index,
                                             HapTextureFormat format, uint32_t coded_width,
                                             uint32_t coded_height, size_t byte_length) = 0;
};

}  // namespace vantrel::media::video::hap
