/*
 * Takes a media file from request to installed decoder on one layer. A load first tries a ready
 * preload, may be deferred until the renderer's support is known, and otherwise starts a worker
 * that answers through a channel. The answer is picked up by a bounded wait in the same call or by
 * a later poll, and both use the same completion step. Installing swaps the decoder and brings
 * frame slot, fade, model and cell badges into line with it. Replaced or abandoned decoders go to
 * teardown threads, so that the calling thread does not wait for them.
 */
#include "ui/runtime/standalone_runtime.h"

#include <cmath>
#include <stdexcept>

#include "base/log.h"
#include "base/perf/perf.h"
#include "core/app/clip_status.h"
#include "core/app/layer_geometry.h"
#include "ui/runtime/runtime_waker.h"

namespace vantrel::ui::runtime {

namespace {

constexpr std::string_view LOG = "runtime";

using base::LayerIndex;
using core::app::AppModel;
using core::app::ClipCellRef;
using std::filesystem::path;

// Checks the byte structure only: the lead byte tells how many continuation bytes follow, and each
// must begin with the bits 10. For 0xC3 0xA9, 0xC3 >> 5 is 6, so one more byte is needed, and 0xA9
// >> 6 is 2, so the pair passes.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        if (c >= 0x80) {
            if ((c >> 5) == 6)
                extra = 1;
            else if ((c >> 4) == 14)
                extra = 2;
            else if ((c >> 3) == 30)
                extra = 3;
            else
                return false;
        }
        // Catches a sequence cut off by the end of the string before the loop below can read past
        // it: with 2 bytes left and extra at 2, the test 2 <= 2 rejects it.
        if (s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        }
        i += extra + 1;
    }
    return true;
}

// The lower-cased extension of the last component, when it has one.
std::optional<std::string> media_extension(const path& p) {
    const std::string name = p.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    // A name that only starts with a dot has no extension, so ".mov" gives none, while "clip."
    // gives an empty string and "a.b.MOV" gives "mov".
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!valid_utf8(ext)) return std::nullopt;
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

// The other kinds are admitted later on the calling thread: a CPU reopen resumes from the
// installed decoder's position and a prepared replacement goes through a handoff, and the worker
// sees neither.
bool is_admitted_on_worker(const MediaOpenKind& kind) {
    return kind.kind == MediaOpenKind::Kind::Plain || kind.kind == MediaOpenKind::Kind::Cued;
}

}  // namespace

bool standalone_path_is_still_image(const path& p) {
    const auto ext = media_extension(p);
    return ext && (*ext == "png" || *ext == "jpg" || *ext == "jpeg" || *ext == "webp");
}

bool path_has_quicktime_extension(const path& p) {
    const auto ext = media_extension(p);
    return ext && (*ext == "mov" || *ext == "qt");
}

std::optional<core::app::SequenceCue> sequence_cue(const MediaOpenKind& kind) {
    if (kind.kind == MediaOpenKind::Kind::Cued) return kind.cue;
    return std::nullopt;
}

// Only a plain or cued load can be asked to come up paused; any other kind gets play, whatever its
// starts_playing says.
DecoderAdmission load_admission(const MediaOpenKind& kind) {
    if ((kind.kind == MediaOpenKind::Kind::Cued || kind.kind == MediaOpenKind::Kind::Plain) &&
        !kind.starts_playing) {
        return DecoderAdmission::play_then_pause();
    }
    return DecoderAdmission::play();
}

namespace {

// Starts the decoder as the admission asks, then seeks to the cue's start.
// Both may block: the open worker runs them for every asynchronous open.
std::optional<std::string> admit(VideoDecoder& decoder, DecoderAdmission admission,
                                 std::optional<core::app::SequenceCue> cue, LayerIndex layer) {
    // Carries the first failure: a later step runs only while r is good, so a refused play is not
    // followed by a pause or a seek.
    base::Result<void> r;
    switch (admission.kind) {
        case DecoderAdmission::Kind::Play:
            r = decoder.play();
            break;
        case DecoderAdmission::Kind::PlayThenPause:
            r = decoder.play();
            if (r) r = decoder.pause();
            break;
        case DecoderAdmission::Kind::ResumeAt:
            r = decoder.seek_async(admission.position, admission.playing);
            break;
        case DecoderAdmission::Kind::AlreadyPositioned:
            break;
    }
    // A cue that starts at zero needs no seek, which is also how a preloaded decoder avoids a
    // second one. The flag is true only for Play, so a load that was just paused passes false.
    if (r && cue && !cue->start.is_zero()) {
        r = decoder.seek(cue->start, admission.kind == DecoderAdmission::Kind::Play);
    }
    if (r) return std::nullopt;
    return fmt::format("Decoder for layer {} rejected playback admission: {}",
                       layer.display_number(), r.error().to_string());
}

}  // namespace

