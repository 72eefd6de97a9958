#pragma once
// One fuzz input for the HAP frame parser: a 6-byte stream description (codec
// tag, width, height, transfer) followed by the packet. Any input must give
// textures of the right length or an error, never a crash or an over-read;
// textures that parse are also run through the CPU block decoders.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/video/hap/bc_decode.h"
#include "media/video/hap/hap_packet.h"

namespace vantrel::media::video::hap::fuzz {

inline constexpr size_t HEADER = 6;

inline std::vector<uint8_t> encode_input(HapCodecTag codec, uint16_t width, uint16_t height,
                                         uint8_t transfer, const std::vector<uint8_t>& packet) {
    const uint8_t header[HEADER] = {uint8_t(codec),  uint8_t(width),       uint8_t(width >> 8),
                                    uint8_t(height), uint8_t(height >> 8), transfer};
    std::vector<uint8_t> out(HEADER + packet.size());
    std::copy(header, header + HEADER, out.begin());
    std::copy(packet.begin(), packet.end(), out.begin() + HEADER);
    return out;
}

inline void run_one_input(const uint8_t* data, size_t size, const HapDecodeServices& services) {
    if (size < HEADER) return;
    HapStreamInfo info;
    info.codec = HapCodecTag(data[0] % 8);
    // Small frames keep each run fast; the size limits have their own tests.
    info.width = uint32_t(data[1] | data[2] << 8) % 257;
    info.height = uint32_t(data[3] | data[4] << 8) % 257;
    switch (data[5] % 4) {
        case 0:
            info.transfer = VideoColorTransfer::sdr();
            break;
        case 1:
            info.transfer = VideoColorTransfer::hlg();
            break;
        case 2:
            info.transfer = VideoColorTransfer::pq(1000);
            break;
        default:
            break;
    }
    if (info.width == 0 || info.height == 0) return;
    // A private copy, so any read past the packet is caught by the sanitizer.
    auto owned = std::make_shared<std::vector<uint8_t>>(data + HEADER, data + size);
    SharedBytes packet(owned, owned->data(), owned->size());
    auto planes = parse_hap_packet(packet, info, services);
    if (!planes) {
        if (planes.error().message().empty()) std::abort();
        return;
    }
    for (const auto& plane : *planes) {
        auto want = hap_texture_byte_len(info.width, info.height, plane.format);
        if (!want || plane.bytes.size() != *want) std::abort();
        for (size_t off = 0; off + 16 <= plane.bytes.size(); off += 16) {
            if (plane.format == HapTextureFormat::Bc7Rgba) {
                uint8_t rgba[64];
                decode_bc7_block(plane.bytes.data() + off, rgba, 16);
            } else if (is_bc6h(plane.format)) {
                float rgb[48];
                decode_bc6h_block(plane.bytes.data() + off,
                                  plane.format == HapTextureFormat::Bc6hRgbFloat, rgb);
            }
        }
    }
}

}  // namespace vantrel::media::video::hap::fuzz
