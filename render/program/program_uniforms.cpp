/*
 * Packs the view and its layers into the fixed record the composite shader reads.
 * `program_uniforms_from_inputs` clears the record, then fills one slot per layer, using
 * `program_source_uv_affine` for the texture mapping and `layer_is_placeable` to decide whether
 * the corners are written. `uniform_bytes_match` compares the result with stored bytes, so equal
 * inputs have to produce equal bytes.
 */
#include "render/program/program_uniforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/program/layer_input.h"

namespace vantrel::render::program {

UvAffine source_uv_affine(video::VideoOrientation orientation, size_t width, size_t height,
                          size_t coded_width, size_t coded_height) {
    float sx = 1.0f, sy = 1.0f;
    // An unknown coded size keeps the scale at 1. Otherwise the scale crops padding: 1080 visible
    // rows of 1088 coded ones give about 0.993.
    if (coded_width != 0 && coded_height != 0) {
        sx = static_cast<float>(width) / static_cast<float>(coded_width);
        sy = static_cast<float>(height) / static_cast<float>(coded_height);
    }
    // Each row is applied to (u, v, 1), with the fourth value unused. For Clockwise90 the upright
    // corner (0, 0) maps to (0, sy). The offsets are sx and sy, not 1, so that flipped axes stay
    // inside the visible part.
    switch (orientation) {
        case video::VideoOrientation::Upright:
            return {{{sx, 0, 0, 0}, {0, sy, 0, 0}}};
        case video::VideoOrientation::Clockwise90:
            return {{{0, sx, 0, 0}, {-sy, 0, sy, 0}}};
        case video::VideoOrientation::Clockwise180:
            return {{{-sx, 0, sx, 0}, {0, -sy, sy, 0}}};
        case video::VideoOrientation::Clockwise270:
            return {{{0, -sx, sx, 0}, {sy, 0, 0, 0}}};
    }
    return {{{sx, 0, 0, 0}, {0, sy, 0, 0}}};
}

namespace {

bool finite(const Vec4& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

}  // namespace

bool layer_is_placeable(const ProgramPreviewLayerInput& input) {
    const auto& u = input.layer.uniforms;
    if (!finite(u.corners_01) || !finite(u.corners_23)) return false;
    // Without an image there is no size to check, and finite corners are enough.
    if (!input.image) return true;
    auto [w, h] = input.image->display_size();
    return w != 0 && h != 0;
}

bool uniform_bytes_match(std::span<const std::byte> stored, const ProgramUniforms& next) {
    const auto bytes = next.bytes();
    // The size test comes first so memcmp cannot read past a shorter store; an empty store counts
    // as changed.
    return stored.size() == bytes.size() &&
           std::memcmp(stored.data(), bytes.data(), bytes.size()) == 0;
}

UvAffine program_source_uv_affine(const ProgramPreviewLayerInput& input) {
    const auto& k = input.image_key;
    const auto orientation =
        input.image ? input.image->orientation() : video::VideoOrientation::Upright;
    return source_uv_affine(orientation, k.width, k.height, k.coded_width, k.coded_height);
}

void program_uniforms_from_inputs(const ProgramUniformView& view,
                                  std::span<const ProgramPreviewLayerInput> layers,
                                  ProgramUniforms& out) {
    // Clears what an earlier fill left in a reused record. Slots past the last layer stay
    // disabled, and fields not written below have known bytes.
    std::memset(static_cast<void*>(&out), 0, sizeof(out));
    std::copy(view.output_masks.begin(), view.output_masks.end(),
              out.masks.begin() + OUTPUT_MASK_BASE);
    // Layers beyond the fourth are dropped, as the record has no slot for them.
    const size_t count = std::min(layers.size(), PROGRAM_LAYER_COUNT);
    for (size_t i = 0; i < count; ++i) {
        const auto& in = layers[i];
        const auto& u = in.layer.uniforms;
        auto& l = out.layers[i];
        l.enabled = 1.0f;
        l.weight = in.weight;
        l.blend_mode = static_cast<uint32_t>(in.layer.blend_mode);
        l.sampling_mode = in.image_key.texture_kind;
        auto [dw, dh] = in.image ? in.image->display_size() : std::pair{0u, 0u};
        l.image_size = {static_cast<float>(std::max(dw, 1u)), static_cast<float>(std::max(dh, 1u))};
        l.test_card_flags = {in.test_card ? 1u : 0u, 0u};
        l.uv_affine = program_source_uv_affine(in);
        l.fx = {u.brightness, u.contrast, u.saturation, u.hue_shift};
        l.flags = {u.invert, u.mirror_h, u.mirror_v, 0.0f};
        // The phase moves with the beat, so it is written only when strobe or glitch exceeds
        // 0.001. Otherwise a still picture would differ on each frame and never match its stored
        // bytes.
        const bool phased = u.strobe_amount > 0.001f || u.glitch_amount > 0.001f;
        l.dynamic_fx = {phased ? u.effect_phase : 0.0f, u.edge_amount, u.strobe_amount,
                        u.glitch_amount};
        // A layer with no solvable place keeps its slot (layers are packed) but
        // all four corners on one point: the shader covers none of it, and no
        // NaN coordinate reaches the sampler.
        if (layer_is_placeable(in)) {
            l.corners_01 = u.corners_01;
            l.corners_23 = u.corners_23;
        }
        l.looks = {u.pixelate_amount, u.rgb_split_amount, u.kaleidoscope_amount, 0.0f};
        l.hdr = {static_cast<float>(in.image_key.source_peak_nits), 0, 0, 0};
        // Each layer owns four consecutive masks, so layer 2 starts at index 8 and layer 3 ends at
        // 15, just before the output's masks at 16.
        std::copy(in.layer.masks.begin(), in.layer.masks.end(),
                  out.masks.begin() + MASKS_PER_OWNER * i);
        // Must follow the assignments to `test_card_flags` and `looks`, which reset these elements
        // to 0. The mesh warp flag below depends on `flags` in the same way.
        if (in.outgoing) {
            l.test_card_flags[1] = 1;
            l.looks[3] = in.outgoing->progress;
        }
        if (in.mesh_warp && !in.mesh_warp->empty()) l.flags[3] = 1.0f;
    }
    out.canvas_size = {static_cast<float>(std::max(view.canvas_width, 1u)),
                       static_cast<float>(std::max(view.canvas_height, 1u))};
    out.bounds_size = view.bounds_size;
    out.overall_flags = view.overall_flags;
    out.blend_params = {1.0f, 2.2f, 0.0f, 0.0f};
    // Region 0 maps the full unit surface to the full unit canvas with no edge bands; the other
    // three stay zero.
    out.regions[0] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}};
}

ProgramUniforms program_uniforms_from_inputs(const ProgramUniformView& view,
                                             std::span<const ProgramPreviewLayerInput> layers) {
    ProgramUniforms out;
    program_uniforms_from_inputs(view, layers, out);
    return out;
}

}  // namespace vantrel::render::program
