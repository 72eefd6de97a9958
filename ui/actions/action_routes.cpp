/*
 * Decides which part of the shell carries out an AppAction, and carries it out. A table built at
 * compile time, in the order of the variant's alternatives, gives the route. preview_route then
 * reads the shell without changing it and packs what that route needs into a plan, and the apply
 * step hands the plan to the route's own function. apply_shell_message_action runs this for one
 * message: a show-snapshot action skips the plan, any other has its follow-up work classified
 * before the apply and run after it. One `now` serves planning and applying, so due times and the
 * apply agree.
 */
#include "ui/actions/action_routes.h"

#include <utility>

#include "base/overloaded.h"
#include "core/app/mapping_actions.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions {

namespace action = core::app::action;
using core::app::AppAction;
using core::app::ClipLaunchMode;
using core::app::SceneIndex;

namespace {

// No definition: an action added to the vocabulary without a route does not build.
template <class T>
struct Route;

// A show-snapshot action takes the snapshot route.
template <class T>
requires(T::SHOW_SNAPSHOT) struct Route<T> {
    static constexpr ActionRoute route = ActionRoute::Snapshot;
    static constexpr std::optional<LocalEditKind> local = std::nullopt;
};

// These routes have no local kind; preview_route asks for one on the Local route alone.
#define VANTREL_ROUTE(T, R)                                                 \
    template <>                                                             \
    struct Route<action::T> {                                               \
        static constexpr ActionRoute route = ActionRoute::R;                \
        static constexpr std::optional<LocalEditKind> local = std::nullopt; \
    };
// Sets the route and its edit kind together, so a Local entry is never without a kind and
// preview_route may dereference it unchecked.
#define VANTREL_LOCAL(T, L)                                                     \
    template <>                                                                 \
    struct Route<action::T> {                                                   \
        static constexpr ActionRoute route = ActionRoute::Local;                \
        static constexpr std::optional<LocalEditKind> local = LocalEditKind::L; \
    };

// The order of these lines is free, as the table follows the variant. An action listed twice is a
// redefinition and does not build.
VANTREL_ROUTE(TriggerClipScene, Clip)
VANTREL_ROUTE(TriggerClipSlot, Clip)
VANTREL_ROUTE(TriggerClipColumn, Clip)
VANTREL_ROUTE(PlayLayer, Transport)
VANTREL_ROUTE(PauseLayer, Transport)
VANTREL_ROUTE(ScrubLayer, Transport)
VANTREL_ROUTE(RestartLayer, Transport)
VANTREL_ROUTE(ScheduleRestart, Transport)
VANTREL_ROUTE(SetLayerLoopEnabled, Transport)
VANTREL_ROUTE(AddClipToLayerBank, Library)
VANTREL_ROUTE(AddLiveInputToLayerBank, Library)
VANTREL_ROUTE(AssignClipToCell, Library)
VANTREL_ROUTE(AssignLiveInputToCell, Library)
VANTREL_ROUTE(LoadVideo, Library)
VANTREL_ROUTE(StartMidiLearn, Midi)
VANTREL_ROUTE(CancelMidiLearn, Midi)
VANTREL_ROUTE(LoadControllerLayout, Midi)
VANTREL_ROUTE(UnmapMidiTarget, Midi)
VANTREL_ROUTE(PrepareMedia, MediaPrep)
VANTREL_ROUTE(CancelMediaPrep, MediaPrep)
VANTREL_ROUTE(UsePreparedMedia, MediaPrep)
VANTREL_ROUTE(PrepareMediaBatch, MediaPrep)
VANTREL_ROUTE(SetMediaPrepFormat, MediaPrep)
VANTREL_ROUTE(CancelAllMediaPrep, MediaPrep)
VANTREL_ROUTE(UseAllPreparedMedia, MediaPrep)
VANTREL_ROUTE(PlaySequenceFrom, SequencePlayback)
VANTREL_ROUTE(SequenceGo, SequencePlayback)
VANTREL_ROUTE(TapTempo, TapTempo)
VANTREL_ROUTE(SetBpm, SetBpm)

VANTREL_LOCAL(SetClipSceneName, ClipBankEditor)
VANTREL_LOCAL(SaveClipSceneMix, ClipBankEditor)
VANTREL_LOCAL(DuplicateClipScene, ClipBankEditor)
VANTREL_LOCAL(ClearClipScene, ClipBankEditor)
VANTREL_LOCAL(ClearClipCell, ClipBankEditor)
VANTREL_LOCAL(MoveClipCell, ClipBankEditor)
VANTREL_LOCAL(MoveClipSlot, ClipBankEditor)
VANTREL_LOCAL(SelectClipScene, Selection)
VANTREL_LOCAL(SetSceneLaunchMode, Selection)
VANTREL_LOCAL(SetLayerClipLaunchMode, Selection)
VANTREL_LOCAL(SelectPerformanceTargetLayer, Selection)
VANTREL_LOCAL(SelectOutputMonitor, Selection)
VANTREL_LOCAL(SelectOutputPresentPolicy, Selection)
VANTREL_LOCAL(LoadLiveInput, Selection)
VANTREL_LOCAL(ClearLiveInput, Selection)
VANTREL_LOCAL(SetLayerAutopilot, Selection)
VANTREL_LOCAL(SetLayerWarpTestCard, Selection)
VANTREL_LOCAL(SetCrossfader, Mix)
VANTREL_LOCAL(SetClipFadeSeconds, Mix)
VANTREL_LOCAL(NudgeCrossfader, Mix)
VANTREL_LOCAL(SetOutputEffect, Mix)
VANTREL_LOCAL(SetLayerBlendMode, Mix)
VANTREL_LOCAL(SetLayerEffectParam, Mix)
VANTREL_LOCAL(SetLayerMirror, Mix)
VANTREL_LOCAL(SetOverallMirror, Mix)
VANTREL_LOCAL(SetLayerSoloed, Mix)
VANTREL_LOCAL(SetLayerBypassed, Mix)
VANTREL_LOCAL(SetLayerCrossfaderBus, Mix)
VANTREL_LOCAL(ResetAllEffects, Mix)
VANTREL_LOCAL(ResetLayerEffects, Mix)
VANTREL_LOCAL(SetLayerTransformParam, Transform)
VANTREL_LOCAL(SetLayerUniformScaleLock, Transform)
VANTREL_LOCAL(SetLayerFitMode, Transform)
VANTREL_LOCAL(SetLayerTransformAnchor, Transform)
VANTREL_LOCAL(SetLayerWarpCorner, Transform)
VANTREL_LOCAL(SetLayerWarpCornerPosition, Transform)
VANTREL_LOCAL(SelectLayerWarpCorner, Transform)
VANTREL_LOCAL(EnableLayerMeshWarp, Transform)
VANTREL_LOCAL(SetLayerMeshWarpResolution, Transform)
VANTREL_LOCAL(SetLayerMeshWarpPoint, Transform)
VANTREL_LOCAL(SetLayerMeshWarpPointPosition, Transform)
VANTREL_LOCAL(NudgeLayerMeshWarpPointAxis, Transform)
VANTREL_LOCAL(NudgeLayerMeshWarpPoint, Transform)
VANTREL_LOCAL(ResetLayerMeshWarpPoint, Transform)
VANTREL_LOCAL(SelectLayerMeshWarpPoint, Transform)
VANTREL_LOCAL(ClearLayerMeshWarp, Transform)
VANTREL_LOCAL(ResetLayerTransform, Transform)
VANTREL_LOCAL(ResetLayerWarp, Transform)
VANTREL_LOCAL(AddMask, Mask)
VANTREL_LOCAL(DeleteMask, Mask)
VANTREL_LOCAL(ClearMasks, Mask)
VANTREL_LOCAL(SetMaskParam, Mask)
VANTREL_LOCAL(SetMaskPointAxis, Mask)
VANTREL_LOCAL(SetMaskPointPosition, Mask)
VANTREL_LOCAL(InsertMaskPoint, Mask)
VANTREL_LOCAL(RemoveMaskPoint, Mask)
VANTREL_LOCAL(SelectMaskPoint, Mask)
VANTREL_LOCAL(UndoMapping, MappingHistory)
VANTREL_LOCAL(RedoMapping, MappingHistory)
VANTREL_LOCAL(CopyLayerMapping, MappingClipboard)
VANTREL_LOCAL(PasteLayerMapping, MappingClipboard)
VANTREL_LOCAL(CreateSequence, Sequence)
VANTREL_LOCAL(EditSequence, Sequence)
VANTREL_LOCAL(UndoSequenceEdit, Sequence)
VANTREL_LOCAL(RedoSequenceEdit, Sequence)
VANTREL_LOCAL(SetOutput, SetOutput)
VANTREL_LOCAL(ToggleOutputBlackout, ToggleBlackout)
VANTREL_LOCAL(ToggleOutputFreeze, ToggleFreeze)
VANTREL_LOCAL(SetOutputBlackLevelPattern, SetBlackLevelPattern)
VANTREL_LOCAL(SetCompositionCanvas, CompositionCanvas)
VANTREL_LOCAL(SetCompositionCanvasWidthInput, CompositionCanvas)
VANTREL_LOCAL(SetCompositionCanvasHeightInput, CompositionCanvas)
VANTREL_LOCAL(SetCalibrationOverlay, CompositionCanvas)

#undef VANTREL_ROUTE
#undef VANTREL_LOCAL

template <size_t I>
using Alternative = std::variant_alternative_t<I, AppAction>;

// The equality works both ways. It catches a plain action sent down the snapshot route, and also a
// show-snapshot action listed above by mistake: its full specialization would win over the
// constrained one and silently take it off the snapshot route.
template <class A>
constexpr bool snapshot_route_matches_fact() {
    return (Route<A>::route == ActionRoute::Snapshot) == A::SHOW_SNAPSHOT;
}

template <size_t... I>
constexpr std::array<ActionRouteEntry, sizeof...(I)> make_route_table(std::index_sequence<I...>) {
    static_assert((snapshot_route_matches_fact<Alternative<I>>() && ...),
                  "the snapshot route is for the show-snapshot actions only");
    return {ActionRouteEntry{Alternative<I>::NAME, Route<Alternative<I>>::route,
                             Route<Alternative<I>>::local}...};
}

// Being constexpr, the table is built by the compiler, which is what turns a missing Route into a
// build error.
constexpr auto ROUTE_TABLE =
    make_route_table(std::make_index_sequence<core::app::APP_ACTION_COUNT>{});

// Empty means the scene launches at once. Otherwise the tempo clock gives the time, with NextBar
// as the one mode that sets the bar flag.
std::optional<base::Instant> scene_due_at(const shell::IcedShell& shell, base::Instant now) {
    const ClipLaunchMode mode = shell.model.scene_launch_mode;
    if (mode == ClipLaunchMode::Immediate) return std::nullopt;
    return shell.tempo.schedule_time(now, mode == ClipLaunchMode::NextBar, shell.model.bpm);
}

std::optional<base::Instant> layer_due_at(const shell::IcedShell& shell, base::LayerIndex layer,
                                          base::Instant now) {
    const auto* l = shell.model.layer(layer);
    // An unknown layer gets no due time, which decide_clip_trigger_scene answers with the selected
    // scene.
    if (!l) return std::nullopt;
    return core::app::launch_due_time(shell.tempo, l->clip_launch_mode, now, shell.model.bpm);
}

// Handles the three actions of the Clip route only; the last std::get throws on any other. The
// queued switch and the selected scene are read once, so all layers of a column are decided
// against the same state.
PreviewClipAction clip_action(const shell::IcedShell& shell, const AppAction& a,
                              base::Instant now) {
    const auto queued = shell.launch_schedule.scene_switch();
    const SceneIndex selected = shell.ui.active_scene;
    if (const auto* s = std::get_if<action::TriggerClipScene>(&a))
        return ClipTriggerScene{s->scene, scene_due_at(shell, now)};
    if (const auto* s = std::get_if<action::TriggerClipSlot>(&a)) {
        const auto due = layer_due_at(shell, s->layer, now);
        return ClipTriggerSlot{s->layer, s->slot, due,
                               decide_clip_trigger_scene(selected, queued, due)};
    }
    const auto& c = std::get<action::TriggerClipColumn>(a);
    ClipTriggerColumn column{c.slot, {}};
    // Capped by the fixed size of the column and by the layers that exist; entries past `n` keep
    // their default context.
    const size_t n = std::min(COLUMN_TRIGGER_LAYERS, shell.model.layers.size());
    // Each layer has a launch mode of its own, so one column press can draw from two scenes. With
    // a scene switch queued for 2.0 s, a layer due at 1.5 s takes its clip from the selected scene
    // and a layer due at 2.0 s from the queued one.
    for (size_t i = 0; i < n; ++i) {
        const auto due = layer_due_at(shell, base::LayerIndex(i), now);
        column.layers[i] =
            ColumnLayerTriggerContext{true, due, decide_clip_trigger_scene(selected, queued, due)};
    }
    return column;
}

TransportBinding transport_binding(const shell::IcedShell& shell, const AppAction& a,
                                   base::Instant now) {
    using K = TransportBinding::Kind;
    // The typed lambdas win over the generic one at the end, which is there because std::visit
    // needs an answer for every alternative. It returns a default binding, and preview_route does
    // not reach it, as each action on the Transport route has a lambda of its own.
    return std::visit(
        base::Overloaded{
            [](const action::PlayLayer& p) {
                return TransportBinding{.layer = p.layer, .kind = K::Play};
            },
            [](const action::PauseLayer& p) {
                return TransportBinding{.layer = p.layer, .kind = K::Pause};
            },
            [](const action::RestartLayer& p) {
                return TransportBinding{.layer = p.layer, .kind = K::Restart};
            },
            [](const action::SetLayerLoopEnabled& p) {
                return TransportBinding{.layer = p.layer, .kind = K::SetLoop, .loop = p.enabled};
            },
            [](const action::ScrubLayer& p) {
                return TransportBinding{.layer = p.layer, .kind = K::Scrub, .position = p.position};
            },
            [&](const action::ScheduleRestart& p) {
                // The due time is fixed while planning, from the `now` that the plan also carries
                // to the apply step.
                return TransportBinding{.layer = p.layer,
                                        .kind = K::ScheduledRestart,
                                        .quantization = p.quantization,
                                        .due = core::app::restart_due_time(
                                            shell.tempo, p.quantization, now, shell.model.bpm)};
            },
            [](const auto&) { return TransportBinding{}; }},
        a);
}

PreviewLocalAction local_action(LocalEditKind kind, const AppAction& a) {
    // The three optional plans start empty, and at most one is filled: Transform, Mask and
    // Sequence edits each bring their own, while the other kinds go by the action alone.
    PreviewLocalAction local{kind, a, std::nullopt, std::nullopt, std::nullopt};
    if (kind == LocalEditKind::Transform)
        local.transform = core::app::transform_runtime::build_preview_transform_runtime_plan(a);
    if (kind == LocalEditKind::Mask)
        local.mask = core::app::mask_runtime::build_mask_runtime_plan(a);
    if (kind == LocalEditKind::Sequence) local.sequence = core::app::SequenceCommand::for_action(a);
    return local;
}

// Taken before and after a local edit and compared layer by layer, to find the decoders whose loop
// policy the edit changed.
std::vector<bool> decoder_loop_policies(const core::app::AppModel& model) {
    std::vector<bool> out;
    out.reserve(model.layers.size());
    for (const auto& l : model.layers) out.push_back(l.decoder_loops());
    return out;
}

// Must be taken before the edit: afterwards the model no longer tells a layer whose autopilot was
// just turned off from one where it was off all along.
std::vector<bool> autopilots_on(const core::app::AppModel& model) {
    std::vector<bool> out;
    out.reserve(model.layers.size());
    for (const auto& l : model.layers) out.push_back(l.autopilot.is_on());
    return out;
}

// A layer whose autopilot was turned off keeps no autopilot work: state,
// failures, queued autopilot launch and the marks of cells it scheduled. A cell
// queued by the operator keeps its mark. Only the layers whose autopilot the
// edit turned off are walked: nothing else leaves autopilot work behind.
void reconcile_disabled_autopilot(shell::IcedShell& shell, const std::vector<bool>& on_before) {
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        // A layer the edit added has no earlier entry, so it cannot have had an autopilot turned
        // off.
        if (i >= on_before.size() || !on_before[i]) continue;
        if (shell.model.layers[i].autopilot.is_on()) continue;
        const base::LayerIndex layer(i);
        if (auto* s = shell.autopilot.state(layer)) s->reset();
        if (auto* f = shell.autopilot.failures(layer)) *f = core::app::LayerFailures{};
        // Has to come before the lookup below: once the autopilot's trigger is gone, a trigger
        // still found is the operator's and its cell is the one to spare.
        shell.launch_schedule.cancel_autopilot_trigger(layer);
        // Stays empty when no trigger is left. An empty optional equals no cell, so the loop then
        // clears this layer's mark everywhere.
        std::optional<core::app::ClipCellRef> kept;
        if (const auto* t = shell.launch_schedule.trigger(layer); t && *t) kept = (*t)->cell;
        // The marks sit in the cells and no list of them is kept here, so every slot of every
        // scene is visited. Only this layer's mark is cleared; other layers scheduled on the same
        // cell keep theirs.
        for (size_t sc = 0; sc < core::app::SCENE_COUNT; ++sc) {
            for (size_t sl = 0; sl < core::app::SLOTS_PER_SCENE; ++sl) {
                const core::app::ClipCellRef cell{SceneIndex(sc), core::app::SlotIndex(sl)};
                if (kept == cell) continue;
                if (auto* slot = shell.ui.clip_scenes.slot_mut(cell))
                    slot->set_scheduled_on(layer, false);
            }
        }
    }
}

