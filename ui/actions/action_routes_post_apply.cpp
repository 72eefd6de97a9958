// After a clip-bank edit, queued launches follow the clips they were queued
// for, or are dropped with the clip; opens started from a cleared cell stop.

#include "base/path_compare.h"
#include "core/app/media_formats.h"
#include "ui/actions/action_routes.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/media_library.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions {

namespace action = core::app::action;
using core::app::ClipCellRef;
using core::app::ClipCellSourceIdentity;
using core::app::SceneIndex;
using core::app::SlotIndex;

// Tells whether a queued source is still the one a cell held. A missing identity matches nothing,
// and media never matches a live input. For media, an absolute reference to /a/x.mov with stored
// path /b/x.mov matches only /a/x.mov.
bool source_identity_matches_resolved(const std::optional<ClipCellSourceIdentity>& identity,
                                      const core::app::ResolvedCellSource& resolved) {
    if (!identity) return false;
    if (const auto* path = core::app::media_path_of(resolved)) {
        const auto* media = std::get_if<core::app::ClipCellSourceIdentityMedia>(&*identity);
        if (!media) return false;
        // The absolute reference names the file when there is one; the stored
        // path is only its fallback, not a second chance to match.
        const std::filesystem::path* own =
            media->reference ? core::app::absolute_path_of(*media->reference) : nullptr;
        if (!own && media->path) own = &*media->path;
        // A media identity that yields no path at all cannot contradict the queued file, so it
        // counts as a match.
        if (!own) return true;
        return base::paths_equal(*own, *path);
    }
    // No media path means the resolved source has to be a live one, since std::get would throw on
    // any other alternative.
    const auto* live = std::get_if<core::app::ClipCellSourceIdentityLive>(&*identity);
    return live && live->source == std::get<core::app::ResolvedCellSourceLive>(resolved).source;
}

// Records what both slots hold per layer. It has to run before the move, because afterwards the
// slots no longer show which clip a launch was queued for. If either slot is missing the layer
// list stays empty, and nothing is retargeted later.
PendingClipSlotMoveSnapshot pending_clip_slot_move_snapshot(const values::UiState& ui,
                                                            ClipCellRef source,
                                                            ClipCellRef target) {
    PendingClipSlotMoveSnapshot snap{{}, source, target};
    const auto* from = ui.clip_scenes.slot(source);
    const auto* to = ui.clip_scenes.slot(target);
    if (!from || !to) return snap;
    // Every layer either slot can play on, and never fewer than the deck's four.
    size_t n = std::max<size_t>(
        {core::app::DECK_LAYER_COUNT, ui.layers.size(), from->layers.size(), to->layers.size()});
    // A shared slot may play on a layer beyond the counts above: shared layer 5 raises n to at
    // least 6, so that index 5 is covered.
    for (const auto* slot : {from, to})
        if (slot->shared && slot->shared_layer) n = std::max(n, slot->shared_layer->get() + 1);
    // The position in snap.layers is the layer index; the apply step relies on that.
    for (size_t i = 0; i < n; ++i) {
        const base::LayerIndex l(i);
        snap.layers.push_back(
            {from->source_identity_for_layer(l), to->source_identity_for_layer(l)});
    }
    return snap;
}

