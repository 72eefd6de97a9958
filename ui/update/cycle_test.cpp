/*
 * Checks the cycle at two levels. The ShellClassification tests call the pure functions without a
 * shell, walking the message and action variants by index so that a new alternative is covered or
 * makes a table here disagree. The UpdateCycleTest cases build a shell, send messages or batches
 * through it, and read the result from the last post cycle label, the prototype and the launch
 * schedule. The label is the usual witness, since it is derived from the kind and scope the cycle
 * settled on.
 */
#include "ui/update/cycle.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ui/shell/shell_test_fixture.h"

namespace vantrel::ui::update {
namespace {

namespace act = core::app::action;
using base::Duration;
using base::LayerIndex;
using core::app::AppAction;
using Kind = ShellMessagePostCycleKind;
using Scope = ShellRebuildScope;

// Builds one value of each message type by variant index, in order. The payloads are
// value-initialized, so a message type that cannot be built without arguments stops this from
// compiling.
template <size_t... I>
std::vector<values::IcedMessage> every_message(std::index_sequence<I...>) {
    return {values::IcedMessage(std::in_place_index<I>)...};
}

// A plain pair for the table below; the test turns it into a ShellPostClassification to compare.
struct Expected {
    Kind kind;
    Scope scope;
};

// The messages whose classification does not follow their resolved action.
const std::map<std::string_view, Expected> FIXED = {
    {"Tick", {Kind::FullSyncAndRebuild, Scope::VideoTick}},
    {"HealCheck", {Kind::FullSyncAndRebuild, Scope::VideoTick}},
    {"MappingCoordinateFocused", {Kind::RebuildOnly, Scope::TopBarAndDeckGeometry}},
    {"EndMappingGesture", {Kind::RebuildOnly, Scope::DeckGeometry}},
    {"LibraryEntryDragStarted", {Kind::RebuildOnly, Scope::TopBar}},
    {"LibraryEntryDragReleased", {Kind::RebuildOnly, Scope::ClipBank}},
    {"LibrarySequenceDragHovered", {Kind::NoRebuild, Scope::None}},
    {"LibraryClipCellDragEntered", {Kind::NoRebuild, Scope::None}},
    {"LibraryClipCellDragExited", {Kind::NoRebuild, Scope::None}},
    {"LibraryDragMoved", {Kind::NoRebuild, Scope::None}},
    {"LibraryDragCanceled", {Kind::NoRebuild, Scope::None}},
    {"DockResized", {Kind::NoRebuild, Scope::None}},
    {"DockResizeEnded", {Kind::NoRebuild, Scope::None}},
    {"SequenceEditor", {Kind::NoRebuild, Scope::None}},
    {"SourcesListScrolled", {Kind::NoRebuild, Scope::None}},
};

// Asks for three classifications per message: with nothing, with an action, and with only a focus
// move. A message in neither special group must follow its action, so a new message type that gets
// a fixed answer fails here until it is listed in FIXED.
TEST(ShellClassification, EveryMessageWithAndWithoutAnAction) {
    const auto messages = every_message(std::make_index_sequence<values::ICED_MESSAGE_COUNT>());
    // A crossfader move makes a good probe: it gives RebuildOnly over Crossfader, a scope no fixed
    // message has, so a result that came from the action is easy to tell apart.
    const std::optional<AppAction> crossfader = act::SetCrossfader{0.3f};
    std::set<std::string_view> seen;
    for (const auto& m : messages) {
        const auto name = values::message_name(m);
        seen.insert(name);
        const auto none = shell_message_post_classification(m, std::nullopt, false);
        const auto with = shell_message_post_classification(m, crossfader, false);
        const auto focus = shell_message_post_classification(m, std::nullopt, true);
        // Messages in the table must give the same answer with and without the action. The focus
        // result is not held to it, because a focus move rightly widens EndMappingGesture from
        // DeckGeometry to TopBarAndDeckGeometry.
        if (auto it = FIXED.find(name); it != FIXED.end()) {
            EXPECT_EQ(none, (ShellPostClassification{it->second.kind, it->second.scope})) << name;
            EXPECT_EQ(with, none) << name;
            continue;
        }
        // Neither group fits this message: its kind follows the action or the focus move while its
        // scope stays TopBar, even next to a crossfader action.
        if (name == "MappingCoordinateReleased") {
            // By action, but the top bar is what it touches.
            EXPECT_EQ(none, (ShellPostClassification{Kind::NoRebuild, Scope::TopBar}));
            EXPECT_EQ(with, (ShellPostClassification{Kind::RebuildOnly, Scope::TopBar}));
            EXPECT_EQ(focus, (ShellPostClassification{Kind::RebuildOnly, Scope::TopBar}));
            continue;
        }
        EXPECT_EQ(none, (ShellPostClassification{Kind::NoRebuild, Scope::None})) << name;
        EXPECT_EQ(with, (ShellPostClassification{Kind::RebuildOnly, Scope::Crossfader})) << name;
        // A focus move without an action rebuilds with scope None, since there is no family to
        // name a part.
        EXPECT_EQ(focus, (ShellPostClassification{Kind::RebuildOnly, Scope::None})) << name;
    }
    // The set drops duplicates, so a full count shows that no two message types share a name. A
    // shared name would let one FIXED entry answer for both.
    EXPECT_EQ(seen.size(), values::ICED_MESSAGE_COUNT);
}

// Follows sample actions from family to classification to label, so a change in any of the three
// lookups shows up against a row that spells out all of them.
TEST(ShellClassification, EveryActionFamilyGivesItsKindScopeAndLabel) {
    struct Row {
        AppAction action;
        std::optional<ShellActionUiFamily> family;
        Kind kind;
        Scope scope;
        std::string_view label;
    };
    using F = ShellActionUiFamily;
    const core::app::MaskOwner owner{};
    // Some rows pair up to show what the family alone does not decide. TapTempo and SetBpmInput
    // are both Tempo, yet only the first syncs the runtime. The two SetMaskParam rows differ only
    // in their parameter and land in different families. SetCompositionCanvas and LoadVideo share
    // the full scope but read "rebuild" and "full".
    const std::vector<Row> rows = {
        {act::TapTempo{}, F::Tempo, Kind::FullSyncAndRebuild, Scope::TopBar, "full"},
        {act::SelectPerformanceTargetLayer{LayerIndex(1)}, F::Selection, Kind::RebuildOnly,
         Scope::SelectedTarget, "target"},
        {act::SetBpmInput{"12"}, F::Tempo, Kind::RebuildOnly, Scope::TopBar, "top"},
        {act::SetMediaBrowserDirectory{}, F::MediaBrowserDirectory, Kind::RebuildOnly,
         Scope::MediaBrowserControls, "browser-input"},
        {act::SetOutput{}, F::OutputRouting, Kind::RebuildOnly, Scope::RuntimeSidebar, "runtime"},
        {act::SetCalibrationOverlay{}, F::CalibrationOverlay, Kind::FullSyncAndRebuild,
         Scope::RuntimeSidebar, "full"},
        {act::ToggleOutputBlackout{}, F::AudienceOverride, Kind::RebuildOnly,
         Scope::TopBarAndCrossfader, "output-override"},
        {act::SetCompositionCanvas{}, F::CompositionCanvas, Kind::RebuildOnly, Scope::Full,
         "rebuild"},
        {act::SetLayerWarpCorner{}, F::GeometryDrag, Kind::RebuildOnly, Scope::DeckGeometry,
         "geometry"},
        {act::SetMaskParam{owner, 0, core::app::MaskParamFeather{}}, F::GeometryDrag,
         Kind::RebuildOnly, Scope::DeckGeometry, "geometry"},
        {act::SetMaskParam{owner, 0, core::app::MaskParamInvert{}}, F::GeometryStructure,
         Kind::RebuildOnly, Scope::Full, "rebuild"},
        {act::UndoMapping{}, F::GeometryStructure, Kind::RebuildOnly, Scope::Full, "rebuild"},
        {act::SetCrossfader{0.5f}, F::Crossfader, Kind::RebuildOnly, Scope::Crossfader,
         "crossfader"},
        {act::ResetLayerEffects{}, F::MixFx, Kind::RebuildOnly, Scope::MixFxAndCrossfader, "mixfx"},
        {act::ScrubLayer{}, F::Transport, Kind::RebuildOnly, Scope::Transport, "transport"},
        {act::SetLayerSoloed{}, F::LayerRouting, Kind::RebuildOnly, Scope::TransportAndCrossfader,
         "routing"},
        {act::AssignClipToCell{}, F::ClipBankEdit, Kind::RebuildOnly, Scope::ClipBank, "clips"},
        {act::TriggerClipColumn{}, F::ColumnLaunch, Kind::RebuildOnly, Scope::ClipLaunch, "launch"},
        {act::TriggerClipSlot{}, F::ClipLaunch, Kind::FullSyncAndRebuild, Scope::ClipLaunch,
         "launch"},
        {act::ClearClipCell{}, F::ClipLaunch, Kind::FullSyncAndRebuild, Scope::ClipLaunch,
         "launch"},
        // No family: show snapshots rebuild, everything else syncs the runtime too.
        {act::SavePreset{}, std::nullopt, Kind::RebuildOnly, Scope::Full, "rebuild"},
        {act::RelinkClipSlotMedia{}, std::nullopt, Kind::RebuildOnly, Scope::Full, "rebuild"},
        {act::RefreshMediaBrowser{}, std::nullopt, Kind::RebuildOnly, Scope::Full, "rebuild"},
        {act::LoadVideo{}, std::nullopt, Kind::FullSyncAndRebuild, Scope::Full, "full"},
        {act::SequenceGo{}, std::nullopt, Kind::FullSyncAndRebuild, Scope::Full, "full"},
    };
    std::set<F> families;
    for (const auto& r : rows) {
        const auto name = core::app::action_name(r.action);
        EXPECT_EQ(shell_action_ui_family(r.action), r.family) << name;
        // The action is given both as the message's payload and as the resolved action, which is
        // what an ordinary dispatch amounts to. No shell runs, so nothing is applied.
        const auto c =
            shell_message_post_classification(values::message::Dispatch{r.action}, r.action, false);
        EXPECT_EQ(c, (ShellPostClassification{r.kind, r.scope})) << name;
        EXPECT_EQ(shell_post_cycle_label(c.kind, c.scope), r.label) << name;
        if (r.family) families.insert(*r.family);
    }
    // Rows without a family are left out of the set, so a full count means that each family has at
    // least one row. A new family fails here until it gets one.
    EXPECT_EQ(families.size(), SHELL_ACTION_UI_FAMILY_COUNT);
}

// Each action's name and family; the reader's answer where the action can be
// built without a payload, else the family on its type.
template <size_t... I>
std::vector<std::pair<std::string_view, std::optional<ShellActionUiFamily>>> every_action_family(
    std::index_sequence<I...>) {
    // Takes the type wrapped in type_identity, so an action that cannot be built without arguments
    // can still be asked about. Where a default value exists, the answer goes through the real
    // lookup and so tests the table's slot too.
    const auto family = []<class A>(std::type_identity<A>) -> std::optional<ShellActionUiFamily> {
        if constexpr (std::is_default_constructible_v<A>)
            return shell_action_ui_family(AppAction(A{}));
        else
            return A::UI_FAMILY;
    };
    // The pack expands name and family together, one pair per variant alternative in index order.
    return {{std::variant_alternative_t<I, AppAction>::NAME,
             family(std::type_identity<std::variant_alternative_t<I, AppAction>>{})}...};
}

// The family of every action by name; an action named nowhere here has none.
TEST(ShellClassification, EveryActionHasItsFamily) {
    using F = ShellActionUiFamily;
    // Written by hand rather than derived from the types, so moving an action to another family
    // has to be confirmed here. SetMaskParam has one entry although its family depends on its
    // parameter: GeometryStructure is the answer expected from the walk over the types.
    const std::vector<std::pair<F, std::vector<std::string_view>>> families = {
        {F::Tempo, {"TapTempo", "SetBpmInput", "SetBpm"}},
        {F::Selection,
         {"SelectPerformanceTargetLayer", "SelectLayerWarpCorner", "SelectLayerMeshWarpPoint",
          "SelectMaskPoint"}},
        {F::MediaBrowserDirectory, {"SetMediaBrowserDirectory"}},
        {F::OutputRouting,
         {"SelectOutputMonitor", "SelectOutputPresentPolicy", "SetOutput", "SetOverallMirror",
          "SetOutputBlackLevelPattern", "SetCompositionCanvasWidthInput",
          "SetCompositionCanvasHeightInput"}},
        {F::CalibrationOverlay, {"SetCalibrationOverlay"}},
        {F::AudienceOverride, {"ToggleOutputBlackout", "ToggleOutputFreeze"}},
        {F::CompositionCanvas, {"SetCompositionCanvas"}},
        {F::GeometryDrag,
         {"SetLayerTransformParam", "SetLayerWarpTestCard", "SetLayerWarpCorner",
          "SetLayerWarpCornerPosition", "SetLayerMeshWarpPoint", "SetLayerMeshWarpPointPosition",
          "NudgeLayerMeshWarpPoint", "SetMaskPointAxis", "SetMaskPointPosition"}},
        {F::GeometryStructure,
         {"SetLayerUniformScaleLock",
          "SetLayerFitMode",
          "SetLayerTransformAnchor",
          "EnableLayerMeshWarp",
          "SetLayerMeshWarpResolution",
          "NudgeLayerMeshWarpPointAxis",
          "ResetLayerMeshWarpPoint",
          "ClearLayerMeshWarp",
          "ResetLayerTransform",
          "ResetLayerWarp",
          "AddMask",
          "DeleteMask",
          "ClearMasks",
          "InsertMaskPoint",
          "RemoveMaskPoint",
          "UndoMapping",
          "RedoMapping",
          "CopyLayerMapping",
          "PasteLayerMapping",
          "SetMaskParam"}},
        {F::Crossfader,
         {"SetCrossfader", "SetClipFadeSeconds", "SetOutputEffect", "NudgeCrossfader"}},
        {F::MixFx,
         {"SetLayerBlendMode", "SetLayerEffectParam", "SetLayerMirror", "ResetAllEffects",
          "ResetLayerEffects"}},
        {F::Transport,
         {"PlayLayer", "PauseLayer", "ScrubLayer", "RestartLayer", "ScheduleRestart",
          "SetLayerLoopEnabled", "SetLayerAutopilot"}},
        {F::LayerRouting, {"SetLayerSoloed", "SetLayerBypassed", "SetLayerCrossfaderBus"}},
        {F::ClipBankEdit,
         {"AddClipToLayerBank", "AddLiveInputToLayerBank", "AssignClipToCell",
          "AssignLiveInputToCell", "SelectClipScene", "SetClipSceneName", "SaveClipSceneMix",
          "SetSceneLaunchMode", "DuplicateClipScene", "ClearClipScene", "SetLayerClipLaunchMode",
          "MoveClipCell", "MoveClipSlot"}},
        {F::ColumnLaunch, {"TriggerClipColumn"}},
        {F::ClipLaunch, {"TriggerClipScene", "TriggerClipSlot", "ClearClipCell"}},
    };
    std::map<std::string_view, F> expected;
    // Turns the lists round into a map from name to family. emplace refuses a name already
    // present, so an action listed under two families fails here by name instead of one entry
    // silently winning.
    for (const auto& [family, names] : families)
        for (const auto name : names) EXPECT_TRUE(expected.emplace(name, family).second) << name;
    for (const auto& [name, family] :
         every_action_family(std::make_index_sequence<core::app::APP_ACTION_COUNT>())) {
        // An action that is not listed must report no family. One that gains a family without
        // being added above therefore fails, as does one whose listed family no longer matches.
        const auto it = expected.find(name);
        EXPECT_EQ(family, it == expected.end() ? std::nullopt : std::optional<F>(it->second))
            << name;
        // Matched names are struck off, so what remains after the loop are names no action answers
        // to.
        expected.erase(name);
    }
    // The streamed message is evaluated only when the check fails, which is when the map is not
    // empty, so begin() is not dereferenced on an empty map.
    EXPECT_TRUE(expected.empty()) << "named but no action: " << expected.begin()->first;
}

// Checks the precedence in the wording, which the action rows above reach only in part because no
// action yields a NoRebuild or a VideoTick.
TEST(ShellClassification, LabelsAndMetricFamilies) {
    struct Row {
        Kind kind;
        Scope scope;
        std::string_view label, family;
    };
    // The same scope appears under different kinds on purpose: VideoTick is "video" with a sync
    // and "rebuild" without one, and ClipLaunch is "launch" when it rebuilds but "noop" when
    // nothing runs. MediaBrowserControls and TopBarAndCrossfader show where the label's hyphen
    // becomes an underscore in the metric family.
    const std::vector<Row> rows = {
        {Kind::FullSyncAndRebuild, Scope::VideoTick, "video", "video"},
        {Kind::RebuildOnly, Scope::VideoTick, "rebuild", "rebuild"},
        {Kind::NoRebuild, Scope::ClipLaunch, "noop", "noop"},
        {Kind::RebuildOnly, Scope::ClipLaunch, "launch", "launch"},
        {Kind::FullSyncAndRebuild, Scope::TopBar, "full", "full"},
        {Kind::RebuildOnly, Scope::MediaBrowserControls, "browser-input", "browser_input"},
        {Kind::RebuildOnly, Scope::TopBarAndCrossfader, "output-override", "output_override"},
        {Kind::RebuildOnly, Scope::TopBarAndDeckGeometry, "geometry", "geometry"},
        {Kind::RebuildOnly, Scope::None, "rebuild", "rebuild"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(shell_post_cycle_label(r.kind, r.scope), r.label) << debug_name(r.scope);
        EXPECT_EQ(shell_post_cycle_family(r.kind, r.scope), r.family) << debug_name(r.scope);
    }
    // A name from near the end of the scope list would be wrong if an earlier one were missing or
    // out of order, so one late entry guards most of the array.
    EXPECT_EQ(debug_name(Scope::TopBarAndDeckGeometry), "TopBarAndDeckGeometry");
    EXPECT_EQ(debug_name(Kind::FullSyncAndRebuild), "FullSyncAndRebuild");
}

// Uses the same message and action twice and changes only the focus flag, so the wider scope can
// come from nothing else. The kind stays RebuildOnly in both.
TEST(ShellClassification, AFocusMoveOntoGeometryAlsoRebuildsTheTopBar) {
    const AppAction drag = act::SetLayerWarpCorner{};
    EXPECT_EQ(
        shell_message_post_classification(values::message::TextInputEdited{drag, {}}, drag, true),
        (ShellPostClassification{Kind::RebuildOnly, Scope::TopBarAndDeckGeometry}));
    EXPECT_EQ(
        shell_message_post_classification(values::message::TextInputEdited{drag, {}}, drag, false),
        (ShellPostClassification{Kind::RebuildOnly, Scope::DeckGeometry}));
}

// Covers both ends of the order: the full sync wins from either side, a rebuild beats nothing, and
// two NoRebuild kinds stay NoRebuild.
TEST(ShellClassification, BatchKindsMerge) {
    const auto F = Kind::FullSyncAndRebuild, R = Kind::RebuildOnly, N = Kind::NoRebuild;
    EXPECT_EQ(combine_shell_post_cycle_kinds(R, F), F);
    EXPECT_EQ(combine_shell_post_cycle_kinds(N, R), R);
    EXPECT_EQ(combine_shell_post_cycle_kinds(N, N), N);
    EXPECT_EQ(combine_shell_post_cycle_kinds(F, N), F);
}

// Gets its shell builder, clock and sample shows from the shared shell fixture; the cases below
// move time only through that clock.
struct UpdateCycleTest : shell::testing::ShellTest {};

// Shows the scope from both sides: the crossfader's view takes the new value, and the top bar's
// view stays as it was although the model beneath it has changed.
TEST_F(UpdateCycleTest, ACrossfaderMoveRebuildsTheCrossfaderOnly) {
    auto shell = build();
    // Copied before the tempo is changed, so a top bar rebuild would show up as a difference in
    // the last check.
    const auto top_bar_before = shell->prototype.top_bar;
    shell->model.bpm = 140.0f;  // a change the crossfader rebuild must not show
    const auto action =
        update_shell_message(*shell, values::message::Dispatch{act::SetCrossfader{0.25f}});
    EXPECT_EQ(action, AppAction(act::SetCrossfader{0.25f}));
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "crossfader");
    EXPECT_FLOAT_EQ(shell->prototype.crossfader.value, 0.25f);
    EXPECT_EQ(shell->prototype.top_bar, top_bar_before);
}

// With no action, no focus move and no due work the plan is NoRebuild. The model was changed
// behind the view's back, so an unchanged crossfader view proves that no rebuild ran.
TEST_F(UpdateCycleTest, AKeyThatResolvesToNothingSkipsThePostCycle) {
    auto shell = build();
    shell->model.crossfader = 0.75f;  // visible only after a rebuild
    const auto before = shell->prototype.crossfader;
    const auto action = update_shell_message(
        *shell, values::message::ShortcutKey{core::control_inputs::Key::character("k"), {}});
    EXPECT_FALSE(action);
    // The label is written even though the post cycle is skipped, so it reads "noop" and not a
    // value left from earlier.
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "noop");
    EXPECT_EQ(shell->prototype.crossfader, before);
}

TEST_F(UpdateCycleTest, DueQuantizedLaunchWidensAnyMessageToAFullCycle) {
    auto shell = build(show_with_clips(1));
    // The trigger carries the clock's current instant, so it is already due when the next message
    // arrives and no time has to pass in the test.
    shell->launch_schedule.queue_trigger(
        LayerIndex(1),
        core::app::PendingLayerTrigger{core::app::PendingTriggerKind::Launch,
                                       {},
                                       core::app::ResolvedCellSourceMedia{"/show/other.mp4"},
                                       clock->now,
                                       {}});
    // By itself this message would read "crossfader". The label "full" therefore comes from the
    // due launch.
    update_shell_message(*shell, values::message::Dispatch{act::SetCrossfader{0.5f}});
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "full");
    // The pending slot is empty again and the layer has something installed, so the launch was
    // really fired in this cycle and not merely noticed.
    EXPECT_FALSE(*shell->launch_schedule.trigger(LayerIndex(1)));
    EXPECT_TRUE(shell->standalone->layers()[1].installed);
}

