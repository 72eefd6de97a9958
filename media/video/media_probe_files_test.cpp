// Kind, native-only reason and upload candidate of real files made with
// ffmpeg, exiftool and gst-launch-1.0.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/time.h"
#include "media/video/media_probe.h"
#include "media/video/packet_probe.h"
#include "media/video/probe_process.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video {
namespace {

namespace t = testing;
using K = MediaPrepKind;
using std::filesystem::path;

// Builds the time list for ffmpeg's -force_key_frames. key_list(2, 12) gives
// "0.0,2.0,4.0,6.0,8.0,10.0,12.0", and key_list(10, 0) gives just "0.0", which is how the
// single-keyframe clips are made.
std::string key_list(double step, double until) {
    std::string out;
    // Multiplying the index avoids the drift of repeated addition, and the 1e-9 slack keeps a last
    // step that rounding pushes slightly above until.
    for (int i = 0; i * step <= until + 1e-9; ++i) {
        if (!out.empty()) out += ",";
        // One decimal is enough for the steps used here (1.0, 1.1, 1.5, 2.0, 10); a step such as
        // 1.25 would be rounded and move the keyframes.
        out += fmt::format("{:.1f}", i * step);
    }
    return out;
}

// Makes a clip whose keyframes sit at the listed times. The x264 settings keep the encoder from
// adding its own: the 1000-frame interval is longer than these clips need, and scenecut=0 stops
// keyframes at scene changes. Without them the measured gaps would not follow step.
path h264(const std::string& name, double seconds, double step, double until,
          std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-x264-params",
                                     "keyint=1000:min-keyint=1000:scenecut=0",
                                     "-force_key_frames",
                                     key_list(step, until),
                                     "-pix_fmt",
                                     "yuv420p"};
    // Extras go after the defaults, because ffmpeg lets a later value of the same option win.
    args.insert(args.end(), extra.begin(), extra.end());
    return t::lavfi_clip(name, t::testsrc(64, 64, seconds), args);
}

// The format picks the variant: hap is tagged Hap1, hap_alpha Hap5 and hap_q HapY. The encoder
// offers no Hap R format, so that file is made by patching a tag instead.
path hap(const std::string& name, const std::string& format, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-c:v", "hap", "-format", format};
    args.insert(args.end(), extra.begin(), extra.end());
    return t::lavfi_clip(name, t::testsrc(64, 64, 0.5), args);
}

// Gives existing bytes a new name, which separates what the probes learn from content from what
// they decide by extension. A keep value below the file size also cuts the copy, as in the
// 3000-byte truncated case.
path copy_as(const std::string& name, const path& source, size_t keep = SIZE_MAX) {
    std::string bytes = t::read_file(source);
    return t::write_bytes(name, bytes.substr(0, std::min(keep, bytes.size())));
}

// Covers an MP4 written by another muxer than ffmpeg's. Thirty frames at 10 per second last 3 s,
// and a keyframe at least every 10 frames keeps gaps to 1 s, so the clip counts as short GOP.
path gst_clip() {
    return t::cached_fixture("gst-av1.mp4", [](const path& tmp) {
        return t::run_tool("gst-launch-1.0",
                           {"-q", "videotestsrc", "num-buffers=30", "!",
                            "video/x-raw,width=64,height=64,framerate=10/1", "!", "av1enc",
                            "keyframe-max-dist=10", "cpu-used=8", "end-usage=q", "!", "av1parse",
                            "!", "mp4mux", "!", "filesink", "location=" + tmp.string()});
    });
}

// Puts a still image beside the clip as a second video stream. The attached_pic mark is what tells
// it apart from a real second stream; two_video_streams has no such mark and gets no kind.
path with_cover_art() {
    path video = h264("cover-src.mp4", 2, 1, 2);
    path cover = t::lavfi_clip("cover.png", "testsrc2=size=32x32:rate=1:duration=1", {});
    // The clip is copied, not encoded again, so its keyframes stay where h264 put them. Naming the
    // format with -f keeps the container choice independent of the temporary file's name.
    return t::cached_fixture("with-cover.mp4", [&](const path& tmp) {
        return t::run_tool("ffmpeg", {"-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-y",
                                      "-i",
                                      video.string(),
                                      "-i",
                                      cover.string(),
                                      "-map",
                                      "0",
                                      "-map",
                                      "1",
                                      "-c:v:0",
                                      "copy",
                                      "-c:v:1",
                                      "png",
                                      "-disposition:v:1",
                                      "attached_pic",
                                      "-f",
                                      "mp4",
                                      tmp.string()});
    });
}

