// The real program with `--dmabuf-socket --dmabuf-socket-path` and a layer
// whose live source is that socket; the project's sender, another process,
// sends memfd frames of moving bars. The program binds the socket (with its
// owner lease), receives and validates the frames, and hands them to the GPU
// import. On a device without DMA-BUF import (lavapipe)
// the layer must say why instead of hanging or showing garbage.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DmabufSocket, AnotherProcessSendsFramesToALayer) {
    base::test_support::TempDir dir;
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const fs::path sock = runtime / "frames.sock";
    const fs::path show = dir / "show.json";
    std::ofstream(show) << R"({"version":3,"preset":{"layers":[{"live_source":"dmabuf-socket://)"
                        << sock.string() << R"("}]}})";

    ShowRun run({"--template", show.string(), "--play", "--dmabuf-socket", "--dmabuf-socket-path",
                 sock.string()});
    ASSERT_TRUE(run.started());
    const auto control = run.control_window();
    ASSERT_FALSE(control.empty());
    run.spawn_beside({VANTREL_BINARY_DIR "/bin/vantrel-dmabuf-send", "--socket", sock.string(),
                      "--width", "320", "--height", "180", "--fps", "30"});
    // Bound: the socket and its owner lease are there.
    const auto bound_by = vantrel::testing::deadline(30s);
    while (!fs::exists(fs::symlink_status(sock)) && std::chrono::steady_clock::now() < bound_by) {
        std::this_thread::sleep_for(100ms);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0) << run.log();
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(fs::exists(runtime / "frames.sock.vantrel-owner"));

    // Frames arrive and reach the import: on lavapipe it fails for good and
    // the layer's playback reports why.
    EXPECT_TRUE(run.wait_for_log("GPU-resident program texture import failed", 60s)) << run.log();
    EXPECT_TRUE(run.wait_for_log("GPU-resident program texture import remained failed past", 60s))
        << run.log();
    EXPECT_EQ(run.log().find("rejected"), std::string::npos) << run.log();
    const Image shot = run.grab(control);
    ShowRun::keep(shot, "dmabuf-socket-control.png");
}

}  // namespace
}  // namespace vantrel::e2e
