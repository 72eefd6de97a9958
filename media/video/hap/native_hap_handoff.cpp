/*
 * Moves frames from the sample thread to the decoder's poll or straight to a sink, and keeps stale
 * ones out. A frame is published under the gate lock and then the state lock, so its generation
 * cannot advance between the check and the handover. It either replaces the single queued frame
 * or, while a direct window matches its generation and size, becomes the retained frame and yields
 * a numbered sink publication. Publications are delivered after the state lock is released, under
 * a separate order lock that drops the ones overtaken by a newer number. Code that needs both the
 * gate and the state lock must take the gate first.
 */
#include "media/video/hap/native_hap_handoff.h"

namespace vantrel::media::video::hap {

// ---- gate ----

void NativeHapPublicationGate::reset_for_seek() {
    // Advancing the generation under the lock keeps it from changing while publish_timed_frame
    // holds the gate. Nobody is notified, since a parked thread waits on the two flags and not on
    // the generation; whether publication is on stays as it was.
    std::lock_guard lock(mutex_);
    state_.seek_reopen_token.reset();
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void NativeHapPublicationGate::set_publish_enabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        // An explicit switch overrides a pending seek: with the token gone, a seek that completes
        // later cannot reopen a gate paused here. Once shut down, the gate stays off.
        state_.seek_reopen_token.reset();
        if (!state_.shut_down) state_.publish_enabled = enabled;
    }
    cv_.notify_all();
}

void NativeHapPublicationGate::arm_seek_reopen(uint64_t token) {
    // A newer token replaces the older one. After arming 1 and then 2, completing 1 does nothing
    // and completing 2 reopens. Closing releases no waiter, so there is no notify.
    std::lock_guard lock(mutex_);
    if (state_.shut_down) return;
    state_.publish_enabled = false;
    state_.seek_reopen_token = token;
}

void NativeHapPublicationGate::reopen_after_seek(uint64_t token) {
    {
        std::lock_guard lock(mutex_);
        // An empty token never equals a number, so a revoked or already used token ends here too.
        if (state_.shut_down || state_.seek_reopen_token != token) return;
        state_.seek_reopen_token.reset();
        state_.publish_enabled = true;
    }
    cv_.notify_all();
}

void NativeHapPublicationGate::revoke_seek_reopen() {
    // Only the permission to reopen goes; a gate closed by arming stays closed until it is enabled
    // explicitly or armed and reopened again.
    std::lock_guard lock(mutex_);
    state_.seek_reopen_token.reset();
}

bool NativeHapPublicationGate::publish_enabled() const {
    std::lock_guard lock(mutex_);
    return state_.publish_enabled;
}

bool NativeHapPublicationGate::publication_active() const {
    std::lock_guard lock(mutex_);
    return state_.publish_enabled && !state_.shut_down;
}

bool NativeHapPublicationGate::is_shut_down() const {
    std::lock_guard lock(mutex_);
    return state_.shut_down;
}

// Final: no method clears the flag again. The notify lets a parked thread leave and learn of the
// shutdown from the returned true.
void NativeHapPublicationGate::shut_down() {
    {
        std::lock_guard lock(mutex_);
        state_.publish_enabled = false;
        state_.shut_down = true;
        state_.seek_reopen_token.reset();
    }
    cv_.notify_all();
}

bool NativeHapPublicationGate::await_publication_with(const std::function<void()>& on_park) {
    std::unique_lock lock(mutex_);
    bool parked = false;
    while (!state_.publish_enabled && !state_.shut_down) {
        // The hook runs at most once per call, however often the wait wakes. The state may change
        // while the lock is released for it, so the loop tests the flags again before waiting;
        // going straight to the wait could miss a notify sent during the hook.
        if (!parked) {
            parked = true;
            // The park hook records telemetry; it must not run under the lock.
            lock.unlock();
            if (on_park) on_park();
            lock.lock();
            continue;
        }
        cv_.wait(lock);
    }
    return state_.shut_down;
}

