#pragma once
// Launching a clip cell on a layer: now, or queued for the next beat or bar.
// Keeps the cells' loaded and scheduled marks, the layer's loading, fault and
// live status consistent, and puts the previous cell back when an immediate
// load fails.

#include <optional>
#include <variant>
#include <vector>

#include "base/time.h"
#include "core/app/clip_bank.h"
#include "core/app/launch_schedule.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/layer_ui_state.h"

namespace vantrel::ui::views {

struct QuantizedClipSlotTrigger {
    core::app::ResolvedCellSource source;
    base::Instant due;
    core::app::SceneIndex scene;
    core::app::SlotIndex slot;
    bool operator==(const QuantizedClipSlotTrigger&) const = default;
};
struct ImmediateClipSlotTrigger {
    core::app::ResolvedCellSource source;
    core::app::SceneIndex scene;
    core::app::SlotIndex slot;
    bool operator==(const ImmediateClipSlotTrigger&) const = default;
};
using PreviewClipSlotTriggerAction = std::variant<QuantizedClipSlotTrigger, ImmediateClipSlotTrigger>;

// Nothing for an invalid cell, a cell without content or media without a
// path, or a quantized launch without a due instant.
std::optional<PreviewClipSlotTriggerAction> preview_clip_slot_trigger_action(const core::app::ClipScenes& scenes,
                                                                             bool quantized, base::LayerIndex layer,
                                                                             core::app::SlotIndex slot,
                                                                             core::app::SceneIndex scene,
                                                                             std::optional<base::Instant> due);

// What a trigger did: nothing to launch, queued for a beat or bar, launched
// (or opening), or a load that failed (shown on the layer).
enum class ClipSlotTriggerOutcome : uint8_t { Nothing, Queued, Launched, Failed };

// Everything the trigger reads and changes.
struct ClipSlotTriggerContext {
    runtime::IcedStandaloneRuntime& runtime;
    core::app::AppModel& model;
    shell::UiState& ui;
    runtime::RuntimeUi& media_ui;
    core::app::LaunchSchedule& schedule;
    // Layers whose sequence runtime must look at their new media.
    std::vector<base::LayerIndex>& sequence_requests;
};

ClipSlotTriggerOutcome apply_preview_trigger_clip_slot(const ClipSlotTriggerContext& ctx, base::LayerIndex layer,
                                                       core::app::SlotIndex slot, bool quantized,
                                                       core::app::SceneIndex scene, std::optional<base::Instant> due);

// A column launch over layers 0..3: per layer its own timing and due instant.
struct ColumnLaunchOutcome {
    size_t launched = 0;  // queued or launched
    size_t failed = 0;
    // A column is launched when some layer launched; a failed load is not a launch.
    bool any_launched() const { return launched > 0; }
};
struct LayerLaunchTiming {
    bool quantized = false;
    std::optional<base::Instant> due;
};
ColumnLaunchOutcome apply_preview_trigger_clip_column(const ClipSlotTriggerContext& ctx, core::app::SlotIndex slot,
                                                      core::app::SceneIndex scene,
                                                      const std::vector<LayerLaunchTiming>& timing);

struct PendingClipSlotMoveSnapshot {
    std::vector<std::optional<core::app::ClipCellSourceIdentity>> first, second;
    core::app::ClipCellRef first_cell, second_cell;
};
PendingClipSlotMoveSnapshot pending_clip_slot_move_snapshot(const shell::UiState& ui, core::app::ClipCellRef first,
                                                            core::app::ClipCellRef second);

bool source_identity_matches_resolved(const std::optional<core::app::ClipCellSourceIdentity>& identity,
                                      const core::app::ResolvedCellSource& resolved);

}  // namespace vantrel::ui::views
