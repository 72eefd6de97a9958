/*
 * Tests the capture process end to end with real helper processes, using GStreamer test pipelines
 * in place of a camera. The receiver tests connect through a CameraReceiverRegistry whose opener
 * calls open_camera_process, then watch frames, log lines and the list of child processes. They
 * signal the helper directly to imitate crashes and hangs, and wait for it to be gone before they
 * end, since capture_children would otherwise count it in the next test. Start-up errors and the
 * wording of wait statuses are tested without a registry.
 */
#include "media/live/camera/camera_process.h"

#include <gst/gst.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/test_time.h"
#include "media/live/camera/camera_receiver.h"
#include "media/live/camera/testing/capture_process.h"

namespace vantrel::media::live::camera {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Tries cond every 5 ms, and once more after the limit, so a condition that comes true during the
// last sleep still counts.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 10000ms) {
    const auto end = ::vantrel::testing::deadline(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

using testing::capture_children;
using Lines = testing::LoggedLines;

// Builds a launch line giving 64 x 48 red RGBA frames. The text in between goes directly after the
// caps, so it must begin with " ! " or be empty. The names source and sink are the ones the other
// launch lines here use too.
std::string test_line(const std::string& between) {
    return "videotestsrc name=source is-live=true pattern=red ! "
           "video/x-raw,width=64,height=48,framerate=30/1" +
           between +
           " ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink emit-signals=false "
           "sync=false max-buffers=2 drop=true";
}

// Captures between by value because the registry calls the opener later, after this function has
// returned.
CameraSourceOpener in_process(std::string between = "") {
    return [between](const std::string& target, const std::atomic<bool>& cancel) {
        return open_camera_process(camera_capture_helper(), target, cancel, test_line(between));
    };
}

struct CameraProcess : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
        // The helper has to be built and lie beside the test program, unless another was set.
        ASSERT_TRUE(fs::exists(camera_capture_helper())) << camera_capture_helper();
    }
};

TEST_F(CameraProcess, FramesFromTheProcessReachTheLayerInTheSharedPages) {
    CameraReceiverRegistry registry(in_process());
    auto a = registry.connect_target_receiver("/dev/video7");
    ASSERT_TRUE(a) << a.error().alternate();
    auto b = registry.connect_target_receiver("/dev/video7");
    ASSERT_TRUE(b) << b.error().alternate();
    // Two receivers of one target share a single capture, so only one process runs.
    EXPECT_EQ(capture_children().size(), 1u);
    ASSERT_TRUE(eventually([&] {
        auto f = (*a)->latest_frame();
        return f && f->pts >= base::Duration::from_nanos(5);
    }));
    // Frames come round the ring: the helper writes a slot again only once
    // every frame on it has gone, so more frames pass than there are slots.
    std::set<const uint8_t*> pages;
    ASSERT_TRUE(eventually([&] {
        auto f = (*b)->latest_frame();
        if (!f) return false;
        pages.insert(f->pixels.data());
        return f->pts.as_nanos_u64() > 3 * CAMERA_PROCESS_SLOTS;
    }));
    // The program maps each slot's memfd once while the frame size stays the same, so at most 6
    // different addresses can turn up, however many frames pass.
    EXPECT_LE(pages.size(), CAMERA_PROCESS_SLOTS);
    auto f = (*a)->latest_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 64u);
    EXPECT_EQ(f->height, 48u);
    // Packed rows of 4 bytes a pixel: 64 * 48 * 4 = 12288 bytes, without the page rounding of the
    // memfd behind them.
    ASSERT_EQ(f->pixels.size(), 64u * 48 * 4);
    const uint8_t* p = f->pixels.data();
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_TRUE((*a)->is_playing());
    // The last layer's drop ends the process.
    a->reset();
    // a has already been reset, so this drops the last receiver, and the process must end without
    // a signal from the test.
    b->reset();
    EXPECT_TRUE(eventually([] { return capture_children().empty(); }));
}

