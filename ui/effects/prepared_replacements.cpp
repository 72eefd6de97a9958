/*
 * Moves a show from source media to verified prepared files in two steps.
 * verify_prepared_media_plan admits the request and returns worker work;
 * apply_prepared_media_verified takes the resulting message, completes the request by its token
 * and updates layers, queued triggers and the standalone runtime. Both rebuild the shell from the
 * runtime at the end of their state changes, even when nothing was admitted or completed.
 */
#include "ui/effects/prepared_replacements.h"

#include "ui/effects/loop_state.h"
#include "ui/shell/shell.h"
#include "ui/values/layer_ui.h"

namespace vantrel::ui::effects {

using base::LayerIndex;

namespace {

// A sequence on the layer's cell keeps playing through its own steps, so the
// cell stays the layer's loaded one.
bool detaches_layer(const shell::IcedShell& shell, const runtime::PreparedCellReplacement& r,
                    LayerIndex layer) {
    if (!r.applies_to_layer(layer)) return false;
    const auto* slot = shell.ui.clip_scenes.slot(r.cell);
    // A cell without a slot has no sequence to protect, so its layer is detached.
    return !slot || !slot->sequence_for_layer(layer);
}

}  // namespace

void reconcile_prepared_cell_replacements(
    shell::IcedShell& shell, const std::vector<runtime::PreparedCellReplacement>& replacements) {
    if (replacements.empty()) return;
    auto& layers = shell.ui.layers;
    for (const auto& r : replacements)
        for (size_t i = 0; i < layers.size(); ++i)
            if (layers[i].loaded_cell == r.cell && detaches_layer(shell, r, LayerIndex(i)))
                layers[i].loaded_cell.reset();
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        const LayerIndex layer(i);
        const auto* pending = shell.launch_schedule.trigger(layer);
        // The schedule may hand back a null pointer or an empty optional; both mean nothing is
        // queued.
        if (!pending || !*pending) continue;
        const auto* path = core::app::media_path_of((*pending)->source);
        // Triggers whose source has no media path cannot match a replacement.
        if (!path) continue;
        for (const auto& r : replacements) {
            if (!r.applies_to_layer(layer) || r.cell != (*pending)->cell ||
                !values::same_media_path(r.source_path, *path))
                continue;
            // A queued clip launch goes (its cell now names the prepared file);
            // a sequence cut keeps its timing and plays the prepared file.
            if (auto cell =
                    shell.launch_schedule.replace_matched_trigger_source(layer, r.prepared_path))
                if (auto* slot = shell.ui.clip_scenes.slot_mut(*cell))
                    slot->set_scheduled_on(layer, false);
            // The call above may have changed or removed the trigger that pending and path point
            // into, so neither may be read for another replacement.
            break;
        }
    }
    if (shell.standalone)
        shell.standalone->reconcile_prepared_cell_replacements(replacements, shell.model, shell.ui);
}

StandaloneTaskPlan verify_prepared_media_plan(shell::IcedShell& shell, const LoopState& loop,
                                              const std::vector<std::filesystem::path>& sources,
                                              base::Instant now) {
    auto request = shell.prepared_use.admit(shell, sources);
    // Runs before the early return, so a refusal also shows in the rebuilt shell.
    shell.rebuild_from_runtime_at(shell.display_dt, now);
    if (!request) return plan::None{};
    // A lost worker, or none wired, still answers the request.
    auto lost = [request = *request]() -> values::IcedMessage {
        return values::message::PreparedMediaVerified{
            media::prep::interrupted_prepared_media_batch(request.checks), request.id};
    };
    // Copies the verify function and the request, so the worker does not touch the shell or the
    // loop state.
    auto work = [verify = loop.verify_prepared_media, request = *request,
                 lost]() -> values::IcedMessage {
        if (!verify) return lost();
        return values::message::PreparedMediaVerified{verify(request.checks), request.id};
    };
    // work already holds its own copy of lost, so moving lost here leaves the fallback inside work
    // intact.
    return plan::OffExecutor{"prepared_media_verification", std::move(work), std::move(lost),
                             ExitWait::Bounded};
}

void apply_prepared_media_verified(shell::IcedShell& shell, LoopState& loop,
                                   const values::message::PreparedMediaVerified& verified,
                                   base::Instant now) {
    // Cells and layer switches count separately: with 0 cells and one switch, the reconcile and
    // the thumbnails are skipped, but the layer is switched and the autosave is marked dirty.
    if (auto outcome = shell.prepared_use.complete(shell, verified.token, verified.results)) {
        if (outcome->cells > 0) reconcile_prepared_cell_replacements(shell, outcome->replacements);
        if (shell.standalone)
            for (const auto& change : outcome->switches)
                shell.standalone->switch_layer_to_prepared(change, shell.model, shell.ui);
        if (outcome->cells > 0) (void)shell::request_changed_clip_cell_thumbnails(shell);
        if (outcome->cells > 0 || !outcome->switches.empty()) loop.autosave.mark_dirty();
    }
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}

}  // namespace vantrel::ui::effects
