/*
 * Turns block-compressed HAP planes into RGBA bytes on the CPU. The block walkers check no lengths
 * themselves, so allocate_software_rgba has to accept the payload first and supply the zeroed
 * buffer they write into. decode_sdr_payload_to_rgba makes that call itself, while
 * decode_bc7_to_rgba and decode_bc6h_to_rgba rely on their caller having made it. Blocks cover 4x4
 * texels and may reach past the display size, so each decoder crops at the right and bottom edges.
 */
#include "media/video/hap/hap_software.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "media/video/hap/bc_decode.h"

namespace vantrel::media::video::hap {

using base::fail;

Result<std::vector<uint8_t>> allocate_software_rgba(const HapTexturePayload& payload,
                                                    const HapTexturePlane& plane) {
    const uint32_t w = payload.width, h = payload.height;
    if (w > HAP_MAX_DIMENSION || h > HAP_MAX_DIMENSION) {
        return fail(fmt::format("HAP frame dimensions {}x{} exceed the supported maximum of {}x{}",
                                w, h, HAP_MAX_DIMENSION, HAP_MAX_DIMENSION));
    }
    auto extent = hap_coded_extent(w, h);
    if (!extent) return std::unexpected(extent.error());
    // The payload carries its own coded extent, and for_each_block later steps by it. It must
    // match the one derived from the display size, or blocks would land in the wrong rows.
    if (extent->width != payload.coded_width || extent->height != payload.coded_height) {
        return fail(
            fmt::format("native HAP software decode got coded extent {}x{} for display "
                        "extent {}x{}",
                        payload.coded_width, payload.coded_height, w, h));
    }
    // Widening before the multiplication keeps the product from wrapping at 32 bits. The limit is
    // inclusive: exactly 33554432 pixels, or 134217728 bytes, still passes.
    const uint64_t pixels = uint64_t(w) * h;
    if (pixels > HAP_SOFTWARE_MAX_PIXELS) {
        return fail(fmt::format(
            "native HAP software RGBA frame requires {} bytes, exceeding the {}-byte budget",
            pixels * 4, HAP_MAX_DECODED_FRAME_BYTES));
    }
    // The length must match exactly, so a longer plane is refused as well as a short one. A coded
    // 1920x1080 BC7 plane has 480 x 270 = 129600 blocks of 16 bytes, so 2073600 bytes.
    const uint64_t want = uint64_t(extent->width / 4) * (extent->height / 4) *
                          hap_texture_bytes_per_block(plane.format);
    if (plane.bytes.size() != want) {
        return fail(fmt::format("native HAP software decode got {} payload bytes for a {}x{} frame",
                                plane.bytes.size(), payload.coded_width, payload.coded_height));
    }
    // A picture too large for memory becomes an error result here, so callers need not handle
    // std::bad_alloc.
    try {
        return std::vector<uint8_t>(pixels * 4, 0);
    } catch (const std::bad_alloc& e) {
        return fail(fmt::format("native HAP software RGBA allocation of {} bytes failed: {}",
                                pixels * 4, e.what()));
    }
}

void decode_bc7_to_rgba(const HapTexturePayload& payload, const HapTexturePlane& plane,
                        std::vector<uint8_t>& rgba) {
    const uint32_t w = payload.width, h = payload.height;
    // Rounding up counts the partly visible blocks too: a width of 1918 gives 480 blocks, the last
    // showing 2 columns. The source advances in the loop header, so the `continue` below still
    // moves to the next block.
    const uint32_t blocks_x = (w + 3) / 4, blocks_y = (h + 3) / 4;
    const size_t pitch = size_t(w) * 4;
    const uint8_t* src = plane.bytes.data();
    uint8_t scratch[64];
    for (uint32_t by = 0; by < blocks_y; ++by) {
        for (uint32_t bx = 0; bx < blocks_x; ++bx, src += 16) {
            uint8_t* dst = rgba.data() + size_t(by) * 4 * pitch + size_t(bx) * 16;
            const uint32_t cols = std::min<uint32_t>(4, w - 4 * bx);
            const uint32_t rows = std::min<uint32_t>(4, h - 4 * by);
            // A whole block is written straight into the picture at the picture's pitch. An edge
            // block goes through `scratch`, since its hidden columns would spill into the next row
            // and its hidden rows past the end of the buffer.
            if (cols == 4 && rows == 4) {
                decode_bc7_block(src, dst, pitch);
                continue;
            }
            decode_bc7_block(src, scratch, 16);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(dst + r * pitch, scratch + r * 16, cols * 4);
        }
    }
}

// The scale byte gives a divisor of 1 to 32, so it is never zero, and the integer divisions
// truncate toward zero. Texel {148, 118, 8, 100} has scale 2, co 10, cg -5 and y 100, which gives
// RGB 115, 95, 95.
std::array<uint8_t, 3> ycocg_texel_to_rgb(const uint8_t* texel) {
    const int scale = texel[2] / 8 + 1;
    const int co = (texel[0] - 128) / scale, cg = (texel[1] - 128) / scale, y = texel[3];
    const auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    return {clamp(y + co - cg), clamp(y + cg), clamp(y - co - cg)};
}

namespace {

// Calls `put(block, x, y)` for each block of a plane in row order, with the
// top-left texel's position.
template <class Put>
void for_each_block(const HapTexturePayload& payload, const HapTexturePlane& plane, Put&& put) {
    // Counts come from the coded extent, so `put` may receive positions beyond the display size
    // and has to crop. The plane's length must already have been checked against this same count.
    const uint32_t blocks_x = payload.coded_width / 4, blocks_y = payload.coded_height / 4;
    const size_t step = hap_texture_bytes_per_block(plane.format);
    const uint8_t* src = plane.bytes.data();
    for (uint32_t by = 0; by < blocks_y; ++by)
        for (uint32_t bx = 0; bx < blocks_x; ++bx, src += step) put(src, bx * 4, by * 4);
}

}  // namespace

Result<std::vector<uint8_t>> decode_sdr_payload_to_rgba(const HapTexturePayload& payload) {
    using F = HapTextureFormat;
    const auto& planes = payload.planes;
    // The size test comes first so that planes[0] is not read from an empty list.
    const bool single = planes.size() == 1 && !is_bc6h(planes[0].format);
    const bool with_alpha =
        planes.size() == 2 && planes[0].format == F::YcocgDxt5 && planes[1].format == F::Rgtc1;
    if (!single && !with_alpha) {
        std::string names;
        for (const auto& p : planes)
            names += (names.empty() ? "" : ", ") + std::string(hap_texture_format_name(p.format));
        return fail(
            fmt::format("native HAP software decode has no SDR layout for planes [{}]", names));
    }
    auto rgba = allocate_software_rgba(payload, planes[0]);
    if (!rgba) return std::unexpected(rgba.error());
    if (with_alpha) {
        // The alpha plane is sized as its own format; the colour plane's check
        // above covered the extent.
        const uint64_t want = uint64_t(payload.coded_width / 4) * (payload.coded_height / 4) *
                              hap_texture_bytes_per_block(F::Rgtc1);
        if (planes[1].bytes.size() != want)
            return fail(
                fmt::format("native HAP software decode got {} alpha bytes for a {}x{} frame",
                            planes[1].bytes.size(), payload.coded_width, payload.coded_height));
    }
    const uint32_t w = payload.width, h = payload.height;
    const size_t pitch = size_t(w) * 4;
    const F format = planes[0].format;
    uint8_t block[64];
    for_each_block(payload, planes[0], [&](const uint8_t* src, uint32_t x0, uint32_t y0) {
        // Each decoding case leaves 16 RGBA texels in `block` at 16 bytes per row, so one cropping
        // copy below serves all formats.
        switch (format) {
            case F::RgbDxt1:
                decode_bc1_block(src, block, 16);
                break;
            case F::RgbaDxt5:
            case F::YcocgDxt5:
                decode_bc3_block(src, block, 16);
                break;
            case F::Bc7Rgba:
                decode_bc7_block(src, block, 16);
                break;
            case F::Rgtc1:
                // Alpha alone shows as white of that coverage.
                std::memset(block, 255, sizeof block);
                // Starting at byte 3 with a step of 4 writes just the alpha bytes, leaving the
                // 255s in the colour channels.
                decode_bc4_block(src, block + 3, 4, 16);
                break;
            case F::Bc6hRgbUfloat:
            case F::Bc6hRgbFloat:
                // Not reached, because BC6H fails both layout tests above; the cases keep the
                // switch complete.
                return;
        }
        // The comparison guards the unsigned subtraction, which would wrap for a block lying
        // wholly outside the picture; such a block copies nothing. With w = 1918 and x0 = 1916,
        // two columns remain.
        const uint32_t cols = std::min<uint32_t>(4, w > x0 ? w - x0 : 0);
        const uint32_t rows = std::min<uint32_t>(4, h > y0 ? h - y0 : 0);
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* dst = rgba->data() + size_t(y0 + r) * pitch + size_t(x0) * 4;
            const uint8_t* texel = block + r * 16;
            for (uint32_t c = 0; c < cols; ++c, dst += 4, texel += 4) {
                // The fourth byte of a YCoCg texel is luma, not opacity, so it must not be copied
                // through; alpha is set opaque instead.
                if (format == F::YcocgDxt5) {
                    const auto rgb = ycocg_texel_to_rgb(texel);
                    dst[0] = rgb[0], dst[1] = rgb[1], dst[2] = rgb[2], dst[3] = 255;
                } else {
                    std::memcpy(dst, texel, 4);
                }
            }
        }
    });
    // This pass must follow the colour pass, which writes 255 into every visible alpha byte. Here
    // the block is unpacked as 4x4 single bytes, and just byte 3 of each pixel is replaced.
    if (with_alpha) {
        uint8_t alpha[16];
        for_each_block(payload, planes[1], [&](const uint8_t* src, uint32_t x0, uint32_t y0) {
            decode_bc4_block(src, alpha, 1, 4);
            const uint32_t cols = std::min<uint32_t>(4, w > x0 ? w - x0 : 0);
            const uint32_t rows = std::min<uint32_t>(4, h > y0 ? h - y0 : 0);
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c)
                    (*rgba)[size_t(y0 + r) * pitch + size_t(x0 + c) * 4 + 3] = alpha[r * 4 + c];
        });
    }
    return rgba;
}