NativeHapPublicationGateState NativeHapPublicationGate::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool NativeHapPublicationGate::close_if_current(uint64_t generation,
                                                const std::function<void()>& under_lock) {
    // The callback runs with this non-recursive mutex held, so it must not call gate methods that
    // lock. The generation is left alone, and a caller holding an outdated one changes nothing.
    std::lock_guard lock(mutex_);
    if (!state_.publish_enabled || state_.shut_down || generation_.load() != generation)
        return false;
    state_.publish_enabled = false;
    state_.seek_reopen_token.reset();
    under_lock();
    return true;
}

// Lets publish_timed_frame hold the gate's lock across its work on the handoff. The state
// reference may be read only while that mutex is held.
struct NativeHapGateAccess {
    static std::mutex& mutex(NativeHapPublicationGate& g) { return g.mutex_; }
    static const NativeHapPublicationGateState& state(NativeHapPublicationGate& g) {
        return g.state_;
    }
};

// ---- handoff ----

namespace {
std::atomic<uint64_t> g_producer_counter{0};
}

std::optional<uint64_t> draw_native_hap_producer() {
    uint64_t current = g_producer_counter.load();
    while (current != UINT64_MAX) {
        // A failed exchange reloads current, so the loop retries with the fresh value. The first
        // id is 1, and the counter stops at its maximum rather than wrap and hand out an id twice.
        if (g_producer_counter.compare_exchange_weak(current, current + 1)) return current + 1;
    }
    return std::nullopt;
}

VideoSnapshotPayload hap_snapshot_payload(const HapFrame& frame) {
    HapFrameRef ref;
    ref.frame = std::make_shared<const HapFrame>(frame);
    ref.pts = frame.pts;
    ref.width = frame.payload.width;
    ref.height = frame.payload.height;
    return VideoSnapshotPayload::Hap(std::move(ref));
}

base::Instant native_hap_playback_start_for_visible_pts(base::Instant now, base::Duration pts) {
    // A frame of pts 2.5 s visible at clock time 100 s gives a start of 97.5 s, so that now minus
    // start equals the pts.
    return now.checked_sub(pts).value_or(now);
}

NativeHapWorkerHandoff::NativeHapWorkerHandoff(HapFrame first_frame, base::Instant playback_start,
                                               Wake wake, RecordDelivery record_delivery,
                                               std::optional<uint8_t> perf_slot,
                                               const base::Clock& clock)
    : wake_(std::move(wake)),
      record_delivery_(std::move(record_delivery)),
      perf_slot_(perf_slot),
      clock_(clock) {
    // The first frame starts out retained rather than queued, so attaching a sink can show it
    // before anything has been published.
    state_.retained = std::move(first_frame);
    state_.playback_start = playback_start;
}

std::optional<HapFrame> NativeHapWorkerHandoff::accept_locked(HapFrame frame) {
    // Only a pts that goes backwards counts as a wrap; an equal one does not. Each wrap uses up
    // one queued lap, and the count stops at zero.
    if (state_.retained && frame.pts < state_.retained->pts) {
        // A loop lap has wrapped: pts 0 plays again from now.
        state_.playback_start = native_hap_playback_start_for_visible_pts(clock_.now(), frame.pts);
        if (state_.queued_laps > 0) --state_.queued_laps;
    }
    std::optional<HapFrame> previous = std::move(state_.retained);
    state_.retained = std::move(frame);
    return previous;
}

NativeHapSinkPublication NativeHapWorkerHandoff::publication_locked(const HapFrame& frame,
                                                                    std::optional<bool> count) {
    // Drawn under the state lock, the sequence follows the order in which frames became current,
    // even if their deliveries later race. The picture is remembered here, before the sink has
    // answered.
    state_.sink_sequence += 1;
    state_.last_direct_picture = NativeHapPictureIdentity{frame.identity, frame.pts};
    return NativeHapSinkPublication{frame, state_.sink, state_.sink_sequence, count};
}

