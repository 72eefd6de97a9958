// One show as an operator plays it, every step read on the output window
// beside the control window: the demo template opened and playing, a cell
// launched on the next beat, a clip brought from the media library onto a
// cell and launched, layer 3's corner pin dragged on the Output Monitor and
// undone, the crossfader and Blackout moved over OSC with the feedback read
// back, the show saved and one more cell launched; then the program killed
// mid-show and started again (the last autosave, with that launch, comes back
// instead of the template), closed cleanly, and the saved template opened
// once more (without it).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/preset/template_file.h"
#include "demo_places.h"
#include "library_drag.h"
#include "osc_peer.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home that outlives one start, so the next one finds the crash-recovery
// session the killed one left; the show listens for OSC.
struct ShowHome {
    fs::path dir;
    ShowHome() {
        char name[] = "/tmp/vantrel-e2e-whole-show-XXXXXX";
        if (mkdtemp(name)) dir = name;
    }
    ~ShowHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path data() const { return dir / "data" / "vantrel"; }
};

std::string log_tail(const ShowRun& run) {
    const std::string log = run.log();
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

TEST(WholeShow, EveryInputReachesTheOutputAndTheShowSurvivesACrashAndAReopen) {
    const DemoShowCopy show("whole-show");
    ShowHome home;
    ASSERT_FALSE(home.dir.empty());
    write_test_settings(home.dir / "data", true);
    const uint16_t port = free_udp_port(), feedback_port = free_udp_port();
    ASSERT_NE(port, feedback_port);
    ASSERT_TRUE(enable_osc(home.data(), port, feedback_port));
    const fs::path media = home.dir / "media";
    fs::create_directories(media);
    const fs::path clip = media / "library-blue.mp4";
    fs::copy_file(demo_template().parent_path() / "l1-blue.mp4", clip);
    Oscdump dump(feedback_port);
    const std::vector<std::string> args{"--template",    show.path.string(),    "--play",
                                        "--open-output", "--autosave-interval", "1000"};
    // The beat a quantized launch waited for is logged at debug level.
    const std::vector<std::string> env{"VANTREL_LOG=info,vantrel_ui::shell::due_work=debug"};
    auto run = std::make_unique<ShowRun>(args, home.dir, env);
    ASSERT_TRUE(run->started()) << "no private display";
    std::string control = run->control_window();
    std::string output = run->output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run->log();
    run->side_by_side(control, output);
    auto pause = [] { std::this_thread::sleep_for(400ms); };
    auto describe = [](const Image& i) {
        return "background " + to_string(background(i)) + ", layer 3 " +
               to_string(mean(i, LAYER3_INSIDE)) + ", layer 4 " + to_string(bottom_box(i));
    };

    // Opened and playing: layer 1 behind, layer 3's green box, layer 4's magenta one.
    auto opened = [](const Image& i) {
        return looks_blue(background(i)) && looks_green(mean(i, LAYER3_INSIDE)) &&
               looks_magenta(bottom_box(i));
    };
    Image shown = run->wait_for(output, opened, 60s);
    ShowRun::keep(shown, "whole-show-opened.png");
    ASSERT_TRUE(opened(shown)) << "the template does not play: " << describe(shown);
    ASSERT_TRUE(run->wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port)))
        << log_tail(*run);

    // Cell 2 of layer 4 (yellow) launched from its Play button: it waits for
    // the next beat, reaches the output and its light turns to playing.
    Image deck = run->wait_for(
        control, [](const Image& i) { return picture_cell_play_button(i, 2).has_value(); });
    ShowRun::keep(deck, "whole-show-deck.png");
    const auto play2 = picture_cell_play_button(deck, 2);
    ASSERT_TRUE(play2) << "no Play button on cell 2 of layer 4";
    EXPECT_FALSE(picture_cell_plays(deck, 2)) << "cell 2 plays before its launch";
    const size_t before_launch = run->log().size();
    run->click(control, play2->first, play2->second);
    shown = run->wait_for(output, [](const Image& i) { return looks_yellow(bottom_box(i)); });
    ShowRun::keep(shown, "whole-show-beat-launch.png");
    EXPECT_TRUE(looks_yellow(bottom_box(shown))) << "cell 2 of layer 4: " << describe(shown);
    EXPECT_TRUE(run->wait_for_log_line("Quantized launch on layer 4 ran", before_launch, 5s))
        << "the launch did not wait for a beat\n"
        << log_tail(*run);
    deck = run->wait_for(
        control, [](const Image& i) { return picture_cell_plays(i, 2); }, 10s);
    ShowRun::keep(deck, "whole-show-beat-launch-control.png");
    EXPECT_TRUE(picture_cell_plays(deck, 2)) << "cell 2's light does not say playing";

    // A clip from the media library dragged onto the empty cell 4 of layer 4:
    // its picture shows in the cell and its Play puts it on layer 4's box.
    ASSERT_TRUE(drop_folder(*run, control, deck, media));
    std::optional<std::array<int, 4>> thumb;
    deck = run->wait_for(
        control,
        [&](const Image& i) { return (thumb = dock_bounds_of(i, looks_blue)).has_value(); }, 60s);
    ShowRun::keep(deck, "whole-show-library.png");
    ASSERT_TRUE(thumb) << "the clip's thumbnail never showed in the Sources list\n"
                       << log_tail(*run);
    const auto cell4 = top_row_cell(deck, 4);
    ASSERT_TRUE(cell4) << "no cell 4 on layer 4";
    drag_within(*run, control, {((*thumb)[0] + (*thumb)[2]) / 2, ((*thumb)[1] + (*thumb)[3]) / 2},
                *cell4);
    std::optional<std::pair<int, int>> play4;
    deck = run->wait_for(control, [&](const Image& i) {
        return cell_picture_pixels(i, 4, looks_blue) > 2000 &&
               (play4 = picture_cell_play_button(i, 4)).has_value();
    });
    ShowRun::keep(deck, "whole-show-library-dropped.png");
    EXPECT_GT(cell_picture_pixels(deck, 4, looks_blue), 2000) << "cell 4 shows no picture";
    ASSERT_TRUE(play4) << "the drop did not land in cell 4\n" << log_tail(*run);
    run->click(control, play4->first, play4->second);
    shown = run->wait_for(output, [](const Image& i) { return looks_blue(bottom_box(i)); });
    ShowRun::keep(shown, "whole-show-library-output.png");
    EXPECT_TRUE(looks_blue(bottom_box(shown)))
        << "the library clip on layer 4: " << describe(shown);

    // Layer 3's corner pin dragged on the Output Monitor, undone, and done again.
    const auto tab = open_layer_tab(*run, control, "0");  // layer 3
    ASSERT_TRUE(tab) << "no Layer tab with Layer FX in front";
    run->click(control, tab->dock.tab[3], tab->dock.y);  // Corner pin
    pause();
    run->scroll(control, deck.width / 2, 300, 40);  // the workspace down to the monitor
    pause();
    deck = run->grab(control);
    ShowRun::keep(deck, "whole-show-corner.png");
    std::string missing;
    const auto corner = layer3_corner_drag(deck, tab->sources.y0, missing);
    ASSERT_TRUE(corner) << missing;
    const Image flat = run->wait_for(
        output, [&](const Image& i) { return corner->clear(i); }, 10s);
    EXPECT_TRUE(corner->clear(flat)) << corner->describe(flat);
    press_drag(*run, control, {corner->old_x, corner->old_y}, {corner->new_x, corner->new_y});
    auto pinned = [&](const Image& i) { return corner->pinned(i); };
    shown = run->wait_for(output, pinned, 20s);
    ShowRun::keep(shown, "whole-show-pinned.png");
    EXPECT_TRUE(pinned(shown)) << "the corner drag did not reach the output: "
                               << corner->describe(shown);
    const auto buttons = header_buttons(deck, tab->dock, 5);  // Copy, Paste, Undo, Redo, reset
    ASSERT_EQ(buttons.size(), 5u);
    run->click(control, buttons[2], tab->dock.y);
    auto top_changed = [&](const Image& i) {
        return i.changed_share(flat, LAYER3_TOP.x0, LAYER3_TOP.y0, LAYER3_TOP.x1, LAYER3_TOP.y1,
                               24);
    };
    shown = run->wait_for(
        output, [&](const Image& i) { return top_changed(i) < 0.002; }, 20s);
    ShowRun::keep(shown, "whole-show-undone.png");
    EXPECT_LT(top_changed(shown), 0.002) << "Undo left layer 3's top changed";
    run->click(control, buttons[3], tab->dock.y);  // Redo: the saved show keeps the pin
    shown = run->wait_for(output, pinned, 20s);
    EXPECT_TRUE(pinned(shown)) << "Redo did not pin the corner again: " << corner->describe(shown);

    // OSC: the crossfader to B shows layer 2's orange and the feedback reports
    // it; Blackout blacks the output and a second press brings it back.
    const size_t before_fade = dump.text().size();
    ASSERT_TRUE(oscsend(port, "/control/crossfader", "f 1"));
    shown = run->wait_for(output, [](const Image& i) { return looks_orange(background(i)); });
    ShowRun::keep(shown, "whole-show-crossfader.png");
    EXPECT_TRUE(looks_orange(background(shown))) << "crossfader at B: " << describe(shown);
    auto all_black = [](const Image& i) { return looks_black(i.mean(0, 0, 1, 1)); };
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 1"));
    shown = run->wait_for(output, all_black);
    ShowRun::keep(shown, "whole-show-blackout.png");
    EXPECT_TRUE(all_black(shown)) << "OSC Blackout: " << describe(shown);
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 0"));
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 1"));
    ASSERT_TRUE(oscsend(port, "/control/output/blackout", "f 0"));
    shown = run->wait_for(output, [](const Image& i) { return looks_orange(background(i)); });
    EXPECT_TRUE(looks_orange(background(shown))) << "Blackout released: " << describe(shown);
    // The sender is not echoed at once: the periodic refresh reports the value.
    EXPECT_TRUE(dump.wait_for("/control/crossfader f 1.000000", before_fade, 25s))
        << "the crossfader's new value is not in the feedback\n"
        << dump.text().substr(before_fade, 3000);
    EXPECT_TRUE(dump.wait_for("/control/clip/4/4 f 1.000000", before_fade, 1s))
        << "the library clip's cell is not reported as playing";

    // Saved: the template holds the library clip in cell 4 and the pin.
    const auto saved_before = fs::last_write_time(show.path);
    run->key(control, "ctrl+s");
    ASSERT_TRUE(eventually([&] { return fs::last_write_time(show.path) != saved_before; }, 10s))
        << log_tail(*run);
    const std::string saved = base::test_support::read_file(show.path);
    EXPECT_NE(saved.find(clip.string()), std::string::npos) << "the library clip was not saved";
    const auto preset = core::preset::Preset::load(show.path);
    ASSERT_TRUE(preset.has_value());
    ASSERT_GE(preset->wire().layers.size(), 3u);
    EXPECT_TRUE(preset->wire().layers[2].corner_pin) << "no corner pin on layer 3";

    // After the save, cell 3 of layer 4 (red) launched over OSC: only the
    // autosave knows it. Killed once the autosave holds the show as it is now.
    ASSERT_TRUE(oscsend(port, "/control/clip/4/3", "f 1"));
    ASSERT_TRUE(oscsend(port, "/control/clip/4/3", "f 0"));
    shown = run->wait_for(output, [](const Image& i) { return looks_red(bottom_box(i)); });
    EXPECT_TRUE(looks_red(bottom_box(shown))) << "cell 3 of layer 4 over OSC: " << describe(shown);
    const fs::path session = home.data() / "crash.session.json";
    auto autosaved = [&] {
        const auto saved =
            nlohmann::json::parse(base::test_support::read_file(session), nullptr, false);
        if (!saved.is_object()) return false;
        const std::string path =
            saved.value(nlohmann::json::json_pointer("/preset/layers/3/video_path"), std::string());
        return path.ends_with("l4-red.mp4") &&
               saved.dump().find(clip.string()) != std::string::npos;
    };
    ASSERT_TRUE(eventually(autosaved, 20s)) << "no autosave of the changed show\n"
                                            << log_tail(*run);
    ASSERT_EQ(::kill(run->pid(), SIGKILL), 0);
    ASSERT_EQ(run->wait_exit(10s), std::optional(128 + SIGKILL));

    // Started again as before: the autosave comes back instead of the template,
    // crossfader at B, the pin and cell 3 on layer 4.
    run = std::make_unique<ShowRun>(args, home.dir, env);
    ASSERT_TRUE(run->started());
    control = run->control_window();
    output = run->output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run->log();
    run->side_by_side(control, output);
    EXPECT_TRUE(run->wait_for_log("Restored the crashed session instead of opening", 30s))
        << log_tail(*run);
    auto recovered = [&](const Image& i) {
        return looks_orange(background(i)) && looks_red(bottom_box(i)) && pinned(i);
    };
    shown = run->wait_for(output, recovered, 60s);
    ShowRun::keep(shown, "whole-show-recovered.png");
    EXPECT_TRUE(recovered(shown)) << "the restart did not bring the show back: " << describe(shown)
                                  << "; " << corner->describe(shown);
    // A clean close of the restored show, never saved since: status 0, and the
    // session kept, since it holds the only copy of what changed after the save.
    run->key(control, "ctrl+q");
    EXPECT_EQ(run->wait_exit(30s), std::optional(0)) << log_tail(*run);
    EXPECT_TRUE(fs::exists(session)) << "a clean close dropped a restored show never saved";

    // The next start brings that show back.
    run = std::make_unique<ShowRun>(args, home.dir, env);
    ASSERT_TRUE(run->started());
    control = run->control_window();
    output = run->output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run->log();
    run->side_by_side(control, output);
    shown = run->wait_for(output, recovered, 60s);
    EXPECT_TRUE(recovered(shown)) << "the kept session did not come back: " << describe(shown)
                                  << "; " << corner->describe(shown);
    run->close_control(control);
    EXPECT_EQ(run->wait_exit(30s), std::optional(0)) << log_tail(*run);

    // With the session discarded, the saved template opened again plays as it
    // was saved: the library clip on layer 4.
    fs::remove(session);
    fs::remove(session.parent_path() / "crash.session.kept");
    run = std::make_unique<ShowRun>(args, home.dir, env);
    ASSERT_TRUE(run->started());
    control = run->control_window();
    output = run->output_window();
    ASSERT_FALSE(control.empty() || output.empty()) << run->log();
    run->side_by_side(control, output);
    auto reopened = [&](const Image& i) {
        return looks_orange(background(i)) && looks_blue(bottom_box(i)) && pinned(i);
    };
    shown = run->wait_for(output, reopened, 60s);
    ShowRun::keep(shown, "whole-show-reopened.png");
    EXPECT_TRUE(reopened(shown)) << "the reopened template: " << describe(shown) << "; "
                                 << corner->describe(shown);
    EXPECT_EQ(run->log().find("Restored the crashed session"), std::string::npos);
    run->close_control(control);
    EXPECT_EQ(run->wait_exit(30s), std::optional(0)) << log_tail(*run);
}

}  // namespace
}  // namespace vantrel::e2e
