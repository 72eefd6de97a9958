// Bringing every layer in line with a whole new model (launch, template open
// or restore): an unchanged source keeps its decoder, a lost source is
// cleared, new media opens and either settles within one shared budget or is
// left to land in the per-cycle sync.

#include <deque>

#include "base/log.h"
#include "base/perf/perf.h"
#include "core/app/media_formats.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime {

namespace {

constexpr std::string_view LOG = "runtime";
using base::Duration;
using base::LayerIndex;
using core::app::AppModel;
using std::filesystem::path;
using Targets = std::vector<std::pair<LayerIndex, path>>;

// A restored layer is paused until it is played: it opens showing its first
// frame, and only a layer the new model plays starts its time.
MediaOpenKind reload_open_kind(const AppModel& model, LayerIndex layer) {
    // A layer the model doesn't have gives null and falls to the paused kind, the same as a layer
    // that isn't playing.
    const auto* m = model.layer(layer);
    return m && m->playing ? MediaOpenKind::plain() : MediaOpenKind::plain_paused();
}

// Two file paths are compared as media paths, so "/m//a.mp4" and "/m/a.mp4" count as the same file
// and the decoder is kept. Any other pair has to be equal as it stands.
bool same_source(const values::DecoderSourceIdentity& a, const values::DecoderSourceIdentity& b) {
    const auto* pa = std::get_if<path>(&a.value);
    const auto* pb = std::get_if<path>(&b.value);
    if (pa && pb) return values::same_media_path(*pa, *pb);
    return a == b;
}

}  // namespace

bool standalone_supports_media(const path& p) {
    std::string ext = p.extension().string();
    // The extension keeps its dot, so "clip" gives an empty string and "clip." gives just the dot.
    // Both are refused here, which also keeps substr(1) from throwing on an empty string;
    // "clip.mp4" goes on as "mp4".
    if (ext.size() < 2) return false;
    return core::app::is_supported_media_extension(std::string_view(ext).substr(1));
}

// A live source wins when the model names both a live source and a file. An empty result means
// that the layer should show nothing.
std::optional<values::DecoderSourceIdentity> IcedStandaloneRuntime::layer_intended_source_identity(
    const AppModel& model, LayerIndex layer) const {
    const auto* m = model.layer(layer);
    if (!m) return std::nullopt;
    if (m->live_source) return values::DecoderSourceIdentity{*m->live_source};
    if (m->video_path) return values::DecoderSourceIdentity{*m->video_path};
    return std::nullopt;
}

// Takes layers off the back, so the indices of those that stay don't change. Each layer's state is
// moved out before its decoder and its pending work are given away, so nothing is left in
// `layers_` that still refers to them. A count at or above the current size does nothing.
void IcedStandaloneRuntime::remove_layers_beyond(size_t count) {
    while (layers_.size() > count) {
        LayerRuntimeState s = std::move(layers_.back());
        layers_.pop_back();
        if (s.installed) drop_replaced_decoder_off_thread(std::move(s.installed->decoder));
        // A preload can have completed without a decoder, in which case there is nothing to hand
        // over.
        if (s.completed_preload && s.completed_preload->result) {
            drop_replaced_decoder_off_thread(std::move(*s.completed_preload->result));
        }
        abandon_pending_decoder_open(std::exchange(s.pending_open, {}));
        abandon_pending_preload_decoder_open(std::exchange(s.pending_preload, {}));
        abandon_pending_live_connect(std::exchange(s.pending_live_connect, {}));
    }
}