NativeHapPublishResult publish_timed_frame(NativeHapPublicationGate& gate,
                                           NativeHapWorkerHandoff& h, uint64_t generation,
                                           HapFrame frame, NativeHapFrameLateness lateness) {
    // Displaced frames are released after both locks.
    std::optional<NativeHapPublishedFrame> replaced;
    std::optional<HapFrame> displaced;
    std::lock_guard gate_lock(NativeHapGateAccess::mutex(gate));
    const auto& gs = NativeHapGateAccess::state(gate);
    if (!gs.publish_enabled || gs.shut_down || gate.generation() != generation) {
        return NativeHapPublishRejected{};
    }
    std::lock_guard lock(h.state_mutex_);
    auto& s = h.state_;
    if (s.terminal_failure) return NativeHapPublishRejected{};

    // Each new generation draws its own producer id and counts its frames from 1. When ids or
    // ordinals run out, frames go on without a publication stamp instead of repeating one.
    if (s.publication_generation != generation) {
        s.publication_generation = generation;
        s.publication_producer = draw_native_hap_producer();
        s.publication_ordinal = 0;
    }
    if (s.publication_producer && s.publication_ordinal < UINT64_MAX) {
        s.publication_ordinal += 1;
        frame.publication = FramePublication{*s.publication_producer, s.publication_ordinal};
    } else {
        frame.publication.reset();
    }
    // Kept apart from publication_generation so that rearm_frame_wake can ask for another wake
    // without restarting the ordinals.
    const bool first_of_generation = s.published_generation != generation;
    s.published_generation = generation;

    const bool hit = s.direct_window && s.direct_window->generation == generation;
    const auto window = s.direct_window;
    // The window is cleared first and put back only on a full match, so one of another generation
    // or size closes here. A 1280x720 frame meeting a 1920x1080 window is queued, and the hit
    // makes the result ask for a wake.
    s.direct_window.reset();
    if (hit && frame.payload.width == window->width && frame.payload.height == window->height) {
        s.direct_window = window;
        const bool benchmark = frame.benchmark;
        displaced = h.accept_locked(frame);
        std::optional<NativeHapSinkPublication> publication;
        // The count is set even when the benchmark flag is false: the delivery is still recorded,
        // only as outside the epoch.
        if (s.sink) publication = h.publication_locked(*s.retained, benchmark);
        return NativeHapPublishDirect{std::move(publication), first_of_generation};
    }

    NativeHapHandoffOutcome outcome = NativeHapHandoffOutcome::Vacant;
    if (s.latest) {
        if (s.latest->generation != generation) {
            outcome = NativeHapHandoffOutcome::SupersededStaleGeneration;
        } else {
            // The outcome tells what became of the frame being replaced, so it is the old frame's
            // lateness that counts, not the new one's.
            switch (s.latest->lateness) {
                case NativeHapFrameLateness::Late:
                    outcome = NativeHapHandoffOutcome::SupersededLate;
                    break;
                case NativeHapFrameLateness::OnTime:
                    outcome = NativeHapHandoffOutcome::SupersededOnTime;
                    break;
                case NativeHapFrameLateness::Unpaced:
                    outcome = NativeHapHandoffOutcome::SupersededUnpaced;
                    break;
            }
        }
    }
    replaced = std::move(s.latest);
    s.latest = NativeHapPublishedFrame{std::move(frame), generation, lateness};
    return NativeHapPublishQueued{outcome, first_of_generation || hit};
}

void NativeHapWorkerHandoff::deliver(NativeHapSinkPublication publication) {
    // Held across the sink call, so two threads cannot hand frames over in the wrong order. The
    // recorder runs after the unlock.
    std::unique_lock lock(order_mutex_);
    const NativeHapPictureIdentity picture{publication.frame.identity, publication.frame.pts};
    if (publication.sequence > order_.last_sequence) {
        order_.last_sequence = publication.sequence;
        // The sink answers true when it took the frame as its new frame.
        const bool taken =
            publication.sink && publication.sink->publish(hap_snapshot_payload(publication.frame));
        if (!publication.count && taken)
            order_.counted_pending = std::pair{picture, publication.sequence};
        lock.unlock();
        if (publication.count && taken && record_delivery_) {
            record_delivery_(perf_slot_.has_value(), perf_slot_.value_or(0), *publication.count);
        }
        return;
    }
    // Covers a counted publication overtaken by an uncounted one of the same picture. If 7 is
    // counted and attach_sink sends the picture again as 8, which is taken first, then 7 is not
    // shown again but its delivery is still recorded, once.
    if (publication.count && order_.counted_pending && order_.counted_pending->first == picture &&
        publication.sequence < order_.counted_pending->second) {
        order_.counted_pending.reset();
        lock.unlock();
        if (record_delivery_)
            record_delivery_(perf_slot_.has_value(), perf_slot_.value_or(0), *publication.count);
    }
}

