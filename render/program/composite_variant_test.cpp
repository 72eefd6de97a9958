/*
 * Builds small uniform records and checks which path bits, codes and whole-program bits the
 * variant takes from them, then the text printed for one. The table cases start from two enabled
 * layers with all else zero, so an expected bit can come only from the fields a case sets. Whole
 * variants are compared where a test is about two records sharing a program.
 */
#include "render/program/composite_variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vantrel::render::program {
namespace {

// Enables layers 0 to n - 1 without a gap, because the variant counts the enabled layers and then
// reads that many from the front. n must not exceed the record's layer count.
ProgramUniforms with_layers(int n) {
    ProgramUniforms u{};
    for (int i = 0; i < n; ++i) u.layers[size_t(i)].enabled = 1;
    return u;
}

TEST(CompositeVariant, PathsFollowTheProgramsOwnTests) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(ProgramUniforms&)> set;
        uint32_t layer0_paths;
    };
    const Case cases[] = {
        {"nothing in use", [](ProgramUniforms&) {}, 0},
        {"pixelate at the threshold is off",
         [](ProgramUniforms& u) { u.layers[0].looks[0] = 0.001f; }, 0},
        {"pixelate above it is on", [](ProgramUniforms& u) { u.layers[0].looks[0] = 0.0011f; },
         LAYER_PATH_PIXELATE},
        // `amount <= 0.001` is false for NaN, so the program pixelates.
        {"NaN pixelate takes the path", [&](ProgramUniforms& u) { u.layers[0].looks[0] = nan; },
         LAYER_PATH_PIXELATE},
        // `amount > 0.001` is false for NaN, so the program takes one tap.
        {"NaN split does not", [&](ProgramUniforms& u) { u.layers[0].looks[1] = nan; }, 0},
        {"negative hue shift", [](ProgramUniforms& u) { u.layers[0].fx[3] = -0.2f; },
         LAYER_PATH_HUE},
        {"mask of the layer's own owner", [](ProgramUniforms& u) { u.masks[0].params[0] = 3; },
         LAYER_PATH_MASK},
        {"another owner's mask is not this layer's",
         [](ProgramUniforms& u) { u.masks[4].params[0] = 3; }, 0},
        {"test card, fade and mesh",
         [](ProgramUniforms& u) {
             // The first flag selects the test card and the second the fade; the mesh is read from
             // flags[3].
             u.layers[0].test_card_flags = {1, 1};
             u.layers[0].flags[3] = 1;
         },
         LAYER_PATH_TEST_CARD | LAYER_PATH_FADE | LAYER_PATH_MESH},
        {"edge, strobe, glitch and invert",
         [](ProgramUniforms& u) {
             // Index 0 is read by no path test, so its 0.5 adds no bit; 0.2, 0.3 and 0.4 turn on
             // edge, strobe and glitch.
             u.layers[0].dynamic_fx = {0.5f, 0.2f, 0.3f, 0.4f};
             u.layers[0].flags[0] = 1;
         },
         LAYER_PATH_EDGE | LAYER_PATH_STROBE | LAYER_PATH_GLITCH | LAYER_PATH_INVERT},
    };
    for (const auto& c : cases) {
        // A fresh record per case keeps one case's fields out of the next, and the second layer
        // shows whether a setting reaches its neighbour.
        ProgramUniforms u = with_layers(2);
        c.set(u);
        const auto v = composite_variant(u);
        EXPECT_EQ(v.layer_count, 2u) << c.name;
        EXPECT_EQ(v.paths[0], c.layer0_paths) << c.name;
        // masks[4] is the first mask of layer 1, so that one case expects the mask bit here and
        // none on layer 0. The std::string makes the comparison go by text rather than by pointer.
        EXPECT_EQ(v.paths[1], c.name == std::string("another owner's mask is not this layer's")
                                  ? uint32_t(LAYER_PATH_MASK)
                                  : 0u)
            << c.name;
    }
}

