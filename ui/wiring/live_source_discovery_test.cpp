/*
 * Tests discovery in three layers: the camera option as a plain function, the snapshot with fake
 * finders on the test's own thread, and the worker with small passes on the kept thread. The
 * snapshot tests share a fixture whose configuration they change between runs, so the order of
 * steps inside such a test matters. Time limits are either 60 seconds, which a pass here does not
 * reach, or zero, which is spent at once, so no test has to sleep. The kept thread lives on from
 * one worker test to the next.
 */
#include "ui/wiring/live_source_discovery.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/named_thread.h"

namespace vantrel::ui::wiring {
namespace {

using core::app::LiveInputSource;
using K = core::app::LiveInputBackendKind;
using values::LiveSourceBackendDiscovery;
using Sources = std::vector<LiveInputSource>;

// The system's roots: this machine has no /dev/v4l, so V4L2 keys keep the path they were given.
media::live::camera::V4l2Roots empty_roots() {
    return {};
}

TEST(LiveSourceDiscovery, CameraTargetOptionIsOneCheckedKey) {
    // With /dev/v4l present the resolver could rewrite "/dev/video0" to a stable link, and the
    // expected keys below would depend on the machine.
    if (std::filesystem::exists("/dev/v4l")) GTEST_SKIP() << "this machine names its cameras";
    struct Case {
        const char* value;
        bool dmabuf;
        std::string key_or_error;
        bool ok;
    };
    // Accepted targets lose or gain a prefix on the way: "pipewire:55" becomes "55", "/dev/video0"
    // becomes "v4l2:/dev/video0", and the space in "pipewire-dmabuf: 9" is dropped. The same
    // DMA-BUF target without its switch is well formed and still refused.
    const std::vector<Case> cases = {
        {"/dev/video0", false, "v4l2:/dev/video0", true},
        {"camera://v4l2:/dev/video2", false, "v4l2:/dev/video2", true},
        {"pipewire:55", false, "55", true},
        {"node.cam", false, "node.cam", true},
        {"pipewire-dmabuf: 9", true, "pipewire-dmabuf:9", true},
        {"pipewire-dmabuf:9", false, "camera PipeWire DMA-BUF targets require --camera-dmabuf",
         false},
        {"ndi://Studio", false, "expected camera:// URI or raw camera target, got ndi:// URI",
         false},
        {"/dev/sda", false,
         "camera V4L2 device path must be /dev/videoN or a /dev/v4l capture link", false},
        {"v4l2:", false, "camera V4L2 device path is empty", false},
    };
    for (const auto& c : cases) {
        auto r = normalized_camera_target_option(c.value, c.dmabuf, empty_roots());
        ASSERT_EQ(bool(r), c.ok) << c.value;
        EXPECT_EQ(r ? *r : r.error().alternate(), c.key_or_error) << c.value;
    }
}

// Gives each test a configuration with no kind on and finders that answer from memory. The camera
// finder counts its calls, which tells a kind that was not asked from one whose answer was thrown
// away.
struct Snapshot : ::testing::Test {
    LiveSourceDiscoveryConfig config;
    int camera_calls = 0;
    void SetUp() override {
        config.roots = empty_roots();
        config.cameras = [this](const DiscoveryBudget&) -> base::Result<std::vector<std::string>> {
            ++camera_calls;
            return std::vector<std::string>{"v4l2:/dev/video0"};
        };
        config.ndi_senders = [](const DiscoveryBudget&) -> base::Result<std::vector<std::string>> {
            return std::vector<std::string>{"A", "B"};
        };
    }
    std::vector<LiveSourceBackendDiscovery> run(
        base::Duration budget = base::Duration::from_secs(60)) {
        // Calls the snapshot directly, without the worker, so the final check that drops a whole
        // late pass plays no part and each backend's own answer can be seen.
        return live_source_discovery_snapshot(DiscoveryBudget(budget), config).backends;
    }
};

TEST_F(Snapshot, AsksEveryBackendInKindOrderAndOnlyThoseOptedIn) {
    const std::vector<LiveSourceBackendDiscovery> off = {{"NDI", Sources{}},
                                                         {"Spout", Sources{}},
                                                         {"DMA-BUF Socket", Sources{}},
                                                         {"Camera", Sources{}}};
    // The kinds that are off are still listed, each with an empty list, so positions stay fixed: 0
    // is NDI, 1 Spout, 2 the socket and 3 Camera. The tests below index by them.
    EXPECT_EQ(run(), off);
    EXPECT_EQ(camera_calls, 0);

    // Spout is left off, so its empty entry between two filled ones shows that a kind does not
    // shift its neighbours.
    config.opted_in.add(K::Ndi).add(K::Camera).add(K::DmabufSocket);
    config.live.dmabuf_socket_path = "/run/user/0/in.sock";
    const std::vector<LiveSourceBackendDiscovery> on = {
        {"NDI", Sources{LiveInputSource::ndi("A"), LiveInputSource::ndi("B")}},
        {"Spout", Sources{}},
        {"DMA-BUF Socket", Sources{LiveInputSource::dmabuf_socket("/run/user/0/in.sock")}},
        {"Camera", Sources{LiveInputSource::camera("v4l2:/dev/video0")}}};
    EXPECT_EQ(run(), on);
}

TEST_F(Snapshot, ReportsEachBackendsFailureUnderItsOwnName) {
    config.opted_in.add(K::Ndi).add(K::Camera);
    config.ndi_senders = [](const DiscoveryBudget&) -> base::Result<std::vector<std::string>> {
        return base::fail("NDI runtime unavailable");
    };
    config.cameras = [](const DiscoveryBudget&) -> base::Result<std::vector<std::string>> {
        // The context goes in front of the message, giving "monitor: Failed to start", and the
        // camera row puts its own prefix before that.
        return std::unexpected(base::Error("Failed to start").context("monitor"));
    };
    auto r = run();
    // The sources are a variant of list and text, so the expected text is first wrapped in that
    // same type.
    EXPECT_EQ(r[0].sources, (decltype(r[0].sources)(std::string("NDI runtime unavailable"))));
    EXPECT_EQ(r[3].sources, (decltype(r[3].sources)(std::string(
                                "camera source discovery failed: monitor: Failed to start"))));

    // The option replaces discovery, also when it is wrong.
    config.live.camera_target = "ndi://Studio";
    r = run();
    EXPECT_EQ(r[3].sources,
              (decltype(r[3].sources)(std::string("invalid --camera-target: expected camera:// URI "
                                                  "or raw camera target, got ndi:// URI"))));
    // The blanks around the path are trimmed and the key gets its prefix. The camera finder still
    // fails at this point, so a list in the answer can only come from the option.
    config.live.camera_target = " /dev/video4 ";
    r = run();
    EXPECT_EQ(r[3].sources,
              (decltype(r[3].sources)(Sources{LiveInputSource::camera("v4l2:/dev/video4")})));
    EXPECT_EQ(camera_calls, 0);

    // A spent budget: the budgeted backends say so, the socket path does not need it.
    config.opted_in.add(K::DmabufSocket);
    config.live.dmabuf_socket_path = "/s";
    // The NDI finder would still fail with its own text. Seeing the deadline text instead shows
    // that the stop takes precedence over the backend's error.
    r = run(base::Duration::from_secs(0));
    EXPECT_EQ(r[0].sources, (decltype(r[0].sources)(std::string("discovery deadline elapsed"))));
    EXPECT_EQ(r[2].sources,
              (decltype(r[2].sources)(Sources{LiveInputSource::dmabuf_socket("/s")})));
}

TEST(LiveSourceDiscoveryWorker, RunsThePassOnItsThreadAndDropsAnOverrunPass) {
    std::string name;
    auto ok = run_live_source_discovery_worker(
        base::Duration::from_secs(60), [&](const DiscoveryBudget&) {
            // Written on the kept thread and read by the test without a lock of its own. That is
            // sound because the worker call returns only after the pass has ended, and the job's
            // mutex orders the two.
            name = base::current_thread_name();
            return LiveSourceDiscoveryOutcome{{{"Spout", Sources{}}}, {}};
        });
    ASSERT_TRUE(ok);
    EXPECT_EQ(name, "vantrel-live-discovery");
    EXPECT_EQ(ok->backends.size(), 1u);

    // The pass itself succeeds at once, but a zero timeout has already run out when it returns, so
    // its one backend must not reach the caller.
    auto late =
        run_live_source_discovery_worker(base::Duration::from_secs(0), [](const DiscoveryBudget&) {
            return LiveSourceDiscoveryOutcome{{{"Spout", Sources{}}}, {}};
        });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "discovery deadline elapsed");

