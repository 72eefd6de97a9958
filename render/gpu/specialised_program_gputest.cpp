// The composite program specialised to a record draws exactly what the
// general program draws from the same record and textures.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_bytes.h"

namespace vantrel::render::gpu {
namespace {

using testing::ProgramBytes;

class SpecialisedProgram : public testing::SharedRigSuite {
  protected:
    void TearDown() override { rig_->pipeline().set_specialisation(CompositeSpecialisation::Auto); }

    // Four different 8x8 pictures with gradients and alpha, so every sampling
    // path reads distinct values.
    // `first`: the picture of the first draw, before the specialised program was taken up.
    // `took`: how long the draw with the specialised program took.
    QImage draw(const ProgramBytes& bytes, CompositeSpecialisation mode, uint32_t may_fade,
                QImage* first = nullptr, double* took = nullptr, bool as_frame = false) {
        rig_->pipeline().set_specialisation(mode);
        GpuTextureCache cache;
        // The uploads read the pixels when the frame's commands are submitted,
        // after the upload callback has returned.
        std::array<std::vector<uint8_t>, 4> pictures;
        auto layers_of = [&](UploadContext& ctx) {
            std::array<BoundLayer, 4> layers{};
            for (size_t i = 0; i < 4; ++i) {
                std::vector<uint8_t>& px = pictures[i];
                px.assign(8 * 8 * 4, 0);
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        uint8_t* p = &px[size_t(y * 8 + x) * 4];
                        p[0] = uint8_t(30 * x + 40 * i);
                        p[1] = uint8_t(30 * y + 20 * i);
                        p[2] = uint8_t(255 - 25 * (x + y));
                        p[3] = uint8_t(255 - 12 * x * (i + 1) % 200);
                    }
                }
                const ProgramTextureSlotKey slot{200 + i, 8, 8, 8, 8, 0, 2};
                ShaderImageKey key;
                key.source_id = 200 + i;
                key.data_ptr = ++serial_;
                upload_rgba(ctx, cache, slot, {px, 8, 8, 2}, key, 1, 1,
                            rig_->pipeline().layer_mips());
                layers[i].colour = cache.get(slot)->primary.get();
                // The same picture as the second plane and the outgoing frame.
                layers[i].second = layers[i].colour;
                layers[i].outgoing = layers[i].colour;
            }
            return layers;
        };
        QImage drawn = rig_->composite(QSize(96, 64), bytes.bytes(), layers_of, may_fade, as_frame);
        if (mode == CompositeSpecialisation::Never) return drawn;
        if (first) {
            *first = drawn;
            built_at_first_ = rig_->pipeline().specialised_count();
        }
        // The first draw asked for the specialised program; the next one draws with it.
        rig_->pipeline().finish_specialising();
        const auto started = std::chrono::steady_clock::now();
        QImage again = rig_->composite(QSize(96, 64), bytes.bytes(), layers_of, may_fade, as_frame);
        if (took)
            *took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              started)
                        .count();
        return again;
    }
    uintptr_t serial_ = 0;
    // Specialised programs built when the first draw was done.
    size_t built_at_first_ = 0;
};

struct Scene {
    const char* name;
    std::function<void(ProgramBytes&)> build;
    // Layers whose program keeps the fade's path (they may fade next).
    uint32_t may_fade = 0;
};

