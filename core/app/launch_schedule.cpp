/*
 * Keeps what is waiting to happen on each layer: a clip trigger or restart with a due time, one
 * scene switch for the deck, and the scrubs that are being throttled or displayed. Clip launches
 * and restarts push each other out through the schedule functions, while tempo changes move the
 * waiting deadlines in place. A scrub runs through record_scrub_intent, then
 * dispatch_scrub_or_defer, which either lets it go or stores it for take_due_scrub. Its display
 * session lasts until the position lands or time runs out. The deadline functions tell the caller
 * when to look again, and the current time is always passed in.
 */
#include "core/app/launch_schedule.h"

#include <algorithm>

#include "base/text_checks.h"

namespace vantrel::core::app {

using base::Duration;
using base::Instant;
using base::LayerIndex;

namespace {

// Subtracts the smaller from the larger, so the order of the arguments does not matter.
Duration abs_diff(Duration a, Duration b) {
    return a > b ? a - b : b - a;
}

void min_into(std::optional<Instant>& acc, Instant t) {
    if (!acc || t < *acc) acc = t;
}

}  // namespace

// An unknown position counts as not landed. The tolerance applies on both sides of the target and
// includes its own limit.
bool target_landed(std::optional<Duration> landed, Duration target) {
    return landed && abs_diff(*landed, target) <= SCRUB_LANDED_TOLERANCE;
}

Duration scrub_dispatch_interval(std::optional<Duration> override_interval,
                                 bool native_hap_scrubbing) {
    // An override wins even when native scrubbing is on.
    if (override_interval) return *override_interval;
    return native_hap_scrubbing ? SCRUB_INTERVAL_NATIVE_HAP : SCRUB_INTERVAL_DEFAULT;
}

// Missing or unreadable text gives no override, so the caller falls back to the built-in interval.
// Readable numbers are milliseconds forced into 16 to 100: 5 becomes 16, 250 becomes 100, and 40
// with blanks around it stays 40.
std::optional<Duration> parse_scrub_interval_override(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    auto ms = base::text::parse_unsigned<uint64_t>(s);
    if (!ms) return std::nullopt;
    return Duration::from_millis(std::clamp<uint64_t>(*ms, 16, 100));
}

// Landing is remembered: a later position away from the target does not undo it. Only a new intent
// or a reset clears the flag.
void ScrubDisplaySession::observe_position(std::optional<Duration> position) {
    if (target && target_landed(position, *target)) landed = true;
}

Duration ScrubDisplaySession::hold_duration() const {
    return landed && clears_on_landing() ? SCRUB_LANDED_HOLD : SCRUB_TIMEOUT;
}

// Takes the session by reference because looking at the position can mark it as landed, which may
// shorten the hold. The deadline counts from the request and not from the landing, so after a late
// landing it can already lie in the past.
std::optional<Instant> display_deadline(ScrubDisplaySession& session,
                                        std::optional<Duration> position) {
    if (!session.requested_at) return std::nullopt;
    session.observe_position(position);
    return *session.requested_at + session.hold_duration();
}

std::optional<ScrubDisplayDecision> classify_scrub_display_decision(
    ScrubDisplaySession& session, std::optional<Duration> position, Instant now) {
    using Kind = ScrubDisplayDecision::Kind;
    if (!session.target) return std::nullopt;
    // A target without a request time has nothing to measure from, so it counts as timed out at
    // once.
    if (!session.requested_at) return ScrubDisplayDecision{Kind::ClearedTimeout, Duration::zero()};
    session.observe_position(position);
    // Zero also stands for an unknown position, so a zero difference alone does not prove that the
    // target was reached.
    const Duration difference = position ? abs_diff(*position, *session.target) : Duration::zero();
    const Duration elapsed = now.saturating_duration_since(*session.requested_at);
    const Duration hold = session.hold_duration();
    // The landed hold ends at 150 ms; the time-out only once more than a second passed.
    const bool holding = hold == SCRUB_LANDED_HOLD ? elapsed < hold : elapsed <= hold;
    // A session whose landed hold applies is still held at 149 ms and cleared at 150 ms, measured
    // from the request.
    if (holding) return ScrubDisplayDecision{Kind::OverrideApplied, difference};
    if (session.landed && !session.hold)
        return ScrubDisplayDecision{Kind::ClearedLanded, difference};
    return ScrubDisplayDecision{Kind::ClearedTimeout, difference};
}

std::optional<ScrubDisplayDecision> advance_scrub_display(ScrubDisplaySession& session,
                                                          std::optional<Duration> position,
                                                          Instant now) {
    auto decision = classify_scrub_display_decision(session, position, now);
    // Classifying leaves the target in place; this is the step that ends the session. The decision
    // was copied out before, so it survives the reset.
    if (decision && decision->kind != ScrubDisplayDecision::Kind::OverrideApplied) session.reset();
    return decision;
}

// No value means there is no beat to wait for, which is the answer for Immediate.
std::optional<Instant> launch_due_time(const TempoEngine& tempo, ClipLaunchMode mode, Instant now,
                                       float bpm) {
    switch (mode) {
        case ClipLaunchMode::Immediate:
            return std::nullopt;
        case ClipLaunchMode::NextBeat:
            return tempo.schedule_time(now, false, bpm);
        case ClipLaunchMode::NextBar:
            return tempo.schedule_time(now, true, bpm);
    }
    return std::nullopt;
}

Instant restart_due_time(const TempoEngine& tempo, QuantizedRestart quantization, Instant now,
                         float bpm) {
    return tempo.schedule_time(now, quantization == QuantizedRestart::Bar, bpm);
}

// Both lists get their length here. Later calls check the pointer from get_mut, so a layer outside
// the lists is ignored.
LaunchSchedule::LaunchSchedule(size_t layer_count)
    : triggers_(std::vector<std::optional<PendingLayerTrigger>>(layer_count)),
      restarts_(std::vector<PendingRestart>(layer_count)) {}

// Each layer has one slot, so a new trigger replaces the one that was waiting.
void LaunchSchedule::queue_trigger(LayerIndex layer, PendingLayerTrigger trigger) {
    if (auto* slot = triggers_.get_mut(layer)) *slot = std::move(trigger);
}

void LaunchSchedule::cancel_trigger(LayerIndex layer) {
    if (auto* slot = triggers_.get_mut(layer)) slot->reset();
}

void LaunchSchedule::cancel_sequence_cue(LayerIndex layer) {
    auto* slot = triggers_.get_mut(layer);
    if (slot && *slot && (*slot)->is_sequence()) slot->reset();
}

void LaunchSchedule::cancel_autopilot_trigger(LayerIndex layer) {
    auto* slot = triggers_.get_mut(layer);
    if (slot && *slot && (*slot)->kind == PendingTriggerKind::AutopilotLaunch) slot->reset();
}

// Changes only the kind, so the due time and cell stay. Afterwards cancel_autopilot_trigger will
// remove this trigger, which it would have left alone under another kind.
void LaunchSchedule::claim_autopilot_trigger(LayerIndex layer) {
    auto* slot = triggers_.get_mut(layer);
    if (slot && *slot) (*slot)->kind = PendingTriggerKind::AutopilotLaunch;
}

// A sequence trigger stays queued and gets the new path as its source. Another kind is removed and
// its cell returned, so the caller can act on it. No value means that nothing was removed.
std::optional<ClipCellRef> LaunchSchedule::replace_matched_trigger_source(
    LayerIndex layer, const std::filesystem::path& new_path) {
    auto* slot = triggers_.get_mut(layer);
    if (!slot || !*slot) return std::nullopt;
    if ((*slot)->is_sequence()) {
        (*slot)->source = ResolvedCellSourceMedia{new_path};
        return std::nullopt;
    }
    // Copied before the reset below, which destroys the trigger that holds it.
    const ClipCellRef cell = (*slot)->cell;
    slot->reset();
    return cell;
}

std::optional<PendingSceneSwitch> LaunchSchedule::valid_scene_switch() const {
    if (scene_switch_ && scene_switch_->scene.is_within()) return scene_switch_;
    return std::nullopt;
}

void LaunchSchedule::queue_restart(LayerIndex layer, Instant due, QuantizedRestart quantization) {
    if (auto* r = restarts_.get_mut(layer)) *r = PendingRestart{due, quantization};
}

// An empty due time is what marks a restart as absent; the old quantization stays behind and has
// no effect.
void LaunchSchedule::cancel_restart(LayerIndex layer) {
    if (auto* r = restarts_.get_mut(layer)) r->due.reset();
}

// The restart goes first, so the layer does not end up with both a restart and a launch waiting.
void LaunchSchedule::schedule_clip_launch(LayerIndex layer, PendingLayerTrigger trigger) {
    cancel_restart(layer);
    queue_trigger(layer, std::move(trigger));
}

void LaunchSchedule::schedule_quantized_restart(LayerIndex layer, Instant due,
                                                QuantizedRestart quantization) {
    cancel_trigger(layer);
    queue_restart(layer, due, quantization);
}

void LaunchSchedule::clear_layer_conflicts(LayerIndex layer) {
    cancel_trigger(layer);
    cancel_restart(layer);
}

// Scrub state is left alone; discard_stale_scrub clears that for one layer.
void LaunchSchedule::clear_launches() {
    scene_switch_.reset();
    for (auto& t : triggers_) t.reset();
    for (auto& r : restarts_) r.due.reset();
}

// Hands out references so that the callback can rewrite each deadline in place. Triggers that do
// not follow the tempo are skipped, while the scene switch and waiting restarts are always
// included.
template <class F>
void LaunchSchedule::for_each_tempo_deadline(F&& f) {
    if (scene_switch_) f(scene_switch_->due);
    for (auto& t : triggers_) {
        if (t && t->follows_tempo()) f(t->due);
    }
    for (auto& r : restarts_) {
        if (r.due) f(*r.due);
    }
}

void LaunchSchedule::shift_deadlines(const NearestBeat& shift) {
    for_each_tempo_deadline([&](Instant& due) {
        // When the shift yields no time, the deadline keeps its old value.
        if (auto moved = shift.apply(due)) due = *moved;
    });
}

void LaunchSchedule::reschedule_for_bpm_change(std::optional<Instant> paused_at, Instant now,
                                               float old_bpm, float new_bpm) {
    for_each_tempo_deadline([&](Instant& due) {
        due =
            TempoEngine::reschedule_deadline_for_bpm_change(paused_at, now, due, old_bpm, new_bpm);
    });
}

// While paused, only a SequenceCut counts. While running, all trigger kinds except SequencePreload
// count, together with a valid scene switch and the restarts.
std::optional<Instant> LaunchSchedule::next_launch_deadline(bool paused) const {
    std::optional<Instant> earliest;
    for (const auto& t : triggers_) {
        if (!t) continue;
        if (paused ? t->kind == PendingTriggerKind::SequenceCut
                   : t->kind != PendingTriggerKind::SequencePreload) {
            min_into(earliest, t->due);
        }
    }
    // Leaves before the scene switch and restarts, which therefore set no deadline during a pause.
    if (paused) return earliest;
    if (auto sw = valid_scene_switch()) min_into(earliest, sw->due);
    for (const auto& r : restarts_) {
        if (r.due) min_into(earliest, *r.due);
    }
    return earliest;
}

// Grows all three scrub lists together and does not shrink them. Other functions check the length
// of pending_scrubs_ and then index last_scrub_dispatch_ with the same number, which holds only
// while the lists grow as one.
void LaunchSchedule::cover_scrub_layer(LayerIndex layer) {
    const size_t need = layer.required_len();
    if (pending_scrubs_.size() < need) pending_scrubs_.resize(need);
    if (last_scrub_dispatch_.size() < need) last_scrub_dispatch_.resize(need);
    if (scrub_sessions_.size() < need) scrub_sessions_.resize(need);
}

ScrubIntent LaunchSchedule::record_scrub_intent(LayerIndex layer, Duration target,
                                                std::optional<Duration> landed, bool hold,
                                                Instant now) {
    cover_scrub_layer(layer);
    ScrubDisplaySession& session = scrub_sessions_[layer.get()];
    // Hold is sticky: once a session is held, later intents keep it held until the session is
    // reset.
    const bool held = hold || session.hold;
    // A target that is already reached needs no session, so the old one is dropped. A held scrub
    // skips this shortcut and stays active even on its target.
    if (!held && target_landed(landed, target)) {
        session.reset();
        return ScrubIntent{true, std::nullopt, std::nullopt};
    }
    ScrubIntent intent;
    // The time gap and the jump must be read before the session is overwritten below. The first
    // intent has neither.
    if (session.requested_at)
        intent.since_previous = now.saturating_duration_since(*session.requested_at);
    if (session.target) intent.jump = abs_diff(target, *session.target);
    session.target = target;
    session.requested_at = now;
    session.landed = false;
    session.hold = held;
    return intent;
}

// True means the caller should dispatch now. With an interval of 16 ms and a last dispatch at 100
// ms, a call at 110 ms stores the target and returns false, while one at 116 ms passes. A later
// deferral overwrites the stored target, so only the newest is kept.
bool LaunchSchedule::dispatch_scrub_or_defer(LayerIndex layer, Duration target, Instant now) {
    cover_scrub_layer(layer);
    auto& last = last_scrub_dispatch_[layer.get()];
    if (last && now.saturating_duration_since(*last) < scrub_interval_) {
        pending_scrubs_[layer.get()] = target;
        return false;
    }
    last = now;
    return true;
}

// Hands over the deferred target once the interval has passed and empties its slot. It does not
// record a dispatch time; note_scrub_dispatched does that.
std::optional<Duration> LaunchSchedule::take_due_scrub(LayerIndex layer, Instant now) {
    if (layer.get() >= pending_scrubs_.size() || !pending_scrubs_[layer.get()]) return std::nullopt;
    const auto& last = last_scrub_dispatch_[layer.get()];
    if (last && now.saturating_duration_since(*last) < scrub_interval_) return std::nullopt;
    auto target = pending_scrubs_[layer.get()];
    pending_scrubs_[layer.get()].reset();
    return target;
}

void LaunchSchedule::note_scrub_dispatched(LayerIndex layer, Instant now) {
    cover_scrub_layer(layer);
    last_scrub_dispatch_[layer.get()] = now;
}

// Gives the earliest moment at which a stored scrub may go out. A layer with no dispatch on record
// does not have to wait, so it asks for a tick at once.
std::optional<TickNeed> LaunchSchedule::pending_scrub_dispatch_deadline() const {
    std::optional<TickNeed> need;
    for (size_t i = 0; i < pending_scrubs_.size(); ++i) {
        if (!pending_scrubs_[i]) continue;
        const auto& last = last_scrub_dispatch_[i];
        need = earliest(need, last ? TickNeed::at(*last + scrub_interval_) : TickNeed::now());
    }
    return need;
}

// Returns the deferred target without waiting for the interval, so the last position of a scrub is
// not lost. The dispatch time moves only if there was such a target.
std::optional<Duration> LaunchSchedule::release_scrub(LayerIndex layer, Instant now) {
    cover_scrub_layer(layer);
    auto target = pending_scrubs_[layer.get()];
    pending_scrubs_[layer.get()].reset();
    if (target) last_scrub_dispatch_[layer.get()] = now;
    ScrubDisplaySession& session = scrub_sessions_[layer.get()];
    // Only a held session ends with the release; another one goes on until it lands or times out.
    if (session.hold) session.reset();
    return target;
}

// Forgetting the dispatch time as well lets the next scrub on this layer go out without a wait.
// Lengths are checked because the layer may not have been scrubbed yet.
void LaunchSchedule::discard_stale_scrub(LayerIndex layer) {
    if (layer.get() < pending_scrubs_.size()) pending_scrubs_[layer.get()].reset();
    if (layer.get() < last_scrub_dispatch_.size()) last_scrub_dispatch_[layer.get()].reset();
    if (layer.get() < scrub_sessions_.size()) scrub_sessions_[layer.get()].reset();
}

// Reading does not grow the lists, so a layer beyond their end simply has nothing pending.
std::optional<Duration> LaunchSchedule::pending_scrub(LayerIndex layer) const {
    return layer.get() < pending_scrubs_.size() ? pending_scrubs_[layer.get()] : std::nullopt;
}

std::optional<Instant> LaunchSchedule::last_scrub_dispatch(LayerIndex layer) const {
    return layer.get() < last_scrub_dispatch_.size() ? last_scrub_dispatch_[layer.get()]
                                                     : std::nullopt;
}

// The pointer leads into a vector that cover_scrub_layer may enlarge, so it must not be kept
// across calls that record or dispatch scrubs.
ScrubDisplaySession* LaunchSchedule::scrub_display(LayerIndex layer) {
    return layer.get() < scrub_sessions_.size() ? &scrub_sessions_[layer.get()] : nullptr;
}

const ScrubDisplaySession* LaunchSchedule::scrub_display(LayerIndex layer) const {
    return layer.get() < scrub_sessions_.size() ? &scrub_sessions_[layer.get()] : nullptr;
}

}  // namespace vantrel::core::app
