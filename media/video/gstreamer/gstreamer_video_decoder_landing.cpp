// Bus polling, frame landing and the poll that drives both.
#include "media/gst/gst_ref.h"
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

// ---- bus ----

GstreamerVideoDecoder::BusOutcome GstreamerVideoDecoder::poll_bus() {
    // Messages are read until the bus is empty, the limit is hit or an end of stream has handed
    // over to a deferred seek. Their effects go straight into the decoder state; the outcome
    // carries the figures for the metrics.
    BusOutcome outcome;
    bool stop = false;
    while (!stop) {
        // The test comes before the pop, so it fires on the turn after the 64th message even if
        // the bus is then empty: 63 other messages and an error give handled 64 and hit_limit true
        // with nothing left.
        if (outcome.handled >= BUS_DRAIN_LIMIT) {
            outcome.hit_limit = true;
            break;
        }
        auto owned = bus_->pop();
        if (!owned) break;
        GstMessage* message = owned.get();
        ++outcome.handled;
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                if (segment_playback_->tracks_seeks()) {
                    segment_playback_->observe_eos(gst_message_get_seqnum(message));
                } else {
                    handle_untracked_eos(outcome, stop);
                }
                break;
            case GST_MESSAGE_SEGMENT_DONE:
                segment_playback_->observe_segment_done(message);
                if (lifecycle_.state == Lifecycle::TerminalFailure) {
                    perf::record_event("video.gstreamer.eos_ignored_after_terminal_failure");
                }
                break;
            case GST_MESSAGE_ERROR:
                handle_bus_error(message);
                break;
            default:
                break;
        }
    }
    // An empty bus means that whatever was queued before a seek has been read, so the next EOS
    // counts. If messages remain, the owner is woken, since no new message may come to cause
    // another poll.
    if (!bus_->has_pending()) {
        eos_guard_ = false;
    } else {
        bus_->wake_if_pending();
    }
    return outcome;
}

// An EOS taken to be from before a seek is dropped. A worker seek without a floor and without a
// stashed frame drops each one. With the guard set, the first one in a drain is dropped too: EOS,
// seek to 3s, EOS in one drain gives one ignored and one that ends the clip.
void GstreamerVideoDecoder::handle_untracked_eos(BusOutcome& outcome, bool& stop) {
    if (lifecycle_.state == Lifecycle::TerminalFailure) {
        perf::record_event("video.gstreamer.eos_ignored_after_terminal_failure");
        return;
    }
    const auto* a = active_attempt();
    bool stale = false;
    if (a && a->is_worker_command() && !a->seek_floor && !a->stashed_tail) stale = true;
    if (!stale && eos_guard_ && !outcome.stale_eos_ignored) {
        if (!a || (a->seek_floor && !a->seek_floor->is_zero()) ||
            ((!a->seek_floor || a->seek_floor->is_zero()) && !a->stashed_tail)) {
            stale = true;
        }
    }
    if (stale) {
        eos_guard_ = false;
        outcome.stale_eos_ignored = true;
        return;
    }
    if (effective_loop_enabled_for_eos()) {
        restart_loop_after_eos();
    } else if (settle_eos_pause()) {
        // A deferred seek has just been dispatched, so the messages still queued are left for the
        // next poll to judge against the new attempt.
        stop = true;
    }
}

void GstreamerVideoDecoder::handle_bus_error(GstMessage* message) {
    std::string text;
    auto debug = error_debug(message, &text);
    std::string line =
        fmt::format("GStreamer pipeline error: {} ({})", text, base::debug_option_str(debug));
    VLOG_ERROR(LOG_TARGET, "{}", line);
    if (auto decoder = error_source_video_decoder(GST_MESSAGE_SRC(message))) {
        report_hardware_evidence(
            HardwareEvidence{HardwareEvidence::Kind::Failure, {*decoder}, path_, line});
    }
    // Pending work is cleared before the failure is recorded and a pause requested. A deferred
    // seek in particular must go, because the frame step still tries to dispatch one after a
    // terminal failure.
    invalidate_pending_commands();
    if (poll_pause_pending()) poll_pause_.reset();
    playing_->store(false);
    deferred_async_seek_.reset();
    reset_after_failed_async_seek();
    record_terminal_failure(line);
    request_poll_pause(poll_pause_position(), PollPausePolicy::Failure);
}