// Gives every model layer its per-layer UI records before a route function runs. The lists only
// grow, so records of existing layers keep their values, and calling this twice for one action
// does no harm.
void ensure_layer_records(shell::IcedShell& shell) {
    const size_t n = shell.model.layers.size();
    if (shell.ui.mapping_selections.size() < n) shell.ui.mapping_selections.resize(n);
    if (shell.ui.layers.size() < n) shell.ui.layers.resize(n);
    // Points into the same `ui`, and such a pointer does not follow when the object is copied or
    // moved, so it is set again each time.
    shell.ui.scenes = &shell.ui.clip_scenes;
}

}  // namespace

// The enumerator's value is the index, so the names must stand in the enum's order. A new route
// needs its name and a larger array size here; the lookup has no range check.
std::string_view debug_name(ActionRoute kind) {
    static constexpr std::array<std::string_view, 11> NAMES{
        "Clip",     "Transport", "Snapshot", "Library",  "Midi", "MediaPrep", "SequencePlayback",
        "TapTempo", "SetBpm",    "Local",    "Unhandled"};
    return NAMES[static_cast<size_t>(kind)];
}

// Goes by position like the one above. If the size is raised without a name, the code still builds
// and the last entry is an empty string.
std::string_view debug_name(LocalEditKind kind) {
    static constexpr std::array<std::string_view, 13> NAMES{
        "ClipBankEditor",   "Selection",    "Mix",
        "Transform",        "Mask",         "MappingHistory",
        "MappingClipboard", "Sequence",     "SetOutput",
        "ToggleBlackout",   "ToggleFreeze", "SetBlackLevelPattern",
        "CompositionCanvas"};
    return NAMES[static_cast<size_t>(kind)];
}

