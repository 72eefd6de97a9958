/*
 * Tests the HDR conversion from the single curves up to the packed bytes and the choice of the PQ
 * peak. The fast forms are held against the direct ones: GammaByteEncoder against reference_code,
 * and HdrToSdr against display_srgb. The peak rule is checked first on plain values and then
 * through real GStreamer caps.
 */
#include "media/video/hdr.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::media::video {
namespace {

TEST(HdrCurves, EndpointsAndBranches) {
    EXPECT_FLOAT_EQ(pq_eotf_nits(0.0f), 0.0f);
    EXPECT_NEAR(pq_eotf_nits(1.0f), 10000.0f, 0.5f);
    EXPECT_FLOAT_EQ(hlg_inverse_oetf(0.5f), 1.0f / 12.0f);
    // The next float above 0.5 takes the exponential branch, so this checks that the two branches
    // join without a step.
    EXPECT_NEAR(hlg_inverse_oetf(std::nextafter(0.5f, 1.0f)), 1.0f / 12.0f, 1e-6f);
    // HLG_U_MAX is a written-out constant; this ties it to the formula at the 1000-nit nominal
    // peak.
    EXPECT_NEAR(tone_map_u_max(1000.0f), HLG_U_MAX, 1e-4f);
}

TEST(HdrToneCurve, KneeAndPeak) {
    float u = tone_map_u_max(1000.0f);
    Rgb below = tone_map_to_sdr({100.0f, 50.0f, 10.0f}, u);  // 0.4926 of white: untouched
    EXPECT_FLOAT_EQ(below[0], 100.0f / 203.0f);
    EXPECT_FLOAT_EQ(below[1], 50.0f / 203.0f);
    Rgb peak = tone_map_to_sdr({1000.0f, 500.0f, 0.0f}, u);
    EXPECT_NEAR(peak[0], 1.0f, 1e-6f);
    EXPECT_NEAR(peak[1], 0.5f, 1e-6f);  // hue kept
    // With a peak of 203 nits u is 1, so SDR white itself reaches 1.0 instead of the roughly 0.875
    // it gets with a 1000-nit peak.
    EXPECT_NEAR(tone_map_to_sdr({203.0f, 0, 0}, tone_map_u_max(203.0f))[0], 1.0f, 1e-6f);
}

TEST(HdrGamut, OutOfGamutKeepsLuminance) {
    Rgb green{0.0f, 1.0f, 0.0f};
    Rgb o = to_bt709(green, true);
    float y_in = 0.678f;  // BT.2020 luminance of the input
    // Measured in BT.709 terms, the clipped colour has the same luminance.
    float y_out = 0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2];
    EXPECT_NEAR(y_out, y_in, 1e-3f);
    // Clipping should stop as soon as the worst channel touches 0 or 1. For this green it is red
    // that lands on 0, so a result strictly inside the cube would mean too much desaturation.
    bool on_edge = false;
    for (float v : o) {
        EXPECT_GE(v, -1e-6f);
        EXPECT_LE(v, 1.0f + 1e-6f);
        on_edge |= std::fabs(v) < 1e-6f || std::fabs(v - 1.0f) < 1e-6f;
    }
    EXPECT_TRUE(on_edge);
    Rgb black = to_bt709({0.0f, 0.0f, 0.0f}, true);
    EXPECT_EQ(black, (Rgb{0, 0, 0}));
    // Negative inputs clamp to luminance 0: black, though the matrix would go negative.
    EXPECT_EQ(to_bt709({-0.5f, 0.0f, 0.0f}, true), (Rgb{0, 0, 0}));
    // Without BT.2020 input the function must hand back even out-of-range values untouched.
    EXPECT_EQ(to_bt709({2.0f, -1.0f, 0.3f}, false), (Rgb{2.0f, -1.0f, 0.3f}));
}

TEST(GammaByteEncoder, MatchesThePowerCurveEverywhere) {
    const auto& enc = GammaByteEncoder::shared();
    EXPECT_EQ(enc.encode(0.0f), 0);
    EXPECT_EQ(enc.encode(1.0f), 255);
    EXPECT_EQ(enc.encode(-3.0f), 0);
    EXPECT_EQ(enc.encode(7.0f), 255);
    // An even grid covers the whole range but seldom lands on a threshold, which is why the loop
    // after it probes each threshold and the float just below it.
    for (int i = 0; i <= 200000; ++i) {
        float v = static_cast<float>(i) / 200000.0f;
        ASSERT_EQ(enc.encode(v), GammaByteEncoder::reference_code(v)) << v;
    }
    // Right at and just below each threshold.
    for (float t : enc.thresholds()) {
        ASSERT_EQ(enc.encode(t), GammaByteEncoder::reference_code(t));
        float below = std::nextafter(t, 0.0f);
        ASSERT_EQ(enc.encode(below), GammaByteEncoder::reference_code(below));
    }
}