// env_ must be declared before teardowns_ in the class, since members are initialised in
// declaration order and teardowns_ reads env_.spawn_hook. Only wake gets a default here; clock is
// called at once, so the caller must supply it.
IcedStandaloneRuntime::IcedStandaloneRuntime(size_t layer_count,
                                             std::shared_ptr<DecoderOpener> opener,
                                             RuntimeEnvironment env)
    : opener_(std::move(opener)), env_(std::move(env)), teardowns_(env_.spawn_hook) {
    if (!env_.wake) env_.wake = [] { wake_retained_runtime(); };
    const base::Instant created = env_.clock();
    layers_.resize(layer_count);
    for (auto& l : layers_) l.live_tick_at = created;
}

// Everything that may hold a decoder or a worker is handed over before join_all, which can only
// wait for teardowns it has been given. Each slot is also emptied, because a moved-from optional
// still counts as holding a value.
IcedStandaloneRuntime::~IcedStandaloneRuntime() {
    for (auto& l : layers_) {
        if (l.installed) drop_replaced_decoder_off_thread(std::move(l.installed->decoder));
        l.installed.reset();
    }
    for (auto& l : layers_) {
        if (l.completed_preload && l.completed_preload->result) {
            drop_replaced_decoder_off_thread(std::move(*l.completed_preload->result));
        }
        l.completed_preload.reset();
    }
    for (auto& l : layers_) abandon_pending_decoder_open(std::exchange(l.pending_open, {}));
    for (auto& l : layers_)
        abandon_pending_preload_decoder_open(std::exchange(l.pending_preload, {}));
    for (auto& l : layers_) abandon_pending_live_connect(std::exchange(l.pending_live_connect, {}));
    teardowns_.join_all(env_.join_bound);
    for (const auto& kind : live_connectors_)
        if (kind.receivers) kind.receivers->join_orphaned_startup_workers();
}

void IcedStandaloneRuntime::drop_replaced_decoder_off_thread(VideoDecoder decoder) {
    teardowns_.spawn("decoder-replace-teardown", "runtime.decoder_replace.teardown",
                     std::move(decoder));
}

// Gives up an open without waiting for it on the calling thread: the request and its worker go to
// a teardown together. An empty argument does nothing, so callers can pass an exchanged slot
// unchecked.
void IcedStandaloneRuntime::abandon_pending_decoder_open(
    std::optional<PendingDecoderOpen> pending) {
    if (!pending) return;
    std::optional<TrackedThread> worker = std::move(pending->worker);
    // Moving from an optional leaves it engaged, so this reset is what really takes the thread out
    // of the record before the record itself is moved.
    pending->worker.reset();
    teardowns_.spawn("decoder-open-teardown", "runtime.decoder_open.teardown",
                     std::make_shared<WorkerJoinedTeardown<PendingDecoderOpen>>(std::move(*pending),
                                                                                std::move(worker)));
}

void IcedStandaloneRuntime::keep_finishing_worker(std::optional<TrackedThread> worker) {
    // Past its send the worker only closes its channel: it joins with the
    // teardowns, and no thread is started on this one to wait for it (a thread
    // start can stall the update for 100 ms and more on a busy machine).
    if (worker) teardowns_.adopt(std::move(*worker));
}

// Grows the layers to cover the index and never shrinks them. A default Instant marks a layer that
// was just created, so the loop stamps those and leaves the tick of older layers alone.
void IcedStandaloneRuntime::ensure_layer_capacity(LayerIndex layer) {
    if (layer.get() < layers_.size()) return;
    const base::Instant now = env_.clock();
    layers_.resize(layer.required_len());
    for (auto& l : layers_) {
        if (l.live_tick_at == base::Instant()) l.live_tick_at = now;
    }
}

// Ends both forms in which a file open can be waiting, deferred or running, so that its result
// cannot land on top of a newer request. Live connects and preloads are not touched.
void IcedStandaloneRuntime::retire_superseded_media_open_for_layer(LayerIndex layer) {
    if (auto* s = layer_state(layer)) {
        s->deferred_native_hap_open.reset();
        abandon_pending_decoder_open(std::exchange(s->pending_open, {}));
    }
}

std::string IcedStandaloneRuntime::unavailable_message(LayerIndex layer, const AppModel& model,
                                                       const values::RuntimeUi& ui) const {
    return fmt::format("Layer {} is unavailable (decoder slots={}, model layers={}, UI layers={})",
                       layer.display_number(), layers_.size(), model.layers.size(),
                       ui.layers.size());
}

