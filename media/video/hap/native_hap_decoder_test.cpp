#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "base/perf/perf.h"
#include "base/testing/test_time.h"
#include "media/video/hap/hap_container.h"
#include "media/video/hap/hap_packet.h"
#include "media/video/hap/hap_test_files.h"
#include "media/video/hap/native_hap_decoder.h"

namespace vantrel::media::video::hap {
namespace {

namespace t = testing;
using base::Duration;

TEST(NativeHapSampleDecisions, Table) {
    const auto ms = [](uint64_t v) { return Duration::from_millis(v); };
    EXPECT_TRUE(native_hap_worker_should_back_off(ms(94)));
    EXPECT_FALSE(native_hap_worker_should_back_off(ms(95)));
    EXPECT_TRUE(native_hap_pull_timeout_context(ms(95)));
    // A seek to exactly zero lands only on time zero.
    EXPECT_TRUE(native_hap_seek_landing_matches(Duration::zero(), Duration::zero()));
    EXPECT_FALSE(native_hap_seek_landing_matches(Duration::zero(), Duration::from_nanos(1)));
    EXPECT_TRUE(native_hap_seek_landing_matches(ms(40), ms(80)));
    EXPECT_FALSE(native_hap_seek_landing_matches(ms(40), ms(39)));
    EXPECT_EQ(native_hap_sample_publish_decision(false, std::nullopt, ms(1)), std::nullopt);
    EXPECT_EQ(native_hap_sample_publish_decision(true, std::nullopt, ms(1)),
              NativeHapSampleDecision::Publish);
    EXPECT_EQ(native_hap_sample_publish_decision(true, ms(40), ms(0)),
              NativeHapSampleDecision::TailEvidence);
    // Pulled across a seek: kept only when it belongs to the seek to the floor.
    struct Cross {
        std::optional<Duration> floor;
        Duration media_time;
        std::optional<Duration> segment_start;
        std::optional<NativeHapSampleDecision> decision;
    };
    for (const auto& c : std::vector<Cross>{
             {ms(980), ms(980), ms(0),
              NativeHapSampleDecision::Publish},  // the landing, from any segment
             {ms(980), ms(960), ms(980),
              NativeHapSampleDecision::TailEvidence},  // the seek's tail frame
             {ms(980), ms(1000), ms(980), NativeHapSampleDecision::Publish},
             {ms(980), ms(960), ms(0), std::nullopt},  // from before the seek
             {ms(980), ms(1000), std::nullopt, std::nullopt},
             {std::nullopt, ms(980), ms(980), std::nullopt},  // no seek pending
         }) {
        EXPECT_EQ(native_hap_cross_dispatch_decision(c.floor, c.media_time, c.segment_start),
                  c.decision)
            << c.media_time.as_millis_u64();
    }

    NativeHapPacingAnchor anchor{base::Instant(), ms(1000), 3};
    EXPECT_FALSE(
        native_hap_worker_pacing_should_reset(anchor, 3, ms(1000), ms(3000)));  // exactly 2 s
    EXPECT_TRUE(native_hap_worker_pacing_should_reset(anchor, 3, ms(1000),
                                                      ms(3000) + Duration::from_nanos(1)));
    EXPECT_TRUE(native_hap_worker_pacing_should_reset(anchor, 3, ms(1000), ms(999)));
    EXPECT_TRUE(native_hap_worker_pacing_should_reset(anchor, 4, ms(1000), ms(1040)));
    EXPECT_TRUE(native_hap_worker_pacing_should_reset({base::Instant(), std::nullopt, 3}, 3,
                                                      std::nullopt, ms(0)));
    EXPECT_EQ(native_hap_lateness_class(ms(1)), NativeHapFrameLateness::OnTime);
    EXPECT_EQ(native_hap_lateness_class(ms(1) + Duration::from_nanos(1)),
              NativeHapFrameLateness::Late);
    EXPECT_EQ(native_hap_lateness_class(std::nullopt), NativeHapFrameLateness::OnTime);

    EXPECT_EQ(frame_refresh_position_for_seek(ms(5000), ms(2000)), ms(1900));
    EXPECT_EQ(frame_refresh_position_for_seek(ms(50), ms(50)), ms(0));
    EXPECT_EQ(frame_refresh_position_for_seek(ms(500), ms(2000)), ms(500));
    EXPECT_EQ(frame_refresh_position_for_seek(ms(500), std::nullopt), ms(500));

    auto failed = classify_native_hap_frame_for_handoff(base::fail("HAP section exceeds bounds"));
    EXPECT_EQ(failed.kind, NativeHapPacketParseKind::ParseFailed);
    EXPECT_EQ(failed.failure->message,
              "Failed to parse native HAP sample: HAP section exceeds bounds");
    EXPECT_FALSE(failed.failure->requires_reopen);
    HapFrame hdr_dxt1;
    hdr_dxt1.payload.planes.push_back({SharedBytes(), HapTextureFormat::RgbDxt1});
    hdr_dxt1.color_transfer = VideoColorTransfer::hlg();
    auto unsupported = classify_native_hap_frame_for_handoff(hdr_dxt1);
    EXPECT_EQ(unsupported.kind, NativeHapPacketParseKind::Unsupported);
    EXPECT_EQ(unsupported.failure->message,
              "Native HAP frame became unsupported after open: unsupported color interpretation");
}

// Polls the decoder as the layer runtime would: after each wake, or at the
// latest every 20 ms, until `done` holds or 10 s pass.
class Runtime {
  public:
    GstreamerNativeHapDecoder::Wake wake() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++wakes_;
            cv_.notify_all();
        };
    }
    template <class F>
    bool poll_until(GstreamerNativeHapDecoder& d, F done) {
        auto deadline = vantrel::testing::deadline(std::chrono::seconds(10));
        while (std::chrono::steady_clock::now() < deadline) {
            auto snap = d.poll();
            if (done(snap)) return true;
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int wakes_ = 0;
};

// The failure a wait ended on, taken once.
std::string failure_of(GstreamerNativeHapDecoder& d) {
    auto event = d.take_terminal_event();
    return event ? event->reason() : "no failure";
}

std::optional<Duration> shown_pts(const VideoDecoderSnapshot& s) {
    if (!s.payload) return std::nullopt;
    return std::get<HapFrameRef>(s.payload->value).pts;
}

class CountingSink : public DecodedFrameSink {
  public:
    bool publish(VideoSnapshotPayload payload) override {
        std::lock_guard lock(mutex);
        pts.push_back(std::get<HapFrameRef>(payload.value).pts);
        return true;
    }
    std::mutex mutex;
    std::vector<Duration> pts;
};

TEST(NativeHapDecoder, PlaysPausesSeeksAndLoops) {
    // 10 frames at 25 fps: 400 ms.
    auto path = t::make_ffmpeg_hap("native.mov", "hap_q", 64, 32, 10, 4, "snappy");
    ASSERT_TRUE(path.has_value());
    Runtime runtime;
    auto opened = GstreamerNativeHapDecoder::open(*path, runtime.wake());
    ASSERT_TRUE(opened.has_value()) << opened.error().report();
    auto& d = **opened;
    EXPECT_NE(d.native_hap(), nullptr);
    EXPECT_EQ(d.duration(), Duration::from_millis(400));
    EXPECT_EQ(d.first_frame().pts, Duration::zero());
    auto info = d.debug_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 64u);
    EXPECT_TRUE(info->looping);

    auto sink = std::make_shared<CountingSink>();
    EXPECT_TRUE(d.attach_frame_sink(sink));

    // Plays forward.
    ASSERT_TRUE(runtime.poll_until(d, [](const VideoDecoderSnapshot& s) {
        return shown_pts(s) >= Duration::from_millis(200);
    }));
    EXPECT_TRUE(d.is_playing());

    // Loops without a seek (a queued segment, no flush, so the frame generation
    // stays): time comes back below where it was.
    const uint64_t generation = d.generation();
    ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) {
        return shown_pts(s) && *shown_pts(s) < Duration::from_millis(200);
    }));
    EXPECT_FALSE(d.lands_seek_on_wakes());
    EXPECT_EQ(d.generation(), generation);
    EXPECT_TRUE(d.is_playing());

    // Pauses: the picture stays.
    ASSERT_TRUE(d.pause());
    EXPECT_FALSE(d.is_playing());
    auto held = shown_pts(d.poll());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shown_pts(d.poll()), held);

    // Seeks while paused: lands on the frame at the target and stays paused.
    ASSERT_TRUE(d.seek(Duration::from_millis(120), false));
    EXPECT_TRUE(d.lands_seek_on_wakes());
    ASSERT_TRUE(
        runtime.poll_until(d, [&](const VideoDecoderSnapshot&) { return d.seek_settled(); }));
    EXPECT_EQ(shown_pts(d.poll()), Duration::from_millis(120));
    EXPECT_FALSE(d.is_playing());
    EXPECT_EQ(d.debug_info()->position, Duration::from_millis(120));

    // A target past the end shows the frame 100 ms before it.
    ASSERT_TRUE(d.seek(Duration::from_secs(9), false));
    ASSERT_TRUE(
        runtime.poll_until(d, [&](const VideoDecoderSnapshot&) { return d.seek_settled(); }));
    EXPECT_EQ(shown_pts(d.poll()), Duration::from_millis(320));

    // Resumes and plays on; without loop it ends on the last frame.
    d.set_loop_enabled(false);
    ASSERT_TRUE(d.play());
    ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) { return !s.playing; }));
    EXPECT_EQ(shown_pts(d.poll()), Duration::from_millis(360));
    EXPECT_FALSE(d.take_terminal_event().has_value());
    std::lock_guard lock(sink->mutex);
    EXPECT_GE(sink->pts.size(), 5u);
}

