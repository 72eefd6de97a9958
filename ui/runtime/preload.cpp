// Preloads: a quantized launch names the file a layer is about to play, so it
// is opened, paused and sought on a "decoder-preload" worker ahead of time and
// the launch installs a decoder that is already open. Also the native-HAP
// deferral: a QuickTime open waits until the renderer's BC support is known,
// and the one upgrade of what was opened before then.

#include <algorithm>

#include "base/log.h"
#include "base/perf/perf.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime {

namespace {

constexpr std::string_view LOG = "runtime";
using base::LayerIndex;
using std::filesystem::path;

// A preload answers a trigger only if file, cell and start all agree: the same clip queued from
// another cell, or from 2 s instead of 0 s, needs a new one.
bool matches(const path& p, const core::app::ClipCellRef& cell, base::Duration start,
             const PreloadTrigger& t) {
    return values::same_media_path(p, t.path) && cell == t.cell && start == t.start;
}

}  // namespace

// A trigger whose source has no media path gives nothing to preload. The start is the cue's, so
// the worker seeks to where the launch will begin.
std::optional<PreloadTrigger> preload_trigger_of(const core::app::PendingLayerTrigger& trigger) {
    const path* p = core::app::media_path_of(trigger.source);
    if (!p) return std::nullopt;
    return PreloadTrigger{*p, trigger.cue.start, trigger.cell};
}

// Only Auto mode waits, and only while the support value is 0, meaning not yet known. Forced mode
// and files without a QuickTime extension open at once.
bool IcedStandaloneRuntime::should_defer_auto_native_hap_open_until_renderer_support(
    const path& p) const {
    return env_.native_hap_mode() == base::NativeHapMode::Auto &&
           env_.native_hap_renderer_support() == 0 && path_has_quicktime_extension(p);
}

// Flattens the schedule into one entry per layer and passes it to the overload below. A layer with
// no pending trigger keeps an empty entry, which makes that overload discard its preload.
void IcedStandaloneRuntime::sync_preload_pool_with_pending_layer_triggers(
    const core::app::LaunchSchedule& schedule, size_t layer_count) {
    std::vector<std::optional<PreloadTrigger>> triggers(layer_count);
    for (size_t i = 0; i < layer_count; ++i) {
        const auto* t = schedule.trigger(LayerIndex(i));
        if (t && *t) triggers[i] = preload_trigger_of(**t);
    }
    sync_preload_pool_with_pending_layer_triggers(triggers);
}

// Reconciles each layer with its trigger: a preload that already matches is kept, finished or not,
// and anything else is discarded before a new worker starts. Calling it again with unchanged
// triggers therefore spawns nothing new.
void IcedStandaloneRuntime::sync_preload_pool_with_pending_layer_triggers(
    const std::vector<std::optional<PreloadTrigger>>& triggers) {
    // Collects finished workers first, so the comparisons below see their results as completed
    // rather than pending.
    drain_preload_decoder_opens();
    // Covers the longer of the two lists. With four layers and two triggers, layers 2 and 3 get a
    // null trigger below and lose any preload left from before.
    const size_t n = std::max(layers_.size(), triggers.size());
    for (size_t i = 0; i < n; ++i) {
        const LayerIndex layer(i);
        ensure_layer_capacity(layer);
        const std::optional<PreloadTrigger>* t = i < triggers.size() ? &triggers[i] : nullptr;
        if (!t || !*t || should_open_standalone_decoder_synchronously((*t)->path) ||
            should_defer_auto_native_hap_open_until_renderer_support((*t)->path)) {
            discard_preload_for_layer(layer);
            continue;
        }
        const PreloadTrigger& trigger = **t;
        const LayerRuntimeState& s = layers_[i];
        // The result is not checked here, so a failed preload also counts as the answer and is not
        // retried for the same trigger.
        if (s.completed_preload && matches(s.completed_preload->path, s.completed_preload->cell,
                                           s.completed_preload->start, trigger)) {
            continue;
        }
        if (s.pending_preload && matches(s.pending_preload->path, s.pending_preload->cell,
                                         s.pending_preload->start, trigger)) {
            continue;
        }
        discard_preload_for_layer(layer);
        spawn_preload(layer, trigger);
    }
}

