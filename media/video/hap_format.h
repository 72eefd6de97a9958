#pragma once
// The HAP frame layout: codec tags, texture formats, section headers, texture
// sizes and the limits every packet is checked against before any allocation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace vantrel::media::video::hap {

using base::Result;

enum class HapCodecTag : uint8_t {
    Hap1 = 0,  // HAP (RgbDxt1)
    Hap5 = 1,  // HAP Alpha (RgbaDxt5)
    HapY = 2,  // HAP Q (YcocgDxt5)
    HapA = 3,  // alpha only (Rgtc1)
    HapM = 4,  // HAP Q with alpha (YcocgDxt5, then Rgtc1)
    Hap7 = 5,  // HAP R (BC7)
    HapH = 6,  // HAP HDR (BC6H, signedness decided per frame)
    NotHap = 7,
};

// Case-sensitive, exactly four bytes; anything else is not HAP.
HapCodecTag hap_codec_tag_from_fourcc(std::string_view fourcc);
std::string_view hap_codec_fourcc(HapCodecTag tag);

enum class HapTextureFormat : uint8_t {
    RgbDxt1 = 0,
    RgbaDxt5 = 1,
    YcocgDxt5 = 2,
    Rgtc1 = 3,
    Bc7Rgba = 4,
    Bc6hRgbUfloat = 5,
    Bc6hRgbFloat = 6,
};

std::string_view hap_texture_format_name(HapTextureFormat format);
// The low nibble a texture section's type byte carries for the format.
uint8_t hap_texture_format_code(HapTextureFormat format);
size_t hap_texture_bytes_per_block(HapTextureFormat format);
bool is_bc6h(HapTextureFormat format);

inline constexpr uint8_t HAP_STORAGE_STORED = 0xA;
inline constexpr uint8_t HAP_STORAGE_SNAPPY = 0xB;
inline constexpr uint8_t HAP_STORAGE_COMPLEX = 0xC;
inline constexpr uint8_t HAP_CONTAINER_CODE = 0xD;

inline constexpr uint32_t HAP_MAX_DIMENSION = 8192;
inline constexpr uint64_t HAP_MAX_DECODED_FRAME_BYTES = 134217728;

struct HapSectionHeader {
    uint64_t payload_size = 0;
    size_t header_len = 0;  // 4 or 8
    uint8_t type = 0;
    bool operator==(const HapSectionHeader&) const = default;
};

// Reads a section header at `pos`; the header and its payload must fit in `buf`.
// Bounds failures of the payload name `label` ("section" unless a caller parses
// a particular kind of section).
Result<HapSectionHeader> parse_section_header(std::span<const uint8_t> buf, size_t pos,
                                              std::string_view label = "section");

struct HapByteRange {
    size_t start = 0;
    size_t end = 0;
};

// The payload of the section whose header is at `pos`, checked against `buf_len`.
Result<HapByteRange> checked_payload_range(size_t buf_len, size_t pos,
                                           const HapSectionHeader& header);

// "HAP {label} size overflow" / "HAP {label} exceeds bounds"
base::Error hap_size_overflow(std::string_view label);
base::Error hap_exceeds_bounds(std::string_view label);

struct HapCodedExtent {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const HapCodedExtent&) const = default;
};

Result<HapCodedExtent> hap_coded_extent(uint32_t width, uint32_t height);
Result<uint64_t> hap_texture_byte_len(uint32_t width, uint32_t height, HapTextureFormat format);

// The textures of a variant in section order; empty for NotHap. For HapH the
// signedness is decided per frame; the unsigned format stands in for sizing.
std::span<const HapTextureFormat> hap_codec_textures(HapCodecTag tag);
Result<uint64_t> hap_decoded_frame_byte_len(uint32_t width, uint32_t height, HapCodecTag tag);
// Dimensions, then non-zero, then arithmetic, then the 128 MiB budget.
Result<uint64_t> ensure_hap_decoded_frame_byte_budget(uint32_t width, uint32_t height,
                                                      HapCodecTag tag);

enum class NativeHapFrameSupport : uint8_t {
    Supported = 0,
    UnsupportedPlaneLayout = 1,
    UnsupportedColor = 2,
};
std::string_view native_hap_frame_support_text(NativeHapFrameSupport support);

// `hdr_transfer` is true when the frame's colour transfer is HLG or PQ.
NativeHapFrameSupport native_hap_frame_support(std::span<const HapTextureFormat> planes,
                                               bool hdr_transfer);

}  // namespace vantrel::media::video::hap