// Feeds the same clip in twice. Each stream alone would be short GOP, so the expected empty kind
// comes from there being two, not from their keyframes.
path two_video_streams() {
    path a = h264("two-a.mp4", 2, 1, 2);
    return t::cached_fixture("two-video.mkv", [&](const path& tmp) {
        return t::run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", a.string(),
                                      "-i", a.string(), "-map", "0", "-map", "1", "-c", "copy",
                                      "-f", "matroska", tmp.string()});
    });
}

// One movie with a Hap1 track and a Hap5 track, so the two priority orders pick different tags:
// Hap5 for the kind, Hap1 for the native-only question.
path two_hap_tracks() {
    path a = hap("two-hap1.mov", "hap");
    path b = hap("two-hap5.mov", "hap_alpha");
    return t::cached_fixture("hap-two-tracks.mov", [&](const path& tmp) {
        return t::run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", a.string(),
                                      "-i", b.string(), "-map", "0", "-map", "1", "-c", "copy",
                                      "-f", "mov", tmp.string()});
    });
}

// The expected answers of the three path probes for one file. The reason is compared by its text,
// not by address.
struct Expect {
    std::optional<K> kind;
    std::optional<std::string_view> reason;
    bool candidate;
};

// Uses EXPECT rather than ASSERT, so one wrong answer does not hide the other two, and the label
// names the table row.
void expect_probe(const path& p, const Expect& e, const std::string& label) {
    EXPECT_EQ(probe_media_prep_kind(p.string()), e.kind) << label;
    EXPECT_EQ(probe_native_only_hap_reason(p.string()), e.reason) << label;
    EXPECT_EQ(probe_native_hap_upload_candidate(p.string()), e.candidate) << label;
}

// Checks kinds against real encoder output around the 1.1 s and 2 s limits. In the "last keyframe
// at 8 s" row the gaps between keyframes are all 1 s, so PrepRecommended comes from the long tail
// after the last one.
TEST(MediaProbeFiles, GopClassificationOfRealClips) {
    // ShortGopH264 is also the expected kind for HEVC and AV1 rows, despite its name. VP9, ProRes
    // and MJPEG rows expect none. The table's fixtures are all built before the first probe runs.
    struct Case {
        std::string label;
        path file;
        std::optional<K> kind;
    } cases[] = {
        {"h264 every 1.0 s", h264("gop-1.0.mp4", 12, 1.0, 12), K::ShortGopH264},
        {"h264 every 1.1 s", h264("gop-1.1.mp4", 12, 1.1, 12), K::ShortGopH264},
        {"h264 every 1.5 s", h264("gop-1.5.mp4", 12, 1.5, 12), std::nullopt},
        {"h264 every 2.0 s", h264("gop-2.0.mp4", 12, 2.0, 12), K::PrepRecommended},
        {"last keyframe at 8 s", h264("gop-tail.mp4", 12, 1.0, 8), K::PrepRecommended},
        {"one keyframe, 5 s", h264("single-5s.mp4", 5, 10, 0), K::PrepRecommended},
        {"one keyframe, 1.5 s", h264("single-1.5s.mp4", 1.5, 10, 0), std::nullopt},
        {"hevc mkv",
         t::lavfi_clip("hevc.mkv", t::testsrc(64, 64, 3),
                       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                        "keyint=10:min-keyint=10:scenecut=0:log-level=error"}),
         K::ShortGopH264},
        {"hevc 10-bit BT.2020 PQ",
         t::lavfi_clip(
             "hevc-pq10.mp4", t::testsrc(64, 64, 3),
             {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params",
              "keyint=10:min-keyint=10:scenecut=0:log-level=error:colorprim=bt2020:"
              "transfer=smpte2084:colormatrix=bt2020nc",
              "-tag:v", "hvc1"}),
         K::ShortGopH264},
        {"av1",
         t::lavfi_clip("av1.mp4", t::testsrc(64, 64, 3),
                       {"-c:v", "libaom-av1", "-cpu-used", "8", "-g", "10", "-keyint_min", "10",
                        "-b:v", "100k"}),
         K::ShortGopH264},
        {"odd size 1918x1078",
         t::lavfi_clip(
             "odd-1918x1078.mp4", t::testsrc(1918, 1078, 2),
             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"}),
         K::ShortGopH264},
        {"rotation metadata", h264("rotated.mp4", 2, 1, 2, {"-metadata:s:v:0", "rotate=90"}),
         K::ShortGopH264},
        {"gst-launch av1 mp4", gst_clip(), K::ShortGopH264},
        {"cover art beside the video", with_cover_art(), K::ShortGopH264},
        {"two video streams", two_video_streams(), std::nullopt},
        {"vp9 webm",
         t::lavfi_clip("vp9.webm", t::testsrc(64, 64, 1),
                       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "5"}),
         std::nullopt},
        {"prores mov", t::lavfi_clip("prores.mov", t::testsrc(64, 64, 0.5), {"-c:v", "prores"}),
         std::nullopt},
        {"mjpeg avi", t::lavfi_clip("mjpeg.avi", t::testsrc(64, 64, 0.5), {"-c:v", "mjpeg"}),
         std::nullopt},
        {"unknown extension", copy_as("gop-1.0.xyz", h264("gop-1.0.mp4", 12, 1.0, 12)),
         K::ShortGopH264},
        {"truncated", copy_as("truncated.mp4", h264("gop-1.0.mp4", 12, 1.0, 12), 3000),
         std::nullopt},
        {"zero bytes", t::write_bytes("zero.mp4", ""), std::nullopt},
    };
    // No row holds HAP, so each expects no reason and no upload candidate, even prores.mov, whose
    // name the HAP probes do accept.
    for (const auto& c : cases) {
        expect_probe(c.file, {c.kind, std::nullopt, false}, c.label);
    }
}