// Starts the worker and files its receiver as the layer's pending preload. The body works on its
// own copies of path and start and reports through the completion, so it never touches layers_;
// drain_preload_decoder_opens moves the result over later.
void IcedStandaloneRuntime::spawn_preload(LayerIndex layer, const PreloadTrigger& trigger) {
    auto channel = std::make_shared<detail::OpenChannel>();
    auto completion = std::make_shared<DecoderOpenCompletion>(channel, env_.wake);
    auto body = [opener = opener_, p = trigger.path, start = trigger.start, completion]() {
        auto opened = opener->open(p);
        if (!opened) {
            completion->send(std::unexpected(opened.error().to_string()));
            return;
        }
        VideoDecoder decoder = std::move(*opened);
        base::Result<void> r = decoder.pause();
        // The seek runs only if the pause succeeded, and either error takes the same failure path
        // below.
        if (r) r = decoder.seek(start, false);
        if (!r) {
            completion->send(std::unexpected(r.error().to_string()));  // the decoder drops here
            return;
        }
        completion->send(OpenedDecoder{std::move(decoder), false});
    };
    // Leaves the worker's body with the only reference to the completion, so its lifetime ends
    // with the body and not with this function.
    completion.reset();
    TrackedThread worker;
    if (auto error = spawn_thread(env_.spawn_hook, "decoder-preload", std::move(body), worker)) {
        base::perf::record_event("decoder_preload.spawn_failed");
        VLOG_WARN(LOG, "Layer {} decoder preload worker spawn failed for {}: {}",
                  layer.display_number(), trigger.path.string(), *error);
        // Kept as the key's answer: the unchanged trigger starts no new worker
        // on the next message, and its launch meets the failure.
        auto& s = layers_[layer.get()];
        s.completed_preload.emplace(
            CompletedPreload{trigger.path, std::unexpected(*error), trigger.start, trigger.cell});
        return;
    }
    base::perf::record_event("decoder_preload.spawn");
    auto& s = layers_[layer.get()];
    // An older pending open is moved out and handed to teardown before the slot is refilled;
    // emplacing over it would destroy its receiver and worker handle right here.
    abandon_pending_preload_decoder_open(std::exchange(s.pending_preload, {}));
    s.pending_preload.emplace(PendingPreloadDecoderOpen{
        trigger.path, OpenReceiver(channel), trigger.start, trigger.cell, std::move(worker)});
}

// Polls each pending preload without waiting and turns the finished ones into completed entries,
// failures included. Syncing and taking both call it first, so neither acts on a stale pending
// state.
void IcedStandaloneRuntime::drain_preload_decoder_opens() {
    for (size_t i = 0; i < layers_.size(); ++i) {
        const LayerIndex layer(i);
        auto& s = layers_[i];
        if (!s.pending_preload) continue;
        std::optional<OpenResult> received;
        const auto status = s.pending_preload->receiver.try_receive(received);
        if (status == OpenReceiver::Status::Empty) continue;
        // A worker that went away without sending is given an error text, so it is recorded like
        // any other failed open.
        if (status == OpenReceiver::Status::Disconnected) {
            received = std::unexpected(std::string("Decoder preload worker disconnected"));
        }
        // The entry leaves the slot before discard_preload_for_layer runs below; otherwise that
        // call would abandon the very preload being completed.
        PendingPreloadDecoderOpen pending = std::move(*s.pending_preload);
        s.pending_preload.reset();
        // The worker has already reported, but its thread may still be winding down, so the join
        // goes to a teardown instead of happening in this loop.
        if (auto worker = std::exchange(pending.worker, {})) {
            teardowns_.spawn("decoder-preload-worker-join", "runtime.decoder_preload.worker_join",
                             std::make_shared<WorkerJoinedTeardown<std::monostate>>(
                                 std::monostate{}, std::move(worker)));
        }
        // With the pending slot already empty, this only clears an older completed preload,
        // sending its decoder off-thread before the emplace below replaces it.
        discard_preload_for_layer(layer);
        // Starts as an error only because some value is needed; both branches below overwrite it.
        std::expected<VideoDecoder, std::string> result = std::unexpected(std::string());
        if (*received) {
            base::perf::record_event("decoder_preload.ready");
            result = std::move((*received)->decoder);
        } else {
            base::perf::record_event("decoder_preload.failed");
            VLOG_WARN(LOG, "Layer {} decoder preload failed for {}: {}", layer.display_number(),
                      pending.path.string(), received->error());
            result = std::unexpected(received->error());
        }
        layers_[i].completed_preload.emplace(CompletedPreload{
            std::move(pending.path), std::move(result), pending.start, pending.cell});
    }
}

