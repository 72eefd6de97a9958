/*
 * Plays sequences on the layers: it keeps a playhead per layer, feeds it elapsed time and queues
 * the cuts and preloads it calls for in the launch schedule. Requests are collected first and
 * taken when a layer is reconciled; reconciling also binds the playback to the cell's current
 * sequence or starts a new one. A tick then advances the playhead, handles its end and queues the
 * next cue. The deadline functions work out, without changing anything, when the next tick is
 * needed, so their conditions must follow those of the tick. The last part holds the editor's view
 * state.
 */
#include "core/app/sequence_runtime.h"

#include <algorithm>

#include "base/log.h"
#include "base/overloaded.h"
#include "base/path_compare.h"

namespace vantrel::core::app {

using base::Duration;
using base::Instant;
using base::LayerIndex;

namespace {

constexpr const char* LOG_TARGET = "vantrel_core::app::sequence_runtime";

// Checked before asking the host, so that it is not handed a cell outside the grid.
bool cell_in_range(ClipCellRef cell) {
    return cell.scene.is_within() && cell.slot.is_within();
}

// Null stands both for a layer the schedule does not know and for one with nothing queued.
const PendingLayerTrigger* pending_trigger(const SequenceHost& host, LayerIndex layer) {
    const auto* slot = host.launch_schedule().trigger(layer);
    return slot && *slot ? &**slot : nullptr;
}

}  // namespace

// ---- Requests -------------------------------------------------------------------

SequenceRequests::SequenceRequests(size_t layer_count)
    : layers_(std::vector<LayerRequests>(layer_count)) {}

// Requests add up until they are taken: two Go requests before a tick count as one, and a later
// play-from replaces an earlier one. Layers out of range are ignored.
void SequenceRequests::push(const SequenceRequest& request) {
    std::visit(base::Overloaded{
                   [&](const SequenceRequestGo&) { go_ = true; },
                   [&](const SequenceRequestStop& r) {
                       if (auto* l = layers_.get_mut(r.layer)) l->stop = true;
                   },
                   [&](const SequenceRequestRestart& r) {
                       if (auto* l = layers_.get_mut(r.layer)) l->restart = true;
                   },
                   [&](const SequenceRequestPlayFrom& r) {
                       if (auto* l = layers_.get_mut(r.layer))
                           l->play_from = SequencePlayFrom{r.cell, r.at};
                   },
               },
               request);
}

// Leaves out Go, which is kept once for all layers; callers that care about it ask separately.
bool SequenceRequests::has_layer_request(LayerIndex layer) const {
    const auto* l = layers_.get(layer);
    return l && (l->stop || l->restart || l->play_from);
}

bool SequenceRequests::take_go() {
    return std::exchange(go_, false);
}

// Hands over and clears everything queued for the layer in one move, so each request is acted on
// once.
LayerRequests SequenceRequests::take_layer(LayerIndex layer) {
    auto* l = layers_.get_mut(layer);
    if (!l) return {};
    return std::exchange(*l, LayerRequests{});
}

bool SequenceRequests::restarts(LayerIndex layer) const {
    const auto* l = layers_.get(layer);
    return l && l->restart;
}

// A stop by itself does not count; it waits until the layer is next reconciled.
bool SequenceRequests::takes_effect_now() const {
    if (go_) return true;
    return std::any_of(layers_.begin(), layers_.end(),
                       [](const LayerRequests& l) { return l.restart || l.play_from; });
}

// A restart is left out on purpose: it needs only its own layer reconciled, not a full tick.
bool SequenceRequests::steps_every_layer() const {
    if (go_) return true;
    return std::any_of(layers_.begin(), layers_.end(),
                       [](const LayerRequests& l) { return l.play_from.has_value(); });
}

// ---- Helpers --------------------------------------------------------------------

void account_elapsed(LayerPlayback& playback, Instant now, bool paused) {
    // A time before the last accounted one is ignored, which keeps the elapsed time from going
    // negative.
    if (now < playback.accounted_at) return;
    const Duration elapsed = now - playback.accounted_at;
    // Moves on even while paused, held or ended, so that time is dropped rather than counted
    // later. Accounted at 10 s and called paused at 15 s, nothing is added; called running at 16
    // s, 1 s is.
    playback.accounted_at = now;
    if (!paused && !playback.playhead.held && !playback.playhead.ended) {
        playback.pending = playback.pending.saturating_add(elapsed);
    }
}

void adopt(LayerPlayback& playback, SharedSequence next) {
    if (next == playback.sequence) return;
    // The playhead needs both revisions to carry its position over, so this must run before the
    // old one is replaced. An unchanged pointer has already returned above.
    if (playback.sequence && next) playback.playhead.adopt(*playback.sequence, *next);
    playback.sequence = std::move(next);
}

SharedSequence sequence_at(const SequenceHost& host, ClipCellRef cell, LayerIndex layer) {
    if (!cell_in_range(cell)) return nullptr;
    return host.sequence_for_layer(cell, layer);
}

namespace {

struct LoadedSequence {
    ClipCellRef cell;
    SharedSequence sequence;
};

std::optional<LoadedSequence> loaded_sequence(const SequenceHost& host, LayerIndex layer) {
    auto cell = host.loaded_cell(layer);
    if (!cell) return std::nullopt;
    auto sequence = sequence_at(host, *cell, layer);
    if (!sequence) return std::nullopt;
    return LoadedSequence{*cell, std::move(sequence)};
}

}  // namespace

// Starts only when the layer is really playing the first clip's file; the same cell showing
// another file does not count.
bool sequence_can_start(const std::filesystem::path* video_path, bool playing, bool loading,
                        bool paused, const Sequence& sequence) {
    if (loading || paused || !playing) return false;
    return video_path != nullptr && base::paths_equal(*video_path, sequence.first_path());
}

// Whether the queued preload is the one the playhead now calls for. Nothing queued and nothing due
// is a match; only one of the two is not.
bool preload_matches(const PendingLayerTrigger* trigger, const std::optional<SequenceCut>& cut,
                     const LayerPlayback& playback) {
    if (!trigger && !cut) return true;
    if (!trigger || !cut) return false;
    if (trigger->kind != PendingTriggerKind::SequencePreload) return false;
    if (!(trigger->cue == cut->cue) || !(trigger->cell == playback.cell)) return false;
    const auto& clips = playback.sequence->clips();
    if (cut->clip >= clips.size()) return false;
    const auto* path = media_path_of(trigger->source);
    // The path is compared as well as the cue, so an edit that gives the clip another file under
    // the same cue makes the preload out of date.
    return path != nullptr && base::paths_equal(*path, clips[cut->clip].path);
}

// ---- Runtime --------------------------------------------------------------------

SequenceRuntime::SequenceRuntime(size_t layer_count)
    : playbacks_(std::vector<std::optional<LayerPlayback>>(layer_count)), requests_(layer_count) {}

const LayerPlayback* SequenceRuntime::playback(LayerIndex layer) const {
    const auto* entry = playbacks_.get(layer);
    return entry && *entry ? &**entry : nullptr;
}

// Adds the time to each playback's `pending` but moves no playhead; the next tick or policy change
// spends it.
void SequenceRuntime::collect_elapsed(SequenceHost& host, Instant now) {
    if (host.capture_run_active()) return;
    // Both sizes bound the loop, because the index into `playbacks_` below has no null check.
    const size_t count = std::min(host.layer_count(), playbacks_.len());
    for (size_t i = 0; i < count; ++i) {
        LayerIndex layer(i);
        auto& entry = playbacks_[layer];
        if (entry && host.has_layer_ui(layer)) account_elapsed(*entry, now, host.paused(layer));
    }
}

void SequenceRuntime::apply_sequence_requests(SequenceHost& host, Instant now) {
    // Go and play-from have to queue cuts, so they need a full tick. A restart needs just the
    // layers that asked for it, and a lone stop stays queued for the next tick.
    if (requests_.steps_every_layer()) {
        apply_sequence_tick(host, now);
        return;
    }
    if (host.capture_run_active()) return;
    for (size_t i = 0; i < host.layer_count(); ++i) {
        if (requests_.restarts(LayerIndex(i))) reconcile_clock(host, LayerIndex(i), now);
    }
}

void SequenceRuntime::apply_sequence_tick(SequenceHost& host, Instant now) {
    // Taken before the capture check, so a Go made during a capture run is dropped, while the
    // layers' own requests stay queued.
    const bool go = requests_.take_go();
    if (host.capture_run_active()) return;
    bool newly_ended = false;
    for (size_t i = 0; i < host.layer_count(); ++i) {
        // tick_layer has to stand first: with the operands swapped, `||` would skip all layers
        // after the first one that ended.
        newly_ended = tick_layer(host, LayerIndex(i), now, go) || newly_ended;
    }
    // Done once after the loop, however many layers ended in this tick.
    if (newly_ended) host.rebuild_from_runtime();
}

// While a sequence cue is queued or the layer is loading, the loaded cell may not yet be the one
// the playback belongs to, so a mismatch must not end the playback.
bool SequenceRuntime::force_binding(const SequenceHost& host, LayerIndex layer) const {
    const auto* trigger = pending_trigger(host, layer);
    return (trigger && trigger->is_sequence()) || host.loading(layer);
}

// Brings a layer's playback up to date without advancing its playhead: requests first, then the
// binding or a new start, then the elapsed time, and restart last. Returns false when no playback
// is left, and tick_layer then does nothing more.
bool SequenceRuntime::reconcile_clock(SequenceHost& host, LayerIndex layer, Instant now) {
    const LayerRequests requests = requests_.take_layer(layer);
    auto* entry = playbacks_.get_mut(layer);
    if (!entry) return false;
    // Stop comes before play-from, so a layer that got both ends up playing from the new place.
    if (requests.stop) entry->reset();
    if (requests.play_from) {
        const auto& from = *requests.play_from;
        // A cell without a sequence leaves the current playback as it was, though the request is
        // used up.
        if (auto sequence = sequence_at(host, from.cell, layer)) {
            host.set_paused(layer, false);
            *entry = LayerPlayback{.playhead = SequencePlayhead::located(*sequence, from.at),
                                   .accounted_at = now,
                                   .pending = Duration::zero(),
                                   .sequence = sequence,
                                   .cell = from.cell,
                                   .looping = host.decoder_loops(layer),
                                   .ended_seen = false};
        }
    }
    // A lost binding matches neither branch: the playback keeps the last sequence it had and runs
    // on.
    if (*entry) {
        auto binding = playback_binding(host, layer, **entry, force_binding(host, layer));
        if (auto* bound = std::get_if<PlaybackBindingBound>(&binding)) {
            (*entry)->cell = bound->cell;
            adopt(**entry, std::move(bound->sequence));
        } else if (std::holds_alternative<PlaybackBindingUnbound>(binding)) {
            entry->reset();
            // Without this, a cue queued for the dropped playback could still launch.
            host.launch_schedule().cancel_sequence_cue(layer);
            return false;
        }
    } else if (auto loaded = loaded_sequence(host, layer);
               loaded &&
               sequence_can_start(host.video_path(layer), host.playing(layer), host.loading(layer),
                                  host.paused(layer), *loaded->sequence)) {
        const Duration source_in = loaded->sequence->clips().front().source_in;
        *entry = LayerPlayback{.playhead = SequencePlayhead::at_start(*loaded->sequence),
                               .accounted_at = now,
                               .pending = Duration::zero(),
                               .sequence = loaded->sequence,
                               .cell = loaded->cell,
                               .looping = host.decoder_loops(layer),
                               .ended_seen = false};
        // The layer already plays the first clip's file, so the decoder is moved to the in-point
        // instead of a cut being queued. If that fails, the playback still runs and only a warning
        // is logged.
        if (!source_in.is_zero() && host.has_decoder(layer)) {
            if (auto r = host.seek_decoder(layer, source_in, true); !r) {
                VLOG_WARN(LOG_TARGET, "Layer {} could not seek to its sequence's in-point: {}",
                          layer.display_number(), r.error().to_string());
            }
        }
    }
    if (!*entry) return false;
    LayerPlayback& playback = **entry;
    // Follows the binding, so it also covers a playback that has just started; that one has
    // `accounted_at` equal to `now` and gains nothing.
    account_elapsed(playback, now, host.paused(layer));
    playback.looping = host.decoder_loops(layer);
    // Comes after the accounting, so time that passed before the restart is thrown away with
    // `pending` instead of moving the new playhead.
    if (requests.restart) {
        playback.playhead = SequencePlayhead::located(*playback.sequence, Duration::zero());
        playback.pending = Duration::zero();
        playback.ended_seen = false;
        host.set_stopped_at_end(layer, false);
    }
    return true;
}

// Bound means a sequence was found to follow, Unbound that the layer has gone on to something
// else, and Lost that the playback may continue but its cell has no sequence now.
PlaybackBinding SequenceRuntime::playback_binding(const SequenceHost& host, LayerIndex layer,
                                                  const LayerPlayback& playback, bool force) const {
    if (auto loaded = loaded_sequence(host, layer)) {
        // The same cell may hold a new revision, and the same revision may sit in another cell
        // after a move; either way the playback follows the loaded cell.
        if (loaded->cell == playback.cell || loaded->sequence == playback.sequence) {
            return PlaybackBindingBound{loaded->cell, std::move(loaded->sequence)};
        }
    }
    // From here the loaded cell does not belong to this playback. Only `force` or a relocated
    // playhead lets it continue on its own cell.
    if (!force && !playback.playhead.relocated) return PlaybackBindingUnbound{};
    if (auto sequence = sequence_at(host, playback.cell, layer)) {
        return PlaybackBindingBound{playback.cell, std::move(sequence)};
    }
    return PlaybackBindingLost{};
}

// Returns true only in the tick that first sees the playhead at its end, so the caller rebuilds
// once per end.
bool SequenceRuntime::tick_layer(SequenceHost& host, LayerIndex layer, Instant now, bool go) {
    if (!reconcile_clock(host, layer, now)) return false;
    LayerPlayback& playback = *playbacks_[layer];
    const bool paused = host.paused(layer);
    // Go comes before the advance, so a held playhead is released before this tick's time is
    // applied.
    if (go) playback.playhead.go();
    // Emptied as it is read, so no stretch of time moves the playhead twice.
    const Duration elapsed = std::exchange(playback.pending, Duration::zero());
    playback.playhead.advance(*playback.sequence, elapsed, playback.looping);
    bool newly_ended = false;
    if (playback.playhead.ended) {
        // `ended_seen` remembers the end across ticks. It is cleared when the playhead runs again,
        // so a second end is reported anew.
        newly_ended = !playback.ended_seen;
        playback.ended_seen = true;
    } else {
        playback.ended_seen = false;
        host.set_stopped_at_end(layer, false);
    }
    const auto* trigger = pending_trigger(host, layer);
    // A trigger from outside the sequence has priority: no cut is taken while it waits, and it is
    // neither replaced nor cancelled below.
    const bool blocked = trigger && !trigger->is_sequence();
    std::optional<SequenceCut> cut, upcoming;
    if (!paused && !blocked) {
        cut = playback.playhead.take_due_cut(*playback.sequence);
        upcoming = playback.playhead.upcoming_cut(*playback.sequence, playback.looping,
                                                  SEQUENCE_PRELOAD_LEAD);
    }
    // Must run before the cue handling below, which can replace or cancel the pending cut that
    // finish() has the host hold.
    if (newly_ended) finish(host, layer, playback.cell);
    if (!blocked) {
        // A due cut goes before a preload. With neither, for instance while paused, a leftover cue
        // of the sequence is cancelled.
        if (cut) {
            queue_cut(host, layer, PendingTriggerKind::SequenceCut, *cut, playback, now);
        } else if (upcoming) {
            queue_cut(host, layer, PendingTriggerKind::SequencePreload, *upcoming, playback, now);
        } else {
            host.launch_schedule().cancel_sequence_cue(layer);
        }
    }
    return newly_ended;
}

// Cuts and preloads are both queued as due at once and differ only in `kind`. A cut that names a
// clip past the end queues nothing.
void SequenceRuntime::queue_cut(SequenceHost& host, LayerIndex layer, PendingTriggerKind kind,
                                const SequenceCut& cut, const LayerPlayback& playback,
                                Instant now) {
    const auto& clips = playback.sequence->clips();
    if (cut.clip >= clips.size()) return;
    PendingLayerTrigger trigger{.kind = kind,
                                .cue = cut.cue,
                                .source = ResolvedCellSourceMedia{clips[cut.clip].path},
                                .due = now,
                                .cell = playback.cell};
    host.launch_schedule().queue_trigger(layer, std::move(trigger));
}

// Leaves the layer standing at its end. A decoder that fails to pause is only logged, and the
// layer is still marked as stopped; tick_layer clears that mark once the playhead is no longer
// ended.
void SequenceRuntime::finish(SequenceHost& host, LayerIndex layer, ClipCellRef cell) {
    host.hold_pending_sequence_cut(layer, cell);
    if (host.has_decoder(layer)) {
        if (auto r = host.pause_decoder(layer); !r) {
            VLOG_WARN(LOG_TARGET, "Layer {} could not hold the end of its sequence: {}",
                      layer.display_number(), r.error().to_string());
        }
    }
    host.sync_standalone_decoder_layer(layer);
    host.set_stopped_at_end(layer, true);
}

// Picks up a changed loop setting or a new revision of the sequence between ticks, without queuing
// cues or ending playbacks.
void SequenceRuntime::reconcile_clock_policies(SequenceHost& host) {
    if (host.capture_run_active()) return;
    const size_t count = std::min(host.layer_count(), playbacks_.len());
    for (size_t i = 0; i < count; ++i) {
        LayerIndex layer(i);
        auto& entry = playbacks_[layer];
        // A layer with a waiting request is skipped, because reconcile_clock will take that
        // request and bind the layer itself.
        if (!host.has_layer_ui(layer) || requests_.has_layer_request(layer) || !entry) continue;
        LayerPlayback& playback = *entry;
        auto binding = playback_binding(host, layer, playback, force_binding(host, layer));
        // Ending the playback is left to reconcile_clock, which also cancels its cue.
        if (std::holds_alternative<PlaybackBindingUnbound>(binding)) continue;
        SharedSequence next = playback.sequence;
        if (auto* bound = std::get_if<PlaybackBindingBound>(&binding)) next = bound->sequence;
        const bool looping = host.decoder_loops(layer);
        if (looping == playback.looping && next == playback.sequence) continue;
        // Time already accounted runs under the rules in force while it passed.
        const Duration pending = std::exchange(playback.pending, Duration::zero());
        playback.playhead.advance(*playback.sequence, pending, playback.looping);
        adopt(playback, std::move(next));
        playback.looping = looping;
    }
}

// Tells when the layer next needs a tick: at once, at a given time, or not at all (nullopt). It
// changes nothing, so each case that tick_layer would act on needs a matching test here, or the
// layer would sleep through it.
std::optional<TickNeed> SequenceRuntime::layer_deadline(const SequenceHost& host,
                                                        LayerIndex layer) const {
    if (!host.has_layer_ui(layer)) return std::nullopt;
    if (requests_.go() || requests_.has_layer_request(layer)) return TickNeed::now();
    const auto* entry = playbacks_.get(layer);
    if (!entry) return std::nullopt;
    const bool paused = host.paused(layer);
    if (!*entry) {
        auto loaded = loaded_sequence(host, layer);
        if (loaded && sequence_can_start(host.video_path(layer), host.playing(layer),
                                         host.loading(layer), paused, *loaded->sequence)) {
            return TickNeed::now();
        }
        return std::nullopt;
    }
    const LayerPlayback& playback = **entry;
    auto binding = playback_binding(host, layer, playback, force_binding(host, layer));
    if (std::holds_alternative<PlaybackBindingUnbound>(binding)) return TickNeed::now();
    if (auto* bound = std::get_if<PlaybackBindingBound>(&binding)) {
        // A new cell or revision is taken over only by reconciling, so a tick is needed even if no
        // cut is near.
        if (!(bound->cell == playback.cell) || bound->sequence != playback.sequence) {
            return TickNeed::now();
        }
    }
    // Time gathered before the pause still has to move the playhead.
    if (paused && !playback.pending.is_zero()) return TickNeed::now();
    if (playback.playhead.ended && !playback.ended_seen) return TickNeed::now();

    const Sequence& sequence = *playback.sequence;
    const bool loops = host.decoder_loops(layer);
    const auto* trigger = pending_trigger(host, layer);
    const bool cut_possible = !paused && (!trigger || trigger->is_sequence());
    if (cut_possible) {
        // take_due_cut changes the playhead, so the question is put to a copy.
        SequencePlayhead probe = playback.playhead;
        if (probe.take_due_cut(sequence)) return TickNeed::now();
    }
    const bool cut_pending = trigger && trigger->kind == PendingTriggerKind::SequenceCut;
    if (cut_pending) {
        // The cut is already queued, and a paused playhead has no further transition to wait for.
        if (paused) return std::nullopt;
    } else {
        std::optional<SequenceCut> upcoming;
        if (cut_possible)
            upcoming = playback.playhead.upcoming_cut(sequence, loops, SEQUENCE_PRELOAD_LEAD);
        const PendingLayerTrigger* preload =
            trigger && trigger->kind == PendingTriggerKind::SequencePreload ? trigger : nullptr;
        // Catches a missing preload as well as an outdated one. While paused, no cut is expected,
        // so a preload still queued is a mismatch, and the tick cancels it.
        if (!preload_matches(preload, upcoming, playback)) return TickNeed::now();
        if (paused) return std::nullopt;
    }
    // The lead time is passed only when a cut can be queued; otherwise waking early for a preload
    // would achieve nothing.
    auto t = playback.playhead.next_transition_in(
        sequence, loops, cut_possible ? std::optional(SEQUENCE_PRELOAD_LEAD) : std::nullopt);
    if (!t) return std::nullopt;
    // The playhead stands at `accounted_at` minus `pending`, not at `accounted_at`. With 100 s
    // accounted, 2 s pending and a transition 5 s away, it is due at 103 s.
    auto origin = playback.accounted_at.checked_sub(playback.pending);
    auto due = origin ? origin->checked_add(*t) : std::nullopt;
    // A time that cannot be represented leads to a tick now rather than to none.
    if (!due) return TickNeed::now();
    return TickNeed::at(*due);
}

// The earliest need of all layers; nullopt means no layer needs a tick, as during a capture run.
std::optional<TickNeed> SequenceRuntime::next_sequence_deadline(const SequenceHost& host) const {
    if (host.capture_run_active()) return std::nullopt;
    std::optional<TickNeed> best;
    for (size_t i = 0; i < host.layer_count(); ++i) {
        best = earliest(best, layer_deadline(host, LayerIndex(i)));
    }
    return best;
}

std::optional<SequencePlaybackView> SequenceRuntime::playback_view(const SequenceHost& host,
                                                                   LayerIndex layer) const {
    const LayerPlayback* p = playback(layer);
    if (!p) return std::nullopt;
    // A capture run stops the clock just as a pause does, since no time is accounted in either.
    const bool running = !host.capture_run_active() && !host.paused(layer);
    return SequencePlaybackView{
        .cell = p->cell,
        .clock = p->playhead.clock(*p->sequence, p->accounted_at, p->pending, running),
        .held = p->playhead.held};
}

// ---- Editor ---------------------------------------------------------------------

void apply_editor_control(SequenceEditorState& state, const SequenceEditorControl& control) {
    std::visit(base::Overloaded{
                   [&](const SequenceEditorOpenCell& c) {
                       // Selection and cursor refer to the cell that was open before, so they are
                       // reset; zoom and beat grid carry over.
                       state.open_slot = c.slot;
                       state.selection = TimelineSelectionNone{};
                       state.cursor = Duration::zero();
                   },
                   [&](const SequenceEditorSelect& c) { state.selection = c.selection; },
                   [&](const SequenceEditorSetCursor& c) { state.cursor = c.position; },
                   [&](const SequenceEditorZoomIn&) {
                       // An unset zoom means fit to width, so there is no value to scale and the
                       // first step in either direction goes to the default. After that each step
                       // is a factor of 1.5, for example 40 to 60, kept within the limits.
                       state.zoom = state.zoom ? std::min(*state.zoom * 1.5f, SEQUENCE_ZOOM_MAX)
                                               : SEQUENCE_ZOOM_DEFAULT;
                   },
                   [&](const SequenceEditorZoomOut&) {
                       state.zoom = state.zoom ? std::max(*state.zoom / 1.5f, SEQUENCE_ZOOM_MIN)
                                               : SEQUENCE_ZOOM_DEFAULT;
                   },
                   [&](const SequenceEditorFit&) { state.zoom.reset(); },
                   [&](const SequenceEditorToggleBeatGrid&) { state.beat_grid = !state.beat_grid; },
               },
               control);
}

// Follows the loaded cell only within the active scene; otherwise the open slot stays. Unlike
// opening a cell by hand, this keeps selection and cursor.
void open_editor_on_loaded_cell(SequenceEditorState& state, std::optional<ClipCellRef> loaded,
                                SceneIndex active_scene) {
    if (loaded && loaded->scene == active_scene) state.open_slot = loaded->slot;
}

// Width per second of timeline. Anything shorter than 10 s counts as 10 s: at width 800, a 4 s
// sequence gives 80 and fills 320, while 20 s gives 40. The minimum width of 1 keeps the result
// above zero.
float fit_zoom(float width, Duration total) {
    const float seconds = std::max(total.as_secs_f32(), 10.0f);
    return std::max(width, 1.0f) / seconds;
}

}  // namespace vantrel::core::app
