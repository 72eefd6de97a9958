// Golden readbacks of the composite program on lavapipe. Expected values are
// computed here from the formulas (sRGB transfer, blend rules, YUV matrices,
// PQ/HLG tone mapping), never by running our shader code on the CPU.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_bytes.h"

namespace vantrel::render::gpu {
namespace {

using testing::GpuRig;
using testing::ProgramBytes;
using testing::srgb_code;
using testing::srgb_to_linear;

struct Rgba {
    int r, g, b, a;
};
Rgba at(const QImage& img, int x, int y) {
    const QRgb p = img.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
}
void expect_rgba(const QImage& img, int x, int y, Rgba want, int tol, const char* what) {
    ASSERT_FALSE(img.isNull()) << what;
    const Rgba got = at(img, x, y);
    EXPECT_NEAR(got.r, want.r, tol) << what << " red at " << x << "," << y;
    EXPECT_NEAR(got.g, want.g, tol) << what << " green at " << x << "," << y;
    EXPECT_NEAR(got.b, want.b, tol) << what << " blue at " << x << "," << y;
    EXPECT_NEAR(got.a, want.a, tol) << what << " alpha at " << x << "," << y;
}

class CompositeGolden : public testing::SharedRigSuite {
  protected:
    // A layer texture of one colour (RGBA8 unorm: codes are sampled as code / 255).
    static std::vector<uint8_t> solid(int w, int h, Rgba c) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = uint8_t(c.r);
            px[i + 1] = uint8_t(c.g);
            px[i + 2] = uint8_t(c.b);
            px[i + 3] = uint8_t(c.a);
        }
        return px;
    }

    // Composites with layer i showing `images[i]` (RGBA8 unorm, `w` × `h`).
    QImage draw(QSize size, const ProgramBytes& bytes,
                const std::vector<std::vector<uint8_t>>& images, int w = 4, int h = 4) {
        cache_ = std::make_unique<GpuTextureCache>();
        return rig_->composite(size, bytes.bytes(), [&](UploadContext& ctx) {
            std::array<BoundLayer, 4> layers{};
            for (size_t i = 0; i < images.size(); ++i) {
                RgbaUpload up{images[i], uint32_t(w), uint32_t(h), 2};
                EXPECT_EQ(upload_rgba(ctx, *cache_, slot(i, w, h), up, key(i), 1, 1,
                                      rig_->pipeline().layer_mips()),
                          ProgramTexturePrepareOutcome::Created);
                layers[i].colour = cache_->get(slot(i, w, h))->primary.get();
            }
            return layers;
        });
    }

    static ProgramTextureSlotKey slot(size_t i, int w, int h) {
        return {100 + i, uint64_t(w), uint64_t(h), uint64_t(w), uint64_t(h), 0, 2};
    }
    ShaderImageKey key(size_t i) {
        ShaderImageKey k;
        k.source_id = 100 + i;
        k.data_ptr = ++serial_;
        return k;
    }

    std::unique_ptr<GpuTextureCache> cache_;
    uintptr_t serial_ = 0;
};

TEST_F(CompositeGolden, BlackLevelPatternCodes) {
    const QSize size(320, 64);
    ProgramBytes p;
    p.canvas(320, 64).bounds(320, 64).overall(0, 0, 0, 2);
    const QImage img = rig_->composite(size, p.bytes());
    for (int step = 0; step < 16; ++step) {
        const int x = int((0.05 + 0.9 * (step + 0.5) / 16.0) * size.width());
        const int dark = 2 * (step + 1);
        expect_rgba(img, x, 16, {dark, dark, dark, 255}, 1, "dark row");
        expect_rgba(img, x, 48, {255 - dark, 255 - dark, 255 - dark, 255}, 1, "bright row");
    }
    expect_rgba(img, 2, 16, {0, 0, 0, 255}, 0, "dark background");
    expect_rgba(img, 2, 48, {255, 255, 255, 255}, 0, "bright background");
}

TEST_F(CompositeGolden, BlackoutCoversOverlayAndLetterboxIsTransparent) {
    ProgramBytes p;
    p.canvas(64, 32).bounds(64, 64).overall(0, 0, 1, 1).layer(0);
    const QImage blackout = draw(QSize(64, 64), p, {solid(4, 4, {255, 0, 0, 255})});
    expect_rgba(blackout, 1, 1, {0, 0, 0, 255}, 0, "blackout at the overlay's border");
    expect_rgba(blackout, 32, 32, {0, 0, 0, 255}, 0, "blackout centre");

    // A 2:1 canvas in a square surface: bars above and below.
    ProgramBytes q;
    q.canvas(64, 32).bounds(64, 64).layer(0);
    const QImage boxed = draw(QSize(64, 64), q, {solid(4, 4, {255, 0, 0, 255})});
    const Rgba bar = at(boxed, 32, 4);
    EXPECT_EQ(bar.a, 0);
    EXPECT_LE(std::max({bar.r, bar.g, bar.b}), 1) << "dithered near-black";
    expect_rgba(boxed, 32, 32, {255, 0, 0, 255}, 1, "canvas");
}

