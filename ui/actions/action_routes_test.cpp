/*
 * Tests the action router at two levels: table tests compare the static route table with a
 * hand-written list, and fixture tests drive a whole shell over scripted decoders. Plan tests ask
 * for a plan at an explicit instant and read the deadlines in it without applying it. The
 * remaining fixture tests apply actions and read the result back from the model, the UI state, the
 * launch schedule or the decoder log. Expected deadlines come from the shell's own tempo grid
 * through next(), so they prove which deadline was chosen, not the grid arithmetic.
 */
#include "ui/actions/action_routes.h"

#include <map>

#include "ui/actions/action_routes_test_fixture.h"

namespace vantrel::ui::actions::testing {

namespace {

using R = ActionRoute;
using L = LocalEditKind;

// An edit kind is present only beside R::Local. Comparing both fields therefore also proves that a
// row on another route carries no edit kind.
struct Expected {
    R route;
    std::optional<L> local;
};

// Every variant of the vocabulary and where it must land. A variant added to
// the vocabulary without a route does not build; one added without a line here
// fails the count.
const std::map<std::string_view, Expected>& expected_routes() {
    // Built on the first call and shared afterwards, so a failed check inside the builder is
    // reported under whichever test asks first. The keys are views of string literals, which
    // outlive the map.
    static const std::map<std::string_view, Expected> table = [] {
        std::map<std::string_view, Expected> t;
        auto route = [&](R r, std::initializer_list<std::string_view> names) {
            // emplace refuses a name that is already in the map, so an action listed under two
            // routes fails here by name instead of silently keeping its first route.
            for (auto n : names) EXPECT_TRUE(t.emplace(n, Expected{r, std::nullopt}).second) << n;
        };
        auto local = [&](L l, std::initializer_list<std::string_view> names) {
            for (auto n : names) EXPECT_TRUE(t.emplace(n, Expected{R::Local, l}).second) << n;
        };
        route(R::Clip, {"TriggerClipScene", "TriggerClipSlot", "TriggerClipColumn"});
        route(R::Transport, {"PlayLayer", "PauseLayer", "ScrubLayer", "RestartLayer",
                             "ScheduleRestart", "SetLayerLoopEnabled"});
        route(R::Snapshot,
              {"SetBpmInput", "SavePreset", "SavePresetAs", "LoadPresetFrom",
               "RelinkMissingMediaInFolder", "RelinkClipSlotMedia", "ConfirmMissingMediaRelink",
               "CancelMissingMediaRelink", "ApplyAmbiguousBulkRelinkCandidate",
               "SetMediaBrowserDirectory", "RefreshMediaBrowser"});
        route(R::Library, {"AddClipToLayerBank", "AddLiveInputToLayerBank", "AssignClipToCell",
                           "AssignLiveInputToCell", "LoadVideo"});
        route(R::Midi,
              {"StartMidiLearn", "CancelMidiLearn", "LoadControllerLayout", "UnmapMidiTarget"});
        route(R::MediaPrep,
              {"PrepareMedia", "CancelMediaPrep", "UsePreparedMedia", "PrepareMediaBatch",
               "SetMediaPrepFormat", "CancelAllMediaPrep", "UseAllPreparedMedia"});
        route(R::SequencePlayback, {"PlaySequenceFrom", "SequenceGo"});
        route(R::TapTempo, {"TapTempo"});
        route(R::SetBpm, {"SetBpm"});
        local(L::ClipBankEditor,
              {"SetClipSceneName", "SaveClipSceneMix", "DuplicateClipScene", "ClearClipScene",
               "ClearClipCell", "MoveClipCell", "MoveClipSlot"});
        local(L::Selection,
              {"SelectClipScene", "SetSceneLaunchMode", "SetLayerClipLaunchMode",
               "SelectPerformanceTargetLayer", "SelectOutputMonitor", "SelectOutputPresentPolicy",
               "LoadLiveInput", "ClearLiveInput", "SetLayerAutopilot", "SetLayerWarpTestCard"});
        local(L::Mix, {"SetCrossfader", "SetClipFadeSeconds", "NudgeCrossfader", "SetOutputEffect",
                       "SetLayerBlendMode", "SetLayerEffectParam", "SetLayerMirror",
                       "SetOverallMirror", "SetLayerSoloed", "SetLayerBypassed",
                       "SetLayerCrossfaderBus", "ResetAllEffects", "ResetLayerEffects"});
        local(L::Transform,
              {"SetLayerTransformParam", "SetLayerUniformScaleLock", "SetLayerFitMode",
               "SetLayerTransformAnchor", "SetLayerWarpCorner", "SetLayerWarpCornerPosition",
               "SelectLayerWarpCorner", "EnableLayerMeshWarp", "SetLayerMeshWarpResolution",
               "SetLayerMeshWarpPoint", "SetLayerMeshWarpPointPosition",
               "NudgeLayerMeshWarpPointAxis", "NudgeLayerMeshWarpPoint", "ResetLayerMeshWarpPoint",
               "SelectLayerMeshWarpPoint", "ClearLayerMeshWarp", "ResetLayerTransform",
               "ResetLayerWarp"});
        local(L::Mask,
              {"AddMask", "DeleteMask", "ClearMasks", "SetMaskParam", "SetMaskPointAxis",
               "SetMaskPointPosition", "InsertMaskPoint", "RemoveMaskPoint", "SelectMaskPoint"});
        local(L::MappingHistory, {"UndoMapping", "RedoMapping"});
        local(L::MappingClipboard, {"CopyLayerMapping", "PasteLayerMapping"});
        local(L::Sequence,
              {"CreateSequence", "EditSequence", "UndoSequenceEdit", "RedoSequenceEdit"});
        local(L::SetOutput, {"SetOutput"});
        local(L::ToggleBlackout, {"ToggleOutputBlackout"});
        local(L::ToggleFreeze, {"ToggleOutputFreeze"});
        local(L::SetBlackLevelPattern, {"SetOutputBlackLevelPattern"});
        local(L::CompositionCanvas, {"SetCompositionCanvas", "SetCompositionCanvasWidthInput",
                                     "SetCompositionCanvasHeightInput", "SetCalibrationOverlay"});
        return t;
    }();
    return table;
}

TEST(ActionRoutes, EveryVariantLandsInItsOneRoute) {
    const auto& expected = expected_routes();
    const auto& table = action_route_table();
    // This has to stop the test: with a wrong count, the comparison of seen and expected at the
    // end would no longer mean that all actions are covered.
    ASSERT_EQ(expected.size(), core::app::APP_ACTION_COUNT);
    std::map<std::string_view, size_t> seen;
    for (const auto& entry : table) {
        ++seen[entry.action];
        const auto it = expected.find(entry.action);
        // The iterator is dereferenced just below, so an unknown name must end the test here.
        ASSERT_NE(it, expected.end()) << entry.action;
        EXPECT_EQ(entry.route, it->second.route)
            << entry.action << " routes to " << debug_name(entry.route);
        EXPECT_EQ(entry.local, it->second.local) << entry.action;
        EXPECT_NE(entry.route, R::Unhandled) << entry.action;
    }
    // Each name in seen was found in expected, so equal sizes mean equal sets. A table that
    // repeats one action in place of another leaves seen one short.
    EXPECT_EQ(seen.size(), expected.size());
}

TEST(ActionRoutes, ClassifyingAnActionUsesItsVariant) {
    // The first two cases are a close pair: tempo typed as text is a snapshot action, while the
    // numeric tempo has a route of its own.
    const std::vector<std::pair<AppAction, R>> cases{
        {action::SetBpmInput{"128"}, R::Snapshot},
        {action::SetBpm{128.0f}, R::SetBpm},
        {action::TriggerClipSlot{LayerIndex(1), SlotIndex(2)}, R::Clip},
        {action::SetCrossfader{0.5f}, R::Local},
    };
    for (const auto& [a, route] : cases)
        EXPECT_EQ(action_route_of(a), route) << core::app::action_name(a);
    EXPECT_TRUE(is_show_snapshot_action(action::RefreshMediaBrowser{}));
    EXPECT_FALSE(is_show_snapshot_action(action::SetBpm{}));
    EXPECT_EQ(local_edit_kind_of(action::UndoMapping{}), L::MappingHistory);
    // An action on any route but Local has no edit kind, so the answer is empty rather than a
    // default kind.
    EXPECT_EQ(local_edit_kind_of(action::TapTempo{}), std::nullopt);
}

TEST(ActionRoutes, TriggerBelongsToAQueuedSceneDueNoLaterThanIt) {
    const Instant t = Instant::now();
    const core::app::PendingSceneSwitch queued{t, SceneIndex(2), true};
    struct Case {
        const char* name;
        std::optional<core::app::PendingSceneSwitch> queued;
        std::optional<Instant> due;
        size_t scene;
    };
    // The current scene is 0 and the queued one is 2, so the result tells which was picked. A
    // trigger without a due instant fires at once, ahead of the switch, and stays in scene 0.
    // Equal instants go to the queued scene, and a switch one nanosecond later does not, so the
    // comparison has no tolerance.
    const Case cases[] = {
        {"no queued switch", std::nullopt, t, 0},
        {"immediate trigger", queued, std::nullopt, 0},
        {"same instant", queued, t, 2},
        {"trigger after the switch", queued, t + Duration::from_millis(500), 2},
        {"switch one nanosecond later",
         core::app::PendingSceneSwitch{t + Duration::from_nanos(1), SceneIndex(2), true}, t, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_clip_trigger_scene(SceneIndex(0), c.queued, c.due), SceneIndex(c.scene))
            << c.name;
}

TEST_F(RouteFixture, PlanComputesDueInstantsFromOneReading) {
    // Three launch modes are in play: bar for scenes, beat for layer 1, and the untouched default
    // for layer 0. Each expected deadline below can then be traced to the one setting that
    // produced it.
    shell->model.scene_launch_mode = core::app::ClipLaunchMode::NextBar;
    shell->model.layers[1].clip_launch_mode = core::app::ClipLaunchMode::NextBeat;
    // At the default 120 BPM a beat lasts 500 ms, so 130 ms after t0 is not a whole number of
    // beats from it.
    now = t0 + Duration::from_millis(130);

    auto slot = runtime_preview_action_plan_at(
        *shell, action::TriggerClipSlot{LayerIndex(0), SlotIndex(0)}, now);
    EXPECT_EQ(std::get<ClipTriggerSlot>(*slot.route.clip).due, std::nullopt)
        << "layer in Immediate mode";

    auto beat = runtime_preview_action_plan_at(
        *shell, action::TriggerClipSlot{LayerIndex(1), SlotIndex(0)}, now);
    EXPECT_EQ(std::get<ClipTriggerSlot>(*beat.route.clip).due, next(false));

    auto scene =
        runtime_preview_action_plan_at(*shell, action::TriggerClipScene{SceneIndex(1)}, now);
    // A scene launch takes its deadline from the scene launch mode, not from the mode of any
    // layer.
    EXPECT_EQ(std::get<ClipTriggerScene>(*scene.route.clip).due, next(true));

    auto column =
        runtime_preview_action_plan_at(*shell, action::TriggerClipColumn{SlotIndex(3)}, now);
    // A column launch has no single deadline: each layer's entry follows that layer's own mode, so
    // layer 0 is immediate while layer 1 waits for the beat.
    const auto& layers = std::get<ClipTriggerColumn>(*column.route.clip).layers;
    for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(layers[i]) << i;
    EXPECT_EQ(layers[0]->due, std::nullopt);
    EXPECT_EQ(layers[1]->due, next(false));

    auto restart = runtime_preview_action_plan_at(
        *shell, action::ScheduleRestart{LayerIndex(2), core::app::QuantizedRestart::Bar}, now);
    // Layer 2 has no launch mode set here; the bar comes from the quantization inside the action.
    EXPECT_EQ(restart.route.transport->due, next(true));
}

TEST_F(RouteFixture, ColumnOfATwoLayerShowHasTwoEntries) {
    core::app::AppModel model;
    model.layers.resize(2);
    // Replaces the shell that SetUp built from the default model, because the number of layers is
    // part of the model a shell is constructed from.
    shell = build(model);
    auto plan =
        runtime_preview_action_plan_at(*shell, action::TriggerClipColumn{SlotIndex(0)}, now);
    const auto& layers = std::get<ClipTriggerColumn>(*plan.route.clip).layers;
    EXPECT_TRUE(layers[0] && layers[1]);
    // The plan keeps a place for four layers whatever the show has, so code reading a column must
    // test an entry before using it.
    EXPECT_FALSE(layers[2] || layers[3]);
}

TEST_F(RouteFixture, OnlyTheTempoRoutesReturnARefreshInstant) {
    now = t0 + Duration::from_secs(1);
    const std::vector<std::pair<AppAction, bool>> cases{
        {action::SetBpm{140.0f}, true},
        {action::TapTempo{}, true},
        {action::SetCrossfader{0.3f}, false},
        {action::PlayLayer{LayerIndex(0)}, false},
        {action::StartMidiLearn{core::app::ControlTarget::crossfader()}, false},
        {action::TriggerClipScene{SceneIndex(1)}, false},
    };
    for (const auto& [a, refreshes] : cases) {
        // The cases share one shell and run in order, so each plan is made from the state the case
        // before it left behind. A plan made earlier could describe an outdated tempo.
        const auto plan = runtime_preview_action_plan_at(*shell, a, now);
        const auto refresh = apply_preview_runtime_action_with_plan(*shell, plan);
        EXPECT_EQ(refresh.has_value(), refreshes) << core::app::action_name(a);
        // A missing instant has already been reported above; the guard only prevents reading an
        // empty optional.
        if (refresh) {
            EXPECT_EQ(*refresh, now);
        }
    }
}

TEST_F(RouteFixture, OutcomeCarriesThePlanOfARuntimeAction) {
    const auto runtime = apply_shell_message_action(*shell, action::SetCrossfader{0.4f}, now);
    EXPECT_TRUE(runtime.handled);
    EXPECT_FALSE(runtime.preset_effect);
    ASSERT_TRUE(runtime.plan);
    EXPECT_EQ(runtime.plan->route.kind, R::Local);
    EXPECT_EQ(runtime.plan->now, now);
    const auto snapshot = apply_shell_message_action(*shell, action::SavePreset{}, now);
    EXPECT_TRUE(snapshot.handled);
    // A snapshot action is handled without a runtime plan, so callers must not take handled to
    // mean that a plan exists.
    EXPECT_FALSE(snapshot.plan);
}

TEST_F(RouteFixture, BpmTextIsASnapshotActionAndLeavesTheTempo) {
    send(action::SetBpmInput{"97"});
    EXPECT_EQ(shell->ui.bpm_input, "97");
    // Typing changes only the text field. The tempo moves with SetBpm, which then rewrites the
    // field from the model with two decimals, turning 97 into "97.00".
    EXPECT_EQ(shell->model.bpm, 120.0f);
    send(action::SetBpm{97.0f});
    EXPECT_EQ(shell->model.bpm, 97.0f);
    EXPECT_EQ(shell->ui.bpm_input, "97.00");
}

TEST_F(RouteFixture, TurningAutopilotOffDropsItsQueuedLaunchAndMarks) {
    auto& layer = shell->model.layers[0];
    layer.autopilot = {core::app::AutopilotOrder::Next, core::app::AutopilotAfter::Bars4};
    put_clip(0, 3, "/show/a.mov");
    put_clip(1, 5, "/show/b.mov");
    // The queued launch is assembled by hand, as the autopilot would leave it. The schedule and
    // the clip grid hold it separately, so the mark is set on the same cell below; both must go
    // when the autopilot is turned off.
    const core::app::PendingLayerTrigger autopilot{
        core::app::PendingTriggerKind::AutopilotLaunch,
        {},
        core::app::ResolvedCellSourceMedia{"/show/a.mov"},
        next(true),
        {SceneIndex(0), SlotIndex(3)}};
    shell->launch_schedule.queue_trigger(LayerIndex(0), autopilot);
    shell->ui.clip_scenes.slot_mut(autopilot.cell)->set_scheduled_on(LayerIndex(0), true);
    // Layer 1 has an operator launch queued; its autopilot is off all along.
    shell->model.layers[1].clip_launch_mode = core::app::ClipLaunchMode::NextBar;
    // The layer waits for the next bar, so this launch stays queued and can be seen to survive.
    send(action::TriggerClipSlot{LayerIndex(1), SlotIndex(5)});
    ASSERT_TRUE(trigger(1));

    // An unrelated edit comes first, to show that only switching the autopilot off drops the
    // launch, not just any local action.
    send(action::SetCrossfader{0.2f});
    EXPECT_TRUE(trigger(0)) << "autopilot still on";

    send(action::SetLayerAutopilot{LayerIndex(0), {}});
    EXPECT_FALSE(trigger(0));
    EXPECT_EQ(shell->ui.clip_scenes.slot(autopilot.cell)->scheduled_on_opt(LayerIndex(0)), false);
    ASSERT_TRUE(trigger(1));
    EXPECT_EQ(
        shell->ui.clip_scenes.slot({SceneIndex(0), SlotIndex(5)})->scheduled_on_opt(LayerIndex(1)),
        true)
        << "an operator's queued launch keeps its mark";
}

TEST_F(RouteFixture, AutopilotToClipEndStopsTheDecoderLoopingInTheSameCycle) {
    // The file must exist on disk before the load, and its path is also the key to the decoder's
    // call log.
    const auto still = file("a.png");
    send(action::LoadVideo{LayerIndex(0), still});
    ASSERT_TRUE(shell->standalone->layers()[0].installed);
    auto log = opener->log(still);
    // Searches the log from the end, since loading may already have set a loop state. With no loop
    // call at all it returns an empty string, which fails the comparison instead of crashing.
    auto last_loop = [&] {
        const auto calls = log->snapshot_calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->starts_with("loop")) return *it;
        return std::string();
    };
    send(action::SetLayerAutopilot{
        LayerIndex(0), {core::app::AutopilotOrder::Random, core::app::AutopilotAfter::ClipEnd}});
    // Nothing runs between sending and checking, so the decoder must have been told within the
    // same call.
    EXPECT_EQ(last_loop(), "loop 0");
    send(action::SetLayerAutopilot{LayerIndex(0), {}});
    EXPECT_EQ(last_loop(), "loop 1");
}

}  // namespace
}  // namespace vantrel::ui::actions::testing