TEST_F(CameraProcess, ACrashedCaptureEndsItsLayerAndNotTheProgram) {
    struct Case {
        const char* name;
        std::string between;  // what the test source passes through
        int signal;
        bool after_frames;
        // A capture that crashed before its first frame cannot be captured:
        // its layer fails with the reason; one that played is reconnected.
        bool fails_the_layer;
        // A crash is told by the process's end; a hang by the frames it no
        // longer sends, after which the process is killed.
        bool hangs = false;
    };
    // With drop-probability=1.0 the identity element discards every buffer, so the pipeline runs
    // but no frame arrives. SIGSTOP leaves the process alive with its socket open, which is how a
    // hang looks from the program.
    const std::vector<Case> cases = {
        {"segfault while playing", "", SIGSEGV, true, false},
        {"abort while playing", "", SIGABRT, true, false},
        {"segfault before the first frame", " ! identity drop-probability=1.0", SIGSEGV, false,
         true},
        {"hang while playing", "", SIGSTOP, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines log;
        CameraReceiverRegistry registry(in_process(c.between));
        auto a = registry.connect_target_receiver("/dev/video7");
        ASSERT_TRUE(a) << a.error().alternate();
        if (c.after_frames) {
            ASSERT_TRUE(eventually([&] { return bool((*a)->latest_frame()); }));
        }
        const auto children = capture_children();
        // Exactly one child is required, since the signal below goes to the first pid in the set.
        ASSERT_EQ(children.size(), 1u);
        const pid_t pid = *children.begin();
        ASSERT_EQ(::kill(pid, c.signal), 0);

        // Longer than the default limit because the hang is only noticed after 5 s without a
        // frame.
        ASSERT_TRUE(eventually([&] { return (*a)->live_connection_lost(); }, 20000ms));
        EXPECT_FALSE((*a)->is_playing());
        const std::string why =
            c.hangs ? "camera source sent no frame for 5s"
                    : fmt::format(
                          "camera capture stopped: capture process {} was killed by "
                          "signal {} (SIG{})",
                          pid, c.signal, ::sigabbrev_np(c.signal));
        EXPECT_TRUE(eventually([&] { return log.has(why + "; reconnecting"); })) << why;
        // A stopped process cannot react to its closed socket, so the hang case ends by SIGKILL
        // after the 3 s of kStopGrace, still within the 10 s allowed here.
        EXPECT_TRUE(eventually([&] { return !capture_children().contains(pid); }));
        auto snap = (*a)->poll();
        EXPECT_FALSE(snap.playing);
        if (c.fails_the_layer) {
            ASSERT_TRUE(snap.terminal_event);
            EXPECT_EQ(snap.terminal_event->reason(),
                      "camera \"v4l2:/dev/video7\" cannot be captured: " + why);
        } else {
            EXPECT_FALSE(snap.terminal_event);
            // The usual reconnect: a fresh process, and frames again.
            auto again = registry.connect_target_receiver("/dev/video7");
            ASSERT_TRUE(again) << again.error().alternate();
            // A different worker shows that the registry did not hand back the lost connection.
            EXPECT_NE((*again)->worker(), (*a)->worker());
            EXPECT_TRUE(eventually([&] { return bool((*again)->latest_frame()); }));
            EXPECT_FALSE(capture_children().contains(pid));
        }
    }
    EXPECT_TRUE(eventually([] { return capture_children().empty(); }));
}

TEST_F(CameraProcess, StartUpFailuresComeBackAsTheConnectsError) {
    struct Case {
        const char* name;
        fs::path helper;
        std::string line;
        std::string starts_with;
        bool no_sender;
    };
    // The first case fails at the access test, before a process is started. The other two fail
    // inside the helper and come back as StartFailed without the no-sender flag, so the test also
    // covers how the error text crosses the socket.
    const std::vector<Case> cases = {
        {"no helper", "/nonexistent/vantrel-camera-capture", test_line(""),
         "camera capture helper /nonexistent/vantrel-camera-capture cannot be run", false},
        {"unparsable pipeline", camera_capture_helper(), "videotestsrc name=source ! nosuchelement",
         "failed to create camera capture pipeline for target \"v4l2:/dev/video7\"", false},
        {"pipeline ends at once", camera_capture_helper(),
         "videotestsrc name=source num-buffers=0 ! appsink name=sink",
         "camera capture pipeline for target \"v4l2:/dev/video7\" ended during startup", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::atomic<bool> cancel{false};
        auto s = open_camera_process(c.helper, "v4l2:/dev/video7", cancel, c.line);
        ASSERT_FALSE(s);
        // Only the beginning is compared, because the rest can hold system or GStreamer text.
        EXPECT_THAT(s.error().alternate(), ::testing::StartsWith(c.starts_with));
        EXPECT_EQ(camera_error_is_no_sender(s.error()), c.no_sender);
    }
    EXPECT_TRUE(eventually([] { return capture_children().empty(); }));
}

TEST(CameraProcessStatus, ReadsAsTheLogSaysIt) {
    // A wait status keeps the exit code in its second byte, so 3 << 8 is 768, an exit with 3. A
    // bare signal number in the low bits is a death by that signal.
    EXPECT_EQ(describe_wait_status(3 << 8), "exited with status 3");
    EXPECT_EQ(describe_wait_status(SIGSEGV), "was killed by signal 11 (SIGSEGV)");
    EXPECT_EQ(describe_wait_status(SIGKILL), "was killed by signal 9 (SIGKILL)");
}

}  // namespace
}  // namespace vantrel::media::live::camera