// A held layer resumes from its held frame on the real pipeline: the resume is
// only posted (the flush back to the frame is the worker's), and the first
// frame after it is the held one or later, never the clip's start.
TEST(NativeHapDecoder, AResumeGoesOnFromTheHeldFrame) {
    // 50 frames at 25 fps: 2 s.
    auto path = t::make_ffmpeg_hap("resume.mov", "hap", 64, 32, 50);
    ASSERT_TRUE(path.has_value());
    Runtime runtime;
    auto opened = GstreamerNativeHapDecoder::open(*path, runtime.wake());
    ASSERT_TRUE(opened.has_value()) << opened.error().report();
    auto& d = **opened;
    d.set_loop_enabled(false);
    ASSERT_TRUE(runtime.poll_until(d, [](const VideoDecoderSnapshot& s) {
        return shown_pts(s) >= Duration::from_millis(600);
    })) << failure_of(d);
    ASSERT_TRUE(d.pause());
    const auto held = shown_pts(d.poll());
    ASSERT_TRUE(held.has_value());
    auto sink = std::make_shared<CountingSink>();
    ASSERT_TRUE(d.attach_frame_sink(sink));

    ASSERT_TRUE(d.play());
    EXPECT_TRUE(d.is_playing());
    EXPECT_TRUE(d.lands_seek_on_wakes());  // landed by polling, not waited for
    ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) {
        std::lock_guard lock(sink->mutex);
        return d.seek_settled() && shown_pts(s) > *held && !sink->pts.empty();
    })) << failure_of(d);
    EXPECT_TRUE(d.is_playing());
    EXPECT_FALSE(d.take_terminal_event().has_value());
    std::lock_guard lock(sink->mutex);
    EXPECT_GE(*std::min_element(sink->pts.begin(), sink->pts.end()), *held);
}

