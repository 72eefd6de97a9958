/*
 * Reduces a uniform record to the constants that choose a composite program, and prints them as
 * preprocessor lines. The layers are counted first, each counted layer gets its path bits and
 * codes, and the whole-program bits come last because two of them discard everything else. Records
 * that differ only in amounts on the same side of a threshold give equal variants and so equal
 * text.
 */
#include "render/program/composite_variant.h"

#include <cmath>

#include <fmt/format.h>

namespace vantrel::render::program {

namespace {
// The program's tests, written so a NaN answers as the GLSL comparison does.
bool above(float v, float threshold) {
    return v > threshold;
}
// Unlike above(), this is true for NaN: v <= threshold fails and its negation holds.
bool not_at_most(float v, float threshold) {
    return !(v <= threshold);
}
}  // namespace

CompositeVariant composite_variant(const ProgramUniforms& u, uint32_t may_fade) {
    CompositeVariant v;
    // The loop below takes this count as a prefix, so enabled layers must fill the records from
    // index 0.
    for (const auto& layer : u.layers) v.layer_count += layer.enabled >= 0.5f ? 1u : 0u;
    for (size_t i = 0; i < v.layer_count; ++i) {
        const auto& l = u.layers[i];
        uint32_t p = 0;
        if (l.test_card_flags[0] != 0) p |= LAYER_PATH_TEST_CARD;
        if (above(l.flags[3], 0.5f)) p |= LAYER_PATH_MESH;
        if (above(u.masks[MASKS_PER_OWNER * i].params[0], 0.5f)) p |= LAYER_PATH_MASK;
        // A may_fade of 0b10 sets the path on layer 1 even while that layer's own flag is 0.
        if (l.test_card_flags[1] != 0 || (may_fade & (1u << i))) p |= LAYER_PATH_FADE;
        if (not_at_most(l.looks[0], 0.001f)) p |= LAYER_PATH_PIXELATE;
        if (above(l.looks[1], 0.001f)) p |= LAYER_PATH_RGB_SPLIT;
        if (not_at_most(l.looks[2], 0.001f)) p |= LAYER_PATH_KALEIDOSCOPE;
        if (not_at_most(l.dynamic_fx[3], 0.001f)) p |= LAYER_PATH_GLITCH;
        if (above(l.dynamic_fx[1], 0.001f)) p |= LAYER_PATH_EDGE;
        if (above(l.dynamic_fx[2], 0.001f)) p |= LAYER_PATH_STROBE;
        if (above(std::fabs(l.fx[3]), 0.000001f)) p |= LAYER_PATH_HUE;
        if (above(l.flags[0], 0.000001f)) p |= LAYER_PATH_INVERT;
        v.paths[i] = p;
        // The test card ignores the sampling code.
        v.sampling[i] = (p & LAYER_PATH_TEST_CARD) ? 0 : l.sampling_mode;
        v.blend[i] = l.blend_mode;
    }
    const float level = u.overall_flags[3];
    // The higher level is tested first: 2 passes both tests and must end as black level, while 1
    // passes only the second.
    if (above(level, 1.5f))
        v.overall |= OVERALL_PATH_BLACK_LEVEL;
    else if (above(level, 0.5f))
        v.overall |= OVERALL_PATH_BLACKOUT;
    if (above(u.masks[OUTPUT_MASK_BASE].params[0], 0.5f)) v.overall |= OVERALL_PATH_OUTPUT_MASK;
    if (above(u.overall_flags[2], 0.5f)) v.overall |= OVERALL_PATH_OVERLAY;
    if (above(u.blend_params[2], 0.5f)) v.overall |= OVERALL_PATH_REGION_BLEND;
    // Black level and blackout draw no layer at all.
    if (v.overall & (OVERALL_PATH_BLACK_LEVEL | OVERALL_PATH_BLACKOUT)) {
        // Clearing the rest gives all blacked-out records one variant, whatever their layers,
        // masks or overlay hold.
        const uint32_t kept = v.overall;
        v = {};
        v.overall = kept & (OVERALL_PATH_BLACK_LEVEL | OVERALL_PATH_BLACKOUT);
    }
    return v;
}

std::string composite_variant_defines(const CompositeVariant& v) {
    auto list = [](const std::array<uint32_t, PROGRAM_LAYER_COUNT>& a) {
        return fmt::format("{}u, {}u, {}u, {}u", a[0], a[1], a[2], a[3]);
    };
    return fmt::format(
        "#define SPECIALISED 1\n"
        "#define SPECIAL_LAYER_COUNT {}\n"
        "#define SPECIAL_SAMPLING uint[4]({})\n"
        "#define SPECIAL_BLEND uint[4]({})\n"
        "#define SPECIAL_PATHS uint[4]({})\n"
        "#define SPECIAL_OVERALL {}u\n",
        v.layer_count, list(v.sampling), list(v.blend), list(v.paths), v.overall);
}

}  // namespace vantrel::render::program
