/*
 * Covers the budget, the settle loop, the making of keys and whole discovery passes. V4L2 lookups
 * are pointed at temporary folders through `V4l2Roots`, while the whole passes use the real
 * GStreamer of the host. Two tests therefore skip themselves, one when the machine has a camera
 * and one when GStreamer has no PipeWire provider.
 */
#include "media/live/camera/camera_discovery.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "base/unique_fd.h"
#include "media/gst/gst_ref.h"

namespace vantrel::media::live::camera {
namespace {

using namespace std::chrono_literals;

TEST(CameraDiscovery, BudgetReportsCancelBeforeDeadline) {
    DiscoveryBudget open(base::Duration::from_secs(60));
    EXPECT_FALSE(open.check());
    // A zero timeout is spent at once because the check counts reaching the deadline as passing
    // it.
    DiscoveryBudget spent(base::Duration::from_secs(0));
    EXPECT_EQ(spent.check(), DiscoveryStop::DeadlineElapsed);
    // The deadline has already passed, so the next check shows that a cancel takes precedence.
    spent.signal()->cancel();
    EXPECT_EQ(spent.check(), DiscoveryStop::Cancelled);
    EXPECT_EQ(discovery_stop_text(DiscoveryStop::Cancelled), "discovery was cancelled");
    EXPECT_EQ(discovery_stop_text(DiscoveryStop::DeadlineElapsed), "discovery deadline elapsed");
}

TEST(CameraDiscovery, SettleLoopPollsUntilACameraAppearsOrTheWindowCloses) {
    DiscoveryBudget budget(base::Duration::from_secs(60));
    int polls = 0;
    auto late = camera_discovery_targets_after_settle(budget, [&] {
        // Two empty polls cost two waits of 50 ms, which fits in the 250 ms window; the third poll
        // ends the loop.
        return ++polls < 3 ? std::vector<std::string>{} : std::vector<std::string>{"cam"};
    });
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, std::vector<std::string>{"cam"});
    EXPECT_EQ(polls, 3);

    // Nothing in the window: an empty answer, not an error, after a few polls.
    polls = 0;
    auto none = camera_discovery_targets_after_settle(budget, [&] {
        ++polls;
        return std::vector<std::string>{};
    });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Waits last at least 50 ms, so the window allows six polls at most and the upper bound leaves
    // one spare. The low bound tolerates a slow machine.
    EXPECT_GE(polls, 2);
    EXPECT_LE(polls, 7);
}

TEST(CameraDiscovery, CancellingDuringAWaitEndsTheLoopWithTheCancelText) {
    DiscoveryBudget budget(base::Duration::from_secs(60));
    // The cancel comes once the loop has polled, so it lands inside a wait. A
    // loop that never polls still gets its cancel at the deadline, and fails
    // on `polled` rather than holding the join.
    std::promise<void> first_poll;
    // Taken before the thread starts, so that the thread only ever uses the future.
    auto polled_future = first_poll.get_future();
    std::atomic<bool> polled{false};
    std::thread canceller([&] {
        // The 10 s limit is far below the 60 s budget, so the loop still ends by cancel and not by
        // its own deadline.
        polled_future.wait_until(vantrel::testing::deadline(10s));
        budget.signal()->cancel();
    });
    auto r = camera_discovery_targets_after_settle(budget, [&] {
        // The exchange lets only the first poll set the promise; setting it twice would throw.
        if (!polled.exchange(true)) first_poll.set_value();
        return std::vector<std::string>{};
    });
    canceller.join();
    EXPECT_TRUE(polled.load());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "discovery was cancelled");

    // A zero budget is turned away at the first check, with the plain stop text.
    auto spent = discover_camera_targets_with_budget(DiscoveryBudget(base::Duration::from_secs(0)));
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().message(), "discovery deadline elapsed");
}

TEST(CameraDiscovery, MonitorDevicesGiveSortedKeysFallingBackFromSharedNodeNames) {
    char tmpl[] = "/tmp/vantrel-disc-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    V4l2Roots roots{root / "dev", root / "dev/v4l", root / "sys"};
    fs::create_directories(roots.v4l / "by-path");
    std::ofstream(roots.dev / "video0") << "";
    // The link target is relative to the link's own folder, so it leads from dev/v4l/by-path to
    // dev/video0 under the temporary root.
    fs::create_symlink("../../video0", roots.v4l / "by-path/usb-0:1-video-index0");
    // "zeta" and "alpha" are unique and stay as names. "shared" occurs twice, so one entry falls
    // back to its device path and the other to serial 8. "alpha2" is repeated with the same
    // serial, and its two equal keys merge into one "9".
    const std::vector<CameraTargetIdentity> ids = {
        {"zeta", "5", std::nullopt},    {"alpha", "6", std::nullopt},
        {"shared", "7", "/dev/video0"}, {"shared", "8", "/sys/video0"},
        {"alpha2", "9", std::nullopt},  {"alpha2", "9", std::nullopt},
    };
    // A device path outside /dev/ is no V4L2 path: only its serial names it.
    const auto keys = camera_targets_from_identities(ids, roots);
    EXPECT_EQ(keys, (std::vector<std::string>{"8", "9", "alpha", "v4l2:/dev/video0", "zeta"}));
    fs::remove_all(root);
}