// ---- frames ----

std::optional<GstreamerDecodedFrame> GstreamerVideoDecoder::latest_decoded_frame() {
    process_async_pipeline_completions();
    poll_bus();
    auto [current, pending] = query_state();
    auto step = latest_frame_for_pipeline_state_with_metrics(current, pending);
    return validate_frame_for_output(std::move(step.frame));
}

std::optional<VideoFrame> GstreamerVideoDecoder::latest_frame() {
    if (output_format_ != GstreamerDecodedFormat::Rgba) return std::nullopt;
    auto f = latest_decoded_frame();
    if (!f) return std::nullopt;
    if (auto* v = std::get_if<VideoFrame>(&f->value)) return std::move(*v);
    return std::nullopt;
}

std::optional<YuvFrame> GstreamerVideoDecoder::latest_yuv_frame() {
    if (output_format_ != GstreamerDecodedFormat::Nv12) return std::nullopt;
    auto f = latest_decoded_frame();
    if (!f) return std::nullopt;
    if (auto* v = std::get_if<YuvFrame>(&f->value)) return std::move(*v);
    return std::nullopt;
}

GstreamerVideoDecoder::FrameStep
GstreamerVideoDecoder::latest_frame_for_pipeline_state_with_metrics(int current, int pending) {
    FrameStep step;
    // Frames advance in a settled PLAYING state. PLAYING on its way to PAUSED matches neither this
    // flag nor the next, so apart from a loop restart no frame is taken then.
    const bool should_advance = current == GST_STATE_PLAYING &&
                                (pending == GST_STATE_VOID_PENDING || pending == GST_STATE_PLAYING);
    const bool presents_paused = current == GST_STATE_PAUSED && pending != GST_STATE_PLAYING;
    const bool frame_can_land =
        lifecycle_.state != Lifecycle::TerminalFailure && !command_pending();
    bool deferred_dispatched = false;
    if (frame_can_land && (awaiting_loop_restart_frame() || should_advance)) {
        auto taken = handoff_->try_take_latest();
        if (!taken) {
            VLOG_WARN(LOG_TARGET, "Failed to drain playing GStreamer frame handoff: {}",
                      taken.error().to_string());
        } else if (*taken) {
            ++step.drained;
            if ((*taken)->presented) {
                step.promoted = true;
            } else {
                ingest_frame(std::move((*taken)->frame), step);
            }
            record_visible_lag_probe();
        }
        deferred_dispatched = dispatch_deferred_async_seek_if_ready();
    } else {
        if (frame_can_land && presents_paused) {
            update_current_frame_while_paused();
        }
        deferred_dispatched = dispatch_deferred_async_seek_if_ready();
    }
    // advance_segment_playback() could start a lap or a segment end right behind a seek that was
    // sent in this step, so it is skipped then.
    if (lifecycle_.state != Lifecycle::TerminalFailure && !deferred_dispatched)
        advance_segment_playback();
    // The wake is rearmed for a seek that the worker has completed and that still waits for its
    // frame; before that, an arriving frame could not land anyway.
    if (auto* a = active_attempt();
        a && a->command != CommandState::CommandPending &&
        (awaiting_loop_restart_frame() || should_advance || presents_paused)) {
        auto r = handoff_->rearm_frame_wake(false);
        if (!r)
            VLOG_WARN(LOG_TARGET, "Failed to rearm GStreamer frame handoff: {}",
                      r.error().to_string());
    }
    if (lifecycle_.state == Lifecycle::Idle || lifecycle_.state == Lifecycle::Landed) {
        const bool consider = !deferred_async_seek_;
        land_current_frame(consider,
                           consider && should_advance && !poll_pause_ && !loop_refresh_pending_);
    }
    // The optional is copied, not moved: the presentation keeps its frame, and a step without a
    // new one returns the last frame again.
    step.frame = handoff_->with_presentation([](FramePresentation& p) { return p.frame; });
    return step;
}