std::expected<DecoderLoadOutcome, std::string> IcedStandaloneRuntime::load_media_for_layer(
    LayerIndex layer, const path& p, std::optional<ClipCellRef> origin_cell, MediaOpenKind kind,
    AppModel& model, values::RuntimeUi& ui) {
    VLOG_INFO(LOG, "Loading decoder for layer {}: {}", layer.display_number(), p.string());
    // All three containers are checked before anything is retired, so a refused load leaves the
    // layer's earlier open as it was.
    if (!layer.is_within(layers_.size()) || !layer.is_within(model.layers.size()) ||
        !layer.is_within(ui.layers.size())) {
        return std::unexpected(unavailable_message(layer, model, ui));
    }
    retire_superseded_media_open_for_layer(layer);
    const auto cue = sequence_cue(kind);
    if (auto preloaded = take_ready_preloaded_decoder_for_layer(
            layer, p, cue ? cue->start : base::Duration::zero())) {
        // The preload already sought to the cue's start.
        auto positioned_cue = cue;
        // Keeps admit from seeking again while the cue's fade still counts. With a cue starting at
        // 12 s, the preload is taken at 12 s, admit sees a start of zero and skips the seek, and
        // install still reads the fade from the cue.
        if (positioned_cue) positioned_cue->start = base::Duration::zero();
        auto installed = install_media_decoder_for_layer(
            layer, OpenedDecoder{std::move(*preloaded), false}, p, origin_cell, positioned_cue,
            load_admission(kind), model, ui);
        if (!installed) return std::unexpected(installed.error());
        return DecoderLoadOutcome::Installed;
    }
    discard_preload_for_layer(layer);
    if (should_defer_auto_native_hap_open_until_renderer_support(p)) {
        defer_auto_native_hap_open_for_layer(layer, p, std::move(kind), ui, false);
        if (origin_cell) record_pending_decoder_open_origin_cell(layer, *origin_cell);
        return DecoderLoadOutcome::Pending;
    }
    // Stills too open on the worker: a large picture decoded on a loaded
    // machine held the GUI thread for seconds at a quantized launch. A quick
    // one still lands within the settle budget, in this very cycle.
    auto id = spawn_async_decoder_open_for_layer(layer, p, kind, model, ui);
    if (!id) return std::unexpected(id.error());
    // Belongs between the spawn and the settle: the record exists only after the spawn, and an
    // install inside the settle reads the origin cell for the fade and the badges.
    if (origin_cell) record_pending_decoder_open_origin_cell(layer, *origin_cell);
    // If the budget runs out, the request stays in pending_open and
    // process_pending_decoder_open_for_layer finishes it on a later call.
    SettleOutcome settled =
        try_settle_pending_decoder_open(layer, *id, model, ui, env_.direct_load_settle_budget);
    switch (settled.kind) {
        case SettleOutcome::Kind::Installed:
            return DecoderLoadOutcome::Installed;
        case SettleOutcome::Kind::Failed:
            return std::unexpected(settled.message);
        case SettleOutcome::Kind::StillPending:
            break;
    }
    return DecoderLoadOutcome::Pending;
}

// Starts the open on its own thread and returns the id that the settle call must present. If the
// thread cannot be started, the layer has already lost its earlier open, but its installed decoder
// is untouched.
std::expected<uint64_t, std::string> IcedStandaloneRuntime::spawn_async_decoder_open_for_layer(
    LayerIndex layer, const path& p, MediaOpenKind kind, const AppModel& model,
    values::RuntimeUi& ui) {
    const base::Instant started = env_.clock();
    if (auto* u = ui.layer(layer)) {
        u->source_label = p.string();
        // This path is also the mark by which the later poll tells a current result from a stale
        // one.
        u->start_loading_path(p);
        u->clear_latched();
    }
    ensure_layer_capacity(layer);
    retire_superseded_media_open_for_layer(layer);

    auto channel = std::make_shared<detail::OpenChannel>();
    auto completion = std::make_shared<DecoderOpenCompletion>(channel, env_.wake);
    const core::app::LayerModel* model_layer = model.layer(layer);
    // A layer without a model loops by default. The value can be out of date by the time the open
    // finishes, so install sets the loop flag again from the model.
    const bool loops = model_layer ? model_layer->decoder_loops() : true;
    // Captures copies and shared handles but not this, so the worker can run on after the runtime
    // has given up the request.
    auto body = [opener = opener_, p, kind, loops, layer, completion,
                 support = env_.native_hap_renderer_support]() {
        const bool cpu = kind.kind == MediaOpenKind::Kind::CpuReopen;
        // Read before the open: the opener reads the support after it.
        const bool support_unknown = !cpu && support() == 0;
        auto opened = cpu ? opener->open_cpu_decoded(p) : opener->open(p);
        if (!opened) {
            completion->send(std::unexpected(opened.error().to_string()));
            return;
        }
        // The admitted flag starts false and turns true only once the worker has started and
        // positioned the decoder; install reads it to avoid doing that twice.
        OpenedDecoder d{std::move(*opened), false, support_unknown};
        if (is_admitted_on_worker(kind)) {
            d.decoder.set_loop_enabled(loops);
            if (auto refused = admit(d.decoder, load_admission(kind), sequence_cue(kind), layer)) {
                completion->send(std::unexpected(*refused));  // the decoder drops here
                return;
            }
            d.admitted = true;
        }
        completion->send(std::move(d));
    };
    completion.reset();  // the worker holds the only guard
    TrackedThread worker;
    if (auto error = spawn_thread(env_.spawn_hook, "decoder-open", std::move(body), worker)) {
        const std::string message = fmt::format("decoder open worker spawn failed: {}", *error);
        VLOG_WARN(LOG, "Layer {} decoder open worker spawn failed for {}: {}",
                  layer.display_number(), p.string(), *error);
        // The loading state is withdrawn only if it still names this path, while the fault is
        // written either way. The caller gets the same message as the error.
        if (auto* u = ui.layer(layer)) {
            if (u->is_loading_path(p)) u->clear_loading_work();
            u->video_status.fault = fmt::format("Load failed: {}", message);
        }
        return std::unexpected(message);
    }
    const uint64_t id = next_request_id_;
    // Stops at UINT64_MAX instead of wrapping, so the ids never fall back to small numbers that
    // old requests had.
    if (next_request_id_ != UINT64_MAX) ++next_request_id_;
    auto& state = layers_[layer.get()];
    abandon_pending_decoder_open(std::exchange(state.pending_open, {}));
    state.pending_open.emplace(PendingDecoderOpen{p, std::move(kind), OpenReceiver(channel),
                                                  std::move(worker), std::nullopt, started, id});
    return id;
}

