// Clips and live inputs put into cells or straight onto a layer, the deck's
// selections, and the show-snapshot actions this window applies itself.

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ui/shell/action_routes.h"
#include "ui/shell/selection_preview.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

namespace action = core::app::action;
using core::app::ClipCellRef;
using core::app::SlotIndex;

namespace {

// The result can be null, which the assign routes test before they write.
core::app::ClipSlot* active_slot(IcedShell& shell, SlotIndex slot) {
    return shell.ui.clip_scenes.slot_mut(ClipCellRef{shell.ui.active_scene, slot});
}

// Emptiness is judged per layer: a slot that holds content only for layer 0 is still free for
// layer 1. The lowest free index wins. An absent scene and a full one both give nullopt, so the
// caller shows the same message for both.
std::optional<SlotIndex> first_empty_slot(IcedShell& shell, base::LayerIndex layer) {
    const auto* bank = shell.ui.clip_scenes.scene(shell.ui.active_scene);
    if (!bank) return std::nullopt;
    for (size_t i = 0; i < core::app::SLOTS_PER_SCENE; ++i) {
        if (!bank->slots()[i].content_for_layer(layer)) return SlotIndex(i);
    }
    return std::nullopt;
}

// Hands the first free slot to `put`, which does the actual write. False means the layer does not
// exist; a full scene still returns true, because the action was dealt with by telling the
// operator.
template <class Put>
bool add_to_layer_bank(IcedShell& shell, base::LayerIndex layer, Put&& put) {
    if (!shell.model.layer(layer)) return false;
    const auto slot = first_empty_slot(shell, layer);
    if (!slot) {
        shell.ui.browser.report(
            fmt::format("No empty clip slot for Layer {} in this scene", layer.display_number()));
        return true;
    }
    // Needs no null test: a slot index was found, so the active scene exists and the index is
    // below SLOTS_PER_SCENE.
    put(*active_slot(shell, *slot));
    return true;
}

}  // namespace

// Returns true when the action was handled, including when a load failed. False means that the
// action is none of these or that its target is absent. The thumbnail flag is raised before the
// dispatch, so it is set in either case.
bool apply_library_route(IcedShell& shell, const core::app::AppAction& a) {
    // A cell that got media waits for its picture: the next media update
    // serves it from the thumbnail cache or starts a batch for it.
    shell.library.thumbnails.deferred_clip_cells = true;
    return std::visit(
        base::Overloaded{
            [&](const action::LoadVideo& m) {
                if (!shell.model.layer(m.layer) || !shell.standalone) return false;
                auto loaded = shell.standalone->load_media_for_layer(
                    m.layer, m.path, std::nullopt, runtime::MediaOpenKind::plain(), shell.model,
                    shell.ui);
                // A failed load is reported on the layer's own row and not through the return
                // value. The row is looked up separately from the model's layer and may be null.
                if (auto* u = shell.ui.layer(m.layer); u && !loaded)
                    u->video_status.fault = fmt::format("Load failed: {}", loaded.error());
                return true;
            },
            [&](const action::AssignClipToCell& m) {
                auto* slot = active_slot(shell, m.slot);
                if (!slot || !shell.model.layer(m.layer)) return false;
                slot->set_layer_media_path_and_optional_reference(m.layer, m.path, std::nullopt);
                return true;
            },
            [&](const action::AssignLiveInputToCell& m) {
                auto* slot = active_slot(shell, m.slot);
                if (!slot || !shell.model.layer(m.layer)) return false;
                slot->set_layer_live_source(m.layer, m.source);
                return true;
            },
            [&](const action::AddClipToLayerBank& m) {
                // The lambda captures by reference, which holds because it runs before
                // add_to_layer_bank returns.
                return add_to_layer_bank(shell, m.layer, [&](core::app::ClipSlot& s) {
                    s.set_layer_media_path_and_optional_reference(m.layer, m.path, std::nullopt);
                });
            },
            [&](const action::AddLiveInputToLayerBank& m) {
                return add_to_layer_bank(shell, m.layer, [&](core::app::ClipSlot& s) {
                    s.set_layer_live_source(m.layer, m.source);
                });
            },
            [](const auto&) { return false; }},
        a);
}

bool apply_snapshot_route(IcedShell& shell, const core::app::AppAction& a) {
    return apply_preview_snapshot_classified_action(shell, a);
}

// The selection plan: which scene, layer, display and modes the deck shows.
bool apply_selection_route(IcedShell& shell, const core::app::AppAction& a) {
    const auto plan = build_preview_selection_runtime_plan(a);
    // The plan is empty for an action that selects nothing; the short circuit then keeps it from
    // being dereferenced and returns false.
    return plan && apply_selection_preview_runtime_plan(*plan, shell.model, shell.ui);
}

}  // namespace vantrel::ui::shell