void NativeHapWorkerHandoff::mark_end_of_stream(uint64_t generation) {
    bool changed;
    {
        std::lock_guard lock(state_mutex_);
        // Marking the same generation twice wakes the decoder only once.
        changed = state_.end_of_stream != generation;
        state_.end_of_stream = generation;
    }
    if (changed) wake();
}

bool NativeHapWorkerHandoff::queue_terminal_failure(NativeHapWorkerFailure failure) {
    std::lock_guard lock(state_mutex_);
    auto& queued = state_.terminal_failure;
    if (!queued) {
        queued = std::move(failure);
        return true;
    }
    // The first failure stands unless a later one is the first to require a reopen. Then the
    // messages are joined, as in "a; b", and true is returned so that the caller wakes the decoder
    // again.
    if (queued->requires_reopen || !failure.requires_reopen) return false;
    queued->message += "; " + failure.message;
    queued->requires_reopen = true;
    return true;
}

void NativeHapWorkerHandoff::publish_terminal_failure(NativeHapWorkerFailure failure) {
    if (queue_terminal_failure(std::move(failure))) wake();
}

void NativeHapWorkerHandoff::wake() const {
    if (wake_) wake_();
}

NativeHapPresentation NativeHapWorkerHandoff::presentation() const {
    std::lock_guard lock(state_mutex_);
    return NativeHapPresentation{state_.retained, state_.playback_start, state_.queued_laps};
}

void NativeHapWorkerHandoff::retain_frame(HapFrame frame) {
    std::optional<HapFrame> previous;
    std::lock_guard lock(state_mutex_);
    previous = std::move(state_.retained);
    state_.retained = std::move(frame);
}

void NativeHapWorkerHandoff::rebase_playback(std::optional<base::Instant> start) {
    std::lock_guard lock(state_mutex_);
    state_.playback_start = start;
}

void NativeHapWorkerHandoff::attach_sink(std::shared_ptr<DecodedFrameSink> sink) {
    std::optional<NativeHapSinkPublication> publication;
    std::shared_ptr<DecodedFrameSink> previous;
    {
        std::lock_guard lock(state_mutex_);
        // The old sink is kept in a local so that its release does not happen under the state
        // lock. A publication already drawn for it has a lower sequence and is dropped once the
        // new sink's has been delivered.
        previous = std::move(state_.sink);
        state_.sink = std::move(sink);
        state_.direct_window.reset();
        if (state_.retained && state_.sink)
            publication = publication_locked(*state_.retained, std::nullopt);
    }
    if (publication) deliver(std::move(*publication));
}

bool NativeHapWorkerHandoff::admits_directly(uint64_t generation) const {
    // The frame size is not checked here, so a true answer can still end in a queued frame.
    std::lock_guard lock(state_mutex_);
    return !state_.terminal_failure && state_.sink && state_.direct_window &&
           state_.direct_window->generation == generation;
}

bool NativeHapWorkerHandoff::accounts_deliveries() const {
    std::lock_guard lock(state_mutex_);
    return state_.sink != nullptr;
}

bool NativeHapWorkerHandoff::close_direct_with_queued_lap() {
    std::lock_guard lock(state_mutex_);
    if (state_.queued_laps == 0) return false;
    state_.direct_window.reset();
    return true;
}

std::optional<NativeHapTerminalOutput> NativeHapWorkerHandoff::take_terminal_output() {
    std::lock_guard lock(state_mutex_);
    if (!state_.terminal_failure) return std::nullopt;
    NativeHapTerminalOutput out{std::move(*state_.terminal_failure), std::move(state_.latest)};
    // Moving out of an optional leaves it engaged, so both need a reset; otherwise the failure
    // would keep blocking take_latest.
    state_.terminal_failure.reset();
    state_.latest.reset();
    return out;
}