// Works in stages whose order matters: the layer list is fitted to the model, connects in flight
// have their cell checked again, each layer is kept, cleared or queued, and only then are the
// queued files opened together. Opening them inside the loop would leave no way to share one
// budget between them.
void IcedStandaloneRuntime::reload_from_runtime_paths_with_settle_policy(
    AppModel& model, values::RuntimeUi& ui, ReloadSettlePolicy policy) {
    const size_t n = model.layers.size();
    remove_layers_beyond(n);
    // The test for zero is needed because `n - 1` would wrap around to a huge index for an empty
    // model.
    if (n > 0) ensure_layer_capacity(LayerIndex(n - 1));

    const base::Instant now = env_.clock();
    for (size_t i = 0; i < layers_.size(); ++i) {
        auto& s = layers_[i];
        s.live_tick_at = now;
        if (!s.pending_live_connect) continue;
        // The cell is forgotten first and put back only if every check below passes, so each
        // `continue` leaves the connect without a cell. It is restored when the layer's loaded
        // cell still holds the very source being connected.
        s.pending_live_connect->origin_cell.reset();
        const values::RuntimeLayerUi* u = ui.layer(LayerIndex(i));
        if (!u || !u->loaded_cell || !ui.scenes) continue;
        const auto cell = *u->loaded_cell;
        if (!cell.scene.is_within() || !cell.slot.is_within()) continue;
        const auto* slot = ui.scenes->slot(cell);
        const auto* live = slot ? slot->live_source_for_layer(LayerIndex(i)) : nullptr;
        if (live && *live == s.pending_live_connect->source)
            s.pending_live_connect->origin_cell = cell;
    }

    Targets targets;
    // Only collects work. A file that is missing or of an unsupported type is passed over without
    // a fault, which leaves the layer empty.
    auto load = [&](LayerIndex layer) {
        const auto* m = model.layer(layer);
        if (!m || m->live_source || !m->video_path) return;
        const path p = *m->video_path;
        if (!env_.media_exists(p) || !standalone_supports_media(p)) return;
        // Stills open on the workers with the clips, within the same budget.
        targets.emplace_back(layer, p);
    };
    for (size_t i = 0; i < layers_.size(); ++i) {
        const LayerIndex layer(i);
        auto& s = layers_[i];
        const auto intended = layer_intended_source_identity(model, layer);
        values::RuntimeLayerUi* u = ui.layer(layer);
        if (!s.installed) {
            if (!intended) continue;
            // An open started or deferred for the earlier model must not land on this layer later,
            // so both are withdrawn before the new file is queued. If the layer is meant to be
            // live, `load` adds nothing and the withdrawal is all that happens.
            abandon_pending_decoder_open(std::exchange(s.pending_open, {}));
            s.deferred_native_hap_open.reset();
            if (u) u->clear_loading_work();
            load(layer);
            continue;
        }
        if (intended && same_source(s.installed->source, *intended)) {
            // The installed decoder is the right one, so a pending open could only replace it with
            // something the new model did not ask for.
            abandon_pending_decoder_open(std::exchange(s.pending_open, {}));
            s.deferred_native_hap_open.reset();
            if (u) u->clear_loading_work();
            // The index is within the model because `layers_` was cut down to the model's size at
            // the start.
            core::app::LayerModel& m = model.layers[i];
            // The kept decoder still has the loop setting of the old model, so the new one is
            // applied before playback may start.
            s.installed->decoder.set_loop_enabled(m.decoder_loops());
            // A layer held by the operator, or paused in the new model, stays paused.
            const bool held = u && u->paused;
            if (m.playing && !held) {
                // A failed play is only logged: the decoder stays installed and the reload goes on
                // with the other layers.
                if (auto r = s.installed->decoder.play(); !r) {
                    VLOG_WARN(LOG,
                              "Preserved decoder for layer {} but play() failed during reload: {}",
                              layer.display_number(), r.error().to_string());
                }
            }
            if (m.video_path && u)
                update_cell_badges(layer, *m.video_path, std::nullopt, DecoderAdmission::play(),
                                   ui);
            sync_layer_with_preview_policy_at(layer, model, ui, env_.clock(),
                                              ui.retained_runtime_preview_layer == layer);
            continue;
        }
        // The source differs or is gone, so the old decoder is dropped before the new file is
        // queued. Only files are queued by this pass; a live source is not opened here.
        clear_layer_after_authoritative_decoder_drop(layer, model, ui);
        if (intended && std::holds_alternative<path>(intended->value)) load(layer);
    }

    if (policy == ReloadSettlePolicy::SpawnOnly) {
        reload_layer_paths_spawn_only(targets, model, ui);
    } else {
        reload_layer_paths_in_parallel(targets, model, ui);
    }
}