const std::array<ActionRouteEntry, core::app::APP_ACTION_COUNT>& action_route_table() {
    return ROUTE_TABLE;
}

ActionRoute action_route_of(const AppAction& action) {
    return ROUTE_TABLE[action.index()].route;
}

// Empty for each route but Local.
std::optional<LocalEditKind> local_edit_kind_of(const AppAction& action) {
    return ROUTE_TABLE[action.index()].local;
}

namespace {
// Reads the fact from the action types and not from the route table; the static_assert above keeps
// the two in agreement.
template <size_t... I>
constexpr std::array<bool, sizeof...(I)> snapshot_table(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, AppAction>::SHOW_SNAPSHOT...};
}
constexpr auto SNAPSHOT_ACTION =
    snapshot_table(std::make_index_sequence<core::app::APP_ACTION_COUNT>());
}  // namespace

bool is_show_snapshot_action(const AppAction& action) {
    return SNAPSHOT_ACTION[action.index()];
}

// Picks the scene a clip comes from when a scene switch may happen before the clip starts. Without
// a queued switch, or for an immediate launch, it is the selected scene. A tie goes to the queued
// scene: with the switch due at 4.0 s, a clip due at 4.0 s uses the queued scene and one due at
// 3.5 s the selected one.
SceneIndex decide_clip_trigger_scene(SceneIndex selected,
                                     const std::optional<core::app::PendingSceneSwitch>& queued,
                                     std::optional<base::Instant> due) {
    if (!queued || !due) return selected;
    return queued->due <= *due ? queued->scene : selected;
}