// Writes the cell to whichever record the load left behind, running or deferred. With neither, as
// after an immediate install, it does nothing.
void IcedStandaloneRuntime::record_pending_decoder_open_origin_cell(LayerIndex layer,
                                                                    ClipCellRef cell) {
    auto* s = layer_state(layer);
    if (!s) return;
    if (s->pending_open) s->pending_open->origin_cell = cell;
    if (s->deferred_native_hap_open) s->deferred_native_hap_open->origin_cell = cell;
}

SettleOutcome IcedStandaloneRuntime::try_settle_pending_decoder_open(LayerIndex layer,
                                                                     uint64_t request_id,
                                                                     AppModel& model,
                                                                     values::RuntimeUi& ui,
                                                                     base::Duration budget) {
    auto* s = layer_state(layer);
    // A missing or replaced request gets the same answer as one still running, so an old id cannot
    // install a newer request's decoder.
    if (!s || !s->pending_open || s->pending_open->request_id != request_id) return {};
    std::optional<OpenResult> received;
    // The receiver gets a deadline on the injected clock, not a length: at 1000 s with a budget of
    // 20 s it is given 1020 s.
    const auto status =
        s->pending_open->receiver.receive_until(env_.clock() + budget, env_.clock, received);
    if (status == OpenReceiver::Status::Empty) return {};
    if (status == OpenReceiver::Status::Disconnected) {
        // Turns a worker that ended without sending into an ordinary failed result, so the failure
        // path below serves both.
        received = std::unexpected(std::string("Decoder open worker disconnected"));
    }
    // The request leaves the layer before the install runs, so a failure leaves nothing pending;
    // only a handoff puts it back.
    PendingDecoderOpen pending = std::move(*s->pending_open);
    s->pending_open.reset();
    keep_finishing_worker(std::exchange(pending.worker, {}));
    std::optional<std::string> failure;
    if (*received) {
        auto installed = install_completed_pending_decoder_open(layer, std::move(**received),
                                                                pending, model, ui);
        // A prepared replacement is not installed yet. Its request returns to the layer with the
        // handoff, and process_pending_decoder_open_for_layer advances it from there.
        if (installed.handoff) {
            pending.handoff = std::move(installed.handoff);
            layers_[layer.get()].pending_open = std::move(pending);
            return {};
        }
        if (!installed.failure) return {SettleOutcome::Kind::Installed, {}};
        failure = std::move(installed.failure);
    } else {
        failure = received->error();
    }
    restore_preserved_live_badge_for_layer(model, layer, ui);
    // A newer load may already show another path, and its loading state must survive this failure.
    // No fault is written here, because the message goes back to the caller.
    if (auto* u = ui.layer(layer); u && u->is_loading_path(pending.path)) u->clear_loading_work();
    note_failed_open(layer, pending);
    return {SettleOutcome::Kind::Failed, *failure};
}

// Only a failed CPU reopen leaves a mark on the layer, namely the failure_id it was started with.
void IcedStandaloneRuntime::note_failed_open(LayerIndex layer, const PendingDecoderOpen& pending) {
    if (pending.kind.kind != MediaOpenKind::Kind::CpuReopen) return;
    if (auto* s = layer_state(layer)) s->failed_cpu_reopen_for = pending.kind.failure_id;
}

