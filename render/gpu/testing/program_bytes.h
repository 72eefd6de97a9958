/*
 * Builds a uniform record as raw bytes: the constructor zeroes the buffer and sets one full
 * region, chained setters write floats or 32-bit integers at fixed offsets, and bytes() gives the
 * result to a draw. The header takes the first 240 bytes, four layer records of 176 bytes follow,
 * and the mask records of 160 bytes start at 944. Setters overwrite what is there, so layer(i)
 * comes before the calls that refine layer i.
 */
#pragma once
// Test-side writer of the program's uniform record, by the byte offsets of its
// layout table (not through the production structs), so golden tests also pin
// the offsets the shaders read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "render/gpu/program_pipeline.h"

namespace vantrel::render::gpu::testing {

class ProgramBytes {
  public:
    ProgramBytes() {
        bytes_.fill(std::byte{0});
        // One region over the whole surface and canvas, edge blending off.
        vec4(32, {1, 2.2f, 0, 0});
        vec4(48, {0, 0, 1, 1});
        vec4(64, {0, 0, 1, 1});
    }
    const ProgramUniformBytes& bytes() const { return bytes_; }

    ProgramBytes& canvas(float w, float h) { return vec2(0, w, h); }
    ProgramBytes& bounds(float w, float h) { return vec2(8, w, h); }
    ProgramBytes& overall(float mx, float my, float calib, float w) {
        return vec4(16, {mx, my, calib, w});
    }

    // Layer record i: enabled, weight 1, normal blend, direct sampling, full
    // quad, identity UV map, neutral effects.
    ProgramBytes& layer(int i, float image_w = 64, float image_h = 64) {
        // Fields not written here, such as blend mode, sampling code, flags and looks, keep the
        // constructor's zeros or an earlier setter's value. Weight, UV map, effects and corners
        // are written again: layer(0).weight(0, 0.5f) leaves 0.5, the other order puts 1 back.
        const size_t b = layer_base(i);
        f32(b + 0, 1);
        f32(b + 4, 1);
        vec2(b + 16, image_w, image_h);
        vec4(b + 32, {1, 0, 0, 0});
        vec4(b + 48, {0, 1, 0, 0});
        vec4(b + 64, {0, 1, 1, 0});
        return corners(i, {-1, 1}, {1, 1}, {-1, -1}, {1, -1});
    }
    ProgramBytes& weight(int i, float w) { return f32(layer_base(i) + 4, w); }
    ProgramBytes& blend(int i, uint32_t mode) { return u32(layer_base(i) + 8, mode); }
    ProgramBytes& sampling(int i, uint32_t code) { return u32(layer_base(i) + 12, code); }
    ProgramBytes& test_card(int i, bool card, bool fade) {
        u32(layer_base(i) + 24, card ? 1 : 0);
        return u32(layer_base(i) + 28, fade ? 1 : 0);
    }
    // Two rows of a 2 × 3 affine map, each padded with a 0 to fill four floats; {1, 0, 0} and {0,
    // 1, 0} are the identity.
    ProgramBytes& uv_affine(int i, std::array<float, 3> r0, std::array<float, 3> r1) {
        vec4(layer_base(i) + 32, {r0[0], r0[1], r0[2], 0});
        return vec4(layer_base(i) + 48, {r1[0], r1[1], r1[2], 0});
    }
    ProgramBytes& fx(int i, float brightness, float contrast, float saturation, float hue) {
        return vec4(layer_base(i) + 64, {brightness, contrast, saturation, hue});
    }
    ProgramBytes& flags(int i, float invert, float flip_h, float flip_v, float mesh) {
        return vec4(layer_base(i) + 80, {invert, flip_h, flip_v, mesh});
    }
    ProgramBytes& dynamic_fx(int i, float phase, float edge, float strobe, float glitch) {
        return vec4(layer_base(i) + 96, {phase, edge, strobe, glitch});
    }
    using P = std::pair<float, float>;
    ProgramBytes& corners(int i, P tl, P tr, P bl, P br) {
        vec4(layer_base(i) + 112, {tl.first, tl.second, tr.first, tr.second});
        return vec4(layer_base(i) + 128, {bl.first, bl.second, br.first, br.second});
    }
    ProgramBytes& looks(int i, float pixelate, float split, float kaleido, float fade_weight) {
        return vec4(layer_base(i) + 144, {pixelate, split, kaleido, fade_weight});
    }
    ProgramBytes& hdr_peak(int i, float nits) { return f32(layer_base(i) + 160, nits); }

    // Mask record k (0..19): polygon points, inverted flag, feather.
    ProgramBytes& mask(int k, const std::vector<P>& points, bool inverted, float feather) {
        // The masks start where a fifth layer record would: 240 + 4 × 176 = 944. Mask 1 is then at
        // 1104. A record has room for 16 points, (160 - 32) / 8; more would run into the next
        // mask.
        const size_t b = 944 + 160 * size_t(k);
        // The bounds start inside out so that the first point sets all four. With no points they
        // stay inside out and the count is 0.
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (auto [x, y] : points) {
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
        vec4(b, {x0, y0, x1, y1});
        vec4(b + 16, {float(points.size()), inverted ? 1.0f : 0.0f, feather, 0});
        for (size_t i = 0; i < points.size(); ++i) {
            vec2(b + 32 + 8 * i, points[i].first, points[i].second);
        }
        return *this;
    }

  private:
    static size_t layer_base(int i) { return 240 + 176 * size_t(i); }
    ProgramBytes& f32(size_t at, float v) {
        std::memcpy(bytes_.data() + at, &v, 4);
        return *this;
    }
    // Integer fields need their own writer: 1 is stored as 0x00000001 here, but as 0x3f800000 by
    // f32.
    ProgramBytes& u32(size_t at, uint32_t v) {
        std::memcpy(bytes_.data() + at, &v, 4);
        return *this;
    }
    ProgramBytes& vec2(size_t at, float a, float b) { return f32(at, a).f32(at + 4, b); }
    ProgramBytes& vec4(size_t at, std::initializer_list<float> v) {
        size_t o = at;
        for (float f : v) {
            f32(o, f);
            o += 4;
        }
        return *this;
    }
    ProgramUniformBytes bytes_;
};

}  // namespace vantrel::render::gpu::testing
