// Mip chains of the three kinds against a CPU reference, the composite
// target's sizes and post record, and bloom added by the output post pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/video/testing/metrics.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

using testing::GpuRig;
using testing::layer_input;
using testing::program_of;
using testing::solid_picture;
using testing::srgb_code;
using testing::srgb_to_linear;

// The luma row has srgb off although its data is sRGB-coded: sampling then decodes nothing, and
// averaging in linear light is left to that kind's pass.
struct MipCase {
    const char* name;
    QRhiTexture::Format format;
    bool srgb;
    MipKind kind;
    int channels;
};

// A 16x16 texture halves evenly down to 1x1, so every destination texel covers exactly 2x2 source
// texels and one CPU reference serves all three kinds.
TEST(MipChain, EveryKindMatchesTheLinearLightAverage) {
    GpuRig rig;
    ASSERT_TRUE(rig.ok());
    const MipCase cases[] = {
        {"box, sRGB RGBA", QRhiTexture::RGBA8, true, MipKind::Box, 4},
        {"quad, sRGB RGBA", QRhiTexture::RGBA8, true, MipKind::Quad, 4},
        {"luma in linear light", QRhiTexture::R8, false, MipKind::LumaLinear, 1},
    };
    const int size = 16, levels = 5;
    for (const auto& c : cases) {
        // Deterministic texels with strong contrast between neighbours.
        std::vector<uint8_t> base(size_t(size) * size * c.channels);
        for (size_t i = 0; i < base.size(); ++i) base[i] = uint8_t((i * 97 + (i / 7) * 31) % 256);
        if (c.channels == 4)
            for (size_t i = 3; i < base.size(); i += 4) base[i] = 255;
        // MipMapped allocates the levels that generate() copies into; UsedAsTransferSource is
        // needed for the readback further down.
        std::unique_ptr<QRhiTexture> tex(rig.rhi()->newTexture(
            c.format, QSize(size, size), 1,
            (c.srgb ? QRhiTexture::sRGB : QRhiTexture::Flags{}) | QRhiTexture::MipMapped |
                QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
        ASSERT_TRUE(tex->create());
        MipGenerator gen(rig.rhi(), c.format, c.srgb ? QRhiTexture::sRGB : QRhiTexture::Flags{},
                         c.kind);
        auto scaffold = gen.build_scaffold(tex.get(), levels);
        ASSERT_TRUE(scaffold);
        EXPECT_EQ(scaffold->levels.size(), 4u);
        EXPECT_EQ(gen.build_scaffold(tex.get(), 1), nullptr);
        int passes = 0;
        rig.frame([&](QRhiCommandBuffer* cb) {
            QRhiResourceUpdateBatch* b = rig.rhi()->nextResourceUpdateBatch();
            QRhiTextureSubresourceUploadDescription sub(base.data(), quint32(base.size()));
            b->uploadTexture(tex.get(), QRhiTextureUploadDescription({0, 0, sub}));
            // The upload has to be recorded before generate(), whose first pass samples level 0.
            cb->resourceUpdate(b);
            passes = gen.generate(cb, *scaffold, levels);
        });
        EXPECT_EQ(passes, 4) << c.name;
        // The CPU reference, level by level from the previous reference.
        std::vector<uint8_t> ref = base;
        int w = size;
        for (int level = 1; level < levels; ++level) {
            const int nw = w / 2;
            std::vector<uint8_t> next(size_t(nw) * nw * c.channels);
            for (int y = 0; y < nw; ++y)
                for (int x = 0; x < nw; ++x)
                    for (int ch = 0; ch < c.channels; ++ch) {
                        auto at = [&](int xx, int yy) {
                            return ref[(size_t(yy) * w + xx) * c.channels + ch] / 255.0;
                        };
                        // Averaging light instead of codes shows at strong contrast: codes 0 and
                        // 255 in equal parts average to linear 0.5, which is code 188, not 128.
                        const bool linear = ch < 3;  // alpha is averaged as stored
                        double sum = 0;
                        for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                            const double v = at(2 * x + dx, 2 * y + dy);
                            sum += linear ? srgb_to_linear(v) : v;
                        }
                        const double avg = sum / 4;
                        // Colour is encoded back to an sRGB code, while alpha is only scaled and
                        // rounded.
                        next[(size_t(y) * nw + x) * c.channels + ch] =
                            uint8_t(linear ? srgb_code(avg) : std::lround(avg * 255));
                    }
            QRhiReadbackResult result;
            // The readback gets a frame of its own after the one that generated the chain, and
            // result is examined once that frame has returned.
            rig.frame([&](QRhiCommandBuffer* cb) {
                QRhiResourceUpdateBatch* b = rig.rhi()->nextResourceUpdateBatch();
                QRhiReadbackDescription d(tex.get());
                d.setLevel(level);
                b->readBackTexture(d, &result);
                cb->resourceUpdate(b);
            });
            // The sizes must agree before the loop below indexes both buffers, so a mismatch ends
            // the test here.
            ASSERT_EQ(result.data.size(), qsizetype(next.size())) << c.name << " level " << level;
            int worst = 0;
            for (size_t i = 0; i < next.size(); ++i) {
                // The readback holds plain char, which may be signed: without the uint8_t cast,
                // code 200 could read as -56.
                worst = std::max(worst,
                                 std::abs(int(uint8_t(result.data[qsizetype(i)])) - int(next[i])));
            }
            // Each level is made from the GPU's previous one: allow a code of rounding per level.
            EXPECT_LE(worst, level) << c.name << " level " << level;
            ref = std::move(next);
            w = nw;
        }
    }
}

using CompositeTargetOnNull = testing::NullDriverSuite;

TEST_F(CompositeTargetOnNull, SizesLevelsAndPostAmounts) {
    // Bounds are expected to round to whole pixels, at least 1x1, and the bloom size to be half of
    // that: 1919.6x1080.4 gives 1920x1080 and 960x540, while 3x2 gives 1x1. Full chains of
    // 1920x1080 and 960x540 would have 11 and 10 levels, yet 7 is expected for both. The amounts
    // are written clamped to 0 to 1, as the last row shows with 1.7 and -0.2.
    struct Case {
        std::array<float, 2> bounds;
        float blur, bloom;
        QSize size, bloom_size;
        int levels, bloom_levels;
        float written_blur, written_bloom;
    } cases[] = {
        {{1919.6f, 1080.4f}, 0.5f, 0.5f, {1920, 1080}, {960, 540}, 7, 7, 0.5f, 0.5f},
        {{3, 2}, 0.2f, 0, {3, 2}, {1, 1}, 2, 1, 0.2f, 0},
        {{0.2f, 0.2f}, 1.7f, -0.2f, {1, 1}, {1, 1}, 1, 1, 1.0f, 0},
    };
    const auto layer = solid_picture(4, 4, {200, 200, 200, 255}, 100, 1);
    for (const auto& c : cases) {
        auto p = program_of({layer_input(layer, 0)});
        p.output_effects = {c.blur, c.bloom};
        driver_->set_inputs(view_, {p, c.bounds, 1.0f});
        driver_->run_frame();
        const auto* t = driver_->renderer().composite_target(ProgramPreviewSurface::Control);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size(), c.size);
        EXPECT_EQ(t->bloom_size(), c.bloom_size);
        EXPECT_EQ(t->levels(), c.levels);
        EXPECT_EQ(t->bloom_levels(), c.bloom_levels);
        // The record begins with four floats: blur, bloom, then the highest mip index of the
        // composite and of the bloom chain, each one less than its level count.
        float amounts[4];
        std::memcpy(amounts, t->written().data(), 16);
        EXPECT_FLOAT_EQ(amounts[0], c.written_blur);
        EXPECT_FLOAT_EQ(amounts[1], c.written_bloom);
        EXPECT_FLOAT_EQ(amounts[2], float(c.levels - 1));
        EXPECT_FLOAT_EQ(amounts[3], float(c.bloom_levels - 1));
    }
    // Effects off: the next prepare drops the target.
    driver_->set_inputs(view_, {program_of({layer_input(layer, 0)}), {64, 64}, 1.0f});
    driver_->run_frame();
    EXPECT_EQ(driver_->renderer().composite_target(ProgramPreviewSurface::Control), nullptr);
}