// Hands the layer's preloaded decoder to a launch, once. Nothing comes back when the preload is
// missing, still running, failed or made for another path or start, and the caller cannot tell
// these apart. The cell is not compared here, unlike in the sync.
std::optional<VideoDecoder> IcedStandaloneRuntime::take_ready_preloaded_decoder_for_layer(
    LayerIndex layer, const path& p, base::Duration start) {
    drain_preload_decoder_opens();
    auto* s = layer_state(layer);
    if (!s || !s->completed_preload) return std::nullopt;
    CompletedPreload completed = std::move(*s->completed_preload);
    // The slot is emptied before the checks, so a mismatch uses up the preload too: one sought to
    // 2 s is dropped when the launch asks for 0 s.
    s->completed_preload.reset();
    if (!completed.result) return std::nullopt;
    if (values::same_media_path(completed.path, p) && completed.start == start) {
        base::perf::record_event("decoder_preload.installed");
        return std::move(*completed.result);
    }
    base::perf::record_event("decoder_preload.discarded_stale");
    drop_replaced_decoder_off_thread(std::move(*completed.result));
    return std::nullopt;
}

// Reports a cell only for a preload holding an open decoder; pending and failed ones give nothing.
// Being const it does not drain, so a worker that has just finished shows up after the next drain.
std::optional<core::app::ClipCellRef> IcedStandaloneRuntime::ready_preload_cell(
    LayerIndex layer) const {
    if (!layer.is_within(layers_.size())) return std::nullopt;
    const auto& completed = layers_[layer.get()].completed_preload;
    if (!completed || !completed->result) return std::nullopt;
    return completed->cell;
}

// Copies readiness into the UI and returns whether any layer changed. A preload that was taken or
// discarded compares as empty, so its old cell is cleared as well.
bool IcedStandaloneRuntime::publish_ready_preloads(values::RuntimeUi& ui) const {
    bool changed = false;
    for (size_t i = 0; i < ui.layers.size(); ++i) {
        auto cell = ready_preload_cell(LayerIndex(i));
        if (ui.layers[i].preloaded_cell == cell) continue;
        ui.layers[i].preloaded_cell = cell;
        changed = true;
    }
    return changed;
}

// Empties both slots of a layer, and does nothing for a layer without state. A remembered failure
// is forgotten too, so a later sync with the same trigger may start a worker again.
void IcedStandaloneRuntime::discard_preload_for_layer(LayerIndex layer) {
    auto* s = layer_state(layer);
    if (!s) return;
    abandon_pending_preload_decoder_open(std::exchange(s->pending_preload, {}));
    // Only a successful result holds a decoder to drop off-thread; a failed one is just an error
    // text and goes with the reset.
    if (s->completed_preload && s->completed_preload->result) {
        drop_replaced_decoder_off_thread(std::move(*s->completed_preload->result));
    }
    s->completed_preload.reset();
}

// Takes the entry by value, so the layer's slot is already free when the teardown starts. The open
// is not cancelled here: the teardown receives the receiver together with the worker to join.
void IcedStandaloneRuntime::abandon_pending_preload_decoder_open(
    std::optional<PendingPreloadDecoderOpen> pending) {
    if (!pending) return;
    std::optional<TrackedThread> worker = std::move(pending->worker);
    // Reset explicitly, so that the entry moved into the teardown carries no worker handle beside
    // the one passed separately.
    pending->worker.reset();
    teardowns_.spawn("decoder-preload-teardown", "runtime.decoder_preload.teardown",
                     std::make_shared<WorkerJoinedTeardown<PendingPreloadDecoderOpen>>(
                         std::move(*pending), std::move(worker)));
}

// Parks an open until the support is known, replacing any deferral the layer already had. The
// layer shows the path as loading meanwhile, and process_deferred_native_hap_auto_opens later uses
// that path to tell whether the open is still wanted.
void IcedStandaloneRuntime::defer_auto_native_hap_open_for_layer(LayerIndex layer, const path& p,
                                                                 MediaOpenKind kind,
                                                                 values::RuntimeUi& ui,
                                                                 bool from_reload) {
    VLOG_INFO(
        LOG, "Layer {} native-HAP open deferred until the retained renderer reports BC support: {}",
        layer.display_number(), p.string());
    if (auto* u = ui.layer(layer)) {
        u->source_label = p.string();
        u->start_loading_path(p);
        u->clear_latched();
    }
    ensure_layer_capacity(layer);
    retire_superseded_media_open_for_layer(layer);
    layers_[layer.get()].deferred_native_hap_open =
        DeferredNativeHapAutoOpen{p, std::move(kind), std::nullopt, from_reload};
    base::perf::record_event("native_hap_auto.defer_until_renderer_support");
}

