// Segment laps and the end of the clip.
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

// ---- loop and end of stream ----

bool GstreamerVideoDecoder::effective_loop_enabled_for_eos() const {
    auto* a = active_attempt();
    // Any seek floor stops the loop here, a zero one included: the EOS then settles the open seek
    // instead of starting a lap.
    return segment_playback_->looping() && !(a && a->seek_floor);
}

// Unlike the EOS check above, a floor of zero does not stop the lap, since each frame is at or
// past it; with a floor of 3s it does, and the segment is ended instead.
bool GstreamerVideoDecoder::segment_end_loops() const {
    auto* a = active_attempt();
    return segment_playback_->looping() && (!a || !a->seek_floor || a->seek_floor->is_zero());
}

bool GstreamerVideoDecoder::async_tail_eos_ready_to_promote() const {
    auto* a = worker_attempt();
    return a && a->eos_progress == EosProgress::LatchedAt && a->eos_latched_at <= now();
}

void GstreamerVideoDecoder::end_of_stream_path() {
    segment_operation_.reset();
    if (effective_loop_enabled_for_eos()) {
        restart_loop_after_eos();
    } else {
        settle_eos_pause();
    }
}

void GstreamerVideoDecoder::advance_segment_playback() {
    if (lifecycle_.state == Lifecycle::TerminalFailure) return;
    // The order sets priority: a deferred seek first, then a pending loop refresh. While the
    // worker or a poll-owned pause is busy, a finished segment stays pending and is looked at
    // again on a later poll.
    if (dispatch_deferred_async_seek_if_ready()) return;
    if (loop_refresh_pending_) refresh_loop_mode_if_ready();
    if ((segment_operation_ && segment_operation_->stage == SegmentOperation::Stage::InFlight) ||
        poll_pause_pending() || command_pending()) {
        return;
    }
    if (segment_playback_->take_eos()) {
        end_of_stream_path();
        return;
    }
    if (segment_operation_ &&
        segment_operation_->stage == SegmentOperation::Stage::AwaitingPausedSinkEos) {
        // A segment end seeks to the very end, so nothing is left to play; some
        // demuxers never post EOS for it, and the clip must still come to rest.
        if (paused_sink_reached_eos() || now() - segment_operation_->started >= STALL_LIMIT)
            end_of_stream_path();
        return;
    }
    auto done = segment_playback_->pending_done();
    auto reported_end = [&]() -> std::optional<Duration> {
        if (done && std::holds_alternative<DoneAt>(*done)) return std::get<DoneAt>(*done).end;
        return std::nullopt;
    };
    if (segment_end_loops()) {
        if (!playing_flag() || !done) return;
        // Where segment seeks work, the lap goes straight back to zero. Otherwise the segment is
        // ended at its end position, and the loop restarts from the EOS that follows.
        if (segment_playback_->segment_supported()) {
            auto r = dispatch_async_seek_command(Duration::zero(), playing_flag(),
                                                 AsyncSeekKind::SegmentLoop);
            if (!r) fail_segment_operation(AsyncSeekKind::SegmentLoop, r.error());
        } else {
            auto r = dispatch_segment_end(reported_end());
            if (!r) fail_segment_operation(AsyncSeekKind::SegmentEnd, r.error());
        }
        return;
    }
    // A non-flushing seek sent to a paused pipeline whose queues are full can
    // block its sender until playback resumes (matroskademux does), and the
    // worker holds the operation lock meanwhile; so the segment end waits for play.
    if (done && playing_flag()) {
        auto r = dispatch_segment_end(reported_end());
        if (!r) fail_segment_operation(AsyncSeekKind::SegmentEnd, r.error());
    }
}

base::Result<void> GstreamerVideoDecoder::dispatch_segment_end(
    std::optional<Duration> reported_end) {
    // The end position comes from the first source that has one: the completion message, the
    // pipeline's duration, then the stored duration_. A negative duration counts as unknown and is
    // rejected before the unsigned cast.
    std::optional<Duration> end = reported_end;
    if (!end) {
        gint64 d = -1;
        if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &d) && d >= 0) {
            end = Duration::from_nanos(static_cast<uint64_t>(d));
        }
    }
    if (!end) end = duration_;
    if (!end) return base::fail("segment completion supplied no TIME end position");
    return dispatch_async_seek_command(*end, playing_flag(), AsyncSeekKind::SegmentEnd);
}

// With a segment completion pending, the lap is closed through its end; without one there is no
// end to report and the restart goes to zero directly.
base::Result<void> GstreamerVideoDecoder::end_lap_without_segments() {
    auto done = segment_playback_->pending_done();
    if (done) {
        std::optional<Duration> end;
        if (std::holds_alternative<DoneAt>(*done)) end = std::get<DoneAt>(*done).end;
        return dispatch_segment_end(end);
    }
    return dispatch_async_seek_command(Duration::zero(), playing_flag(),
                                       AsyncSeekKind::LoopRestart);
}