TEST_F(CompositeGolden, CalibrationOverlayBlendsOverTheProgram) {
    ProgramBytes p;
    p.canvas(400, 400).bounds(400, 400).overall(0, 0, 1, 0).layer(0);
    const QImage img = draw(QSize(400, 400), p, {solid(4, 4, {0, 0, 0, 255})});
    // The centre cross colour (0.45, 1.0, 0.78) at alpha 0.82 over black.
    const double a = 0.82;
    expect_rgba(img, 199, 80, {srgb_code(0.45 * a), srgb_code(1.0 * a), srgb_code(0.78 * a), 255},
                1, "centre cross");
    expect_rgba(img, 100, 140, {0, 0, 0, 255}, 1, "between grid lines");
}

struct Quad {
    const char* name;
    ProgramBytes::P tl, tr, bl, br;
    int x, y;  // fragment to read
    bool shows;
};

TEST_F(CompositeGolden, CornerPinPlacementAndBackSideReject) {
    const Quad cases[] = {
        {"left half", {-1, 1}, {0, 1}, {-1, -1}, {0, -1}, 16, 32, true},
        {"outside the left half", {-1, 1}, {0, 1}, {-1, -1}, {0, -1}, 48, 32, false},
        // Its vanishing line crosses the canvas: only the front side shows.
        {"strong perspective, front", {-1, 1}, {1, 0.2f}, {-1, -1}, {1, -0.2f}, 20, 32, true},
        {"strong perspective, ghost",
         {-1, 0.2f},
         {-0.2f, 1},
         {-1, -0.2f},
         {-0.2f, -1},
         60,
         32,
         false},
        {"degenerate quad", {-1, 1}, {0, 0}, {1, -1}, {1, -1}, 32, 32, false},
    };
    for (const auto& c : cases) {
        ProgramBytes p;
        p.canvas(64, 64).bounds(64, 64).layer(0).corners(0, c.tl, c.tr, c.bl, c.br);
        const QImage img = draw(QSize(64, 64), p, {solid(4, 4, {0, 255, 0, 255})});
        const Rgba px = at(img, c.x, c.y);
        if (c.shows) {
            EXPECT_EQ(px.g, 255) << c.name;
            EXPECT_EQ(px.a, 255) << c.name;
        } else {
            EXPECT_EQ(px.a, 0) << c.name;
        }
    }
}

// A layer whose place is not a number, or overflows to one, draws nothing and
// leaves the layer under it as it was.
TEST_F(CompositeGolden, ALayerPlacedByNonNumbersDrawsNothing) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const Quad cases[] = {
        {"NaN corner", {-1, 1}, {nan, 1}, {-1, -1}, {1, -1}, 0, 0, false},
        {"all corners NaN", {nan, nan}, {nan, nan}, {nan, nan}, {nan, nan}, 0, 0, false},
        {"infinite corner", {-1, 1}, {1, 1}, {-inf, -1}, {1, -1}, 0, 0, false},
        {"corners past the float range",
         {-3e38f, 3e38f},
         {3e38f, 3e38f},
         {-3e38f, -3e38f},
         {3e38f, -2e38f},
         0,
         0,
         false},
    };
    for (const auto& c : cases) {
        ProgramBytes p;
        p.canvas(64, 64).bounds(64, 64).layer(0).layer(1).corners(1, c.tl, c.tr, c.bl, c.br);
        const QImage img =
            draw(QSize(64, 64), p, {solid(4, 4, {0, 255, 0, 255}), solid(4, 4, {255, 0, 0, 255})});
        for (const auto& [x, y] : {std::pair{2, 2}, {32, 32}, {61, 5}, {5, 61}, {62, 62}})
            expect_rgba(img, x, y, {0, 255, 0, 255}, 0, c.name);
    }
}

