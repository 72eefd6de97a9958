// Live inputs on a layer: each cycle the runtime follows the model's wish,
// starts at most one "live-connect" worker per layer, installs the backend it
// produced as the layer's decoder, keeps the layer's live status, and retries
// an absent sender every 2 s. Nothing here waits for a connect.

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"
#include "core/app/clip_status.h"
#include "core/app/layer_geometry.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime {

namespace {

constexpr std::string_view LOG = "runtime";
using base::LayerIndex;
using core::app::AppModel;
using core::app::LiveInputSource;
using K = values::LiveInputStatus::Kind;

// Just the Failed case carries its text into the status; it leaves the switch by `break` and takes
// the final return. WaitingForSender lets the runtime try again by itself, while Unavailable and
// Error are terminal and wait for the operator.
values::LiveInputStatus to_status(const LiveConnectError& error) {
    switch (error.kind) {
        case LiveConnectError::Kind::NotConfigured:
            return {K::Unavailable, {}};
        case LiveConnectError::Kind::NoSender:
            return {K::WaitingForSender, {}};
        case LiveConnectError::Kind::Failed:
            break;
    }
    return {K::Error, error.error};
}

LiveConnectError failed(std::string text) {
    return {LiveConnectError::Kind::Failed, std::move(text)};
}
const LiveConnectError NOT_CONFIGURED{LiveConnectError::Kind::NotConfigured, {}};

// A missing layer UI or an unset status counts as not terminal, so callers can pass the result of
// `ui.layer(layer)` unchecked.
bool terminal(const values::RuntimeLayerUi* u) {
    return u && u->live_status && u->live_status->is_terminal();
}

// A retained picture counts as much as a current image, so a layer between two images still reads
// as having one.
bool has_live_frame_truth(const values::RuntimeLayerUi& u) {
    return u.ui_image || !u.retained.empty();
}

// The cell the layer's content came from, when it holds this live source for the layer.
std::optional<core::app::ClipCellRef> live_origin_cell(const values::RuntimeUi& ui,
                                                       LayerIndex layer,
                                                       const LiveInputSource& source) {
    const values::RuntimeLayerUi* u =
        layer.get() < ui.layers.size() ? &ui.layers[layer.get()] : nullptr;
    if (!u || !u->loaded_cell || !ui.scenes) return std::nullopt;
    const auto cell = *u->loaded_cell;
    if (!cell.scene.is_within() || !cell.slot.is_within()) return std::nullopt;
    // The cell may have been given another source since it was loaded, so the slot is compared
    // with `source` and not taken on trust. With "Other" in the slot and "Stage Cam" on the layer,
    // the answer is empty.
    const auto* slot = ui.scenes->slot(cell);
    const auto* live = slot ? slot->live_source_for_layer(layer) : nullptr;
    if (!live || !(*live == source)) return std::nullopt;
    return cell;
}

// A null `source` asks whether any live source is installed; otherwise the installed one must
// equal it. A decoder playing a media file answers false in both cases.
bool plays_live(const std::optional<InstalledDecoder>& installed, const LiveInputSource* source) {
    if (!installed) return false;
    const auto* live = std::get_if<LiveInputSource>(&installed->source.value);
    return live && (!source || *live == *source);
}

}  // namespace

LiveBackendFactory default_live_backend_factory() {
    return
        [](const LiveInputSource&) -> LiveConnectResult { return std::unexpected(NOT_CONFIGURED); };
}

LiveBackendFactory live_backend_factory(LiveKindConnectors kinds) {
    // The closure owns the connector table and reads it without changing it, so connect threads
    // share no mutable state here. Copies of the returned function still share each kind's
    // receivers through the shared pointer.
    return [kinds = std::move(kinds)](const LiveInputSource& source) -> LiveConnectResult {
        const size_t k = size_t(source.backend_kind());
        if (k >= kinds.size()) return std::unexpected(NOT_CONFIGURED);
        const LiveKindConnector& kind = kinds[k];
        // Opt-in is asked before the refusal, so a kind that is off answers NotConfigured even for
        // a text it would refuse. The refusal in turn comes before the null check on the
        // receivers, so a refused text reads as Failed whether or not this build carries any.
        if (!kind.opted_in) return std::unexpected(NOT_CONFIGURED);
        if (kind.refuse) {
            if (auto refused = kind.refuse(source.text())) return std::unexpected(failed(*refused));
        }
        if (!kind.receivers) return std::unexpected(NOT_CONFIGURED);
        return kind.receivers->connect(source.text());
    };
}

