// Switching a playing layer to the prepared (HAP) version of its clip: the
// prepared file opens in the background, is brought to the source decoder's
// position and playing state, and only then replaces it, so the picture does
// not jump.

#include <fmt/format.h>

#include "base/log.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime {

namespace {

constexpr std::string_view LOG = "runtime";
using base::Duration;
using base::LayerIndex;
using std::filesystem::path;

// Distance between two positions; on a looping clip a landing just past the
// loop point is as close to a target just before it as the wrap makes it.
Duration position_distance(Duration a, Duration b, std::optional<Duration> loop_length) {
    Duration d = a > b ? a - b : b - a;
    // A zero length is skipped because the remainder below would divide by it.
    if (loop_length && !loop_length->is_zero()) {
        const uint64_t len = loop_length->as_nanos_u64();
        const uint64_t rem = d.as_nanos_u64() % len;
        // Takes the shorter way round the loop. On a 10 s clip, 9.9 s and 0.1 s are 9.8 s apart
        // directly, but 10 - 9.8 leaves 0.2 s across the wrap.
        d = Duration::from_nanos(std::min(rem, len - rem));
    }
    return d;
}

}  // namespace

// Success means that the decoder accepted the seek, not that it has arrived; step() checks the
// landing on later calls.
std::expected<void, std::string> PreparedHandoff::dispatch(Duration target, bool playing) {
    auto r = decoder.seek_async(target, playing);
    if (!r)
        return std::unexpected(
            fmt::format("Prepared file rejected its seek: {}", r.error().to_string()));
    return {};
}

// Meant to be called repeatedly with the source's current position and playing state. It answers
// Ready or Failed when the handoff is over, and otherwise returns the default step so the caller
// tries again.
PreparedHandoffStep PreparedHandoff::step(Duration target, bool playing, base::Instant now) {
    using K = PreparedHandoffStep::Kind;
    const Duration elapsed = now - started;  // zero when the clock went backwards
    media::video::VideoDecoderSnapshot snap = decoder.poll();
    // Checked before the time limit so that a decoder that has died reports its own reason rather
    // than a timeout.
    if (snap.terminal_event) return {K::Failed, snap.terminal_event->reason()};
    // The start time is not renewed by the repeated seeks below, so a source that keeps moving out
    // of reach cannot prolong the handoff indefinitely. Both sides are compared in whole seconds.
    if (elapsed.as_secs() >= PREPARED_HANDOFF_LIMIT.as_secs()) {
        return {K::Failed, "Prepared file did not reach the clip's position in time"};
    }
    // Until the seek settles, the picture on hand may belong to an earlier position, so it is not
    // judged.
    if (!decoder.seek_settled()) return {};
    if (!snap.payload) return {K::Failed, "Prepared file settled without a picture"};
    const auto pts = snap.payload->pacing_pts();
    // Being at the right position is not enough: the playing state must match as well. A picture
    // without a timestamp cannot be compared and leads to another seek.
    if (pts && snap.playing == playing &&
        position_distance(target, *pts, loop_length) <= PREPARED_HANDOFF_TOLERANCE) {
        return {K::Ready, {}};
    }
    // The source may have moved on while the seek ran. If the decoder lands at 10.0 s when the
    // source is at 10.8 s, and that gap exceeds the tolerance, the next seek aims at 10.8 s.
    if (auto r = dispatch(target, playing); !r) return {K::Failed, r.error()};
    return {};
}

// Takes ownership of the opened decoder. On success it lives in the returned handoff; on either
// error it is passed on for disposal off this thread, so the caller gets back just the message.
std::expected<PreparedHandoff, std::string> IcedStandaloneRuntime::begin_prepared_handoff(
    LayerIndex layer, VideoDecoder prepared, const PendingDecoderOpen& pending,
    const core::app::AppModel& model) {
    const path& source = pending.kind.source_path;
    // Holds the source's position and playing state, and is empty when that source is not what the
    // layer has installed.
    const auto target = installed_transport(layer, source);
    if (!target) {
        drop_replaced_decoder_off_thread(std::move(prepared));
        return std::unexpected(fmt::format("{} is no longer on this layer", source.string()));
    }
    const auto* m = model.layer(layer);
    // A layer the model does not know is treated as looping; advance_prepared_handoff uses the
    // same default.
    const bool loops = m ? m->decoder_loops() : true;
    prepared.set_loop_enabled(loops);
    // The time limit starts counting here, before the first seek. The loop length stays empty
    // until advance_prepared_handoff fills it in.
    PreparedHandoff handoff{std::move(prepared), env_.clock(), std::nullopt};
    if (auto r = handoff.dispatch(target->first, target->second); !r) {
        // The decoder was moved into the handoff above, so it has to be dropped from there and not
        // from the parameter.
        drop_replaced_decoder_off_thread(std::move(handoff.decoder));
        return std::unexpected(r.error());
    }
    return handoff;
}

