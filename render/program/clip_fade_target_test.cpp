/*
 * Checks the target plan, the signature and the uniform record on frames that claim a size without
 * holding its pixels. The tests look only at the values the functions return, so nothing is drawn.
 */
#include "render/program/clip_fade_target.h"

#include <gtest/gtest.h>

#include <limits>

#include "render/program/program_test_frames.h"

namespace vantrel::render::program {
namespace {

using media::video::VideoOrientation;

ProgramClipFadeFrame frame_of(uint32_t w, uint32_t h, float weight,
                              VideoOrientation o = VideoOrientation::Upright) {
    // The picture is 1 by 1 and only its stated size is changed, so a 4096 by 4096 case needs no
    // large buffer; the key is made after the change and carries the new size.
    auto f = testing::rgba_frame(1, 1, 3);
    UiFrameSource s = UiFrameSource::from_video_frame(f, o);
    s.width = w;
    s.height = h;
    auto p = rgba_program_frame(s, 1000);
    return {p.image, p.key, weight};
}

TEST(ClipFadeTarget, SizeLevelsAndBudget) {
    struct Case {
        uint32_t w, h;
        VideoOrientation o;
        std::expected<ClipFadeTargetPlan, std::string_view> plan;
    };
    const Case cases[] = {
        {3840, 2160, VideoOrientation::Upright, ClipFadeTargetPlan{3840, 2160, 5}},
        {511, 300, VideoOrientation::Upright, ClipFadeTargetPlan{511, 300, 1}},
        {300, 512, VideoOrientation::Clockwise90, ClipFadeTargetPlan{512, 300, 5}},
        {0, 10, VideoOrientation::Upright, std::unexpected(CLIP_FADE_TEXTURE_LIMIT_ERROR)},
        {16385, 10, VideoOrientation::Upright, std::unexpected(CLIP_FADE_TEXTURE_LIMIT_ERROR)},
        {4096, 4096, VideoOrientation::Upright, std::unexpected(CLIP_FADE_BUDGET_ERROR)},
    };
    // At 4096 by 4096 the RGBA base level alone is 4096 * 4096 * 4 bytes, exactly 64 MiB, so the
    // smaller levels push it over. The 300 by 512 picture turned by 90 degrees plans as 512 by
    // 300.
    for (const auto& c : cases) {
        EXPECT_EQ(clip_fade_target_plan(frame_of(c.w, c.h, 1.0f, c.o), 16384), c.plan) << c.w;
    }
}

TEST(ClipFadeTarget, SignatureComparesWeightBits) {
    std::vector<ProgramClipFadeFrame> a{frame_of(4, 4, 0.25f), frame_of(4, 4, 0.75f)};
    auto b = a;
    EXPECT_EQ(clip_fade_signature(a), clip_fade_signature(b));
    b[1].weight = 0.7500001f;
    EXPECT_NE(clip_fade_signature(a), clip_fade_signature(b));
    // NaN never equals itself as a float, but both copies have the same bits, so the signatures
    // match.
    b[1].weight = a[1].weight = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(clip_fade_signature(a), clip_fade_signature(b));
    b.pop_back();
    EXPECT_NE(clip_fade_signature(a), clip_fade_signature(b));
}

TEST(ClipFadeTarget, UniformsCarryOnlyTheFrameRecord) {
    auto f = frame_of(8, 4, 0.4f, VideoOrientation::Clockwise180);
    auto u = clip_fade_uniforms(f);
    EXPECT_EQ(u.layers[0].looks[3], 0.4f);
    EXPECT_EQ(u.layers[0].hdr[0], 1000.0f);
    EXPECT_EQ(u.layers[0].uv_affine, source_uv_affine(VideoOrientation::Clockwise180, 8, 4, 8, 4));
    EXPECT_EQ(u.layers[0].enabled, 0.0f);
    EXPECT_EQ(u.canvas_size, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(u.layers[1].looks[3], 0.0f);
}

}  // namespace
}  // namespace vantrel::render::program