void IcedStandaloneRuntime::process_pending_decoder_open_for_layer(LayerIndex layer,
                                                                   AppModel& model,
                                                                   values::RuntimeUi& ui) {
    auto* s = layer_state(layer);
    if (!s || !s->pending_open) return;
    const base::Instant now = env_.clock();
    // Checked before the receiver, because a request with a handoff has already taken the worker's
    // single result out of the channel.
    if (s->pending_open->handoff) {
        advance_prepared_handoff(layer, model, ui, now);
        return;
    }
    std::optional<OpenResult> received;
    // The deadline is the present instant, so unlike the settle call this poll has no budget to
    // wait out.
    const auto status = s->pending_open->receiver.receive_until(now, env_.clock, received);
    if (status == OpenReceiver::Status::Empty) return;
    if (status == OpenReceiver::Status::Disconnected) {
        received = std::unexpected(std::string("Decoder open worker disconnected"));
    }
    PendingDecoderOpen pending = std::move(*s->pending_open);
    s->pending_open.reset();
    keep_finishing_worker(std::exchange(pending.worker, {}));
    auto* u = ui.layer(layer);
    // When the UI has moved on to another path, or shows none, the result is stale: a decoder goes
    // to teardown and an error is dropped without a fault, so a late open does not disturb what
    // the layer shows now.
    if (!u || !u->is_loading_path(pending.path)) {
        VLOG_INFO(LOG, "Dropping stale async decoder open for layer {} request {}: {}",
                  layer.display_number(), pending.request_id, pending.path.string());
        if (*received) drop_replaced_decoder_off_thread(std::move((*received)->decoder));
        return;
    }
    std::string failure;
    if (*received) {
        auto installed = install_completed_pending_decoder_open(layer, std::move(**received),
                                                                pending, model, ui);
        if (installed.handoff) {
            pending.handoff = std::move(installed.handoff);
            layers_[layer.get()].pending_open = std::move(pending);
            return;
        }
        if (!installed.failure) return;
        failure = std::move(*installed.failure);
    } else {
        failure = received->error();
    }
    note_failed_open(layer, pending);
    apply_async_decoder_load_failure(layer, pending, failure, model, ui);
}

// Answers in one of three forms: a failure text, a handoff still to be advanced, or neither, which
// means the decoder is installed.
IcedStandaloneRuntime::CompletedOpenInstall
IcedStandaloneRuntime::install_completed_pending_decoder_open(LayerIndex layer,
                                                              OpenedDecoder decoder,
                                                              const PendingDecoderOpen& pending,
                                                              AppModel& model,
                                                              values::RuntimeUi& ui) {
    if (pending.kind.kind == MediaOpenKind::Kind::PreparedReplacement) {
        auto handoff = begin_prepared_handoff(layer, std::move(decoder.decoder), pending, model);
        if (!handoff) return {handoff.error(), std::nullopt};
        return {std::nullopt, std::move(*handoff)};
    }
    // A CPU reopen reads the transport now, not when it was requested: if the old decoder stood at
    // 10 s then and has reached 12 s when the new one is ready, the new one resumes at 12 s.
    const DecoderAdmission admission = pending.kind.kind == MediaOpenKind::Kind::CpuReopen
                                           ? installed_transport_admission(layer, pending.path)
                                           : load_admission(pending.kind);
    auto finished =
        finish_pending_decoder_open(layer, std::move(decoder), pending, admission, model, ui);
    if (!finished) return {finished.error(), std::nullopt};
    return {};
}

std::expected<void, std::string> IcedStandaloneRuntime::finish_pending_decoder_open(
    LayerIndex layer, OpenedDecoder decoder, const PendingDecoderOpen& pending,
    DecoderAdmission admission, AppModel& model, values::RuntimeUi& ui) {
    // Separates the install from the whole load: with pending.started at 1000 s, this reading at
    // 1003 s and the end at 1004 s, the log shows a total of 4 s and an install of 1 s. A failed
    // install records neither.
    const base::Instant install_start = env_.clock();
    auto installed = install_media_decoder_for_layer(
        layer, std::move(decoder), pending.path, pending.origin_cell, sequence_cue(pending.kind),
        admission, model, ui);
    if (!installed) return installed;
    const base::Instant end = env_.clock();
    const base::Duration total = end - pending.started;
    base::perf::record_duration("operator.clip_load.decoder_open", total);
    VLOG_INFO(LOG,
              "Async decoder load complete for layer {} request {}: total={}, install={}, path={}",
              layer.display_number(), pending.request_id, base::debug_duration(total),
              base::debug_duration(end - install_start), pending.path.string());
    return {};
}

