// vivid in the device VM: discovery names the camera by its udev by-path link,
// that key plays through the camera's own registry and capture loop, the
// capture holds no more descriptors over time, and a camera that goes away
// is reported lost, no longer discovered, and found again when it returns.
// Through the PipeWire daemon the VM runs, the same camera is named by its
// PipeWire node name and captured by pipewiresrc; and a YUY2 node that
// another program serves, as most USB webcams do, plays without taking the
// process down. Every capture runs in the program's capture process: the
// camera plays through it at its mode, and a crash of it ends only the
// layer, which connects again.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/media_environment.h"
#include "base/testing/test_time.h"
#include "media/live/camera/camera_discovery.h"
#include "media/live/camera/camera_receiver.h"
#include "media/live/camera/testing/capture_process.h"
#include "tests/device/require_device.h"
#include "tests/device/vivid.h"

namespace vantrel::media::live::camera {
namespace {

using namespace std::chrono_literals;
constexpr const char* kKey = "v4l2:/dev/v4l/by-path/platform-vivid.0-video-index0";

template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 30000ms) {
    const auto end = vantrel::testing::deadline(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

size_t open_fds() {
    size_t n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Descriptors open on a video node in `process` ("self" or a pid).
size_t open_video_nodes_of(const std::string& process) {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/" + process + "/fd", ec)) {
        const auto target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string().starts_with("/dev/video")) ++n;
    }
    return n;
}

// Those of this process and of its capture processes, which hold the camera.
size_t open_video_nodes() {
    size_t n = open_video_nodes_of("self");
    for (pid_t pid : testing::capture_children()) n += open_video_nodes_of(std::to_string(pid));
    return n;
}

// The VM runs code several times slower than the host: a wider budget than a pass's.
base::Result<std::vector<std::string>> discover() {
    return discover_camera_targets_with_budget(DiscoveryBudget(base::Duration::from_secs(20)));
}

// `key` and `alias` name one capture, whose frames arrive at a drawable size
// and move on; both receivers and the first frame, for the caller's checks.
struct SharedCapture {
    std::unique_ptr<CameraReceiver> rx, again;
    video::VideoFrame first;
};
void connect_shared_capture(CameraReceiverRegistry& registry, const std::string& key,
                            const std::string& alias, SharedCapture& out) {
    auto rx = registry.connect_target_receiver(key);
    ASSERT_TRUE(rx) << rx.error().alternate();
    auto again = registry.connect_target_receiver(alias);
    ASSERT_TRUE(again) << again.error().alternate();
    out.rx = std::move(*rx);
    out.again = std::move(*again);
    EXPECT_EQ(out.rx->worker(), out.again->worker());

    ASSERT_TRUE(eventually([&] { return out.rx->latest_frame().has_value(); }));
    out.first = *out.rx->latest_frame();
    EXPECT_GT(out.first.width, 0u);
    EXPECT_LE(out.first.width, 1920u);
    EXPECT_LE(out.first.height, 1080u);
    EXPECT_EQ(out.first.pixels.size(), size_t(out.first.width) * out.first.height * 4);
    ASSERT_TRUE(eventually([&] { return out.rx->latest_frame()->pts > out.first.pts; }));
}

TEST(VividCapture, DiscoveredByItsByPathKeyAndPlayedWithoutDescriptorGrowth) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    auto keys = discover();
    ASSERT_TRUE(keys) << keys.error().alternate();
    EXPECT_NE(std::find(keys->begin(), keys->end(), kKey), keys->end())
        << ::testing::PrintToString(*keys);

    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    // The same device by its node name shares the capture.
    SharedCapture capture;
    ASSERT_NO_FATAL_FAILURE(connect_shared_capture(registry, kKey, "/dev/video0", capture));

    const size_t before = open_fds();
    // However slowly a loaded guest delivers them, wait until 50 frames went
    // by: a descriptor kept per frame would show.
    size_t frames_seen = 0;
    auto last_pts = capture.first.pts;
    ASSERT_TRUE(eventually(
        [&] {
            const auto pts = capture.rx->latest_frame()->pts;
            if (pts != last_pts) ++frames_seen;
            last_pts = pts;
            return frames_seen >= 50;
        },
        60000ms))
        << "the camera's frames stopped advancing after " << frames_seen;
    EXPECT_TRUE(capture.rx->is_playing());
    // A descriptor kept per frame would show as dozens; GStreamer may open
    // a poll descriptor of its own lazily.
    EXPECT_LE(open_fds(), before + 2);
}

TEST(VividCapture, DroppingTheLastReceiverClosesTheDevice) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    // As the program's start-up does, before any thread reads the environment.
    base::release_v4l2_captures_on_stop();
    ASSERT_EQ(open_video_nodes(), 0u);
    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto rx = registry.connect_target_receiver(kKey);
        ASSERT_TRUE(rx) << rx.error().alternate();
        ASSERT_TRUE(eventually([&] { return (*rx)->latest_frame().has_value(); }));
        EXPECT_GE(open_video_nodes(), 1u);
        rx->reset();
        // Another program may take the camera as soon as the show lets it go.
        EXPECT_TRUE(eventually([] { return open_video_nodes() == 0; }, 2000ms))
            << open_video_nodes() << " descriptors still open on the camera";
    }
}