TEST(MediaProbeFiles, HapVariants) {
    path hap1 = hap("hap.mov", "hap");
    // Both codes have four characters, so the swap leaves box sizes and offsets valid. The frame
    // data is still Hap1, which does not matter because the probes go by the tag.
    path hap7 = t::patched_copy("hap7.mov", hap1, "Hap1", "Hap7");
    struct Case {
        std::string label;
        path file;
        Expect expect;
    } cases[] = {
        {"hap", hap1, {K::Hap, std::nullopt, true}},
        {"hap alpha", hap("hap-alpha.mov", "hap_alpha"), {K::HapAlpha, std::nullopt, true}},
        {"hap q", hap("hap-q.mov", "hap_q"), {K::HapQ, std::nullopt, true}},
        {"hap r", hap7, {K::HapR, HAP_R_NATIVE_ONLY_REASON, true}},
        {"hap and hap alpha tracks", two_hap_tracks(), {K::HapAlpha, std::nullopt, true}},
        // Not a QuickTime name: the packet probe classifies, the HAP probes stay out.
        {"hap named mp4", copy_as("hap.mp4", hap1), {K::Hap, std::nullopt, false}},
        {"hap r named mp4", copy_as("hap7.mp4", hap7), {K::HapR, std::nullopt, false}},
    };
    for (const auto& c : cases) expect_probe(c.file, c.expect, c.label);

    // A walk that cannot finish (the file ends inside its media data) asks ffprobe.
    path fast = hap("hap-faststart.mov", "hap", {"-movflags", "faststart"});
    // With faststart the movie header comes before the media data, so losing the end of the file
    // leaves the Hap7 tag in place.
    path fast7 = t::patched_copy("hap7-faststart.mov", fast, "Hap1", "Hap7");
    std::string bytes = t::read_file(fast7);
    // Dropping 100 bytes makes the last box declare an end beyond the file, which the walk refuses
    // even though it has a Hap7 entry on the way. A file with its header at the end would lose
    // part of that header instead, and ffprobe could not name the codec either.
    path cut = t::write_bytes("hap7-cut.mov", bytes.substr(0, bytes.size() - 100));
    // Confirms the premise first: if the walk succeeded here, the two checks below would pass
    // without using the fallback.
    EXPECT_EQ(probe_hap_tag_from_sample_descriptions(cut.string(), NATIVE_ORDER).outcome,
              HapTagProbe::Outcome::Undetermined);
    EXPECT_EQ(probe_native_only_hap_reason(cut.string()), HAP_R_NATIVE_ONLY_REASON);
    EXPECT_TRUE(probe_native_hap_upload_candidate(cut.string()));
}