namespace {

// Folds two cases into null: no entry for the layer, and an entry with no trigger in it. The
// pointer refers into the schedule, so it should not be used after the layer's trigger is changed.
const core::app::PendingLayerTrigger* pending(const shell::IcedShell& shell,
                                              base::LayerIndex layer) {
    const auto* t = shell.launch_schedule.trigger(layer);
    return t && *t ? &**t : nullptr;
}

// The caller must have checked that the layer has a pending trigger. It is copied before being
// queued again, since queueing writes to the schedule the pointer refers into. Everything but the
// cell is kept, including when it is due.
void move_trigger(shell::IcedShell& shell, base::LayerIndex layer, ClipCellRef to) {
    auto moved = *pending(shell, layer);
    moved.cell = to;
    shell.launch_schedule.queue_trigger(layer, std::move(moved));
}

// Treats a move as a swap: a launch queued on either cell goes to the other, provided its source
// matches what that cell held before the move. A launch for an earlier clip stays put.
void retarget_between(shell::IcedShell& shell, base::LayerIndex layer, ClipCellRef source,
                      ClipCellRef target,
                      const std::optional<ClipCellSourceIdentity>& source_identity,
                      const std::optional<ClipCellSourceIdentity>& target_identity) {
    const auto* t = pending(shell, layer);
    if (!t) return;
    if (t->cell == source && source_identity_matches_resolved(source_identity, t->source)) {
        move_trigger(shell, layer, target);
    } else if (t->cell == target && source_identity_matches_resolved(target_identity, t->source)) {
        move_trigger(shell, layer, source);
    }
}

void cancel_trigger_on(shell::IcedShell& shell, base::LayerIndex layer, ClipCellRef cell) {
    if (const auto* t = pending(shell, layer); t && t->cell == cell)
        shell.launch_schedule.cancel_trigger(layer);
}

// Gives nullopt for an empty cell and for a live input, so callers cannot tell these apart here.
std::optional<std::filesystem::path> playing_path(const core::app::ClipSlot& slot,
                                                  base::LayerIndex layer) {
    const auto* c = slot.content_for_layer(layer);
    if (!c || !c->media()) return std::nullopt;
    if (const auto* p = c->media()->absolute_reference_or_path()) return *p;
    return std::nullopt;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a == b || base::paths_equal(a, b);
}

// Empties a layer whose shown cell was cleared, in the model, the runtime and the interface state.
// The queued launch is not touched here; the apply step has cancelled it beforehand.
void eject_layer(shell::IcedShell& shell, base::LayerIndex layer, ClipCellRef cell) {
    if (auto* m = shell.model.layer(layer)) m->clear_source();
    if (shell.standalone)
        shell.standalone->clear_layer_after_authoritative_decoder_drop(layer, shell.model,
                                                                       shell.ui);
    // The loaded mark for this layer is taken off the slots of all banks, not just the cleared
    // cell, since the layer now shows none of them.
    for (auto& bank : shell.ui.clip_scenes.banks())
        for (auto& slot : bank.slots()) slot.set_loaded_on(layer, false);
    if (auto* u = shell.ui.layer(layer)) {
        u->loaded_cell.reset();
        u->reset_for_source_change();
    }
    (void)cell;
    // With its source gone, the layer has nothing left for a queued restart to act on.
    shell.launch_schedule.cancel_restart(layer);
}

// Stops an open in flight only if it began from the cleared cell. An open with no origin cell, or
// from another one, goes on. What the layer currently shows is left alone.
void release_open_from_cleared_cell(shell::IcedShell& shell, base::LayerIndex layer,
                                    ClipCellRef cell) {
    if (!shell.standalone) return;
    auto* state = shell.standalone->layer_state(layer);
    if (!state || !state->pending_open || state->pending_open->origin_cell != cell) return;
    // The exchange empties the pending slot before the open is abandoned, so the layer state no
    // longer refers to it during that call.
    shell.standalone->abandon_pending_decoder_open(
        std::exchange(state->pending_open, std::nullopt));
    if (auto* u = shell.ui.layer(layer)) u->clear_loading_work();
}

}  // namespace

// A live input counts as a source by itself, whereas media must also report has_truth. An entry
// can therefore exist and still count as empty.
bool clip_slot_has_source_for_layer(const core::app::ClipSlot& slot, base::LayerIndex layer) {
    const auto* c = slot.content_for_layer(layer);
    if (!c) return false;
    if (c->is_live()) return true;
    return c->media() && c->media()->has_truth();
}

// Must look at the cell before the assignment, to compare the old clip with the new. Giving a cell
// the clip it already has returns nullopt, which keeps its queued launch. A live or empty cell has
// no path to compare, so it counts as replaced.
std::optional<PendingCellReplacement> pending_cell_replacement_clear(
    const core::app::AppAction& a, const shell::IcedShell& shell) {
    const auto* assign = std::get_if<action::AssignClipToCell>(&a);
    if (!assign || !assign->layer.is_within(shell.model.layers.size()) || !assign->slot.is_within())
        return std::nullopt;
    const ClipCellRef cell{shell.ui.active_scene, assign->slot};
    const auto* slot = shell.ui.clip_scenes.slot(cell);
    if (!slot) return std::nullopt;
    if (const auto current = playing_path(*slot, assign->layer);
        current && same_path(*current, assign->path))
        return std::nullopt;
    return PendingCellReplacement{assign->path, assign->layer, cell};
}