// Camera frames of odd sizes upload and draw edge to edge; an empty one is
// refused at upload, its layer gets the collapsed place the uniforms give a
// layer with no picture size, and the layer under it shows unchanged.
TEST_F(CompositeGolden, OddAndEmptyFramesDraw) {
    for (const auto& [w, h] : {std::pair{3, 5}, {1, 1}, {7, 1}, {1, 9}}) {
        ProgramBytes p;
        p.canvas(64, 64).bounds(64, 64).layer(0, float(w), float(h));
        const QImage img = draw(QSize(64, 64), p, {solid(w, h, {0, 0, 255, 255})}, w, h);
        const std::string what = std::to_string(w) + "x" + std::to_string(h);
        for (const auto& [x, y] : {std::pair{0, 0}, {32, 32}, {63, 63}})
            expect_rgba(img, x, y, {0, 0, 255, 255}, 0, what.c_str());
    }
    cache_ = std::make_unique<GpuTextureCache>();
    ProgramBytes p;
    p.canvas(64, 64).bounds(64, 64).layer(0).layer(1, 1, 1).corners(1, {}, {}, {}, {});
    const auto green = solid(4, 4, {0, 255, 0, 255});  // read when the frame is recorded
    const QImage img = rig_->composite(QSize(64, 64), p.bytes(), [&](UploadContext& ctx) {
        std::array<BoundLayer, 4> layers{};
        EXPECT_EQ(upload_rgba(ctx, *cache_, slot(0, 4, 4), RgbaUpload{green, 4, 4, 2}, key(0), 1, 1,
                              rig_->pipeline().layer_mips()),
                  ProgramTexturePrepareOutcome::Created);
        EXPECT_EQ(upload_rgba(ctx, *cache_, slot(1, 0, 0), RgbaUpload{{}, 0, 0, 2}, key(1), 1, 1,
                              rig_->pipeline().layer_mips()),
                  ProgramTexturePrepareOutcome::Unavailable);
        EXPECT_EQ(cache_->get(slot(1, 0, 0)), nullptr);
        layers[0].colour = cache_->get(slot(0, 4, 4))->primary.get();
        return layers;
    });
    expect_rgba(img, 32, 32, {0, 255, 0, 255}, 0, "empty frame over green");
}

TEST_F(CompositeGolden, QuadEdgeCoverageIsHalfOnTheEdge) {
    // The quad's right edge at NDC x = 0 falls on the boundary between pixel
    // columns 31 and 32 of a 64 wide target; a footprint of one pixel makes
    // the column centred half a pixel inside about 1 and outside about 0. An
    // edge through a pixel centre gives exactly half.
    ProgramBytes p;
    p.canvas(64, 64).bounds(64, 64).layer(0).corners(0, {-1, 1}, {1.0f / 64, 1}, {-1, -1},
                                                     {1.0f / 64, -1});
    const QImage img = draw(QSize(64, 64), p, {solid(4, 4, {255, 255, 255, 255})});
    // Column 32's centre is at NDC 1/64: exactly on the edge.
    EXPECT_NEAR(at(img, 32, 32).a, 128, 2);
    EXPECT_EQ(at(img, 30, 32).a, 255);
    EXPECT_EQ(at(img, 34, 32).a, 0);
}

TEST_F(CompositeGolden, OverallAndLayerMirrors) {
    // Left half red, right half blue.
    std::vector<uint8_t> img4 = solid(4, 4, {255, 0, 0, 255});
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x) {
            uint8_t* t = img4.data() + (y * 4 + x) * 4;
            t[0] = 0;
            t[2] = 255;
        }
    struct Case {
        const char* name;
        float overall_h, flip_h;
        bool left_is_red;
    } cases[] = {{"plain", 0, 0, true},
                 {"overall mirror", 1, 0, false},
                 {"layer flip", 0, 1, false},
                 {"both", 1, 1, true}};
    for (const auto& c : cases) {
        ProgramBytes p;
        p.canvas(64, 64)
            .bounds(64, 64)
            .overall(c.overall_h, 0, 0, 0)
            .layer(0)
            .flags(0, 0, c.flip_h, 0, 0);
        // Nearest-looking sampling: sample away from the colour boundary.
        const QImage img = draw(QSize(64, 64), p, {img4});
        const Rgba left = at(img, 4, 32);
        EXPECT_EQ(left.r > 128, c.left_is_red) << c.name;
        EXPECT_EQ(left.b > 128, !c.left_is_red) << c.name;
    }
}

