/*
 * Runs capture admission against shells built by a fixture, mostly as tables in which a row sets
 * up a plan and a show and names the exact refusal text or an admission. Saved workloads go
 * through a real file: one shell is saved, a second one admits the file, and the second is
 * inspected. The remaining tests cover the first task plan, the completion flag, the preset text
 * carried into the workload, and the settings accepted for the hidden CPU baseline. Media files
 * hold plain text, because admission does not decode them.
 */
#include "ui/effects/capture_launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/testing/temp_dir.h"
#include "ui/effects/capture_workload.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/shell/template_apply.h"
#include "ui/update/capture_tick.h"

namespace vantrel::ui::effects {
namespace {

using core::app::CrossfaderBusAssignment;

// Gives the smallest plan the tests need; fields not set here keep the defaults of CapturePlan.
// The preview is a zero-based layer index, and leaving it out leaves the plan without a preview
// layer.
base::CapturePlan plan_of(uint8_t layers, std::optional<size_t> preview = std::nullopt) {
    base::CapturePlan p;
    p.layers = layers;
    p.seconds = base::Duration::from_secs(10);
    p.readiness = base::DEFAULT_CAPTURE_READINESS;
    if (preview) p.preview_layer = base::LayerIndex(*preview);
    return p;
}

TEST(CaptureAdmission, RefusalsAndTheAdmittedRepeatedVideo) {
    struct Case {
        const char* name;
        base::CapturePlan plan;
        std::optional<std::filesystem::path> video;
        std::optional<std::string> refusal;
    };
    // The two preview rows sit on either side of the limit: with four layers the indexes run from
    // 0 to 3, so 3 is admitted and 4 is refused.
    const std::vector<Case> cases = {
        {"no startup media", plan_of(2), std::nullopt, "capture requires startup media"},
        {"preview beyond the layers", plan_of(4, 4), "/m/a.mov",
         "capture preview layer has no source"},
        {"preview on the last layer", plan_of(4, 3), "/m/a.mov", std::nullopt},
        {"two layers", plan_of(2), "/m/a.mov", std::nullopt},
    };
    for (const auto& c : cases) {
        // Admission changes both the shell and the loop state, so a case must not inherit them
        // from the one before.
        testing::LoopShell fixture;
        auto shell = fixture.build();
        LoopState loop;
        const auto admitted = admit_capture(c.plan, c.video, *shell, loop);
        if (c.refusal) {
            // The whole message is compared, so rewording a refusal in admit_capture means
            // changing the table too.
            EXPECT_EQ(admitted, std::unexpected(*c.refusal)) << c.name;
            EXPECT_FALSE(loop.capture) << c.name;
            continue;
        }
        ASSERT_TRUE(admitted) << c.name << ": " << admitted.error();
        ASSERT_TRUE(loop.capture) << c.name;
        EXPECT_FALSE(shell->chrome.dock_expanded) << c.name;
        EXPECT_TRUE(shell->chrome.capture_run_active) << c.name;
        EXPECT_EQ(loop.capture->expected_sources.size(), c.plan.layers) << c.name;
        // The loop walks the model's layers and not just the planned ones, so it also catches a
        // bus set too far. With a plan of two, layers 0 and 1 must be on Through and the later
        // ones must not be.
        for (size_t i = 0; i < shell->model.layers.size(); ++i) {
            const auto bus = shell->model.layers[i].crossfader_bus;
            // Only the measured layers are put on Through.
            EXPECT_EQ(bus == CrossfaderBusAssignment::Through, i < c.plan.layers)
                << c.name << " layer " << i;
        }
        if (c.plan.preview_layer) {
            EXPECT_EQ(shell->ui.selected_target, c.plan.preview_layer);
        }
        // Nothing is loaded yet: the run cannot be ready.
        EXPECT_FALSE(update::capture_source_layers_ready(*loop.capture, *shell)) << c.name;
        // The flag exists from the moment of admission and starts false, so a launch that ended
        // here would be reported as not completed.
        EXPECT_FALSE(loop.capture->completed->load());
    }
}

TEST(CaptureAdmission, FirstPlanOpensTheCaptureWindowAndLoadsEveryLayer) {
    base::CapturePlan p = plan_of(3);
    p.output = true;
    p.output_monitor = "HDMI-1";
    const auto plan = capture_startup_task_plan(p, std::filesystem::path("/m/a.mov"));
    // as gives a null pointer when the plan holds another kind, and ASSERT_TRUE then leaves the
    // test before the pointer is used.
    const auto* batch = plan.as<plan::Batch>();
    ASSERT_TRUE(batch);
    // One window plus three loads makes four plans, with the window first.
    ASSERT_EQ(batch->plans.size(), 4u);
    const auto* window = batch->plans[0].as<plan::OpenCaptureControlWindow>();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->output_display, "HDMI-1");
    for (size_t i = 1; i < 4; ++i) {
        const auto* message = batch->plans[i].as<plan::Message>();
        ASSERT_TRUE(message);
        const auto* dispatch = std::get_if<values::message::Dispatch>(&message->message);
        ASSERT_TRUE(dispatch);
        const auto* load = std::get_if<core::app::action::LoadVideo>(&dispatch->action);
        ASSERT_TRUE(load);
        // Slot 0 is the window, so the load in slot i belongs to layer i - 1.
        EXPECT_EQ(load->layer, base::LayerIndex(i - 1));
    }
}

TEST(CaptureAdmission, LaunchFailsUnlessTheRunCompleted) {
    // A null flag stands for a launch without a capture, which has nothing to fail.
    EXPECT_TRUE(capture_launch_outcome(nullptr));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(capture_launch_outcome(flag), std::unexpected(std::string(CAPTURE_DID_NOT_COMPLETE)));
    flag->store(true);
    EXPECT_TRUE(capture_launch_outcome(flag));
}

// A saved workload is admitted exactly as saved or refused with the whole
// reason; nothing is substituted for a path that cannot be measured.
TEST(CaptureAdmission, SavedWorkloadRefusalsAndTheAdmittedPreset) {
    namespace fs = std::filesystem;
    base::test_support::TempDir dir;
    // The unnamed stream is destroyed at the end of its statement, so the file is written and
    // closed before its path is handed back.
    const auto clip = [&](const std::string& name) {
        std::ofstream(dir / name) << "not decoded by the admission";
        return dir / name;
    };
    const fs::path a = clip("a.mov"), b = clip("b.mp4"), c = clip("c.mkv"), d = clip("d.mov");
    // This file exists and can be read, which leaves its extension as the only ground for refusal.
    const fs::path odd = clip("notes.txt");
    // The name ends in a supported extension, so the refusal has to come from the check for a
    // regular file.
    fs::create_directory(dir / "folder.mov");
    using Layers = std::vector<std::optional<fs::path>>;
    struct Case {
        const char* name;
        // The position in the list is the layer index, and an empty entry leaves that layer
        // without media.
        Layers layers;
        // Counts the layers that have a source, not the highest layer in use.
        uint8_t expected;
        // Zero-based here, while the messages count from one: preview 3 is reported as layer 4.
        std::optional<size_t> preview;
        std::function<void(core::app::AppModel&)> change;
        std::string refusal;  // empty: admitted
    };
    const auto none = [](core::app::AppModel&) {};
    // The first row has sources on layers 0 and 2, two expected sources and a preview on 2. For a
    // repeated video that preview would be refused, as 2 is not below 2; with a preset the layer
    // only has to have a source of its own.
    const std::vector<Case> cases = {
        {"two of four layers", {a, std::nullopt, b}, 2, 2, none, ""},
        {"a live input beside the files",
         {a, b, c, d},
         4,
         0,
         [](core::app::AppModel& m) {
             // Index 1 is the layer that the message calls layer 2; the other three layers keep
             // their files.
             m.layers[1].set_live_source(core::app::LiveInputSource::ndi("Stage"));
         },
         "capture layer 2 uses a live input; saved-workload capture requires file sources"},
        {"fewer sources than expected",
         {a, b, c},
         4,
         0,
         none,
         "capture expected 4 sources but the preset assigns 3"},
        {"no preview layer",
         {a},
         1,
         std::nullopt,
         none,
         "preset capture requires an explicit preview layer"},
        {"preview on a layer without media",
         {a, b},
         2,
         3,
         none,
         "capture preview layer 4 has no source"},
        {"relative path",
         {fs::path("clips/a.mov")},
         1,
         0,
         none,
         "capture layer 1: clips/a.mov: capture media paths must be absolute"},
        {"missing file",
         {a, dir / "gone.mov"},
         2,
         0,
         none,
         "capture layer 2: " + (dir / "gone.mov").string() +
             ": media is missing or unreadable: No such file or directory (os error 2)"},
        {"a folder",
         {dir / "folder.mov"},
         1,
         0,
         none,
         "capture layer 1: " + (dir / "folder.mov").string() + ": media is not a regular file"},
        {"unknown extension",
         {odd},
         1,
         0,
         none,
         "capture layer 1: " + odd.string() + ": unsupported media type"},
    };
    // Inside this loop c is the table row and hides the clip path of the same name, while a and b
    // still mean the clips.
    for (const auto& c : cases) {
        testing::LoopShell fixture;
        auto saved = fixture.build();
        for (size_t i = 0; i < c.layers.size(); ++i)
            if (c.layers[i]) saved->model.layers[i].set_media_source(*c.layers[i]);
        // The change runs after the files are assigned, so it can replace one of them before the
        // show is saved.
        c.change(saved->model);
        // Each round saves to the same name, so the save has to succeed or the case would read the
        // previous row's show.
        const fs::path file = dir / "show.json";
        ASSERT_TRUE(shell::capture_show_preset(*saved).save(file)) << c.name;

        // A new shell without the saved sources shows that what is found after admission came from
        // the file.
        auto shell = fixture.build();
        LoopState loop;
        base::CapturePlan plan = plan_of(c.expected, c.preview);
        plan.preset = file;
        // No startup video is passed, since a preset brings its own sources.
        const auto admitted = admit_capture(plan, std::nullopt, *shell, loop);
        if (!c.refusal.empty()) {
            EXPECT_EQ(admitted, std::unexpected(c.refusal)) << c.name;
            EXPECT_FALSE(loop.capture) << c.name;
            continue;
        }
        ASSERT_TRUE(admitted) << c.name << ": " << admitted.error();
        ASSERT_TRUE(loop.capture);
        // One row gets this far, so the expected values below are written for it alone. The empty
        // layer 1 is skipped and the second source stays on layer 2 instead of moving down.
        const CaptureSources want{{base::LayerIndex(0), a}, {base::LayerIndex(2), b}};
        EXPECT_EQ(loop.capture->expected_sources, want);
        EXPECT_EQ(shell->model.layers[2].video_path, b) << "the preset is in the show";
        EXPECT_TRUE(shell->model.layers[0].playing && shell->model.layers[2].playing)
            << "the sources play";
        // This is where the two kinds of workload differ: a repeated video would have moved layer
        // 0 to Through.
        EXPECT_EQ(shell->model.layers[0].crossfader_bus, core::app::CrossfaderBusAssignment::A)
            << "a saved workload keeps its buses";
        EXPECT_TRUE(loop.autosave.dirty);
        EXPECT_TRUE(loop.capture->preset_reload_pending);
        EXPECT_EQ(shell->ui.selected_target, base::LayerIndex(2));
    }
    // The preset file itself.
    testing::LoopShell fixture;
    auto shell = fixture.build();
    LoopState loop;
    base::CapturePlan plan = plan_of(1, 0);
    plan.preset = dir / "absent.json";
    const auto admitted = admit_capture(plan, std::nullopt, *shell, loop);
    // Reading error() is only valid when there is one, so the test has to stop here if the plan
    // was admitted.
    ASSERT_FALSE(admitted);
    // Only the start of the message is fixed; the reason that follows the path may vary.
    EXPECT_TRUE(
        admitted.error().starts_with("capture preset " + (dir / "absent.json").string() + ": "))
        << admitted.error();
}

// The workload names the preset file as it was read: a show this program
// saved comes back as that file, with its sources paused as saved though the
// capture sets them playing; an older or damaged file comes back as it is,
// with nothing added to it and nothing dropped.
TEST(CaptureAdmission, TheWorkloadIsThePresetFileAsRead) {
    namespace fs = std::filesystem;
    using Json = nlohmann::ordered_json;
    base::test_support::TempDir dir;
    std::ofstream(dir / "a.mov") << "not decoded by the admission";
    testing::LoopShell fixture;
    auto saved = fixture.build();
    saved->model.layers[0].set_media_source(dir / "a.mov");
    saved->model.bpm = 96.0f;
    const fs::path written = dir / "written.json";
    ASSERT_TRUE(shell::capture_show_preset(*saved).save(written));
    // ordered_json keeps keys in file order and takes that order into account when comparing, so a
    // preset written back with its keys rearranged would count as different.
    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Json::parse(in);
    };
    const Json as_written = read(written);
    // Starts from a valid file and damages it in four ways: another version number, text where the
    // tempo belongs, a key the program does not know, and a key taken away.
    Json older = as_written;
    older["version"] = 2;
    older["preset"]["bpm"] = "fast";
    older["preset"]["notes_from_another_program"] = "dropped";
    older["preset"].erase("clip_fade_seconds");
    // The indentation does not matter to the test, because both sides are parsed before they are
    // compared.
    std::ofstream(dir / "older.json") << older.dump(2);