uint64_t perf_count(std::string_view key) {
    std::array<std::string_view, 1> keys{key};
    auto w = base::perf::peek_window(keys);
    return w && !w->stats.empty() ? w->stats.front().second.count : 0;
}

// The sample thread's batch on the real packet pipeline: what it merged agrees
// with the frames the decoder published, globally and under its perf slot.
TEST(NativeHapDecoder, SampleThreadMergesItsPacketBatchUnderItsSlot) {
    base::perf::resolve_perf_logging(true, Duration::from_secs(3600));
    auto path = t::make_ffmpeg_hap("native-batch.mov", "hap", 64, 32, 10, 4, "snappy");
    ASSERT_TRUE(path.has_value());
    auto sink = std::make_shared<CountingSink>();
    {
        Runtime runtime;
        auto opened = GstreamerNativeHapDecoder::open(*path, runtime.wake());
        ASSERT_TRUE(opened.has_value()) << opened.error().report();
        auto& d = **opened;
        ASSERT_EQ(d.native_hap_perf_slot(), std::optional<uint8_t>(0));
        d.set_loop_enabled(false);
        EXPECT_TRUE(d.attach_frame_sink(sink));
        ASSERT_TRUE(
            runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) { return !s.playing; }));
        EXPECT_FALSE(d.take_terminal_event().has_value());
    }  // the sample thread ends: its batch is merged and its last cost published
    const uint64_t published = [&] {
        std::lock_guard lock(sink->mutex);
        return sink->pts.size();
    }();
    ASSERT_GE(published, 9u);
    const uint64_t parsed = perf_count("video.gstreamer.native_hap.input.packet.parsed");
    // The first frame is parsed at open, before the thread starts (and may be
    // pulled again from the start); every frame published was parsed by it.
    EXPECT_GE(parsed + 1, published);
    EXPECT_LE(parsed, 10u);
    EXPECT_EQ(perf_count("video.gstreamer.native_hap.accepted"), parsed);
    EXPECT_EQ(perf_count("video.gstreamer.native_hap.input.slot.1.packet.parsed"), parsed);
    EXPECT_EQ(perf_count("video.gstreamer.native_hap.input.packet_parse"), parsed);
    EXPECT_EQ(perf_count("video.gstreamer.native_hap.input.packet.parse_error"), 0u);
    EXPECT_GE(perf_count("video.gstreamer.native_hap.input.packet_bytes"), parsed * 16);
    // Each frame's four chunks are one timed run on the pool.
    EXPECT_EQ(perf_count("video.native_hap.chunk_decode.total"), parsed);
    EXPECT_GE(perf_count("video.gstreamer.native_hap.input.buffer.upstream.samples"), parsed);
    EXPECT_GE(perf_count("video.gstreamer.native_hap.input.slot.1.batch_merge.total"), 1u);
    EXPECT_EQ(perf_count("video.gstreamer.native_hap.input.batch_merge.total"),
              perf_count("video.gstreamer.native_hap.input.batch_merge.lock_wait"));
    EXPECT_EQ(perf_count("video.gstreamer.native_hap.input.slot.1.acquired"), 1u);
    EXPECT_EQ(perf_count("video.gstreamer.native_hap.input.slot.1.released"), 1u);
}