// Shows the failure in the UI without touching layers_, so a decoder that is already installed
// stays in place.
void IcedStandaloneRuntime::apply_async_decoder_load_failure(LayerIndex layer,
                                                             const PendingDecoderOpen& pending,
                                                             const std::string& message,
                                                             const AppModel& model,
                                                             values::RuntimeUi& ui) {
    restore_preserved_live_badge_for_layer(model, layer, ui);
    if (auto* u = ui.layer(layer)) {
        u->clear_loading_work();
        u->video_status.fault = fmt::format("Load failed: {}", message);
        // A load without an origin cell has no cell to mark, so the failure kept from an earlier
        // clip is cleared and cannot pass for this one.
        if (pending.origin_cell) {
            u->playback_failure = values::ClipFailure{pending.origin_cell, {pending.path}};
        } else {
            u->playback_failure.reset();
        }
    }
    VLOG_WARN(LOG, "Async decoder load failed for layer {} request {}: {} ({})",
              layer.display_number(), pending.request_id, pending.path.string(), message);
}

bool IcedStandaloneRuntime::decoder_source_path_matches(LayerIndex layer, const path& p) const {
    if (layer.get() >= layers_.size()) return false;
    const auto& installed = layers_[layer.get()].installed;
    if (!installed) return false;
    // A source that holds something other than a path gives null here and so matches no file.
    const auto* media = std::get_if<path>(&installed->source.value);
    return media && values::same_media_path(*media, p);
}

// Answers position and playing state only when the installed decoder plays this very file and can
// report them. Otherwise installed_transport_admission falls back to a plain play.
std::optional<std::pair<base::Duration, bool>> IcedStandaloneRuntime::installed_transport(
    LayerIndex layer, const path& p) const {
    if (!decoder_source_path_matches(layer, p)) return std::nullopt;
    auto info = layers_[layer.get()].installed->decoder.debug_info();
    if (!info) return std::nullopt;
    return std::pair{info->position, info->playing};
}

DecoderAdmission IcedStandaloneRuntime::installed_transport_admission(LayerIndex layer,
                                                                      const path& p) const {
    if (auto t = installed_transport(layer, p))
        return DecoderAdmission::resume_at(t->first, t->second);
    return DecoderAdmission::play();
}

// Tells whether the path the UI shows as loading is backed by an open on this layer, running or
// deferred.
bool IcedStandaloneRuntime::owns_loading_path(LayerIndex layer,
                                              const values::RuntimeLayerUi& u) const {
    if (layer.get() >= layers_.size() || !u.loading_path) return false;
    const auto& state = layers_[layer.get()];
    return (state.pending_open && u.is_loading_path(state.pending_open->path)) ||
           (state.deferred_native_hap_open &&
            u.is_loading_path(state.deferred_native_hap_open->path));
}

std::optional<render::program::LayerFrameSlot> IcedStandaloneRuntime::frame_slot_holder(
    LayerIndex layer) const {
    if (layer.get() >= layers_.size()) return std::nullopt;
    const auto& installed = layers_[layer.get()].installed;
    // A refused claim counts as no holder, so install neither syncs on its account nor passes a
    // slot on.
    if (!installed || installed->frame_slot.state != FrameSlotClaim::State::Claimed) {
        return std::nullopt;
    }
    return installed->frame_slot.slot;
}

// Settles what becomes of the slot: it ends up held by the installed decoder or is released, so
// the caller has nothing left to release.
void IcedStandaloneRuntime::claim_frame_slot(LayerIndex layer,
                                             const render::program::LayerFrameSlot& slot) {
    auto* s = layer_state(layer);
    if (!s || !s->installed || s->installed->frame_slot.state == FrameSlotClaim::State::Refused) {
        slot.release();
        return;
    }
    auto& claim = s->installed->frame_slot;
    // Repeated calls with the slot already held stop here and attach no second sink; a different
    // slot goes on and replaces the claim.
    if (claim.state == FrameSlotClaim::State::Claimed && claim.slot && claim.slot->is(slot)) return;
    const auto orientation = s->installed->decoder.orientation();
    auto sink = slot.claim(orientation, layer.get() + 100);
    if (s->installed->decoder.attach_frame_sink(std::move(sink))) {
        claim = {FrameSlotClaim::State::Claimed, slot};
    } else {
        slot.release();
        // The refusal stays with this decoder, and later calls release their slot at once. A newly
        // installed decoder starts with a fresh claim.
        claim = {FrameSlotClaim::State::Refused, std::nullopt};
    }
}