// Opaque, and more than a flat fill: vivid draws colour bars.
bool shows_a_picture(const video::VideoFrame& f) {
    std::set<uint32_t> colours;
    const uint8_t* row = f.pixels.data() + size_t(f.height / 2) * f.width * 4;
    for (uint32_t x = 0; x < f.width; ++x) {
        if (row[x * 4 + 3] != 0xff) return false;
        colours.insert(uint32_t(row[x * 4]) << 16 | uint32_t(row[x * 4 + 1]) << 8 | row[x * 4 + 2]);
    }
    return colours.size() >= 4;
}

TEST(VividCapture, PlaysThroughItsCaptureProcessAndOutlivesItsCrash) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    // The webcam input's largest mode within 1920x1080 runs at 5/1, which the
    // VM converts with time to spare.
    ASSERT_TRUE(::vantrel::testing::select_vivid_input("Webcam 0"));
    struct Restore {
        ~Restore() { ::vantrel::testing::select_vivid_input("TV 0"); }
    } restore;
    testing::LoggedLines log;
    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    auto rx = registry.connect_target_receiver(kKey);
    ASSERT_TRUE(rx) << rx.error().alternate();
    ASSERT_TRUE(eventually([&] { return (*rx)->latest_frame().has_value(); }));
    // The mode the capture process chose is in this program's log.
    EXPECT_THAT(log.find("camera mode for "), ::testing::EndsWith(": 1920x1080 raw 5/1 fps"));
    const auto first = *(*rx)->latest_frame();
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.height, 1080u);
    EXPECT_TRUE(shows_a_picture(first));
    ASSERT_TRUE(eventually([&] { return (*rx)->latest_frame()->pts > first.pts; }));
    // The capture process holds the camera; this one only its frames.
    const auto children = testing::capture_children();
    ASSERT_EQ(children.size(), 1u);
    const pid_t pid = *children.begin();
    EXPECT_EQ(open_video_nodes_of("self"), 0u);
    EXPECT_GE(open_video_nodes_of(std::to_string(pid)), 1u);

    ASSERT_EQ(::kill(pid, SIGSEGV), 0);
    ASSERT_TRUE(eventually([&] { return (*rx)->live_connection_lost(); }));
    EXPECT_TRUE(
        log.has(fmt::format("camera capture stopped: capture process {} was killed by signal 11 "
                            "(SIGSEGV); reconnecting",
                            pid)));
    // A camera that played is connected again, not failed; the device was
    // let go with the process.
    EXPECT_FALSE((*rx)->poll().terminal_event);
    EXPECT_TRUE(eventually([] { return open_video_nodes() == 0; }));
    auto again = registry.connect_target_receiver(kKey);
    ASSERT_TRUE(again) << again.error().alternate();
    ASSERT_TRUE(eventually([&] { return (*again)->latest_frame().has_value(); }));
    EXPECT_TRUE(shows_a_picture(*(*again)->latest_frame()));
    EXPECT_FALSE(testing::capture_children().contains(pid));
}

// Unloading the module takes the camera away for good; loading it with the
// VM's settings plugs it in again.
int unload_vivid() {
    return std::system("rmmod vivid && udevadm settle --timeout=60");
}

int load_vivid() {
    const char* modules = std::getenv("VANTREL_VM_MODULES");
    if (!modules) return -1;
    const std::string cmd = std::string("modprobe -d '") + modules +
                            "' vivid n_devs=1 node_types=0x1 input_types=0x81 && udevadm settle "
                            "--timeout=60";
    return std::system(cmd.c_str());
}