void IcedStandaloneRuntime::drop_installed_off_thread(LayerIndex layer) {
    auto& s = layers_[layer.get()];
    // The decoder is moved out first because the reset below would otherwise destroy it on the
    // calling thread. The caller must have checked that the layer has a slot in `layers_`.
    if (s.installed) drop_replaced_decoder_off_thread(std::move(s.installed->decoder));
    s.installed.reset();
}

void IcedStandaloneRuntime::cancel_media_open_for_live_intent(LayerIndex layer,
                                                              values::RuntimeUi& ui) {
    auto& s = layers_[layer.get()];
    s.deferred_native_hap_open.reset();
    // The exchange empties the layer's slot in the same step that hands the open over, so no later
    // cycle can find an abandoned open still pending.
    abandon_pending_decoder_open(std::exchange(s.pending_open, {}));
    if (auto* u = ui.layer(layer); u && (u->loading || u->loading_path)) u->clear_loading_work();
}

void IcedStandaloneRuntime::confirm_live_origin_cell_badge(values::RuntimeUi& ui, LayerIndex layer,
                                                           const LiveInputSource& source) {
    // The dereference of `ui.scenes` relies on live_origin_cell, which gives no cell when the
    // scenes are null.
    if (auto cell = live_origin_cell(ui, layer, source))
        ui.scenes->slot_mut(*cell)->set_loaded_on(layer, true);
}

void IcedStandaloneRuntime::restore_preserved_live_badge_for_layer(const AppModel& model,
                                                                   LayerIndex layer,
                                                                   values::RuntimeUi& ui) {
    const auto* m = model.layer(layer);
    values::RuntimeLayerUi* u = ui.layer(layer);
    if (!m || !u || !m->video_path || !decoder_source_path_matches(layer, *m->video_path)) return;
    // The label is copied and put back because the badge update works on the same layer UI and may
    // replace it; just the cell badges are meant to change here.
    const std::string kept = u->source_label;
    update_cell_badges(layer, *m->video_path, std::nullopt, DecoderAdmission::play(), ui);
    ui.layers[layer.get()].source_label = kept;
}

