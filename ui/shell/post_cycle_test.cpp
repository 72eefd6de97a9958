/*
 * Tests the work that follows a shell message, where the rebuild scope decides after what time a
 * cycle counts as slow, which panels are refreshed and which perf keys record it. The thresholds,
 * the log gate and the panel sets are checked on their own. The cycle itself runs on a built
 * shell: a test changes the model directly, rebuilds with one scope and compares the prototype's
 * panels with copies taken before.
 */
#include "ui/shell/post_cycle.h"

#include <gtest/gtest.h>

#include <array>

#include "base/perf/perf.h"
#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::shell {
namespace {

using base::Duration;
using base::Instant;
using Kind = ShellMessagePostCycleKind;
using Scope = ShellRebuildScope;

// None gives no threshold at all. A zero would instead be a limit that practically any cycle
// exceeds.
TEST(PostCycle, SlowThresholds) {
    EXPECT_EQ(slow_post_cycle_threshold(Scope::Full), Duration::from_millis(50));
    EXPECT_EQ(slow_post_cycle_threshold(Scope::VideoTick), Duration::from_millis(16));
    EXPECT_EQ(slow_post_cycle_threshold(Scope::Crossfader), Duration::from_millis(33));
    EXPECT_EQ(slow_post_cycle_threshold(Scope::None), std::nullopt);
}

// The limit is inclusive: 999 ms after the admitted line is refused and exactly 1000 ms is
// admitted. A refusal does not restart the wait, since the 1000 ms count from t and not from the
// refused call at 999.
TEST(PostCycle, TheLogGateAdmitsOneLineASecond) {
    LogRateGate gate;
    const Instant t = Instant::now();
    EXPECT_TRUE(gate.admit(t));
    EXPECT_FALSE(gate.admit(t + Duration::from_millis(999)));
    EXPECT_TRUE(gate.admit(t + Duration::from_millis(1000)));
    EXPECT_FALSE(gate.admit(t)) << "a clock that went backwards counts as too soon";
}

// Both sides matter: a panel missing from a scope would stay stale after the rebuild, and one too
// many would be needless work.
TEST(PostCycle, EveryScopeNamesItsPanels) {
    const auto p = [](Scope s) { return shell_rebuild_scope_panels(s); };
    EXPECT_FALSE(p(Scope::None).any());
    EXPECT_TRUE(p(Scope::Crossfader).crossfader);
    EXPECT_FALSE(p(Scope::Crossfader).top_bar);
    EXPECT_TRUE(p(Scope::TransportAndCrossfader).clip_slots &&
                p(Scope::TransportAndCrossfader).crossfader);
    const auto launch = p(Scope::ClipLaunch);
    EXPECT_TRUE(launch.deck_transports && launch.clip_launch_modes && launch.media_browser &&
                launch.sidebar && launch.deck_warps && launch.crossfader);
    EXPECT_FALSE(launch.top_bar || launch.deck_transforms);
    EXPECT_EQ(p(Scope::TopBarAndDeckGeometry).deck_transforms, true);
    EXPECT_EQ(p(Scope::DeckGeometry).top_bar, false);
}

struct PostCycleShellTest : testing::ShellTest {};

// Tempo and crossfader both change before the first rebuild, so the top bar is out of date on
// purpose. It has to stay equal to its copy until the TopBar scope runs and picks up 99 from the
// model.
TEST_F(PostCycleShellTest, AScopedRebuildLeavesOtherPanelsAsTheyWere) {
    auto shell = build();
    const auto top_bar = shell->prototype.top_bar;
    shell->model.bpm = 99.0f;
    shell->model.crossfader = 0.4f;
    run_shell_post_message_cycle_with_kind_at(*shell, clock->now, Kind::RebuildOnly,
                                              Scope::Crossfader);
    EXPECT_FLOAT_EQ(shell->prototype.crossfader.value, 0.4f);
    EXPECT_EQ(shell->prototype.top_bar, top_bar);
    run_shell_post_message_cycle_with_kind_at(*shell, clock->now, Kind::RebuildOnly, Scope::TopBar);
    EXPECT_FLOAT_EQ(shell->prototype.top_bar.bpm, 99.0f);
}

// Samples recorded under one key in the current window. A missing window and a missing entry both
// read as 0, so a step that never ran looks the same as a misspelt key.
uint64_t perf_count(std::string_view key) {
    std::array<std::string_view, 1> keys{key};
    auto w = base::perf::peek_window(keys);
    return w && !w->stats.empty() ? w->stats.front().second.count : 0;
}

// The per-frame rebuild refreshes the panels that move with playback, each
// timed under its own key, and leaves the rest as they were.
TEST_F(PostCycleShellTest, AVideoTickRebuildsThePlaybackPanelsStepByStep) {
    // Switched on before the rebuild, because the counts at the end are read from the perf window.
    base::perf::resolve_perf_logging(true, Duration::from_secs(3600));
    auto shell = build(show_with_clips(2));
    // Taken by value, so the comparison after the tick is with the panel as it was before.
    const auto sidebar = shell->prototype.sidebar;
    const auto browser = shell->prototype.media_browser;
    shell->model.bpm = 99.0f;
    shell->model.crossfader = 0.4f;
    shell->ui.output.enabled = !shell->ui.output.enabled;  // the sidebar would show it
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
    // A count of 1 means the step ran once in this single tick. The zeros show that neither the
    // media browser step nor the full state build was entered.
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
    for (const auto& c : cases) EXPECT_EQ(perf_count(c.key), c.count) << c.key;
}

}  // namespace
}  // namespace vantrel::ui::shell