bool thread_running(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // The kernel keeps 15 bytes of a thread's name.
        if (std::getline(comm, line) && line == name.substr(0, 15)) return true;
    }
    return false;
}

// Threads name themselves once running: look for a bounded while.
bool thread_named(const std::string& name) {
    const auto end = vantrel::testing::deadline(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() < end) {
        if (thread_running(name)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return thread_running(name);
}

// With 4 chunks a frame's chunks are still decoding when a seek or a lap comes.
void seeks_while_playing_and_loops_laps(int chunks) {
    auto path = t::make_ffmpeg_hap(fmt::format("native-laps-{}.mov", chunks), "hap", 64, 32, 10,
                                   chunks, "snappy");
    ASSERT_TRUE(path.has_value());
    Runtime runtime;
    auto opened = GstreamerNativeHapDecoder::open(*path, runtime.wake());
    ASSERT_TRUE(opened.has_value()) << opened.error().report();
    auto& d = **opened;
    EXPECT_TRUE(thread_named("vantrel-hap-seek"));
    EXPECT_TRUE(thread_named("vantrel-hap-samples"));

    // An asynchronous seek while playing lands through the worker's completion.
    ASSERT_TRUE(d.seek_async(Duration::from_millis(200), true));
    EXPECT_TRUE(d.lands_seek_on_wakes());
    ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot&) {
        return d.seek_settled();
    })) << failure_of(d);
    EXPECT_GE(shown_pts(d.poll()), Duration::from_millis(200));
    EXPECT_TRUE(d.is_playing());

    // Several laps: each wraps the shown time back to the clip's start.
    int laps = 0;
    std::optional<Duration> last;
    ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) {
        EXPECT_FALSE(s.terminal_event.has_value()) << s.terminal_event->reason();
        auto pts = shown_pts(s);
        if (pts && last && *pts < *last) ++laps;
        last = pts;
        return laps >= 3;
    }));
    EXPECT_TRUE(d.is_playing());

    // A seek during playback again, a playing one, then a paused asynchronous one.
    ASSERT_TRUE(d.seek_async(Duration::from_millis(80), true));
    ASSERT_TRUE(
        runtime.poll_until(d, [&](const VideoDecoderSnapshot&) { return d.seek_settled(); }));
    EXPECT_TRUE(d.is_playing());
    ASSERT_TRUE(d.seek_async(Duration::from_millis(280), false));
    ASSERT_TRUE(
        runtime.poll_until(d, [&](const VideoDecoderSnapshot&) { return d.seek_settled(); }));
    EXPECT_EQ(shown_pts(d.poll()), Duration::from_millis(280));
    EXPECT_FALSE(d.is_playing());
    EXPECT_FALSE(d.take_terminal_event().has_value());
}