// Works in stages, each of which may end the cycle: no wish clears the layer; media opens and
// connects for another source are withdrawn; an installed backend is kept, failed or dropped; a
// connect under way is waited for; what remains decides whether to connect now. `s.live_source`
// remembers the source last tried, and `live_tick_at` the earliest time of its next automatic
// attempt.
void IcedStandaloneRuntime::reconcile_live_status_and_connect(LayerIndex layer, AppModel& model,
                                                              values::RuntimeUi& ui,
                                                              base::Instant now) {
    if (layer.get() >= layers_.size()) return;
    auto& s = layers_[layer.get()];
    core::app::LayerModel* m = model.layer(layer);
    values::RuntimeLayerUi* u = ui.layer(layer);
    const std::optional<LiveInputSource> wished = m ? m->live_source : std::nullopt;
    if (!wished) {
        abandon_pending_live_connect(std::exchange(s.pending_live_connect, {}));
        // The null source matches any live backend but no media file, so a clip that has replaced
        // the live input on this layer keeps its decoder.
        if (plays_live(s.installed, nullptr)) {
            drop_installed_off_thread(layer);
            if (m) {
                m->playing = false;
                m->source_dimensions.reset();
                // Runs after the dimensions are reset, so it sees the layer without a source size.
                core::app::model::refresh_layer_corners(*m, model.composition_canvas.width,
                                                        model.composition_canvas.height);
            }
            if (u) u->clear_runtime_video_ui_state();
        }
        // Forgetting the source makes a later wish for the same one count as new, so it connects
        // at once and does not wait out an old retry time.
        s.live_source.reset();
        if (u) {
            u->live_retry_requested = false;
            u->live_status.reset();
        }
        return;
    }
    if (!(u && u->loading_path)) cancel_media_open_for_live_intent(layer, ui);
    // A connect for the wished source stays, which is what keeps repeated cycles from starting a
    // second worker for it.
    if (s.pending_live_connect && !(s.pending_live_connect->source == *wished)) {
        abandon_pending_live_connect(std::exchange(s.pending_live_connect, {}));
    }
    const bool same_source = s.live_source && *s.live_source == *wished;
    const bool retry = u && u->live_retry_requested;
    // The flag lasts one cycle, whatever the outcome. It does not lift a terminal status: the
    // status must have been moved off it beforehand, or the checks below still hold the layer
    // back.
    if (u) u->live_retry_requested = false;
    if (!same_source) {
        if (u) u->live_status.reset();
        s.live_tick_at = now;
    }
    if (plays_live(s.installed, &*wished)) {
        if (!s.installed->decoder.live_connection_lost()) {
            // The error stands while the failed backend stays installed, so a cycle cannot turn it
            // back to Live here merely because an old picture is still there.
            if (same_source && terminal(u)) return;
            if (!(same_source && retry)) {
                s.live_source = *wished;
                if (u) {
                    // Asked before the picture test: a quiet sender may leave its last picture
                    // behind, and that would otherwise read as Live.
                    if (s.installed->decoder.live_waiting_for_sender()) {
                        u->live_status = values::LiveInputStatus{K::WaitingForSender, {}};
                    } else if (has_live_frame_truth(*u)) {
                        confirm_live_origin_cell_badge(ui, layer, *wished);
                        u->live_status = values::LiveInputStatus{K::Live, {}};
                    } else {
                        u->live_status = values::LiveInputStatus{K::Connecting, {}};
                    }
                }
                return;
            }
            // The operator asked to retry a source that froze or failed:
            // connect afresh rather than keep trusting the installed backend.
            drop_installed_off_thread(layer);
        } else if (auto fault = s.installed->decoder.take_terminal_event()) {
            // A source that cannot be captured fails its layer; it is tried
            // again only when the operator asks.
            VLOG_WARN(LOG, "Layer {} playback failed: {}", layer.display_number(), fault->reason());
            // `fault` was taken into a local before the decoder goes, because its reason is read
            // again below.
            drop_installed_off_thread(layer);
            if (u) {
                u->playback_failure = values::ClipFailure{u->loaded_cell, {*wished}};
                u->video_status.fault = fmt::format("Playback failed: {}", fault->reason());
                u->live_status = values::LiveInputStatus{K::Error, fault->reason()};
            }
            // Without this, a fault on a source not yet recorded would look like a new wish in the
            // next cycle, which would clear the error and connect again.
            s.live_source = *wished;
            return;
        } else if (same_source && terminal(u) && !retry) {
            // Its failure was told by a poll already.
            drop_installed_off_thread(layer);
            return;
        } else {
            // The receiver logged why it ended; this says what follows.
            VLOG_INFO(LOG, "Live input lost for layer {} ({}); reconnecting",
                      layer.display_number(), wished->to_uri());
            // There is no return after this: the connect decision below still runs in this cycle.
            // If the last attempt began at 10 s and the sender is lost at 11 s, the next connect
            // waits until 12 s; lost at 15 s, it starts now.
            drop_installed_off_thread(layer);
            if (u) u->live_status = values::LiveInputStatus{K::WaitingForSender, {}};
        }
    } else if (s.installed) {
        // What is installed here is a media file or a different live source, and it gives way
        // before the wished one connects.
        drop_installed_off_thread(layer);
    }
    // Connects for other sources were abandoned above, so this one is for the wished source. A
    // status already set is left as it is.
    if (s.pending_live_connect) {
        if (u && !u->live_status) u->live_status = values::LiveInputStatus{K::Connecting, {}};
        return;
    }
    bool connect = true;
    // A new source connects at once. For a known one a terminal status blocks, a retry skips the
    // wait, and otherwise the time decides: after an attempt at 10.000 s, 11.999 s is too early
    // and 12.000 s is due.
    if (same_source) {
        if (terminal(u))
            connect = false;
        else if (!retry)
            connect = now >= s.live_tick_at;
    }
    if (!connect) return;
    spawn_live_connect_for_layer(layer, *wished, ui, now);
    // The interval runs from the start of the attempt, not from its answer. The layer is indexed
    // afresh because the spawn may grow `layers_`, which would leave `s` dangling.
    layers_[layer.get()].live_tick_at = now + LIVE_RETRY_INTERVAL;
}