// Fills the one field that belongs to the route's kind and leaves the others at their defaults.
// The apply step dereferences that same field by kind, so a case changed here must be changed
// there too.
PreviewRoute preview_route(const shell::IcedShell& shell, const AppAction& action,
                           base::Instant now) {
    PreviewRoute route;
    route.kind = action_route_of(action);
    switch (route.kind) {
        case ActionRoute::Clip:
            route.clip = clip_action(shell, action, now);
            break;
        case ActionRoute::Transport:
            route.transport = transport_binding(shell, action, now);
            break;
        case ActionRoute::Snapshot:
        case ActionRoute::Library:
        case ActionRoute::Midi:
        case ActionRoute::MediaPrep:
            route.action = action;
            break;
        case ActionRoute::SequencePlayback:
            if (const auto* p = std::get_if<action::PlaySequenceFrom>(&action)) {
                route.sequence = SequencePlaybackRequest{
                    p->layer, core::app::SequencePlayFrom{p->cell, p->position}, false};
            } else {
                // SequenceGo names no layer and no starting point, so the request carries just the
                // flag.
                route.sequence = SequencePlaybackRequest{std::nullopt, std::nullopt, true};
            }
            break;
        case ActionRoute::SetBpm:
            route.bpm = std::get<action::SetBpm>(action).value;
            break;
        case ActionRoute::Local:
            route.local = local_action(*local_edit_kind_of(action), action);
            break;
        // A tap needs only the time, which the plan holds beside the route.
        case ActionRoute::TapTempo:
        case ActionRoute::Unhandled:
            break;
    }
    return route;
}