// The steps of an unplug, run in a child process: each failure exits with its own code.
enum UnplugStep : int {
    kUnplugged = 0,
    kFirstConnect,
    kFirstFrame,
    kDisconnectControl,
    kNeverLost,
    kStillPlaying,
    kConnectsWhileGone,
    kNotNoSender,
};

int unplug_in_this_process() {
    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    auto rx = registry.connect_target_receiver(kKey);
    if (!rx) return kFirstConnect;
    if (!eventually([&] { return (*rx)->latest_frame().has_value(); })) return kFirstFrame;
    // vivid plugs itself in again once its last user lets go, which the
    // capture process is when it ends: this process stays a user, so the
    // camera stays gone as an unplugged one does.
    struct Held {
        int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
        ~Held() {
            if (fd >= 0) ::close(fd);
        }
    } held;
    if (held.fd < 0) return kDisconnectControl;
    if (!::vantrel::testing::disconnect_vivid()) return kDisconnectControl;
    if (!eventually([&] { return (*rx)->live_connection_lost(); })) return kNeverLost;
    if ((*rx)->is_playing()) return kStillPlaying;
    rx->reset();
    auto gone = registry.connect_target_receiver(kKey);
    if (gone) return kConnectsWhileGone;
    if (!camera_error_is_no_sender(gone.error())) {
        fprintf(stderr, "unplugged camera error: %s\n", gone.error().alternate().c_str());
        return kNotNoSender;
    }
    return kUnplugged;
}

TEST(VividCapture, ACameraThatGoesAwayIsLostDroppedAndFoundAgainWhenItReturns) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    // The unplug runs in a child so that this process holds nothing of the
    // camera when the module is reloaded.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(unplug_in_this_process());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), kUnplugged) << "unplug step failed (see UnplugStep)";

    // The disconnected node keeps its links until the module goes.
    ASSERT_EQ(unload_vivid(), 0);
    auto keys = discover();
    ASSERT_TRUE(keys) << keys.error().alternate();
    EXPECT_EQ(std::find(keys->begin(), keys->end(), kKey), keys->end())
        << ::testing::PrintToString(*keys);

    ASSERT_EQ(load_vivid(), 0);
    auto back = discover();
    ASSERT_TRUE(back) << back.error().alternate();
    EXPECT_NE(std::find(back->begin(), back->end(), kKey), back->end())
        << ::testing::PrintToString(*back);
    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    auto replayed = registry.connect_target_receiver(kKey);
    ASSERT_TRUE(replayed) << replayed.error().alternate();
    EXPECT_TRUE(eventually([&] { return (*replayed)->latest_frame().has_value(); }));
}

// WirePlumber names a V4L2 camera's node after the device's bus path, so the
// name stays when /dev/videoN numbers move; the object serial changes with
// every start of the daemon.
constexpr const char* kPipeWireNode = "v4l2_input.platform-vivid.0";

// Processes (the PipeWire daemon among them) that hold a video node open.
size_t video_node_holders() {
    size_t n = 0;
    std::error_code ec;
    for (auto& p : fs::directory_iterator("/proc", ec)) {
        std::error_code fd_ec;
        for (auto& e : fs::directory_iterator(p.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(e.path(), link_ec).string().starts_with("/dev/video")) {
                ++n;
                break;
            }
        }
    }
    return n;
}

std::string command_output(const char* command) {
    std::string out;
    if (FILE* f = ::popen(command, "r")) {
        char buf[4096];
        size_t got = 0;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
        ::pclose(f);
    }
    return out;
}