void GstreamerVideoDecoder::record_visible_lag_probe() {
    if (!perf::enabled()) return;
    const Instant t = now();
    // Lag is the clock's position minus the frame's pts. With the anchor at 0, 300ms elapsed and a
    // frame at 200ms the lag is 100ms, which counts as over_100ms. Each call adds to one bucket at
    // most, and a frame ahead of the clock gives zero.
    auto lag = handoff_->with_presentation([&](FramePresentation& p) -> std::optional<Duration> {
        if (!p.frame) return std::nullopt;
        return (t.saturating_duration_since(p.anchor_instant) + p.anchor_position)
            .saturating_sub(p.frame->pts());
    });
    if (!lag) return;
    if (*lag >= Duration::from_millis(250)) {
        perf::record_event("video.gstreamer.prefetch_probe.visible_lag.over_250ms");
    } else if (*lag >= Duration::from_millis(100)) {
        perf::record_event("video.gstreamer.prefetch_probe.visible_lag.over_100ms");
    } else if (*lag >= Duration::from_millis(50)) {
        perf::record_event("video.gstreamer.prefetch_probe.visible_lag.over_50ms");
    }
}

void GstreamerVideoDecoder::ingest_frame(GstreamerDecodedFrame frame, FrameStep& step) {
    if (reject_mismatched_decoded_frame(frame)) return;
    auto* a = active_attempt();
    if (a && a->command == CommandState::CommandPending) return;
    // A frame before the floor is held back as a fallback: for a floor of 9s, a frame at 8.9s is
    // stashed and shown if the stream ends before one at 9s or later arrives.
    if (a && a->seek_floor && frame.pts() < *a->seek_floor) {
        stash_post_seek_fallback(std::move(frame));
        if (async_tail_eos_ready_to_promote()) promote_post_seek_fallback_at_eos();
        return;
    }
    present_landed_frame(std::move(frame), a && a->kind == AsyncSeekKind::LoopRestart);
    step.promoted = true;
}

// A loop restart re-anchors the clock at the lap's first frame; any other
// frame is accepted against the running anchor.
void GstreamerVideoDecoder::present_landed_frame(GstreamerDecodedFrame frame, bool loop_landing) {
    const Duration pts = frame.pts();
    // Settling drops the attempt that the caller's pointer refers to, so loop_landing is passed in
    // as a value worked out beforehand.
    settle_seek_floor_on_landing(pts);
    const Instant t = now();
    handoff_->with_presentation([&](FramePresentation& p) {
        if (loop_landing) {
            p.anchor_instant = t;
            p.anchor_position = pts;
            p.position = pts;
            p.frame = std::move(frame);
        } else {
            p.accept(std::move(frame), t);
        }
        return 0;
    });
}

void GstreamerVideoDecoder::stash_post_seek_fallback(GstreamerDecodedFrame frame) {
    if (auto* a = active_attempt()) a->stashed_tail = std::move(frame);
}

void GstreamerVideoDecoder::update_current_frame_while_paused() {
    if (command_pending()) return;
    for (int i = 0; i < PAUSED_DRAIN_LIMIT; ++i) {
        auto taken = handoff_->take_latest();
        if (!taken) {
            VLOG_WARN(LOG_TARGET, "Failed to drain paused GStreamer frame handoff: {}",
                      taken.error().to_string());
            return;
        }
        if (!*taken) return;
        GstreamerDecodedFrame frame = std::move(**taken);
        // The attempt is fetched anew on each turn because presenting a frame ends it; a pointer
        // kept from the turn before would be stale.
        auto* a = active_attempt();
        if (a && a->seek_floor && frame.pts() < *a->seek_floor) {
            stash_post_seek_fallback(std::move(frame));
            if (async_tail_eos_ready_to_promote()) promote_post_seek_fallback_at_eos();
            continue;
        }
        if (reject_mismatched_decoded_frame(frame)) return;
        present_landed_frame(std::move(frame), a && a->kind == AsyncSeekKind::LoopRestart);
    }
}

void GstreamerVideoDecoder::land_current_frame(bool consider_presented, bool want_direct) {
    auto r = handoff_->land_current(output_format_, consider_presented, want_direct);
    if (!r)
        VLOG_WARN(LOG_TARGET, "Failed to publish the landed GStreamer frame: {}",
                  r.error().to_string());
}

