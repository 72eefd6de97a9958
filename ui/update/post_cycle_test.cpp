/*
 * Checks the post-message cycle from its small rules up to whole rebuilds. The plain tests cover
 * thresholds, the log gate and the mapping from scope to panels. The fixture tests change the
 * model and ui behind the view, run one cycle and compare panels: those in the scope must have
 * caught up, the others must be untouched. A table pairing each panel with its flag lets one loop
 * make that comparison for every scope it lists, and perf counters show which steps of a video
 * tick ran.
 */
#include "ui/update/post_cycle.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "base/perf/perf.h"
#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::update {
namespace {

using base::Duration;
using base::Instant;
using Kind = ShellMessagePostCycleKind;
using Scope = ShellRebuildScope;

TEST(PostCycle, SlowThresholds) {
    EXPECT_EQ(slow_post_cycle_threshold(Scope::Full), Duration::from_millis(50));
    EXPECT_EQ(slow_post_cycle_threshold(Scope::VideoTick), Duration::from_millis(16));
    // Crossfader stands for the scopes without a case of their own, which share the default
    // threshold.
    EXPECT_EQ(slow_post_cycle_threshold(Scope::Crossfader), Duration::from_millis(33));
    EXPECT_EQ(slow_post_cycle_threshold(Scope::None), std::nullopt);
}

TEST(PostCycle, TheLogGateAdmitsOneLineASecond) {
    LogRateGate gate;
    const Instant t = Instant::now();
    EXPECT_TRUE(gate.admit(t));
    // This refusal leaves the stored time at t, which is why the call at 1000 ms passes. That call
    // moves the stored time to t + 1000 ms, so the last one, at t, lies before it.
    EXPECT_FALSE(gate.admit(t + Duration::from_millis(999)));
    EXPECT_TRUE(gate.admit(t + Duration::from_millis(1000)));
    EXPECT_FALSE(gate.admit(t)) << "a clock that went backwards counts as too soon";
}

TEST(PostCycle, EveryScopeNamesItsPanels) {
    const auto p = [](Scope s) { return shell_rebuild_scope_panels(s); };
    EXPECT_FALSE(p(Scope::None).any());
    EXPECT_TRUE(p(Scope::Crossfader).crossfader);
    EXPECT_FALSE(p(Scope::Crossfader).top_bar);
    EXPECT_TRUE(p(Scope::TransportAndCrossfader).clip_slots &&
                p(Scope::TransportAndCrossfader).crossfader);
    // A clip launch combines the transport and clip bank sets, so flags from both are checked,
    // along with panels that it adds itself and two that it must leave out.
    const auto launch = p(Scope::ClipLaunch);
    EXPECT_TRUE(launch.deck_transports && launch.clip_launch_modes && launch.media_browser &&
                launch.sidebar && launch.deck_warps && launch.crossfader);
    EXPECT_FALSE(launch.top_bar || launch.deck_transforms);
    EXPECT_EQ(p(Scope::TopBarAndDeckGeometry).deck_transforms, true);
    EXPECT_EQ(p(Scope::DeckGeometry).top_bar, false);
}

struct PostCycleShellTest : shell::testing::ShellTest {};

TEST_F(PostCycleShellTest, AScopedRebuildLeavesOtherPanelsAsTheyWere) {
    auto shell = build();
    const auto top_bar = shell->prototype.top_bar;
    // The tempo is changed as well, although the first cycle covers only the crossfader. Had that
    // cycle rebuilt the top bar, the new tempo would show up in the comparison with the saved
    // copy.
    shell->model.bpm = 99.0f;
    shell->model.crossfader = 0.4f;
    run_shell_post_message_cycle_with_kind_at(*shell, clock->now, Kind::RebuildOnly,
                                              Scope::Crossfader);
    EXPECT_FLOAT_EQ(shell->prototype.crossfader.value, 0.4f);
    EXPECT_EQ(shell->prototype.top_bar, top_bar);
    // The second cycle shows that the tempo change was waiting in the model all along and only
    // needed a scope that names the top bar.
    run_shell_post_message_cycle_with_kind_at(*shell, clock->now, Kind::RebuildOnly, Scope::TopBar);
    EXPECT_FLOAT_EQ(shell->prototype.top_bar.bpm, 99.0f);
}

// Every panel of the view model with its flag in a scope's panel set.
struct PanelOfSet {
    std::string_view name;
    // A pointer to member, so that `set.*in_set` reads this panel's flag out of whichever set a
    // scope produced.
    bool ShellPanelSet::*in_set;
    std::function<bool(const view_model::IcedPrototypeState&,
                       const view_model::IcedPrototypeState&)>
        same;
};
// The panel is chosen at compile time by its pointer to member and compared with its own
// operator==. Each instantiation is an ordinary function, so panels of different types fit the
// same std::function signature.
template <auto Field>
bool same_panel(const view_model::IcedPrototypeState& a, const view_model::IcedPrototypeState& b) {
    return a.*Field == b.*Field;
}
const std::vector<PanelOfSet>& every_panel() {
    using P = view_model::IcedPrototypeState;
    using S = ShellPanelSet;
    // Written by hand, one row for each flag of ShellPanelSet. A panel added there needs a row
    // here, or the comparisons below will pass without looking at it.
    static const std::vector<PanelOfSet> panels = {
        {"top bar", &S::top_bar, same_panel<&P::top_bar>},
        {"crossfader", &S::crossfader, same_panel<&P::crossfader>},
        {"media browser", &S::media_browser, same_panel<&P::media_browser>},
        {"sidebar", &S::sidebar, same_panel<&P::sidebar>},
        {"preset controls", &S::preset_controls, same_panel<&P::preset_controls>},
        {"deck transports", &S::deck_transports, same_panel<&P::deck_transports>},
        {"deck mix fx", &S::deck_mix_fx, same_panel<&P::deck_mix_fx>},
        {"deck transforms", &S::deck_transforms, same_panel<&P::deck_transforms>},
        {"deck warps", &S::deck_warps, same_panel<&P::deck_warps>},
        {"deck previews", &S::deck_previews, same_panel<&P::deck_previews>},
        {"clip launch modes", &S::clip_launch_modes, same_panel<&P::clip_launch_modes>},
        {"clip slots", &S::clip_slots, same_panel<&P::clip_slots>},
    };
    return panels;
}

// After a change that every panel shows, a scoped rebuild gives each panel of
// its scope exactly what a whole build gives it, and leaves every other panel
// as it was: the per-panel builders and the whole build agree, so nothing a
// scope names goes stale.
TEST_F(PostCycleShellTest, AScopedRebuildGivesItsPanelsWhatAWholeBuildGives) {
    // Full and VideoTick are left out because they do not rebuild through the panel set alone.
    // None is included as the case where every panel must be kept.
    const Scope scopes[] = {Scope::TopBar,
                            Scope::SelectedTarget,
                            Scope::MediaBrowserControls,
                            Scope::RuntimeSidebar,
                            Scope::Transport,
                            Scope::Crossfader,
                            Scope::MixFxAndCrossfader,
                            Scope::TransportAndCrossfader,
                            Scope::TopBarAndCrossfader,
                            Scope::ClipBank,
                            Scope::ClipLaunch,
                            Scope::DeckGeometry,
                            Scope::TopBarAndDeckGeometry,
                            Scope::None};
    for (const Scope scope : scopes) {
        // Each scope starts from a new shell, so panels rebuilt for one scope cannot hide a stale
        // panel in the next.
        auto shell = build(show_with_clips(2));
        // The lifecycle facts are the loop's, kept by every rebuild.
        shell->prototype.refresh_lifecycle("mode", "subscription", {});
        // Copied after the lifecycle refresh and before the edits, so it holds what a panel
        // outside the scope must still show at the end.
        const view_model::IcedPrototypeState before = shell->prototype;
        // Taken together, the edits from here on have to alter every panel. They leave the source
        // dimensions alone, since a mismatch there would make the cycle rebuild transforms and
        // warps whatever the scope.
        shell->ui.selected_target = base::LayerIndex(1);
        shell->model.bpm = 99.0f;
        shell->model.crossfader = 0.4f;
        shell->ui.output.enabled = !shell->ui.output.enabled;
        shell->ui.browser.directory_input = "/elsewhere";
        shell->ui.preset.path_input = "/shows/other.json";
        auto& layer = shell->model.layers[0];
        layer.loop_enabled = !layer.loop_enabled;
        layer.uniforms.opacity = 0.5f;
        layer.transform.position = {0.25f, 0.0f};
        layer.uniforms.corners_01[0] = -0.9f;
        layer.clip_launch_mode = core::app::ClipLaunchMode::NextBar;
        shell->ui.clip_scenes.slot_mut({core::app::SceneIndex(0), core::app::SlotIndex(3)})
            ->set_layer_media_path_and_optional_reference(base::LayerIndex(0), "/show/new.mp4",
                                                          std::nullopt);
        const auto in = shell->view_model_inputs(shell->display_dt);
        // The reference is built into a separate object from the edited model, and the shell's own
        // view state stays old until the cycle runs. The crossfader is made in the same way as in
        // the full rebuild.
        view_model::IcedPrototypeState whole = view_model::build_prototype_state_with_crossfader(
            in, view_model::IcedCrossfaderState::from_runtime_with_context(
                    shell->model, shell->ui, shell->midi_mappings, in.context.selected_layer));
        whole.refresh_lifecycle("mode", "subscription", {});
        // Guards the comparison below. If a panel looked the same before and after the edits, both
        // expectations would hold for it and the test would prove nothing. A failure here means
        // that the edits need extending.
        for (const auto& panel : every_panel())
            ASSERT_FALSE(panel.same(before, whole)) << panel.name << " shows the change";

        run_shell_post_message_cycle_with_kind_at(*shell, clock->now, Kind::RebuildOnly, scope);
        const auto set = shell_rebuild_scope_panels(scope);
        for (const auto& panel : every_panel()) {
            const bool rebuilt = set.*panel.in_set;
            // For Scope::Crossfader, the crossfader must equal the whole build and the other
            // eleven panels must equal the earlier copy. For Scope::None, all twelve are compared
            // with the earlier copy.
            EXPECT_TRUE(panel.same(shell->prototype, rebuilt ? whole : before))
                << debug_name(scope) << ": " << panel.name
                << (rebuilt ? " is what a whole build gives" : " is kept");
        }
    }
}

// Reads the count of a single key. A missing window or empty statistics count as 0, so a key that
// was never recorded can serve as a baseline. Taking the front entry is enough because only one
// key is requested.
uint64_t perf_count(std::string_view key) {
    std::array<std::string_view, 1> keys{key};
    auto w = base::perf::peek_window(keys);
    return w && !w->stats.empty() ? w->stats.front().second.count : 0;
}

// The per-frame rebuild refreshes the panels that move with playback, each
// timed under its own key, and leaves the rest as they were.
TEST_F(PostCycleShellTest, AVideoTickRebuildsThePlaybackPanelsStepByStep) {
    // The cycle records its family durations only while perf is enabled, so this has to come
    // before the run.
    base::perf::resolve_perf_logging(true, Duration::from_secs(3600));
    auto shell = build(show_with_clips(2));
    const auto sidebar = shell->prototype.sidebar;
    const auto browser = shell->prototype.media_browser;
    shell->model.bpm = 99.0f;
    shell->model.crossfader = 0.4f;
    // Makes the sidebar comparison meaningful: without a pending change, a rebuilt sidebar would
    // look the same as a kept one.
    shell->ui.output.enabled = !shell->ui.output.enabled;  // the sidebar would show it
    // Earlier tests of the process may have counted under the same keys.
    std::map<std::string_view, uint64_t> counted_before;
    for (const std::string_view key :
         {"shell.video_tick.refresh_tempo", "shell.video_tick.view_context",
          "shell.video_tick.top_bar", "shell.video_tick.deck_transports",
          "shell.video_tick.deck_previews", "shell.video_tick.clip_slots",
          "shell.video_tick.crossfader_state", "shell.video_tick.poll_browser_thumbnails",
          "shell.video_tick.media_browser", "shell.rebuild.full.build_state",
          "shell.post.rebuild.total"})
        counted_before[key] = perf_count(key);
    run_shell_post_message_cycle_with_kind_at(*shell, clock->now, Kind::RebuildOnly,
                                              Scope::VideoTick);
    EXPECT_FLOAT_EQ(shell->prototype.top_bar.bpm, 99.0f);
    EXPECT_FLOAT_EQ(shell->prototype.crossfader.value, 0.4f);
    EXPECT_EQ(shell->prototype.sidebar, sidebar);
    EXPECT_EQ(shell->prototype.media_browser, browser);
    struct Case {
        std::string_view key;
        uint64_t count;
    };
    const Case cases[] = {
        {"shell.video_tick.refresh_tempo", 1},
        {"shell.video_tick.view_context", 1},
        {"shell.video_tick.top_bar", 1},
        {"shell.video_tick.deck_transports", 1},
        {"shell.video_tick.deck_previews", 1},
        {"shell.video_tick.clip_slots", 1},
        {"shell.video_tick.crossfader_state", 1},
        {"shell.video_tick.poll_browser_thumbnails", 1},
        // Neither thumbnails nor preparation changed.
        {"shell.video_tick.media_browser", 0},
        {"shell.rebuild.full.build_state", 0},
        {"shell.post.rebuild.total", 1},
    };
    // Only the growth since the baseline matters: a key that stood at 5 and now stands at 6 counts
    // as 1. The zero rows prove that the browser refresh was skipped and that the tick did not
    // fall back to a full build.
    for (const auto& c : cases)
        EXPECT_EQ(perf_count(c.key) - counted_before[c.key], c.count) << c.key;
}

}  // namespace
}  // namespace vantrel::ui::update
