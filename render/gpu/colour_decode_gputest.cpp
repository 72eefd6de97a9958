// Colour decoding on lavapipe: YCoCg texels, NV12 and P010 ranges, PQ and HLG
// tone mapping. Expected codes are computed here from the transfer formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_bytes.h"

namespace vantrel::render::gpu {
namespace {

using testing::GpuRig;
using testing::ProgramBytes;
using testing::srgb_code;
using testing::srgb_to_linear;

// The helpers fill a 2 × 2 texture with one value, composite it into an 8 × 8 image and return
// pixel (4, 4). The texture is flat, so neither filtering nor the position read can change the
// result.
class ColourDecode : public testing::SharedRigSuite {
  protected:
    static ProgramBytes program(uint32_t sampling) {
        ProgramBytes p;
        p.canvas(8, 8).bounds(8, 8).layer(0).sampling(0, sampling);
        return p;
    }
    // One RGBA8 unorm texel value over a 2 × 2 texture, decoded by `sampling`.
    QRgb rgba(uint32_t sampling, std::array<uint8_t, 4> texel, float peak = 1000) {
        std::vector<uint8_t> px(16);
        for (size_t i = 0; i < px.size(); ++i) px[i] = texel[i % 4];
        // The bound layers hold bare pointers into this cache, so it has to outlive the composite
        // call.
        GpuTextureCache cache;
        const ProgramTextureSlotKey slot{100, 2, 2, 2, 2, 0, 2};
        const QImage img = rig_->composite(QSize(8, 8), program(sampling).hdr_peak(0, peak).bytes(),
                                           [&](UploadContext& ctx) {
                                               upload_rgba(ctx, cache, slot, {px, 2, 2, 2}, {}, 1,
                                                           1, rig_->pipeline().layer_mips());
                                               std::array<BoundLayer, 4> layers{};
                                               layers[0].colour = cache.get(slot)->primary.get();
                                               return layers;
                                           });
        return img.pixel(4, 4);
    }
    // A flat 2 × 2 YUV frame.
    QRgb yuv(uint32_t sampling, bool p010, uint16_t y, uint16_t u, uint16_t v) {
        std::vector<uint8_t> yp, uvp;
        auto put = [&](std::vector<uint8_t>& plane, uint16_t value) {
            if (p010) {
                // P010 keeps its 10 bits at the top of a 16-bit word, low byte first: 940 << 6 is
                // 0xEB00, stored as 0x00, 0xEB.
                const uint16_t word = uint16_t(value << 6);
                plane.push_back(uint8_t(word & 0xff));
                plane.push_back(uint8_t(word >> 8));
            } else {
                plane.push_back(uint8_t(value));
            }
        };
        for (int i = 0; i < 4; ++i) put(yp, y);
        // A 2 × 2 frame has four luma samples but a single U, V pair. Rows of both planes are thus
        // two samples long, 2 * s bytes.
        put(uvp, u);
        put(uvp, v);
        const uint32_t s = p010 ? 2 : 1;
        GpuTextureCache cache;
        ShaderImageKey key;
        key.texture_kind = sampling;
        const ProgramTextureSlotKey slot{100, 2, 2, 2, 2, sampling, 0};
        const QImage img =
            rig_->composite(QSize(8, 8), program(sampling).bytes(), [&](UploadContext& ctx) {
                EXPECT_EQ(upload_yuv(ctx, cache, slot, {yp, uvp, 2, 2, 2 * s, 2 * s, p010}, key, 1,
                                     1, rig_->pipeline().layer_mips()),
                          ProgramTexturePrepareOutcome::Created);
                std::array<BoundLayer, 4> layers{};
                layers[0].colour = cache.get(slot)->primary.get();
                layers[0].second = cache.get(slot)->secondary->get();
                return layers;
            });
        return img.pixel(4, 4);
    }
};

void expect_grey(QRgb p, int code, int tol, const char* what) {
    EXPECT_NEAR(qRed(p), code, tol) << what;
    EXPECT_NEAR(qGreen(p), code, tol) << what;
    EXPECT_NEAR(qBlue(p), code, tol) << what;
    EXPECT_EQ(qAlpha(p), 255) << what;
}

TEST_F(ColourDecode, ScaledYcocgTexels) {
    // (128, 128, 0, 200): no chroma, Y 200 → grey code 200.
    expect_grey(rgba(2, {128, 128, 0, 200}), 200, 1, "neutral");
    // Scale floor(16 / 8) + 1 = 3: co = trunc(12 / 3) = 4, cg = trunc(-8 / 3) = -2
    // (toward zero; flooring would give -3): rgb = (106, 98, 98).
    const QRgb p = rgba(2, {140, 120, 16, 100});
    // With Y = 100: r = Y + co - cg = 100 + 4 + 2, g = Y + cg = 100 - 2, b = Y - co - cg = 100 - 4
    // + 2.
    EXPECT_NEAR(qRed(p), 106, 1);
    EXPECT_NEAR(qGreen(p), 98, 1);
    EXPECT_NEAR(qBlue(p), 98, 1);
}

// The table uses neutral chroma (128, or 512 in 10 bits), so it checks only how luma is scaled:
// 16..235 and 64..940 stretch to 0..255, while full range keeps 128. The red case below is the one
// that exercises the matrix.
TEST_F(ColourDecode, YuvRangesAndMatrices) {
    struct Case {
        const char* name;
        uint32_t sampling;
        bool p010;
        uint16_t y, u, v;
        int r, g, b;
    } cases[] = {
        {"NV12 limited black", 16, false, 16, 128, 128, 0, 0, 0},
        {"NV12 limited white", 16, false, 235, 128, 128, 255, 255, 255},
        {"NV12 full grey", 16 + 4, false, 128, 128, 128, 128, 128, 128},
        {"P010 limited black", 144, true, 64, 512, 512, 0, 0, 0},
        {"P010 limited white", 144, true, 940, 512, 512, 255, 255, 255},
    };
    for (const auto& c : cases) {
        const QRgb p = yuv(c.sampling, c.p010, c.y, c.u, c.v);
        EXPECT_NEAR(qRed(p), c.r, 1) << c.name;
        EXPECT_NEAR(qGreen(p), c.g, 1) << c.name;
        EXPECT_NEAR(qBlue(p), c.b, 1) << c.name;
    }
    // BT.709 limited red: Y 63, U 102, V 240 is close to (255, 0, 0).
    const QRgb red = yuv(16, false, 63, 102, 240);
    // Luma gives (63 - 16) * 255 / 219 ≈ 55 and V adds about 1.79 * 112 ≈ 201, so red reaches 255.
    // The BT.601 factor of 1.596 would stop near 234 and fail this bound.
    EXPECT_GT(qRed(red), 250);
    EXPECT_LT(qGreen(red), 8);
    EXPECT_LT(qBlue(red), 8);
}

// SMPTE ST 2084 inverse EOTF: nits → signal.
double pq_signal(double nits) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::pow(nits / 10000.0, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}
// The inverse of pq_signal. The max keeps signals too small for the curve at 0 nits, where pow
// would otherwise get a negative base.
double pq_nits(double e) {
    const double p = std::pow(e, 1 / 78.84375);
    return 10000 *
           std::pow(std::max(p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p), 1 / 0.1593017578125);
}
// Extended Reinhard above the 0.75 knee, reaching 1 at the source peak.
double tone_map(double rel, double peak) {
    if (rel <= 0.75) return rel;
    // x counts headroom above the knee in units of 0.25. At rel = 1 and a peak of 1000, x = 1 and
    // xm ≈ 16.7, giving 0.75 + 0.125 * 1.0036 ≈ 0.8754. The min holds light brighter than the peak
    // at 1.
    const double x = (rel - 0.75) / 0.25, xm = (peak / 203 - 0.75) / 0.25;
    return std::min(0.75 + 0.25 * x * (1 + x / (xm * xm)) / (1 + x), 1.0);
}
// What the target stores for display light d (re-encoded for gamma 2.4).
int display_code(double d) {
    return srgb_code(srgb_to_linear(std::pow(std::clamp(d, 0.0, 1.0), 1 / 2.4)));
}

TEST_F(ColourDecode, PqToneMapsAt203Nits) {
    const uint32_t pq = 64 + 16 * 2;
    const uint8_t code203 = uint8_t(std::lround(pq_signal(203) * 255));
    // The texture can hold only a whole code, so the expected light is decoded from the rounded
    // code and not taken as exactly 203 nits.
    const double rel = pq_nits(code203 / 255.0) / 203;
    EXPECT_NEAR(tone_map(1.0, 1000), 0.8754, 0.0005);
    expect_grey(rgba(pq, {code203, code203, code203, 255}, 1000), display_code(tone_map(rel, 1000)),
                1, "203 nits");
    // Light below the knee passes unchanged.
    const uint8_t dim = uint8_t(std::lround(pq_signal(100) * 255));
    // This code decodes to roughly half of 203 nits, under the 0.75 knee, so the expected value
    // needs no tone_map.
    expect_grey(rgba(pq, {dim, dim, dim, 255}, 1000), display_code(pq_nits(dim / 255.0) / 203), 1,
                "100 nits");
}

TEST_F(ColourDecode, HlgGreyThroughSystemGamma) {
    const uint32_t hlg = 64 + 16 * 1;
    // One code for each branch of the curve: 64 (e ≈ 0.25) takes the square part and gives about
    // 10 nits, 190 (e ≈ 0.75) takes the exponential part and gives about 197 nits, which is above
    // the knee.
    for (uint8_t code : {uint8_t(64), uint8_t(190)}) {
        const double e = code / 255.0;
        const double scene =
            e <= 0.5 ? e * e / 3 : (std::exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12;
        // For grey, luminance equals the scene value, so the system gamma of 1.2 becomes scene^0.2
        // * scene, scaled to a 1000 nit peak.
        const double nits = 1000 * std::pow(std::max(scene, 1e-6), 0.2) * scene;
        expect_grey(rgba(hlg, {code, code, code, 255}), display_code(tone_map(nits / 203, 1000)), 1,
                    "hlg grey");
    }
}

TEST_F(ColourDecode, AlphaOnlyAndOpaqueCodes) {
    // Coverage comes from the red channel here; the texel's own alpha of 0 must not count.
    const QRgb alpha = rgba(4, {128, 0, 0, 0});
    EXPECT_EQ(qAlpha(alpha), 128);
    // White at that alpha over transparent black: the stored colour is premultiplied.
    EXPECT_NEAR(qRed(alpha), srgb_code(128 / 255.0), 1);
    // The texel's alpha is 0 again, but this sampling has to ignore it and give full opacity.
    const QRgb opaque = rgba(9, {10, 20, 30, 0});
    EXPECT_EQ(qAlpha(opaque), 255);
}

}  // namespace
}  // namespace vantrel::render::gpu
