// Whole preparations of real clips made here with ffmpeg: every preset's MOV
// as ffprobe, FFmpeg's decoder and our own HAP parser and BC7 decoder see it,
// the receipt beside it, and the ways a job must refuse or stop.
extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/perf/log_capture_for_test.h"
#include "base/testing/temp_dir.h"
#include "media/prep/encode.h"
#include "media/prep/hap_r.h"
#include "media/prep/job.h"
#include "media/prep/library_prep.h"
#include "media/video/hap/hap_packet.h"
#include "media/video/hap/hap_software.h"
#include "media/video/media_probe.h"
#include "media/video/open/decoder_facade.h"
#include "media/video/open/native_hap_services.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::prep {
namespace {

using base::MediaPrepPreset;
using base::test_support::TempDir;
namespace fx = video::testing;

// Gives back only what the command writes to standard output; a caller that wants FFmpeg's
// messages adds 2>&1 itself. The exit status is dropped, and a command that can't be started gives
// an empty string, so callers judge by the text. Bytes are appended by count, which keeps the zero
// bytes of raw pictures.
std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The nw=1 writer prints plain key=value lines without section marks, so tests can compare the
// whole answer, last newline included. The path goes to the shell in single quotes, so it must
// hold none itself.
std::string probe(const fs::path& file, const std::string& entries,
                  const std::string& select = "v:0") {
    return capture("ffprobe -v error -select_streams " + select + " -show_entries " + entries +
                   " -of default=nw=1 '" + file.string() + "'");
}

// The source's pictures as RGBA, the way a player would show them.
std::vector<uint8_t> source_rgba(const fs::path& file, int w, int h) {
    // Raw video has no header or padding: each frame is w * h * 4 bytes, straight after the one
    // before. The 320x240 clip gives 307200 bytes a frame.
    const std::string raw =
        capture("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgba -");
    // Catches a wrong size or a cut-off frame. Empty output passes here, but psnr then gives 0 and
    // the caller's floor fails.
    EXPECT_EQ(raw.size() % (size_t(w) * h * 4), 0u);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

// What decode_with_our_hap gathers from one file. The pictures are filled in for Hap7 alone; with
// the other tags only the packet count has meaning, and their quality is measured by ffmpeg_psnr.
struct Decoded {
    std::vector<uint8_t> rgba;  // HAP R frames decoded, source size, back to back
    size_t packets = 0;
};

// Every packet through our HAP parser; HAP R frames through our BC7 decoder.
Decoded decode_with_our_hap(const fs::path& file, video::hap::HapCodecTag tag) {
    // A file that can't be opened comes back as zero packets, which fails the callers' packet
    // counts instead of ending the run here.
    Decoded d;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(in, nullptr);
    // Takes the video to be stream 0. The preparation writes it first even when the source has
    // audio before it, as AudioStreamsAndVariableFrameTimingCarryOver checks.
    const AVCodecParameters* par = in->streams[0]->codecpar;
    video::hap::HapStreamInfo info;
    info.width = uint32_t(par->width);
    info.height = uint32_t(par->height);
    info.codec = tag;
    info.transfer = video::VideoColorTransfer::sdr();
    AVPacket* pkt = av_packet_alloc();
    // The read turns negative at the end of the file and on an error alike, so a damaged file
    // shows up as too few packets.
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == 0) {
            // Each HAP frame decodes without its neighbours, so every video packet must be marked
            // as a key frame for players to seek to it.
            EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
            auto planes = video::hap::parse_hap_packet(
                video::SharedBytes::copy_of({pkt->data, size_t(pkt->size)}), info, {});
            // An EXPECT rather than an ASSERT, which gtest allows only in functions returning
            // void. The loop goes on after a bad packet and still counts it, so the count tells of
            // packets present, not of packets parsed.
            EXPECT_TRUE(planes.has_value()) << (planes ? "" : planes.error().alternate());
            ++d.packets;
            if (planes && tag == video::hap::HapCodecTag::Hap7) {
                video::hap::HapTexturePayload payload;
                payload.width = info.width;
                payload.height = info.height;
                // BC7 stores blocks of 4x4 pixels, so the stored size is the picture size rounded
                // up to a multiple of 4: 30x22 gives (33 & ~3) x (25 & ~3) = 32x24, while 320x240
                // stays as it is.
                payload.coded_width = (info.width + 3) & ~3u;
                payload.coded_height = (info.height + 3) & ~3u;
                payload.planes = *planes;
                auto rgba = video::hap::allocate_software_rgba(payload, payload.planes[0]);
                video::hap::decode_bc7_to_rgba(payload, payload.planes[0], *rgba);
                d.rgba.insert(d.rgba.end(), rgba->begin(), rgba->end());
            }
        }
        // Stands outside the stream test because audio packets hold a buffer too; each one read
        // has to be released before the next.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    return d;
}

// Peak signal-to-noise ratio in decibels over the colour bytes, or over the alpha bytes alone.
// Buffers of different length give 0, so one lost frame fails a floor outright. An error of 1 in
// each byte gives about 48.1 dB; the 38 dB floor allows a mean squared error of about 10.3.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool alpha_only = false) {
    if (a.size() != b.size() || a.empty()) return 0;
    double e = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Byte 3 of each pixel is alpha. By default that byte is skipped; with alpha_only the
        // other three are. The mean is taken over the n bytes that were compared, not over the
        // buffer's length.
        if ((i % 4 == 3) != alpha_only) continue;
        double d = double(a[i]) - double(b[i]);
        e += d * d;
        ++n;
    }
    // Equal pictures would divide by zero, so 99 stands for a perfect match.
    return e == 0 ? 99 : 10 * std::log10(255.0 * 255 * double(n) / e);
}