// Contrasts a batch with the single message path: the scope is always full, so the label can only
// tell whether the runtime was synced.
TEST_F(UpdateCycleTest, BatchesRunOneCycleWithAFullScope) {
    auto shell = build();
    // One crossfader move is RebuildOnly. Over the full scope that reads "rebuild", where the same
    // action sent as a message reads "crossfader".
    update_shell_dispatch_batch(*shell, {act::SetCrossfader{0.5f}});
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "rebuild");
    // The clip slot trigger needs a sync and raises the kind for the whole batch. The label is
    // "full" and not "launch", because the trigger's ClipLaunch scope is not kept.
    update_shell_dispatch_batch(*shell, {act::SetCrossfader{0.5f}, act::TriggerClipSlot{}});
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "full");
    // A marker no cycle would write. If it survives the empty batch, the batch returned before the
    // label was set.
    shell->interaction.last_post_cycle_label = "untouched";
    update_shell_dispatch_batch(*shell, {});
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "untouched");
}

// Two scrubs of one layer come 10 ms apart. The first is dispatched and noted in the launch
// schedule; the second comes too soon after it and is held back.
TEST_F(UpdateCycleTest, ADeferredScrubResolvesToNothing) {
    auto shell = build(show_with_clips(1));
    // Both scrubs go to layer 0 and differ only in their target position, so the schedule sees
    // them as the same stream.
    const auto scrub = [](int ms) {
        return values::message::Dispatch{
            act::ScrubLayer{LayerIndex(0), Duration::from_millis(static_cast<uint64_t>(ms))}};
    };
    EXPECT_TRUE(update_shell_message(*shell, scrub(500)));
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "transport");
    clock->advance(Duration::from_millis(10));
    // Nothing is returned and the label turns to "noop", so the deferred scrub costs no rebuild.
    EXPECT_FALSE(update_shell_message(*shell, scrub(700)));
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "noop");
    // The held position is kept, not lost: 700 ms waits in the schedule while the first scrub's
    // 500 ms has already been dispatched.
    EXPECT_EQ(shell->launch_schedule.pending_scrub(LayerIndex(0)), Duration::from_millis(700));
}

// Replaces only the resolve step, so the pre cycle, classification and post cycle are the real
// ones. The outcome depends on the action the replacement returns.
TEST_F(UpdateCycleTest, TheLaunchAutomationRunsTheSameCycleWithItsOwnResolveStep) {
    auto shell = build();
    auto hooks = default_shell_cycle_hooks();
    int resolved = 0;
    hooks.resolve = [&](shell::IcedShell&, values::IcedMessage) -> std::optional<AppAction> {
        // Counts calls, to show that the cycle asks the replaced step once for a message and does
        // not resolve it a second time elsewhere.
        ++resolved;
        return act::SavePreset{};
    };
    // Help has no fixed classification, so the answer follows the action. SavePreset has no family
    // but is a show snapshot action, which gives RebuildOnly over the full scope and the label
    // "rebuild".
    const auto action = update_shell_message_with_hooks(*shell, values::message::Help{}, hooks);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(action, AppAction(act::SavePreset{}));
    EXPECT_EQ(shell->interaction.last_post_cycle_label, "rebuild");
}

}  // namespace
}  // namespace vantrel::ui::update