    struct Case {
        const char* name;
        fs::path file;
        Json want;
    };
    const std::vector<Case> cases = {
        {"saved by this program", written, as_written},
        {"version 2, a bad tempo, an unknown key and a missing one", dir / "older.json", older},
    };
    for (const auto& c : cases) {
        auto shell = fixture.build();
        base::CapturePlan plan = plan_of(1, 0);
        plan.preset = c.file;
        // Called directly, not through admit_capture, because admission moves the preset text on
        // into the run, where it could no longer be compared here.
        auto applied = apply_capture_preset(plan, *shell);
        ASSERT_TRUE(applied) << c.name << ": " << applied.error().alternate();
        EXPECT_TRUE(shell->model.layers[0].playing) << c.name << ": the source plays";
        EXPECT_EQ(Json::parse(applied->preset_json), c.want) << c.name;
    }
}

TEST(CaptureAdmission, TheHiddenCpuBaselineIsOnlyItsExactSettings) {
    // Starts from a plan and a model that are accepted and lets a row change one setting, so a
    // refusal can be put down to that change.
    const auto baseline_plan = [] {
        base::CapturePlan p = plan_of(4, 0);
        p.output = true;
        p.output_monitor = "screen";
        p.preset = "/shows/baseline.json";
        p.hidden_cpu_baseline = true;
        p.warmup = base::Duration::from_secs(30);
        return p;
    };
    // Sets only the buses, layers 0 and 1 on A and 2 and 3 on B. The crossfader position, opacity,
    // looping and the rest come from the defaults of AppModel, so altering one of those defaults
    // can make the first row fail.
    const auto baseline_model = [] {
        core::app::AppModel m;
        for (size_t i = 0; i < 4; ++i)
            m.layers[i].crossfader_bus = i < 2 ? core::app::CrossfaderBusAssignment::A
                                               : core::app::CrossfaderBusAssignment::B;
        return m;
    };
    // NaN compares false with any number, so a check that rejects values by asking whether they
    // are too low or too high would let it pass. The NaN rows guard against that.
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::function<void(base::CapturePlan&, core::app::AppModel&)> change;
        bool accepted;
    };
    // The values lie close to the accepted ones on purpose: 29,999 ms is one millisecond short of
    // the 30 s warm-up, and an opacity of 0.99 or a crossfader at 0.01 must not be rounded into
    // acceptance.
    const std::vector<Case> cases = {
        {"as defined", [](auto&, auto&) {}, true},
        {"three layers", [](auto& p, auto&) { p.layers = 3; }, false},
        {"no output", [](auto& p, auto&) { p.output = false; }, false},
        {"warm-up under 30 s",
         [](auto& p, auto&) { p.warmup = base::Duration::from_millis(29'999); }, false},
        {"preview 2", [](auto& p, auto&) { p.preview_layer = base::LayerIndex(1); }, false},
        {"a solo layer", [](auto&, auto& m) { m.solo_layer = base::LayerIndex(0); }, false},
        {"crossfader off A", [](auto&, auto& m) { m.crossfader = 0.01f; }, false},
        {"crossfader NaN", [nan](auto&, auto& m) { m.crossfader = nan; }, false},
        {"layer 3 on A",
         [](auto&, auto& m) { m.layers[2].crossfader_bus = core::app::CrossfaderBusAssignment::A; },
         false},
        {"layer 4 at 0.99 opacity", [](auto&, auto& m) { m.layers[3].uniforms.opacity = 0.99f; },
         false},
        {"layer 1 NaN opacity", [nan](auto&, auto& m) { m.layers[0].uniforms.opacity = nan; },
         false},
        {"layer 2 bypassed", [](auto&, auto& m) { m.layers[1].bypassed = true; }, false},
        {"layer 1 not looping", [](auto&, auto& m) { m.layers[0].loop_enabled = false; }, false},
        {"a beat pulse", [](auto&, auto& m) { m.layers[2].beat_pulse_brightness = 0.1f; }, false},
        {"a pulsed look", [](auto&, auto& m) { m.layers[3].look_pulses.audio[0] = 0.5f; }, false},
    };
    for (const auto& c : cases) {
        auto plan = baseline_plan();
        auto model = baseline_model();
        c.change(plan, model);
        EXPECT_EQ(hidden_cpu_baseline_settings(plan, model), c.accepted) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::ui::effects