void IcedStandaloneRuntime::spawn_live_connect_for_layer(LayerIndex layer,
                                                         const LiveInputSource& source,
                                                         values::RuntimeUi& ui, base::Instant now) {
    if (auto* u = ui.layer(layer)) {
        u->live_status = values::LiveInputStatus{K::Connecting, {}};
        u->reset_for_source_change();
        u->video_status.native_hap_renderer_warning = false;
    }
    ensure_layer_capacity(layer);
    // Recorded before the outcome is known, so that a failure is held against this source and the
    // next cycle does not take it for a new wish.
    layers_[layer.get()].live_source = source;
    auto channel = std::make_shared<detail::ResultChannel<LiveConnectResult>>();
    auto completion = std::make_shared<ResultCompletion<LiveConnectResult>>(channel, env_.wake);
    const uint64_t id = next_live_request_id_;
    // The id stays at its maximum and does not wrap round to 0.
    if (next_live_request_id_ != UINT64_MAX) ++next_live_request_id_;
    const values::RuntimeLayerUi* u = ui.layer(layer);
    // The cell is noted at launch, so a failure that arrives later is told against the cell the
    // connect began from, even if the layer's loaded cell has changed by then.
    const std::optional<core::app::ClipCellRef> origin = u ? u->loaded_cell : std::nullopt;
    // The worker gets copies and no pointer to the runtime, so setting another factory or changing
    // the wish does not touch a connect that is already running.
    auto body = [factory = live_factory_, source, completion]() {
        completion->send(factory(source));
    };
    // Gives up this thread's share, leaving the worker's as the last. A worker that ends without
    // an answer can then show up as a disconnected channel and not as one that stays empty.
    completion.reset();
    TrackedThread worker;
    // A failed spawn is reported as Failed, which is terminal, so it is not repeated every
    // interval.
    if (auto error = spawn_thread(env_.spawn_hook, "live-connect", std::move(body), worker)) {
        apply_live_connect_failure(
            layer, id, source, origin,
            failed(fmt::format("live connect worker spawn failed: {}", *error)), ui);
        return;
    }
    auto& s = layers_[layer.get()];
    abandon_pending_live_connect(std::exchange(s.pending_live_connect, {}));
    s.pending_live_connect.emplace(PendingLiveConnect{
        origin, ResultReceiver<LiveConnectResult>(channel), source, now, id, std::move(worker)});
}