// Empties runtime, model and UI state, each part guarded on its own, so a layer present in only
// some of them is still cleared there. Preloads for the layer are left alone.
void IcedStandaloneRuntime::clear_layer_after_authoritative_decoder_drop(LayerIndex layer,
                                                                         AppModel& model,
                                                                         values::RuntimeUi& ui) {
    if (auto* s = layer_state(layer)) {
        if (s->installed) drop_replaced_decoder_off_thread(std::move(s->installed->decoder));
        s->installed.reset();
        s->deferred_native_hap_open.reset();
        s->live_source.reset();
        abandon_pending_decoder_open(std::exchange(s->pending_open, {}));
        abandon_pending_live_connect(std::exchange(s->pending_live_connect, {}));
    }
    if (auto* m = model.layer(layer)) {
        // Has to precede the refresh, which is given this same model and would otherwise still
        // find the old size in it.
        m->source_dimensions.reset();
        core::app::model::refresh_layer_corners(*m, model.composition_canvas.width,
                                                model.composition_canvas.height);
    }
    if (auto* u = ui.layer(layer)) {
        u->clear_loading_work();
        u->reset_video_status();
        u->clear_runtime_video_ui_state();
    }
}

// Consumes the opened decoder whether or not it succeeds. Up to the admission a refusal leaves the
// old decoder and the UI as they were; past that point no branch returns an error, so the swap
// runs to its end.
std::expected<void, std::string> IcedStandaloneRuntime::install_media_decoder_for_layer(
    LayerIndex layer, OpenedDecoder opened, const path& p, std::optional<ClipCellRef> origin_cell,
    std::optional<core::app::SequenceCue> cue, DecoderAdmission admission, AppModel& model,
    values::RuntimeUi& ui) {
    if (!layer.is_within(model.layers.size()) || !layer.is_within(layers_.size()) ||
        !layer.is_within(ui.layers.size())) {
        std::string message = unavailable_message(layer, model, ui);
        VLOG_WARN(LOG, "Rejecting opened decoder: {}", message);
        drop_replaced_decoder_off_thread(std::move(opened.decoder));
        return std::unexpected(message);
    }
    core::app::LayerModel& m = model.layers[layer.get()];
    values::RuntimeLayerUi& u = ui.layers[layer.get()];
    // Repeated for a decoder admitted on the worker, since the model's loop setting may have
    // changed while the file was opening.
    opened.decoder.set_loop_enabled(m.decoder_loops());
    if (!opened.admitted) {
        if (auto refused = admit(opened.decoder, admission, cue, layer)) {
            drop_replaced_decoder_off_thread(std::move(opened.decoder));
            return std::unexpected(*refused);
        }
    }
    // A cue's fade replaces the model's setting even when it is zero, and zero then means a hard
    // cut.
    const float fade_secs = cue ? cue->fade.as_secs_f32() : model.clip_fade_seconds;
    // One reading serves both syncs and the start of the fade, so they agree even if the clock
    // moves in between.
    const base::Instant now = env_.clock();
    // Must run while the old decoder is still installed, and before the fade below captures the
    // layer's frames.
    if (frame_slot_holder(layer)) sync_layer_at(layer, model, ui, now);

    std::optional<render::program::ClipFadeState> fade;
    bool keep_running_fade = false;
    // A decoder that takes over at a position continues the clip, so a running fade goes on.
    // PlayThenPause leaves fade empty, and the assignment further down then ends any fade in
    // progress.
    switch (admission.kind) {
        case DecoderAdmission::Kind::ResumeAt:
        case DecoderAdmission::Kind::AlreadyPositioned:
            keep_running_fade = true;
            break;
        case DecoderAdmission::Kind::PlayThenPause:
            break;
        case DecoderAdmission::Kind::Play:
            // Must be decided before the swap, because it compares p with the model's video_path
            // and the installed decoder's source, and both are replaced below.
            fade = decide_clip_fade(layer, p, origin_cell, fade_secs, model, ui, now);
            break;
    }

    auto& state = layers_[layer.get()];
    std::optional<InstalledDecoder> previous = std::move(state.installed);
    // Worked out before opened.decoder is moved away below. It is true only when the support was
    // read as unknown and the open gave a decoder that is not native HAP.
    const bool before_support =
        opened.native_hap_support_unknown && !opened.decoder.is_native_hap();
    state.installed.emplace(InstalledDecoder{std::move(opened.decoder), {p}, {}, before_support});
    // The new decoder takes the slot over at once: a fade into it then waits
    // for its picture there, and a still, which never holds it, is drawn from
    // its own picture from its first cycle.
    if (previous && previous->frame_slot.state == FrameSlotClaim::State::Claimed &&
        previous->frame_slot.slot)
        claim_frame_slot(layer, *previous->frame_slot.slot);
    if (previous) drop_replaced_decoder_off_thread(std::move(previous->decoder));

    m.set_media_source(p);
    m.live_source.reset();  // the file replaces a live input the layer showed
    u.source_label = p.string();
    u.clear_loading_work();
    u.reset_for_source_change();
    u.reset_video_status();
    u.clear_runtime_video_ui_state();
    if (!keep_running_fade) u.clip_fade = std::move(fade);
    // Other admissions leave the flag as it was, so reopening a paused clip does not mark the
    // layer as running.
    if (admission.kind == DecoderAdmission::Kind::Play) u.paused = false;

    update_cell_badges(layer, p, origin_cell, admission, ui);

    const bool preview = ui.retained_runtime_preview_layer == layer;
    sync_layer_with_preview_policy_at(layer, model, ui, now, preview);
    return {};
}

