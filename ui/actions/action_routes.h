#pragma once
// Where every AppAction that reaches the control window lands. An action is
// classified once into a route (by its kind alone, so each of the vocabulary's
// variants has exactly one), its launch timing is computed from one clock
// reading before anything changes, and the route's handler applies it to the
// shell. Clip-bank edits also carry a post-apply plan that moves or drops the
// queued work the edit invalidated. Main thread only; nothing here waits on a
// decoder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/app_action.h"
#include "core/app/clip_bank.h"
#include "core/app/layer_geometry.h"
#include "core/app/masks.h"
#include "core/app/sequence_editing.h"
#include "core/app/sequence_runtime.h"

namespace vantrel::ui::values {
struct UiState;
}

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::actions {

enum class ActionRoute : uint8_t {
    Clip,
    Transport,
    Snapshot,
    Library,
    Midi,
    MediaPrep,
    SequencePlayback,
    TapTempo,
    SetBpm,
    Local,
    Unhandled
};
enum class LocalEditKind : uint8_t {
    ClipBankEditor,
    Selection,
    Mix,
    Transform,
    Mask,
    MappingHistory,
    MappingClipboard,
    Sequence,
    SetOutput,
    ToggleBlackout,
    ToggleFreeze,
    SetBlackLevelPattern,
    CompositionCanvas
};
std::string_view debug_name(ActionRoute kind);
std::string_view debug_name(LocalEditKind kind);

// The route of each variant of the vocabulary, in variant order.
struct ActionRouteEntry {
    std::string_view action;
    ActionRoute route = ActionRoute::Unhandled;
    std::optional<LocalEditKind> local;
};
const std::array<ActionRouteEntry, core::app::APP_ACTION_COUNT>& action_route_table();
ActionRoute action_route_of(const core::app::AppAction& action);
std::optional<LocalEditKind> local_edit_kind_of(const core::app::AppAction& action);
// Templates, saves, relinks and the BPM and browser-directory inputs: applied
// as show-snapshot actions, which complete their UI work.
bool is_show_snapshot_action(const core::app::AppAction& action);

// ---- Plan ---------------------------------------------------------------------

struct ClipTriggerScene {
    core::app::SceneIndex scene;
    std::optional<base::Instant> due;
    bool operator==(const ClipTriggerScene&) const = default;
};
struct ClipTriggerSlot {
    base::LayerIndex layer;
    core::app::SlotIndex slot;
    std::optional<base::Instant> due;
    // The scene the launch plays from.
    core::app::SceneIndex scene;
    bool operator==(const ClipTriggerSlot&) const = default;
};
struct ColumnLayerTriggerContext {
    bool trigger = false;
    std::optional<base::Instant> due;
    core::app::SceneIndex scene;
    bool operator==(const ColumnLayerTriggerContext&) const = default;
};
inline constexpr size_t COLUMN_TRIGGER_LAYERS = 4;
struct ClipTriggerColumn {
    core::app::SlotIndex slot;
    std::array<std::optional<ColumnLayerTriggerContext>, COLUMN_TRIGGER_LAYERS> layers{};
    bool operator==(const ClipTriggerColumn&) const = default;
};
using PreviewClipAction = std::variant<ClipTriggerScene, ClipTriggerSlot, ClipTriggerColumn>;

struct TransportBinding {
    enum class Kind : uint8_t { Play, Pause, SetLoop, Restart, Scrub, ScheduledRestart };
    base::LayerIndex layer;
    Kind kind = Kind::Play;
    bool loop = false;        // SetLoop
    base::Duration position;  // Scrub
    core::app::QuantizedRestart quantization =
        core::app::QuantizedRestart::Beat;  // ScheduledRestart
    std::optional<base::Instant> due;       // ScheduledRestart
    bool operator==(const TransportBinding&) const = default;
};
// "Play", "Pause", "Scrub", "Restart"; nothing for the kinds that never reach a decoder.
std::optional<std::string_view> transport_action_label(TransportBinding::Kind kind);
// "{} failed: {}".
std::string transport_failure_message(std::string_view label, std::string_view error);

struct SequencePlaybackRequest {
    std::optional<base::LayerIndex> layer;            // PlaySequenceFrom
    std::optional<core::app::SequencePlayFrom> from;  // PlaySequenceFrom
    bool go = false;                                  // SequenceGo
    bool operator==(const SequencePlaybackRequest&) const = default;
};

struct PreviewLocalAction {
    LocalEditKind kind = LocalEditKind::ClipBankEditor;
    core::app::AppAction action;
    std::optional<core::app::PreviewTransformRuntimePlan> transform;
    std::optional<core::app::MaskRuntimePlan> mask;
    std::optional<core::app::SequenceCommand> sequence;
};

struct PreviewRoute {
    ActionRoute kind = ActionRoute::Unhandled;
    std::optional<PreviewClipAction> clip;
    std::optional<TransportBinding> transport;
    std::optional<SequencePlaybackRequest> sequence;
    float bpm = 0.0f;
    std::optional<PreviewLocalAction> local;
    // Snapshot, library, MIDI and preparation routes carry their action.
    std::optional<core::app::AppAction> action;
};

struct PreviewRuntimeActionPlan {
    base::Instant now;
    PreviewRoute route;
};

// A queued scene switch due at or before a quantized trigger takes the trigger
// into the queued scene; otherwise the trigger belongs to the selected scene.
core::app::SceneIndex decide_clip_trigger_scene(
    core::app::SceneIndex selected, const std::optional<core::app::PendingSceneSwitch>& queued,
    std::optional<base::Instant> due);
PreviewRoute preview_route(const shell::IcedShell& shell, const core::app::AppAction& action,
                           base::Instant now);
PreviewRuntimeActionPlan runtime_preview_action_plan_at(const shell::IcedShell& shell,
                                                        const core::app::AppAction& action,
                                                        base::Instant now);
// Applies the route; the instant of a tempo change for TapTempo and SetBpm.
std::optional<base::Instant> apply_preview_runtime_action_with_plan(
    shell::IcedShell& shell, const PreviewRuntimeActionPlan& plan);

// ---- Clip and scene launch --------------------------------------------------------

struct SceneTriggerDecision {
    enum class Kind : uint8_t { Nothing, ActivateNow, Queue };
    Kind kind = Kind::Nothing;
    core::app::SceneIndex scene;
    bool dismiss_notice = false;  // ActivateNow
    std::string status;           // Queue
    base::Instant due;            // Queue
};
// "Scene {} queued for next bar" (or beat), the scene shown one-based.
std::string queued_scene_status_label(core::app::SceneIndex scene, bool bar);
SceneTriggerDecision decide_scene_trigger(core::app::SceneIndex scene,
                                          core::app::ClipLaunchMode mode,
                                          std::optional<base::Instant> due);
void apply_scene_trigger_decision(shell::IcedShell& shell, const SceneTriggerDecision& decision);
// The scene goes on show now: its saved look applied, the pending switch gone,
// and the queued notice dismissed when asked.
void activate_scene_now(shell::IcedShell& shell, core::app::SceneIndex scene, bool dismiss_notice);
bool apply_clip_route(shell::IcedShell& shell, const PreviewClipAction& action);

// What a layer's cell in a slot launches; none for an empty cell or an address
// outside the grid.
std::optional<core::app::ResolvedCellSource> preview_clip_slot_trigger_action(
    const core::app::ClipScenes& grid, base::LayerIndex layer, core::app::SlotIndex slot,
    core::app::SceneIndex scene);
// Starts the cell now, or queues it for `due`; failures land in the layer's status.
bool apply_preview_trigger_clip_slot(shell::IcedShell& shell, base::LayerIndex layer,
                                     core::app::SlotIndex slot, core::app::ClipLaunchMode mode,
                                     std::optional<base::Instant> due, core::app::SceneIndex scene);

// ---- Transport, tempo and services ---------------------------------------------

enum class TransportCommandOutcome : uint8_t { Ok, Failed, NoDecoder };
bool apply_transport_route(shell::IcedShell& shell, const TransportBinding& binding,
                           base::Instant now);
// Keeps every pending quantized deadline on its beat when the BPM changed.
void reschedule_due_work_for_bpm_change(shell::IcedShell& shell, float old_bpm, float new_bpm,
                                        base::Instant now);
base::Instant apply_set_bpm_route(shell::IcedShell& shell, float bpm, base::Instant now);
base::Instant apply_tap_tempo_route(shell::IcedShell& shell, base::Instant now);
bool apply_midi_route(shell::IcedShell& shell, const core::app::AppAction& action);
bool apply_media_prep_route(shell::IcedShell& shell, const core::app::AppAction& action);
bool apply_sequence_playback_route(shell::IcedShell& shell, const SequencePlaybackRequest& request);
bool apply_library_route(shell::IcedShell& shell, const core::app::AppAction& action);
bool apply_snapshot_route(shell::IcedShell& shell, const core::app::AppAction& action);

inline constexpr std::string_view PREP_SKIPPED_NOTICE =
    "Prep skipped: stop live output before preparing media";

// ---- Local edits ------------------------------------------------------------------

// False only for a sequence command that changed nothing and an invalid or
// identical clip move.
bool apply_preview_local_route(shell::IcedShell& shell, const PreviewLocalAction& local);
bool apply_mapping_local_route(shell::IcedShell& shell, const PreviewLocalAction& local);
bool apply_selection_route(shell::IcedShell& shell, const core::app::AppAction& action);
inline constexpr std::string_view REOPEN_NO_DISPLAY_STATUS =
    "Output preview reopen failed — no output display detected";

// ---- Post-apply plan -------------------------------------------------------------

struct PendingClipSlotMoveSnapshot {
    struct LayerIdentities {
        std::optional<core::app::ClipCellSourceIdentity> source;
        std::optional<core::app::ClipCellSourceIdentity> target;
    };
    std::vector<LayerIdentities> layers;
    core::app::ClipCellRef source;
    core::app::ClipCellRef target;
};
struct PendingClipCellMoveSnapshot {
    std::optional<core::app::ClipCellSourceIdentity> source_identity;
    std::optional<core::app::ClipCellSourceIdentity> target_identity;
    base::LayerIndex layer;
    core::app::SceneIndex scene;
    core::app::SlotIndex source_slot;
    core::app::SlotIndex target_slot;
};
struct PendingCellReplacement {
    std::filesystem::path path;
    base::LayerIndex layer;
    core::app::ClipCellRef cell;
};
struct ClearedCell {
    base::LayerIndex layer;
    core::app::ClipCellRef cell;
};
struct ClearedCellRuntimeEffect {
    enum class Mode : uint8_t { Eject, ReleaseOpen, None };
    base::LayerIndex layer;
    core::app::ClipCellRef cell;
    Mode mode = Mode::None;
};
struct ShellPreviewPostApplyPlan {
    std::optional<core::app::SceneIndex> affected_scene;
    std::optional<ClearedCell> cleared_cell;
    std::optional<base::LayerIndex> layer_load;
    std::optional<PendingClipSlotMoveSnapshot> slot_move;
    std::optional<PendingCellReplacement> cell_replacement;
    std::optional<PendingClipCellMoveSnapshot> cell_move;
    std::optional<ClearedCellRuntimeEffect> cleared_cell_effect;
};

// Whether a recorded identity names the source a queued launch resolved to; a
// media identity without a path matches any media.
bool source_identity_matches_resolved(
    const std::optional<core::app::ClipCellSourceIdentity>& identity,
    const core::app::ResolvedCellSource& resolved);
// Per layer, what each of the two slots plays, taken before they swap.
PendingClipSlotMoveSnapshot pending_clip_slot_move_snapshot(const values::UiState& ui,
                                                            core::app::ClipCellRef source,
                                                            core::app::ClipCellRef target);
// The layer's own cell, else the slot's shared cell unless it is bound to another layer.
bool clip_slot_has_source_for_layer(const core::app::ClipSlot& slot, base::LayerIndex layer);
std::optional<PendingCellReplacement> pending_cell_replacement_clear(
    const core::app::AppAction& action, const shell::IcedShell& shell);
// Built before the action is applied, so it records the old contents.
ShellPreviewPostApplyPlan classify_shell_preview_post_apply(const core::app::AppAction& action,
                                                            const shell::IcedShell& shell);
void apply_shell_preview_post_apply_plan(shell::IcedShell& shell,
                                         const ShellPreviewPostApplyPlan& plan);

// ---- Entry ----------------------------------------------------------------------

struct ShellActionOutcome {
    // The action reached a route (every action of the vocabulary does).
    bool handled = false;
    // A template was loaded and the runtime reloaded from it (the snapshot route's answer).
    bool preset_effect = false;
    // The runtime plan the action was applied with, for the rebuild that follows;
    // none for a snapshot action.
    std::optional<PreviewRuntimeActionPlan> plan;
};
// Applies one resolved action to the shell at `now`.
ShellActionOutcome apply_shell_message_action(shell::IcedShell& shell,
                                              const core::app::AppAction& action,
                                              base::Instant now);

}  // namespace vantrel::ui::actions
