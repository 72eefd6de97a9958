// The demo show driven and watched over OSC on 127.0.0.1, with liblo's own
// tools as the other side: oscsend moves the show (Blackout, the crossfader,
// a cell, the tempo) and the output window shows it; oscdump on the feedback
// port reads what the show sends back. A port another program holds gives the
// bind failure, and the show plays on.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/testing/test_time.h"
#include "demo_places.h"
#include "osc_peer.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OscShow, OscsendDrivesTheShowAndOscdumpReadsItsFeedback) {
    const uint16_t port = free_udp_port();
    const uint16_t feedback_port = free_udp_port();
    ASSERT_NE(port, feedback_port);
    Oscdump dump(feedback_port);
    ShowRun run({"--template", demo_template().string(), "--play", "--open-output"}, true,
                [&](const fs::path& data) { ASSERT_TRUE(enable_osc(data, port, feedback_port)); });
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port)))
        << run.log();
    run.side_by_side(control, output);
    auto describe = [&](const Image& i) {
        return "background " + to_string(background(i)) + ", bottom box " +
               to_string(bottom_box(i));
    };
    Image shown = run.wait_for(
        output, [](const Image& i) { return looks_blue(background(i)); }, 60s);
    ASSERT_TRUE(looks_blue(background(shown))) << "the show does not play: " << describe(shown);

    // Blackout: a press toggles it on; release and press again toggle it off.
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 1"));
    auto all_black = [](const Image& i) { return looks_black(i.mean(0, 0, 1, 1)); };
    shown = run.wait_for(output, all_black);
    ShowRun::keep(shown, "osc-blackout.png");
    EXPECT_TRUE(all_black(shown)) << "OSC Blackout: " << describe(shown);
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 0"));
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 1"));
    shown = run.wait_for(output, [](const Image& i) { return looks_blue(background(i)); });
    EXPECT_TRUE(looks_blue(background(shown))) << "Blackout released: " << describe(shown);
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 0"));

    // The crossfader: B shows layer 2 (orange), A layer 1 (blue) again.
    ASSERT_TRUE(oscsend(port, "/control/crossfader", "f 1"));
    shown = run.wait_for(output, [](const Image& i) { return looks_orange(background(i)); });
    ShowRun::keep(shown, "osc-crossfader-b.png");
    EXPECT_TRUE(looks_orange(background(shown))) << "crossfader at B: " << describe(shown);
    ASSERT_TRUE(oscsend(port, "/control/crossfader", "f 0"));
    shown = run.wait_for(output, [](const Image& i) { return looks_blue(background(i)); });
    EXPECT_TRUE(looks_blue(background(shown))) << "crossfader at A: " << describe(shown);

    // The tempo: the show's BPM comes back as feedback, then a cell launched
    // on the next beat plays layer 4's yellow clip.
    ASSERT_TRUE(oscsend(port, "/tempo", "f 140"));
    EXPECT_TRUE(dump.wait_for("/tempo f 140.000000").has_value() ||
                dump.wait_for("/tempo f 140.0").has_value())
        << "the tempo is not in the feedback\n"
        << dump.text().substr(0, 3000);
    const size_t before_launch = dump.text().size();
    ASSERT_TRUE(oscsend(port, "/control/clip/4/2", "f 1"));
    ASSERT_TRUE(oscsend(port, "/control/clip/4/2", "f 0"));
    shown = run.wait_for(output, [](const Image& i) { return looks_yellow(bottom_box(i)); });
    ShowRun::keep(shown, "osc-clip.png");
    EXPECT_TRUE(looks_yellow(bottom_box(shown))) << "cell 2 of layer 4: " << describe(shown);
    // Released on the controller while it plays: the feedback lights it again.
    EXPECT_TRUE(dump.wait_for("/control/clip/4/2 f 1.000000", before_launch).has_value())
        << "the playing cell is not in the feedback\n"
        << dump.text().substr(before_launch, 3000);

    // A change made on the control window reaches the controller: the key 3
    // puts the crossfader at B.
    const size_t before_key = dump.text().size();
    run.key(control, "3");
    EXPECT_TRUE(dump.wait_for("/control/crossfader f 1.000000", before_key).has_value())
        << "the crossfader's change is not in the feedback";
    // Everything again after ten seconds, whether it changed or not.
    const size_t scenes = dump.count("/control/scene/1 f 1.000000");
    const auto refreshed_until = vantrel::testing::deadline(25s);
    while (dump.count("/control/scene/1 f 1.000000") <= scenes &&
           std::chrono::steady_clock::now() < refreshed_until)
        std::this_thread::sleep_for(200ms);
    EXPECT_GT(dump.count("/control/scene/1 f 1.000000"), scenes) << "no periodic refresh";
    ShowRun::keep(run.grab(control), "osc-control.png");
}