// The epochs 7, 7, 7, 8 call for two captures, one when 7 first appears and one at the change to
// 8; the repeats keep the captured picture.
TEST_F(CompositeTargetOnNull, FrozenOutputRendersOncePerEpoch) {
    media::video::testing::MetricDelta captures("program_output_preview.freeze_capture");
    const auto layer = solid_picture(4, 4, {200, 200, 200, 255}, 100, 1);
    for (uint64_t epoch : {7u, 7u, 7u, 8u}) {
        auto p = program_of({layer_input(layer, 0)});
        p.freeze_epoch = epoch;
        driver_->set_inputs(view_, {p, {64, 64}, 1.0f});
        driver_->run_frame();
    }
    EXPECT_EQ(captures(), 2u);
}

// Code 230 is about 0.791 in linear light, so bloom 0.2 adds (0.791 - 0.6) / 0.4 * 0.2 * 1.5,
// about 0.143. Code 180 is about 0.456, below 0.6, and adds nothing. The last two pairs push the
// sum past 1.
TEST(OutputPost, BloomAddsTheBrightPartOfTheComposite) {
    auto platform = GpuPlatform::create(GpuBackend::Vulkan);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    ASSERT_TRUE(made.has_value());
    QImage image;
    const ViewId view =
        (*made)->add_offscreen_view(QSize(32, 32), [&](QImage i) { image = std::move(i); });
    // Uniform layers: every bloom level holds the same bright-pass value, so
    // the halo is (v - 0.6) / 0.4 whatever levels are chosen. v is read from
    // the same view drawn without effects, so the always-on dither of the
    // composite is part of it.
    auto draw = [&](uint8_t code, float bloom) {
        // The code also serves as the picture's serial, so a changed colour counts as a new
        // picture.
        auto p = program_of(
            {layer_input(solid_picture(4, 4, {code, code, code, 255}, 100, code), 0)}, 32, 32);
        p.output_effects = {0.0f, bloom};
        (*made)->set_inputs(view, {p, {32, 32}, 1.0f});
        EXPECT_TRUE((*made)->run_frame());
        // -1 lies outside the code range, so a missing picture cannot pass for black.
        return image.isNull() ? -1 : qRed(image.pixel(16, 16));
    };
    for (auto [code, bloom] : {std::pair{uint8_t(180), 0.5f}, std::pair{uint8_t(230), 0.2f},
                               std::pair{uint8_t(230), 0.6f}, std::pair{uint8_t(255), 0.2f}}) {
        const double v = srgb_to_linear(draw(code, 0.0f) / 255.0);
        const double added = std::max(v - 0.6, 0.0) / 0.4 * bloom * 1.5;
        EXPECT_NEAR(draw(code, bloom), srgb_code(v + added), 1)
            << "code " << int(code) << " bloom " << bloom;
        // image now holds the draw with bloom, the last one made; bloom must leave its alpha
        // opaque.
        EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
