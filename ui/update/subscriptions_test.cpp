// The subscription plan: which timers run for which state, its labels, the
// tick needs and the deadline they fold into.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/testing/temp_dir.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/update/frame_health.h"
#include "ui/update/subscriptions.h"

namespace vantrel::ui::update {
namespace {

using base::Duration;
using base::Instant;
using core::app::TickNeed;

// A fixed instant, so expected deadlines are exact sums and no check depends on the real clock. It
// lies 500 s from the origin, which leaves room for tests that subtract from it, such as a fade
// begun at T - 30 ms.
const Instant T = Instant::from_offset(Duration::from_secs(500));

// One row of the plan table: the facts handed in and the three results expected from them. `name`
// is printed when a check fails, as the rows share one loop.
struct PlanCase {
    const char* name;
    LifecycleFacts facts;
    std::vector<SubscriptionSource> sources;
    std::string_view label;
    std::string mode;
};

// A table case's own shell and loop state: `arrange` sets them up, `check`
// looks at them.
using Arrange = std::function<void(shell::IcedShell&, effects::LoopState&)>;
// Builds a new fixture, shell and loop state on each call, so nothing a row queues or sets reaches
// the next row. `check` receives both as const, since the planning functions only read them.
void in_arranged_shell(
    const Arrange& arrange,
    const std::function<void(const shell::IcedShell&, const effects::LoopState&)>& check) {
    effects::testing::LoopShell fx;
    auto shell = fx.build();
    effects::LoopState loop;
    arrange(*shell, loop);
    check(*shell, loop);
}

// Starts from the default facts, so a row names just the fields that matter to it. What it leaves
// out keeps its default, notably a `tick_ms` of 50 and an unblocked state.
LifecycleFacts facts(std::function<void(LifecycleFacts&)> edit) {
    LifecycleFacts f;
    edit(f);
    return f;
}

// Uses the overload that takes plain facts, so no shell is built. The sources are compared as
// whole vectors: their order counts as well as their kinds, with the events first and the heal
// check last.
TEST(SubscriptionPlan, SourcesAndLabelsFollowTheState) {
    const auto deadline = T + Duration::from_millis(200);
    const std::vector<PlanCase> cases = {
        {"idle", {}, {source::Events{}}, "keys+files", "event"},
        {"idle after a cycle",
         facts([](auto& f) { f.last_cycle_label = "noop"; }),
         {source::Events{}},
         "keys+files",
         "event/noop"},
        {"moving playback",
         facts([](auto& f) {
             // The facts overload doesn't derive the period from `moving_playback`, so the row
             // sets both. With the flag alone the plan would hold Tick{50}, the default that the
             // live input row below relies on.
             f.moving_playback = true;
             f.tick_ms = 16;
         }),
         {source::Events{}, source::Tick{16}},
         "keys+files+tick",
         "polling"},
        {"live input polling alone",
         facts([](auto& f) { f.live_input_polling = true; }),
         {source::Events{}, source::Tick{50}},
         "keys+files+tick",
         "polling"},
        {"a decoder deadline",
         facts([&](auto& f) { f.needs.earliest_deadline = deadline; }),
         {source::Events{}, source::Deadline{deadline}},
         "keys+files+deadline",
         "event"},
        {"tick and deadline",
         facts([&](auto& f) {
             // No need is immediate and no settle instant is set, so the deadline passes through
             // `next_tick_deadline` unchanged and stands beside the tick without replacing it.
             f.moving_playback = true;
             f.tick_ms = 16;
             f.needs.earliest_deadline = deadline;
         }),
         {source::Events{}, source::Tick{16}, source::Deadline{deadline}},
         "keys+files+tick+deadline",
         "polling"},
        {"blocked recovery stops tick, deadline and heal",
         facts([&](auto& f) {
             // The block acts in two places: it skips the step that computes polling and the
             // deadline, and it is tested again where the heal check is added. The mode therefore
             // reads "event" although playback moves.
             f.blocked = true;
             f.moving_playback = true;
             f.needs.earliest_deadline = deadline;
             f.heal_planned = true;
         }),
         {source::Events{}},
         "keys+files",
         "event"},
        {"the heal check leaves the label alone",
         facts([](auto& f) { f.heal_planned = true; }),
         {source::Events{}, source::HealCheck{1000}},
         "keys+files",
         "event"},
        {"output rediscovery and slow timers",
         facts([](auto& f) {
             // The four slow timers enter the plan as variant indices 3 to 6. The label drops only
             // the heal check, so the kinds are {0, 3, 4, 5, 6}, which match none of the four
             // named combinations and give "custom". The mode stays "event" because it follows the
             // polling flag alone.
             f.rediscovery_wanted = true;
             f.live_source_refresh = true;
             f.capture_running = true;
             f.launch_show = true;
         }),
         {source::Events{}, source::RediscoverOutputMonitors{2000},
          source::RefreshLiveSources{2000}, source::CaptureTick{250}, source::LaunchShowTick{250}},
         "custom",
         "event"},
    };
    for (const auto& c : cases) {
        const auto plan = standalone_lifecycle_execution_plan(c.facts);
        // Variant equality compares the alternative first and then its fields, so a timer of the
        // right kind with another period fails here too.
        EXPECT_EQ(plan.sources, c.sources) << c.name;
        EXPECT_EQ(plan.subscription_label, c.label) << c.name;
        EXPECT_EQ(plan.runtime_mode_label, c.mode) << c.name;
    }
}

TEST(SubscriptionPlan, DeadlinesAreKeptOrReplacedByTheirInstant) {
    // Equality has no tolerance: a deadline one nanosecond later already counts as another
    // subscription.
    const SubscriptionSource a = source::Deadline{T}, same = source::Deadline{T},
                             later = source::Deadline{T + Duration::from_nanos(1)};
    EXPECT_EQ(a, same);
    EXPECT_NE(a, later);
    // The same kind with another period is unequal as well, so going from 50 ms polling to 16 ms
    // playback counts as a new subscription.
    EXPECT_NE(SubscriptionSource(source::Tick{16}), SubscriptionSource(source::Tick{50}));
}

// An immediate need carries no instant of its own. `next_tick_deadline` lets the settle instant
// stand for it, and gives no deadline for it while that instant is absent.
TEST(SubscriptionPlan, ImmediateNeedsWaitForTheSettleInstant) {
    struct Case {
        const char* name;
        FoldedTickNeeds folded;
        std::optional<Instant> settle;
        std::optional<Instant> deadline;
    };
    // With d at T + 300 ms, a settle instant of T + 1 s loses to d in the row with both. In the
    // last row the settle instant T is earlier than d but is ignored, because no need is
    // immediate.
    const auto d = T + Duration::from_millis(300);
    const std::vector<Case> cases = {
        {"nothing", {}, T, std::nullopt},
        {"a deadline alone", {d, false}, std::nullopt, d},
        {"immediate without a settle instant", {std::nullopt, true}, std::nullopt, std::nullopt},
        {"immediate at the settle instant", {std::nullopt, true}, T, T},
        {"the earlier of both", {d, true}, T + Duration::from_secs(1), d},
        {"a settle instant without an immediate need", {d, false}, T, d},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_tick_deadline(c.folded, c.settle), c.deadline) << c.name;
}

TEST(TickNeeds, TwentySourcesInTheirOrder) {
    EXPECT_EQ(TICK_NEED_LABELS.size(), 20u);
    // A set drops duplicates, so a size of 20 proves the labels distinct. A repeated label would
    // resolve to its first position and leave the later slot unused.
    EXPECT_EQ(std::set<std::string_view>(TICK_NEED_LABELS.begin(), TICK_NEED_LABELS.end()).size(),
              20u);
    EXPECT_EQ(TICK_NEED_LABELS.front(), "due_launches");
    // Positions count from zero. Labels passed to `tick_need_index` must match the table exactly:
    // an unknown one yields 20, which is one past the last slot.
    EXPECT_EQ(tick_need_index("autosave"), 15u);
    EXPECT_EQ(TICK_NEED_LABELS.back(), "hap_benchmark");

    TickNeeds needs{};
    // The later instant goes into slot 2 and the earlier one into slot 1. The fold visits slot 1
    // first, so keeping the last value seen would give T + 2 s instead of the minimum, T + 1 s.
    needs[tick_need_index("clip_fade")] = TickNeed::at(T + Duration::from_secs(2));
    needs[tick_need_index("decoder_poll")] = TickNeed::at(T + Duration::from_secs(1));
    auto folded = fold_tick_needs(needs);
    EXPECT_EQ(folded.earliest_deadline, T + Duration::from_secs(1));
    EXPECT_FALSE(folded.immediate);
    // A need that is due now only raises the flag; it adds no instant, and the deadlines beside it
    // are still folded as before.
    needs[tick_need_index("loading")] = TickNeed::now();
    EXPECT_TRUE(fold_tick_needs(needs).immediate);
}

TEST(TickNeeds, TheShellsSourcesReportTheirNeeds) {
    effects::testing::LoopShell fx;
    auto shell = fx.build();
    effects::LoopState loop;
    // Lists the labels of the filled slots in table order, so a comparison with a one-element
    // vector also proves that no other source reports anything.
    auto present = [&](const TickNeeds& n) {
        std::vector<std::string_view> out;
        for (size_t i = 0; i < n.size(); ++i)
            if (n[i]) out.push_back(TICK_NEED_LABELS[i]);
        return out;
    };
    // The baseline: a new shell and loop ask for nothing, so a label that appears later comes from
    // the change made just before it.
    EXPECT_TRUE(present(tick_needs(*shell, loop, T)).empty());

    // The autosave is followed through its states: dirty and never admitted it is due at once,
    // while admitted it asks for nothing, and completed with false it is due again one interval
    // after the admission at T.
    loop.autosave.mark_dirty();
    auto needs = tick_needs(*shell, loop, T);
    EXPECT_EQ(present(needs), std::vector<std::string_view>{"autosave"});
    EXPECT_EQ(needs[tick_need_index("autosave")], TickNeed::now());
    loop.autosave.admit(T);
    EXPECT_TRUE(present(tick_needs(*shell, loop, T)).empty());  // in flight
    loop.autosave.complete(loop.autosave.admitted_generation, false);
    EXPECT_EQ(tick_needs(*shell, loop, T)[tick_need_index("autosave")],
              TickNeed::at(T + loop.autosave.interval));

    // A preparation queue stalled by a coordinator that could not start wakes
    // the loop at its retry instant, and only then.
    shell->media_prep.set_coordinator_spawn(
        [](std::string, std::function<void()>) -> base::Result<base::NamedThread<void>> {
            // The stub refuses every start, so no coordinator thread runs and the queue stays
            // stalled for as long as the test looks at it.
            return std::unexpected(base::Error("Resource temporarily unavailable"));
        });
    // The request is stamped T, and the failed start puts the retry one second later. Only the
    // `media_prep` slot is read from here on, as the autosave above still has its own deadline.
    shell->media_prep.request_batch(shell->ui, {"/m/a.mp4", "/m/b.mp4"}, T);
    EXPECT_EQ(tick_needs(*shell, loop, T)[tick_need_index("media_prep")],
              TickNeed::at(T + Duration::from_secs(1)));
    shell->media_prep.cancel_all(shell->ui);
    EXPECT_EQ(tick_needs(*shell, loop, T)[tick_need_index("media_prep")], std::nullopt)
        << "nothing waits";
}

// Sources that wake the loop for a still picture or a stalled drag: a fade
// waiting for its incoming picture, a sequence's next step, a deferred scrub.
TEST(TickNeeds, WorkThatMovesNoPlaybackStillWakesTheLoop) {
    // `need` names the slot to read and `expected` its content, where nullopt means that the
    // source must stay silent.
    struct Case {
        const char* name;
        std::function<void(shell::IcedShell&, effects::LoopState&)> arrange;
        std::string_view need;
        std::optional<TickNeed> expected;
    };
    const Case cases[] = {
        {"a fade waiting for its picture",
         [](shell::IcedShell& s, effects::LoopState&) {
             // The fade is 500 ms long and was created 30 ms before T. The expected deadline is
             // that creation instant, not the end at T + 470 ms, so it has already passed at T and
             // the loop looks again without waiting.
             s.ui.layers[0].clip_fade = render::program::ClipFadeState::create(
                 {}, T - Duration::from_millis(30), Duration::from_millis(500));
         },
         "clip_fade", TickNeed::at(T - Duration::from_millis(30))},
        {"a sequence step asked for",
         [](shell::IcedShell& s, effects::LoopState&) {
             s.sequences.requests_mut().push(core::app::SequenceRequestGo{});
         },
         "sequences", TickNeed::now()},
        {"no sequence step during a capture run",
         [](shell::IcedShell& s, effects::LoopState& l) {
             // The same request as in the row above, so the capture is the only difference.
             // `tick_needs` skips the sequences whenever a capture state exists, whatever its
             // phase.
             s.sequences.requests_mut().push(core::app::SequenceRequestGo{});
             l.capture.emplace();
         },
         "sequences", std::nullopt},
        {"a drag held back by its interval",
         [](shell::IcedShell& s, effects::LoopState&) {
             // The dispatch noted at T opens the interval. The drag 10 ms later falls inside it
             // and is deferred to T plus the interval, counted from the last dispatch and not from
             // the drag itself.
             s.launch_schedule.note_scrub_dispatched(base::LayerIndex(0), T);
             s.launch_schedule.dispatch_scrub_or_defer(base::LayerIndex(0), Duration::from_secs(3),
                                                       T + Duration::from_millis(10));
         },
         "scrub_dispatch", TickNeed::at(T + core::app::SCRUB_INTERVAL_DEFAULT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in_arranged_shell(
            c.arrange, [&](const shell::IcedShell& shell, const effects::LoopState& loop) {
                EXPECT_EQ(tick_needs(shell, loop, T)[tick_need_index(c.need)], c.expected);
            });
    }
}

// A queued launch or scene switch wakes the loop at its due instant; while the
// tempo is paused a launch waiting for the beat does not.
TEST(TickNeeds, QueuedLaunchesWakeTheLoopAtTheirBeat) {
    effects::testing::LoopShell fx;
    auto shell = fx.build();
    effects::LoopState loop;
    const size_t due_launches = tick_need_index("due_launches");
    // The clip launch is due at T + 400 ms and the scene switch queued after it at T + 250 ms. The
    // earlier one must win whatever the order of queuing, and the launch must reappear once the
    // scene is cancelled.
    shell->launch_schedule.schedule_clip_launch(
        base::LayerIndex(1),
        core::app::PendingLayerTrigger{core::app::PendingTriggerKind::Launch,
                                       {},
                                       core::app::ResolvedCellSourceMedia{"/clips/a.mp4"},
                                       T + Duration::from_millis(400),
                                       {}});
    shell->launch_schedule.queue_scene(core::app::PendingSceneSwitch{
        T + Duration::from_millis(250), core::app::SceneIndex(1), true});
    EXPECT_EQ(tick_needs(*shell, loop, T)[due_launches],
              TickNeed::at(T + Duration::from_millis(250)));
    // Follows the same need through the fold. The settle instant is left out, so the result can
    // come only from a dated need.
    EXPECT_EQ(next_tick_deadline(fold_tick_needs(tick_needs(*shell, loop, T)), std::nullopt),
              T + Duration::from_millis(250));
    shell->launch_schedule.cancel_scene();
    EXPECT_EQ(tick_needs(*shell, loop, T)[due_launches],
              TickNeed::at(T + Duration::from_millis(400)));
    // The launch stays queued; `tick_needs` reads the paused state on each call, so pausing
    // silences the deadline without touching the schedule.
    shell->tempo.pause(T);
    EXPECT_EQ(tick_needs(*shell, loop, T)[due_launches], std::nullopt);
}

// A live input not yet connected is polled on every cycle, at the slower pace
// while nothing plays.
TEST(SubscriptionPlan, ALiveInputWaitingForItsConnectionTicksEvery50Ms) {
    effects::testing::LoopShell fx;
    auto shell = fx.build();
    effects::LoopState loop;
    // The baseline holds the event source alone. The heal check is absent too, since the window
    // isn't focused and nothing plays.
    EXPECT_EQ(standalone_shell_subscription(*shell, loop, T).sources,
              std::vector<SubscriptionSource>{source::Events{}});
    // The layer has a live source but no installed decoder and no playing clip. Playback therefore
    // doesn't count as moving, and `standalone_shell_tick_millis` picks 50 ms over 16 ms.
    shell->model.layers[2].set_live_source(core::app::LiveInputSource::ndi("Stage"));
    const auto plan = standalone_shell_subscription(*shell, loop, T);
    // Guards the access below. The tick is always added straight after the events, so when there
    // is one it stands at index 1.
    ASSERT_GE(plan.sources.size(), 2u);
    EXPECT_EQ(plan.sources.at(1), SubscriptionSource(source::Tick{50}));
    EXPECT_EQ(plan.runtime_mode_label, "polling");
}

TEST(SubscriptionPlan, PlayingClipTicksEvery16Ms) {
    effects::testing::LoopShell fx;
    core::app::AppModel model;
    model.layers[1].set_media_source("/show/clip.mp4");
    auto shell = fx.build(model);
    effects::LoopState loop;
    // The open runs on a worker; the per-cycle sync installs it (bounded).
    for (int i = 0; i < 3000 && !shell->standalone->layers()[1].installed; ++i) {
        // The sync gets the real clock, not T, because the worker it waits for runs in real time.
        // 3000 rounds with a 1 ms sleep give the open at least three seconds before the assertion
        // after the loop fails.
        shell->standalone->sync_all_at(shell->model, shell->ui, Instant::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(shell->standalone->layers()[1].installed);
    // Moving playback needs the playing flag, a path that isn't a still image, and a decoder
    // opened from that same path. The last two hold by now. No frame slot is claimed, so the
    // decoder can't count as waking the loop itself.
    shell->model.layers[1].playing = true;  // as the decoder's report would say
    EXPECT_TRUE(standalone_has_moving_playback(*shell));
    const auto plan = standalone_shell_subscription(*shell, loop, T);
    EXPECT_EQ(plan.sources.at(1), SubscriptionSource(source::Tick{16}));
    EXPECT_EQ(plan.runtime_mode_label, "polling");

    // An installed decoder alone asks for no tick; the playing flag decides.
    shell->model.layers[1].playing = false;
    EXPECT_EQ(standalone_shell_subscription(*shell, loop, T).sources,
              std::vector<SubscriptionSource>{source::Events{}});
    loop.recovery = effects::ShellRecoveryState::Blocked{
        {core::diagnostics::recovery_problem::StoreBusy{"/x"}}, std::nullopt};
    // Playing is switched on again so that the block alone explains the missing tick; a stopped
    // clip would give the same sources.
    shell->model.layers[1].playing = true;
    EXPECT_EQ(standalone_shell_subscription(*shell, loop, T).sources,
              std::vector<SubscriptionSource>{source::Events{}});
}

// A decoder that fills the slot it holds wakes the windows and the loop by
// itself: its clip needs no tick, and is watched for a frame that stops moving.
TEST(SubscriptionPlan, AClipWhoseDecoderFillsItsSlotNeedsNoTickAndIsWatchedForFreezes) {
    // The first two flags script the fake decoder, and `wakes_itself` is the outcome expected. It
    // is true only when both are set: the decoder must take the sink and also deliver through it.
    struct Case {
        const char* name;
        bool accepts_sink;
        bool delivers_directly;
        bool wakes_itself;
    };
    const Case cases[] = {
        {"frames only through the loop's sync", false, false, false},
        {"a sink taken, frames still through the sync", true, false, false},
        {"a sink refused, although it could push", false, true, false},
        {"frames straight into its slot", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        effects::testing::LoopShell fx;
        // The script must be in place before anything opens the path, so it precedes the build and
        // the sync.
        fx.opener->script("/show/clip.mp4", {.accepts_sink = c.accepts_sink,
                                             .delivers_directly = c.delivers_directly});
        core::app::AppModel model;
        model.layers[1].set_media_source("/show/clip.mp4");
        auto shell = fx.build(model);
        effects::LoopState loop;
        for (int i = 0; i < 3000 && !shell->standalone->layers()[1].installed; ++i) {
            shell->standalone->sync_all_at(shell->model, shell->ui, Instant::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(shell->standalone->layers()[1].installed);
        // Layer 1 takes slot 1, so the slots must exist first. The claim follows the install
        // because `playback_wakes_itself` reads the claim state kept with the installed decoder,
        // and answers false unless that state is Claimed.
        shell->frame_slots.resize(4);
        shell->standalone->claim_frame_slot(base::LayerIndex(1), shell->frame_slots[1]);
        shell->model.layers[1].playing = true;

        const auto plan = standalone_shell_subscription(*shell, loop, T);
        // Searches the whole plan, as a deadline may stand between the tick and the heal check.
        // The period takes part in the comparison, so a 50 ms tick wouldn't count.
        const bool ticks = std::ranges::find(plan.sources, SubscriptionSource(source::Tick{16})) !=
                           plan.sources.end();
        const bool heals =
            std::ranges::find(plan.sources, SubscriptionSource(source::HealCheck{1000})) !=
            plan.sources.end();
        // The tick and the heal check exclude each other here. The window is unfocused, so the
        // heal check can come only from visible playback that wakes itself, which is the very case
        // that needs no tick.
        EXPECT_EQ(ticks, !c.wakes_itself);
        EXPECT_EQ(heals, c.wakes_itself);
        EXPECT_EQ(standalone_has_moving_playback(*shell), !c.wakes_itself);

        // Its frame stands still: reported once three whole seconds on.
        for (const auto at : {0, 2, 3, 5})
            watch_frozen_layers(*shell, loop, T + Duration::from_secs(at));
        // Only the self-waking layer gets a watch entry. The assertion also protects the index
        // below, which would otherwise read an empty list.
        ASSERT_EQ(loop.frozen_watch.size(), c.wakes_itself ? 1u : 0u);
        if (c.wakes_itself) {
            EXPECT_TRUE(loop.frozen_watch[0].reported);
        }
    }
}

}  // namespace
}  // namespace vantrel::ui::update

namespace vantrel::ui::update {
namespace {

// Displays are looked at again when the display server reports a change: a
// live output on a display that was seen runs no `xrandr` on a timer, but a
// display missed once is looked for again until the second look decides.
TEST(SubscriptionPlan, TheRediscoveryTimerRunsOnlyWhileADisplayIsInDoubt) {
    // `set` changes a new shell and loop, and `timer` tells whether the rediscovery source must
    // then be in the plan.
    struct Case {
        const char* name;
        std::function<void(shell::IcedShell&, effects::LoopState&)> set;
        bool timer;
    };
    const Case cases[] = {
        {"output off, nothing missing", [](auto&, auto&) {}, false},
        {"the first discovery outstanding",
         [](auto&, effects::LoopState& l) { l.monitor_discovery_pending = true; }, true},
        {"output on, its display seen",
         [](shell::IcedShell& s, auto&) { s.ui.output.enabled = true; }, false},
        {"output on, its display missed once",
         [](shell::IcedShell& s, effects::LoopState& l) {
             // With output on, a missing display isn't required: one strike makes the count
             // greater than zero, and that alone keeps the timer running.
             s.ui.output.enabled = true;
             l.output.loss.strike();
         },
         true},
        {"output off, the saved display missing",
         [](shell::IcedShell& s, auto&) { s.ui.selected_output_monitor = "HDMI-1@1920x1080+0+0"; },
         true},
    };
    for (const auto& c : cases) {
        effects::testing::LoopShell fx;
        auto shell = fx.build();
        effects::LoopState loop;
        c.set(*shell, loop);
        const auto sources = standalone_shell_subscription(*shell, loop, T).sources;
        // A default-constructed source matches because the plan adds it with its default period of
        // 2000 ms as well.
        const bool timer =
            std::ranges::find(sources, SubscriptionSource(source::RediscoverOutputMonitors{})) !=
            sources.end();
        EXPECT_EQ(timer, c.timer) << c.name;
    }
}

// The live-source passes and the heal check are timers an idle window would
// wake for: they run only while they can find something.
TEST(SubscriptionPlan, TheLiveSourcePassesAndTheHealCheckRunOnlyWhileTheyCanFindSomething) {
    // A temporary directory takes the place of the device directory, so real devices can't disturb
    // the rows. It is declared before the watch and so is destroyed after it.
    base::test_support::TempDir dev{"vantrel-dev"};
    auto started = runtime::DeviceNodeWatch::start(dev.path(), [] {});
    ASSERT_TRUE(started);
    // Shared ownership lets the loop state of several rows hold the same watch in turn, while this
    // pointer keeps it alive between them.
    std::shared_ptr<runtime::DeviceNodeWatch> nodes = std::move(*started);
    // Sets up the state in which the timer may rest: refreshing is on, the nodes are watched and a
    // pass has answered. The rows then change one condition at a time to bring the timer back.
    const auto watched = [&](effects::LoopState& l) {
        l.live_source_refresh = true;
        l.device_nodes = nodes;
        l.live_source_passes_answered = true;
    };
    struct Case {
        const char* name;
        std::function<void(shell::IcedShell&, effects::LoopState&)> set;
        bool passes;
        bool heal;
    };
    const Case cases[] = {
        {"no live kind on, the window unfocused", [](auto&, auto&) {}, false, false},
        {"device nodes not watched",
         [](auto&, effects::LoopState& l) { l.live_source_refresh = true; }, true, false},
        {"watched, the first pass not answered yet",
         [&](auto&, effects::LoopState& l) {
             // The helper has to run first, since it sets this flag to true; the other way round
             // the row would test the resting state.
             watched(l);
             l.live_source_passes_answered = false;
         },
         true, false},
        {"watched, cameras only", [&](auto&, effects::LoopState& l) { watched(l); }, false, false},
        {"watched, the NDI runtime listed senders",
         [&](auto&, effects::LoopState& l) {
             watched(l);
             l.live_sources_found_only_by_passes = true;
         },
         true, false},
        {"watched, a layer holds an NDI sender",
         [&](shell::IcedShell& s, effects::LoopState& l) {
             // `live_sources_found_only_by_passes` stays false here, so the timer must come from
             // the scan of the layers for an NDI source.
             watched(l);
             s.model.layers[2].set_live_source(core::app::LiveInputSource::ndi("STUDIO (Cam)"));
         },
         true, false},
        {"focused, a message ran since the last heal check",
         [](auto&, effects::LoopState& l) { l.window_focused = true; }, false, true},
        {"focused, only the heal check ran since",
         [](auto&, effects::LoopState& l) {
             // `ran_since_heal_check` starts out true, which is why the row above sets only the
             // focus and this one has to clear the flag.
             l.window_focused = true;
             l.ran_since_heal_check = false;
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in_arranged_shell(
            c.set, [&](const shell::IcedShell& shell, const effects::LoopState& loop) {
                const auto sources = standalone_shell_subscription(shell, loop, T).sources;
                // Looks for one source and ignores the rest, as a row may bring others along; the
                // layer with a live input can also ask for a tick.
                const auto has = [&](const SubscriptionSource& s) {
                    return std::ranges::find(sources, s) != sources.end();
                };
                EXPECT_EQ(has(source::RefreshLiveSources{}), c.passes);
                // No row installs a clip, so self-waking playback can't plan the heal check, and
                // the result rests on the focus and the flag alone.
                EXPECT_EQ(has(source::HealCheck{}), c.heal);
            });
    }
}

}  // namespace
}  // namespace vantrel::ui::update
