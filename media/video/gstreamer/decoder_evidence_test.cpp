/*
 * Checks decoder classification, demotion, GPU-resident admission, renderer answers and the exact
 * text of the playback log lines. No pipeline or media file is needed: health gets a recording
 * callback and admission a fake registry. The renderer answers are the exception, since they live
 * in process-wide cells, and that test depends on their starting state and on the order of its own
 * steps.
 */
#include "media/video/gstreamer/decoder_evidence.h"

#include <gtest/gtest.h>

#include "media/video/gstreamer/playback_evidence.h"

namespace vantrel::media::video::gstreamer {
namespace {

using base::Duration;

TEST(DecoderEvidence, ClassificationByWholeKlassWords) {
    struct Case {
        const char* klass;
        // Empty means the class is not a video or image decoder at all; otherwise it holds the
        // expected hardware flag.
        std::optional<bool> hardware;
    };
    const Case cases[] = {
        {"Codec/Decoder/Image", false},          {"Codec/Decoder/Video/Hardware/Extra", true},
        {"Codec/Decoder/Video/Hardware", true},  {"Codec/Depayloader/Video", std::nullopt},
        {"Codec/Decoder/Video/hardware", false}, {"Codec/Decoder/Audio", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = classify_video_decoder_factory("f", c.klass);
        ASSERT_EQ(d.has_value(), c.hardware.has_value()) << c.klass;
        if (d) {
            EXPECT_EQ(d->hardware, *c.hardware) << c.klass;
        }
    }
}

// The callback collects demoted names, so the test sees when a demotion happens as well as which
// factory it hits.
TEST(DecoderEvidence, HealthWarnsOnceThenDemotesOnASecondClip) {
    std::vector<std::string> demoted;
    HardwareDecoderHealth health([&](const std::string& f) { demoted.push_back(f); });
    // The parser entry is not hardware, so it must never reach the demoted list even though it
    // appears in every failure.
    HardwareEvidence e{HardwareEvidence::Kind::Failure,
                       {{"vah264dec", true}, {"h264parse", false}},
                       "/a.mp4",
                       "r"};
    health.report(e);
    // The same clip again: the path is already in the set, so it does not count as a second
    // failure.
    health.report(e);
    EXPECT_TRUE(demoted.empty());
    e.path = "/b.mp4";
    health.report(e);
    EXPECT_EQ(demoted, (std::vector<std::string>{"vah264dec"}));
    // Evidence about a demoted factory changes nothing.
    health.report(
        HardwareEvidence{HardwareEvidence::Kind::SoftwareDecode, {{"vah264dec", true}}, "", "x"});
    EXPECT_EQ(demoted.size(), 1u);
    // A factory with no earlier failure is demoted by a single software-decode report.
    health.report(
        HardwareEvidence{HardwareEvidence::Kind::SoftwareDecode, {{"nvh264dec", true}}, "", "x"});
    EXPECT_TRUE(health.is_demoted("nvh264dec"));
}

TEST(DecoderEvidence, GpuResidentExportQualification) {
    const uint64_t modifier = 0x0200000010401b04ULL;
    std::vector<InstalledVideoDecoder> va = {{"vah264dec", true}};
    EXPECT_TRUE(qualify_gpu_resident_export(DRM_FORMAT_NV12, modifier, va, false));
    // The modifier is accepted for H.264, so only the format can cause this refusal.
    auto p010 = qualify_gpu_resident_export(DRM_FORMAT_P010, modifier, va, false);
    ASSERT_FALSE(p010);
    EXPECT_EQ(
        p010.error().message(),
        "GPU-resident P010 decode by vah264dec with modifier 0x0200000010401b04 is not qualified");
    // An empty decoder list and modifier 0 match no row; success shows that forced mode bypasses
    // the table.
    EXPECT_TRUE(qualify_gpu_resident_export(DRM_FORMAT_P010, 0, {}, true));
    // Covers the fallbacks in the message: an unlisted format, no installed decoder, and a
    // modifier padded to 16 digits.
    EXPECT_EQ(qualify_gpu_resident_export(0x1234, 1, {}, false).error().message(),
              "GPU-resident UNKNOWN decode by no decoder with modifier 0x0000000000000001 is not "
              "qualified");
}

TEST(DecoderEvidence, AdmissionByContainerCodecsAndAutoplugRank) {
    // Lists the software decoder first on purpose, so H.264 passes only if the candidates are
    // sorted by rank. For H.265 the hardware decoder has rank 0 and loses to 256.
    auto registry = [](std::string_view caps) -> std::vector<DecoderCandidate> {
        if (caps == "video/x-h264") return {{"avdec_h264", 256, false}, {"vah264dec", 300, true}};
        if (caps == "video/x-h265") return {{"avdec_h265", 256, false}, {"vah265dec", 0, true}};
        return {};
    };
    EXPECT_TRUE(codecs_have_admissible_decoder(IsoSampleEntries{{"avc1"}}, registry));
    EXPECT_TRUE(codecs_have_admissible_decoder(MatroskaCodecIds{{"V_MPEG4/ISO/AVC"}}, registry));
    // A demoted decoder no longer comes first.
    EXPECT_FALSE(codecs_have_admissible_decoder(IsoSampleEntries{{"hvc1"}}, registry));
    // No table row carries this entry, so the registry is not consulted.
    EXPECT_FALSE(codecs_have_admissible_decoder(IsoSampleEntries{{"mp4v"}}, registry));
    // Both paths are rejected by extension alone, so the files need not exist.
    EXPECT_FALSE(container_codecs("/clips/a.avi"));
    EXPECT_FALSE(container_codecs("/clips/noext"));
}

TEST(DecoderEvidence, RendererAnswers) {
    // P010 sampling reads no until a renderer says it will answer.
    EXPECT_FALSE(p010::retained_support_within(Duration::zero()));
    p010::expect_retained_support();
    // Nothing has been recorded since the reset, so the wait runs out and reads as no.
    EXPECT_FALSE(p010::retained_support_within(Duration::from_millis(1)));
    p010::record_retained_support(true);
    EXPECT_TRUE(p010::retained_support_within(Duration::from_secs(2)));
    EXPECT_FALSE(retained_p010_import_supported());
    // P010 without NV12 must not be reported as supported.
    record_retained_yuv_import_support(false, true);
    EXPECT_FALSE(retained_p010_import_supported());
    // A recorded no ends the wait at once; the two seconds are only an upper bound.
    EXPECT_FALSE(retained_nv12_import_supported_within(Duration::from_secs(2)));
    record_retained_yuv_import_support(true, true);
    EXPECT_TRUE(retained_p010_import_supported());
}

// Pins the log text exactly, including defaults for unset fields, escaped quotes inside reasons,
// and error context printed before its cause.
TEST(PlaybackEvidence, Lines) {
    Opened opened;
    opened.path = "/c.mp4";
    opened.format = GstreamerDecodedFormat::Nv12;
    opened.width = 160;
    opened.height = 90;
    opened.total = Duration::from_millis(12);
    opened.purpose = PurposePlayback{};
    opened.playback_id = 4;
    EXPECT_EQ(
        display(opened),
        "Video opened: /c.mp4 (format=NV12, decoder=none, 160x90, duration=None, total=12ms, "
        "pipeline_create=0ns, preroll=0ns, first_frame=0ns, set_playing=0ns), purpose=playback, "
        "route=primary, playback_id=4");
    EXPECT_EQ(describe_video_decoders({{"vah264dec", true}, {"avdec_h264", false}}),
              "vah264dec (hardware)+avdec_h264 (software)");
    EXPECT_EQ(display(PlaybackFailed{4, "bad \"x\""}),
              "Video playback failed: playback_id=4 reason=\"bad \\\"x\\\"\"");
    EXPECT_EQ(
        display(OpenFailed{"/c.mp4", PurposeThumbnail{}, base::Error("inner").context("outer")}),
        "Video open failed: /c.mp4 (purpose=thumbnail), reason=\"outer: inner\"");
    EXPECT_EQ(display(DecoderDemoted{"vah264dec", "r"}),
              "Video decoder demoted: factory=vah264dec reason=\"r\"");
    EXPECT_EQ(display(DecoderSuspect{"vah264dec", "r"}),
              "Video decoder suspect: factory=vah264dec reason=\"r\"");
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