std::optional<NativeHapPublishedFrame> NativeHapWorkerHandoff::take_latest() {
    std::lock_guard lock(state_mutex_);
    // A failure holds back the queued frame, which then leaves together with it through
    // take_terminal_output.
    if (state_.terminal_failure) return std::nullopt;
    auto out = std::move(state_.latest);
    state_.latest.reset();
    return out;
}

bool NativeHapWorkerHandoff::clear_latest() {
    std::optional<NativeHapPublishedFrame> dropped;
    std::lock_guard lock(state_mutex_);
    dropped = std::move(state_.latest);
    state_.latest.reset();
    return dropped.has_value();
}

bool NativeHapWorkerHandoff::reached_end_of_stream(uint64_t generation) const {
    std::lock_guard lock(state_mutex_);
    return state_.end_of_stream == generation;
}

void NativeHapWorkerHandoff::rearm_frame_wake() {
    bool waiting;
    {
        std::lock_guard lock(state_mutex_);
        waiting = state_.latest.has_value();
        // With nothing waiting, forgetting the generation makes the next frame count as its first
        // and ask for a wake. With a frame waiting, the wake is sent right away instead.
        state_.published_generation =
            waiting ? std::optional<uint64_t>(state_.latest->generation) : std::nullopt;
    }
    if (waiting) wake();
}

void NativeHapWorkerHandoff::adopt_frame(HapFrame frame, bool seek_pending) {
    std::optional<HapFrame> previous;
    std::lock_guard lock(state_mutex_);
    // While a seek is pending, a lower pts can come from the seek, so the frame is stored without
    // the wrap test and leaves the playback start and laps untouched.
    if (!seek_pending) {
        previous = accept_locked(std::move(frame));
    } else {
        previous = std::move(state_.retained);
        state_.retained = std::move(frame);
    }
}

void NativeHapWorkerHandoff::queue_lap() {
    std::lock_guard lock(state_mutex_);
    state_.queued_laps += 1;
}

base::Result<void> NativeHapWorkerHandoff::dispatch_with_reserved_lap(
    const std::function<base::Result<void>()>& dispatch) {
    // Reserved before the dispatch, so a wrap that arrives while it runs finds its lap counted. On
    // failure the lap is given back, unless a wrap or retire_queued_laps has already brought the
    // count to zero.
    queue_lap();
    auto r = dispatch();
    if (!r) {
        std::lock_guard lock(state_mutex_);
        if (state_.queued_laps > 0) --state_.queued_laps;
    }
    return r;
}

void NativeHapWorkerHandoff::retire_queued_laps() {
    std::lock_guard lock(state_mutex_);
    state_.queued_laps = 0;
}

void NativeHapWorkerHandoff::offer_presentation(uint64_t generation, bool direct_admission,
                                                bool epoch_active) {
    std::optional<NativeHapPublishedFrame> dropped;
    std::optional<HapFrame> displaced;
    std::optional<NativeHapSinkPublication> publication;
    {
        std::lock_guard lock(state_mutex_);
        auto& s = state_;
        const bool admitted = direct_admission && s.sink && !s.terminal_failure && s.retained;
        // The queued frame has to become the retained one before the window opens, or later direct
        // frames would pass it by. One from another generation is discarded.
        if (admitted && s.latest) {
            NativeHapPublishedFrame latest = std::move(*s.latest);
            s.latest.reset();
            if (latest.generation == generation)
                displaced = accept_locked(std::move(latest.frame));
            else
                dropped = std::move(latest);
        }
        if (!s.retained) {
            s.direct_window.reset();
        } else {
            if (admitted) {
                s.direct_window =
                    DirectWindow{generation, s.retained->payload.width, s.retained->payload.height};
            } else {
                s.direct_window.reset();
            }
            const NativeHapPictureIdentity shown{s.retained->identity, s.retained->pts};
            // A picture already sent is not sent again. This check also runs when direct admission
            // is refused, so an attached sink still gets the retained frame.
            if (s.last_direct_picture != shown && s.sink) {
                publication =
                    publication_locked(*s.retained, epoch_active && s.retained->benchmark);
            }
        }
    }
    if (publication) deliver(std::move(*publication));
}

}  // namespace vantrel::media::video::hap
