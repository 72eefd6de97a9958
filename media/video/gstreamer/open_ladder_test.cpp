/*
 * Drives the ladder with scripted attempts and a manual clock, so timeouts are checked exactly and
 * without waiting. Script records the calls and evidence, and its steps move the clock on, which
 * is how one attempt's duration reaches the next attempt's timeout. Further tests check which
 * options request the GPU-resident rung or force software, and how a failed attempt is attributed
 * to installed decoders. An int stands in for the decoder, so no media is opened by the ladder
 * cases.
 */
#include "media/video/gstreamer/open_ladder.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace vantrel::media::video::gstreamer {
namespace {

using base::Duration;

// The arguments of one attempt, kept in call order so that a test can check each rung by index.
struct Call {
    GstreamerOpenRoute route;
    GstreamerDecodedFormat format;
    bool force_software;
    Duration timeout;
};

// Attempts that fail (or succeed) as scripted, each taking the time it is given.
struct Script {
    // Moves only when a step advances it; the ladder reads the same clock to measure its budget.
    base::ManualClock clock;
    std::vector<Call> calls;
    std::vector<HardwareEvidence> evidence;
    // One step per expected attempt, in order. The helpers below capture this Script by pointer,
    // so a Script must not be copied or moved once its steps are set.
    std::vector<std::function<std::expected<int, OpenError>(const Call&)>> steps;

    // Starts the budget at the clock's present time, so the first rung sees zero elapsed.
    std::expected<int, OpenError> run(const std::string& path, GstreamerDecodedFormat format,
                                      bool force, bool gpu) {
        AttemptFn<int> attempt = [&](GstreamerOpenRoute r, GstreamerDecodedFormat f, bool s,
                                     Duration t) {
            calls.push_back({r, f, s, t});
            // The call was just recorded, so size - 1 is its index. at() throws if the ladder
            // makes more attempts than were scripted.
            return steps.at(calls.size() - 1)(calls.back());
        };
        return open_decoded_format_sequence<int>(
            path, format, force, clock.now(), gpu, attempt,
            [&](const HardwareEvidence& e) { evidence.push_back(e); }, clock);
    }
    // Ignores the timeout it is given, so a test can make an attempt take longer than allowed.
    auto fail_after(Duration d, OpenError e) {
        return [this, d, e](const Call&) -> std::expected<int, OpenError> {
            clock.advance(d);
            return std::unexpected(e);
        };
    }
    // Uses up the whole timeout the ladder chose; extra models an attempt that returns a little
    // late.
    auto time_out(Duration extra = Duration::zero()) {
        return [this, extra](const Call& c) -> std::expected<int, OpenError> {
            clock.advance(c.timeout + extra);
            return std::unexpected(first_frame_timeout(c.format));
        };
    }
    auto succeed(int value) {
        return [value](const Call&) -> std::expected<int, OpenError> { return value; };
    }
};

// Names one hardware decoder either way; only the attributable flag decides whether the ladder
// reports the failure at once.
OpenError hardware_failure(bool attributable) {
    OpenError e(base::Error("failed to preroll pipeline"));
    e.hardware_attempt = HardwareAttemptInfo{{{"vah264dec", true}}, attributable};
    return e;
}

TEST(OpenLadder, TimeoutsOfAColdOpen) {
    {
        Script s;
        // The primary gets 6 - 1 = 5 s. After 0.3 s there are 5.7 s left, which the cap cuts to 5
        // s for the rescue.
        s.steps = {s.fail_after(Duration::from_millis(300), OpenError(base::Error("x"))),
                   s.succeed(7)};
        auto r = s.run("/c.mp4", GstreamerDecodedFormat::Nv12, false, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(s.calls[0].timeout, Duration::from_secs(5));
        EXPECT_EQ(s.calls[1].timeout, Duration::from_secs(5));
        EXPECT_EQ(s.calls[1].route, GstreamerOpenRoute::SoftwareRescue);
        EXPECT_EQ(s.calls[1].format, GstreamerDecodedFormat::Rgba);
        EXPECT_TRUE(s.calls[1].force_software);
    }
    {
        Script s;
        // The primary takes 5 + 0.2 = 5.2 s, so the late return eats into the reserve and the
        // rescue gets 0.8 s.
        s.steps = {s.time_out(Duration::from_millis(200)), s.succeed(1)};
        ASSERT_TRUE(s.run("/c.mp4", GstreamerDecodedFormat::Nv12, false, false));
        EXPECT_EQ(s.calls[1].timeout, Duration::from_millis(800));
    }
    {
        // GPU-resident rung times out: 2 s, then what is left minus the reserve.
        Script s;
        // A real file is needed here, because the check at the end depends on the file being
        // rewritten.
        auto dir = std::filesystem::temp_directory_path() / "vantrel-ladder";
        std::filesystem::create_directories(dir);
        auto clip = (dir / "gpu.mp4").string();
        { std::ofstream(clip) << "x"; }
        // The first rung ends at 2.2 s, the primary gets 6 - 2.2 - 1 = 2.8 s and ends at 5.0 s,
        // and the rescue has the last 1 s.
        s.steps = {s.time_out(Duration::from_millis(200)), s.time_out(), s.succeed(3)};
        ASSERT_TRUE(s.run(clip, GstreamerDecodedFormat::Nv12, false, true));
        EXPECT_EQ(s.calls[0].route, GstreamerOpenRoute::GpuResident);
        EXPECT_EQ(s.calls[0].timeout, Duration::from_secs(2));
        EXPECT_EQ(s.calls[1].timeout, Duration::from_millis(2800));
        EXPECT_EQ(s.calls[2].timeout, Duration::from_secs(1));
        EXPECT_TRUE(GpuResidentFailedClips::contains(clip));
        // A rewritten file is a new clip.
        { std::ofstream(clip) << "longer"; }
        // The path is unchanged but the content grew from one byte to six, so the remembered
        // failure no longer applies.
        EXPECT_FALSE(GpuResidentFailedClips::contains(clip));
    }
}

TEST(OpenLadder, PrimarySkippedWhenOnlyTheReserveIsLeft) {
    Script s;
    s.clock.advance(Duration::from_millis(5500));
    // Calls the ladder directly instead of through run(), which would start the budget at the
    // present time. Here 5.5 s are already gone: 0.5 s is less than the reserve, so the primary is
    // skipped and the rescue gets all of it.
    auto start = s.clock.now() - Duration::from_millis(5500);
    std::vector<Call> calls;
    AttemptFn<int> attempt = [&](GstreamerOpenRoute r, GstreamerDecodedFormat f, bool sw,
                                 Duration t) -> std::expected<int, OpenError> {
        calls.push_back({r, f, sw, t});
        return std::unexpected(OpenError(base::Error("rescue broke")));
    };
    auto r = open_decoded_format_sequence<int>(
        "/c.mp4", GstreamerDecodedFormat::Nv12, false, start, false, attempt,
        [](const HardwareEvidence&) {}, s.clock);
    ASSERT_FALSE(r);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].route, GstreamerOpenRoute::SoftwareRescue);
    EXPECT_EQ(calls[0].timeout, Duration::from_millis(500));
    // The rescue's own error comes last as the root cause. The skipped primary is quoted inside
    // the context, with its placeholder cause because no GPU-resident rung ran.
    EXPECT_EQ(r.error().alternate(),
              "software-only RGBA rescue failed for /c.mp4; primary failure: GStreamer open for "
              "/c.mp4 had only the "
              "rescue's reserve of its 6s first-frame budget left: no earlier attempt failed: "
              "rescue broke");
}