TEST(NativeHapDecoder, SeeksWhilePlayingAndLoopsLapsOnTheOperationWorker) {
    for (int chunks : {1, 4}) {
        SCOPED_TRACE(fmt::format("{} chunks", chunks));
        seeks_while_playing_and_loops_laps(chunks);
    }
}

// Frames begun beside one another are still shown one by one, in order, to
// the end of the clip.
TEST(NativeHapDecoder, PublishesFramesInOrderWhileTheNextDecodes) {
    auto path = t::make_ffmpeg_hap("native-order.mov", "hap_q", 64, 32, 20, 4, "snappy");
    ASSERT_TRUE(path.has_value());
    Runtime runtime;
    auto opened = GstreamerNativeHapDecoder::open(*path, runtime.wake());
    ASSERT_TRUE(opened.has_value()) << opened.error().report();
    auto& d = **opened;
    d.set_loop_enabled(false);
    auto sink = std::make_shared<CountingSink>();
    EXPECT_TRUE(d.attach_frame_sink(sink));
    ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) { return !s.playing; }))
        << failure_of(d);
    EXPECT_EQ(shown_pts(d.poll()), Duration::from_millis(760));
    EXPECT_FALSE(d.take_terminal_event().has_value());
    std::lock_guard lock(sink->mutex);
    ASSERT_FALSE(sink->pts.empty());
    EXPECT_EQ(sink->pts.back(), Duration::from_millis(760));
    size_t distinct = 1;
    for (size_t i = 1; i < sink->pts.size(); ++i) {
        // Attaching the sink shows the open's frame again; nothing else repeats.
        EXPECT_TRUE(sink->pts[i] > sink->pts[i - 1] || (i == 1 && sink->pts[i] == sink->pts[0]))
            << "publication " << i << ": " << sink->pts[i].as_millis_u64() << " ms after "
            << sink->pts[i - 1].as_millis_u64() << " ms";
        if (sink->pts[i] != sink->pts[i - 1]) ++distinct;
    }
    EXPECT_GE(distinct, 10u);
}