// Polls the channel without waiting and, once there is an answer, settles the connect in one of
// three ways: dropped as superseded, reported as a failure, or installed.
void IcedStandaloneRuntime::process_pending_live_connect_for_layer(LayerIndex layer,
                                                                   AppModel& model,
                                                                   values::RuntimeUi& ui) {
    auto* s = layer_state(layer);
    if (!s || !s->pending_live_connect) return;
    std::optional<LiveConnectResult> received;
    const auto status = s->pending_live_connect->receiver.try_receive(received);
    using Status = ResultReceiver<LiveConnectResult>::Status;
    if (status == Status::Empty) return;
    // Turned into an ordinary failure, so from here on `received` holds a value and the lost
    // worker takes the same path as a refused connect.
    if (status == Status::Disconnected)
        received = std::unexpected(failed("live connect worker disconnected"));
    PendingLiveConnect pending = std::move(*s->pending_live_connect);
    // Moving from an optional leaves it engaged, so the slot has to be cleared by hand or the next
    // cycle would poll an emptied connect.
    s->pending_live_connect.reset();
    // The answer can arrive shortly before its thread has ended, so the join goes to a teardown
    // and does not hold up this cycle.
    if (auto worker = std::exchange(pending.worker, {})) {
        teardowns_.spawn("live-connect-worker-join", "runtime.live_connect.worker_join",
                         std::make_shared<WorkerJoinedTeardown<std::monostate>>(std::monostate{},
                                                                                std::move(worker)));
    }
    const auto* m = model.layer(layer);
    if (!m || !m->live_source || !(*m->live_source == pending.source)) {
        VLOG_INFO(LOG, "Dropping superseded live connect for layer {} request {} ({})",
                  layer.display_number(), pending.request_id, pending.source.to_uri());
        // An error for a source nobody wishes any more is just discarded; a backend has to be
        // taken down, and that happens on another thread.
        if (*received) drop_replaced_decoder_off_thread(std::move(**received));
        return;
    }
    if (!*received) {
        apply_live_connect_failure(layer, pending.request_id, pending.source, pending.origin_cell,
                                   received->error(), ui);
        return;
    }
    auto installed =
        try_install_live_backend_for_layer(layer, pending.source, std::move(**received), model, ui);
    if (installed) {
        VLOG_INFO(LOG, "Live input connected for layer {} request {} in {}", layer.display_number(),
                  pending.request_id, base::debug_duration(env_.clock() - pending.started));
    } else {
        apply_live_connect_failure(layer, pending.request_id, pending.source, pending.origin_cell,
                                   failed(installed.error()), ui);
    }
}

// Takes ownership of `backend` on every path: it ends up either installed or dropped off thread.
// The error text goes back to the caller, which turns it into the layer's status.
std::expected<void, std::string> IcedStandaloneRuntime::try_install_live_backend_for_layer(
    LayerIndex layer, const LiveInputSource& source, VideoDecoder backend, AppModel& model,
    values::RuntimeUi& ui) {
    // The layer is indexed directly in all three lists below, and they can differ in length, so
    // each is checked.
    if (!layer.is_within(layers_.size()) || !layer.is_within(model.layers.size()) ||
        !layer.is_within(ui.layers.size())) {
        std::string message = fmt::format(
            "Layer {} is unavailable for live input (decoder slots={}, model layers={}, UI "
            "layers={})",
            layer.display_number(), layers_.size(), model.layers.size(), ui.layers.size());
        VLOG_WARN(LOG, "Rejecting opened live input: {}", failed(message).debug());
        drop_replaced_decoder_off_thread(std::move(backend));
        return std::unexpected(message);
    }
    // Started before anything is replaced, so a backend that refuses to play leaves the previous
    // decoder and the layer's UI as they were.
    if (auto r = backend.play(); !r) {
        std::string message =
            fmt::format("Live receiver for layer {} rejected playback admission: {}",
                        layer.display_number(), r.error().to_string());
        drop_replaced_decoder_off_thread(std::move(backend));
        return std::unexpected(message);
    }
    auto& s = layers_[layer.get()];
    std::optional<InstalledDecoder> previous = std::move(s.installed);
    s.installed.emplace(InstalledDecoder{std::move(backend), {source}, {}});
    if (previous) drop_replaced_decoder_off_thread(std::move(previous->decoder));
    s.live_source = source;
    // Must be read before the UI is reset below, since it is worked out from `loaded_cell`; the
    // result is put back once the clearing is done.
    const auto origin = live_origin_cell(ui, layer, source);
    model.layers[layer.get()].set_live_source(source);
    values::RuntimeLayerUi& u = ui.layers[layer.get()];
    u.source_label.clear();
    u.clear_loading_work();
    u.reset_for_source_change();
    u.video_status.native_hap_renderer_warning = false;
    u.clear_runtime_video_ui_state();
    if (ui.scenes) core::app::clear_layer_clip_statuses(*ui.scenes, layer);
    u.loaded_cell = origin;
    u.live_status.reset();
    // Syncs right away so that a backend with a picture ready is Live in this same cycle. Without
    // a frame the status stays empty here, and the next reconcile sets it to waiting or
    // connecting.
    const LayerSyncOutcome o =
        sync_layer_with_preview_policy_at(layer, model, ui, env_.clock(), true);
    if (o.has_frame) {
        confirm_live_origin_cell_badge(ui, layer, source);
        ui.layers[layer.get()].live_status = values::LiveInputStatus{K::Live, {}};
    }
    return {};
}