// Moves one layer's handoff on by a single step. While it is pending nothing is taken out of the
// layer; once it ends, the pending open is removed first and the decoder is then installed or
// dropped.
void IcedStandaloneRuntime::advance_prepared_handoff(LayerIndex layer, core::app::AppModel& model,
                                                     values::RuntimeUi& ui, base::Instant now) {
    auto* s = layer_state(layer);
    if (!s || !s->pending_open || !s->pending_open->handoff) return;
    PendingDecoderOpen& pending = *s->pending_open;
    const values::RuntimeLayerUi* u = ui.layer(layer);
    // The layer's loading state is its claim on this open. If it no longer names this path, the
    // handoff is abandoned.
    const bool loading = u && u->is_loading_path(pending.path);
    std::optional<std::pair<Duration, bool>> target;
    // For any other kind of open the target stays empty, which ends as a failure if the layer is
    // still loading it.
    if (pending.kind.kind == MediaOpenKind::Kind::PreparedReplacement) {
        target = installed_transport(layer, pending.kind.source_path);
    }
    enum class Outcome { Ready, Failed, Abandon } outcome;
    std::string message;
    // Tested ahead of the missing target, so a handoff nobody is waiting for ends quietly instead
    // of being reported as a failure.
    if (!loading) {
        outcome = Outcome::Abandon;
    } else if (!target) {
        outcome = Outcome::Failed;
        message = "The clip it stands in for is no longer on this layer";
    } else {
        const auto* m = model.layer(layer);
        const bool loops = m ? m->decoder_loops() : true;
        PreparedHandoff& handoff = *pending.handoff;
        // Applied on each step because the clip's loop setting may change while the handoff is
        // under way.
        handoff.decoder.set_loop_enabled(loops);
        // Cleared first so that a length from an earlier step does not linger once looping is off
        // or the source gives no info; distances are then measured without a wrap.
        handoff.loop_length.reset();
        if (loops) {
            if (auto info = s->installed->decoder.debug_info())
                handoff.loop_length = info->duration;
        }
        const PreparedHandoffStep step = handoff.step(target->first, target->second, now);
        if (step.kind == PreparedHandoffStep::Kind::Pending) return;
        outcome = step.kind == PreparedHandoffStep::Kind::Ready ? Outcome::Ready : Outcome::Failed;
        message = step.message;
    }
    // The decoder leaves the handoff checked on entry before the pending open is
    // moved: read from the moved copy, GCC 12 cannot see the handoff is there.
    VideoDecoder prepared = std::move(pending.handoff->decoder);
    // `pending` refers to the layer's own slot, so its contents are moved out before the reset
    // destroys them. The slot is then already empty when the outcome is handled below.
    PendingDecoderOpen taken = std::move(pending);
    s->pending_open.reset();
    taken.handoff.reset();
    switch (outcome) {
        // The handoff has already matched position and playing state, so the decoder is admitted
        // as positioned. If installing it fails, that is reported like any other failed open.
        case Outcome::Ready: {
            auto installed = finish_pending_decoder_open(
                layer, OpenedDecoder{std::move(prepared), true}, taken,
                {DecoderAdmission::Kind::AlreadyPositioned, {}, false}, model, ui);
            if (!installed)
                apply_async_decoder_load_failure(layer, taken, installed.error(), model, ui);
            return;
        }
        // Nothing on the layer is waiting for this file any more, so no load failure is applied;
        // the decoder is dropped and the event logged.
        case Outcome::Abandon:
            drop_replaced_decoder_off_thread(std::move(prepared));
            VLOG_INFO(LOG, "Dropping stale prepared handoff for layer {} request {}: {}",
                      layer.display_number(), taken.request_id, taken.path.string());
            return;
        case Outcome::Failed:
            drop_replaced_decoder_off_thread(std::move(prepared));
            apply_async_decoder_load_failure(layer, taken, message, model, ui);
            return;
    }
}

