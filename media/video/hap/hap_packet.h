#pragma once
// Turns one HAP packet into its block-compressed textures. Stored textures are
// slices of the packet; Snappy and chunked ones are decoded into pooled buffers,
// chunked ones in parallel on the chunk decode pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/video/hap/hap_buffer_pool.h"
#include "media/video/hap/hap_chunk_pool.h"
#include "media/video/hap/hap_format.h"
#include "media/video/hap/hap_frame.h"

namespace vantrel::media::video::hap {

// Chunk storage as the high nibble: 0xA0 stored, 0xB0 Snappy.
inline constexpr uint8_t HAP_CHUNK_STORED = 0xA0;
inline constexpr uint8_t HAP_CHUNK_SNAPPY = 0xB0;

struct HapChunkDecodeTask {
    std::span<const uint8_t> compressed;
    uint32_t compressed_size = 0;
    uint64_t uncompressed_len = 0;
    uint8_t compressor = 0;
};

struct HapDecodeInstructions {
    std::vector<uint8_t> compressors;  // shifted into the high nibble
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> offsets;     // relative to the chunk data area
    size_t chunk_area_start = 0;       // relative to the complex payload
};

Result<HapDecodeInstructions> parse_decode_instructions(std::span<const uint8_t> payload);
Result<std::vector<HapChunkDecodeTask>> plan_chunk_decode(std::span<const uint8_t> payload,
                                                          const HapDecodeInstructions& ins,
                                                          uint64_t expected_len);
Result<void> decode_chunk_into(const HapChunkDecodeTask& task, std::span<uint8_t> out);

// The uncompressed length a raw Snappy block announces.
Result<uint64_t> snappy_uncompressed_len(std::span<const uint8_t> block);

struct HapDecodeServices {
    std::shared_ptr<HapFrameBufferPool> buffers = HapFrameBufferPool::global();
    HapChunkDecodePool* chunk_pool = HapChunkDecodePool::global();
};

// What the stream description says; transfer absent for a HapH stream without
// usable colour tags.
struct HapStreamInfo {
    std::optional<VideoColorTransfer> transfer;
    uint32_t width = 0;
    uint32_t height = 0;
    HapCodecTag codec = HapCodecTag::NotHap;
    bool operator==(const HapStreamInfo&) const = default;
};

// The textures of one packet, in section order.
Result<std::vector<HapTexturePlane>> parse_hap_packet(const SharedBytes& packet,
                                                      const HapStreamInfo& info,
                                                      const HapDecodeServices& services);

// Parses the packets of one stream, remembering the BC6H signedness of its
// first HDR frame. One thread at a time.
class HapStreamParser {
public:
    explicit HapStreamParser(HapStreamInfo info, HapDecodeServices services = {})
        : info_(info), services_(std::move(services)) {}

    const HapStreamInfo& info() const { return info_; }
    void set_info(const HapStreamInfo& info) { info_ = info; }
    std::optional<HapTextureFormat> stream_hdr_format() const { return stream_hdr_format_; }

    Result<HapFrame> frame(const SharedBytes& packet, base::Duration pts);

private:
    HapStreamInfo info_;
    HapDecodeServices services_;
    std::optional<HapTextureFormat> stream_hdr_format_;
};

inline constexpr const char* HAP_HDR_UNTAGGED_MESSAGE =
    "Hap HDR requires explicit BT.2020 HLG or PQ color tags; untagged, linear or unsupported "
    "color interpretations are not supported";

}  // namespace vantrel::media::video::hap
