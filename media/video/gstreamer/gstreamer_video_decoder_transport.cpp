// Transport: commands to the operation worker, poll-owned pauses, play, pause, seeks, looping
// switches and worker completions.
#include "media/video/gstreamer/gstreamer_video_decoder.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <thread>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/perf.h"
#include "media/video/gstreamer/gstreamer_video_decoder_detail.h"
#include "media/video/gstreamer/lap_continuity.h"
#include "media/video/gstreamer/playback_evidence.h"

namespace vantrel::media::video::gstreamer {

// ---- generation, dispatch and poll-owned pauses ----

Duration GstreamerVideoDecoder::refresh_position(Duration target) const {
    return frame_refresh_position_for_seek(target, duration_);
}

void GstreamerVideoDecoder::invalidate_pending_commands() {
    if (worker_) worker_->invalidate_pending_commands();
}

// Does nothing outside TerminalFailure, so callers can run it unconditionally on their success
// path. Play reaches it after the worker or the pipeline has taken the command, so a refused play
// leaves the recorded failure in place.
void GstreamerVideoDecoder::complete_explicit_terminal_recovery() {
    if (lifecycle_.state != Lifecycle::TerminalFailure) return;
    terminal_failure_.reset();
    lifecycle_ = {};
    eos_guard_ = true;
}

// Flushing kinds become the new lifecycle attempt; the others are recorded in segment_operation_
// and leave the lifecycle alone. Both records are written after the worker has accepted the
// command, because they need its generation number. A pending poll pause is dropped up front, so a
// caller that wants the pipeline paused has to pass playing as false.
base::Result<void> GstreamerVideoDecoder::dispatch_async_seek_command(Duration position,
                                                                      bool playing,
                                                                      AsyncSeekKind kind) {
    poll_pause_.reset();
    const bool flushing = flushes(kind);
    if (flushing) {
        if (lifecycle_.state == Lifecycle::Landed) lifecycle_ = {};
        handoff_->clear_before_seek();
    }
    // Read before the dispatch, so the number kept with a segment operation predates whatever the
    // worker does with this command. seek() compares it with the current number to decide whether
    // the wrap counted below has to be taken back.
    const uint32_t accepted_sequence = segment_playback_->accepted_sequence();
    if (!worker_) return base::fail("GStreamer async seek worker unavailable");
    // The wrap is counted before the worker can run the command. Counting it afterwards would
    // leave a window in which the segment seek has run but its wrap is not yet known. A failed
    // dispatch takes it back below.
    if (kind == AsyncSeekKind::SegmentLoop) {
        handoff_->with_presentation([](FramePresentation& p) {
            ++p.pending_loop_wraps;
            return 0;
        });
    }
    auto playing_flag = playing_;
    auto g = worker_->dispatch_after_generation_published(position, playing, kind,
                                                          [&] { playing_flag->store(playing); });
    if (!g) {
        if (kind == AsyncSeekKind::SegmentLoop) {
            handoff_->with_presentation([](FramePresentation& p) {
                if (p.pending_loop_wraps > 0) --p.pending_loop_wraps;
                return 0;
            });
        }
        return std::unexpected(g.error().context("failed to dispatch GStreamer async seek"));
    }
    const Instant t = now();
    if (flushing) {
        handoff_->close_direct();
        std::optional<Duration> floor;
        // A loop restart goes to zero whatever position was passed for the anchor, and drops a
        // deferred seek. It sets no floor and does not clear a terminal failure; an operator seek
        // does the reverse on each of these points.
        if (kind == AsyncSeekKind::LoopRestart) {
            deferred_async_seek_.reset();
            handoff_->with_presentation([](FramePresentation& p) {
                p.anchor_position = Duration::zero();
                p.position = Duration::zero();
                return 0;
            });
        } else {
            handoff_->with_presentation([&](FramePresentation& p) {
                p.anchor_position = position;
                p.position = position;
                return 0;
            });
            complete_explicit_terminal_recovery();
            // A seek to 12s gets a floor of 12s, while a seek to zero gets none.
            if (!position.is_zero()) floor = position;
        }
        // Once this record is gone, a late completion with its generation matches no branch in
        // process_async_pipeline_completions and is ignored.
        segment_operation_.reset();
        handoff_->with_presentation([&](FramePresentation& p) {
            p.pending_loop_wraps = 0;
            p.anchor_instant = t;
            return 0;
        });
        // Has to run before lifecycle_ is overwritten below, since it reads the attempt that this
        // seek replaces.
        if (auto* previous = worker_attempt()) {
            perf::record_event(
                previous->command == CommandState::CommandPending
                    ? "video.gstreamer.seek.superseded_before_command_complete"
                    : "video.gstreamer.seek.superseded_after_command_complete_before_frame");
        }
        SeekAttempt attempt;
        attempt.command = CommandState::CommandPending;
        attempt.generation = *g;
        attempt.command_instant = t;
        attempt.target = position;
        attempt.dispatched_at = t;
        attempt.seek_floor = floor;
        attempt.kind = kind;
        lifecycle_ = {Lifecycle::Active, std::move(attempt)};
        eos_guard_ = true;
    } else {
        segment_operation_ =
            SegmentOperation{SegmentOperation::Stage::InFlight, t, *g, accepted_sequence, kind};
    }
    switch (kind) {
        case AsyncSeekKind::AccurateOperator:
            perf::record_event("video.gstreamer.seek.async_dispatch");
            break;
        case AsyncSeekKind::LoopRestart:
            perf::record_event("video.gstreamer.loop_restart.async_dispatch");
            break;
        case AsyncSeekKind::SegmentLoop:
            perf::record_event("video.gstreamer.segment_loop.async_dispatch");
            break;
        case AsyncSeekKind::SegmentEnd:
            perf::record_event("video.gstreamer.segment_end.async_dispatch");
            break;
    }
    return {};
}

// Dispatch had already moved the position to the seek target, so a failure moves it back to the
// frame on show. With a frame at 4s and a failed seek to 9s, the anchor and position return to 4s.
// Without a frame they stay at the target.
void GstreamerVideoDecoder::reset_after_failed_async_seek() {
    handoff_->close_direct();
    lifecycle_ = {};
    const Instant t = now();
    handoff_->with_presentation([&](FramePresentation& p) {
        if (p.frame) {
            p.anchor_instant = t;
            p.anchor_position = p.frame->pts();
            p.position = p.frame->pts();
        }
        return 0;
    });
}

// Clearing the flag does not stop the pipeline, so a pause is requested as well. The failure is
// recorded first: if that pause cannot be dispatched either, fail_poll_pause finds TerminalFailure
// already set and keeps the original message.
void GstreamerVideoDecoder::fail_after_operation(const std::string& message, Duration pause_at) {
    playing_->store(false);
    record_terminal_failure(message);
    request_poll_pause(pause_at, PollPausePolicy::Failure);
}

// True means that a new seek is now with the worker. False covers both "nothing to do" and a
// failed dispatch, and the latter has already recorded its own failure. A caller that then reports
// its own error does not overwrite that message, because record_terminal_failure keeps the first
// one.
bool GstreamerVideoDecoder::dispatch_deferred_async_seek_if_ready() {
    if (worker_attempt()) return false;
    if (!deferred_async_seek_) return false;
    // The slot is emptied before the dispatch, so a target that cannot be dispatched is not tried
    // again on the next poll.
    Duration target = *std::exchange(deferred_async_seek_, std::nullopt);
    if (lifecycle_.state == Lifecycle::Landed) land_current_frame(true, false);
    perf::record_event("video.gstreamer.seek.deferred_dispatched");
    auto r = dispatch_async_seek_command(target, playing_flag(), AsyncSeekKind::AccurateOperator);
    if (r) return true;
    std::string message = fmt::format("GStreamer deferred seek to {}s could not be dispatched: {}",
                                      base::seconds3(target), r.error().to_string());
    VLOG_WARN(LOG_TARGET, "{}", message);
    reset_after_failed_async_seek();
    fail_after_operation(message, target);
    return false;
}

// At most one poll pause exists. While it is still Requested, a newer call replaces its position;
// after that stage the position is left as it was and just the policy can rise. The policies are
// merged with std::max, so the order of the PollPausePolicy values decides which one wins and must
// not be changed casually.
void GstreamerVideoDecoder::request_poll_pause(Duration position, PollPausePolicy policy) {
    handoff_->close_direct();
    if (!poll_pause_) {
        poll_pause_ = PollPause{PollPause::Stage::Requested, position, {}, 0, policy};
    } else if (poll_pause_->stage == PollPause::Stage::Requested) {
        poll_pause_->position = position;
        poll_pause_->policy = std::max(poll_pause_->policy, policy);
    } else {
        poll_pause_->policy = std::max(poll_pause_->policy, policy);
    }
    dispatch_requested_poll_pause_if_ready();
}

// True reports a dispatch failure that has been recorded, not a success; a dispatched pause
// returns false, as does one that has to wait. This is the opposite sense to
// dispatch_deferred_async_seek_if_ready.
bool GstreamerVideoDecoder::dispatch_requested_poll_pause_if_ready() {
    if (!poll_pause_ || poll_pause_->stage != PollPause::Stage::Requested) return false;
    // The pause waits behind a segment operation or seek command that the worker has not finished.
    // It stays Requested, and process_async_pipeline_completions tries again after each completion
    // and after the stall checks.
    if ((segment_operation_ && segment_operation_->stage == SegmentOperation::Stage::InFlight) ||
        command_pending()) {
        return false;
    }
    const PollPausePolicy policy = poll_pause_->policy;
    const Duration position = poll_pause_->position;
    if (!worker_) {
        fail_poll_pause(
            policy,
            "GStreamer poll-owned pause could not be dispatched because the pipeline worker is "
            "unavailable");
        return true;
    }
    auto g = worker_->dispatch_pause(position);
    if (!g) {
        fail_poll_pause(policy,
                        fmt::format("GStreamer poll-owned pause at {}s could not be dispatched: {}",
                                    base::seconds3(position), g.error().to_string()));
        return true;
    }
    // The generation is what later ties the worker's completion to this pause, and the dispatch
    // time starts its stall limit.
    poll_pause_ = PollPause{PollPause::Stage::Dispatched, position, now(), *g, policy};
    perf::record_event("video.gstreamer.poll_pause.dispatched");
    return false;
}

void GstreamerVideoDecoder::fail_poll_pause(PollPausePolicy policy, const std::string& message) {
    // The Failed record is kept rather than cleared, so is_playing goes on answering false while
    // it is there.
    poll_pause_ = PollPause{PollPause::Stage::Failed, {}, {}, 0, policy};
    playing_->store(false);
    // Tests the lifecycle and not terminal_failure_, because take_terminal_event empties the
    // message while the lifecycle stays TerminalFailure. Testing the message would let this pause
    // raise a second event after the first was collected.
    if (lifecycle_.state != Lifecycle::TerminalFailure) {
        record_terminal_failure(message);
    } else {
        VLOG_WARN(LOG_TARGET, "{}; preserving the earlier terminal failure", message);
    }
}

Duration GstreamerVideoDecoder::poll_pause_position() {
    return handoff_->with_presentation(
        [](FramePresentation& p) { return p.frame ? p.frame->pts() : p.position; });
}

// Takes the poll pause out of the way of a play or pause call and returns a copy. If that call is
// then refused, the copy must go to restore_poll_pause_after_failed_synchronous_effect. A
// Dispatched pause also has a command at the worker, which is invalidated so that it cannot act
// after the new call; a Requested one exists only here.
std::optional<GstreamerVideoDecoder::PollPause>
GstreamerVideoDecoder::revoke_poll_pause_before_synchronous_effect() {
    auto remembered = poll_pause_;
    if (poll_pause_ && poll_pause_->stage == PollPause::Stage::Dispatched)
        invalidate_pending_commands();
    poll_pause_.reset();
    return remembered;
}

void GstreamerVideoDecoder::restore_poll_pause_after_failed_synchronous_effect(
    std::optional<PollPause> remembered) {
    if (!remembered) return;
    // A pause that was still pending is requested afresh, because the command it may have had was
    // invalidated when it was revoked. One that had already finished is put back unchanged.
    if (remembered->pending()) {
        request_poll_pause(remembered->position, remembered->policy);
    } else {
        poll_pause_ = remembered;
    }
}

// Safe to repeat: the first message is kept until take_terminal_event collects it, while the
// segment operation, the loop wraps and the waiting loop refresh are cleared on every call.
void GstreamerVideoDecoder::record_terminal_failure(const std::string& message) {
    handoff_->close_direct();
    segment_operation_.reset();
    handoff_->with_presentation([](FramePresentation& p) {
        p.pending_loop_wraps = 0;
        return 0;
    });
    loop_refresh_pending_ = false;
    lifecycle_ = {Lifecycle::TerminalFailure, std::nullopt};
    if (terminal_failure_) return;
    VLOG_ERROR(LOG_TARGET, "{}", display(PlaybackEvidence{PlaybackFailed{playback_id_, message}}));
    terminal_failure_ = message;
}

// ---- transport ----

// Play and pause only set the playing flag and ask the worker to apply it: the
// worker may hold the operation lock across a long seek, and the caller is the
// GUI thread. A refusal the worker meets comes back through the poll as a
// terminal failure.
base::Result<void> GstreamerVideoDecoder::play() {
    if (!worker_) return play_on_caller();
    // Completions that have already arrived are folded in first, so the pause remembered below and
    // the terminal check work on current state.
    process_async_pipeline_completions();
    auto remembered = revoke_poll_pause_before_synchronous_effect();
    if (lifecycle_.state == Lifecycle::TerminalFailure) handoff_->clear_before_seek();
    // dispatch_transport takes no state argument, so the flag has to hold the new value before the
    // call. The old value is kept for the refusal path.
    const bool old = playing_->exchange(true);
    if (auto r = worker_->dispatch_transport(); !r) {
        playing_->store(old);
        restore_poll_pause_after_failed_synchronous_effect(remembered);
        return std::unexpected(r.error().context("failed to resume pipeline"));
    }
    rebase_anchor_on_resume();
    complete_explicit_terminal_recovery();
    return {};
}

// Unlike play, a successful pause does not clear a terminal failure.
base::Result<void> GstreamerVideoDecoder::pause() {
    if (!worker_) return pause_on_caller();
    handoff_->close_direct();
    process_async_pipeline_completions();
    auto remembered = revoke_poll_pause_before_synchronous_effect();
    const bool old = playing_->exchange(false);
    if (auto r = worker_->dispatch_transport(); !r) {
        playing_->store(old);
        restore_poll_pause_after_failed_synchronous_effect(remembered);
        return std::unexpected(r.error().context("failed to pause pipeline"));
    }
    return {};
}

// Moves the time anchor so that the paused time is not counted as playback. With a frame at 7s and
// an anchor position of 5s, the anchor instant becomes t minus 2s, so anchor position plus elapsed
// time gives 7s at t. With no frame, or one before the anchor position, counting restarts from the
// anchor position at t.
void GstreamerVideoDecoder::rebase_anchor_on_resume() {
    const Instant t = now();
    handoff_->with_presentation([&](FramePresentation& p) {
        if (p.frame && p.frame->pts() >= p.anchor_position) {
            p.anchor_instant = t - (p.frame->pts() - p.anchor_position);
        } else {
            p.anchor_instant = t;
        }
        return 0;
    });
}

// Without a worker (it could not be spawned) the pipeline is set here.
base::Result<void> GstreamerVideoDecoder::play_on_caller() {
    auto [guard, poisoned] = operation_lock_->lock();
    // Leaves before the flag or the poll pause has been touched, so a poisoned lock needs no
    // rollback here.
    if (poisoned) return base::fail("GStreamer operation lock poisoned");
    auto remembered = revoke_poll_pause_before_synchronous_effect();
    if (lifecycle_.state == Lifecycle::TerminalFailure) handoff_->clear_before_seek();
    bool old = playing_->exchange(true);
    auto r = set_pipeline_state(pipeline_.get(), GST_STATE_PLAYING);
    if (!r) {
        playing_->store(old);
        restore_poll_pause_after_failed_synchronous_effect(remembered);
        return std::unexpected(r.error().context("failed to resume pipeline"));
    }
    { auto released = std::move(guard); }
    rebase_anchor_on_resume();
    complete_explicit_terminal_recovery();
    return {};
}

base::Result<void> GstreamerVideoDecoder::pause_on_caller() {
    handoff_->close_direct();
    auto [guard, poisoned] = operation_lock_->lock();
    if (poisoned) return base::fail("GStreamer operation lock poisoned");
    // Revoked after the lock is held, so the wait for an operation already under way does not fall
    // between dropping the pause and setting the pipeline state.
    auto remembered = revoke_poll_pause_before_synchronous_effect();
    bool old = playing_->exchange(false);
    auto r = set_pipeline_state(pipeline_.get(), GST_STATE_PAUSED);
    if (!r) {
        playing_->store(old);
        restore_poll_pause_after_failed_synchronous_effect(remembered);
        return std::unexpected(r.error().context("failed to pause pipeline"));
    }
    return {};
}

// Seeks on the calling thread under the operation lock, so it can block behind a worker operation.
// Earlier worker commands, a poll pause and a deferred target are discarded before that wait,
// since this seek replaces them. On success the attempt is Active, not landed: a frame still has
// to arrive.
base::Result<void> GstreamerVideoDecoder::seek(Duration position, bool playing) {
    handoff_->close_direct();
    invalidate_pending_commands();
    auto retired_segment = std::exchange(segment_operation_, std::nullopt);
    poll_pause_.reset();
    deferred_async_seek_.reset();
    lifecycle_ = {};
    const std::optional<Instant> started = perf::metric_now(*clock_);
    Duration target = refresh_position(position);
    record_prefetch_history_seek_probe(target);
    auto [guard, poisoned] = operation_lock_->lock();
    if (poisoned) return base::fail("GStreamer operation lock poisoned");
    // The wrap counted when this loop seek was dispatched is taken back if the accepted sequence
    // has not moved since then. This matters when the seek below fails; a seek that is sent zeroes
    // the count anyway.
    if (retired_segment && retired_segment->stage == SegmentOperation::Stage::InFlight &&
        retired_segment->kind == AsyncSeekKind::SegmentLoop &&
        retired_segment->accepted_sequence == segment_playback_->accepted_sequence()) {
        handoff_->with_presentation([](FramePresentation& p) {
            if (p.pending_loop_wraps > 0) --p.pending_loop_wraps;
            return 0;
        });
    }
    bool old = playing_->exchange(playing);
    // Restores the playing flag and nothing else; the attempt, pause and deferred target dropped
    // at the top stay dropped.
    auto rollback = [&](Error e) -> base::Result<void> {
        playing_->store(old);
        return std::unexpected(std::move(e));
    };
    // A thumbnail accepts the key frame at or before the target, which spares decoding up to the
    // exact position. With key frames at 0s and 10s and a target of 13s, it shows 10s where normal
    // playback shows 13s.
    uint32_t flags_ = is_thumbnail(purpose_)
                          ? (seek_flags::FLUSH | seek_flags::KEY_UNIT | seek_flags::SNAP_BEFORE)
                          : (seek_flags::FLUSH | seek_flags::ACCURATE);
    flags_ = segment_playback_->seek_flags(flags_);
    // Tests the flags after segment_playback_ has had its say, since it may change them. Pausing
    // ahead of the flush keeps a playing pipeline from running on past the target before the final
    // state is set.
    if (!playing && (flags_ & seek_flags::FLUSH)) {
        auto paused = set_pipeline_state(pipeline_.get(), GST_STATE_PAUSED);
        if (!paused)
            return rollback(
                paused.error().context("failed to pause the pipeline before a paused seek"));
    }
    const std::optional<Instant> clear_start = perf::metric_now(*clock_);
    // Cleared before the seek is sent. Clearing afterwards could discard a frame that the new seek
    // has already delivered.
    handoff_->clear_before_seek();
    perf::record_metric_since("video.gstreamer.seek.clear_handoff", clear_start, *clock_);
    const std::optional<Instant> send_start = perf::metric_now(*clock_);
    auto sent = segment_playback_->send(pipeline_.get(), flags_, target);
    if (!sent)
        return rollback(sent.error().context(
            fmt::format("failed to seek pipeline to {}s", base::seconds3(target))));
    handoff_->with_presentation([](FramePresentation& p) {
        p.pending_loop_wraps = 0;
        return 0;
    });
    perf::record_metric_since("video.gstreamer.seek.seek_simple", send_start, *clock_);
    const std::optional<Instant> state_start = perf::metric_now(*clock_);
    auto restored =
        set_pipeline_state(pipeline_.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    if (!restored)
        return rollback(restored.error().context("failed to restore pipeline state after seek"));
    perf::record_metric_since("video.gstreamer.seek.set_state", state_start, *clock_);
    { auto released = std::move(guard); }

    handoff_->close_direct();
    deferred_async_seek_.reset();
    complete_explicit_terminal_recovery();
    const Instant t = now();
    handoff_->with_presentation([&](FramePresentation& p) {
        p.anchor_instant = t;
        p.anchor_position = target;
        p.position = target;
        return 0;
    });
    SeekAttempt attempt;
    attempt.command = CommandState::Synchronous;
    attempt.command_instant = t;
    attempt.target = target;
    attempt.dispatched_at = t;
    // No floor for thumbnails, because their key frame may lie before the target: 10s would fall
    // below a floor of 13s.
    if (!is_thumbnail(purpose_)) attempt.seek_floor = target;
    attempt.kind = AsyncSeekKind::AccurateOperator;
    // The attempt is marked Synchronous, and worker completions are matched against CommandPending
    // attempts, so no completion can be taken for this seek's.
    lifecycle_ = {Lifecycle::Active, std::move(attempt)};
    eos_guard_ = true;
    perf::record_metric_since("video.gstreamer.seek.total", started, *clock_);
    return {};
}

// Sends one seek at a time to the worker and keeps just the newest target behind it. With a seek
// to 3s under way, requests for 5s and then 8s leave 8s waiting, and 5s is never sought.
base::Result<void> GstreamerVideoDecoder::seek_async(Duration position, bool playing) {
    handoff_->close_direct();
    if (lifecycle_.state == Lifecycle::Landed) lifecycle_ = {};
    Duration target = refresh_position(position);
    if (!worker_) return base::fail("GStreamer async seek worker unavailable");
    record_prefetch_history_seek_probe(target);
    if (worker_attempt()) {
        perf::record_event(deferred_async_seek_ ? "video.gstreamer.seek.deferred_replaced"
                                                : "video.gstreamer.seek.deferred");
        deferred_async_seek_ = target;
        // The deferred dispatch reads this flag later, so the playing state of the latest request
        // travels with its target.
        playing_->store(playing);
        return {};
    }
    return dispatch_async_seek_command(target, playing, AsyncSeekKind::AccurateOperator);
}

// A landed frame is not the final answer while another target is waiting or a poll pause is still
// pending.
bool GstreamerVideoDecoder::seek_settled() const {
    return lifecycle_.state == Lifecycle::Landed && !deferred_async_seek_ && !poll_pause_pending();
}

bool GstreamerVideoDecoder::wait_for_seek_landed(Duration timeout) {
    // The handle is used by one thread at a time; waiting folds in completions
    // and frames, and sleeps until the streaming thread or the worker posts one.
    // The slice bounds a missed signal: a state change nothing announced.
    constexpr auto SLICE = std::chrono::milliseconds(50);
    const Instant deadline = Instant::now() + timeout;
    for (;;) {
        // Read before the completions and frames are examined. If something is posted between that
        // check and the wait, the sequence has already moved past this value and the wait returns
        // instead of sleeping through it.
        const uint64_t seen = progress_->sequence();
        if (process_async_pipeline_completions()) return false;
        (void)latest_decoded_frame();
        switch (lifecycle_.state) {
            case Lifecycle::TerminalFailure:
                return false;
            case Lifecycle::Active:
                break;
            case Lifecycle::Idle:
            case Lifecycle::Landed: {
                // A pause that belongs to the seek landing holds the result back; a pause with
                // another policy does not.
                bool waiting =
                    deferred_async_seek_ ||
                    (poll_pause_pending() && poll_pause_->policy == PollPausePolicy::SeekLanding);
                if (!waiting) return true;
                break;
            }
        }
        const Instant now = Instant::now();
        if (now >= deadline) return false;
        // The 128-bit remainder is capped before the narrowing cast, so a huge timeout cannot
        // overflow into a negative wait. With 10s left the thread sleeps for at most 50ms, and
        // with 20ms left for at most 20ms.
        const auto left = std::chrono::nanoseconds(static_cast<int64_t>(
            std::min<unsigned __int128>((deadline - now).as_nanos(), INT64_MAX / 2)));
        (void)progress_->wait_past(seen, std::min<std::chrono::nanoseconds>(left, SLICE));
    }
}

void GstreamerVideoDecoder::set_loop_enabled(bool enabled) {
    bool previous = segment_playback_->set_looping(enabled);
    if (previous == enabled || lifecycle_.state == Lifecycle::TerminalFailure) return;
    // Turning looping on needs no seek here and cancels a refresh that was still waiting. Turning
    // it off asks for a seek to the loop-off position, which may have to wait for the current
    // attempt.
    if (enabled) {
        loop_refresh_pending_ = false;
        return;
    }
    loop_refresh_pending_ = handoff_->loop_off_position().has_value() || loop_refresh_pending_;
    refresh_loop_mode_if_ready();
}

void GstreamerVideoDecoder::refresh_loop_mode_if_ready() {
    if (!loop_refresh_pending_) return;
    if (active_attempt() || deferred_async_seek_) return;
    // The position is read again when the refresh runs, as it may have changed while the refresh
    // was waiting.
    auto position = handoff_->loop_off_position();
    loop_refresh_pending_ = false;
    if (!position) return;
    // The dispatch drops the poll pause, so the pause is carried over by seeking with playing set
    // to false.
    bool playing = playing_flag() && !poll_pause_;
    auto r = dispatch_async_seek_command(*position, playing, AsyncSeekKind::AccurateOperator);
    if (!r) fail_segment_operation(AsyncSeekKind::AccurateOperator, r.error());
}

// For Nv12Dmabuf output the request is ignored and the handoff keeps its setting.
void GstreamerVideoDecoder::set_publish_pixels(bool publish) {
    if (output_format_ != GstreamerDecodedFormat::Nv12Dmabuf) handoff_->set_publish_pixels(publish);
}

bool GstreamerVideoDecoder::attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) {
    auto r = handoff_->attach_sink(std::move(sink));
    if (!r) {
        VLOG_WARN(LOG_TARGET, "Failed to attach a GStreamer frame sink: {}", r.error().to_string());
        return false;
    }
    // With a seek under way or deferred, the current frame is about to be replaced, so it is not
    // landed for the new sink.
    if (!deferred_async_seek_ &&
        (lifecycle_.state == Lifecycle::Idle || lifecycle_.state == Lifecycle::Landed)) {
        land_current_frame(true, false);
    }
    return true;
}

bool GstreamerVideoDecoder::is_playing() const {
    if (lifecycle_.state == Lifecycle::TerminalFailure || poll_pause_) return false;
    // While a seek or a play or pause command is in progress, the pipeline can pass through states
    // nobody asked for, so the requested flag answers instead of a query.
    if (deferred_async_seek_ || worker_attempt()) return playing_flag();
    if (worker_ && worker_->transport_in_flight()) return playing_flag();
    if (awaiting_loop_restart_frame()) return true;
    auto [current, pending] = query_state();
    // A pending PLAYING counts as playing. VOID_PENDING means no change is under way, so the
    // current state decides. A pipeline that is PLAYING with PAUSED pending therefore reports
    // false.
    return pending == GST_STATE_PLAYING ||
           (pending == GST_STATE_VOID_PENDING && current == GST_STATE_PLAYING);
}

// Gives the earliest moment at which a stall check could have work to do, or nothing when no
// operation is outstanding. If a seek expires in 3s and a dispatched pause in 1s, the result is 1s
// from now.
std::optional<base::Instant> GstreamerVideoDecoder::poll_deadline() const {
    std::optional<Instant> earliest;
    auto consider = [&](Instant t) {
        if (!earliest || t < *earliest) earliest = t;
    };
    if (auto* a = worker_attempt()) consider(a->stall_deadline());
    if (segment_operation_) consider(segment_operation_->started + STALL_LIMIT);
    if (poll_pause_ && poll_pause_->stage == PollPause::Stage::Dispatched)
        consider(poll_pause_->dispatched_at + STALL_LIMIT);
    return earliest;
}

// Hands the failure out once. The lifecycle stays TerminalFailure, so playback goes on reporting
// stopped until a later play or seek recovers it.
std::optional<VideoDecoderTerminalEvent> GstreamerVideoDecoder::take_terminal_event() {
    if (!terminal_failure_) return std::nullopt;
    return VideoDecoderTerminalEvent(*std::exchange(terminal_failure_, std::nullopt));
}

// ---- completions ----

bool GstreamerVideoDecoder::process_async_pipeline_completions() {
    if (!worker_) return false;
    bool failure_handled = false;
    if (auto refused = worker_->take_transport_failure()) {
        // The pipeline is in no state the flag can name: the layer stops and
        // says why, as a refused play or pause did when it was set here.
        handoff_->close_direct();
        playing_->store(false);
        record_terminal_failure(refused->to_string());
        failure_handled = true;
    }
    // Each completion is matched by generation to the poll pause, the segment operation or the
    // pending seek. One that matches none of them belongs to a replaced command and is dropped.
    // The function's result says whether a failure was handled, not whether anything completed.
    while (auto completion = worker_->try_recv_completion()) {
        const uint64_t g = completion->generation;
        if (poll_pause_ && poll_pause_->stage == PollPause::Stage::Dispatched &&
            poll_pause_->generation == g) {
            if (!completion->result) {
                fail_poll_pause(poll_pause_->policy,
                                fmt::format("GStreamer poll-owned pause at {}s failed: {}",
                                            base::seconds3(poll_pause_->position),
                                            completion->result.error().to_string()));
                failure_handled = true;
            } else {
                // The finished pause stays recorded as Completed, which keeps is_playing at false.
                poll_pause_ =
                    PollPause{PollPause::Stage::Completed, {}, {}, 0, poll_pause_->policy};
                perf::record_event("video.gstreamer.poll_pause.completed");
            }
        } else if (segment_operation_ &&
                   segment_operation_->stage == SegmentOperation::Stage::InFlight &&
                   segment_operation_->generation == g) {
            auto kind = segment_operation_->kind;
            segment_operation_.reset();
            if (!completion->result) {
                failure_handled |= fail_segment_operation(kind, completion->result.error());
            } else if (kind == AsyncSeekKind::SegmentEnd) {
                // For a segment end, the command's success is not the end of the operation. The
                // record is put back in a waiting stage with a new start time.
                segment_operation_ = SegmentOperation{
                    SegmentOperation::Stage::AwaitingPausedSinkEos, now(), g, 0, kind};
            }
        } else if (auto* a = active_attempt();
                   a && a->command == CommandState::CommandPending && a->generation == g) {
            if (!completion->result) {
                std::string message =
                    fmt::format("GStreamer async {} to {}s failed: {}",
                                a->kind == AsyncSeekKind::LoopRestart ? "loop restart" : "seek",
                                base::seconds3(a->target), completion->result.error().to_string());
                VLOG_WARN(LOG_TARGET, "{}", message);
                // Copied before the reset, which replaces lifecycle_ and with it the attempt that
                // a points to. The message is built earlier for the same reason.
                Duration target = a->target;
                reset_after_failed_async_seek();
                // A waiting target replaces the failed one. If the seek to 3s fails while 8s is
                // deferred, 8s is dispatched and no terminal failure is raised for 3s.
                if (!dispatch_deferred_async_seek_if_ready()) fail_after_operation(message, target);
                failure_handled = true;
            } else {
                const Instant t = now();
                // Accepted is not landed: the attempt stays Active until a frame arrives, and its
                // command time is moved to this moment.
                a->command = CommandState::CommandAccepted;
                a->command_instant = t;
                // An end of stream seen while the command was pending had no usable time, so it is
                // dated from the acceptance.
                if (a->eos_progress == EosProgress::LatchedBeforeCommandComplete) {
                    a->eos_progress = EosProgress::LatchedAt;
                    a->eos_latched_at = t;
                }
                perf::record_duration("video.gstreamer.seek.dispatch_to_command_complete",
                                      t - a->dispatched_at);
                if (a->kind == AsyncSeekKind::LoopRestart) {
                    perf::record_event("video.gstreamer.loop_restart.command_completed");
                }
                if (async_tail_eos_ready_to_promote()) {
                    update_current_frame_while_paused();
                    promote_post_seek_fallback_at_eos();
                }
            }
        }
        dispatch_requested_poll_pause_if_ready();
    }
    // The stall checks run after the queue is drained, so a completion that is already waiting
    // beats its deadline. The requested pause is tried again after them, because an expired
    // operation may have been what blocked it.
    recover_stalled_async_seek();
    expire_stalled_segment_operation();
    dispatch_requested_poll_pause_if_ready();
    expire_stalled_poll_pause();
    return failure_handled;
}

void GstreamerVideoDecoder::recover_stalled_async_seek() {
    auto* a = worker_attempt();
    if (!a || now() < a->stall_deadline()) return;
    // One last look for a frame before declaring a stall. If it lands the attempt, the deferred
    // seek may go at once.
    if (a->command == CommandState::CommandAccepted) {
        update_current_frame_while_paused();
        if (lifecycle_.state != Lifecycle::Active) {
            dispatch_deferred_async_seek_if_ready();
            return;
        }
        // Fetched again because the update above may have changed the attempt behind the old
        // pointer.
        a = worker_attempt();
        if (!a) return;
    }
    // Messages still on the bus may explain or end the wait, so they are handled first. The
    // deadline stays passed, so a later poll comes back here if they settle nothing.
    if (bus_->has_pending()) {
        bus_->wake_if_pending();
        return;
    }
    const bool loop = a->kind == AsyncSeekKind::LoopRestart;
    const Duration target = a->target;
    // Measured from the acceptance when there was one, otherwise from the dispatch. Dispatched at
    // 0s, accepted at 2s and checked at 7s, it reports 5.0s.
    const Duration waited = now() - a->command_accepted_at().value_or(a->dispatched_at);
    std::string message =
        fmt::format("GStreamer async {} to {}s produced no landing frame within {:.1f}s",
                    loop ? "loop restart" : "seek", base::seconds3(target), waited.as_secs_f64());
    VLOG_WARN(LOG_TARGET, "{}", message);
    perf::record_event(loop ? "video.gstreamer.loop_restart.landing_timeout"
                            : "video.gstreamer.seek.landing_timeout");
    // The command is invalidated before the state is reset, so that the abandoned seek does not
    // compete with the deferred one dispatched below.
    invalidate_pending_commands();
    if (poll_pause_pending()) poll_pause_.reset();
    handoff_->clear_before_seek();
    reset_after_failed_async_seek();
    if (!dispatch_deferred_async_seek_if_ready()) fail_after_operation(message, target);
}

void GstreamerVideoDecoder::expire_stalled_segment_operation() {
    // An operation in its waiting stage is not expired here; the limit applies while the worker
    // still owes a completion.
    if (!segment_operation_ || segment_operation_->stage != SegmentOperation::Stage::InFlight)
        return;
    if (now() - segment_operation_->started < STALL_LIMIT) return;
    auto kind = segment_operation_->kind;
    invalidate_pending_commands();
    segment_operation_.reset();
    fail_segment_operation(kind, Error("pipeline operation did not complete before its deadline"));
}

void GstreamerVideoDecoder::expire_stalled_poll_pause() {
    // A pause that is still Requested has no time limit, since its dispatch time has not been set.
    if (!poll_pause_ || poll_pause_->stage != PollPause::Stage::Dispatched) return;
    Duration waited = now() - poll_pause_->dispatched_at;
    if (waited < STALL_LIMIT) return;
    perf::record_event("video.gstreamer.poll_pause.timeout");
    fail_poll_pause(poll_pause_->policy,
                    fmt::format("GStreamer poll-owned pause at {}s did not complete within {:.1f}s",
                                base::seconds3(poll_pause_->position), waited.as_secs_f64()));
}

// Measurement only; it changes no playback state. With 5s on show, a target of 4.95s is in the
// history window, 4.5s is small because the 500ms bound is inclusive, and 3s is large.
void GstreamerVideoDecoder::record_prefetch_history_seek_probe(Duration target) {
    if (!perf::enabled()) return;
    auto visible = handoff_->with_presentation([](FramePresentation& p) -> std::optional<Duration> {
        return p.frame ? std::optional(p.frame->pts()) : std::nullopt;
    });
    if (!visible) {
        perf::record_event("video.gstreamer.prefetch_probe.seek.no_current_frame");
    } else if (target >= *visible) {
        perf::record_event("video.gstreamer.prefetch_probe.seek.forward_or_equal");
    } else {
        Duration back = *visible - target;
        if (back <= Duration::from_millis(100)) {
            perf::record_event("video.gstreamer.prefetch_probe.seek.backward_history_window");
        } else if (back <= Duration::from_millis(500)) {
            perf::record_event("video.gstreamer.prefetch_probe.seek.backward_small");
        } else {
            perf::record_event("video.gstreamer.prefetch_probe.seek.backward_large");
        }
    }
}

}  // namespace vantrel::media::video::gstreamer