void IcedStandaloneRuntime::process_deferred_native_hap_auto_opens(const core::app::AppModel& model,
                                                                   values::RuntimeUi& ui) {
    if (env_.native_hap_renderer_support() == 0) return;
    uint64_t spawned = 0;
    for (size_t i = 0; i < layers_.size(); ++i) {
        const LayerIndex layer(i);
        // The slot is cleared up front, so each deferral is handled once, whether it is spawned or
        // dropped.
        std::optional<DeferredNativeHapAutoOpen> deferred =
            std::exchange(layers_[i].deferred_native_hap_open, {});
        if (!deferred) continue;
        values::RuntimeLayerUi* u = ui.layer(layer);
        const bool loading = u && u->is_loading_path(deferred->path);
        const auto* m = model.layer(layer);
        // Only a deferral from a reload must still be named by the model; for the others the
        // loading path alone decides.
        const bool still_named =
            !deferred->from_reload ||
            (m && m->video_path && values::same_media_path(*m->video_path, deferred->path));
        if (!loading || !still_named) {
            // A dropped open must not leave its layer loading forever. If the layer is loading
            // some other path, that state belongs to a newer request and stays untouched.
            if (loading) u->clear_loading_work();
            continue;
        }
        if (spawn_async_decoder_open_for_layer(layer, deferred->path, deferred->kind, model, ui)) {
            ++spawned;
            if (deferred->origin_cell)
                record_pending_decoder_open_origin_cell(layer, *deferred->origin_cell);
        }
    }
    if (spawned) base::perf::record_event_count("native_hap_auto.deferred_spawn", spawned);
}

// Reopens, in a single pass, QuickTime clips whose decoders were opened before the support was
// known and did not get the native-HAP path. Calls made too early return without using up that
// pass.
void IcedStandaloneRuntime::upgrade_native_hap_fallback_decoders(const core::app::AppModel& model,
                                                                 values::RuntimeUi& ui) {
    if (native_hap_upgrade_done_) return;
    const uint8_t support = env_.native_hap_renderer_support();
    if (support == 0) return;
    const bool in_flight =
        std::ranges::any_of(
            layers_, [](const LayerRuntimeState& s) { return s.pending_open.has_value(); }) ||
        std::ranges::any_of(
            ui.layers, [](const values::RuntimeLayerUi& u) { return u.loading || u.loading_path; });
    // Waits for every layer to settle; the done flag is still unset, so a later call tries again.
    if (in_flight) return;
    // Set before the mode is examined, so a refusal is final as well: Auto with a support value of
    // 1 ends here for good, while Forced goes on with any nonzero value.
    native_hap_upgrade_done_ = true;
    const base::NativeHapMode mode = env_.native_hap_mode();
    const bool may_upgrade =
        mode == base::NativeHapMode::Forced || (mode == base::NativeHapMode::Auto && support == 2);
    if (!may_upgrade) return;
    uint64_t spawned = 0;
    for (size_t i = 0; i < layers_.size(); ++i) {
        const LayerIndex layer(i);
        const auto& installed = layers_[i].installed;
        // A decoder opened once the support was known chose its path knowing
        // it; reopening it would change nothing.
        if (!installed || !installed->opened_before_native_hap_support ||
            installed->decoder.is_native_hap())
            continue;
        const auto* playing = std::get_if<path>(&installed->source.value);
        const auto* m = model.layer(layer);
        // The model must still name the file being played; otherwise the reopen would bring back a
        // clip the layer has moved on from.
        if (!playing || !path_has_quicktime_extension(*playing) || !m || !m->video_path ||
            !values::same_media_path(*m->video_path, *playing))
            continue;
        // Copied because playing points into the installed source, which should not have to
        // outlive the spawn below.
        const path clip = *playing;
        const values::RuntimeLayerUi* u = ui.layer(layer);
        // Read before the spawn, which is handed the UI and may change it; the cell is then
        // recorded on the new pending open.
        const std::optional<core::app::ClipCellRef> cell = u ? u->loaded_cell : std::nullopt;
        VLOG_INFO(LOG, "Layer {} reopening {} now that the renderer's BC support is known",
                  layer.display_number(), clip.string());
        // A layer whose spawn is refused keeps its present decoder and is not tried again, as the
        // pass is already marked done.
        if (!spawn_async_decoder_open_for_layer(
                layer, clip, MediaOpenKind::prepared_replacement(clip), model, ui))
            continue;
        ++spawned;
        if (cell) record_pending_decoder_open_origin_cell(layer, *cell);
    }
    if (spawned) base::perf::record_event_count("native_hap_upgrade.async_spawn", spawned);
}

}  // namespace vantrel::ui::runtime