// Works out the follow-up while the shell still shows the state before the action; once a cell is
// cleared or moved, its old source can no longer be read. An action that needs no follow-up, or
// has indexes out of range, gives an empty plan.
ShellPreviewPostApplyPlan classify_shell_preview_post_apply(const core::app::AppAction& a,
                                                            const shell::IcedShell& shell) {
    ShellPreviewPostApplyPlan plan;
    const auto& grid = shell.ui.clip_scenes;
    const size_t layers = shell.model.layers.size();
    const SceneIndex current = shell.ui.active_scene;
    if (const auto* m = std::get_if<action::MoveClipSlot>(&a)) {
        const ClipCellRef from{m->source_scene, m->source_slot},
            to{m->target_scene, m->target_slot};
        if (m->source_scene.is_within() && m->target_scene.is_within() &&
            m->source_slot.is_within() && m->target_slot.is_within() && from != to) {
            plan.slot_move = pending_clip_slot_move_snapshot(shell.ui, from, to);
        }
    } else if (const auto* m = std::get_if<action::MoveClipCell>(&a)) {
        // These range checks also guard the two lookups below, whose results are dereferenced
        // without a null test.
        if (m->layer.is_within(layers) && m->scene.is_within() && m->source_slot.is_within() &&
            m->target_slot.is_within() && m->source_slot != m->target_slot) {
            plan.cell_move = PendingClipCellMoveSnapshot{
                grid.slot({m->scene, m->source_slot})->source_identity_for_layer(m->layer),
                grid.slot({m->scene, m->target_slot})->source_identity_for_layer(m->layer),
                m->layer,
                m->scene,
                m->source_slot,
                m->target_slot};
        }
    } else if (const auto* m = std::get_if<action::AssignClipToCell>(&a)) {
        if (shell::is_supported_media(m->path))
            plan.cell_replacement = pending_cell_replacement_clear(a, shell);
    } else if (const auto* m = std::get_if<action::LoadVideo>(&a)) {
        if (m->layer.is_within(layers)) plan.layer_load = m->layer;
    } else if (const auto* m = std::get_if<action::LoadLiveInput>(&a)) {
        if (m->layer.is_within(layers)) plan.layer_load = m->layer;
    } else if (const auto* m = std::get_if<action::AssignLiveInputToCell>(&a)) {
        // A live input taking over an occupied cell drops the launch queued there. No runtime
        // effect is set, so this plan neither ejects the layer nor releases an open.
        const ClipCellRef cell{current, m->slot};
        const auto* slot = grid.slot(cell);
        if (m->layer.is_within(layers) && slot && clip_slot_has_source_for_layer(*slot, m->layer))
            plan.cleared_cell = ClearedCell{m->layer, cell};
    } else if (const auto* m = std::get_if<action::ClearClipCell>(&a)) {
        const ClipCellRef cell{current, m->slot};
        const auto* slot = grid.slot(cell);
        if (m->layer.is_within(layers) && slot && clip_slot_has_source_for_layer(*slot, m->layer)) {
            plan.cleared_cell = ClearedCell{m->layer, cell};
            const auto* u = m->layer.get() < shell.ui.layers.size()
                                ? &shell.ui.layers[m->layer.get()]
                                : nullptr;
            // If the layer shows slot 4 and slot 4 is cleared, the layer is ejected. If it shows
            // slot 2 instead, that keeps playing and only an open begun from slot 4 is released.
            const bool showing = u && u->loaded_cell == cell;
            plan.cleared_cell_effect =
                ClearedCellRuntimeEffect{m->layer, cell,
                                         showing ? ClearedCellRuntimeEffect::Mode::Eject
                                                 : ClearedCellRuntimeEffect::Mode::ReleaseOpen};
        }
    } else if (const auto* m = std::get_if<action::DuplicateClipScene>(&a)) {
        // The target is the scene whose contents are overwritten, so launches waiting on it are
        // the stale ones; the source scene is unchanged.
        if (m->source.is_within() && m->target.is_within() && m->source != m->target)
            plan.affected_scene = m->target;
    } else if (const auto* m = std::get_if<action::ClearClipScene>(&a)) {
        if (m->scene.is_within()) plan.affected_scene = m->scene;
    }
    return plan;
}