TEST(CompositeVariant, CodesCountsAndWholeProgramPaths) {
    ProgramUniforms u = with_layers(3);
    u.layers[0].sampling_mode = 16 + 128;
    u.layers[1].sampling_mode = 2;
    u.layers[1].test_card_flags[0] = 1;  // the card ignores the code
    u.layers[2].blend_mode = 5;
    u.layers[3].sampling_mode = 4;  // not enabled: not part of the variant
    u.overall_flags[2] = 1;
    u.masks[OUTPUT_MASK_BASE].params[0] = 3;
    u.blend_params[2] = 1;
    auto v = composite_variant(u);
    EXPECT_EQ(v.layer_count, 3u);
    EXPECT_EQ(v.sampling, (std::array<uint32_t, 4>{144, 0, 0, 0}));
    EXPECT_EQ(v.blend, (std::array<uint32_t, 4>{0, 0, 5, 0}));
    EXPECT_EQ(v.overall,
              OVERALL_PATH_OVERLAY | OVERALL_PATH_OUTPUT_MASK | OVERALL_PATH_REGION_BLEND);

    // Equal records give equal variants; a changed code a different one.
    ProgramUniforms w = u;
    EXPECT_EQ(composite_variant(w), v);
    // With the card off, layer 1 loses its path bit and its sampling code 2 comes back in place of
    // 0.
    w.layers[1].test_card_flags[0] = 0;
    EXPECT_NE(composite_variant(w), v);

    // Blackout and the black-level pattern draw no layer: one variant each.
    u.overall_flags[3] = 1;
    // The overlay, output mask and region blend are still set in the record, yet their bits are
    // dropped with the layers.
    v = composite_variant(u);
    EXPECT_EQ(v.layer_count, 0u);
    EXPECT_EQ(v.overall, OVERALL_PATH_BLACKOUT);
    u.overall_flags[3] = 2;
    EXPECT_EQ(composite_variant(u).overall, OVERALL_PATH_BLACK_LEVEL);
}

TEST(CompositeVariant, LayersThatMayFadeKeepTheFadesPath) {
    struct Case {
        const char* name;
        uint32_t may_fade;
        uint32_t overall_level;  // overall_flags[3]: 1 blackout
        std::array<uint32_t, 4> paths;
    };
    const Case cases[] = {
        {"none may fade", 0, 0, {0, LAYER_PATH_FADE, 0, 0}},
        {"the first and the fading one", 0b011, 0, {LAYER_PATH_FADE, LAYER_PATH_FADE, 0, 0}},
        {"bits past the layers take nothing", 0b1100, 0, {0, LAYER_PATH_FADE, 0, 0}},
        {"blackout draws no layer", 0b011, 1, {0, 0, 0, 0}},
    };
    // In the 0b1100 case the bits belong to layers 2 and 3, which are not enabled here, so only
    // layer 1 has the path, from its own flag.
    for (const auto& c : cases) {
        ProgramUniforms u = with_layers(2);
        u.layers[1].test_card_flags[1] = 1;  // fading now
        u.overall_flags[3] = float(c.overall_level);
        EXPECT_EQ(composite_variant(u, c.may_fade).paths, c.paths) << c.name;
    }
    // Only the path differs from the record's own variant.
    ProgramUniforms u = with_layers(2);
    auto kept = composite_variant(u, 0b01);
    // Removing the one bit that may_fade added must give back the plain variant, so no other field
    // may have moved.
    kept.paths[0] = 0;
    EXPECT_EQ(kept, composite_variant(u));
}

TEST(CompositeVariant, DefinesCarryEveryConstant) {
    ProgramUniforms u = with_layers(2);
    u.layers[1].sampling_mode = 80;
    u.layers[1].blend_mode = 3;
    u.layers[0].looks[2] = 0.5f;
    const std::string d = composite_variant_defines(composite_variant(u));
    EXPECT_NE(d.find("#define SPECIALISED 1\n"), std::string::npos);
    EXPECT_NE(d.find("#define SPECIAL_LAYER_COUNT 2\n"), std::string::npos);
    EXPECT_NE(d.find("#define SPECIAL_SAMPLING uint[4](0u, 80u, 0u, 0u)\n"), std::string::npos);
    EXPECT_NE(d.find("#define SPECIAL_BLEND uint[4](0u, 3u, 0u, 0u)\n"), std::string::npos);
    // Kaleidoscope is bit 6, so looks[2] at 0.5 prints as 64 for layer 0.
    EXPECT_NE(d.find("#define SPECIAL_PATHS uint[4](64u, 0u, 0u, 0u)\n"), std::string::npos);
    EXPECT_NE(d.find("#define SPECIAL_OVERALL 0u\n"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::render::program
