/*
 * Exercises the path from picking a sender to publishing its frames against a scripted runtime
 * double, loaded through ndi_lib like a real runtime. Double::load sets the environment, loads the
 * library and resets the double; video and silence then queue capture results, and stats reports
 * what the runtime was asked to do. Some tests drive an NdiSdkSource by hand, one capture at a
 * time, while the receiver tests run the worker thread and wait for its effects with eventually.
 * The environment and the loaded library belong to the whole process, so each test that uses the
 * double begins with load.
 */
#include "media/live/ndi/ndi_receiver.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/test_time.h"
#include "media/live/ndi/testdata/ndi_double.h"

namespace vantrel::media::live::ndi {
namespace {

using namespace std::chrono_literals;
using Kind = NdiConnectError::Kind;

constexpr uint32_t BGRA = ndi_fourcc('B', 'G', 'R', 'A');
constexpr uint32_t BGRX = ndi_fourcc('B', 'G', 'R', 'X');
constexpr uint32_t UYVY = ndi_fourcc('U', 'Y', 'V', 'Y');

TEST(NdiSenderChoice, TakesOnlyTheSenderWithExactlyThatName) {
    // The first entry has no name and the next two differ from "Stage" by case or a trailing
    // space, so just the last two may match; they are one sender listed twice because the address
    // is the same too.
    const NdiSource stage[] = {{nullptr, "10.0.0.9:5961"},
                               {"stage", "10.0.0.1:5961"},
                               {"Stage ", "10.0.0.2:5961"},
                               {"Stage", "10.0.0.3:5961"},
                               {"Stage", "10.0.0.3:5961"}};
    const NdiSource two[] = {{"Stage", "10.0.0.3:5961"}, {"Stage", "10.0.0.4:5961"}};
    // Without an address two entries cannot be shown to be the same sender, so both together are
    // ambiguous, while count 1 passes only the first and succeeds.
    const NdiSource unaddressed[] = {{"Stage", ""}, {"Stage", nullptr}};
    // The byte FF is never valid in UTF-8 and becomes U+FFFD, the bytes EF BF BD, so the caller
    // must ask for the replaced name.
    const NdiSource one_unaddressed[] = {{"Stage \xff", nullptr}};
    const std::string twice =
        "multiple NDI sources named \"Stage\"; rename one source to "
        "disambiguate";
    struct Case {
        const char* what;
        const NdiSource* list;
        uint32_t count;
        std::string name;
        std::optional<DiscoveredSource> chosen;
        NdiConnectError error;
    };
    const Case cases[] = {
        {"listed twice is one", stage, 5, "Stage", DiscoveredSource{"Stage", "10.0.0.3:5961"}, {}},
        {"letter case differs", stage, 5, "STAGE", std::nullopt, {Kind::SourceNotFound, {}}},
        {"no trimming", stage, 5, "Stage  ", std::nullopt, {Kind::SourceNotFound, {}}},
        {"two addresses", two, 2, "Stage", std::nullopt, {Kind::Failed, twice}},
        {"two without address", unaddressed, 2, "Stage", std::nullopt, {Kind::Failed, twice}},
        {"empty address is none", unaddressed, 1, "Stage", DiscoveredSource{"Stage", {}}, {}},
        {"invalid UTF-8 is replaced",
         one_unaddressed,
         1,
         "Stage \xef\xbf\xbd",
         DiscoveredSource{"Stage \xef\xbf\xbd", {}},
         {}},
        {"count 0", stage, 0, "Stage", std::nullopt, {Kind::SourceNotFound, {}}},
        {"null list", nullptr, 4, "Stage", std::nullopt, {Kind::SourceNotFound, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = select_named_source_from_array(c.list, c.count, c.name);
        if (c.chosen) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, *c.chosen);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The name is quoted as written, special characters escaped.
    const NdiSource quoted[] = {{"a\"b", "x"}, {"a\"b", "y"}};
    EXPECT_EQ(select_named_source_from_array(quoted, 2, "a\"b").error().message,
              "multiple NDI sources named \"a\\\"b\"; rename one source to disambiguate");
}

TEST(NdiSenderChoice, TimeoutsAreWholeMillisecondsCapped) {
    EXPECT_EQ(timeout_millis(base::Duration::from_millis(33)), 33u);
    EXPECT_EQ(timeout_millis(base::Duration::from_micros(1999)), 1u);
    // 5,000,000 s is 5,000,000,000 ms, above the 4,294,967,295 that fits in 32 bits, so the result
    // stays at that maximum instead of wrapping.
    EXPECT_EQ(timeout_millis(base::Duration::from_secs(5'000'000)), 0xFFFFFFFFu);
}

// The stand-in runtime, loaded as the program loads the real one, with its
// script controls.
struct Double {
    const NdiLib* lib = nullptr;
    NdiDoublePushFn push = nullptr;
    NdiDoubleResetFn reset = nullptr;
    NdiDoubleStatsFn stats_fn = nullptr;

    // `senders`: the senders the double announces, "name[@address]" joined by ",".
    static Double load(const char* senders, int32_t idle_connections = 1) {
        ::setenv("VANTREL_NDI_DOUBLE_SENDERS", senders, 1);
        ::setenv("NDI_RUNTIME_DIR_V6", VANTREL_NDI_DOUBLE_DIR, 1);
        Double d;
        auto lib = ndi_lib();
        EXPECT_TRUE(lib) << lib.error().message();
        if (!lib) return d;
        d.lib = *lib;
        // Looked up through the handle the code under test uses, so the script and counters belong
        // to the same loaded instance.
        d.push = reinterpret_cast<NdiDoublePushFn>(dlsym(d.lib->library, "ndi_double_push"));
        d.reset = reinterpret_cast<NdiDoubleResetFn>(dlsym(d.lib->library, "ndi_double_reset"));
        d.stats_fn = reinterpret_cast<NdiDoubleStatsFn>(dlsym(d.lib->library, "ndi_double_stats"));
        d.reset(idle_connections);
        return d;
    }
    NdiDoubleStats stats() const {
        NdiDoubleStats s{};
        stats_fn(&s);
        return s;
    }
    void video(NdiDoubleFrame f, int32_t connections = 1) const {
        NdiDoubleStep s{1, connections, f};
        push(&s, 1);
    }
    void silence(int32_t type, int32_t connections, int32_t times = 1) const {
        std::vector<NdiDoubleStep> s(size_t(times), NdiDoubleStep{type, connections, {}});
        push(s.data(), times);
    }
};

NdiDoubleFrame tight(int w, int h, uint32_t fourcc, int64_t timestamp = 0, uint8_t alpha = 255) {
    // The stride is width × 4 and the buffer holds exactly the rows: 8 × 4 pixels give a stride of
    // 32 and 128 bytes.
    return {w, h, fourcc, 30, 1, w * 4, int64_t(w) * 4 * h, timestamp, alpha};
}

std::unique_ptr<NdiSdkSource> connected_source(const Double& d, const char* name = "Stage") {
    auto s = create_sdk_source(d.lib, name);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? std::move(*s) : nullptr;
}

TEST(NdiConnect, AsksForRgbaAtTheHighestBandwidthFromTheChosenSender) {
    const Double d = Double::load("Desk,Stage@10.0.0.3:5961,Stage@10.0.0.3:5961");
    ASSERT_TRUE(d.lib);
    {
        // The inner scope destroys the source, so the counter after it can show that the runtime
        // receiver went with it.
        auto s = connected_source(d);
        ASSERT_TRUE(s);
        const auto st = d.stats();
        EXPECT_STREQ(st.last_name, "Stage");
        EXPECT_STREQ(st.last_address, "10.0.0.3:5961");
        EXPECT_EQ(st.last_color_format, 2);
        EXPECT_EQ(st.last_bandwidth, 100);
        EXPECT_FALSE(st.last_allow_fields);
        // The finder is gone before the receiver exists.
        EXPECT_EQ(st.finders_created, 1);
        EXPECT_EQ(st.finders_destroyed, 1);
    }
    EXPECT_EQ(d.stats().receivers_destroyed, 1);
    ::setenv("VANTREL_NDI_DOUBLE_SENDERS", "Desk", 1);
    // Desk is announced without an address, and the runtime must then be given a null address, not
    // an empty string. The temporary source ends with the statement; the double's record of the
    // call stays.
    ASSERT_TRUE(connected_source(d, "Desk"));
    EXPECT_TRUE(d.stats().last_address_null);
}

TEST(NdiConnect, ReportsEachWayAConnectionFails) {
    const Double d = Double::load("Stage@a,Stage@b,Desk");
    ASSERT_TRUE(d.lib);
    struct Case {
        const char* fail;
        const char* name;
        NdiConnectError error;
    };
    // The first three cases make one runtime call fail by name and ask for a sender that exists,
    // so the injected failure alone decides the error. "desk" differs from the announced name in
    // case.
    const Case cases[] = {
        {"initialize", "Desk", {Kind::RuntimeUnavailable, {}}},
        {"find_create", "Desk", {Kind::Failed, "NDIlib_find_create_v2 returned null"}},
        {"recv_create", "Desk", {Kind::Failed, "NDIlib_recv_create_v3 returned null"}},
        {"", "desk", {Kind::SourceNotFound, {}}},
        {"",
         "Stage",
         {Kind::Failed, "multiple NDI sources named \"Stage\"; rename one source to disambiguate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        ::setenv("VANTREL_NDI_DOUBLE_FAIL", c.fail, 1);
        auto r = connect_with_lib(d.lib, c.name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    ::unsetenv("VANTREL_NDI_DOUBLE_FAIL");
    // Equal counts show that a created finder is released whichever way the connection fails. No
    // receiver is counted, since an unknown or ambiguous name is refused before one is created.
    const auto st = d.stats();
    EXPECT_EQ(st.finders_created, st.finders_destroyed);
    EXPECT_EQ(st.receivers_created, 0);
}

TEST(NdiConnect, WithoutARuntimeTheConnectionIsRuntimeUnavailable) {
    // An earlier test in this process may have pointed V6 at the double, so the variables are
    // cleared before the loader is asked.
    for (const char* v : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5", "NDI_RUNTIME_DIR_V4"})
        ::unsetenv(v);
    if (ndi_lib()) GTEST_SKIP() << "an NDI runtime is installed on this machine";
    auto r = connect("Stage");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (NdiConnectError{Kind::RuntimeUnavailable, {}}));
}

// Every refused frame is given back unread and still counts as a sign of life.
TEST(NdiCapture, GivesBackRefusedFramesAndKeepsTheConnection) {
    const Double d = Double::load("Stage");
    ASSERT_TRUE(d.lib);
    auto s = connected_source(d);
    ASSERT_TRUE(s);
    struct Case {
        const char* what;
        // The seventh value is the size of the buffer behind the frame, 64 bytes here, and −1 asks
        // for a null data pointer.
        NdiDoubleFrame frame;
    };
    // Each claims more than the 64 bytes behind it, or is unreadable.
    const Case cases[] = {
        {"zero size", {0, 0, BGRA, 30, 1, 0, 64, 0, 255}},
        {"huge width", {16385, 1, BGRA, 30, 1, 16385 * 4, 64, 0, 255}},
        {"huge frame", {16384, 16384, BGRA, 30, 1, 16384 * 4, 64, 0, 255}},
        {"stride below width", {16, 4, BGRA, 30, 1, 60, 64, 0, 255}},
        {"negative stride", {4, 4, BGRA, 30, 1, -16, 64, 0, 255}},
        {"unknown format", {4, 4, UYVY, 30, 1, 16, 64, 0, 255}},
        {"null data", {4, 4, BGRA, 30, 1, 16, -1, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Then the sender is silent with no connection: the third silent
        // capture loses it only when the refused frame counted as connected
        // and restarted the count.
        d.video(c.frame, 0);
        d.silence(0, 0, 3);
        // Four captures use up the four steps: the refused frame and the first two silent ones
        // give nothing, and the third silent one is the loss. The same source serves the next
        // case, whose refused frame starts the count afresh.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::holds_alternative<CaptureNothing>(s->capture(NDI_CAPTURE_TIMEOUT)));
        EXPECT_TRUE(std::holds_alternative<CaptureLost>(s->capture(NDI_CAPTURE_TIMEOUT)));
    }
    const auto st = d.stats();
    EXPECT_EQ(st.video_returned, 7);
    EXPECT_EQ(st.frees, 7);
    EXPECT_EQ(st.foreign_frees, 0);

    // A good frame is copied out, then the runtime's buffer is given back.
    d.video({1920, 1080, BGRA, 25, 1, 7936, int64_t(7936) * 1080, 0, 200});
    auto got = s->capture(NDI_CAPTURE_TIMEOUT);
    ASSERT_TRUE(std::holds_alternative<OwnedNdiFrame>(got));
    // The free is counted before the conversion below, so the conversion works on the copy alone.
    EXPECT_EQ(d.stats().frees, 8);
    auto rgba = to_rgba_video_frame(std::get<OwnedNdiFrame>(std::move(got)));
    ASSERT_TRUE(rgba);
    ASSERT_EQ(rgba->bytes.size(), size_t(7680) * 1080);
    const uint8_t* last = rgba->bytes.data() + (size_t(1079) * 1920 + 1919) * 4;
    // The pattern's formula at the last pixel: 4 × 1919 + 3 × 1079 = 10913, which wraps to 161.
    // BGRA puts red at byte 2, so the first output byte is 163.
    const auto src = [](int c) { return uint8_t(4 * 1919 + c + 3 * 1079); };
    EXPECT_EQ(last[0], src(2));
    EXPECT_EQ(last[1], src(1));
    EXPECT_EQ(last[2], src(0));
    EXPECT_EQ(last[3], 200);
}

TEST(NdiCapture, LosesTheSenderOnAnErrorOrThreeSilentCapturesWithoutConnections) {
    const Double d = Double::load("Stage");
    ASSERT_TRUE(d.lib);
    // The order must match the alternatives of the capture result, because the test compares
    // index() with these values.
    enum R { Frame, Nothing, Lost };
    struct Step {
        int32_t type;
        int32_t connections;
        R result;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Types 0, 2 and 3 carry no frame and count alike, and 4 is an immediate loss even with a
    // connection. In the restart case the silent count runs 1, 2, 0, 1, 2, 3 after the frame, and
    // the 3 is the loss. A source that was never connected does not count, so four silent captures
    // change nothing.
    const Case cases[] = {
        {"never connected waits",
         {{0, 0, Nothing}, {0, 0, Nothing}, {0, 0, Nothing}, {0, 0, Nothing}}},
        {"third silent capture after a frame",
         {{1, 1, Frame}, {0, 0, Nothing}, {0, 0, Nothing}, {0, 0, Lost}}},
        {"a connection in between restarts the count",
         {{1, 1, Frame},
          {0, 0, Nothing},
          {0, 0, Nothing},
          {0, 1, Nothing},
          {0, 0, Nothing},
          {2, 0, Nothing},
          {0, 0, Lost}}},
        {"connected without frames, then gone",
         {{0, 1, Nothing}, {0, 0, Nothing}, {3, 0, Nothing}, {0, 0, Lost}}},
        {"an error frame type", {{4, 1, Lost}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new source for each case, because whether it was ever connected and its silent count
        // are kept between captures.
        auto s = connected_source(d);
        ASSERT_TRUE(s);
        for (const Step& st : c.steps) {
            if (st.type == 1) {
                d.video(tight(2, 2, BGRX), st.connections);
            } else {
                d.silence(st.type, st.connections);
            }
        }
        size_t i = 0;
        for (const Step& st : c.steps) {
            auto r = s->capture(NDI_CAPTURE_TIMEOUT);
            EXPECT_EQ(r.index(), size_t(st.result)) << "step " << i++;
        }
    }
}

struct CountingSink final : video::DecodedFrameSink {
    // Atomic because publish can run on the receiver thread while the test reads, as well as on
    // the test's own thread during poll.
    std::atomic<int> published{0};
    std::atomic<uint64_t> last_pts{0};
    bool publish(video::VideoSnapshotPayload payload) override {
        if (auto* f = std::get_if<video::VideoFrame>(&payload.value))
            last_pts = f->pts.as_nanos_u64();
        ++published;
        return true;
    }
};

// The wake callback is a plain function pointer and cannot capture, so the count is global. It is
// not reset, and the test compares it with an earlier reading.
std::atomic<int> wakes{0};
void count_wake() {
    ++wakes;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
    const auto end = vantrel::testing::deadline(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check, so a condition that came true during the final sleep is not reported as a
    // timeout.
    return f();
}

std::expected<std::unique_ptr<NdiReceiver>, NdiConnectError> start(const Double& d,
                                                                   const char* name = "Stage") {
    return NdiReceiver::try_start_with_source_factory(
        [lib = d.lib, n = std::string(name)]()
            -> std::expected<std::unique_ptr<NdiFrameSource>, NdiConnectError> {
            auto s = create_sdk_source(lib, n);
            if (!s) return std::unexpected(s.error());
            return std::unique_ptr<NdiFrameSource>(std::move(*s));
        },
        NDI_CAPTURE_TIMEOUT, &count_wake);
}

TEST(NdiReceiver, PublishesNumberedFramesToTheLayerAndReportsTheLoss) {
    const Double d = Double::load("Stage");
    ASSERT_TRUE(d.lib);
    auto r = start(d);
    ASSERT_TRUE(r) << r.error().message;
    auto& rx = **r;
    EXPECT_FALSE(rx.latest_frame());
    EXPECT_FALSE(rx.debug_info());
    EXPECT_TRUE(rx.is_playing());
    EXPECT_FALSE(rx.wakes_for_first_frame());  // no sink yet
    auto sink = std::make_shared<CountingSink>();
    EXPECT_TRUE(rx.attach_frame_sink(sink));
    EXPECT_TRUE(rx.wakes_for_first_frame());

    // Time stamps going backwards, a frame that cannot be read and a resize:
    // the layer sees frames 1, 2, 3 in the order they came.
    d.video(tight(8, 4, BGRA, 3000));
    d.video(tight(8, 4, BGRA, 1000));
    d.video({8, 4, BGRA, 30, 1, 16, 128, 0, 255});
    d.video(tight(6, 2, BGRX, 500, 0));
    ASSERT_TRUE(eventually([&] {
        auto f = rx.latest_frame();
        return f && f->pts == base::Duration::from_nanos(3);
    }));
    auto f = rx.latest_frame();
    EXPECT_EQ(f->width, 6u);
    EXPECT_EQ(f->height, 2u);
    // 6 × 2 × 4 = 48 bytes. The frame was sent with alpha 0, so the 255 below can only come from
    // the conversion.
    ASSERT_EQ(f->pixels.size(), 48u);
    EXPECT_EQ(f->pixels.data()[3], 255);  // alpha filled in
    EXPECT_EQ(f->pixels.data()[0], 2);    // red from the sender's byte 2
    EXPECT_FALSE(rx.wakes_for_first_frame());
    // The layer's poll admits the frame's size; from then on frames go
    // straight from the receiver thread to the sink.
    EXPECT_FALSE(rx.delivers_frames_directly());
    const auto snapshot = rx.poll();
    EXPECT_TRUE(snapshot.playing);
    EXPECT_EQ(sink->last_pts, 3u);
    EXPECT_TRUE(rx.delivers_frames_directly());
    ASSERT_TRUE(rx.poll_deadline());
    const auto info = rx.debug_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->position, base::Duration::from_nanos(3));
    EXPECT_EQ(info->anchor_elapsed, base::Duration::from_nanos(3));
    EXPECT_EQ(info->width, 6u);
    EXPECT_TRUE(info->playing);
    // Same 6 × 2 size as the admitted frame, so it needs no new poll: the sink must see number 4
    // while the test only waits.
    d.video(tight(6, 2, BGRX));
    EXPECT_TRUE(eventually([&] { return sink->last_pts == 4; }));
    // Storing and polling share the frame's bytes, never copy them.
    f = rx.latest_frame();
    EXPECT_EQ(video::into_rgba_frame(rx.poll())->pixels.storage(), f->pixels.storage());

    // The sender leaves: three silent captures without connections end the worker.
    const int wakes_before = wakes;
    d.silence(0, 0, 3);
    EXPECT_TRUE(eventually([&] { return rx.live_connection_lost(); }));
    EXPECT_FALSE(rx.is_playing());
    EXPECT_FALSE(rx.poll().playing);
    EXPECT_FALSE(rx.poll_deadline());
    EXPECT_GE(wakes - wakes_before, 2);  // ending, then ended
    // The lifecycle turns to ended after the source is destroyed, so once the loss shows the
    // counters can be read without waiting.
    EXPECT_EQ(d.stats().receivers_destroyed, 1);
    EXPECT_EQ(d.stats().frees, d.stats().video_returned);

    // A receiver made afterwards numbers its frames from 1 again.
    auto again = start(d);
    ASSERT_TRUE(again);
    d.video(tight(2, 2, BGRA, 99));
    ASSERT_TRUE(eventually([&] { return (*again)->latest_frame().has_value(); }));
    EXPECT_EQ((*again)->latest_frame()->pts, base::Duration::from_nanos(1));
}

TEST(NdiReceiver, ASenderThatStopsSendingStallsAndIsLost) {
    const Double d = Double::load("Stage", /*idle_connections=*/1);
    ASSERT_TRUE(d.lib);
    auto r = start(d);
    ASSERT_TRUE(r);
    auto& rx = **r;
    d.video(tight(4, 4, BGRA));  // 30 fps: the window stays at its 5 s floor
    ASSERT_TRUE(eventually([&] { return rx.latest_frame().has_value(); }));
    rx.poll();
    ASSERT_TRUE(rx.poll_deadline());
    // Copied now, because the deadline is empty once the connection is lost and the later
    // comparison needs it.
    const auto deadline = *rx.poll_deadline();
    // The window is 5 s from the frame; asking for 4 leaves one second for the waiting and polling
    // above.
    EXPECT_GE(deadline, base::Instant::now() + base::Duration::from_secs(4));
    EXPECT_TRUE(rx.is_playing());
    // The connection stays, frames do not come: past the window it is stale and the worker ends.
    EXPECT_TRUE(eventually([&] { return !rx.is_playing(); }, 9s));
    EXPECT_GE(base::Instant::now(), deadline);
    EXPECT_TRUE(eventually([&] { return rx.live_connection_lost(); }, 2s));
    EXPECT_EQ(d.stats().receivers_destroyed, 1);
}

TEST(NdiReceiver, DroppingItStopsAndJoinsItsThread) {
    const Double d = Double::load("Stage");
    ASSERT_TRUE(d.lib);
    auto r = start(d);
    ASSERT_TRUE(r);
    ASSERT_TRUE((*r)->attach_frame_sink(std::make_shared<CountingSink>()));
    // Runs the destructor, which joins the worker, so the counter is final on the next line
    // without waiting.
    r->reset();
    EXPECT_EQ(d.stats().receivers_destroyed, 1);
    auto unknown = start(d, "Nobody");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, Kind::SourceNotFound);
}

// A worker whose source throws still ends cleanly and says so.
TEST(NdiReceiver, AWorkerThatDiesBeforeReportingFailsTheConnect) {
    auto r = NdiReceiver::try_start_with_source_factory(
        []() -> std::expected<std::unique_ptr<NdiFrameSource>, NdiConnectError> {
            // The throw comes before any report, so the caller is released by the finished flag.
            // The text "boom" goes to the log, and the connect error carries a fixed message.
            throw std::runtime_error("boom");
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (NdiConnectError{Kind::Failed,
                                          "NDI receiver worker exited before startup completed"}));
}

}  // namespace
}  // namespace vantrel::media::live::ndi
