// vivid in the device VM: discovery names the camera by its udev by-path link,
// that key plays through the camera's own registry and capture loop, the
// capture holds no more descriptors over time, and a camera that goes away
// is reported lost, no longer discovered, and found again when it returns.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "media/video/camera/camera_discovery.h"
#include "media/video/camera/camera_receiver.h"
#include "tests/device/require_device.h"

namespace vantrel::media::video::camera {
namespace {

using namespace std::chrono_literals;
constexpr const char* kKey = "v4l2:/dev/v4l/by-path/platform-vivid.0-video-index0";

template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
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

// The VM runs code several times slower than the host: a wider budget than a pass's.
base::Result<std::vector<std::string>> discover() {
    return discover_camera_targets_with_budget(DiscoveryBudget(base::Duration::from_secs(20)));
}

TEST(VividCapture, DiscoveredByItsByPathKeyAndPlayedWithoutDescriptorGrowth) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    auto keys = discover();
    ASSERT_TRUE(keys) << keys.error().alternate();
    EXPECT_NE(std::find(keys->begin(), keys->end(), kKey), keys->end())
        << ::testing::PrintToString(*keys);

    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    auto rx = registry.connect_target_receiver(kKey);
    ASSERT_TRUE(rx) << rx.error().alternate();
    // The same device by its node name shares the capture.
    auto again = registry.connect_target_receiver("/dev/video0");
    ASSERT_TRUE(again) << again.error().alternate();
    EXPECT_EQ((*rx)->worker(), (*again)->worker());

    ASSERT_TRUE(eventually([&] { return (*rx)->latest_frame().has_value(); }));
    const auto first = *(*rx)->latest_frame();
    EXPECT_GT(first.width, 0u);
    EXPECT_LE(first.width, 1920u);
    EXPECT_LE(first.height, 1080u);
    EXPECT_EQ(first.pixels.size(), size_t(first.width) * first.height * 4);
    ASSERT_TRUE(eventually([&] { return (*rx)->latest_frame()->pts > first.pts; }));

    const size_t before = open_fds();
    std::this_thread::sleep_for(10s);
    EXPECT_TRUE((*rx)->is_playing());
    EXPECT_LE(open_fds(), before);
    EXPECT_GT((*rx)->latest_frame()->pts, first.pts);
}

// vivid's "Disconnect" control unregisters the node as if the camera were unplugged.
bool disconnect_vivid() {
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool done = false;
    while (::ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
        if (std::strcmp(reinterpret_cast<const char*>(q.name), "Disconnect") == 0) {
            v4l2_control c{q.id, 1};
            done = ::ioctl(fd, VIDIOC_S_CTRL, &c) == 0;
            break;
        }
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    return done;
}

// Unplugs and plugs in again: the module is unloaded and loaded with the VM's settings.
int reload_vivid() {
    const char* modules = std::getenv("VANTREL_VM_MODULES");
    if (!modules) return -1;
    const std::string cmd = std::string("rmmod vivid && modprobe -d '") + modules +
                            "' vivid n_devs=1 node_types=0x1 input_types=0x81 && udevadm settle "
                            "--timeout=60";
    return std::system(cmd.c_str());
}

TEST(VividCapture, ACameraThatGoesAwayIsLostDroppedAndFoundAgainWhenItReturns) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    CameraReceiverRegistry registry;
    registry.startup_limit = base::Duration::from_secs(30);
    auto rx = registry.connect_target_receiver(kKey);
    ASSERT_TRUE(rx) << rx.error().alternate();
    ASSERT_TRUE(eventually([&] { return (*rx)->latest_frame().has_value(); }));
    ASSERT_TRUE(disconnect_vivid());
    ASSERT_TRUE(eventually([&] { return (*rx)->live_connection_lost(); }));
    EXPECT_FALSE((*rx)->is_playing());
    rx->reset();
    auto keys = discover();
    if (keys) {
        EXPECT_EQ(std::find(keys->begin(), keys->end(), kKey), keys->end());
    }
    auto gone = registry.connect_target_receiver(kKey);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(camera_error_is_no_sender(gone.error())) << gone.error().alternate();

    ASSERT_EQ(reload_vivid(), 0);
    auto back = discover();
    ASSERT_TRUE(back) << back.error().alternate();
    EXPECT_NE(std::find(back->begin(), back->end(), kKey), back->end())
        << ::testing::PrintToString(*back);
    auto replayed = registry.connect_target_receiver(kKey);
    ASSERT_TRUE(replayed) << replayed.error().alternate();
    EXPECT_TRUE(eventually([&] { return (*replayed)->latest_frame().has_value(); }));
}

}  // namespace
}  // namespace vantrel::media::video::camera