PreviewRuntimeActionPlan runtime_preview_action_plan_at(const shell::IcedShell& shell,
                                                        const AppAction& action,
                                                        base::Instant now) {
    return PreviewRuntimeActionPlan{now, preview_route(shell, action, now)};
}

// The plan must come from preview_route, since the field for its kind is dereferenced unchecked.
// Only the two tempo routes can return a time: the moment at which the caller is to refresh the
// tempo display state. All others return empty.
std::optional<base::Instant> apply_preview_runtime_action_with_plan(
    shell::IcedShell& shell, const PreviewRuntimeActionPlan& plan) {
    ensure_layer_records(shell);
    const PreviewRoute& route = plan.route;
    switch (route.kind) {
        case ActionRoute::Clip:
            apply_clip_route(shell, *route.clip);
            return std::nullopt;
        case ActionRoute::Transport:
            apply_transport_route(shell, *route.transport, plan.now);
            return std::nullopt;
        case ActionRoute::Snapshot:
            apply_snapshot_route(shell, *route.action);
            return std::nullopt;
        case ActionRoute::Library:
            apply_library_route(shell, *route.action);
            return std::nullopt;
        case ActionRoute::Midi:
            apply_midi_route(shell, *route.action);
            return std::nullopt;
        case ActionRoute::MediaPrep:
            apply_media_prep_route(shell, *route.action);
            return std::nullopt;
        case ActionRoute::SequencePlayback:
            apply_sequence_playback_route(shell, *route.sequence);
            return std::nullopt;
        case ActionRoute::TapTempo:
            return apply_tap_tempo_route(shell, plan.now);
        case ActionRoute::SetBpm:
            return apply_set_bpm_route(shell, route.bpm, plan.now);
        case ActionRoute::Local: {
            // Both copies must be made before the edit, which changes the model in place.
            const auto loops_before = decoder_loop_policies(shell.model);
            const auto autopilots_before = autopilots_on(shell.model);
            apply_preview_local_route(shell, *route.local);
            reconcile_disabled_autopilot(shell, autopilots_before);
            const auto loops_after = decoder_loop_policies(shell.model);
            for (size_t i = 0; i < loops_after.size(); ++i) {
                // A layer with an unchanged policy is skipped, and one the edit added counts as
                // changed. From {true, true} to {true, false, true}, layers 1 and 2 are synced,
                // counting from 0.
                if (i < loops_before.size() && loops_before[i] == loops_after[i]) continue;
                // Without a standalone runtime there is nothing to sync, and the edit to the model
                // still stands.
                if (shell.standalone)
                    shell.standalone->sync_layer_at(base::LayerIndex(i), shell.model, shell.ui,
                                                    plan.now);
            }
            return std::nullopt;
        }
        case ActionRoute::Unhandled:
            return std::nullopt;
    }
    return std::nullopt;
}