TEST(OpenLadder, RescueNotStartedWhenTheBudgetIsSpent) {
    Script s;
    // The step overruns its 5 s timeout and ends at 6 s, which leaves nothing for the rescue.
    s.steps = {s.fail_after(Duration::from_secs(6), OpenError(base::Error("slow failure")))};
    auto r = s.run("/c.mp4", GstreamerDecodedFormat::Nv12, false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(s.calls.size(), 1u);
    // Reads only the outermost message, so the cause shows up just once, where the ladder quoted
    // it.
    EXPECT_EQ(r.error().error.message(),
              "GStreamer open exhausted the 6s first-frame budget for /c.mp4; software-only RGBA "
              "rescue was not "
              "started; primary failure: slow failure");
}

TEST(OpenLadder, SoftwareRgbaPrimaryHasNoRescue) {
    Script s;
    // A single step is enough: a second attempt would throw from at().
    s.steps = {s.fail_after(Duration::zero(), OpenError(base::Error("corrupt")))};
    auto r = s.run("/t.mp4", GstreamerDecodedFormat::Rgba, true, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(r.error().alternate(), "corrupt");
}

TEST(OpenLadder, HardwareEvidenceByFormatAndAttribution) {
    {
        // RGBA open: an unattributable preroll failure reports nothing until the
        // software rescue succeeds, which then demotes by software decode.
        Script s;
        // The failure is not attributable, so the one report must come from the rescue's success.
        s.steps = {s.fail_after(Duration::zero(), hardware_failure(false)), s.succeed(1)};
        ASSERT_TRUE(s.run("/h.mp4", GstreamerDecodedFormat::Rgba, false, false));
        ASSERT_EQ(s.evidence.size(), 1u);
        EXPECT_EQ(s.evidence[0].kind, HardwareEvidence::Kind::SoftwareDecode);
        EXPECT_EQ(s.evidence[0].reason,
                  "software decoded the file after: failed to preroll pipeline");
    }
    {
        // NV12 open: an attributable failure is reported; the rescue's success is not.
        Script s;
        // The rescue switches from NV12 to RGBA, so its success adds no second report.
        s.steps = {s.fail_after(Duration::zero(), hardware_failure(true)), s.succeed(1)};
        ASSERT_TRUE(s.run("/h.mp4", GstreamerDecodedFormat::Nv12, false, false));
        ASSERT_EQ(s.evidence.size(), 1u);
        EXPECT_EQ(s.evidence[0].kind, HardwareEvidence::Kind::Failure);
        EXPECT_EQ(s.evidence[0].path, "/h.mp4");
    }
}

TEST(OpenLadder, GpuResidentRequestFollowsPurposeFormatAndOptions) {
    GstreamerDecodeOptions options;
    EXPECT_EQ(gpu_resident_open_requested(PurposePlayback{}, GstreamerDecodedFormat::Nv12, options),
              GpuResidentAdmission::Auto);
    EXPECT_FALSE(
        gpu_resident_open_requested(PurposeCpuPlayback{}, GstreamerDecodedFormat::Nv12, options));
    EXPECT_FALSE(
        gpu_resident_open_requested(PurposePlayback{}, GstreamerDecodedFormat::Rgba, options));
    options.linux_hw_decode_dmabuf = LinuxHwDecodeDmabufMode::Forced;
    EXPECT_EQ(gpu_resident_open_requested(PurposePlayback{}, GstreamerDecodedFormat::Nv12, options),
              GpuResidentAdmission::Forced);
    // Set on top of Forced, to show that disabling hardware decoders wins.
    options.no_gstreamer_hardware_decoders = true;
    EXPECT_FALSE(
        gpu_resident_open_requested(PurposePlayback{}, GstreamerDecodedFormat::Nv12, options));
    EXPECT_TRUE(decoder_selection_forces_software(PurposePlayback{}, options));
    EXPECT_TRUE(decoder_selection_forces_software(PurposeThumbnail{}, GstreamerDecodeOptions{}));
    EXPECT_FALSE(decoder_selection_forces_software(PurposePlayback{}, GstreamerDecodeOptions{}));
}

TEST(OpenAttribution, WhoAFailureIsAttributedTo) {
    // The flag marks a hardware decoder; entries with false are left out of the attributed list.
    std::vector<InstalledVideoDecoder> installed = {{"h264parse", false}, {"vah264dec", true}};
    auto timeout =
        attribute_attempt_failure(first_frame_timeout(GstreamerDecodedFormat::Nv12), installed);
    ASSERT_TRUE(timeout.hardware_attempt);
    EXPECT_TRUE(timeout.hardware_attempt->attributable);
    EXPECT_EQ(timeout.hardware_attempt->hardware_decoders,
              (std::vector<InstalledVideoDecoder>{{"vah264dec", true}}));
    EXPECT_EQ(timeout.alternate(),
              "timeout waiting for first NV12 video frame \u2014 file may be unplayable");

    // A preroll failure still lists the hardware decoders, but without blaming them.
    auto preroll =
        attribute_attempt_failure(OpenError(base::Error("failed to preroll pipeline")), installed);
    ASSERT_TRUE(preroll.hardware_attempt);
    EXPECT_FALSE(preroll.hardware_attempt->attributable);

    OpenError bus(base::Error("unsupported or corrupt media: x"));
    // The element named by the error is reported alone, in place of the installed list, which does
    // not contain it.
    bus.decoder_element = InstalledVideoDecoder{"nvh264dec", true};
    auto by_element = attribute_attempt_failure(bus, installed);
    EXPECT_EQ(by_element.hardware_attempt->hardware_decoders,
              (std::vector<InstalledVideoDecoder>{{"nvh264dec", true}}));
    EXPECT_TRUE(by_element.hardware_attempt->attributable);

    // With no hardware decoder installed there is nothing to attribute.
    EXPECT_FALSE(attribute_attempt_failure(OpenError(base::Error("x")), {{"avdec_h264", false}})
                     .hardware_attempt);
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