TEST_F(SpecialisedProgram, DrawsWhatTheGeneralProgramDraws) {
    if (rig_->pipeline().caps().backend != GpuBackend::Vulkan) {
        GTEST_SKIP() << "programs are specialised on Vulkan only";
    }
    const std::vector<Scene> scenes = {
        {"four sampling codes and blends",
         [](ProgramBytes& p) {
             p.layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8).layer(3, 8, 8);
             p.sampling(1, 2).sampling(2, 3).sampling(3, 4);
             p.blend(1, 3).blend(2, 4).blend(3, 5).weight(2, 0.6f).weight(3, 0.7f);
         }},
        {"more blends and a corner pin",
         [](ProgramBytes& p) {
             p.layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8);
             p.sampling(0, 9).blend(1, 1).blend(2, 6).weight(1, 0.5f);
             p.corners(1, {-0.8f, 0.9f}, {0.7f, 0.6f}, {-0.6f, -0.9f}, {0.9f, -0.5f});
             p.layer(3, 8, 8).blend(3, 7);
         }},
        {"YUV and HDR codes",
         [](ProgramBytes& p) {
             p.layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8).layer(3, 8, 8);
             p.sampling(0, 16).sampling(1, 16 + 4 + 8 + 32).sampling(2, 128 + 16 + 2 + 8 + 16);
             p.sampling(3, 64 + 8 + 16).hdr_peak(1, 1000).hdr_peak(3, 600).weight(3, 0.5f);
             p.blend(1, 2).blend(2, 3).blend(3, 4);
         }},
        {"looks",
         [](ProgramBytes& p) {
             p.layer(0, 8, 8).layer(1, 8, 8);
             p.looks(0, 0.4f, 0, 0.5f, 0).fx(0, 0.1f, 1.2f, 0.8f, 0.3f).flags(0, 0.7f, 1, 0, 0);
             p.looks(1, 0, 0.6f, 0, 0).dynamic_fx(1, 0.37f, 0.5f, 0.4f, 0.6f).flags(1, 0, 0, 1, 0);
             p.blend(1, 2).weight(1, 0.8f);
         }},
        {"masks, mirrors and overlay",
         [](ProgramBytes& p) {
             p.canvas(96, 48).bounds(96, 64).overall(1, 0, 1, 0).layer(0, 8, 8).layer(1, 8, 8);
             p.mask(0, {{0.1f, 0.1f}, {0.9f, 0.2f}, {0.5f, 0.9f}}, false, 0.05f);
             p.mask(4, {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.8f, 0.8f}, {0.2f, 0.8f}}, true, 0.02f);
             p.mask(16, {{-0.9f, -0.9f}, {0.9f, -0.8f}, {0.0f, 0.9f}}, false, 0.01f);
         }},
        {"test card, clip fade and mesh flag without a map",
         [](ProgramBytes& p) {
             p.layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8);
             p.test_card(0, true, false).test_card(1, false, true).looks(1, 0, 0, 0, 0.35f);
             p.flags(2, 0, 0, 0, 1).weight(2, 0.5f);
         }},
        {"blackout and black level", [](ProgramBytes& p) { p.overall(0, 0, 1, 1).layer(0, 8, 8); }},
        {"layers at zero weight in every blend",
         [](ProgramBytes& p) {
             p.layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8).layer(3, 8, 8).weight(0, 0.6f);
             p.blend(1, 1).weight(1, 0.0f).blend(2, 6).weight(2, 0.0f).blend(3, 3).weight(3, 0);
         }},
        // The fade's path kept for layers that may fade and do not: their own
        // pictures, as the general program draws them.
        {"layers that may fade and do not",
         [](ProgramBytes& p) {
             p.layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8);
             p.looks(1, 0, 0, 0, 0.35f).blend(1, 2).weight(2, 0.5f);
         },
         0b111},
    };
    for (const auto& scene : scenes) {
        ProgramBytes p;
        p.canvas(96, 64).bounds(96, 64);
        scene.build(p);
        const QImage general = draw(p, CompositeSpecialisation::Never, 0);
        const QImage special = draw(p, CompositeSpecialisation::Always, scene.may_fade);
        ASSERT_FALSE(general.isNull()) << scene.name;
        ASSERT_EQ(general.size(), special.size()) << scene.name;
        int worst = 0, differing = 0;
        for (int y = 0; y < general.height(); ++y) {
            for (int x = 0; x < general.width(); ++x) {
                const QRgb a = general.pixel(x, y), b = special.pixel(x, y);
                const int d =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                worst = std::max(worst, d);
                differing += d > 0;
            }
        }
        // Folded constants may round a last bit differently, nothing more.
        EXPECT_LE(worst, 1) << scene.name << ": " << differing << " pixels differ";
        // The scene drew something, so the comparison is not of two empty pictures.
        bool content = false;
        for (int y = 0; y < general.height() && !content; ++y)
            for (int x = 0; x < general.width() && !content; ++x)
                content = qAlpha(general.pixel(x, y)) > 0;
        EXPECT_TRUE(content) << scene.name;
    }
    EXPECT_GT(rig_->pipeline().specialised_count(), 0u);
    // Their pipelines were created off the render thread, and draw the same.
    EXPECT_GT(rig_->pipeline().pipelines_created_ahead(), 0);
}