// An empty result means a hard cut. A fade needs a valid cell that plays this file on this layer,
// a usable length, and a different file playing there from a loaded cell; only then are the frames
// captured.
std::optional<render::program::ClipFadeState> IcedStandaloneRuntime::decide_clip_fade(
    LayerIndex layer, const path& p, std::optional<ClipCellRef> origin_cell, float fade_secs,
    const AppModel& model, const values::RuntimeUi& ui, base::Instant now) const {
    // Accepts scenes 0 to 3 and slots 0 to 7, and is tested before the cell is looked up.
    if (!origin_cell || origin_cell->scene.get() >= 4 || origin_cell->slot.get() >= 8) return {};
    if (!ui.scenes) return {};
    const auto* slot = ui.scenes->slot(*origin_cell);
    if (!slot || !slot->plays_media_path_on_layer(layer, p)) return {};
    // The negated comparison also rejects NaN, which would pass a test for <= 0; infinity is left
    // to isfinite.
    if (!(fade_secs > 0.0f) || !std::isfinite(fade_secs)) return {};
    const core::app::LayerModel& m = model.layers[layer.get()];
    if (!m.video_path || values::same_media_path(*m.video_path, p) || !m.playing) return {};
    // The model can name a file that the installed decoder is not showing, and the captured frames
    // would then not belong to it.
    if (!decoder_source_path_matches(layer, *m.video_path)) return {};
    const values::RuntimeLayerUi& u = ui.layers[layer.get()];
    if (!u.loaded_cell) return {};
    auto captured = render::program::ClipFadeSource::capture(u.frames());
    std::optional<render::program::ClipFadeOutgoing> outgoing;
    // A fade still running supplies the outgoing side, with the fresh capture passed into it.
    // Without one the capture alone is used, and if that is missing too there is no fade.
    if (u.clip_fade) {
        outgoing = u.clip_fade->interrupted(now, std::move(captured));
    } else if (captured) {
        outgoing = render::program::ClipFadeOutgoing::from(std::move(*captured));
    }
    if (!outgoing || outgoing->entries.empty()) return {};
    const double secs = std::min<double>(fade_secs, render::program::CLIP_FADE_MAX_SECONDS);
    return render::program::ClipFadeState::create(std::move(*outgoing), now,
                                                  base::Duration::from_secs_f64_saturating(secs));
}

void IcedStandaloneRuntime::update_cell_badges(LayerIndex layer, const path& p,
                                               std::optional<ClipCellRef> origin_cell,
                                               DecoderAdmission admission, values::RuntimeUi& ui) {
    values::RuntimeLayerUi& u = ui.layers[layer.get()];
    core::app::ClipScenes* scenes = ui.scenes;
    // Answers false for null scenes too, which is why slot_mut can be called below without another
    // check.
    auto cell_plays = [&](ClipCellRef cell) {
        if (!scenes || cell.scene.get() >= 4 || cell.slot.get() >= 8) return false;
        const auto* slot = scenes->slot(cell);
        return slot && slot->plays_media_path_on_layer(layer, p);
    };
    if (!origin_cell) {
        // Every cell of the layer whose media is this path shows as loaded.
        if (!scenes) return;
        for (auto& bank : scenes->banks()) {
            for (auto& slot : bank.slots()) {
                if (slot.plays_media_path_on_layer(layer, p)) slot.set_loaded_on(layer, true);
            }
        }
        return;
    }
    if (admission.kind == DecoderAdmission::Kind::Play) {
        if (scenes) core::app::clear_layer_clip_statuses(*scenes, layer);
        // The started cell is recorded even if it no longer plays this file, for example after an
        // edit during the open; only its badge depends on that.
        u.loaded_cell = *origin_cell;
        if (cell_plays(*origin_cell)) scenes->slot_mut(*origin_cell)->set_loaded_on(layer, true);
        return;
    }
    if (scenes) core::app::clear_layer_loaded_clip_statuses(*scenes, layer);
    // Stricter than the Play case: a cell that no longer plays this file is not recorded, and the
    // layer ends up with no loaded cell.
    if (cell_plays(*origin_cell)) {
        u.loaded_cell = *origin_cell;
        scenes->slot_mut(*origin_cell)->set_loaded_on(layer, true);
    } else {
        u.loaded_cell.reset();
    }
}

}  // namespace vantrel::ui::runtime
