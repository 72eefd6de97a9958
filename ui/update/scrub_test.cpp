/*
 * Checks the scrub rate limit, the release and the display overrides against a shell built with
 * test clips. Times are offsets in milliseconds from one fixed start, passed in by hand, so no
 * test waits for real time. Decoder effects are read back from the call log of each clip's opener.
 */
#include "ui/update/scrub.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/shell/shell_test_fixture.h"
#include "ui/update/cycle.h"

namespace vantrel::ui::update {
namespace {

namespace act = core::app::action;
using base::Duration;
using base::LayerIndex;
using base::NativeHapMode;
using Res = ScrubMessageResolution;

Duration ms(uint64_t n) {
    return Duration::from_millis(n);
}

TEST(ScrubInterval, OverrideTextAndModes) {
    struct Row {
        std::optional<std::string_view> text;
        std::optional<Duration> expected;
    };
    // Values outside 16 to 100 are pulled to the nearer end, so 5 gives 16 and 250 gives 100. Text
    // that is not an unsigned number gives nullopt, just like an unset variable.
    const std::vector<Row> rows = {
        {"5", ms(16)},
        {"250", ms(100)},
        {" 40 ", ms(40)},
        {"+40", ms(40)},
        {"16", ms(16)},
        {"100", ms(100)},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"4\xff", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(explicit_scrub_dispatch_interval(r.text), r.expected) << r.text.value_or("unset");

    struct ModeRow {
        std::optional<Duration> configured;
        NativeHapMode mode;
        bool bc;
        Duration expected;
    };
    // The first four rows show the defaults by mode; the last two show a configured value winning
    // over them, 20 ms even though native would give 33.
    const std::vector<ModeRow> modes = {
        {std::nullopt, NativeHapMode::Forced, false, ms(33)},
        {std::nullopt, NativeHapMode::Auto, true, ms(33)},
        {std::nullopt, NativeHapMode::Auto, false, ms(50)},
        {std::nullopt, NativeHapMode::Disabled, true, ms(50)},
        {ms(20), NativeHapMode::Forced, true, ms(20)},
        {ms(80), NativeHapMode::Disabled, false, ms(80)},
    };
    for (const auto& m : modes)
        EXPECT_EQ(scrub_dispatch_min_interval(m.configured, m.mode, m.bc), m.expected);
}

struct ScrubTest : shell::testing::ShellTest {
    std::unique_ptr<shell::IcedShell> shell = build(show_with_clips(2));
    base::Instant t0 = clock->now;

    static values::IcedMessage scrub(size_t layer, uint64_t target_ms) {
        return values::message::Dispatch{act::ScrubLayer{LayerIndex(layer), ms(target_ms)}};
    }
    // Resolves a message without running the cycle, so a test that needs the interval to start
    // must call dispatched() itself after a Replace.
    Res plan(const values::IcedMessage& m, uint64_t at_ms) {
        return scrub_message_resolution_plan(*shell, m, t0 + ms(at_ms));
    }
    // The cycle notes every dispatched scrub.
    void dispatched(size_t layer, uint64_t at_ms) {
        shell->launch_schedule.note_scrub_dispatched(LayerIndex(layer), t0 + ms(at_ms));
    }
    std::vector<std::string> calls(size_t layer) {
        return opener->log("/show/clip" + std::to_string(layer) + ".mp4")->snapshot_calls();
    }
};

TEST_F(ScrubTest, MovesArePacedAndTheNewestTargetWins) {
    shell->model.layers[0].playing = false;
    EXPECT_EQ(plan(scrub(0, 1000), 0), Res::replace(LayerIndex(0), ms(1000)));
    dispatched(0, 0);
    EXPECT_EQ(plan(scrub(0, 1200), 10), Res::drop());
    EXPECT_EQ(plan(scrub(0, 1300), 20), Res::drop());
    // The dispatch was noted at 0 and the interval is 50 ms, so 40 is too early and 50 is just
    // enough. The flush yields 1300, as the later move overwrote the deferred 1200.
    EXPECT_EQ(plan(values::message::Tick{}, 40), Res::pass_through())
        << "still inside the interval";
    EXPECT_EQ(plan(values::message::Tick{}, 50), Res::replace(LayerIndex(0), ms(1300)));
    EXPECT_EQ(plan(values::message::Tick{}, 200), Res::pass_through()) << "nothing left";
    EXPECT_EQ(plan(values::message::Dispatch{act::SetCrossfader{}}, 200), Res::pass_through());
}

TEST_F(ScrubTest, OneTickFlushesOneLayer) {
    for (size_t layer : {0u, 1u}) {
        plan(scrub(layer, 100), 0);
        dispatched(layer, 0);
        plan(scrub(layer, 900), 5);
    }
    // Both layers are past their interval at 60, yet one Tick resolves to layer 0 alone; layer 1
    // follows at 61 without waiting a further interval.
    EXPECT_EQ(plan(values::message::Tick{}, 60), Res::replace(LayerIndex(0), ms(900)));
    dispatched(0, 60);
    EXPECT_EQ(plan(values::message::Tick{}, 61), Res::replace(LayerIndex(1), ms(900)));
}

TEST_F(ScrubTest, ReleaseSeeksThePendingTargetAtOnceAndNeverResolves) {
    shell->model.layers[0].playing = false;
    plan(scrub(0, 100), 0);
    dispatched(0, 0);
    plan(scrub(0, 2500), 5);
    EXPECT_EQ(plan(values::message::ScrubLayerReleased{LayerIndex(0)}, 6), Res::drop());
    // The release at 6 ms is well inside the interval, so this seek shows that the limit is
    // bypassed. The log writes 2500 ms as 2.5 seconds and the false argument as "pause".
    EXPECT_EQ(std::ranges::count(calls(0), std::string("seek_async 2.5 pause")), 1);
    EXPECT_FALSE(shell->launch_schedule.pending_scrub(LayerIndex(0)));
    EXPECT_EQ(plan(values::message::ScrubLayerReleased{LayerIndex(1)}, 7), Res::drop())
        << "nothing pending: still dropped";
}

TEST_F(ScrubTest, LiveAndUnknownLayersAreNotScrubbed) {
    shell->model.layers[1].set_live_source(core::app::LiveInputSource::camera("/dev/video0"));
    EXPECT_EQ(plan(scrub(1, 100), 0), Res::drop());
    // Index 9 lies beyond the two layers built, so this also covers the bounds check made before
    // the model is indexed.
    EXPECT_EQ(plan(scrub(9, 100), 0), Res::drop());
}

TEST_F(ScrubTest, OverridesLandWithinAHundredMilliseconds) {
    struct Row {
        uint64_t reported_ms;
        bool landed;
    };
    // The target is 1000 ms: 1080 and 920 are both 80 ms away and land, while 1120 is 120 ms away
    // and does not.
    for (const auto& r : std::vector<Row>{{1080, true}, {920, true}, {1120, false}}) {
        // A new shell per row keeps the session of the row before from affecting this one.
        shell = build(show_with_clips(1));
        shell->model.layers[0].playing = false;
        plan(scrub(0, 1000), 0);
        shell->ui.layers[0].position = ms(r.reported_ms);
        apply_recent_scrub_display_overrides(*shell, t0 + ms(40));
        // A landed target is still present here because it stays for a short hold before it
        // clears.
        ASSERT_TRUE(shell->launch_schedule.scrub_display(LayerIndex(0))->target);
        EXPECT_EQ(shell->launch_schedule.scrub_display(LayerIndex(0))->landed, r.landed)
            << r.reported_ms;
        EXPECT_EQ(shell->prototype.deck_transports[0].scrub_position_seconds, 1.0)
            << "the panel shows the target";
    }
}

TEST_F(ScrubTest, ALandedOverrideClearsOnceItsHoldHasPassed) {
    shell->model.layers[0].playing = false;
    plan(scrub(0, 1000), 0);
    shell->ui.layers[0].position = ms(1000);
    // This call notices the landing at 40 ms; the next two bracket the end of the hold, which
    // still stands at 149 and is over at 150.
    apply_recent_scrub_display_overrides(*shell, t0 + ms(40));
    apply_recent_scrub_display_overrides(*shell, t0 + ms(149));
    EXPECT_TRUE(shell->launch_schedule.scrub_display(LayerIndex(0))->target);
    apply_recent_scrub_display_overrides(*shell, t0 + ms(150));
    EXPECT_FALSE(shell->launch_schedule.scrub_display(LayerIndex(0))->target);
}

TEST_F(ScrubTest, AHeldScrubThatNeverLandsTimesOutAndResumesPlayback) {
    // Must be set before the scrub is planned, since the flag at that moment decides whether the
    // session is held.
    shell->model.layers[0].playing = true;
    plan(scrub(0, 5000), 0);
    // Five seconds from the target, so the session cannot land and has to time out.
    shell->ui.layers[0].position = ms(0);
    shell->model.layers[0].playing = false;  // the transport paused for the drag
    apply_recent_scrub_display_overrides(*shell, t0 + ms(1000));
    EXPECT_TRUE(shell->model.layers[0].playing) << "the playing intent stays visible while held";
    // Counted after the update at 1000 ms, so the one extra play can come just from the time-out
    // seen at 1001.
    const auto plays_before = std::ranges::count(calls(0), std::string("play"));
    apply_recent_scrub_display_overrides(*shell, t0 + ms(1001));
    EXPECT_FALSE(shell->launch_schedule.scrub_display(LayerIndex(0))->target);
    EXPECT_EQ(std::ranges::count(calls(0), std::string("play")), plays_before + 1);
}

// The layer never reports the target here, which shows that a release resumes playback at once,
// without waiting for a landing or the time-out.
TEST_F(ScrubTest, ReleasingAHeldScrubResumesPlayback) {
    shell->model.layers[0].playing = true;
    plan(scrub(0, 5000), 0);
    const auto plays_before = std::ranges::count(calls(0), std::string("play"));
    plan(values::message::ScrubLayerReleased{LayerIndex(0)}, 20);
    EXPECT_EQ(std::ranges::count(calls(0), std::string("play")), plays_before + 1);
    EXPECT_FALSE(shell->launch_schedule.scrub_display(LayerIndex(0))->target);
}

}  // namespace
}  // namespace vantrel::ui::update