// A hardware device's way, forced here: the frame that meets a new record
// does not wait for its program; it draws with the general one, and once the
// record's own is built, that draws the same picture.
TEST_F(SpecialisedProgram, TheHardwarePolicyDrawsTheGeneralProgramUntilItsOwnIsBuilt) {
    if (rig_->pipeline().caps().backend != GpuBackend::Vulkan) {
        GTEST_SKIP() << "programs are specialised on Vulkan only";
    }
    ProgramBytes p;
    p.canvas(96, 64).bounds(96, 64).layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8);
    p.looks(1, 0.3f, 0, 0, 0).blend(1, 6).blend(2, 7).weight(2, 0.4f).sampling(2, 9);
    const QImage general = draw(p, CompositeSpecialisation::Never, 0);
    const size_t built = rig_->pipeline().specialised_count();
    QImage first;
    const QImage special = draw(p, CompositeSpecialisation::Background, 0, &first);
    EXPECT_EQ(built_at_first_, built) << "the first frame waited for a program";
    EXPECT_GT(rig_->pipeline().specialised_count(), built) << "its own program was built";
    ASSERT_FALSE(general.isNull());
    const std::pair<const char*, const QImage*> drawn[] = {{"first frame", &first},
                                                           {"own program", &special}};
    for (const auto& [name, image] : drawn) {
        ASSERT_EQ(image->size(), general.size()) << name;
        int worst = 0;
        for (int y = 0; y < general.height(); ++y) {
            for (int x = 0; x < general.width(); ++x) {
                const QRgb a = general.pixel(x, y), b = image->pixel(x, y);
                worst =
                    std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        EXPECT_LE(worst, 1) << name;
    }
}

// A layer at zero weight stays in the program and draws nothing in any blend,
// over a picture with and without alpha below it.
TEST_F(SpecialisedProgram, ALayerAtZeroWeightDrawsNothing) {
    for (const float below : {1.0f, 0.6f}) {
        ProgramBytes alone;
        alone.canvas(96, 64).bounds(96, 64).layer(0, 8, 8).weight(0, below);
        const QImage expected = draw(alone, CompositeSpecialisation::Never, 0);
        for (uint32_t blend = 0; blend < 8; ++blend) {
            SCOPED_TRACE(::testing::Message() << "blend " << blend << " over weight " << below);
            ProgramBytes p = alone;
            p.layer(1, 8, 8).blend(1, blend).weight(1, 0.0f);
            for (const auto mode :
                 {CompositeSpecialisation::Never, CompositeSpecialisation::Always}) {
                const QImage drawn = draw(p, mode, 0);
                ASSERT_EQ(drawn.size(), expected.size());
                int worst = 0;
                for (int y = 0; y < drawn.height(); ++y)
                    for (int x = 0; x < drawn.width(); ++x) {
                        const QRgb a = expected.pixel(x, y), b = drawn.pixel(x, y);
                        worst = std::max(
                            {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                    }
                EXPECT_LE(worst, 1)
                    << (mode == CompositeSpecialisation::Never ? "general" : "specialised");
            }
        }
    }
}

// On a software device a new look's program is drawn once on the bake
// thread's own device with what the frame binds before a frame gets it, so
// the output's first draw with it builds no code there.
TEST_F(SpecialisedProgram, ANewLooksProgramIsFirstDrawnOffTheOutput) {
    if (rig_->pipeline().caps().backend != GpuBackend::Vulkan)
        GTEST_SKIP() << "programs are specialised on Vulkan only";
    if (rig_->rhi()->driverInfo().deviceType != QRhiDriverInfo::CpuDevice)
        GTEST_SKIP() << "a hardware device builds a program's code when it is made";
    struct Case {
        const char* name;
        bool ahead;
        size_t built_on_the_output;
    };
    const Case cases[] = {
        {"drawn once off the output first", true, 0},
        {"not drawn off the output", false, 1},
    };
    uint32_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig_->pipeline().set_draws_ahead(c.ahead);
        // Four layers, a shape no other case draws; each mix of blends a new one.
        const auto mix = [&] {
            ProgramBytes p;
            p.canvas(96, 64).bounds(96, 64);
            for (int i = 0; i < 4; ++i) p.layer(i, 8, 8);
            p.blend(3, 2 + next % 10).blend(2, 3 + next % 9);
            ++next;
            return p;
        };
        const ProgramBytes before_it = mix(), look = mix();
        const QImage want = draw(look, CompositeSpecialisation::Never, 0);
        // The frame that meets the new look draws the one before it.
        draw(before_it, CompositeSpecialisation::Auto, 0, nullptr, nullptr, true);
        const size_t built = rig_->pipeline().draws().built_here();
        const QImage drawn = draw(look, CompositeSpecialisation::Auto, 0, nullptr, nullptr, true);
        EXPECT_EQ(rig_->pipeline().draws().built_here() - built, c.built_on_the_output);
        // Once made, the look itself is drawn.
        ASSERT_EQ(drawn.size(), want.size());
        int worst = 0;
        for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width(); ++x) {
                const QRgb a = want.pixel(x, y), b = drawn.pixel(x, y);
                worst =
                    std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        EXPECT_LE(worst, 1) << "the look before it was drawn";
    }
    rig_->pipeline().set_draws_ahead(true);
}

// The output's first draw with a new program, with and without the bake
// thread drawing it once on its own device first: printed, not asserted
// (VANTREL_FIRST_DRAW_TIMES=1; run with a fresh MESA_SHADER_CACHE_DIR, or the
// driver's cache from an earlier run serves both sides).
TEST_F(SpecialisedProgram, FirstDrawTimesMeasured) {
    if (!std::getenv("VANTREL_FIRST_DRAW_TIMES")) GTEST_SKIP() << "VANTREL_FIRST_DRAW_TIMES=1";
    if (rig_->pipeline().caps().backend != GpuBackend::Vulkan)
        GTEST_SKIP() << "programs are specialised on Vulkan only";
    std::array<std::vector<double>, 2> times;
    uint32_t next = 0;
    const auto mix = [&] {
        ProgramBytes p;
        p.canvas(96, 64).bounds(96, 64).layer(0, 8, 8).layer(1, 8, 8).layer(2, 8, 8);
        p.blend(1, 1 + next % 12).blend(2, 1 + (next / 12 + next) % 12);
        ++next;
        return p;
    };
    // A frame of these layers drawn before: the frame that meets a new mix
    // draws with its program, and the next one is the new program's first.
    draw(mix(), CompositeSpecialisation::Auto, 0, nullptr, nullptr, true);
    for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Interleaved, the side that goes first alternating.
            const bool ahead = (round + k) % 2 == 0;
            rig_->pipeline().set_draws_ahead(ahead);
            // A mix no earlier draw had: its code is built at its first draw.
            double ms = 0;
            draw(mix(), CompositeSpecialisation::Auto, 0, nullptr, &ms, true);
            times[ahead ? 1 : 0].push_back(ms);
        }
    }
    rig_->pipeline().set_draws_ahead(true);
    for (int side = 0; side < 2; ++side) {
        auto t = times[size_t(side)];
        std::ranges::sort(t);
        std::string all;
        for (double ms : times[size_t(side)]) all += std::to_string(int(ms)) + " ";
        std::printf("first draws %s: median %.0f ms (%s)\n",
                    side ? "drawn ahead on the bake device" : "not drawn ahead", t[t.size() / 2],
                    all.c_str());
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
