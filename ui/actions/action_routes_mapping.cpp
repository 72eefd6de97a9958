// Projection-mapping edits, each inside the shared mapping history so that a
// drag or a held nudge is one undo step; undo, redo, copy and paste.

#include "core/app/mapping_actions.h"
#include "ui/actions/action_routes.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions {

namespace action = core::app::action;

namespace {

// The returned accessors hold references into ui, so they must not outlive it. A layer index past
// the end of the selection list yields a null pointer rather than an out-of-range access.
core::app::MappingSelections mapping_selections(values::UiState& ui) {
    return core::app::MappingSelections{
        [&ui](base::LayerIndex l) -> core::app::LayerMappingSelection* {
            return l.get() < ui.mapping_selections.size() ? &ui.mapping_selections[l.get()]
                                                          : nullptr;
        },
        &ui.output_mask_selection};
}

// Carries out the edit itself with no knowledge of history; the router below decides how it is
// recorded. A transform plan takes precedence over a mask plan, and an action holding neither
// returns false.
bool apply_mapping_change(shell::IcedShell& shell, const PreviewLocalAction& local) {
    auto& ui = shell.ui;
    if (local.transform) {
        const auto layer = local.transform->layer;
        // The layer is bounded by the layer list, the selection by its own list. With four layers
        // and two selection entries, layer 3 passes this check and goes on with a null selection.
        if (!layer.is_within(ui.layers.size())) return false;
        auto* selection = layer.get() < ui.mapping_selections.size()
                              ? &ui.mapping_selections[layer.get()]
                              : nullptr;
        return core::app::transform_runtime::apply_transform_preview_runtime_plan(
            shell.model, selection, *local.transform);
    }
    if (local.mask) {
        // The mask plan needs a selection to refer to even when the owning layer has no entry.
        // This local stands in for it, and whatever is written there is dropped on return. An
        // owner that is not a layer uses the output mask's selection.
        std::optional<core::app::MaskSelection> unused;
        std::optional<core::app::MaskSelection>* selection = &ui.output_mask_selection;
        if (const auto* owner = std::get_if<core::app::MaskOwnerLayer>(&local.mask->owner)) {
            const size_t i = owner->layer.get();
            selection = i < ui.mapping_selections.size() ? &ui.mapping_selections[i].mask : &unused;
        }
        core::app::mask_runtime::apply_mask_runtime_plan(shell.model, *local.mask, *selection);
        return true;
    }
    return false;
}

}  // namespace

bool apply_mapping_local_route(shell::IcedShell& shell, const PreviewLocalAction& local) {
    auto& history = shell.ui.mapping_history;
    switch (local.kind) {
        case LocalEditKind::Transform:
        case LocalEditKind::Mask: {
            // An action that maps to no history edit is still applied, but leaves no undo step.
            const auto edit = core::app::mapping_edit_for_action(local.action);
            if (!edit) return apply_mapping_change(shell, local);
            // A continuous edit joins the open gesture of its key, or opens one; the
            // gesture becomes one step when it closes.
            if (const auto* g = std::get_if<core::app::MappingEditGesture>(&*edit)) {
                // The gesture must be opened before the change, while the model still holds the
                // state from before the edit.
                history.begin_gesture(g->key, shell.model);
                return apply_mapping_change(shell, local);
            }
            // The change goes in as a callback capturing locals by reference, so it is valid only
            // during this call.
            return core::app::record_mapping_edit(
                history, *edit, shell.model, [&] { return apply_mapping_change(shell, local); });
        }
        case LocalEditKind::MappingHistory: {
            // Whatever is not an undo in this kind is run as a redo.
            const bool undo = std::holds_alternative<action::UndoMapping>(local.action);
            return core::app::apply_mapping_history_command(history, undo, shell.model,
                                                            mapping_selections(shell.ui));
        }
        case LocalEditKind::MappingClipboard: {
            if (const auto* copy = std::get_if<action::CopyLayerMapping>(&local.action))
                return core::app::apply_mapping_clipboard_command(
                    history, true, copy->layer, shell.model, mapping_selections(shell.ui));
            // The kind and the action must agree: std::get throws if the action is neither a copy
            // nor a paste.
            const auto& paste = std::get<action::PasteLayerMapping>(local.action);
            return core::app::apply_mapping_clipboard_command(
                history, false, paste.layer, shell.model, mapping_selections(shell.ui));
        }
        default:
            return false;
    }
}

}  // namespace vantrel::ui::actions