TEST_F(CompositeGolden, FeatheredTriangleMaskAndInvertedMask) {
    // Triangle in layer UV: (0.1, 0.9), (0.9, 0.9), (0.5, 0.1); feather 0.1 of
    // the canvas width = 6.4 px on a 64 px canvas.
    const std::vector<ProgramBytes::P> tri = {{0.1f, 0.9f}, {0.9f, 0.9f}, {0.5f, 0.1f}};
    ProgramBytes p;
    p.canvas(64, 64).bounds(64, 64).layer(0).mask(0, tri, false, 0.1f);
    const QImage img = draw(QSize(64, 64), p, {solid(4, 4, {255, 255, 255, 255})});
    EXPECT_EQ(at(img, 32, 40).a, 255) << "deep inside";
    EXPECT_EQ(at(img, 2, 4).a, 0) << "far outside";
    // On the bottom edge (v = 0.9, pixel row centre 57.5 is 0.1 px inside):
    // visibility = (s + 0.5) / (feather + 1) with s ≈ 0.1.
    const double feather = 0.1 * 64;
    const int row = 57;  // centre 57.5 → v = 0.8984, 0.1 px above the edge
    const double s = (0.9 - (row + 0.5) / 64.0) * 64.0;
    EXPECT_NEAR(at(img, 32, row).a, std::lround(255 * (s + 0.5) / (feather + 1)), 3)
        << "feathered edge";

    ProgramBytes q;
    q.canvas(64, 64).bounds(64, 64).layer(0).mask(0, tri, true, 0.0f);
    const QImage inv = draw(QSize(64, 64), q, {solid(4, 4, {255, 255, 255, 255})});
    EXPECT_EQ(at(inv, 32, 40).a, 0) << "inverted hides inside";
    EXPECT_EQ(at(inv, 2, 4).a, 255) << "inverted shows outside";
}

// The blend rules, in doubles, on straight colour d (opaque bottom) and
// source s with alpha a and weight 1, full coverage.
Rgba expected_blend(uint32_t mode, const double d[3], const double s[3], double a) {
    double luma = 0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2];
    double alpha = a;
    if (mode == 6) alpha = 1 + (a * (s[0] + s[1] + s[2]) / 3 - 1) * 1.0;
    if (mode == 7) alpha *= luma;
    double out[3];
    for (int c = 0; c < 3; ++c) {
        double b = s[c];
        switch (mode) {
            case 2:
                b = 1 - (1 - d[c]) * (1 - s[c]);
                break;
            case 3:
                b = d[c] * s[c];
                break;
            case 4:
                b = d[c] < 0.5 ? 2 * d[c] * s[c] : 1 - 2 * (1 - d[c]) * (1 - s[c]);
                break;
            case 5:
                b = std::abs(d[c] - s[c]);
                break;
        }
        if (mode == 1)
            out[c] = d[c] * 1.0 + s[c] * alpha;
        else if (mode == 6)
            out[c] = d[c] * alpha;
        else
            out[c] = d[c] * (1 - alpha) + b * alpha;
        out[c] = std::clamp(out[c], 0.0, 1.0);
    }
    double out_a;
    if (mode == 6)
        out_a = 1.0 * alpha;
    else if (mode == 1 || mode == 7)
        out_a = std::min(1.0 + alpha, 1.0);
    else
        out_a = std::clamp(alpha + 1.0 * (1 - alpha), 0.0, 1.0);
    return {srgb_code(out[0]), srgb_code(out[1]), srgb_code(out[2]), int(std::lround(out_a * 255))};
}

TEST_F(CompositeGolden, AllEightBlendModes) {
    const Rgba bottom{60, 180, 220, 255};
    const Rgba top{200, 100, 40, 153};
    const double d[3] = {60 / 255.0, 180 / 255.0, 220 / 255.0};
    const double s[3] = {200 / 255.0, 100 / 255.0, 40 / 255.0};
    const char* names[] = {"normal",  "add",        "screen", "multiply",
                           "overlay", "difference", "mask",   "luma-alpha"};
    for (uint32_t mode = 0; mode < 8; ++mode) {
        ProgramBytes p;
        p.canvas(16, 16).bounds(16, 16).layer(0).layer(1).blend(1, mode);
        const QImage img = draw(QSize(16, 16), p, {solid(4, 4, bottom), solid(4, 4, top)});
        expect_rgba(img, 8, 8, expected_blend(mode, d, s, 153 / 255.0), 1, names[mode]);
    }
}