// The publications after `from`: at most one frame published before the seek
// (delivered as it came), then the landing at `target`, then only later frames
// in order, the last at `last`.
void expect_no_stale_frame(const std::vector<Duration>& pts, size_t from, Duration target,
                           Duration last) {
    size_t landing = from;
    while (landing < pts.size() && pts[landing] != target) ++landing;
    ASSERT_LT(landing, pts.size()) << "no landing at " << target.as_millis_u64() << " ms";
    EXPECT_LE(landing - from, 1u) << "frames of before the seek shown after it";
    for (size_t i = landing + 1; i < pts.size(); ++i) {
        EXPECT_GT(pts[i], pts[i - 1])
            << "publication " << i << " after the landing at " << target.as_millis_u64() << " ms";
    }
    EXPECT_EQ(pts.back(), last);
}

// Frames begun ahead, more than two while the pool idles (no staging ring in
// this process), never outlive a seek: what was in flight when it came is
// dropped, and the landing and what follows are shown in order.
TEST(NativeHapDecoder, ASeekWithFramesInFlightShowsNoStaleFrame) {
    base::perf::resolve_perf_logging(true, Duration::from_secs(3600));
    const uint64_t deeper_before = perf_count("video.gstreamer.native_hap.worker_begun_deeper");
    // 50 frames at 25 fps: 2 s.
    auto path = t::make_ffmpeg_hap("native-in-flight.mov", "hap", 64, 32, 50, 4, "snappy");
    ASSERT_TRUE(path.has_value());
    auto sink = std::make_shared<CountingSink>();
    {
        Runtime runtime;
        auto opened = GstreamerNativeHapDecoder::open(*path, runtime.wake());
        ASSERT_TRUE(opened.has_value()) << opened.error().report();
        auto& d = **opened;
        d.set_loop_enabled(false);
        EXPECT_TRUE(d.attach_frame_sink(sink));
        auto published = [&] {
            std::lock_guard lock(sink->mutex);
            return sink->pts.size();
        };
        ASSERT_TRUE(runtime.poll_until(d, [](const VideoDecoderSnapshot& s) {
            return shown_pts(s) >= Duration::from_millis(600);
        })) << failure_of(d);

        // Paused, back to an earlier frame: the landing is the last thing shown.
        size_t from = published();
        ASSERT_TRUE(d.seek_async(Duration::from_millis(200), false));
        ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot&) {
            return d.seek_settled();
        })) << failure_of(d);
        EXPECT_EQ(shown_pts(d.poll()), Duration::from_millis(200));
        {
            std::lock_guard lock(sink->mutex);
            expect_no_stale_frame(sink->pts, from, Duration::from_millis(200),
                                  Duration::from_millis(200));
        }

        // Playing, ahead of where it stood: on to the clip's end from the landing.
        from = published();
        ASSERT_TRUE(d.seek_async(Duration::from_millis(1200), true));
        ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) {
            return d.seek_settled() && !s.playing;
        })) << failure_of(d);
        EXPECT_EQ(shown_pts(d.poll()), Duration::from_millis(1960));
        EXPECT_FALSE(d.take_terminal_event().has_value());
        std::lock_guard lock(sink->mutex);
        expect_no_stale_frame(sink->pts, from, Duration::from_millis(1200),
                              Duration::from_millis(1960));
    }  // the sample thread ends and merges its batch
    // Without a pool (fewer than 4 hardware threads) nothing is begun beside a frame.
    if (HapChunkDecodePool::global()) {
        EXPECT_GT(perf_count("video.gstreamer.native_hap.worker_begun_deeper"), deeper_before);
    }
}

// A HAP Alpha texture in a HAP track: found while the packet is begun.
void wrong_texture_format(std::span<uint8_t> s) {
    s[3] = uint8_t((s[3] & 0xF0) | 0x0E);
}