TEST(OscShow, APortAnotherProgramHoldsGivesTheBindFailureAndTheShowPlaysOn) {
    const uint16_t port = free_udp_port();
    Oscdump holder(port);  // liblo's receiver holds the port first
    ASSERT_TRUE(udp_port_taken(port));
    ShowRun run(
        {"--template", demo_template().string(), "--play", "--open-output"}, true,
        [&](const fs::path& data) { ASSERT_TRUE(enable_osc(data, port, free_udp_port())); });
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    EXPECT_TRUE(run.wait_for_log("OSC failed to bind UDP port " + std::to_string(port)))
        << run.log();
    run.side_by_side(control, output);
    const Image shown = run.wait_for(
        output, [](const Image& i) { return looks_blue(background(i)); }, 60s);
    EXPECT_TRUE(looks_blue(background(shown))) << "the show stopped";
    ShowRun::keep(run.grab(control), "osc-bind-failed-control.png");
    EXPECT_FALSE(run.wait_exit(0s).has_value()) << "the program ended";
}

// The Control tab's first toggle (Receive OSC) and first text field (Port):
// the centres of their fills along two columns through the dialog, beside
// their texts. Toggles are filled (38, 38, 38), fields (25, 25, 25).
struct ControlTabPoints {
    int toggle_x = 0, field_x = 0, receive_y = 0, port_y = 0;
};
std::optional<int> first_fill(const Image& i, int x, int grey, int from) {
    for (int y = from, start = -1; y < i.height; ++y) {
        const bool in = i.at(x, y).max_channel_distance(Rgb{grey, grey, grey}) <= 3;
        if (in && start < 0) start = y;
        if (!in && start >= 0) {
            if (y - start >= 15) return (start + y) / 2;
            start = -1;
        }
    }
    return std::nullopt;
}
std::optional<ControlTabPoints> control_tab_points(const Image& i) {
    const int toggle_x = i.width * 870 / 1920, field_x = i.width * 925 / 1920;
    const auto receive = first_fill(i, toggle_x, 38, i.height / 4);
    if (!receive) return std::nullopt;
    const auto port = first_fill(i, field_x, 25, *receive);
    if (!port) return std::nullopt;
    return ControlTabPoints{toggle_x, field_x, *receive, *port};
}

// Preferences > Control as an operator uses it: opened from Help > About and
// its Control tab, a port typed and applied with Enter, Receive OSC switched
// on; oscsend to that port then reaches the show. An out-of-range port is
// refused first. The menu points are those of the maximized control window.
TEST(OscShow, APortTypedInPreferencesIsWhereTheShowListens) {
    const uint16_t port = free_udp_port();
    ShowRun run({"--template", demo_template().string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("decoder load complete for layer 1")) << run.log();
    std::this_thread::sleep_for(2s);
    run.click(control, 316, 16);  // Help
    std::this_thread::sleep_for(1s);
    run.click(control, 368, 162);  // About Vantrel
    std::this_thread::sleep_for(1s);
    ShowRun::keep(run.grab(control), "prefs-about.png");
    // Under load the dialog may still be opening when the tab is first pressed.
    Image shot;
    for (int attempt = 0; attempt < 3 && !control_tab_points(shot); ++attempt) {
        run.click(control, 707, 330);  // the Control tab
        shot = run.wait_for(
            control, [](const Image& i) { return control_tab_points(i).has_value(); }, 10s);
    }
    auto at = control_tab_points(shot);
    ASSERT_TRUE(at.has_value()) << "no Control tab";
    run.click(control, at->field_x, at->port_y);
    run.key(control, "ctrl+a");
    run.type("99999");
    run.key(control, "Return");
    std::this_thread::sleep_for(1s);
    ShowRun::keep(run.grab(control), "prefs-port-rejected.png");
    EXPECT_FALSE(run.log().find("OSC listening") != std::string::npos);
    shot = run.grab(control);
    at = control_tab_points(shot);
    ASSERT_TRUE(at.has_value());
    run.click(control, at->field_x, at->port_y);
    run.key(control, "ctrl+a");
    run.type(std::to_string(port));
    run.key(control, "Return");
    std::this_thread::sleep_for(1s);
    at = control_tab_points(run.grab(control));
    ASSERT_TRUE(at.has_value());
    run.click(control, at->toggle_x, at->receive_y);  // Receive OSC
    ASSERT_TRUE(run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port)))
        << "the typed port was not applied\n"
        << run.log();
    ShowRun::keep(run.grab(control), "prefs-control.png");
    run.side_by_side(control, output);
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 1"));
    auto all_black = [](const Image& i) { return looks_black(i.mean(0, 0, 1, 1)); };
    const Image shown = run.wait_for(output, all_black);
    EXPECT_TRUE(all_black(shown)) << "OSC on the typed port: " << to_string(background(shown));
}

}  // namespace
}  // namespace vantrel::e2e
