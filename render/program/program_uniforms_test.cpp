/*
 * Checks how program_uniforms_from_inputs packs a view and its layers into one uniform block, and
 * tests the helpers for placement, UV mapping and byte comparison. Most inputs come from layer_of,
 * which passes a small RGBA test frame through rgba_program_frame and keeps only the image and its
 * key. Each test then sets the fields it cares about on that input and reads the packed result
 * back by slot. Layer masks and output masks share one array, so several checks look for a value
 * in its own slot and for zero in a neighbouring one.
 */
#include "render/program/program_uniforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render/program/layer_input.h"
#include "render/program/program_test_frames.h"

namespace vantrel::render::program {
namespace {

using media::video::VideoOrientation;

ProgramPreviewLayerInput layer_of(uint32_t w, uint32_t h,
                                  VideoOrientation o = VideoOrientation::Upright) {
    // The pixels are made for at least 1 × 1 and the size is overwritten afterwards, so a picture
    // with a zero side can be described without asking for an empty buffer. For 0 × 9 the buffer
    // is 1 × 9 while the frame reports 0 × 9.
    auto frame = testing::rgba_frame(std::max(w, 1u), std::max(h, 1u), 1);
    frame.width = w;
    frame.height = h;
    auto picture = rgba_program_frame(UiFrameSource::from_video_frame(frame, o), 100);
    ProgramPreviewLayerInput in;
    in.image = picture.image;
    in.image_key = picture.key;
    return in;
}

TEST(ProgramUniforms, HeaderAndEmptyLayers) {
    ProgramUniformView view;
    view.bounds_size = {640, 360};
    view.overall_flags = {1, 0, 1, 2};
    view.output_masks[2].params = {3, 0, 0, 0};
    auto u = program_uniforms_from_inputs(view, {});
    // The view sets no canvas size, and 1 × 1 is expected in its place.
    EXPECT_EQ(u.canvas_size, (std::array<float, 2>{1, 1}));
    EXPECT_EQ(u.bounds_size, view.bounds_size);
    EXPECT_EQ(u.overall_flags, view.overall_flags);
    EXPECT_EQ(u.blend_params, (Vec4{1, 2.2f, 0, 0}));
    EXPECT_EQ(u.regions[0].surface_rect, (Vec4{0, 0, 1, 1}));
    EXPECT_EQ(u.regions[0].canvas_rect, (Vec4{0, 0, 1, 1}));
    EXPECT_EQ(u.regions[1].surface_rect, (Vec4{}));
    for (const auto& l : u.layers) EXPECT_EQ(l.enabled, 0.0f);
    // The 3 has to land behind OUTPUT_MASK_BASE. Slot 2 at the front of the array belongs to layer
    // 0 and must stay zero.
    EXPECT_EQ(u.masks[OUTPUT_MASK_BASE + 2].params[0], 3.0f);
    EXPECT_EQ(u.masks[2].params[0], 0.0f);
}

TEST(ProgramUniforms, OnlyTheFirstFourLayersAreWritten) {
    std::vector<ProgramPreviewLayerInput> layers;
    for (int i = 0; i < 5; ++i) {
        layers.push_back(layer_of(8, 8));
        // Weights and mask values differ per layer, so a swapped slot shows up. Layer 2 has weight
        // 0.3 and mask value 3, which is read back at masks[4 * 2 + 1], index 9.
        layers.back().weight = 0.1f * (i + 1);
        layers.back().layer.masks[1].params = {float(i + 1), 0, 0, 0};
    }
    auto u = program_uniforms_from_inputs({1920, 1080}, layers);
    EXPECT_EQ(u.canvas_size, (std::array<float, 2>{1920, 1080}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(u.layers[i].enabled, 1.0f);
        EXPECT_FLOAT_EQ(u.layers[i].weight, 0.1f * (i + 1));
        EXPECT_EQ(u.masks[4 * i + 1].params[0], float(i + 1));
    }
    // The fifth layer carries the value 5 in the same mask; it must not spill into the output
    // masks.
    EXPECT_EQ(u.masks[OUTPUT_MASK_BASE + 1].params[0], 0.0f);
}

TEST(ProgramUniforms, LayerRecordFields) {
    // The members up to mesh are inputs, and those from image_size on are the values expected in
    // the packed record.
    struct Case {
        const char* name;
        uint32_t w, h;
        VideoOrientation o;
        float strobe, glitch;
        std::optional<float> fade;
        bool mesh;
        std::array<float, 2> image_size;
        float phase;
        std::array<uint32_t, 2> card_flags;
        float fade_weight, mesh_flag;
    };
    // The expected size is the upright one: 1920 × 1080 turned by 90 degrees gives 1080 × 1920, a
    // half turn keeps the size, and an empty source becomes 1 × 1 rather than 0 × 0.
    const Case cases[] = {
        {"empty source", 0, 0, VideoOrientation::Upright, 0, 0, {}, false, {1, 1}, 0, {0, 0}, 0, 0},
        {"quarter turn",
         1920,
         1080,
         VideoOrientation::Clockwise90,
         0,
         0,
         {},
         false,
         {1080, 1920},
         0,
         {0, 0},
         0,
         0},
        {"phase unused",
         8,
         4,
         VideoOrientation::Upright,
         0.001f,
         0.001f,
         {},
         false,
         {8, 4},
         0,
         {0, 0},
         0,
         0},
        {"glitch passes phase",
         8,
         4,
         VideoOrientation::Upright,
         0,
         0.5f,
         {},
         false,
         {8, 4},
         0.7f,
         {0, 0},
         0,
         0},
        {"outgoing fade",
         8,
         4,
         VideoOrientation::Clockwise180,
         0,
         0,
         0.25f,
         false,
         {8, 4},
         0,
         {0, 1},
         0.25f,
         0},
        {"mesh warp",
         8,
         4,
         VideoOrientation::Clockwise270,
         0,
         0,
         {},
         true,
         {4, 8},
         0,
         {0, 0},
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = layer_of(c.w, c.h, c.o);
        // The phase is 0.7 in every case but is expected in the record only when an effect is
        // strong enough to use it: amounts of 0.001 give 0, while a glitch of 0.5 lets 0.7
        // through.
        in.layer.uniforms.effect_phase = 0.7f;
        in.layer.uniforms.strobe_amount = c.strobe;
        in.layer.uniforms.glitch_amount = c.glitch;
        if (c.fade) in.outgoing = ProgramClipFadeInput{{}, *c.fade};
        // Three zero vertices are enough, because only the presence of a mesh is checked, through
        // flags[3].
        if (c.mesh) in.mesh_warp = std::make_shared<MeshWarpVertices>(3, Vec4{});
        auto u = program_uniforms_from_inputs({}, std::span(&in, 1));
        const auto& l = u.layers[0];
        EXPECT_EQ(l.image_size, c.image_size);
        EXPECT_EQ(l.dynamic_fx[0], c.phase);
        EXPECT_EQ(l.test_card_flags, c.card_flags);
        EXPECT_EQ(l.looks[3], c.fade_weight);
        EXPECT_EQ(l.flags[3], c.mesh_flag);
        EXPECT_EQ(l.hdr, (Vec4{1000, 0, 0, 0}));
    }
}

TEST(ProgramUniforms, ALayerWithNoSolvablePlaceCoversNothing) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Each Vec4 holds two corners as x, y pairs, with -1 to 1 spanning the canvas and y pointing
    // up.
    const Vec4 tl_tr{-1, 1, 1, 1}, bl_br{-1, -1, 1, -1};
    struct Case {
        const char* name;
        uint32_t w, h;
        Vec4 c01, c23;
        bool placed;
    };
    const Case cases[] = {
        {"full canvas", 16, 9, tl_tr, bl_br, true},
        {"odd picture", 3, 5, tl_tr, bl_br, true},
        {"NaN corner", 16, 9, {-1, 1, nan, 1}, bl_br, false},
        {"infinite corner", 16, 9, tl_tr, {-1, -inf, 1, -1}, false},
        {"zero-width picture", 0, 9, tl_tr, bl_br, false},
        {"empty picture", 0, 0, tl_tr, bl_br, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A second layer behind keeps its slot and its place.
        std::vector<ProgramPreviewLayerInput> in{layer_of(c.w, c.h), layer_of(4, 4)};
        in[0].layer.uniforms.corners_01 = c.c01;
        in[0].layer.uniforms.corners_23 = c.c23;
        in[1].layer.uniforms.corners_01 = tl_tr;
        in[1].layer.uniforms.corners_23 = bl_br;
        // The same expectation drives this check and the packed corners below, so the predicate
        // and the packing cannot drift apart.
        EXPECT_EQ(layer_is_placeable(in[0]), c.placed);
        auto u = program_uniforms_from_inputs({}, in);
        EXPECT_EQ(u.layers[0].enabled, 1.0f);
        // An unplaceable layer stays enabled and keeps its slot, but all four corners collapse to
        // the origin, so its quad has no area.
        EXPECT_EQ(u.layers[0].corners_01, c.placed ? c.c01 : Vec4{});
        EXPECT_EQ(u.layers[0].corners_23, c.placed ? c.c23 : Vec4{});
        EXPECT_EQ(u.layers[1].corners_01, tl_tr);
        EXPECT_EQ(u.layers[1].corners_23, bl_br);
    }
    // A layer with no picture (a test card) is placed by its corners alone.
    ProgramPreviewLayerInput card;
    card.test_card = true;
    card.layer.uniforms.corners_01 = tl_tr;
    EXPECT_TRUE(layer_is_placeable(card));
}

TEST(ProgramUniforms, UvAffineMapsUprightUvToStoredUv) {
    // A texture padded to 8 × 4 holding a 6 × 3 picture.
    const float sx = 0.75f, sy = 0.75f;
    struct Case {
        VideoOrientation o;
        float u, v, x, y;  // upright (u, v) -> coded (x, y)
    };
    // The expected values turn the point first and then scale it by 6 / 8 and 3 / 4, both 0.75.
    // For Clockwise90, upright (0.2, 0.6) becomes (v, 1 - u) = (0.6, 0.8) and then (0.45, 0.6).
    const Case cases[] = {
        {VideoOrientation::Upright, 0.2f, 0.6f, sx * 0.2f, sy * 0.6f},
        {VideoOrientation::Clockwise90, 0.2f, 0.6f, sx * 0.6f, sy * 0.8f},
        {VideoOrientation::Clockwise180, 0.2f, 0.6f, sx * 0.8f, sy * 0.4f},
        {VideoOrientation::Clockwise270, 0.2f, 0.6f, sx * 0.4f, sy * 0.2f},
    };
    for (const auto& c : cases) {
        auto rows = source_uv_affine(c.o, 6, 3, 8, 4);
        EXPECT_FLOAT_EQ(rows[0][0] * c.u + rows[0][1] * c.v + rows[0][2], c.x);
        EXPECT_FLOAT_EQ(rows[1][0] * c.u + rows[1][1] * c.v + rows[1][2], c.y);
        EXPECT_EQ(rows[0][3], 0.0f);
    }
    // A zero texture width turns off the scaling on both axes, even though the height of 4 is
    // usable. What remains is the bare rotation x = v, y = 1 - u.
    auto unscaled = source_uv_affine(VideoOrientation::Clockwise90, 6, 3, 0, 4);
    EXPECT_EQ(unscaled[0], (Vec4{0, 1, 0, 0}));
    EXPECT_EQ(unscaled[1], (Vec4{-1, 0, 1, 0}));
}

TEST(ProgramUniforms, ByteComparisonTreatsAnUnchangedNanAsUnchanged) {
    auto in = layer_of(4, 4);
    // NaN is unequal to itself, so comparing field by field would report a change between two
    // identical blocks. Comparing bytes does not.
    in.layer.uniforms.hue_shift = std::numeric_limits<float>::quiet_NaN();
    auto a = program_uniforms_from_inputs({}, std::span(&in, 1));
    auto b = program_uniforms_from_inputs({}, std::span(&in, 1));
    EXPECT_TRUE(uniform_bytes_match(a.bytes(), b));
    // Negating the NaN flips its sign bit, and that different bit pattern has to count as a
    // change.
    in.layer.uniforms.hue_shift = -std::numeric_limits<float>::quiet_NaN();
    auto c = program_uniforms_from_inputs({}, std::span(&in, 1));
    EXPECT_FALSE(uniform_bytes_match(a.bytes(), c));
    // A 100-byte prefix of the same block must not match, so the length is compared as well as the
    // content.
    EXPECT_FALSE(uniform_bytes_match(a.bytes().first(100), a));
}

}  // namespace
}  // namespace vantrel::render::program
