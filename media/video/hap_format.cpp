/*
 * Maps HAP codec tags to FourCCs and texture formats, reads section headers out of a packet, and
 * works out decoded sizes. Parsing goes through checked_end, which turns a position and a length
 * into an end offset or an error before the bytes in between are used. Sizing runs in layers: the
 * budget check calls the frame length, which sums texture lengths, each computed from an extent
 * rounded up to whole 4x4 blocks. Errors pass up through these layers with the message set at the
 * check that failed.
 */
#include "media/video/hap_format.h"

#include <fmt/format.h>

#include <array>

namespace vantrel::media::video::hap {

using base::Error;
using base::fail;

HapCodecTag hap_codec_tag_from_fourcc(std::string_view fourcc) {
    if (fourcc.size() != 4) return HapCodecTag::NotHap;
    if (fourcc == "Hap1") return HapCodecTag::Hap1;
    if (fourcc == "Hap5") return HapCodecTag::Hap5;
    if (fourcc == "HapY") return HapCodecTag::HapY;
    if (fourcc == "HapA") return HapCodecTag::HapA;
    if (fourcc == "HapM") return HapCodecTag::HapM;
    if (fourcc == "Hap7") return HapCodecTag::Hap7;
    if (fourcc == "HapH") return HapCodecTag::HapH;
    return HapCodecTag::NotHap;
}

std::string_view hap_codec_fourcc(HapCodecTag tag) {
    switch (tag) {
        case HapCodecTag::Hap1:
            return "Hap1";
        case HapCodecTag::Hap5:
            return "Hap5";
        case HapCodecTag::HapY:
            return "HapY";
        case HapCodecTag::HapA:
            return "HapA";
        case HapCodecTag::HapM:
            return "HapM";
        case HapCodecTag::Hap7:
            return "Hap7";
        case HapCodecTag::HapH:
            return "HapH";
        // Listed in place of a default label, so a compiler that warns about unhandled enumerators
        // can point here when a tag is added.
        case HapCodecTag::NotHap:
            break;
    }
    return "";
}

std::string_view hap_texture_format_name(HapTextureFormat format) {
    switch (format) {
        case HapTextureFormat::RgbDxt1:
            return "RgbDxt1";
        case HapTextureFormat::RgbaDxt5:
            return "RgbaDxt5";
        case HapTextureFormat::YcocgDxt5:
            return "YcocgDxt5";
        case HapTextureFormat::Rgtc1:
            return "Rgtc1";
        case HapTextureFormat::Bc7Rgba:
            return "Bc7Rgba";
        case HapTextureFormat::Bc6hRgbUfloat:
            return "Bc6hRgbUfloat";
        case HapTextureFormat::Bc6hRgbFloat:
            return "Bc6hRgbFloat";
    }
    return "";
}

// These codes are unrelated to the enum's own numbers, so a cast can't replace the table:
// YcocgDxt5 is 2 in the enum but 0xF here.
uint8_t hap_texture_format_code(HapTextureFormat format) {
    switch (format) {
        case HapTextureFormat::RgbDxt1:
            return 0xB;
        case HapTextureFormat::RgbaDxt5:
            return 0xE;
        case HapTextureFormat::YcocgDxt5:
            return 0xF;
        case HapTextureFormat::Rgtc1:
            return 0x1;
        case HapTextureFormat::Bc7Rgba:
            return 0xC;
        case HapTextureFormat::Bc6hRgbUfloat:
            return 0x2;
        case HapTextureFormat::Bc6hRgbFloat:
            return 0x3;
    }
    // No format above uses code 0, so this fallback can't be mistaken for one of them.
    return 0;
}

size_t hap_texture_bytes_per_block(HapTextureFormat format) {
    switch (format) {
        case HapTextureFormat::RgbDxt1:
        case HapTextureFormat::Rgtc1:
            return 8;
        // A new format with 8-byte blocks must join the cases above, or its textures are sized at
        // twice their real length.
        default:
            return 16;
    }
}

bool is_bc6h(HapTextureFormat format) {
    return format == HapTextureFormat::Bc6hRgbUfloat || format == HapTextureFormat::Bc6hRgbFloat;
}

Error hap_size_overflow(std::string_view label) {
    return Error(fmt::format("HAP {} size overflow", label));
}

Error hap_exceeds_bounds(std::string_view label) {
    return Error(fmt::format("HAP {} exceeds bounds", label));
}

namespace {

// p + n, checked against overflow and against the buffer length.
Result<size_t> checked_end(size_t p, uint64_t n, size_t len, std::string_view label) {
    // Written as a subtraction because p + n itself could wrap. With p = SIZE_MAX - 1 only 1 is
    // left, so n = 4 fails here. Past this test n fits in size_t and the cast below loses nothing.
    if (n > SIZE_MAX - p) return std::unexpected(hap_size_overflow(label));
    size_t end = p + static_cast<size_t>(n);
    // An end equal to the buffer length is accepted, so a section may fill the buffer to its last
    // byte.
    if (end > len) return std::unexpected(hap_exceeds_bounds(label));
    return end;
}

}  // namespace

Result<HapSectionHeader> parse_section_header(std::span<const uint8_t> buf, size_t pos,
                                              std::string_view label) {
    // Must come before p is formed and p[0] to p[3] are read.
    auto short_end = checked_end(pos, 4, buf.size(), "section header");
    if (!short_end) return std::unexpected(short_end.error());
    const uint8_t* p = buf.data() + pos;
    HapSectionHeader h;
    // The size is 24 bits, little-endian: bytes 0, 1, 0 give 256.
    h.payload_size = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16;
    h.type = p[3];
    h.header_len = 4;
    // A zero 24-bit size marks the long form, whose size sits in the four bytes after the type.
    // Only four bytes are known to be present so far, so the bounds are checked again from pos.
    if (h.payload_size == 0) {
        auto long_end = checked_end(pos, 8, buf.size(), "extended section header");
        if (!long_end) return std::unexpected(long_end.error());
        // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more
        // shifted by 24 would reach the sign bit.
        h.payload_size =
            uint64_t(p[4]) | uint64_t(p[5]) << 8 | uint64_t(p[6]) << 16 | uint64_t(p[7]) << 24;
        h.header_len = 8;
    }
    // The sum pos + header_len can't wrap, since the checks above showed that it lies within buf.
    auto end = checked_end(pos + h.header_len, h.payload_size, buf.size(), label);
    if (!end) return std::unexpected(end.error());
    return h;
}

Result<HapByteRange> checked_payload_range(size_t buf_len, size_t pos,
                                           const HapSectionHeader& header) {
    // checked_end guards only start plus payload size, so the step from pos to start needs its own
    // overflow check.
    if (header.header_len > SIZE_MAX - pos) return fail("HAP section payload offset overflow");
    size_t start = pos + header.header_len;
    auto end = checked_end(start, header.payload_size, buf_len, "section payload");
    if (!end) return std::unexpected(end.error());
    // The end is exclusive; an empty payload gives start equal to end.
    return HapByteRange{start, *end};
}

Result<HapCodedExtent> hap_coded_extent(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return fail("HAP frame dimensions must be non-zero");
    // Adding 3 before dividing rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The
    // 64-bit type keeps the addition from wrapping near UINT32_MAX.
    auto round_up = [](uint32_t v) -> uint64_t { return (uint64_t(v) + 3) / 4 * 4; };
    uint64_t w = round_up(width), h = round_up(height);
    // Reached by sides above 4294967292, which round up to 4294967296.
    if (w > UINT32_MAX || h > UINT32_MAX) return fail("HAP decoded frame byte length overflows");
    return HapCodedExtent{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

Result<uint64_t> hap_texture_byte_len(uint32_t width, uint32_t height, HapTextureFormat format) {
    auto extent = hap_coded_extent(width, height);
    if (!extent) return std::unexpected(extent.error());
    // Counts blocks, not pixels. A 5x3 RgbDxt1 texture has extent 8x4, so 2 * 1 blocks of 8 bytes
    // make 16.
    unsigned __int128 bytes = (unsigned __int128)(extent->width / 4) * (extent->height / 4) *
                              hap_texture_bytes_per_block(format);
    if (bytes > UINT64_MAX) return fail("HAP decoded frame byte length overflows");
    return static_cast<uint64_t>(bytes);
}

std::span<const HapTextureFormat> hap_codec_textures(HapCodecTag tag) {
    using F = HapTextureFormat;
    // The returned span refers to these arrays, so they need static storage to outlive the call.
    static constexpr std::array<F, 1> dxt1{F::RgbDxt1};
    static constexpr std::array<F, 1> dxt5{F::RgbaDxt5};
    static constexpr std::array<F, 1> ycocg{F::YcocgDxt5};
    static constexpr std::array<F, 1> rgtc1{F::Rgtc1};
    static constexpr std::array<F, 2> ycocg_alpha{F::YcocgDxt5, F::Rgtc1};
    static constexpr std::array<F, 1> bc7{F::Bc7Rgba};
    static constexpr std::array<F, 1> bc6h{F::Bc6hRgbUfloat};
    switch (tag) {
        case HapCodecTag::Hap1:
            return dxt1;
        case HapCodecTag::Hap5:
            return dxt5;
        case HapCodecTag::HapY:
            return ycocg;
        case HapCodecTag::HapA:
            return rgtc1;
        case HapCodecTag::HapM:
            return ycocg_alpha;
        case HapCodecTag::Hap7:
            return bc7;
        case HapCodecTag::HapH:
            return bc6h;
        case HapCodecTag::NotHap:
            break;
    }
    return {};
}

Result<uint64_t> hap_decoded_frame_byte_len(uint32_t width, uint32_t height, HapCodecTag tag) {
    uint64_t total = 0;
    // HapM at 1x1 adds 16 and 8 to give 24. NotHap has no textures, so its total is 0 and no error
    // is raised.
    for (HapTextureFormat f : hap_codec_textures(tag)) {
        auto len = hap_texture_byte_len(width, height, f);
        if (!len) return len;
        if (*len > UINT64_MAX - total) return fail("HAP decoded frame byte length overflows");
        total += *len;
    }
    return total;
}

Result<uint64_t> ensure_hap_decoded_frame_byte_budget(uint32_t width, uint32_t height,
                                                      HapCodecTag tag) {
    // A side of exactly 8192 passes. This runs before the zero check, so 0x8193 is reported as too
    // large.
    if (width > HAP_MAX_DIMENSION || height > HAP_MAX_DIMENSION) {
        return fail(fmt::format("HAP frame dimensions {}x{} exceed the supported maximum of {}x{}",
                                width, height, HAP_MAX_DIMENSION, HAP_MAX_DIMENSION));
    }
    auto len = hap_decoded_frame_byte_len(width, height, tag);
    if (!len) return len;
    if (*len > HAP_MAX_DECODED_FRAME_BYTES) {
        return fail(fmt::format(
            "HAP decoded frame requires {} bytes, exceeding the supported maximum of {} bytes",
            *len, HAP_MAX_DECODED_FRAME_BYTES));
    }
    return len;
}

std::string_view native_hap_frame_support_text(NativeHapFrameSupport support) {
    switch (support) {
        case NativeHapFrameSupport::Supported:
            return "supported";
        case NativeHapFrameSupport::UnsupportedPlaneLayout:
            return "unsupported plane layout";
        case NativeHapFrameSupport::UnsupportedColor:
            return "unsupported color interpretation";
    }
    return "";
}

NativeHapFrameSupport native_hap_frame_support(std::span<const HapTextureFormat> planes,
                                               bool hdr_transfer) {
    if (planes.size() == 1) {
        // The two flags must agree in both directions: BC6H needs an HDR transfer, and an HDR
        // transfer needs BC6H.
        return is_bc6h(planes[0]) == hdr_transfer ? NativeHapFrameSupport::Supported
                                                  : NativeHapFrameSupport::UnsupportedColor;
    }
    // The order of the planes matters, and the size test keeps planes[1] from being read when it
    // doesn't exist.
    if (planes.size() == 2 && planes[0] == HapTextureFormat::YcocgDxt5 &&
        planes[1] == HapTextureFormat::Rgtc1) {
        return hdr_transfer ? NativeHapFrameSupport::UnsupportedColor
                            : NativeHapFrameSupport::Supported;
    }
    // An empty list ends up here as well.
    return NativeHapFrameSupport::UnsupportedPlaneLayout;
}

}  // namespace vantrel::media::video::hap
