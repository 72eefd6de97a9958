// The real program with our stand-in NDI runtime where the loader looks for
// it (NDI_RUNTIME_DIR_V6): a layer whose live source is one of its senders
// shows that sender's frames on the output; when the sender leaves the layer
// loses it and waits, and when it comes back the layer finds it again. Without
// any runtime the program runs on and says why the layer cannot play.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "dock_places.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_ndi_show(const fs::path& show, const std::string& sender) {
    std::ofstream(show) << R"({"version":3,"preset":{"layers":[{"live_source":"ndi://)" << sender
                        << R"("}]}})";
}

// A row of the Live tab, and the chip that marks the sender a layer plays.
constexpr Rgb LIVE_ROW{46, 43, 48};
constexpr Rgb ASSIGNED_CHIP{56, 69, 68};

// Layer 1 fills the canvas.
Rgb middle(const Image& i) {
    return i.mean(0.30, 0.30, 0.70, 0.70);
}

TEST(NdiReceive, ASendersFramesShowOnTheOutputAndItIsFoundAgainAfterLeaving) {
    base::test_support::TempDir dir;
    const fs::path show = dir / "show.json";
    const fs::path offline = dir / "sender-offline";
    write_ndi_show(show, "Stage A");
    ::setenv("NDI_RUNTIME_DIR_V6", VANTREL_NDI_DOUBLE_DIR, 1);
    ::setenv("VANTREL_NDI_DOUBLE_SENDERS", "Stage B,Stage A", 1);
    ::setenv("VANTREL_NDI_DOUBLE_COLOR", "d02020", 1);
    ::setenv("VANTREL_NDI_DOUBLE_OFFLINE", offline.c_str(), 1);

    ShowRun run({"--template", show.string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    const std::string output = run.output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run.log();
    run.side_by_side(control, output);
    // Red, so that red and blue swapped the wrong way would show.
    const auto red = [](const Image& i) { return looks_red(middle(i)); };
    const Image live = run.wait_for(output, red, 60s);
    ShowRun::keep(live, "ndi-output-live.png");
    ASSERT_TRUE(red(live)) << to_string(middle(live)) << run.log();
    EXPECT_TRUE(run.wait_for_log("NDI runtime loaded from " VANTREL_NDI_DOUBLE_DIR, 1s));
    EXPECT_TRUE(run.wait_for_log("Live input connected for layer 1", 1s)) << run.log();

    // The Sources dock's Live tab, right of the lit Media tab, lists the senders.
    Image shot = run.grab(control);
    std::optional<Box4> media;
    for (const auto& b : areas_of(shot, ACCENT, 8, 30, 16))
        if (b.x0 < 60 && (!media || b.y0 > media->y0)) media = b;
    ASSERT_TRUE(media) << "no Sources dock";
    run.click(control, media->x1 + 30, media->cy());
    const int below = media->y1;
    const auto rows = [below](const Image& i) {
        std::vector<Box4> out;
        for (const auto& b : areas_of(i, LIVE_ROW, 3, 600, 24))
            if (b.y0 > below) out.push_back(b);
        return out;
    };
    shot = run.wait_for(
        control, [&](const Image& i) { return rows(i).size() >= 2; }, 30s);
    ShowRun::keep(shot, "ndi-live-list.png");
    const auto listed = rows(shot);
    ASSERT_EQ(listed.size(), 2u) << "the Live tab does not list both senders";
    // Byte order puts "Stage A", the one layer 1 plays (its "L1 assigned"
    // chip), above "Stage B".
    const auto chip_in = [&](const Box4& row) {
        for (const auto& c : areas_of(shot, ASSIGNED_CHIP, 3, 30, 10))
            if (c.y0 >= row.y0 && c.y1 <= row.y1) return true;
        return false;
    };
    EXPECT_TRUE(chip_in(listed[0]));
    EXPECT_FALSE(chip_in(listed[1]));

    // The sender leaves the network: the layer loses it, drops its picture
    // and keeps asking for it.
    const size_t before_leaving = run.log().size();
    std::ofstream(offline) << "";
    const auto waiting = run.wait_for_log_line("ndi://Stage A): NoSender", before_leaving, 30s);
    EXPECT_TRUE(waiting) << run.log();
    const Image gone = run.wait_for(
        output, [&](const Image& i) { return !red(i); }, 30s);
    ShowRun::keep(gone, "ndi-output-lost.png");
    EXPECT_FALSE(red(gone)) << to_string(middle(gone));

    // Back again: the next retry connects and its frames show once more.
    const size_t before_return = run.log().size();
    fs::remove(offline);
    EXPECT_TRUE(run.wait_for_log_line("Live input connected for layer 1", before_return, 30s))
        << run.log();
    const Image back = run.wait_for(output, red, 30s);
    ShowRun::keep(back, "ndi-output-back.png");
    EXPECT_TRUE(red(back)) << to_string(middle(back));
}

TEST(NdiReceive, WithoutARuntimeTheLayerSaysSoAndTheProgramRunsOn) {
    base::test_support::TempDir dir;
    const fs::path show = dir / "show.json";
    write_ndi_show(show, "Stage A");
    for (const char* v : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5", "NDI_RUNTIME_DIR_V4"})
        ::unsetenv(v);
    ShowRun run({"--template", show.string(), "--play"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    if (run.log().find("NDI runtime loaded from") != std::string::npos)
        GTEST_SKIP() << "an NDI runtime is installed on this machine";
    // Unavailable, not an error of the source: the discovery status says why.
    EXPECT_TRUE(run.wait_for_log("(ndi://Stage A): NotConfigured", 30s)) << run.log();
    EXPECT_TRUE(run.wait_for_log(
        "Live-source discovery degraded: NDI: NDI runtime library or required symbols "
        "unavailable",
        30s))
        << run.log();
    // The Live tab says why it lists nothing.
    Image shot = run.grab(control);
    std::optional<Box4> media;
    for (const auto& b : areas_of(shot, ACCENT, 8, 30, 16))
        if (b.x0 < 60 && (!media || b.y0 > media->y0)) media = b;
    ASSERT_TRUE(media) << "no Sources dock";
    run.click(control, media->x1 + 30, media->cy());
    shot = run.grab(control);
    ShowRun::keep(shot, "ndi-no-runtime-live-tab.png");
    EXPECT_FALSE(run.wait_exit(1s)) << "the program ended:\n" << run.log();
}

}  // namespace
}  // namespace vantrel::e2e
