#pragma once
// The shared undo history of projection-mapping edits (transform, fit, corner pin,
// mesh warp, layer and output masks): at most 64 steps across every layer and the
// output, one step per gesture, plus the mapping clipboard. Restores mapping only.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "core/app/app_action.h"
#include "core/app/deck_model.h"
#include "core/app/layer_geometry.h"
#include "core/app/masks.h"

namespace vantrel::core::app {

inline constexpr size_t MAPPING_HISTORY_DEPTH = 64;

struct MappingTargetLayer {
    base::LayerIndex layer;
    bool operator==(const MappingTargetLayer&) const = default;
};
struct MappingTargetOutput {
    bool operator==(const MappingTargetOutput&) const = default;
};
using MappingTarget = std::variant<MappingTargetLayer, MappingTargetOutput>;
// "Layer N" or "Output", as the Undo and Redo tooltips name a step.
std::string mapping_target_label(const MappingTarget& target);
MappingTarget mapping_target_of(const MaskOwner& owner);

struct LayerMapping {
    LayerTransform transform;
    LayerFitMode fit_mode = LayerFitMode::Contain;
    std::optional<Quad> corner_pin;
    LayerMeshWarp mesh_warp;
    MaskSet masks;

    static LayerMapping capture(const LayerModel& layer);
    // Writes the mapping back and refits the quad to the source loaded now.
    static void restore(const LayerMapping& mapping, LayerModel& layer, uint32_t canvas_width,
                        uint32_t canvas_height);
};

struct LayerMappingSnapshot {
    base::LayerIndex layer;
    LayerMapping mapping;
};
struct OutputMappingSnapshot {
    MaskSet masks;
};

class MappingSnapshot {
  public:
    static std::optional<MappingSnapshot> capture(const MappingTarget& target, const AppModel& app);
    // Float fields compare by bit pattern.
    bool matches(const AppModel& app) const;
    void restore(AppModel& app) const;
    MappingTarget target() const;

    std::variant<LayerMappingSnapshot, OutputMappingSnapshot> value;
};

struct MappingStep {
    MappingSnapshot before;
    MappingSnapshot after;
};

namespace gesture {
struct TransformParameter {
    base::LayerIndex layer;
    LayerTransformParam param;
    bool operator==(const TransformParameter&) const = default;
};
struct CornerAxis {
    base::LayerIndex layer;
    size_t corner, axis;
    bool operator==(const CornerAxis&) const = default;
};
struct Corner {
    base::LayerIndex layer;
    size_t corner;
    bool operator==(const Corner&) const = default;
};
struct MeshPointAxis {
    base::LayerIndex layer;
    size_t column, row, axis;
    bool operator==(const MeshPointAxis&) const = default;
};
struct MeshPoint {
    base::LayerIndex layer;
    size_t column, row;
    bool operator==(const MeshPoint&) const = default;
};
struct MaskPointAxis {
    MaskOwner owner;
    size_t mask, point, axis;
    bool operator==(const MaskPointAxis&) const = default;
};
struct MaskPoint {
    MaskOwner owner;
    size_t mask, point;
    bool operator==(const MaskPoint&) const = default;
};
struct MaskFeather {
    MaskOwner owner;
    size_t mask;
    bool operator==(const MaskFeather&) const = default;
};
}  // namespace gesture

struct MappingGestureKey {
    std::variant<gesture::TransformParameter, gesture::CornerAxis, gesture::Corner,
                 gesture::MeshPointAxis, gesture::MeshPoint, gesture::MaskPointAxis,
                 gesture::MaskPoint, gesture::MaskFeather>
        value;

    static std::optional<MappingGestureKey> for_action(const AppAction& action);
    MappingTarget target() const;
    bool operator==(const MappingGestureKey&) const = default;
};

struct MappingEditSingle {
    MappingTarget target;
};
struct MappingEditGesture {
    MappingGestureKey key;
};
struct MappingEditSelection {
    MappingGestureKey key;
};
using MappingEdit = std::variant<MappingEditSingle, MappingEditGesture, MappingEditSelection>;
// How an action takes part in the history; nothing for actions outside it.
std::optional<MappingEdit> mapping_edit_for_action(const AppAction& action);

struct MappingClipboard {
    base::LayerIndex copied_from;
    LayerMapping mapping;
};

struct MappingHistoryView {
    std::optional<MappingTarget> undo;
    std::optional<MappingTarget> redo;
    std::optional<base::LayerIndex> copied_from;
    bool operator==(const MappingHistoryView&) const = default;
};

// The mapping editors' selections, reconciled after undo, redo and paste.
struct MappingSelections {
    std::function<LayerMappingSelection*(base::LayerIndex)> layer;
    std::optional<MaskSelection>* output = nullptr;
};

class MappingHistory {
  public:
    void begin_gesture(const MappingGestureKey& key, const AppModel& app);
    std::optional<MappingSnapshot> begin_edit(const MappingEdit& edit, const AppModel& app);
    void commit(std::optional<MappingSnapshot> before, const AppModel& app);
    void end_gesture(const AppModel& app);
    void clear();

    MappingHistoryView view() const;
    // The targets the next Undo and Redo would change in `app` as it is now:
    // an open edit that changed something is what Undo takes back; a step whose
    // snapshot no longer matches the mapping is no target.
    MappingHistoryView view(const AppModel& app) const;
    const std::deque<MappingStep>& undo_steps() const { return undo_; }
    const std::vector<MappingStep>& redo_steps() const { return redo_; }
    bool gesture_open() const { return gesture_.has_value(); }
    uint64_t revision() const { return revision_; }

    // Undo (true) or redo (false); false when nothing was restored.
    bool apply_history_command(bool undo, AppModel& app, const MappingSelections& selections);
    // Copy (true) or paste (false) for a layer; paste reports whether the model changed.
    bool apply_clipboard_command(bool copy, base::LayerIndex layer, AppModel& app,
                                 const MappingSelections& selections);

  private:
    struct OpenGesture {
        MappingGestureKey key;
        std::optional<MappingSnapshot> before;
    };
    void close_gesture(const AppModel& app);
    void discard_steps();

    std::optional<OpenGesture> gesture_;
    std::deque<MappingStep> undo_;
    std::vector<MappingStep> redo_;
    std::optional<MappingClipboard> clipboard_;
    uint64_t revision_ = 0;
};

// begin_edit, the edit itself, then commit; returns what `apply` returned.
template <class F>
auto record_mapping_edit(MappingHistory& history, const MappingEdit& edit, AppModel& app,
                         F&& apply) {
    auto before = history.begin_edit(edit, app);
    auto result = apply();
    if (before) history.commit(std::move(before), app);
    return result;
}

inline bool apply_mapping_history_command(MappingHistory& history, bool undo, AppModel& app,
                                          const MappingSelections& selections) {
    return history.apply_history_command(undo, app, selections);
}
inline bool apply_mapping_clipboard_command(MappingHistory& history, bool copy,
                                            base::LayerIndex layer, AppModel& app,
                                            const MappingSelections& selections) {
    return history.apply_clipboard_command(copy, layer, app, selections);
}

// Mask and mesh-point selections of the target limited to what exists now.
void reconcile_selections(const MappingTarget& target, const AppModel& app,
                          const MappingSelections& selections);

}  // namespace vantrel::core::app