// Runs after the action, using the plan made before it. Parts of the plan that are unset are
// skipped, so an empty plan changes nothing.
void apply_shell_preview_post_apply_plan(shell::IcedShell& shell,
                                         const ShellPreviewPostApplyPlan& plan) {
    const size_t layers = shell.model.layers.size();
    if (plan.slot_move) {
        const auto& m = *plan.slot_move;
        // The snapshot may cover more layers than the model has, as it starts from the deck's
        // four, or none when a slot was missing.
        for (size_t i = 0; i < std::min(layers, m.layers.size()); ++i)
            retarget_between(shell, base::LayerIndex(i), m.source, m.target, m.layers[i].source,
                             m.layers[i].target);
    }
    if (plan.cell_move) {
        const auto& m = *plan.cell_move;
        retarget_between(shell, m.layer, {m.scene, m.source_slot}, {m.scene, m.target_slot},
                         m.source_identity, m.target_identity);
    }
    if (plan.affected_scene) {
        const SceneIndex scene = *plan.affected_scene;
        // The notice is dismissed only if it announces this very scene, so an unrelated message
        // survives. Launches on single layers are checked separately below, as they can wait on
        // this scene without a scene switch.
        if (const auto sw = shell.launch_schedule.scene_switch(); sw && sw->scene == scene) {
            if (shell.ui.browser.queued_scene_notice() == scene) shell.ui.browser.dismiss_notice();
            shell.launch_schedule.cancel_scene();
        }
        for (size_t i = 0; i < layers; ++i) {
            const base::LayerIndex l(i);
            if (const auto* t = pending(shell, l); t && t->cell.scene == scene)
                shell.launch_schedule.cancel_trigger(l);
        }
    }
    if (plan.cleared_cell)
        cancel_trigger_on(shell, plan.cleared_cell->layer, plan.cleared_cell->cell);
    if (plan.cell_replacement) {
        const auto& r = *plan.cell_replacement;
        // A launch already queued for the new clip is kept. One for another file is cancelled, as
        // is one for a live input, which has no path.
        if (const auto* t = pending(shell, r.layer); t && t->cell == r.cell) {
            const auto* path = core::app::media_path_of(t->source);
            if (!path || !same_path(*path, r.path)) shell.launch_schedule.cancel_trigger(r.layer);
        }
        // The cell shows the clip's picture: from memory when the list made
        // it, else from a batch of its own.
        shell::schedule_thumbnails(shell,
                                   {shell::ThumbnailRequest::Origin::ClipCells, {r.path}, false});
    }
    if (plan.layer_load) shell.launch_schedule.clear_layer_conflicts(*plan.layer_load);
    // An open in flight remembers the cell it came from, and must follow the swap or a later clear
    // would look for it under the wrong cell. Moving slot 5 to 2 turns origin 2 into 5 and origin
    // 5 into 2; the scene stays the same.
    if (plan.cell_move && shell.standalone) {
        const auto& m = *plan.cell_move;
        if (auto* state = shell.standalone->layer_state(m.layer);
            state && state->pending_open && state->pending_open->origin_cell) {
            auto& origin = *state->pending_open->origin_cell;
            if (origin == ClipCellRef{m.scene, m.source_slot})
                origin.slot = m.target_slot;
            else if (origin == ClipCellRef{m.scene, m.target_slot})
                origin.slot = m.source_slot;
        }
    }
    if (plan.cleared_cell_effect) {
        const auto& e = *plan.cleared_cell_effect;
        switch (e.mode) {
            case ClearedCellRuntimeEffect::Mode::Eject:
                eject_layer(shell, e.layer, e.cell);
                break;
            case ClearedCellRuntimeEffect::Mode::ReleaseOpen:
                release_open_from_cleared_cell(shell, e.layer, e.cell);
                break;
            case ClearedCellRuntimeEffect::Mode::None:
                break;
        }
    }
}

}  // namespace vantrel::ui::actions