// Applies the list of cells whose source now has a prepared file. For each layer it first removes
// preloads of the old file, then looks for a match in what the layer is opening or playing, and on
// a match starts or defers an open of the prepared file.
void IcedStandaloneRuntime::reconcile_prepared_cell_replacements(
    const std::vector<PreparedCellReplacement>& replacements, const core::app::AppModel& model,
    values::RuntimeUi& ui) {
    // Cell, source path and layer must all match, and the first entry that does wins. Without a
    // known cell there is no match, even if the path is the same. The pointer refers into
    // `replacements`.
    auto replacement_for = [&](LayerIndex layer, const std::optional<core::app::ClipCellRef>& cell,
                               const path& p) -> const PreparedCellReplacement* {
        if (!cell) return nullptr;
        for (const auto& r : replacements) {
            if (r.cell == *cell && values::same_media_path(r.source_path, p) &&
                r.applies_to_layer(layer))
                return &r;
        }
        return nullptr;
    };
    for (size_t i = 0; i < layers_.size(); ++i) {
        const LayerIndex layer(i);
        auto& s = layers_[i];
        // Preloads of a replaced source would install the old file.
        if (s.pending_preload &&
            replacement_for(layer, s.pending_preload->cell, s.pending_preload->path)) {
            // The exchange leaves the layer's slot empty as the preload is handed over.
            abandon_pending_preload_decoder_open(std::exchange(s.pending_preload, {}));
        }
        if (s.completed_preload &&
            replacement_for(layer, s.completed_preload->cell, s.completed_preload->path)) {
            // A preload that failed holds an error and no decoder, so there is just the record to
            // clear.
            if (s.completed_preload->result) {
                drop_replaced_decoder_off_thread(std::move(*s.completed_preload->result));
            }
            s.completed_preload.reset();
        }

        // The layer's current source: an open on its way, a deferred open, or
        // the decoder playing. An open that has not landed is simply reopened
        // with the prepared file; a playing source is handed off.
        const PreparedCellReplacement* found = nullptr;
        bool hand_off = false;
        using K = MediaOpenKind::Kind;
        // Sets hand_off as soon as a file is playing, before knowing whether it has a replacement.
        // That does no harm without a match, because the layer is then skipped.
        auto playing_source = [&]() -> const PreparedCellReplacement* {
            const auto* playing =
                s.installed ? std::get_if<path>(&s.installed->source.value) : nullptr;
            const values::RuntimeLayerUi* u = ui.layer(layer);
            if (!playing || !u) return nullptr;
            hand_off = true;
            return replacement_for(layer, u->loaded_cell, *playing);
        };
        if (s.pending_open) {
            const K k = s.pending_open->kind.kind;
            // A prepared replacement already on its way is left to finish, so running this again
            // with the same list does not restart it. Cued opens are left alone too.
            if (k == K::Cued || k == K::PreparedReplacement) continue;
            // A plain open is judged by its own cell and path. Any other kind that gets this far
            // is judged by what the layer is playing, and a match there becomes a handoff.
            found = k == K::Plain
                        ? replacement_for(layer, s.pending_open->origin_cell, s.pending_open->path)
                        : playing_source();
        } else if (s.deferred_native_hap_open) {
            if (s.deferred_native_hap_open->kind.kind != K::Plain) continue;
            found = replacement_for(layer, s.deferred_native_hap_open->origin_cell,
                                    s.deferred_native_hap_open->path);
        } else {
            found = playing_source();
        }
        if (!found) continue;
        const PreparedCellReplacement r = *found;
        if (auto* u = ui.layer(layer)) {
            // Clears the loading state just when it names the source being replaced, leaving a
            // load of some other file as it is.
            if (u->is_loading_path(r.source_path)) u->clear_loading_work();
        }
        // Both calls come before the new open is started or deferred, so that the cleanup applies
        // to the old work and not to the open that replaces it.
        retire_superseded_media_open_for_layer(layer);
        discard_preload_for_layer(layer);

        // A handoff carries the source path so that later steps can find the playing decoder to
        // follow. An open that had not landed has no position to match and goes in as a plain one.
        MediaOpenKind kind =
            hand_off ? MediaOpenKind::prepared_replacement(r.source_path) : MediaOpenKind::plain();
        if (should_defer_auto_native_hap_open_until_renderer_support(r.prepared_path)) {
            defer_auto_native_hap_open_for_layer(layer, r.prepared_path, std::move(kind), ui,
                                                 false);
        } else if (!spawn_async_decoder_open_for_layer(layer, r.prepared_path, std::move(kind),
                                                       model, ui)) {
            // No open was started, so there is nothing to record the cell on.
            continue;
        }
        // Reached after a started and a deferred open alike. The recorded cell is what lets a
        // later pass match this open against the list.
        record_pending_decoder_open_origin_cell(layer, r.cell);
    }
}

// Requires the layer to be on this source with no open, preload or deferral outstanding. A
// prepared file that would itself have to wait for renderer support is refused rather than queued;
// a completed preload does not stand in the way.
bool IcedStandaloneRuntime::can_switch_to_prepared(LayerIndex layer, const path& source,
                                                   const path& prepared) const {
    if (layer.get() >= layers_.size()) return false;
    const auto& s = layers_[layer.get()];
    return decoder_source_path_matches(layer, source) && !s.pending_open && !s.pending_preload &&
           !s.deferred_native_hap_open &&
           !should_defer_auto_native_hap_open_until_renderer_support(prepared);
}

void IcedStandaloneRuntime::switch_layer_to_prepared(const PreparedLayerSwitch& change,
                                                     const core::app::AppModel& model,
                                                     values::RuntimeUi& ui) {
    // Checks again at the moment of switching, since the layer may have changed after the caller
    // last asked. A refusal leaves the layer untouched and reports nothing.
    if (!can_switch_to_prepared(change.layer, change.source_path, change.prepared_path)) return;
    if (!spawn_async_decoder_open_for_layer(change.layer, change.prepared_path,
                                            MediaOpenKind::prepared_replacement(change.source_path),
                                            model, ui))
        return;
    // Done after the open has started, because the cell is recorded on that open; a switch without
    // a cell leaves it unset.
    if (change.cell) record_pending_decoder_open_origin_cell(change.layer, *change.cell);
}

}  // namespace vantrel::ui::runtime