TEST_F(CompositeGolden, ColourEffectsAndInvert) {
    struct Case {
        const char* name;
        float b, c, s, hue, invert;
    } cases[] = {{"brightness", 0.1f, 1, 1, 0, 0},
                 {"contrast", 0, 1.5f, 1, 0, 0},
                 {"desaturate", 0, 1, 0, 0, 0},
                 {"hue third", 0, 1, 1, 1.0f / 3, 0},
                 {"invert half", 0, 1, 1, 0, 0.5f}};
    const double src[3] = {0.8, 0.4, 0.2};
    for (const auto& k : cases) {
        double c[3] = {src[0], src[1], src[2]};
        for (double& v : c) v = std::clamp(v + k.b, 0.0, 1.0);
        for (double& v : c) v = std::clamp((v - 0.5) * k.c + 0.5, 0.0, 1.0);
        const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        for (double& v : c) v = std::clamp(l + (v - l) * k.s, 0.0, 1.0);
        if (k.hue != 0) {  // a third of a turn moves red to green, green to blue
            const double r = c[0], g = c[1], b = c[2];
            c[0] = b;
            c[1] = r;
            c[2] = g;
        }
        for (double& v : c) v = v + (1 - v - v) * k.invert;
        ProgramBytes p;
        p.canvas(16, 16)
            .bounds(16, 16)
            .layer(0)
            .fx(0, k.b, k.c, k.s, k.hue)
            .flags(0, k.invert, 0, 0, 0);
        const QImage img = draw(QSize(16, 16), p, {solid(4, 4, {204, 102, 51, 255})});
        expect_rgba(img, 8, 8, {srgb_code(c[0]), srgb_code(c[1]), srgb_code(c[2]), 255}, 1, k.name);
    }
}

TEST_F(CompositeGolden, StrobeGatesByPhase) {
    for (auto [phase, shows] : {std::pair{0.1f, false}, std::pair{0.2f, true}}) {
        ProgramBytes p;
        p.canvas(16, 16).bounds(16, 16).layer(0).dynamic_fx(0, phase, 0, 1, 0);
        const QImage img = draw(QSize(16, 16), p, {solid(4, 4, {255, 255, 255, 255})});
        EXPECT_EQ(at(img, 8, 8).a, shows ? 255 : 0) << "phase " << phase;
    }
}

TEST_F(CompositeGolden, KaleidoscopeFoldsIntoOneSector) {
    // Top half red, bottom half blue (in texture rows). Every fragment of the
    // folded picture reads the first sector (angle 0..π/segments), whose
    // texels lie below the centre row in UV: all blue, for 2 and 12 segments.
    std::vector<uint8_t> img(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* t = img.data() + (y * 64 + x) * 4;
            t[0] = y < 32 ? 255 : 0;
            t[1] = 0;
            t[2] = y < 32 ? 0 : 255;
            t[3] = 255;
        }
    for (float amount : {0.0011f, 1.0f}) {
        ProgramBytes p;
        p.canvas(64, 64).bounds(64, 64).layer(0).looks(0, 0, 0, amount, 0);
        const QImage out = draw(QSize(64, 64), p, {img}, 64, 64);
        for (auto [x, y] :
             {std::pair{10, 10}, std::pair{54, 10}, std::pair{10, 54}, std::pair{54, 54}}) {
            EXPECT_LT(at(out, x, y).r, 40) << "amount " << amount << " at " << x << "," << y;
            EXPECT_GT(at(out, x, y).b, 200) << "amount " << amount << " at " << x << "," << y;
        }
    }
}

TEST_F(CompositeGolden, ClipFadeMixesOutgoingAndIncoming) {
    // Outgoing texture holds premultiplied red at alpha 1; incoming is green.
    for (float w : {0.0f, 0.25f, 1.0f}) {
        ProgramBytes p;
        p.canvas(16, 16).bounds(16, 16).layer(0).test_card(0, false, true).looks(0, 0, 0, 0, w);
        GpuTextureCache cache;
        const auto green = solid(4, 4, {0, 255, 0, 255});
        const auto red = solid(4, 4, {255, 0, 0, 255});
        const QImage img = rig_->composite(QSize(16, 16), p.bytes(), [&](UploadContext& ctx) {
            std::array<BoundLayer, 4> layers{};
            const auto& mips = rig_->pipeline().layer_mips();
            upload_rgba(ctx, cache, slot(0, 4, 4), {green, 4, 4, 2}, key(0), 1, 1, mips);
            upload_rgba(ctx, cache, slot(1, 4, 4), {red, 4, 4, 2}, key(1), 1, 1, mips);
            layers[0].colour = cache.get(slot(0, 4, 4))->primary.get();
            layers[0].outgoing = cache.get(slot(1, 4, 4))->primary.get();
            return layers;
        });
        expect_rgba(img, 8, 8, {srgb_code(1 - w), srgb_code(w), 0, 255}, 1, "fade");
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