void GstreamerVideoDecoder::settle_seek_floor_on_landing(Duration pts) {
    // Active implies that an attempt is stored, which the next line relies on. From here the
    // attempt lives in the local copy, and active_attempt() pointers held by callers must not be
    // used.
    if (lifecycle_.state != Lifecycle::Active) return;
    SeekAttempt attempt = std::move(*lifecycle_.attempt);
    lifecycle_ = {Lifecycle::Landed, std::nullopt};
    if (!attempt.is_worker_command()) return;
    if (attempt.kind == AsyncSeekKind::LoopRestart)
        perf::record_event("video.gstreamer.loop_restart.frame_landed");
    if (perf::enabled()) {
        const Instant t = now();
        perf::record_event("video.gstreamer.seek.frame_landed");
        perf::record_duration("video.gstreamer.seek.dispatch_to_frame_landed",
                              t - attempt.dispatched_at);
        if (auto accepted = attempt.command_accepted_at()) {
            perf::record_duration("video.gstreamer.seek.command_complete_to_frame_landed",
                                  t - *accepted);
        }
        perf::record_duration("video.gstreamer.seek.target_overshoot",
                              pts.saturating_sub(attempt.target));
    }
    // If the stream had already ended when the frame landed, nothing follows it, so the decoder
    // comes to rest there; a deferred seek will move on instead.
    if (attempt.kind == AsyncSeekKind::AccurateOperator &&
        attempt.eos_progress != EosProgress::NotLatched && !deferred_async_seek_) {
        request_poll_pause(pts, PollPausePolicy::SeekLanding);
    }
}

bool GstreamerVideoDecoder::reject_mismatched_decoded_frame(const GstreamerDecodedFrame& frame) {
    if (frame.format() == output_format_) return false;
    std::string message =
        fmt::format("GStreamer decoded-frame format mismatch: expected {}, received {}",
                    format_label(output_format_), format_label(frame.format()));
    VLOG_ERROR(LOG_TARGET, "{}", message);
    handoff_->clear_before_seek();
    playing_->store(false);
    record_terminal_failure(message);
    request_poll_pause(poll_pause_position(), PollPausePolicy::Failure);
    return true;
}

std::optional<GstreamerDecodedFrame> GstreamerVideoDecoder::validate_frame_for_output(
    std::optional<GstreamerDecodedFrame> frame) {
    if (!frame) return frame;
    if (!reject_mismatched_decoded_frame(*frame)) return frame;
    // A frame can reach the presentation without passing ingest_frame(), so it is checked again on
    // the way out. Clearing it keeps the next poll from returning or rejecting it once more.
    handoff_->with_presentation([](FramePresentation& p) {
        p.frame.reset();
        return 0;
    });
    return std::nullopt;
}

VideoDecoderSnapshot GstreamerVideoDecoder::poll() {
    PollTimes times;
    times.started = perf::metric_now(*clock_);
    // Worker completions are folded in first, so that poll_bus() judges an EOS against the current
    // attempt. The state is queried after the bus, whose messages can lead to a seek or a pause,
    // and frames are handled last.
    process_async_pipeline_completions();
    times.bus_start = perf::metric_now(*clock_);
    BusOutcome bus = poll_bus();
    times.state_start = perf::metric_now(*clock_);
    auto [current, pending] = query_state();
    times.frame_start = perf::metric_now(*clock_);
    FrameStep step = latest_frame_for_pipeline_state_with_metrics(current, pending);
    auto frame = validate_frame_for_output(std::move(step.frame));
    times.frame_end = perf::metric_now(*clock_);

    // A pts has to lie above the last counted one: starting from zero, 0, 40, 40, 80, 120 counts
    // 40, 80 and 120 and logs at 120. The counter then stays at three, so the line appears once.
    if (advanced_frames_ < 3 && step.promoted && frame && frame->pts() > progress_pts_) {
        progress_pts_ = frame->pts();
        if (++advanced_frames_ == 3)
            VLOG_INFO(LOG_TARGET, "{}", display(PlaybackEvidence{Progress{playback_id_}}));
    }

    record_perf_metrics(times, bus, step);

    VideoDecoderSnapshot snapshot;
    snapshot.playing = is_playing();
    snapshot.debug = debug_info_with_playing(snapshot.playing);
    if (frame) snapshot.payload = frame->to_payload();
    // Taken last, so a failure recorded anywhere in this poll is in its snapshot; taking it also
    // clears it, and it is reported once.
    snapshot.terminal_event = take_terminal_event();
    return snapshot;
}

}  // namespace vantrel::media::video::gstreamer