TEST(CameraDiscovery, WithoutCamerasTheHostAnswersWithNoneAndTheFallbackFindsLinks) {
    for (auto& e : fs::directory_iterator("/dev")) {
        if (v4l2_resolved_device_is_video_node(e.path()))
            GTEST_SKIP() << "this machine has a camera";
    }
    char tmpl[] = "/tmp/vantrel-disc-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    V4l2Roots roots{root / "dev", root / "dev/v4l", root / "sys"};
    fs::create_directories(roots.dev);
    // The timeout leaves room for the full 250 ms settle window, which an empty host uses up, and
    // for starting the monitor. The link folders do not exist yet, and that must give an empty
    // list, not an error.
    auto none = discover_camera_targets_with_budget(
        DiscoveryBudget(base::Duration::from_millis(1500)), roots);
    ASSERT_TRUE(none) << none.error().alternate();
    EXPECT_TRUE(none->empty());

    fs::create_directories(roots.v4l / "by-path");
    // An ordinary empty file stands in for the device node.
    std::ofstream(roots.dev / "video3") << "";
    fs::create_symlink("../../video3", roots.v4l / "by-path/platform-vivid.0-video-index0");
    auto one = discover_camera_targets_with_budget(
        DiscoveryBudget(base::Duration::from_millis(1500)), roots);
    ASSERT_TRUE(one) << one.error().alternate();
    // The key holds the path of the link, not the video3 it leads to, so it does not depend on the
    // number the device was given.
    EXPECT_EQ(*one, std::vector<std::string>{
                        "v4l2:" + (roots.v4l / "by-path/platform-vivid.0-video-index0").string()});
    fs::remove_all(root);
}

// GStreamer's PipeWire provider, started with no daemon to reach, loads and
// unloads its client modules at every pass: it takes part in a pass only while
// the daemon's socket is in the runtime folder.
TEST(CameraDiscovery, ThePipeWireProviderTakesPartOnlyWhileItsDaemonsSocketIsThere) {
    // The registry lookup below needs GStreamer to be initialised.
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    auto rank = [] {
        auto f = gst::GstRef<GstPluginFeature>::adopt(
            gst_registry_lookup_feature(gst_registry_get(), "pipewiredeviceprovider"));
        return f ? std::optional(gst_plugin_feature_get_rank(f.get())) : std::nullopt;
    };
    if (!rank()) GTEST_SKIP() << "GStreamer has no PipeWire provider here";
    base::test_support::TempDir runtime("vantrel-runtime");
    base::test_support::TempDir root("vantrel-disc");
    const V4l2Roots roots{root.path() / "dev", root.path() / "dev/v4l", root.path() / "sys"};
    struct Env {
        const char* name;
        std::optional<std::string> was;
    } saved[] = {{"XDG_RUNTIME_DIR", {}}, {"PIPEWIRE_RUNTIME_DIR", {}}, {"PIPEWIRE_REMOTE", {}}};
    // Clearing all three keeps the host's own daemon out of the test. XDG_RUNTIME_DIR is then set
    // to a folder without a socket, and the lookup stops there.
    for (auto& e : saved) {
        if (const char* v = std::getenv(e.name)) e.was = v;
        ::unsetenv(e.name);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // The discovery result is ignored; what counts is the rank that the pass leaves behind.
    auto pass = [&] {
        (void)discover_camera_targets_with_budget(
            DiscoveryBudget(base::Duration::from_millis(1500)), roots);
        return *rank();
    };
    EXPECT_EQ(pass(), guint{GST_RANK_NONE});

    // A socket that refuses connections: the provider is asked and fails at once.
    const auto socket_path = runtime.path() / "pipewire-0";
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    // Binding creates the socket file, and without a call to listen a connection is refused. The
    // file alone is enough for the provider to take part.
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // The first pass lowered the rank, so this also shows that the registered one was remembered
    // and put back.
    EXPECT_GT(pass(), guint{GST_RANK_NONE});

    fd.reset();
    // Closing a Unix socket leaves its file in place, so it must be removed for the daemon to
    // count as gone.
    fs::remove(socket_path);
    EXPECT_EQ(pass(), guint{GST_RANK_NONE});
    // A variable that was unset before is unset again, not left as an empty string.
    for (const auto& e : saved) {
        if (e.was)
            ::setenv(e.name, e.was->c_str(), 1);
        else
            ::unsetenv(e.name);
    }
}

}  // namespace
}  // namespace vantrel::media::live::camera