// Returns true when playback has failed and false when another operation took over. loops is read
// before the reset, because segment_end_loops() depends on the attempt.
bool GstreamerVideoDecoder::fail_segment_operation(AsyncSeekKind kind, const Error& error) {
    const bool loops = segment_end_loops();
    segment_operation_.reset();
    reset_after_failed_async_seek();
    if (dispatch_deferred_async_seek_if_ready()) return false;
    if (kind == AsyncSeekKind::SegmentEnd && is_seek_refused(error) && loops) {
        if (dispatch_async_seek_command(Duration::zero(), playing_flag(),
                                        AsyncSeekKind::LoopRestart))
            return false;
    } else if (kind == AsyncSeekKind::SegmentLoop && is_seek_refused(error) &&
               !segment_playback_->segment_supported()) {
        // The pipeline has refused the segment loop, so the lap is replaced by what is still
        // wanted: the open seek to its target, else the next lap while looping, else a seek to the
        // poll-pause position.
        base::Result<void> r;
        if (auto* a = active_attempt()) {
            r = dispatch_async_seek_command(a->target, playing_flag(),
                                            AsyncSeekKind::AccurateOperator);
        } else if (segment_playback_->looping()) {
            r = end_lap_without_segments();
        } else {
            r = dispatch_async_seek_command(poll_pause_position(), playing_flag(),
                                            AsyncSeekKind::AccurateOperator);
        }
        if (r) return false;
    }
    std::string message = fmt::format("GStreamer {} pipeline operation failed: {}", kind_name(kind),
                                      error.to_string());
    fail_after_operation(message, poll_pause_position());
    return true;
}

bool GstreamerVideoDecoder::paused_sink_reached_eos() const {
    if (playing_flag()) return false;
    auto [current, pending] = query_state();
    (void)pending;
    if (current != GST_STATE_PAUSED) return false;
    // gst_bin_get_by_name() returns a new reference, so it is adopted and released at scope end. A
    // missing sink or one of another type reads as not at EOS.
    auto sink =
        gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
    return sink && GST_IS_APP_SINK(sink.get()) && gst_app_sink_is_eos(GST_APP_SINK(sink.get()));
}

bool GstreamerVideoDecoder::settle_eos_pause() {
    // The end is latched once, for an accurate seek past zero. If the command is still running no
    // time is stored yet; async_tail_eos_ready_to_promote() accepts LatchedAt alone, so the frame
    // path does not promote the tail before then.
    if (auto* a = worker_attempt(); a && a->kind == AsyncSeekKind::AccurateOperator &&
                                    !a->target.is_zero() &&
                                    a->eos_progress == EosProgress::NotLatched) {
        if (a->command == CommandState::CommandPending) {
            a->eos_progress = EosProgress::LatchedBeforeCommandComplete;
        } else {
            a->eos_progress = EosProgress::LatchedAt;
            a->eos_latched_at = now();
        }
    }
    // Queued frames are drained before the tail is promoted: one at or past the floor lands the
    // seek itself, and one before it becomes a newer tail.
    update_current_frame_while_paused();
    promote_post_seek_fallback_at_eos();
    if (dispatch_deferred_async_seek_if_ready()) return true;
    auto* a = active_attempt();
    // An accurate seek that is still open rests with the seek-landing policy; without one this is
    // the plain end of the clip.
    request_poll_pause(poll_pause_position(), a && a->kind == AsyncSeekKind::AccurateOperator
                                                  ? PollPausePolicy::SeekLanding
                                                  : PollPausePolicy::EndOfStream);
    return false;
}

void GstreamerVideoDecoder::restart_loop_after_eos() {
    auto r =
        dispatch_async_seek_command(Duration::zero(), playing_flag(), AsyncSeekKind::LoopRestart);
    if (r) return;
    std::string message = fmt::format(
        "GStreamer asynchronous loop restart could not be dispatched: {}", r.error().to_string());
    VLOG_WARN(LOG_TARGET, "{}", message);
    reset_after_failed_async_seek();
    fail_after_operation(message, poll_pause_position());
}

void GstreamerVideoDecoder::promote_post_seek_fallback_at_eos() {
    auto* a = active_attempt();
    if (!a || !a->seek_floor || !a->stashed_tail) return;
    // The tail is moved out before settling, because settling discards the attempt that owns it.
    // Frame and position are then set directly and the anchor stays as it was.
    GstreamerDecodedFrame tail = std::move(*a->stashed_tail);
    a->stashed_tail.reset();
    const Duration pts = tail.pts();
    settle_seek_floor_on_landing(pts);
    handoff_->with_presentation([&](FramePresentation& p) {
        p.frame = std::move(tail);
        p.position = pts;
        return 0;
    });
}

}  // namespace vantrel::media::video::gstreamer
