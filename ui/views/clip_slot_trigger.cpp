/*
 * Turns a request to launch a clip cell into either an entry in the launch schedule or a load on
 * the layer. A pure planning step first resolves the cell to a media path or a live source;
 * without a plan nothing is changed. An immediate media load notes the verified previous cell,
 * clears the layer's marks, loads, and then settles marks, origin and fault by the result. Live
 * sources go through the selection preview plan instead and have no previous cell to fall back on.
 * Marks in clip_scenes and the layer's clip origin describe the same fact, so the code changes
 * them together when a load succeeds or a cell is restored.
 */
#include "ui/views/view_names.h"
#include "ui/views/clip_slot_trigger.h"

#include <fmt/format.h>

#include "base/path_compare.h"
#include "base/text_checks.h"
#include "core/app/clip_status.h"
#include "ui/shell/selection_preview.h"

namespace vantrel::ui::views {


using act::ClipCellRef;
using act::ResolvedCellSource;

namespace {

// Applying a plan yields just a bool, so this one text covers both a plan that could not be built
// and one that did not apply.
constexpr std::string_view LIVE_TRIGGER_FAILED = "live input trigger did not apply";

// The absolute reference's path when the media has one, else its stored path.
std::optional<ResolvedCellSource> resolve_cell(const act::ClipScenes& scenes, base::LayerIndex layer, ClipCellRef cell) {
    // A live source is taken before media is looked at. An unknown slot, a slot without content
    // for the layer and media without a path all end as nullopt, which callers treat as nothing to
    // launch.
    const auto* slot = scenes.slot(cell);
    if (!slot) return std::nullopt;
    const auto* content = slot->content_for_layer(layer);
    if (!content) return std::nullopt;
    if (const auto* live = content->live_source()) return act::ResolvedCellSourceLive{*live};
    const auto* media = content->media();
    const auto* path = media ? media->absolute_reference_or_path() : nullptr;
    if (!path) return std::nullopt;
    return act::ResolvedCellSourceMedia{*path};
}

// A slot that does not exist, or that holds no loaded flag for this layer, counts as not loaded.
bool marked_loaded(const act::ClipScenes& scenes, base::LayerIndex layer, ClipCellRef cell) {
    const auto* slot = scenes.slot(cell);
    return slot && slot->loaded_on_opt(layer).value_or(false);
}

// Writes both marks at once, so a caller must pass the value it wants for each. A missing slot or
// a slot without state for the layer is skipped silently; no state is created here.
void set_cell_marks(act::ClipScenes& scenes, base::LayerIndex layer, ClipCellRef cell, bool loaded, bool scheduled) {
    if (auto* slot = scenes.slot_mut(cell); slot && slot->layer_state(layer)) {
        slot->set_loaded_on(layer, loaded);
        slot->set_scheduled_on(layer, scheduled);
    }
}

// Tells whether the layer really plays the source, as a loaded mark alone may be stale. Media is
// compared with the path the runtime's decoder has open, a live input with the live source held in
// the model.
bool decoder_shows(const ClipSlotTriggerContext& ctx, base::LayerIndex layer, const ResolvedCellSource& source) {
    if (const auto* path = act::media_path_of(source)) return ctx.runtime.decoder_source_path_matches(layer, *path);
    const auto& live = std::get<act::ResolvedCellSourceLive>(source).source;
    const auto* model_layer = ctx.model.layer(layer);
    return model_layer && model_layer->live_source && *model_layer->live_source == live;
}

// What the layer played before a new launch. With cell set, it can be put back. With all fields at
// their defaults, the origin was invalidated or its cell could not be verified, so there is
// nothing to restore even though marks may have been present.
struct PreviousCell {
    std::optional<ClipCellRef> cell;
    std::optional<shell::LayerUiState> kept;
    bool none_loaded = false;   // the scan found no loaded cell at all
    bool inconclusive = false;  // cells were loaded, none could be verified
};

// Finds the cell to return to if the coming load fails. A recorded origin is decisive: its cell is
// verified or the search ends without a result. The scan over all cells runs just when no origin
// is known, and accepts a cell if it is the single one marked and the layer really plays it. With
// two marks there is no telling which is right, so the result is inconclusive.
PreviousCell previous_loaded_cell_for_failed_immediate_trigger(const ClipSlotTriggerContext& ctx,
                                                               base::LayerIndex layer) {
    PreviousCell out;
    const auto origin = shell::layer_clip_origin(ctx.ui, layer);
    auto verified = [&](ClipCellRef cell) {
        if (!marked_loaded(ctx.ui.clip_scenes, layer, cell)) return false;
        const auto source = resolve_cell(ctx.ui.clip_scenes, layer, cell);
        return source && decoder_shows(ctx, layer, *source);
    };
    auto keep = [&](ClipCellRef cell) {
        out.cell = cell;
        if (layer.get() < ctx.ui.layers.size()) out.kept = ctx.ui.layers[layer.get()];
    };
    using Kind = shell::LayerClipOrigin::Kind;
    // An invalidated origin means an earlier failure already gave up on the marks, so they are not
    // scanned again.
    if (origin.kind == Kind::Invalidated) return out;
    if (origin.kind == Kind::Cell) {
        if (origin.cell.scene.is_within() && origin.cell.slot.is_within() && verified(origin.cell)) keep(origin.cell);
        return out;
    }
    std::vector<ClipCellRef> loaded;
    for (size_t s = 0; s < act::SCENE_COUNT; ++s)
        for (size_t k = 0; k < act::SLOTS_PER_SCENE; ++k) {
            const ClipCellRef cell{act::SceneIndex(s), act::SlotIndex(k)};
            if (marked_loaded(ctx.ui.clip_scenes, layer, cell)) loaded.push_back(cell);
        }
    if (loaded.empty()) {
        out.none_loaded = true;
    } else if (loaded.size() == 1 && verified(loaded.front())) {
        keep(loaded.front());
    } else {
        out.inconclusive = true;
    }
    return out;
}

// Sets the mark and the origin together; the next failed launch checks both before it trusts the
// cell.
void restore_loaded_cell_badge(const ClipSlotTriggerContext& ctx, base::LayerIndex layer, ClipCellRef cell) {
    set_cell_marks(ctx.ui.clip_scenes, layer, cell, true, false);
    shell::layer_clip_origin(ctx.ui, layer) = shell::LayerClipOrigin::at(cell);
}

// Writes the fault to the runtime's layer state and to the shell's, each if it has an entry for
// the layer. The failure carries the cell that was asked for, which differs from the cell whose
// badge was put back.
void record_load_failure(const ClipSlotTriggerContext& ctx, base::LayerIndex layer, ClipCellRef cell,
                         const std::filesystem::path& path, const std::string& error) {
    const std::string fault = fmt::format("Load failed: {}", error);
    if (auto* m = ctx.media_ui.layer(layer)) {
        m->clear_loading_work();
        m->video_status.fault = fault;
        m->open_failure = runtime::ClipFailure{cell, {path}};
    }
    if (layer.get() < ctx.ui.layers.size()) {
        auto& u = ctx.ui.layers[layer.get()];
        u.clear_loading_work();
        u.video_status.fault = fault;
        u.open_failure = runtime::ClipFailure{cell, {path}};
    }
}

ClipSlotTriggerOutcome apply_immediate_clip_slot_trigger(const ClipSlotTriggerContext& ctx, base::LayerIndex layer,
                                                         ClipCellRef cell, const std::filesystem::path& path) {
    // The request is queued before the load, whatever its result turns out to be.
    ctx.sequence_requests.push_back(layer);
    // Must come before the marks are cleared and the decoder is replaced, since verification reads
    // both. It also copies the layer's UI state before the new source label overwrites it.
    const PreviousCell previous = previous_loaded_cell_for_failed_immediate_trigger(ctx, layer);
    // Prepare: the layer's marks go, the path becomes its source text.
    act::clear_layer_clip_statuses(ctx.ui.clip_scenes, layer);
    const std::string source_label = base::text::utf8_lossy(path.string());
    if (auto* m = ctx.media_ui.layer(layer)) {
        m->source_label = source_label;
        m->clear_loading_work();
        m->fault_latched = false;
    }
    if (layer.get() < ctx.ui.layers.size()) {
        ctx.ui.layers[layer.get()].source_label = source_label;
        ctx.ui.layers[layer.get()].clear_loading_work();
    }
    // The result has three cases: still opening, installed at once, or an error. Each one settles
    // the marks cleared above in its own way.
    auto outcome = ctx.runtime.load_media_for_layer(layer, path, cell, runtime::MediaOpenKind::plain(), ctx.model,
                                                    ctx.media_ui);
    if (outcome && *outcome == runtime::DecoderLoadOutcome::Pending) {
        // The previous cell keeps its mark until the new decoder arrives.
        if (previous.cell) restore_loaded_cell_badge(ctx, layer, *previous.cell);
        // The target cell is left with the runtime, because the cell has no mark or origin yet.
        // Launched here means that opening has begun.
        ctx.runtime.record_pending_decoder_open_origin_cell(layer, cell);
        return ClipSlotTriggerOutcome::Launched;
    }
    if (outcome) {
        shell::layer_clip_origin(ctx.ui, layer) = shell::LayerClipOrigin::at(cell);
        set_cell_marks(ctx.ui.clip_scenes, layer, cell, true, false);
        return ClipSlotTriggerOutcome::Launched;
    }
    const bool has_ui = layer.get() < ctx.ui.layers.size();
    // The old clip goes on playing, so its badge and origin return, and the video state comes from
    // the copy taken before the load.
    if (previous.cell) {
        restore_loaded_cell_badge(ctx, layer, *previous.cell);
        if (has_ui) {
            if (previous.kept)
                shell::video_sync::restore_runtime_video_ui_state_from(ctx.ui.layers[layer.get()], *previous.kept);
            else
                shell::video_sync::clear_runtime_video_ui_state(ctx.ui.layers[layer.get()]);
        }
    } else {
        // If no cell was marked, the origin can stay as it is. Otherwise the layer can no longer
        // be tied to a cell: a recorded cell, or an unclear scan, turns into an invalidated
        // origin. Two marked cells without an origin, for example, both lose their marks.
        if (!previous.none_loaded) {
            act::clear_layer_clip_statuses(ctx.ui.clip_scenes, layer);
            auto& origin = shell::layer_clip_origin(ctx.ui, layer);
            if (origin.kind == shell::LayerClipOrigin::Kind::Cell || previous.inconclusive)
                origin = shell::LayerClipOrigin::invalidated();
        }
        if (has_ui) shell::video_sync::clear_runtime_video_ui_state(ctx.ui.layers[layer.get()]);
    }
    // Comes last, so that the fault is written over the restored or cleared video state and not
    // the other way round.
    record_load_failure(ctx, layer, cell, path, outcome.error());
    return ClipSlotTriggerOutcome::Failed;
}

// Live inputs open no decoder here and queue no sequence request. On failure the earlier cell is
// not restored: the marks stay cleared, a recorded origin is invalidated and the layer shows the
// error.
ClipSlotTriggerOutcome apply_immediate_live_clip_slot_trigger(const ClipSlotTriggerContext& ctx, base::LayerIndex layer,
                                                              ClipCellRef cell, const act::LiveInputSource& source) {
    act::clear_layer_clip_statuses(ctx.ui.clip_scenes, layer);
    if (layer.get() < ctx.ui.layers.size()) {
        auto& u = ctx.ui.layers[layer.get()];
        u.clear_loading_work();
        u.video_status = {};
        u.live_status.reset();
    }
    bool applied = false;
    // A plan that cannot be built leaves applied false and takes the same failure path as one that
    // does not apply.
    if (auto plan = shell::build_preview_selection_runtime_plan(act::LoadLiveInput{layer, source}))
        applied = shell::apply_selection_preview_runtime_plan(*plan, ctx.model, ctx.ui);
    if (applied) {
        shell::layer_clip_origin(ctx.ui, layer) = shell::LayerClipOrigin::at(cell);
        return ClipSlotTriggerOutcome::Launched;
    }
    act::clear_layer_clip_statuses(ctx.ui.clip_scenes, layer);
    if (layer.get() < ctx.ui.clip_origins.size() &&
        ctx.ui.clip_origins[layer.get()].kind == shell::LayerClipOrigin::Kind::Cell)
        ctx.ui.clip_origins[layer.get()] = shell::LayerClipOrigin::invalidated();
    if (layer.get() < ctx.ui.layers.size()) {
        auto& u = ctx.ui.layers[layer.get()];
        u.clear_loading_work();
        u.live_status = shell::LiveInputStatus{shell::LiveInputStatus::Kind::Error, std::string(LIVE_TRIGGER_FAILED)};
        u.open_failure = runtime::ClipFailure{cell, {source}};
    }
    return ClipSlotTriggerOutcome::Failed;
}

}  // namespace

// Decides without changing anything, which lets the column launch use it as a probe before it
// triggers a layer.
std::optional<PreviewClipSlotTriggerAction> preview_clip_slot_trigger_action(const act::ClipScenes& scenes,
                                                                             bool quantized, base::LayerIndex layer,
                                                                             act::SlotIndex slot, act::SceneIndex scene,
                                                                             std::optional<base::Instant> due) {
    if (!scene.is_within() || !slot.is_within()) return std::nullopt;
    auto source = resolve_cell(scenes, layer, {scene, slot});
    if (!source) return std::nullopt;
    // The due instant matters for quantized launches alone; an immediate one ignores it.
    if (quantized) {
        if (!due) return std::nullopt;
        return QuantizedClipSlotTrigger{std::move(*source), *due, scene, slot};
    }
    return ImmediateClipSlotTrigger{std::move(*source), scene, slot};
}

ClipSlotTriggerOutcome apply_preview_trigger_clip_slot(const ClipSlotTriggerContext& ctx, base::LayerIndex layer,
                                                       act::SlotIndex slot, bool quantized, act::SceneIndex scene,
                                                       std::optional<base::Instant> due) {
    // Planning comes before the schedule is touched, so a click on an empty cell leaves an already
    // queued launch in place.
    auto planned = preview_clip_slot_trigger_action(ctx.ui.clip_scenes, quantized, layer, slot, scene, due);
    if (!planned) return ClipSlotTriggerOutcome::Nothing;
    ctx.schedule.clear_layer_conflicts(layer);
    if (auto* q = std::get_if<QuantizedClipSlotTrigger>(&*planned)) {
        ctx.schedule.cancel_restart(layer);
        ctx.schedule.queue_trigger(layer, act::PendingLayerTrigger{act::PendingTriggerKind::Launch, {}, q->source,
                                                                   q->due, {q->scene, q->slot}});
        // Clearing has to precede marking, or the new scheduled mark would be wiped as well. The
        // playing cell loses its loaded mark now, ahead of the due instant, while the origin is
        // left alone.
        act::clear_layer_clip_statuses(ctx.ui.clip_scenes, layer);
        set_cell_marks(ctx.ui.clip_scenes, layer, {q->scene, q->slot}, false, true);
        return ClipSlotTriggerOutcome::Queued;
    }
    const auto& now = std::get<ImmediateClipSlotTrigger>(*planned);
    const ClipCellRef cell{now.scene, now.slot};
    if (const auto* path = act::media_path_of(now.source)) return apply_immediate_clip_slot_trigger(ctx, layer, cell, *path);
    return apply_immediate_live_clip_slot_trigger(ctx, layer, cell,
                                                  std::get<act::ResolvedCellSourceLive>(now.source).source);
}

// Covers the layers that have a timing entry, up to the deck's layer count; two entries launch
// layers 0 and 1 at most. Layers with nothing to launch are counted neither way, and a failure
// does not stop the layers after it.
ColumnLaunchOutcome apply_preview_trigger_clip_column(const ClipSlotTriggerContext& ctx, act::SlotIndex slot,
                                                      act::SceneIndex scene,
                                                      const std::vector<LayerLaunchTiming>& timing) {
    ColumnLaunchOutcome out;
    for (size_t i = 0; i < act::DECK_LAYER_COUNT && i < timing.size(); ++i) {
        const base::LayerIndex layer(i);
        if (!preview_clip_slot_trigger_action(ctx.ui.clip_scenes, timing[i].quantized, layer, slot, scene, timing[i].due))
            continue;
        switch (apply_preview_trigger_clip_slot(ctx, layer, slot, timing[i].quantized, scene, timing[i].due)) {
            case ClipSlotTriggerOutcome::Queued:
            case ClipSlotTriggerOutcome::Launched: ++out.launched; break;
            case ClipSlotTriggerOutcome::Failed: ++out.failed; break;
            case ClipSlotTriggerOutcome::Nothing: break;
        }
    }
    return out;
}

// Records what both cells hold for each layer, as two lists indexed by layer. An unknown slot
// gives an empty list, whereas a layer without content gives an empty entry.
PendingClipSlotMoveSnapshot pending_clip_slot_move_snapshot(const shell::UiState& ui, ClipCellRef first,
                                                            ClipCellRef second) {
    auto identities = [&](ClipCellRef cell) {
        std::vector<std::optional<act::ClipCellSourceIdentity>> out;
        const auto* slot = ui.clip_scenes.slot(cell);
        if (!slot) return out;
        // At least four entries, and enough for the shell's layers and the slot's own. A shared
        // source bound to layer 5 raises the length to 6, so that its index exists. The two lists
        // may differ in length.
        size_t n = std::max<size_t>({4, ui.layers.size(), slot->layers.size()});
        if (slot->shared && slot->shared_layer) n = std::max(n, slot->shared_layer->get() + 1);
        for (size_t i = 0; i < n; ++i) out.push_back(slot->source_identity_for_layer(base::LayerIndex(i)));
        return out;
    };
    return {identities(first), identities(second), first, second};
}

// Compares a recorded identity with a resolved source; a missing identity or a different kind does
// not match. For media, the reference's absolute path is preferred over the stored path, in line
// with how a cell is resolved.
bool source_identity_matches_resolved(const std::optional<act::ClipCellSourceIdentity>& identity,
                                      const ResolvedCellSource& resolved) {
    if (!identity) return false;
    if (const auto* path = act::media_path_of(resolved)) {
        const auto* media = std::get_if<act::ClipCellSourceIdentityMedia>(&*identity);
        if (!media) return false;
        const std::filesystem::path* own = nullptr;
        if (media->reference) own = act::absolute_path_of(*media->reference);
        if (!own && media->path) own = &*media->path;
        // Media with no path at all cannot be told apart from other media, so it counts as a
        // match.
        if (!own) return true;
        return base::paths_equal(*own, *path);
    }
    const auto* live = std::get_if<act::ClipCellSourceIdentityLive>(&*identity);
    return live && live->source == std::get<act::ResolvedCellSourceLive>(resolved).source;
}

}  // namespace vantrel::ui::views