void decode_bc6h_to_rgba(const HapTexturePayload& payload, const HapTexturePlane& plane,
                         const HdrToDisplay& to_display, std::vector<uint8_t>& rgba) {
    const uint32_t w = payload.width, h = payload.height;
    const uint32_t blocks_x = (w + 3) / 4;
    // The loop is bounded by the plane's length rather than the extent, so an empty plane leaves
    // the buffer untouched.
    const size_t blocks = plane.bytes.size() / 16;
    const bool is_signed = plane.format == HapTextureFormat::Bc6hRgbFloat;
    float texels[48];
    // Clamping happens before the cast because converting an out-of-range float to uint8_t is
    // undefined. 0.5 scales to 127.5 and rounds to 128; infinity ends as 255.
    auto to_byte = [](float v) {
        float scaled = std::round(v * 255.0f);
        if (!(scaled >= 0.0f)) return uint8_t(0);  // also NaN
        return uint8_t(std::min(scaled, 255.0f));
    };
    // Block n maps to a column and row by remainder and quotient: with 480 blocks per row, block
    // 481 is column 1 of row 1.
    for (size_t n = 0; n < blocks; ++n) {
        const uint32_t bx = uint32_t(n % blocks_x), by = uint32_t(n / blocks_x);
        decode_bc6h_block(plane.bytes.data() + n * 16, is_signed, texels);
        for (uint32_t t = 0; t < 16; ++t) {
            const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
            // Hidden texels are dropped before the mapping call, which keeps their pixel index
            // from running into the next row or past the buffer.
            if (x >= w || y >= h) continue;
            // `to_display` must hold a callable; an empty std::function throws
            // std::bad_function_call at the first visible texel.
            auto rgb = to_display({texels[t * 3], texels[t * 3 + 1], texels[t * 3 + 2]});
            uint8_t* px = rgba.data() + (size_t(y) * w + x) * 4;
            px[0] = to_byte(rgb[0]);
            px[1] = to_byte(rgb[1]);
            px[2] = to_byte(rgb[2]);
            px[3] = 255;
        }
    }
}

}  // namespace vantrel::media::video::hap