    // The exception has to stop at the kept thread and reach the caller as an error. If it
    // escaped, the test program would end here instead of failing an expectation.
    auto thrown = run_live_source_discovery_worker(
        base::Duration::from_secs(60), [](const DiscoveryBudget&) -> LiveSourceDiscoveryOutcome {
            throw std::runtime_error("boom");
        });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "live-source discovery worker dropped its result channel");
}

// A pass every 2 s starts no thread: every pass runs on the one kept thread
// (told by the kernel's thread id, which a new thread never reuses at once).
TEST(LiveSourceDiscoveryWorker, EveryPassRunsOnTheOneKeptThread) {
    std::vector<pid_t> threads;
    for (int i = 0; i < 3; ++i) {
        auto r = run_live_source_discovery_worker(base::Duration::from_secs(60),
                                                  [&](const DiscoveryBudget&) {
                                                      // Asks for the kernel's id from inside the pass, so
                                                      // it names the thread that does the work and not the
                                                      // one that waits.
                                                      threads.push_back(::gettid());
                                                      return LiveSourceDiscoveryOutcome{};
                                                  });
        ASSERT_TRUE(r) << r.error();
    }
    // Three entries for three calls show that each pass ran exactly once, and the indexing below
    // relies on them.
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
    // Passes run directly on the caller's thread would also give three equal ids, so this line is
    // what shows that a separate thread did the work.
    EXPECT_NE(threads[0], ::gettid());
}

}  // namespace
}  // namespace vantrel::ui::wiring