// The last chunk's Snappy data made a copy from before the output's start:
// found only while the chunks decode, with the next packet begun beside it.
void corrupt_last_chunk(std::span<uint8_t> s) {
    auto header = parse_section_header(s, 0);
    ASSERT_TRUE(header.has_value());
    auto payload = s.subspan(header->header_len, header->payload_size);
    auto ins = parse_decode_instructions(payload);
    ASSERT_TRUE(ins.has_value());
    ASSERT_GE(ins->sizes.size(), 2u);
    auto chunk = payload.subspan(ins->chunk_area_start + ins->offsets.back(), ins->sizes.back());
    size_t at = 0;
    while (at < chunk.size() && (chunk[at] & 0x80)) ++at;  // the length varint
    ASSERT_GE(chunk.size(), at + 6);
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(at + 1),
              chunk.begin() + static_cast<std::ptrdiff_t>(at + 6), uint8_t{0xff});
}

// With chunks on the pool the bad packet is in flight beside a good one: the
// good one before it is shown, none after it.
void bad_packet_stops_playback_once(int chunks, void (*spoil)(std::span<uint8_t>),
                                    const std::string& reason) {
    auto source = t::make_ffmpeg_hap(fmt::format("bad-packet-{}.src.mov", chunks), "hap", 64, 32, 6,
                                     chunks, "snappy");
    ASSERT_TRUE(source.has_value());
    auto file = t::read_file(*source);
    t::MovEdit edit;
    edit.sample = [spoil](size_t i, std::span<uint8_t> s) {
        if (i == 3) spoil(s);
    };
    ASSERT_TRUE(t::edit_mov(file, edit));
    std::string path = t::temp_dir() + fmt::format("/bad-packet-{}.mov", chunks);
    t::write_file(path, file);

    Runtime runtime;
    auto opened = GstreamerNativeHapDecoder::open(path, runtime.wake());
    ASSERT_TRUE(opened.has_value()) << opened.error().report();
    auto& d = **opened;
    std::optional<VideoDecoderTerminalEvent> event;
    ASSERT_TRUE(runtime.poll_until(d, [&](const VideoDecoderSnapshot& s) {
        if (s.terminal_event) event = s.terminal_event;
        return event.has_value();
    }));
    EXPECT_EQ(event->reason(), reason);
    EXPECT_FALSE(d.is_playing());
    EXPECT_FALSE(d.poll().terminal_event.has_value());           // reported once
    EXPECT_LT(shown_pts(d.poll()), Duration::from_millis(120));  // the last good frame stays

    // Not a lost worker: seeking back plays again.
    ASSERT_TRUE(d.seek(Duration::zero(), false));
    EXPECT_TRUE(d.wait_for_seek_landed(Duration::from_secs(10))) << failure_of(d);
    EXPECT_EQ(shown_pts(d.poll()), Duration::zero());
    EXPECT_TRUE(d.seek_settled());
}

TEST(NativeHapDecoder, BadPacketStopsPlaybackOnceAndASeekRecovers) {
    const std::string wrong_format =
        "Failed to parse native HAP sample: invalid HAP texture format 0x0e; expected 0x0b";
    struct Case {
        int chunks;
        void (*spoil)(std::span<uint8_t>);
        std::string reason;
    } cases[] = {
        {1, wrong_texture_format, wrong_format},
        {4, wrong_texture_format, wrong_format},
        {4, corrupt_last_chunk, "Failed to parse native HAP sample: snappy: corrupt input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} chunks, {}", c.chunks, c.reason));
        bad_packet_stops_playback_once(c.chunks, c.spoil, c.reason);
    }
}

TEST(NativeHapDecoder, RefusesWhatItCannotPlay) {
    EXPECT_FALSE(GstreamerNativeHapDecoder::open("/no/such/file.mov").has_value());
    auto h264 = t::temp_dir() + "/plain.mov";
    std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x32:rate=25 -frames:v 2 "
        "-c:v mjpeg '" +
        h264 + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto r = GstreamerNativeHapDecoder::open(h264);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "timed out waiting for first native HAP packet");
}

}  // namespace
}  // namespace vantrel::media::video::hap