// Reads the declared codecs directly, with no keyframe or HAP logic in between, for both container
// families.
TEST(MediaProbeFiles, ContainerCodecLists) {
    auto prores = iso_bmff_sample_entries(
        t::lavfi_clip("prores.mov", t::testsrc(64, 64, 0.5), {"-c:v", "prores"}).string());
    ASSERT_TRUE(prores);
    // A hard stop, since front() on an empty list would be undefined.
    ASSERT_EQ(prores->size(), 1u);
    // ProRes codes share "ap" and differ in the last two characters by profile, so the check stays
    // independent of the encoder's default profile. FourCc has no terminator, hence the explicit
    // length.
    EXPECT_EQ(std::string(prores->front().data(), 2), "ap");
    auto avc = iso_bmff_sample_entries(h264("gop-1.0.mp4", 12, 1.0, 12).string());
    ASSERT_TRUE(avc);
    EXPECT_EQ(std::string(avc->front().data(), 4), "avc1");
    auto vp9 =
        matroska_codec_ids(t::lavfi_clip("vp9.webm", t::testsrc(64, 64, 1),
                                         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "5"})
                               .string());
    // Comparing the optional with a vector also fails when there is no value, so no separate check
    // is needed.
    EXPECT_EQ(vp9, (std::vector<std::string>{"V_VP9"}));
    auto hevc =
        matroska_codec_ids(t::lavfi_clip("hevc.mkv", t::testsrc(64, 64, 3),
                                         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                          "keyint=10:min-keyint=10:scenecut=0:log-level=error"})
                               .string());
    EXPECT_EQ(hevc, (std::vector<std::string>{"V_MPEGH/ISO/HEVC"}));
}

TEST(MediaProbeFiles, PathsThatAreNotPlainFiles) {
    path clip = h264("gop-1.0.mp4", 12, 1.0, 12);
    // The working directory belongs to the whole process, so it is saved here and put back right
    // after the relative-name probe. That probe uses EXPECT, because an ASSERT would leave the
    // test early with the directory still changed.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(clip.parent_path());
    EXPECT_EQ(probe_media_prep_kind(clip.filename().string()), K::ShortGopH264);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(probe_media_prep_kind("file://" + clip.string()), K::ShortGopH264);

    // The process id keeps parallel test runs apart. The .mov ending matters: with another
    // extension the HAP probes would turn the path down by name and never face the FIFO itself.
    path fifo = t::fixture_dir() / ("fifo-" + std::to_string(::getpid()) + ".mov");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each returns at once: nothing opens the FIFO for writing.
    expect_probe(fifo, {std::nullopt, std::nullopt, false}, "fifo");
    // The ffprobe helper is checked by itself, since the path probes can fall back on it and a
    // child process would wait on the FIFO just the same.
    EXPECT_FALSE(run_ffprobe_json(fifo.string()));
    std::filesystem::remove(fifo);
    // A directory and an endless device are the other non-file cases; both must end with no answer
    // rather than an error or an unbounded read.
    expect_probe(t::fixture_dir(), {std::nullopt, std::nullopt, false}, "directory");
    expect_probe("/dev/zero", {std::nullopt, std::nullopt, false}, "device");
}

// Runs one clip through the packet probe with a single limit lowered at a time. Running out must
// give no kind at all, not one guessed from the packets read so far.
TEST(MediaProbeFiles, BudgetsAndDeadlineEndTheProbe) {
    path clip = h264("gop-1.0.mp4", 12, 1.0, 12);
    // Taken after the clip exists, so encoding time does not use up the 5 s. The calls that pass
    // it share this one deadline.
    auto later = base::Instant::now() + base::Duration::from_secs(5);
    // The control case: with default budgets the same clip gets a kind, so the empty results below
    // come from the lowered limits.
    EXPECT_EQ(packet_probe::probe(clip.string(), later), K::ShortGopH264);
    packet_probe::Budgets few_bytes;
    few_bytes.bytes = 4096;
    EXPECT_EQ(packet_probe::probe(clip.string(), later, few_bytes), std::nullopt);
    packet_probe::Budgets few_packets;
    few_packets.packets = 20;
    EXPECT_EQ(packet_probe::probe(clip.string(), later, few_packets), std::nullopt);
    packet_probe::Budgets few_reads;
    few_reads.io_operations = 2;
    EXPECT_EQ(packet_probe::probe(clip.string(), later, few_reads), std::nullopt);
    // A deadline of now has passed by the time the probe checks it, so even full budgets give
    // nothing.
    EXPECT_EQ(packet_probe::probe(clip.string(), base::Instant::now()), std::nullopt);
}

}  // namespace
}  // namespace vantrel::media::video