// Lets FFmpeg decode and compare both files. The psnr filter reports its summary at info level on
// standard error, hence the log level and the 2>&1. Both sides become rgb24 first, so alpha has no
// part in the figure.
double ffmpeg_psnr(const fs::path& prepared, const fs::path& source) {
    const std::string out =
        capture("ffmpeg -v info -i '" + prepared.string() + "' -i '" + source.string() +
                "' -lavfi '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr' -f null - 2>&1");
    // Without a summary the result is 0, which fails any floor. The offset 8 is the length of
    // "average:", and stod stops at the space after the number; it also accepts the "inf" of
    // identical pictures.
    const auto at = out.find("average:");
    return at == std::string::npos ? 0 : std::stod(out.substr(at + 8));
}

// One second at 30 frames a second: the 30 frames the tests count. The low quantizer keeps the
// source's own compression loss small. Several tests share this clip, so those that touch or
// rewrite their source work on a copy.
fs::path h264_aac() {
    return fx::lavfi_clip(
        "prep-h264-aac.mp4", fx::testsrc(320, 240, 1, 30),
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset",
         "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// An H.264 MPEG-TS whose second half (from second 1) is `second`'s pictures:
// the stream's parameters describe the first half only.
fs::path joined_ts(const std::string& name, const std::string& second_source,
                   const std::string& second_bsf) {
    const std::vector<std::string> h264 = {"-c:v",     "libx264", "-preset", "ultrafast",
                                           "-pix_fmt", "yuv420p", "-bsf:v"};
    // The shared arguments end in "-bsf:v", so the first thing added to each list has to be its
    // bitstream filter.
    auto first = h264, second = h264;
    first.push_back("h264_metadata=video_full_range_flag=0");
    // Moves the second half's timestamps on by the first half's one second, so that time keeps
    // rising across the join.
    second.insert(second.end(), {second_bsf, "-output_ts_offset", "1"});
    const fs::path a = fx::lavfi_clip("prep-first-half.mpegts", fx::testsrc(64, 64, 1), first);
    const fs::path b = fx::lavfi_clip("prep-second-half.mpegts", second_source, second);
    return fx::cached_fixture(
        b.parent_path().filename().string() + "-" + name, [&](const fs::path& tmp) {
            // A transport stream is a run of self-contained packets with no index or overall
            // header, so two of them joined byte by byte are again a stream. An MP4 could not be
            // joined this way.
            std::ofstream(tmp, std::ios::binary) << fx::read_file(a) << fx::read_file(b);
            return true;
        });
}

// Runs a job with a token that nobody cancels. Without overwrite an existing output is refused, so
// tests that prepare several times give each output a name of its own.
Result<PreparedReceipt> prepare(const fs::path& source, const fs::path& output,
                                MediaPrepPreset preset, bool overwrite = false,
                                ProgressCallback progress = {}) {
    return run_media_prep_job(MediaPrepJob{source, output, overwrite, preset}, CancelToken(),
                              progress);
}

TEST(PrepareClips, EveryPresetOfAnH264ClipWithAudio) {
    TempDir dir;
    const fs::path src = dir / "clip.mp4";
    // The output's name is formed from the source's, so the copy called clip.mp4 is what makes the
    // expected names begin with "clip.".
    fs::copy_file(h264_aac(), src);
    const auto reference = source_rgba(src, 320, 240);
    struct Case {
        MediaPrepPreset preset;
        const char* tag;
        video::hap::HapCodecTag hap;
        double min_psnr;
    };
    // The floors follow the texture formats. Hap1 and Hap5 keep colour in DXT blocks with 5:6:5
    // end points and get 32 dB, a mean squared error of about 41; HapY and Hap7 store colour more
    // finely and must reach 38 dB.
    const Case cases[] = {{MediaPrepPreset::HapQ, "HapY", video::hap::HapCodecTag::HapY, 38},
                          {MediaPrepPreset::Hap, "Hap1", video::hap::HapCodecTag::Hap1, 32},
                          {MediaPrepPreset::HapAlpha, "Hap5", video::hap::HapCodecTag::Hap5, 32},
                          {MediaPrepPreset::HapR, "Hap7", video::hap::HapCodecTag::Hap7, 38}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const fs::path out = default_output_path(c.preset, src);
        std::vector<MediaPrepProgress> seen;
        // The lambda captures nothing; the vector reaches it through the context pointer that is
        // passed along with it.
        auto on_progress = [](const MediaPrepProgress& p, void* ctx) {
            static_cast<std::vector<MediaPrepProgress>*>(ctx)->push_back(p);
        };
        auto receipt = prepare(src, out, c.preset, false, {on_progress, &seen});
        ASSERT_TRUE(receipt.has_value()) << receipt.error().alternate();
        EXPECT_EQ(out.filename().native(), "clip." + std::string(output_suffix(c.preset)));
        EXPECT_EQ(
            probe(out, "stream=codec_tag_string,width,height,nb_frames"),
            std::string("codec_tag_string=") + c.tag + "\nwidth=320\nheight=240\nnb_frames=30\n");
        EXPECT_EQ(probe(out, "stream=codec_name", "a"), "codec_name=aac\n");
        // One report for each of the 30 frames. This must be an ASSERT, since back() on an empty
        // vector is undefined.
        ASSERT_EQ(seen.size(), 30u);
        EXPECT_EQ(seen.back().fraction(), 1.0f);

        auto decoded = decode_with_our_hap(out, c.hap);
        EXPECT_EQ(decoded.packets, 30u);
        // FFmpeg doesn't know HAP R (ffprobe calls its codec "unknown"), so those pictures go
        // through our own decoder and the rest through FFmpeg's.
        if (c.preset == MediaPrepPreset::HapR) {
            EXPECT_GT(psnr(decoded.rgba, reference), c.min_psnr);
        } else {
            EXPECT_GT(ffmpeg_psnr(out, src), c.min_psnr);
        }

        // Reads the receipt back from disk instead of using the returned one, so what was written
        // is tested as well.
        auto loaded = PreparedReceipt::load(src, out);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().alternate();
        EXPECT_TRUE(loaded->matches_preset(c.preset));
        EXPECT_TRUE(loaded->verify(src, CancelToken()).has_value());
        EXPECT_EQ(video::probe_media_prep_kind(out.native()), prepared_kind(c.preset));
        struct stat st {};
        ::stat(out.c_str(), &st);
        // The output is readable and writable by its owner alone. Publishing by link or rename
        // keeps the staging file's inode and so its mode. The mask drops the file type bits.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// The prepare command claims every core, and FFmpeg's HAP encoder then works
// on one frame on a thread of its own while the next decodes: the files it
// writes must be the ones the single-threaded lane writes, audio and order
// included. The claim holds for the whole process, so it runs in a fresh one.
TEST(PrepareClips, TheClaimedCoresWriteTheSameFilesAsOneThread) {
    TempDir dir;
    const fs::path src = dir / "clip.mp4";
    fs::copy_file(h264_aac(), src);
    const MediaPrepPreset presets[] = {MediaPrepPreset::HapQ, MediaPrepPreset::Hap,
                                       MediaPrepPreset::HapAlpha, MediaPrepPreset::HapR};
    // The single-threaded files have to be made before the claim, which can't be taken back within
    // a process. They are kept in the order of the presets, so the index below pairs them up.
    std::vector<std::string> alone;
    for (MediaPrepPreset preset : presets) {
        const fs::path out = dir / fmt::format("alone-{}.mov", int(preset));
        auto receipt = prepare(src, out, preset, false, {});
        ASSERT_TRUE(receipt.has_value()) << receipt.error().alternate();
        alone.push_back(fx::read_file(out));
    }
    // In this style gtest starts the test binary anew for the child, which runs the test body from
    // the top and then the statement inside EXPECT_EXIT. The child so makes its own
    // single-threaded files first, and its threads are its own; a plain fork would carry over only
    // the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            hap_r::claim_every_core_for_encoding();
            int i = 0;
            for (MediaPrepPreset preset : presets) {
                const fs::path out = dir / fmt::format("claimed-{}.mov", int(preset));
                // The child reports through its exit code: 10 + i when preparing preset i failed,
                // 20 + i when the bytes differ. 22, for instance, means the HapAlpha file came out
                // different.
                if (!prepare(src, out, preset, false, {})) std::_Exit(10 + i);
                // Compares whole files, container included, under two different names. A
                // preparation that wrote the time or the output's name into the MOV would fail
                // here.
                if (fx::read_file(out) != alone[size_t(i)]) std::_Exit(20 + i);
                ++i;
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// With every core claimed, frames encoded several at once and written in
// order decode as well as what FFmpeg's own command makes of the same source
// with the same encoder settings: a frame out of place or lost would cost
// decibels against the source.
TEST(PrepareClips, TheClaimedCoresLoseNoMoreThanFfmpegsOwnEncoder) {
    TempDir dir;
    // Two seconds at 30 frames a second, the 60 frames counted below.
    const fs::path src = fx::lavfi_clip(
        "prep-psnr.mp4", fx::testsrc(640, 360, 2, 30),
        {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p"});
    struct Case {
        MediaPrepPreset preset;
        const char* format;
    };
    const Case cases[] = {{MediaPrepPreset::HapQ, "hap_q"},
                          {MediaPrepPreset::Hap, "hap"},
                          {MediaPrepPreset::HapAlpha, "hap_alpha"}};
    std::vector<double> reference;
    for (const Case& c : cases) {
        const fs::path ref = dir / fmt::format("ffmpeg-{}.mov", c.format);
        ASSERT_EQ(std::system(fmt::format("ffmpeg -v error -nostdin -y -i '{}' -c:v hap -format {} "
                                          "-chunks 8 -compressor snappy '{}'",
                                          src.string(), c.format, ref.string())
                                  .c_str()),
                  0);
        reference.push_back(ffmpeg_psnr(ref, src));
        // ffmpeg_psnr gives 0 when it finds no summary, and against a reference of 0 the
        // comparison in the child would pass with nearly anything. The floor makes sure the
        // reference is a real measurement.
        ASSERT_GT(reference.back(), 25) << c.format;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            hap_r::claim_every_core_for_encoding();
            for (size_t i = 0; i < std::size(cases); ++i) {
                const fs::path out = dir / fmt::format("claimed-{}.mov", cases[i].format);
                auto receipt = prepare(src, out, cases[i].preset, false, {});
                if (!receipt) {
                    std::fprintf(stderr, "%s\n", receipt.error().alternate().c_str());
                    std::_Exit(10);
                }
                // Counted apart from the decibels, which are an average and could hide a single
                // missing frame.
                if (probe(out, "stream=nb_frames") != "nb_frames=60\n") std::_Exit(20);
                const double ours = ffmpeg_psnr(out, src);
                // gtest shows the child's standard error when the test fails, so this line tells
                // which format fell short; the exit code alone does not.
                std::fprintf(stderr, "%s: %.2f dB, FFmpeg's own %.2f dB\n", cases[i].format, ours,
                             reference[i]);
                // A tenth of a decibel is allowed for. With a reference of 35.00 dB, 34.95 passes
                // and 34.85 ends the child with 30.
                if (ours < reference[i] - 0.1) std::_Exit(30);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A clip shown turned: movie and track matrices each a quarter turn, a half
// turn in all.
fs::path rotated_clip() {
    const fs::path plain =
        fx::lavfi_clip("prep-unrotated.mov", fx::testsrc(64, 48, 0.5),
                       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // MOV files store numbers big-endian, so each word is written highest byte first, whatever the
    // machine's own order.
    auto be = [](std::initializer_list<uint32_t> words) {
        std::string out;
        for (uint32_t w : words) out += {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
        return out;
    };
    // Swaps the identity matrix for a quarter turn. 0x10000 is 1.0 and 0xFFFF0000 is -1.0 in 16.16
    // fixed point; the last word is 1.0 in 2.30. Both patterns are 36 bytes long, so box sizes and
    // offsets in the file stay right.
    return fx::patched_copy("prep-rotated.mov", plain,
                            be({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}),
                            be({0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000}));
}

TEST(PrepareClips, RotationOddSizeAndStillsKeepTheirShape) {
    TempDir dir;
    // Makes sure the patch took hold. Were the source not turned, the first case would say nothing
    // about keeping rotation.
    ASSERT_EQ(probe(rotated_clip(), "stream_side_data=rotation"), "rotation=-180\n");
    struct Case {
        fs::path source;
        std::string expect;  // ffprobe lines of the prepared stream
    };
    // The turn is carried over as side data, with the stored size left at 64x48. The other sizes
    // are not multiples of 4: the blocks cover 1920x1080 and 32x24, yet the file must still state
    // 1918x1078 and 30x22. At 10 frames a second, 0.5 s makes 5 frames and 0.2 s makes 2.
    const Case cases[] = {
        {rotated_clip(), "width=64\nheight=48\nnb_frames=5\nrotation=-180\n"},
        {fx::lavfi_clip("prep-odd.mkv", fx::testsrc(1918, 1078, 0.2),
                        {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}),
         "width=1918\nheight=1078\nnb_frames=2\n"},
        {fx::lavfi_clip("prep-still.mov", fx::testsrc(30, 22, 0.1),
                        {"-frames:v", "1", "-c:v", "png"}),
         "width=30\nheight=22\nnb_frames=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        for (MediaPrepPreset preset : {MediaPrepPreset::HapR, MediaPrepPreset::Hap}) {
            const fs::path out =
                dir / (c.source.stem().string() + "." + std::string(output_suffix(preset)));
            auto r = prepare(c.source, out, preset);
            ASSERT_TRUE(r.has_value()) << r.error().alternate();
            EXPECT_EQ(probe(out, "stream=width,height,nb_frames:stream_side_data=rotation"),
                      c.expect);
            EXPECT_GT(decode_with_our_hap(out, preset == MediaPrepPreset::HapR
                                                   ? video::hap::HapCodecTag::Hap7
                                                   : video::hap::HapCodecTag::Hap1)
                          .packets,
                      0u);
            // Only the HAP file can go through FFmpeg's decoder. At this log level it prints
            // nothing unless something went wrong, so empty text means every frame decoded.
            if (preset == MediaPrepPreset::Hap) {
                EXPECT_EQ(capture("ffmpeg -v error -i '" + out.string() + "' -f null - 2>&1"), "");
            }
        }
    }
}

TEST(PrepareClips, AlphaIsKeptOrRefused) {
    TempDir dir;
    // The 10-bit alpha rises from 0 in the left column to 63 * 16 = 1008 of 1023 in the right one,
    // so the picture holds clear, half-clear and nearly solid pixels.
    const fs::path src = fx::lavfi_clip(
        "prep-prores4444.mov",
        fx::testsrc(64, 64, 0.3) +
            ",format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X*16'",
        {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
    for (MediaPrepPreset preset : {MediaPrepPreset::HapQ, MediaPrepPreset::Hap}) {
        auto r = prepare(src, dir / "refused.mov", preset);
        ASSERT_FALSE(r.has_value());
        // The message names the format the decoder delivers, which here is 12-bit although the
        // clip was made from 10-bit pictures.
        EXPECT_EQ(r.error().message(),
                  std::string("decoded YUVA444P12LE frames have an alpha channel that ") +
                      (preset == MediaPrepPreset::HapQ ? "HAP Q" : "HAP") +
                      " cannot preserve; prepare with --preset hap-alpha or select HAP R instead");
        EXPECT_FALSE(fs::exists(dir / "refused.mov"));
    }
    const auto reference = source_rgba(src, 64, 64);
    auto r = prepare(src, dir / "a.hapr.mov", MediaPrepPreset::HapR);
    ASSERT_TRUE(r.has_value()) << r.error().alternate();
    auto decoded = decode_with_our_hap(dir / "a.hapr.mov", video::hap::HapCodecTag::Hap7);
    // Alpha is measured by itself, since the comparison after it leaves alpha out and would not
    // notice a lost one.
    EXPECT_GT(psnr(decoded.rgba, reference, true), 40);
    EXPECT_GT(psnr(decoded.rgba, reference), 38);
    ASSERT_TRUE(prepare(src, dir / "a.hap_alpha.mov", MediaPrepPreset::HapAlpha).has_value());
    // Yields one byte of alpha for each pixel. The clear left column must give zeros; had the
    // alpha been dropped, every byte would be 255.
    const std::string alpha = capture("ffmpeg -v error -i '" + (dir / "a.hap_alpha.mov").string() +
                                      "' -vf alphaextract,format=gray -f rawvideo -");
    ASSERT_FALSE(alpha.empty());
    EXPECT_NE(alpha.find(char(0)), std::string::npos);
}

TEST(PrepareClips, HdrComesOutAsSdr) {
    TempDir dir;
    const fs::path src =
        fx::lavfi_clip("prep-pq.mkv", fx::testsrc(64, 64, 0.3),
                       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none",
                        "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                        "smpte2084", "-colorspace", "bt2020nc"});
    auto r = prepare(src, dir / "pq.hapq.mov", MediaPrepPreset::HapQ);
    ASSERT_TRUE(r.has_value()) << r.error().alternate();
    // ffprobe prints the fields in its own order, not in the order they are asked for.
    EXPECT_EQ(probe(dir / "pq.hapq.mov", "stream=color_primaries,color_transfer"),
              "color_transfer=iec61966-2-1\ncolor_primaries=bt709\n");
    EXPECT_EQ(capture("ffmpeg -v error -i '" + (dir / "pq.hapq.mov").string() + "' -f null - 2>&1"),
              "");
}

TEST(PrepareClips, RefusalsLeaveNothingBehind) {
    TempDir dir;
    struct Case {
        fs::path source;
        MediaPrepPreset preset;
        std::string message;
    };
    // Each case meets a different refusal. The first four can be known from the source's streams,
    // but the two joined clips start out fine and change at second 1, when good frames have
    // already come through; they test that a half-written file is cleared away too.
    const Case cases[] = {
        {fx::lavfi_clip(
             "prep-vorbis.mkv", fx::testsrc(32, 32, 0.3),
             {"-f", "lavfi", "-i", "sine=duration=0.3", "-c:v", "ffv1", "-c:a", "libvorbis"}),
         MediaPrepPreset::HapR,
         "the source's VORBIS audio cannot be stored in a MOV; convert the audio to AAC or PCM "
         "first"},
        {fx::lavfi_clip("prep-bt2020-sdr.mkv", fx::testsrc(32, 32, 0.3),
                        {"-c:v", "ffv1", "-color_primaries", "bt2020", "-color_trc", "bt709",
                         "-colorspace", "bt709"}),
         MediaPrepPreset::Hap,
         "unsupported HAP preparation color metadata: matrix BT709, primaries BT2020, transfer "
         "BT709; use supported "
         "SDR or explicitly tagged BT.2020 HLG/PQ"},
        {fx::lavfi_clip("prep-audio-only.mkv", "sine=duration=0.3", {"-c:a", "flac"}),
         MediaPrepPreset::HapR, "the source has no video stream"},
        {fx::lavfi_clip("prep-wide.mkv", fx::testsrc(8200, 16, 0.1), {"-c:v", "ffv1"}),
         MediaPrepPreset::HapR, "source dimensions exceed Vantrel's native HAP playback limit"},
        {joined_ts("prep-range-change.mpegts", fx::testsrc(64, 64, 1),
                   "h264_metadata=video_full_range_flag=1"),
         MediaPrepPreset::HapR,
         "decoded video range JPEG differs from the source stream MPEG; convert the source to "
         "consistent color "
         "metadata first"},
        {joined_ts("prep-size-change.mpegts", fx::testsrc(64, 48, 1),
                   "h264_metadata=video_full_range_flag=0"),
         MediaPrepPreset::HapQ, "a video frame does not match the RGBA converter"},
    };
    for (const Case& c : cases) {
        // The folder doesn't exist before the first case, and the job makes it. All the cases
        // share one output name without overwrite, so a file left by one would make the next fail
        // with another message.
        const fs::path out = dir / "out" / "x.mov";
        auto r = prepare(c.source, out, c.preset);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        // The lock file may stay behind; a staging file, an output or a receipt may not.
        for (auto& e : fs::directory_iterator(dir / "out"))
            EXPECT_EQ(e.path().filename(), ".vantrel-prep.lock") << e.path();
    }
}

TEST(PrepareClips, SourceChangedDuringEncodingIsNotPublished) {
    TempDir dir;
    const fs::path src = dir / "clip.mp4";
    fs::copy_file(h264_aac(), src);
    // Null times set the file's times to now, so each progress report makes the source look
    // freshly written while it is being encoded.
    auto touch = [](const MediaPrepProgress&, void* ctx) {
        ::utimensat(AT_FDCWD, static_cast<fs::path*>(ctx)->c_str(), nullptr, 0);
    };
    // The context is a plain void pointer, which can't be made from the address of the const src,
    // hence this copy.
    fs::path target = src;
    auto r = prepare(src, dir / "out.hapr.mov", MediaPrepPreset::HapR, false, {touch, &target});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the source changed during preparation");
    EXPECT_FALSE(fs::exists(dir / "out.hapr.mov"));
    EXPECT_FALSE(fs::exists(receipt_path(dir / "out.hapr.mov")));
}

TEST(PrepareClips, OutputEqualToSourceIsRefused) {
    TempDir dir;
    const fs::path src = dir / "clip.mov";
    fs::copy_file(h264_aac(), src);
    const std::string before = fx::read_file(src);
    auto plain = prepare(src, src, MediaPrepPreset::HapR);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message(),
              src.string() + " already exists; pass --overwrite to replace it");
    // Refused before any of the clip is encoded.
    int reports = 0;
    // With overwrite the check for an existing file no longer stops the job, so the one that
    // protects the source has to.
    auto forced =
        prepare(src, src, MediaPrepPreset::HapR, true,
                {[](const MediaPrepProgress&, void* n) { ++*static_cast<int*>(n); }, &reports});
    ASSERT_FALSE(forced.has_value());
    EXPECT_EQ(forced.error().message(), "prepared output or receipt must not replace its source");
    // No progress report means that no frame was encoded before the refusal.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(fx::read_file(src), before);
}

TEST(PrepareClips, CancelledBeforeTheFirstPacket) {
    TempDir dir;
    CancelToken cancel;
    cancel.cancel();
    auto r = run_media_prep_job(
        MediaPrepJob{h264_aac(), dir / "o.mov", false, MediaPrepPreset::HapR}, cancel, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_cancelled(r.error()));
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), ".vantrel-prep.lock");
}

TEST(PrepareClips, ReceiptVerificationSeesChanges) {
    TempDir dir;
    const fs::path src = dir / "clip.mp4", out = dir / "clip.hapr.mov";
    fs::copy_file(h264_aac(), src);
    ASSERT_TRUE(prepare(src, out, MediaPrepPreset::HapR).has_value());

    // Another HAP variant with the recorded size and time.
    struct stat st {};
    ::stat(out.c_str(), &st);
    std::string bytes = fx::read_file(out);
    // The new tag is as long as the old one, so the size doesn't change.
    for (size_t at = bytes.find("Hap7"); at != std::string::npos; at = bytes.find("Hap7", at + 1))
        bytes.replace(at, 4, "Hap1");
    std::ofstream(out, std::ios::binary | std::ios::trunc) << bytes;
    // Puts back the times read before the rewrite. With size and modification time as recorded,
    // only a look at the file's HAP variant can tell that it changed.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, out.c_str(), times, 0);
    auto receipt = PreparedReceipt::load(src, out);
    ASSERT_TRUE(receipt.has_value());
    EXPECT_EQ(receipt->verify(src, CancelToken()).error().message(),
              "the prepared output does not match its recorded HAP preset");

    ::utimensat(AT_FDCWD, out.c_str(), nullptr, 0);
    // The wrong variant is still in the file, yet the new time is what gets reported: verify
    // compares the recorded time before the variant.
    EXPECT_EQ(receipt->verify(src, CancelToken()).error().message(),
              "the prepared output changed after it was prepared");
    ::utimensat(AT_FDCWD, src.c_str(), nullptr, 0);
    // All three faults are present now, and the source is named first. This fixes the order of the
    // checks: source, output, then variant.
    EXPECT_EQ(receipt->verify(src, CancelToken()).error().message(),
              "the source changed after it was prepared; prepare it again");
}

TEST(PrepareClips, StaleReceiptIsClearedBeforeEncoding) {
    TempDir dir;
    const fs::path src = dir / "clip.mp4", out = dir / "clip.hap.mov";
    fs::copy_file(h264_aac(), src);
    // A receipt without its output doesn't count as an existing output: the job runs without
    // overwrite and must replace these contents with a receipt that loads and verifies.
    std::ofstream(receipt_path(out)) << "{\"old\":true}";
    auto r = prepare(src, out, MediaPrepPreset::Hap);
    ASSERT_TRUE(r.has_value()) << r.error().alternate();
    auto loaded = PreparedReceipt::load(src, out);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().alternate();
    EXPECT_TRUE(loaded->verify(src, CancelToken()).has_value());
}

// What the browser's job does with an output that is already there: kept
// when its receipt vouches for it, prepared again when only its source was
// written since, left alone when it is not provably our own untouched file.
TEST(LibraryPrep, AnExistingOutputIsKeptPreparedAgainOrLeftAlone) {
    using Kind = LibraryPrepOutcome::Kind;
    // What happens to the files between the two runs of the same job.
    enum class Change { None, Source, Output, SourceAndOutput, ReceiptGone };
    struct Case {
        const char* name;
        Change change;
        Kind kind;
        std::string message;  // how a failure begins
    };
    // With both files written since, verify alone would blame the source, and the job might then
    // prepare again over a changed output. The job must name the output instead and leave it
    // alone.
    const std::vector<Case> cases = {
        {"untouched", Change::None, Kind::AlreadyPrepared, ""},
        {"source written since", Change::Source, Kind::Prepared, ""},
        {"output written since", Change::Output, Kind::Failed,
         "the prepared output changed after it was prepared"},
        {"both written since", Change::SourceAndOutput, Kind::Failed,
         "the prepared output changed after it was prepared"},
        {"no receipt", Change::ReceiptGone, Kind::Failed, "no preparation receipt at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path src = dir / "clip.mp4", out = dir / "prepared" / "clip.hapr.mov";
        fs::copy_file(h264_aac(), src);
        const auto first = run_library_prep(src, base::MediaPrepFormat::HapR, CancelToken(), {});
        ASSERT_EQ(first.kind, Kind::Prepared) << first.message;
        if (c.change == Change::Source || c.change == Change::SourceAndOutput)
            ::utimensat(AT_FDCWD, src.c_str(), nullptr, 0);
        if (c.change == Change::Output || c.change == Change::SourceAndOutput)
            ::utimensat(AT_FDCWD, out.c_str(), nullptr, 0);
        if (c.change == Change::ReceiptGone) fs::remove(receipt_path(out));
        // Taken after the change and before the second run, so a difference can only come from
        // that run.
        struct stat before {};
        ::stat(out.c_str(), &before);

        const auto again = run_library_prep(src, base::MediaPrepFormat::HapR, CancelToken(), {});
        EXPECT_EQ(again.kind, c.kind) << again.message;
        // A search from position 0 tests for a beginning. The empty message of the cases that
        // succeed matches any text.
        EXPECT_EQ(again.message.rfind(c.message, 0), 0u) << again.message;
        struct stat after {};
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        // A new preparation is a second file that exists beside the old one until it takes its
        // name, so the two can't share an inode number. An equal number therefore means the file
        // was kept.
        EXPECT_EQ(after.st_ino != before.st_ino, c.kind == Kind::Prepared) << "replaced or kept";
        if (c.kind != Kind::Failed) {
            auto receipt = PreparedReceipt::load(src, out);
            ASSERT_TRUE(receipt.has_value()) << receipt.error().alternate();
            EXPECT_TRUE(receipt->verify(src, CancelToken()).has_value());
        }
        for (const auto& e : fs::directory_iterator(out.parent_path()))
            EXPECT_NE(e.path().extension(), ".partial") << e.path();
    }
}

TEST(PrepareClips, EightBitHdrIsToneMappedInPlaceKeepingAlpha) {
    TempDir dir;
    // Alpha that varies across the picture, so a tone mapper that touched it
    // shows; the 10-bit clip carries the 8-bit clip's very signal.
    const std::string pattern =
        fx::testsrc(64, 64, 0.3) +
        ",format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X*4'";
    const std::vector<std::string> pq = {"-color_primaries", "bt2020",      "-color_trc",
                                         "smpte2084",        "-colorspace", "bt2020nc"};
    // All three clips come from one pattern: the 10-bit one only widens its finished 8-bit
    // pictures, and ffv1 is lossless. What differs between the results is thus due to bit depth or
    // to the colour tags.
    auto clip = [&](const std::string& name, const std::string& pix_fmt, bool tagged) {
        std::vector<std::string> args = {"-c:v", "ffv1", "-pix_fmt", pix_fmt};
        if (tagged) args.insert(args.end(), pq.begin(), pq.end());
        return fx::lavfi_clip(
            name, pix_fmt == "yuva444p" ? pattern : pattern + ",format=" + pix_fmt, args);
    };
    const fs::path eight = clip("prep-pq8.mkv", "yuva444p", true),
                   wide = clip("prep-pq10.mkv", "yuva444p10le", true),
                   sdr = clip("prep-sdr8.mkv", "yuva444p", false);
    std::vector<uint8_t> decoded[3];
    const fs::path sources[3] = {eight, wide, sdr};
    for (int i = 0; i < 3; ++i) {
        const fs::path out = dir / (std::to_string(i) + ".hapr.mov");
        auto r = prepare(sources[i], out, MediaPrepPreset::HapR);
        ASSERT_TRUE(r.has_value()) << r.error().alternate();
        decoded[i] = decode_with_our_hap(out, video::hap::HapCodecTag::Hap7).rgba;
    }
    const auto reference = source_rgba(eight, 64, 64);
    // Only alpha is held against the source, because tone mapping is meant to change the colours.
    EXPECT_GT(psnr(decoded[0], reference, true), 40);
    // The 8-bit and the 16-bit paths tone-map the same signal alike; the
    // untagged 8-bit source is not tone-mapped at all.
    EXPECT_GT(psnr(decoded[0], decoded[1]), 30);
    // Those two clips differ in nothing but their tags, so a close match here would mean that the
    // tagged one was not tone-mapped.
    EXPECT_LT(psnr(decoded[0], decoded[2]), 25);
}

TEST(PrepareClips, AudioStreamsAndVariableFrameTimingCarryOver) {
    TempDir dir;
    // Audio before and after the video in the source; frames 0.1 s apart, then further.
    const fs::path src = fx::lavfi_clip(
        "prep-vfr-two-audio.mkv", "sine=frequency=300:duration=1",
        {"-f",        "lavfi",       "-i",        fx::testsrc(64, 64, 1),
         "-f",        "lavfi",       "-i",        "sine=frequency=500:duration=1",
         "-map",      "0",           "-map",      "1",
         "-map",      "2",           "-filter:v", "setpts='if(lt(N,4),N*0.1,0.4+(N-4)*0.25)/TB'",
         "-fps_mode", "passthrough", "-c:v",      "ffv1",
         "-c:a:0",    "aac",         "-c:a:1",    "pcm_s16le"});
    // One pts_time line for each video packet. The text is kept as well as the numbers, so the
    // prepared file can be compared with it exactly.
    const std::string source_times = probe(src, "packet=pts_time");
    std::vector<double> times;
    for (size_t at = source_times.find('='); at != std::string::npos;
         at = source_times.find('=', at + 1))
        times.push_back(std::stod(source_times.substr(at + 1)));
    ASSERT_EQ(times.size(), 10u) << source_times;
    // Checks that the fixture's timing really is uneven; with even gaps, a preparation that wrote
    // a constant frame rate could pass.
    ASSERT_GT(times[6] - times[5], 2.5 * (times[1] - times[0])) << source_times;
    for (MediaPrepPreset preset : {MediaPrepPreset::HapR, MediaPrepPreset::HapQ}) {
        const fs::path out = dir / (preset == MediaPrepPreset::HapR ? "c.hapr.mov" : "c.hapq.mov");
        auto r = prepare(src, out, preset);
        ASSERT_TRUE(r.has_value()) << r.error().alternate();
        // The video moves to the front, and the audio streams follow in their source order, copied
        // with their codecs unchanged.
        EXPECT_EQ(
            capture("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 '" +
                    out.string() + "'"),
            std::string(preset == MediaPrepPreset::HapR ? "unknown" : "hap") +
                ",video\naac,audio\npcm_s16le,audio\n");
        EXPECT_EQ(probe(out, "packet=pts_time"), source_times);
    }
}

// A prepared HAP R clip's thumbnail comes from our own decoding of its
// blocks: no GStreamer decodes HAP R, and asking one first logged a failed open
// for each such clip of a show at every start.
TEST(PrepareClips, AHapRClipsThumbnailComesWithoutAFailedOpen) {
    TempDir dir;
    const fs::path out = dir / "prepared" / "clip.hapr.mov";
    auto receipt = prepare(h264_aac(), out, MediaPrepPreset::HapR);
    ASSERT_TRUE(receipt) << receipt.error().alternate();
    video::open::install_native_hap_playback();
    // The capture is in place before the open and takes in debug lines, so a failed first attempt
    // is seen even when a second one succeeds.
    base::perf::testing::LogCapture logs(base::log::Level::Debug);
    base::perf::testing::ScopedLogCapture scoped(logs);
    auto decoder = video::open::decoder_facade::open_thumbnail(out.string());
    ASSERT_TRUE(decoder) << decoder.error().alternate();
    const auto frame = video::open::decoder_facade::thumbnail_frame(*decoder);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    for (const auto& line : logs.lines())
        EXPECT_EQ(line.message.find("Video open failed"), std::string::npos) << line.message;
}

TEST(PrepareClips, WorkerFailuresEndTheJob) {
    TempDir dir;
    // A tenth of a second gives a single frame. A fault in it leaves no later frame whose
    // hand-over could bring the failure to light, so the job has to notice it while finishing.
    const fs::path one_frame =
        fx::lavfi_clip("prep-one-frame.mkv", fx::testsrc(64, 64, 0.1), {"-c:v", "ffv1"});
    struct Case {
        fs::path source;
        int failing_frame;
        bool throws;
        std::string message;
    };
    // The failing frame counts from 0. Exceptions thrown in the encoder become one fixed message,
    // while an error it returns reaches the caller with its own words.
    const Case cases[] = {
        {h264_aac(), 0, true, "the Hap R encoder thread panicked"},
        {h264_aac(), 5, true, "the Hap R encoder thread panicked"},
        {one_frame, 0, true, "the Hap R encoder thread panicked"},
        {h264_aac(), 3, false, "the texture could not be encoded"},
    };
    for (const Case& c : cases) {
        int frames = 0;
        encode::replace_hap_r_frame_encoder(
            [&](const hap_r::RgbaPlane& p, uint32_t w, uint32_t h) -> Result<std::vector<uint8_t>> {
                // Counts calls: with failing_frame 5, calls 0 to 4 encode normally and the sixth
                // fails. With 0 the first one does.
                if (frames++ < c.failing_frame) return hap_r::encode_frame(p, w, h, 0);
                if (c.throws) throw std::runtime_error("encoder fault");
                return base::fail("the texture could not be encoded");
            });
        const fs::path out = dir / "out" / "x.hapr.mov";
        auto r = prepare(c.source, out, MediaPrepPreset::HapR);
        // The replacement refers to this round's frames and case, so the normal encoder is put
        // back before any ASSERT can leave the test.
        encode::replace_hap_r_frame_encoder({});
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        for (auto& e : fs::directory_iterator(dir / "out"))
            EXPECT_EQ(e.path().filename(), ".vantrel-prep.lock") << e.path();
    }
}

TEST(PrepareClips, ReceiptFollowsRepointedLinks) {
    TempDir dir;
    fs::create_directories(dir / "clips");
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    fs::copy_file(h264_aac(), dir / "clips" / "a.mp4");
    // Both sources have the same bytes, so only where the link leads can tell them apart, not
    // their contents.
    fs::copy_file(h264_aac(), dir / "clips" / "b.mp4");
    const fs::path source_link = dir / "clip.mp4", folder_link = dir / "prepared";
    fs::create_symlink(dir / "clips" / "a.mp4", source_link);
    fs::create_directory_symlink(dir / "first", folder_link);
    const fs::path out = folder_link / "clip.hapr.mov";
    ASSERT_TRUE(prepare(source_link, out, MediaPrepPreset::HapR).has_value());
    // The same source through another path.
    auto loaded = PreparedReceipt::load(dir / "clips" / ".." / "clips" / "a.mp4", out);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().alternate();
    ASSERT_TRUE(loaded->verify(source_link, CancelToken()).has_value());

    fs::remove(source_link);
    fs::create_symlink(dir / "clips" / "b.mp4", source_link);
    // A fresh load and the receipt already in memory must both notice that the same path now leads
    // to b.mp4.
    EXPECT_EQ(PreparedReceipt::load(source_link, out).error().message(),
              "the preparation receipt belongs to another source");
    EXPECT_EQ(loaded->verify(source_link, CancelToken()).error().message(),
              "the preparation receipt belongs to another source");
    // The source link leads to a.mp4 again, so the refusals below can come only from the output's
    // side.
    fs::remove(source_link);
    fs::create_symlink(dir / "clips" / "a.mp4", source_link);

    // A copy of the output and its receipt behind the re-pointed folder link.
    fs::copy(dir / "first", dir / "second",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Removes the link itself, not the folder it leads to. The output's path keeps its spelling
    // but now reaches the copy in the second folder, whose receipt still records the first.
    fs::remove(folder_link);
    fs::create_directory_symlink(dir / "second", folder_link);
    EXPECT_EQ(PreparedReceipt::load(source_link, out).error().message(),
              "the preparation receipt belongs to another output");
    EXPECT_EQ(loaded->verify(source_link, CancelToken()).error().message(),
              "the prepared output path now resolves to another file");
}

}  // namespace
}  // namespace vantrel::media::prep