void IcedStandaloneRuntime::apply_live_connect_failure(
    LayerIndex layer, uint64_t request_id, const LiveInputSource& source,
    std::optional<core::app::ClipCellRef> origin_cell, const LiveConnectError& error,
    values::RuntimeUi& ui) {
    const values::LiveInputStatus status = to_status(error);
    if (auto* u = ui.layer(layer)) {
        // An absent sender is not terminal and so marks no clip as failed; the runtime will simply
        // try again.
        if (status.is_terminal()) u->live_clip_failure = values::ClipFailure{origin_cell, {source}};
        u->live_status = status;
    }
    VLOG_WARN(LOG, "Live input connect failed for layer {} request {} ({}): {}",
              layer.display_number(), request_id, source.to_uri(), error.debug());
}

void IcedStandaloneRuntime::abandon_pending_live_connect(
    std::optional<PendingLiveConnect> pending) {
    if (!pending) return;
    // The thread is split from the rest so that the teardown can join it. The factory call is not
    // interrupted: an abandoned connect runs to its end, however long that takes.
    std::optional<TrackedThread> worker = std::move(pending->worker);
    pending->worker.reset();
    teardowns_.spawn("live-connect-teardown", "runtime.live_connect.teardown",
                     std::make_shared<WorkerJoinedTeardown<PendingLiveConnect>>(std::move(*pending),
                                                                                std::move(worker)));
}

// Tells the loop when this layer next needs a cycle, following the same order of cases as the
// reconcile. Idle is given where something else will wake the loop or nothing is left to do;
// Polling where a cycle has work to find.
LiveInputTickSchedule IcedStandaloneRuntime::live_input_tick_schedule(
    LayerIndex layer, const LiveInputSource* wished, const values::RuntimeLayerUi* u) const {
    using T = LiveInputTickSchedule::Kind;
    if (!wished) return {T::Idle, {}};
    // With no layer state to judge by, polling is the answer that cannot miss a change.
    if (layer.get() >= layers_.size() || !u) return {T::Polling, {}};
    const auto& s = layers_[layer.get()];
    if (s.installed) {
        const auto& d = s.installed->decoder;
        // Being able to deliver is not enough: until a frame slot is claimed, pictures still have
        // to be fetched by cycles.
        const bool direct = d.delivers_frames_directly() || d.wakes_for_first_frame();
        if (s.installed->frame_slot.state == FrameSlotClaim::State::Claimed && direct)
            return {T::Idle, {}};
        return {T::Polling, {}};
    }
    if (s.pending_live_connect) {
        // The worker wakes the loop when it answers. A connect for another source needs a cycle
        // soon, so that it can be abandoned.
        return s.pending_live_connect->source == *wished ? LiveInputTickSchedule{T::Idle, {}}
                                                         : LiveInputTickSchedule{T::Polling, {}};
    }
    const bool same_source = s.live_source && *s.live_source == *wished;
    if (!same_source) return {T::Polling, {}};
    // Comes before the retry flag because the flag alone does not lift a terminal status, so a
    // cycle would find nothing to do.
    if (terminal(u)) return {T::Idle, {}};
    if (u->live_retry_requested) return {T::Polling, {}};
    return {T::WakeAt, s.live_tick_at};
}

}  // namespace vantrel::ui::runtime