ShellActionOutcome apply_shell_message_action(shell::IcedShell& shell, const AppAction& action,
                                              base::Instant now) {
    ensure_layer_records(shell);
    ShellActionOutcome outcome;
    outcome.handled = action_route_of(action) != ActionRoute::Unhandled;
    // Calls the snapshot route directly because its result must reach the caller in preset_effect,
    // and the planned way drops it. The outcome then carries no plan.
    if (is_show_snapshot_action(action)) {
        outcome.preset_effect = apply_snapshot_route(shell, action);
    } else {
        // The plan is built inside the outcome, so the caller gets the very plan that was applied.
        const PreviewRuntimeActionPlan& plan =
            outcome.plan.emplace(runtime_preview_action_plan_at(shell, action, now));
        // Classified before the apply, while the shell still holds the state the action is about
        // to change.
        const ShellPreviewPostApplyPlan post = classify_shell_preview_post_apply(action, shell);
        const auto refresh_at = apply_preview_runtime_action_with_plan(shell, plan);
        apply_shell_preview_post_apply_plan(shell, post);
        // Runs after the action and its follow-up, so it sees the new tempo. Actions that return
        // no time leave the beat as it was.
        if (refresh_at)
            shell.beat_of_bar = shell::refresh_tempo(shell.model, shell.tempo, *refresh_at);
    }
    // A running sequence follows a changed loop policy or cell from here on.
    shell::ShellSequenceHost host(shell);
    // Reached by snapshot actions too, since they can replace the layers and cells a sequence is
    // playing from.
    shell.sequences.reconcile_clock_policies(host);
    return outcome;
}

}  // namespace vantrel::ui::actions