TEST(PipeWireCamera, FoundByItsNodeNameAndCapturedThroughPipewiresrc) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    VANTREL_REQUIRE_PIPEWIRE();
    // PipeWire's provider reports the camera by its node name. WirePlumber
    // may still be making the node of a camera that was plugged in again, so
    // passes are repeated as the LIVE list's are.
    base::Result<std::vector<std::string>> keys;
    const auto has = [&](const char* key) {
        return keys && std::find(keys->begin(), keys->end(), key) != keys->end();
    };
    eventually([&] {
        keys = discover();
        return has(kPipeWireNode);
    });
    ASSERT_TRUE(keys) << keys.error().alternate();
    ASSERT_TRUE(has(kPipeWireNode)) << ::testing::PrintToString(*keys);
    ASSERT_EQ(CameraCaptureTarget::parse(kPipeWireNode).kind, CameraCaptureTarget::Kind::PipeWire);

    {
        CameraReceiverRegistry registry;
        registry.startup_limit = base::Duration::from_secs(30);
        // The prefixed key names the same capture.
        SharedCapture capture;
        ASSERT_NO_FATAL_FAILURE(connect_shared_capture(
            registry, kPipeWireNode, std::string("pipewire:") + kPipeWireNode, capture));
        EXPECT_TRUE(capture.rx->is_playing());
        // The daemon holds the camera; this process only its stream, which
        // PipeWire lists under the program's client name.
        EXPECT_EQ(open_video_nodes(), 0u);
        EXPECT_NE(command_output("pw-dump 2>/dev/null").find("Vantrel Camera"), std::string::npos);
    }
    // PipeWire lets the camera go once it idles, for the tests that open it directly.
    EXPECT_TRUE(eventually([] { return video_node_holders() == 0; }))
        << "PipeWire kept the camera open";
}

// A PipeWire camera node served by a GStreamer pipeline of its own, in the
// format given; ended with the test.
class PipeWireTestNode {
  public:
    PipeWireTestNode(const std::string& name, const std::string& format) {
        const std::string caps =
            "video/x-raw,format=" + format + ",width=640,height=480,framerate=30/1";
        const std::string props =
            "stream-properties=props,media.class=Video/Source,node.name=" + name;
        std::vector<std::string> args = {
            "gst-launch-1.0", "-q",           "videotestsrc", "is-live=true", "!", caps, "!",
            "pipewiresink",   "mode=provide", props};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~PipeWireTestNode() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

bool opaque(const video::VideoFrame& f) {
    for (size_t i = 3; i < f.pixels.size(); i += 4) {
        if (f.pixels.data()[i] != 0xff) return false;
    }
    return true;
}

TEST(PipeWireCamera, AYuy2NodePlaysItsFramesThroughRepeatedConnects) {
    VANTREL_REQUIRE_PIPEWIRE();
    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    // Each connect negotiates a stream anew; the converter used to read
    // buffers PipeWire had taken back and kill the process within seconds,
    // and a stream renegotiated under the capture sent nothing more. A node
    // of its own per connect: once a consumer process has left a
    // pipewiresink node (Debian 12) while it streamed, as a capture process
    // that is closed does, the node sends no more frames to anyone; and it
    // may drop the link of its first consumer soon after it starts.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bool played = false;
        for (int attempt = 0; attempt < 4 && !played; ++attempt) {
            SCOPED_TRACE(attempt);
            const std::string node_name =
                "vantrel-yuy2-camera-" + std::to_string(round) + "-" + std::to_string(attempt);
            PipeWireTestNode node(node_name, "YUY2");
            ASSERT_TRUE(node.started());
            ASSERT_TRUE(eventually([&] {
                return command_output("pw-cli ls Node 2>/dev/null").find(node_name) !=
                       std::string::npos;
            }));
            auto rx = registry.connect_target_receiver("pipewire:" + node_name);
            ASSERT_TRUE(rx) << rx.error().alternate();
            // The VM may start a stream slower than a capture's first-frame limit.
            eventually(
                [&] { return (*rx)->live_connection_lost() || (*rx)->latest_frame().has_value(); },
                90000ms);
            if (!(*rx)->latest_frame()) continue;
            const auto first = *(*rx)->latest_frame();
            EXPECT_EQ(first.width, 640u);
            EXPECT_EQ(first.height, 480u);
            EXPECT_TRUE(opaque(first));
            // Frames keep coming well past the stream's start, and the
            // capture never ends meanwhile (a stall of 5 s would end it): 300
            // of them are ten seconds of the node's rate.
            bool lost = false;
            eventually(
                [&] {
                    lost = lost || (*rx)->live_connection_lost();
                    return lost || (*rx)->latest_frame()->pts >=
                                       first.pts + base::Duration::from_nanos(300);
                },
                60000ms);
            played =
                !lost && (*rx)->latest_frame()->pts >= first.pts + base::Duration::from_nanos(300);
        }
        EXPECT_TRUE(played) << "no connect played 300 frames";
    }
}

}  // namespace
}  // namespace vantrel::media::live::camera