TEST(HdrToSdr, TablesAgreeWithTheDirectForm) {
    HdrToSdr pq(VideoColorTransfer::pq(1000));
    HdrToSdr hlg(VideoColorTransfer::hlg());
    // The call must leave both the peak and u_max as they were, since HLG uses its fixed nominal
    // peak.
    hlg.set_pq_peak(4000);  // ignored
    EXPECT_EQ(hlg.peak_nits(), 1000);
    EXPECT_FLOAT_EQ(hlg.u_max(), HLG_U_MAX);
    pq.set_pq_peak(4000);
    EXPECT_FLOAT_EQ(pq.u_max(), tone_map_u_max(4000.0f));

    for (auto* conv : {&pq, &hlg}) {
        auto transfer = conv == &pq ? VideoColorTransfer::pq(4000) : VideoColorTransfer::hlg();
        for (uint32_t c : {0u, 1000u, 20000u, 32768u, 45000u, 60000u, 65535u}) {
            // Channels that move in different directions give saturated colours as well as mixed
            // ones, so the gamut clipping is exercised too. For 65535 the triple is 65535, 32767,
            // 0.
            uint16_t r = static_cast<uint16_t>(c), g = static_cast<uint16_t>(c / 2),
                     b = static_cast<uint16_t>(65535 - c);
            uint32_t packed = conv->convert(r, g, b);
            // The 4000-nit argument matters for PQ only; display_srgb uses HLG_U_MAX for HLG.
            Rgb direct = display_srgb({r / 65535.0f, g / 65535.0f, b / 65535.0f}, transfer,
                                      4000.0f, true);
            for (int k = 0; k < 3; ++k) {
                int byte = static_cast<int>(packed >> (8 * k) & 0xFF);
                // One step of tolerance, because the direct form is rounded from float while the
                // encoder's thresholds come from a double computation.
                EXPECT_NEAR(byte, std::lround(direct[k] * 255.0f), 1) << c << " ch" << k;
            }
        }
    }
    EXPECT_EQ(pq.convert(0, 0, 0), 0u);
}

TEST(HdrPeak, SourcePeakRule) {
    using metadata = std::optional<hdr::metadata::ContentLightLevel>;
    // The rows cover a zero light level falling back to mastering, the 203 floor, a mastering
    // value under 5, no data, rounding up, and a valid light level winning over a higher mastering
    // maximum.
    struct Case {
        metadata cll;
        std::optional<double> mastering;
        uint16_t peak;
    } cases[] = {
        {hdr::metadata::ContentLightLevel{0, 0}, 4000.0, 4000},
        {hdr::metadata::ContentLightLevel{150, 100}, std::nullopt, 203},
        {std::nullopt, 4.0, 1000},
        {std::nullopt, std::nullopt, 1000},
        {hdr::metadata::ContentLightLevel{800, 900}, 1000.5, 1001},  // average above max: not valid
        {hdr::metadata::ContentLightLevel{1200, 400}, 4000.0, 1200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hdr::metadata::source_peak(c.cll, c.mastering), c.peak);
    }
}

TEST(HdrPeak, FromCaps) {
    gst_init(nullptr, nullptr);
    GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
    // The same caps gain one entry at a time, so each step shows which source takes over: the
    // default, then mastering, then the light level.
    EXPECT_EQ(hdr::pq_peak_from_caps(caps), 1000);
    GstVideoMasteringDisplayInfo info;
    gst_video_mastering_display_info_init(&info);
    // In units of 0.0001 nits, so this is 4000 nits.
    info.max_display_mastering_luminance = 4000 * 10000;
    info.min_display_mastering_luminance = 50;
    ASSERT_TRUE(gst_video_mastering_display_info_add_to_caps(&info, caps));
    EXPECT_EQ(hdr::pq_peak_from_caps(caps), 4000);
    GstVideoContentLightLevel level;
    gst_video_content_light_level_init(&level);
    level.max_content_light_level = 1500;
    level.max_frame_average_light_level = 300;
    ASSERT_TRUE(gst_video_content_light_level_add_to_caps(&level, caps));
    EXPECT_EQ(hdr::pq_peak_from_caps(caps), 1500);
    gst_caps_unref(caps);
}

}  // namespace
}  // namespace vantrel::media::video
