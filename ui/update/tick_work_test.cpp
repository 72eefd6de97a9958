// The tick work's intake hooks: the OSC clock's actions and the MIDI drain
// run as batches on a tick only, and mark the autosave only when they bring
// something.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "base/perf/perf.h"
#include "core/app/sequence.h"

#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/shell/shell.h"
#include "ui/update/cycle.h"
#include "ui/update/tick_work.h"
#include "ui/update/update.h"

namespace vantrel::ui::update {
namespace {

namespace act = core::app::action;
using base::Duration;

// The intake runs inside the tick's own cycle: what it brings is applied
// before the tick's one post cycle, which then rebuilds the whole view model.
TEST(TickWork, IntakeJoinsTheTicksCycleAndMarksTheAutosaveOnlyWithActions) {
    effects::testing::LoopShell fx;
    auto shell = fx.build();
    effects::LoopState loop;
    const auto now = fx.t0 + Duration::from_secs(1);
    int midi_drains = 0;
    std::vector<core::app::AppAction> midi;
    loop.midi_tick = [&](base::Instant) {
        ++midi_drains;
        return std::exchange(midi, {});
    };
    const auto tick = [&] {
        const auto intake = tick_intake(loop, now);
        update_shell_message(*shell, values::message::Tick{}, intake);
    };

    tick();
    EXPECT_EQ(midi_drains, 1);
    EXPECT_FALSE(loop.autosave.dirty) << "nothing came in";
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "video");

    loop.tick_actions = {act::SetBpm{140.0f}};
    apply_tick_work(*shell, loop, now, false);
    EXPECT_TRUE(loop.tick_actions.empty()) << "a message that is no tick drops the list";
    EXPECT_EQ(midi_drains, 1) << "and drains no MIDI";
    EXPECT_NE(shell->model.bpm, 140.0f);

    loop.tick_actions = {act::SetBpm{140.0f}};
    midi = {act::SetCrossfader{0.3f}, act::SetBpm{150.0f}};
    tick();
    EXPECT_TRUE(loop.autosave.dirty);
    EXPECT_EQ(shell->model.bpm, 150.0f) << "OSC first, then MIDI";
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "full") << "one full rebuild";
    EXPECT_FLOAT_EQ(shell->prototype.crossfader.value, 0.3f);
    EXPECT_FLOAT_EQ(shell->prototype.top_bar.bpm, 150.0f);
}

uint64_t post_cycles_counted() {
    static constexpr std::string_view FAMILIES[] = {
        "video",           "launch",  "full",      "noop",       "top",   "target",
        "browser_input",   "runtime", "transport", "crossfader", "mixfx", "routing",
        "output_override", "clips",   "geometry",  "rebuild"};
    uint64_t n = 0;
    for (const auto family : FAMILIES) {
        const std::string key = fmt::format("shell.post.{}.total", family);
        const std::array<std::string_view, 1> keys{key};
        const auto w = base::perf::peek_window(keys);
        n += w && !w->stats.empty() ? w->stats.front().second.count : 0;
    }
    return n;
}

// Through the loop's update: a tick whose MIDI drain brings actions has one
// post cycle, so the view model is built once, as for a tick with nothing.
TEST(TickWork, ATickWithMidiHasOnePostCycle) {
    base::perf::resolve_perf_logging(true, Duration::from_secs(3600));
    effects::testing::LoopShell fx;
    auto shell = fx.build();
    effects::LoopState loop;
    std::vector<core::app::AppAction> midi;
    loop.midi_tick = [&](base::Instant) { return std::exchange(midi, {}); };
    struct Case {
        std::string_view name;
        std::vector<core::app::AppAction> midi;
        std::string_view label;
    };
    const Case cases[] = {
        {"nothing came in", {}, "video"},
        {"one note", {act::ToggleOutputBlackout{}}, "full"},
        {"a note and a fader", {act::ToggleOutputBlackout{}, act::SetCrossfader{0.7f}}, "full"},
    };
    for (const auto& c : cases) {
        midi = c.midi;
        const uint64_t before = post_cycles_counted();
        (void)update::update(*shell, loop, values::message::Tick{});
        EXPECT_EQ(post_cycles_counted() - before, 1u) << c.name;
        EXPECT_EQ(shell->interaction.last_post_cycle_label, c.label) << c.name;
    }
    EXPECT_FLOAT_EQ(shell->prototype.crossfader.value, 0.7f);
}

// A play-from given by a message starts the sequence in the same update,
// except during an unattended capture run, which holds sequences still.
TEST(TickWork, APlayFromTakesEffectAtOnceOutsideACaptureRun) {
    const core::app::ClipCellRef cell{core::app::SceneIndex(0), core::app::SlotIndex(1)};
    struct Case {
        std::string_view name;
        bool capture_run;
        bool plays;
    };
    const Case cases[] = {
        {"on stage", false, true},
        {"during a capture run", true, false},
    };
    for (const auto& c : cases) {
        effects::testing::LoopShell fx;
        auto shell = fx.build();
        effects::LoopState loop;
        shell->ui.scenes = &shell->ui.clip_scenes;
        auto sequence = core::app::Sequence::create(
            {core::app::SequenceClip::with_media_length("/a.mov", std::nullopt),
             core::app::SequenceClip::with_media_length("/b.mov", std::nullopt)});
        ASSERT_TRUE(sequence) << c.name;
        auto* slot = shell->ui.clip_scenes.slot_mut(cell);
        ASSERT_NE(slot, nullptr) << c.name;
        slot->ensure_layer_capacity(base::LayerIndex(0));
        slot->set_sequence_for_layer(base::LayerIndex(0),
                                     std::make_shared<const core::app::Sequence>(*sequence));
        shell->ui.layers[0].loaded_cell = cell;
        shell->chrome.capture_run_active = c.capture_run;
        shell->sequences.requests_mut().push(
            core::app::SequenceRequestPlayFrom{base::LayerIndex(0), cell, Duration::from_secs(1)});

        apply_tick_work(*shell, loop, fx.t0 + Duration::from_secs(1), false);

        const auto* playback = shell->sequences.playback(base::LayerIndex(0));
        ASSERT_EQ(playback != nullptr, c.plays) << c.name;
        if (playback) {
            EXPECT_EQ(playback->playhead.position, Duration::from_secs(1)) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantrel::ui::update