std::vector<std::pair<LayerIndex, uint64_t>>
IcedStandaloneRuntime::spawn_async_decoder_opens_for_targets(const Targets& targets,
                                                             const AppModel& model,
                                                             values::RuntimeUi& ui) {
    // Lists just the opens that really started. A deferred open has no request id and stays out,
    // so the settling loop never spends budget on waiting for it.
    std::vector<std::pair<LayerIndex, uint64_t>> started;
    for (const auto& [layer, p] : targets) {
        VLOG_INFO(LOG, "Loading decoder for layer {}: {}", layer.display_number(), p.string());
        const MediaOpenKind kind = reload_open_kind(model, layer);
        if (should_defer_auto_native_hap_open_until_renderer_support(p)) {
            defer_auto_native_hap_open_for_layer(layer, p, kind, ui, true);
        } else if (auto id = spawn_async_decoder_open_for_layer(layer, p, kind, model, ui)) {
            started.emplace_back(layer, *id);
        } else {
            // Neither opened nor deferred, so there is no record to attach a cell to.
            continue;
        }
        if (const auto* u = ui.layer(layer); u && u->loaded_cell) {
            record_pending_decoder_open_origin_cell(layer, *u->loaded_cell);
        }
    }
    return started;
}

void IcedStandaloneRuntime::reload_layer_paths_spawn_only(const Targets& targets,
                                                          const AppModel& model,
                                                          values::RuntimeUi& ui) {
    const auto started = spawn_async_decoder_opens_for_targets(targets, model, ui);
    // The count leaves out deferred files, since they have not begun to open.
    base::perf::record_event_count("decoder_open.batch.spawn_only", started.size());
}

void IcedStandaloneRuntime::reload_layer_paths_in_parallel(const Targets& targets, AppModel& model,
                                                           values::RuntimeUi& ui) {
    const auto started = spawn_async_decoder_opens_for_targets(targets, model, ui);
    // Works as a queue of turns: the first open gets a share of the time, and if it is not ready
    // it goes to the back so that the others are tried before it is tried again.
    std::deque<std::pair<LayerIndex, uint64_t>> remaining(started.begin(), started.end());
    const base::Instant start = env_.clock();
    while (!remaining.empty()) {
        const Duration elapsed = env_.clock() - start;
        // Opens still in the queue are not cancelled here. They remain pending and can land in a
        // later sync.
        if (elapsed >= RELOAD_SETTLE_BUDGET) break;
        const auto [layer, id] = remaining.front();
        remaining.pop_front();
        const auto* s = layer_state(layer);
        if (!s || !s->pending_open || s->pending_open->request_id != id) continue;  // superseded
        // The time left is divided by the opens still waiting, counting the one just taken off the
        // queue. With 400 ms left and four waiting, `remaining` holds three and this one gets 100
        // ms; if it lands at once, the next share grows to a third of what is left. The check
        // above keeps the subtraction above zero.
        const Duration budget = Duration::from_nanos(
            (RELOAD_SETTLE_BUDGET - elapsed).as_nanos_u64() / (remaining.size() + 1));
        const SettleOutcome o = try_settle_pending_decoder_open(layer, id, model, ui, budget);
        switch (o.kind) {
            case SettleOutcome::Kind::Installed:
                break;
            case SettleOutcome::Kind::Failed:
                if (auto* u = ui.layer(layer))
                    u->video_status.fault = fmt::format("Load failed: {}", o.message);
                break;
            case SettleOutcome::Kind::StillPending:
                // An open that never finishes is tried again until the clock reaches the budget,
                // so the loop relies on `env_.clock()` moving forward.
                remaining.emplace_back(layer, id);
                break;
        }
    }
}

}  // namespace vantrel::ui::runtime
