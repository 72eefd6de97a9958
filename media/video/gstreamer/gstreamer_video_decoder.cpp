#include "media/video/gstreamer/gstreamer_video_decoder.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <thread>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/perf.h"
#include "media/video/gstreamer/lap_continuity.h"
#include "media/video/gstreamer/playback_evidence.h"

namespace vantrel::media::video::gstreamer {

namespace perf = base::perf;
using base::Duration;
using base::Error;
using base::Instant;

namespace {

constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";
constexpr Duration STALL_LIMIT = Duration::from_secs(2);
constexpr uint32_t BUS_DRAIN_LIMIT = 64;
constexpr int PAUSED_DRAIN_LIMIT = 64;

std::string secs3(Duration d) { return fmt::format("{:.3f}", d.as_secs_f64()); }

std::optional<std::string> error_debug(GstMessage* message, std::string* text) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    *text = error && error->message ? error->message : "unknown error";
    std::optional<std::string> out;
    if (debug) out = debug;
    if (error) g_error_free(error);
    g_free(debug);
    return out;
}

std::string optional_debug(const std::optional<std::string>& d) {
    return d ? fmt::format("Some({})", base::debug_str(*d)) : "None";
}

}  // namespace

GstreamerVideoDecoder::GstreamerVideoDecoder(Parts parts)
    : path_(std::move(parts.path)),
      duration_(parts.duration),
      handoff_(std::move(parts.handoff)),
      bus_(std::move(parts.bus)),
      pipeline_(std::move(parts.pipeline)),
      operation_lock_(std::move(parts.operation_lock)),
      playing_(std::move(parts.playing)),
      segment_playback_(std::move(parts.segment_playback)),
      worker_(std::move(parts.worker)),
      playback_id_(parts.playback_id),
      purpose_(parts.purpose),
      output_format_(parts.output_format),
      orientation_(parts.orientation),
      thumbnail_source_size_(parts.thumbnail_source_size),
      installed_decoders_(std::move(parts.installed_decoders)),
      clock_(parts.clock ? parts.clock : &base::SystemClock::instance()) {
    if (pipeline_ && GST_IS_BIN(pipeline_.get())) {
        if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink")) {
            keep_lap_running_time_continuous(sink);
            gst_object_unref(sink);
        }
    }
}

GstreamerVideoDecoder::~GstreamerVideoDecoder() {
    GstElement* pipeline = pipeline_.get();
    if (worker_) {
        auto lock = operation_lock_;
        worker_->settle_before_teardown([pipeline, lock] {
            teardown_pipeline_after_seek_worker_revocation(pipeline, *lock, "decoder drop");
        });
    } else {
        teardown_pipeline(pipeline, "decoder drop");
    }
    // Then the members, in this order: the bus relay detaches before the
    // pipeline reference goes.
    path_.clear();
    handoff_.reset();
    bus_.reset();
    pipeline_.reset();
    operation_lock_.reset();
    worker_.reset();
    playing_.reset();
    lifecycle_ = {};
    terminal_failure_.reset();
    segment_playback_.reset();
}

std::pair<int, int> GstreamerVideoDecoder::query_state() const {
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline_.get(), &current, &pending, 0);
    return {current, pending};
}

std::optional<Instant> GstreamerVideoDecoder::metric_now() const {
    if (!perf::enabled()) return std::nullopt;
    return now();
}

void GstreamerVideoDecoder::record_metric_since(std::string_view key, std::optional<Instant> started) const {
    if (started) perf::record_duration(key, now() - *started);
}

// ---- generation, dispatch and poll-owned pauses ----

Duration GstreamerVideoDecoder::refresh_position(Duration target) const {
    if (duration_ && !duration_->is_zero() && target >= *duration_) {
        Duration d = duration_->saturating_sub(Duration::from_millis(100));
        return Duration::from_millis(d.as_millis_u64());
    }
    return target;
}

void GstreamerVideoDecoder::invalidate_pending_commands() {
    if (worker_) worker_->invalidate_pending_commands();
}

void GstreamerVideoDecoder::complete_explicit_terminal_recovery() {
    if (lifecycle_.state != Lifecycle::TerminalFailure) return;
    terminal_failure_.reset();
    lifecycle_ = {};
    eos_guard_ = true;
}

base::Result<void> GstreamerVideoDecoder::dispatch_async_seek_command(Duration position, bool playing,
                                                                      AsyncSeekKind kind) {
    poll_pause_.reset();
    const bool flushing = flushes(kind);
    if (flushing) {
        if (lifecycle_.state == Lifecycle::Landed) lifecycle_ = {};
        handoff_->clear_before_seek();
    }
    const uint32_t accepted_sequence = segment_playback_->accepted_sequence();
    if (!worker_) return base::fail("GStreamer async seek worker unavailable");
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
            if (!position.is_zero()) floor = position;
        }
        segment_operation_.reset();
        handoff_->with_presentation([&](FramePresentation& p) {
            p.pending_loop_wraps = 0;
            p.anchor_instant = t;
            return 0;
        });
        if (auto* previous = worker_attempt()) {
            perf::record_event(previous->command == CommandState::CommandPending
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
        segment_operation_ = SegmentOperation{SegmentOperation::Stage::InFlight, t, *g, accepted_sequence, kind};
    }
    switch (kind) {
        case AsyncSeekKind::AccurateOperator: perf::record_event("video.gstreamer.seek.async_dispatch"); break;
        case AsyncSeekKind::LoopRestart: perf::record_event("video.gstreamer.loop_restart.async_dispatch"); break;
        case AsyncSeekKind::SegmentLoop: perf::record_event("video.gstreamer.segment_loop.async_dispatch"); break;
        case AsyncSeekKind::SegmentEnd: perf::record_event("video.gstreamer.segment_end.async_dispatch"); break;
    }
    return {};
}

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

void GstreamerVideoDecoder::fail_after_operation(const std::string& message, Duration pause_at) {
    playing_->store(false);
    record_terminal_failure(message);
    request_poll_pause(pause_at, PollPausePolicy::Failure);
}

bool GstreamerVideoDecoder::dispatch_deferred_async_seek_if_ready() {
    if (worker_attempt()) return false;
    if (!deferred_async_seek_) return false;
    Duration target = *std::exchange(deferred_async_seek_, std::nullopt);
    if (lifecycle_.state == Lifecycle::Landed) land_current_frame(true, false);
    perf::record_event("video.gstreamer.seek.deferred_dispatched");
    auto r = dispatch_async_seek_command(target, playing_flag(), AsyncSeekKind::AccurateOperator);
    if (r) return true;
    std::string message = fmt::format("GStreamer deferred seek to {}s could not be dispatched: {}", secs3(target),
                                      r.error().to_string());
    VLOG_WARN(LOG_TARGET, "{}", message);
    reset_after_failed_async_seek();
    fail_after_operation(message, target);
    return false;
}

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

bool GstreamerVideoDecoder::dispatch_requested_poll_pause_if_ready() {
    if (!poll_pause_ || poll_pause_->stage != PollPause::Stage::Requested) return false;
    if ((segment_operation_ && segment_operation_->stage == SegmentOperation::Stage::InFlight) || command_pending()) {
        return false;
    }
    const PollPausePolicy policy = poll_pause_->policy;
    const Duration position = poll_pause_->position;
    if (!worker_) {
        fail_poll_pause(policy, "GStreamer poll-owned pause could not be dispatched because the pipeline worker is "
                                "unavailable");
        return true;
    }
    auto g = worker_->dispatch_pause(position);
    if (!g) {
        fail_poll_pause(policy, fmt::format("GStreamer poll-owned pause at {}s could not be dispatched: {}",
                                            secs3(position), g.error().to_string()));
        return true;
    }
    poll_pause_ = PollPause{PollPause::Stage::Dispatched, position, now(), *g, policy};
    perf::record_event("video.gstreamer.poll_pause.dispatched");
    return false;
}

void GstreamerVideoDecoder::fail_poll_pause(PollPausePolicy policy, const std::string& message) {
    poll_pause_ = PollPause{PollPause::Stage::Failed, {}, {}, 0, policy};
    playing_->store(false);
    if (lifecycle_.state != Lifecycle::TerminalFailure) {
        record_terminal_failure(message);
    } else {
        VLOG_WARN(LOG_TARGET, "{}; preserving the earlier terminal failure", message);
    }
}

Duration GstreamerVideoDecoder::poll_pause_position() {
    return handoff_->with_presentation([](FramePresentation& p) { return p.frame ? p.frame->pts() : p.position; });
}

std::optional<GstreamerVideoDecoder::PollPause> GstreamerVideoDecoder::revoke_poll_pause_before_synchronous_effect() {
    auto remembered = poll_pause_;
    if (poll_pause_ && poll_pause_->stage == PollPause::Stage::Dispatched) invalidate_pending_commands();
    poll_pause_.reset();
    return remembered;
}

void GstreamerVideoDecoder::restore_poll_pause_after_failed_synchronous_effect(std::optional<PollPause> remembered) {
    if (!remembered) return;
    if (remembered->pending()) {
        request_poll_pause(remembered->position, remembered->policy);
    } else {
        poll_pause_ = remembered;
    }
}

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

base::Result<void> GstreamerVideoDecoder::play() {
    auto [guard, poisoned] = operation_lock_->lock();
    if (poisoned) return base::fail("GStreamer operation lock poisoned");
    process_async_pipeline_completions();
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
    const Instant t = now();
    handoff_->with_presentation([&](FramePresentation& p) {
        if (p.frame && p.frame->pts() >= p.anchor_position) {
            p.anchor_instant = t - (p.frame->pts() - p.anchor_position);
        } else {
            p.anchor_instant = t;
        }
        return 0;
    });
    complete_explicit_terminal_recovery();
    return {};
}

base::Result<void> GstreamerVideoDecoder::pause() {
    handoff_->close_direct();
    auto [guard, poisoned] = operation_lock_->lock();
    if (poisoned) return base::fail("GStreamer operation lock poisoned");
    process_async_pipeline_completions();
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

base::Result<void> GstreamerVideoDecoder::seek(Duration position, bool playing) {
    handoff_->close_direct();
    invalidate_pending_commands();
    auto retired_segment = std::exchange(segment_operation_, std::nullopt);
    poll_pause_.reset();
    deferred_async_seek_.reset();
    lifecycle_ = {};
    const std::optional<Instant> started = metric_now();
    Duration target = refresh_position(position);
    record_prefetch_history_seek_probe(target);
    auto [guard, poisoned] = operation_lock_->lock();
    if (poisoned) return base::fail("GStreamer operation lock poisoned");
    if (retired_segment && retired_segment->stage == SegmentOperation::Stage::InFlight &&
        retired_segment->kind == AsyncSeekKind::SegmentLoop &&
        retired_segment->accepted_sequence == segment_playback_->accepted_sequence()) {
        handoff_->with_presentation([](FramePresentation& p) {
            if (p.pending_loop_wraps > 0) --p.pending_loop_wraps;
            return 0;
        });
    }
    bool old = playing_->exchange(playing);
    auto rollback = [&](Error e) -> base::Result<void> {
        playing_->store(old);
        return std::unexpected(std::move(e));
    };
    uint32_t flags_ = is_thumbnail(purpose_) ? (seek_flags::FLUSH | seek_flags::KEY_UNIT | seek_flags::SNAP_BEFORE)
                                             : (seek_flags::FLUSH | seek_flags::ACCURATE);
    flags_ = segment_playback_->seek_flags(flags_);
    if (!playing && (flags_ & seek_flags::FLUSH)) {
        auto paused = set_pipeline_state(pipeline_.get(), GST_STATE_PAUSED);
        if (!paused) return rollback(paused.error().context("failed to pause the pipeline before a paused seek"));
    }
    const std::optional<Instant> clear_start = metric_now();
    handoff_->clear_before_seek();
    record_metric_since("video.gstreamer.seek.clear_handoff", clear_start);
    const std::optional<Instant> send_start = metric_now();
    auto sent = segment_playback_->send(pipeline_.get(), flags_, target);
    if (!sent) return rollback(sent.error().context(fmt::format("failed to seek pipeline to {}s", secs3(target))));
    handoff_->with_presentation([](FramePresentation& p) {
        p.pending_loop_wraps = 0;
        return 0;
    });
    record_metric_since("video.gstreamer.seek.seek_simple", send_start);
    const std::optional<Instant> state_start = metric_now();
    auto restored = set_pipeline_state(pipeline_.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    if (!restored) return rollback(restored.error().context("failed to restore pipeline state after seek"));
    record_metric_since("video.gstreamer.seek.set_state", state_start);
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
    if (!is_thumbnail(purpose_)) attempt.seek_floor = target;
    attempt.kind = AsyncSeekKind::AccurateOperator;
    lifecycle_ = {Lifecycle::Active, std::move(attempt)};
    eos_guard_ = true;
    record_metric_since("video.gstreamer.seek.total", started);
    return {};
}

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
        playing_->store(playing);
        return {};
    }
    return dispatch_async_seek_command(target, playing, AsyncSeekKind::AccurateOperator);
}

bool GstreamerVideoDecoder::seek_settled() const {
    return lifecycle_.state == Lifecycle::Landed && !deferred_async_seek_ && !poll_pause_pending();
}

bool GstreamerVideoDecoder::wait_for_seek_landed(Duration timeout) const {
    // The handle is used by one thread at a time; waiting folds in completions and frames.
    auto* self = const_cast<GstreamerVideoDecoder*>(this);
    const Instant deadline = Instant::now() + timeout;
    for (;;) {
        if (self->process_async_pipeline_completions()) return false;
        (void)self->latest_decoded_frame();
        switch (lifecycle_.state) {
            case Lifecycle::TerminalFailure: return false;
            case Lifecycle::Active: break;
            case Lifecycle::Idle:
            case Lifecycle::Landed: {
                bool waiting = deferred_async_seek_ ||
                               (poll_pause_pending() && poll_pause_->policy == PollPausePolicy::SeekLanding);
                if (!waiting) return true;
                break;
            }
        }
        if (Instant::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void GstreamerVideoDecoder::set_loop_enabled(bool enabled) {
    bool previous = segment_playback_->set_looping(enabled);
    if (previous == enabled || lifecycle_.state == Lifecycle::TerminalFailure) return;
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
    auto position = handoff_->loop_off_position();
    loop_refresh_pending_ = false;
    if (!position) return;
    bool playing = playing_flag() && !poll_pause_;
    auto r = dispatch_async_seek_command(*position, playing, AsyncSeekKind::AccurateOperator);
    if (!r) fail_segment_operation(AsyncSeekKind::AccurateOperator, r.error());
}

void GstreamerVideoDecoder::set_publish_pixels(bool publish) {
    if (output_format_ != GstreamerDecodedFormat::Nv12Dmabuf) handoff_->set_publish_pixels(publish);
}

bool GstreamerVideoDecoder::attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) {
    auto r = handoff_->attach_sink(std::move(sink));
    if (!r) {
        VLOG_WARN(LOG_TARGET, "Failed to attach a GStreamer frame sink: {}", r.error().to_string());
        return false;
    }
    if (!deferred_async_seek_ && (lifecycle_.state == Lifecycle::Idle || lifecycle_.state == Lifecycle::Landed)) {
        land_current_frame(true, false);
    }
    return true;
}

bool GstreamerVideoDecoder::is_playing() const {
    if (lifecycle_.state == Lifecycle::TerminalFailure || poll_pause_) return false;
    if (deferred_async_seek_ || worker_attempt()) return playing_flag();
    if (awaiting_loop_restart_frame()) return true;
    auto [current, pending] = query_state();
    return pending == GST_STATE_PLAYING || (pending == GST_STATE_VOID_PENDING && current == GST_STATE_PLAYING);
}

std::optional<base::Instant> GstreamerVideoDecoder::poll_deadline() const {
    std::optional<Instant> earliest;
    auto consider = [&](Instant t) {
        if (!earliest || t < *earliest) earliest = t;
    };
    if (auto* a = worker_attempt()) consider(a->stall_deadline());
    if (segment_operation_) consider(segment_operation_->started + STALL_LIMIT);
    if (poll_pause_ && poll_pause_->stage == PollPause::Stage::Dispatched) consider(poll_pause_->dispatched_at + STALL_LIMIT);
    return earliest;
}

std::optional<VideoDecoderTerminalEvent> GstreamerVideoDecoder::take_terminal_event() {
    if (!terminal_failure_) return std::nullopt;
    return VideoDecoderTerminalEvent(*std::exchange(terminal_failure_, std::nullopt));
}

// ---- completions ----

bool GstreamerVideoDecoder::process_async_pipeline_completions() {
    if (!worker_) return false;
    bool failure_handled = false;
    while (auto completion = worker_->try_recv_completion()) {
        const uint64_t g = completion->generation;
        if (poll_pause_ && poll_pause_->stage == PollPause::Stage::Dispatched && poll_pause_->generation == g) {
            if (!completion->result) {
                fail_poll_pause(poll_pause_->policy, fmt::format("GStreamer poll-owned pause at {}s failed: {}",
                                                                 secs3(poll_pause_->position),
                                                                 completion->result.error().to_string()));
                failure_handled = true;
            } else {
                poll_pause_ = PollPause{PollPause::Stage::Completed, {}, {}, 0, poll_pause_->policy};
                perf::record_event("video.gstreamer.poll_pause.completed");
            }
        } else if (segment_operation_ && segment_operation_->stage == SegmentOperation::Stage::InFlight &&
                   segment_operation_->generation == g) {
            auto kind = segment_operation_->kind;
            segment_operation_.reset();
            if (!completion->result) {
                failure_handled |= fail_segment_operation(kind, completion->result.error());
            } else if (kind == AsyncSeekKind::SegmentEnd) {
                segment_operation_ =
                    SegmentOperation{SegmentOperation::Stage::AwaitingPausedSinkEos, now(), g, 0, kind};
            }
        } else if (auto* a = active_attempt(); a && a->command == CommandState::CommandPending && a->generation == g) {
            if (!completion->result) {
                std::string message = fmt::format(
                    "GStreamer async {} to {}s failed: {}",
                    a->kind == AsyncSeekKind::LoopRestart ? "loop restart" : "seek", secs3(a->target),
                    completion->result.error().to_string());
                VLOG_WARN(LOG_TARGET, "{}", message);
                Duration target = a->target;
                reset_after_failed_async_seek();
                if (!dispatch_deferred_async_seek_if_ready()) fail_after_operation(message, target);
                failure_handled = true;
            } else {
                const Instant t = now();
                a->command = CommandState::CommandAccepted;
                a->command_instant = t;
                if (a->eos_progress == EosProgress::LatchedBeforeCommandComplete) {
                    a->eos_progress = EosProgress::LatchedAt;
                    a->eos_latched_at = t;
                }
                perf::record_duration("video.gstreamer.seek.dispatch_to_command_complete", t - a->dispatched_at);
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
    recover_stalled_async_seek();
    expire_stalled_segment_operation();
    dispatch_requested_poll_pause_if_ready();
    expire_stalled_poll_pause();
    return failure_handled;
}

void GstreamerVideoDecoder::recover_stalled_async_seek() {
    auto* a = worker_attempt();
    if (!a || now() < a->stall_deadline()) return;
    if (a->command == CommandState::CommandAccepted) {
        update_current_frame_while_paused();
        if (lifecycle_.state != Lifecycle::Active) {
            dispatch_deferred_async_seek_if_ready();
            return;
        }
        a = worker_attempt();
        if (!a) return;
    }
    if (bus_->has_pending()) {
        bus_->wake_if_pending();
        return;
    }
    const bool loop = a->kind == AsyncSeekKind::LoopRestart;
    const Duration target = a->target;
    const Duration waited = now() - a->command_accepted_at().value_or(a->dispatched_at);
    std::string message = fmt::format("GStreamer async {} to {}s produced no landing frame within {:.1f}s",
                                      loop ? "loop restart" : "seek", secs3(target), waited.as_secs_f64());
    VLOG_WARN(LOG_TARGET, "{}", message);
    perf::record_event(loop ? "video.gstreamer.loop_restart.landing_timeout" : "video.gstreamer.seek.landing_timeout");
    invalidate_pending_commands();
    if (poll_pause_pending()) poll_pause_.reset();
    handoff_->clear_before_seek();
    reset_after_failed_async_seek();
    if (!dispatch_deferred_async_seek_if_ready()) fail_after_operation(message, target);
}

void GstreamerVideoDecoder::expire_stalled_segment_operation() {
    if (!segment_operation_ || segment_operation_->stage != SegmentOperation::Stage::InFlight) return;
    if (now() - segment_operation_->started < STALL_LIMIT) return;
    auto kind = segment_operation_->kind;
    invalidate_pending_commands();
    segment_operation_.reset();
    fail_segment_operation(kind, Error("pipeline operation did not complete before its deadline"));
}

void GstreamerVideoDecoder::expire_stalled_poll_pause() {
    if (!poll_pause_ || poll_pause_->stage != PollPause::Stage::Dispatched) return;
    Duration waited = now() - poll_pause_->dispatched_at;
    if (waited < STALL_LIMIT) return;
    perf::record_event("video.gstreamer.poll_pause.timeout");
    fail_poll_pause(poll_pause_->policy, fmt::format("GStreamer poll-owned pause at {}s did not complete within {:.1f}s",
                                                     secs3(poll_pause_->position), waited.as_secs_f64()));
}

void GstreamerVideoDecoder::record_prefetch_history_seek_probe(Duration target) {
    if (!perf::enabled()) return;
    auto visible = handoff_->with_presentation(
        [](FramePresentation& p) -> std::optional<Duration> { return p.frame ? std::optional(p.frame->pts()) : std::nullopt; });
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

// ---- loop and end of stream ----

bool GstreamerVideoDecoder::effective_loop_enabled_for_eos() const {
    auto* a = active_attempt();
    return segment_playback_->looping() && !(a && a->seek_floor);
}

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
    if (segment_operation_ && segment_operation_->stage == SegmentOperation::Stage::AwaitingPausedSinkEos) {
        // A segment end seeks to the very end, so nothing is left to play; some
        // demuxers never post EOS for it, and the clip must still come to rest.
        if (paused_sink_reached_eos() || now() - segment_operation_->started >= STALL_LIMIT) end_of_stream_path();
        return;
    }
    auto done = segment_playback_->pending_done();
    auto reported_end = [&]() -> std::optional<Duration> {
        if (done && std::holds_alternative<DoneAt>(*done)) return std::get<DoneAt>(*done).end;
        return std::nullopt;
    };
    if (segment_end_loops()) {
        if (!playing_flag() || !done) return;
        if (segment_playback_->segment_supported()) {
            auto r = dispatch_async_seek_command(Duration::zero(), playing_flag(), AsyncSeekKind::SegmentLoop);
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

base::Result<void> GstreamerVideoDecoder::dispatch_segment_end(std::optional<Duration> reported_end) {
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

base::Result<void> GstreamerVideoDecoder::end_lap_without_segments() {
    auto done = segment_playback_->pending_done();
    if (done) {
        std::optional<Duration> end;
        if (std::holds_alternative<DoneAt>(*done)) end = std::get<DoneAt>(*done).end;
        return dispatch_segment_end(end);
    }
    return dispatch_async_seek_command(Duration::zero(), playing_flag(), AsyncSeekKind::LoopRestart);
}

bool GstreamerVideoDecoder::fail_segment_operation(AsyncSeekKind kind, const Error& error) {
    const bool loops = segment_end_loops();
    segment_operation_.reset();
    reset_after_failed_async_seek();
    if (dispatch_deferred_async_seek_if_ready()) return false;
    if (kind == AsyncSeekKind::SegmentEnd && is_seek_refused(error) && loops) {
        if (dispatch_async_seek_command(Duration::zero(), playing_flag(), AsyncSeekKind::LoopRestart)) return false;
    } else if (kind == AsyncSeekKind::SegmentLoop && is_seek_refused(error) && !segment_playback_->segment_supported()) {
        base::Result<void> r;
        if (auto* a = active_attempt()) {
            r = dispatch_async_seek_command(a->target, playing_flag(), AsyncSeekKind::AccurateOperator);
        } else if (segment_playback_->looping()) {
            r = end_lap_without_segments();
        } else {
            r = dispatch_async_seek_command(poll_pause_position(), playing_flag(), AsyncSeekKind::AccurateOperator);
        }
        if (r) return false;
    }
    std::string message = fmt::format("GStreamer {} pipeline operation failed: {}", kind_name(kind), error.to_string());
    fail_after_operation(message, poll_pause_position());
    return true;
}

bool GstreamerVideoDecoder::paused_sink_reached_eos() const {
    if (playing_flag()) return false;
    auto [current, pending] = query_state();
    (void)pending;
    if (current != GST_STATE_PAUSED) return false;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink");
    if (!sink) return false;
    bool eos = GST_IS_APP_SINK(sink) && gst_app_sink_is_eos(GST_APP_SINK(sink));
    gst_object_unref(sink);
    return eos;
}

bool GstreamerVideoDecoder::settle_eos_pause() {
    if (auto* a = worker_attempt();
        a && a->kind == AsyncSeekKind::AccurateOperator && !a->target.is_zero() && a->eos_progress == EosProgress::NotLatched) {
        if (a->command == CommandState::CommandPending) {
            a->eos_progress = EosProgress::LatchedBeforeCommandComplete;
        } else {
            a->eos_progress = EosProgress::LatchedAt;
            a->eos_latched_at = now();
        }
    }
    update_current_frame_while_paused();
    promote_post_seek_fallback_at_eos();
    if (dispatch_deferred_async_seek_if_ready()) return true;
    auto* a = active_attempt();
    request_poll_pause(poll_pause_position(), a && a->kind == AsyncSeekKind::AccurateOperator
                                                  ? PollPausePolicy::SeekLanding
                                                  : PollPausePolicy::EndOfStream);
    return false;
}

void GstreamerVideoDecoder::restart_loop_after_eos() {
    auto r = dispatch_async_seek_command(Duration::zero(), playing_flag(), AsyncSeekKind::LoopRestart);
    if (r) return;
    std::string message =
        fmt::format("GStreamer asynchronous loop restart could not be dispatched: {}", r.error().to_string());
    VLOG_WARN(LOG_TARGET, "{}", message);
    reset_after_failed_async_seek();
    fail_after_operation(message, poll_pause_position());
}

void GstreamerVideoDecoder::promote_post_seek_fallback_at_eos() {
    auto* a = active_attempt();
    if (!a || !a->seek_floor || !a->stashed_tail) return;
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

// ---- bus ----

GstreamerVideoDecoder::BusOutcome GstreamerVideoDecoder::poll_bus() {
    BusOutcome outcome;
    bool stop = false;
    while (!stop) {
        if (outcome.handled >= BUS_DRAIN_LIMIT) {
            outcome.hit_limit = true;
            break;
        }
        GstMessage* message = bus_->pop();
        if (!message) break;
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
            case GST_MESSAGE_ERROR: handle_bus_error(message); break;
            default: break;
        }
        gst_message_unref(message);
    }
    if (!bus_->has_pending()) {
        eos_guard_ = false;
    } else {
        bus_->wake_if_pending();
    }
    return outcome;
}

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
        stop = true;
    }
}

void GstreamerVideoDecoder::handle_bus_error(GstMessage* message) {
    std::string text;
    auto debug = error_debug(message, &text);
    std::string line = fmt::format("GStreamer pipeline error: {} ({})", text, optional_debug(debug));
    VLOG_ERROR(LOG_TARGET, "{}", line);
    if (auto decoder = error_source_video_decoder(GST_MESSAGE_SRC(message))) {
        report_hardware_evidence(HardwareEvidence{HardwareEvidence::Kind::Failure, {*decoder}, path_, line});
    }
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

GstreamerVideoDecoder::FrameStep GstreamerVideoDecoder::latest_frame_for_pipeline_state_with_metrics(int current,
                                                                                                     int pending) {
    FrameStep step;
    const bool should_advance = current == GST_STATE_PLAYING &&
                                (pending == GST_STATE_VOID_PENDING || pending == GST_STATE_PLAYING);
    const bool presents_paused = current == GST_STATE_PAUSED && pending != GST_STATE_PLAYING;
    const bool frame_can_land = lifecycle_.state != Lifecycle::TerminalFailure && !command_pending();
    bool deferred_dispatched = false;
    if (frame_can_land && (awaiting_loop_restart_frame() || should_advance)) {
        auto taken = handoff_->try_take_latest();
        if (!taken) {
            VLOG_WARN(LOG_TARGET, "Failed to drain playing GStreamer frame handoff: {}", taken.error().to_string());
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
    if (lifecycle_.state != Lifecycle::TerminalFailure && !deferred_dispatched) advance_segment_playback();
    if (auto* a = active_attempt(); a && a->command != CommandState::CommandPending &&
                                    (awaiting_loop_restart_frame() || should_advance || presents_paused)) {
        auto r = handoff_->rearm_frame_wake(false);
        if (!r) VLOG_WARN(LOG_TARGET, "Failed to rearm GStreamer frame handoff: {}", r.error().to_string());
    }
    if (lifecycle_.state == Lifecycle::Idle || lifecycle_.state == Lifecycle::Landed) {
        const bool consider = !deferred_async_seek_;
        land_current_frame(consider, consider && should_advance && !poll_pause_ && !loop_refresh_pending_);
    }
    step.frame = handoff_->with_presentation([](FramePresentation& p) { return p.frame; });
    return step;
}

void GstreamerVideoDecoder::record_visible_lag_probe() {
    if (!perf::enabled()) return;
    const Instant t = now();
    auto lag = handoff_->with_presentation([&](FramePresentation& p) -> std::optional<Duration> {
        if (!p.frame) return std::nullopt;
        return (t.saturating_duration_since(p.anchor_instant) + p.anchor_position).saturating_sub(p.frame->pts());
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
            VLOG_WARN(LOG_TARGET, "Failed to drain paused GStreamer frame handoff: {}", taken.error().to_string());
            return;
        }
        if (!*taken) return;
        GstreamerDecodedFrame frame = std::move(**taken);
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
    if (!r) VLOG_WARN(LOG_TARGET, "Failed to publish the landed GStreamer frame: {}", r.error().to_string());
}

void GstreamerVideoDecoder::settle_seek_floor_on_landing(Duration pts) {
    if (lifecycle_.state != Lifecycle::Active) return;
    SeekAttempt attempt = std::move(*lifecycle_.attempt);
    lifecycle_ = {Lifecycle::Landed, std::nullopt};
    if (!attempt.is_worker_command()) return;
    if (attempt.kind == AsyncSeekKind::LoopRestart) perf::record_event("video.gstreamer.loop_restart.frame_landed");
    if (perf::enabled()) {
        const Instant t = now();
        perf::record_event("video.gstreamer.seek.frame_landed");
        perf::record_duration("video.gstreamer.seek.dispatch_to_frame_landed", t - attempt.dispatched_at);
        if (auto accepted = attempt.command_accepted_at()) {
            perf::record_duration("video.gstreamer.seek.command_complete_to_frame_landed", t - *accepted);
        }
        perf::record_duration("video.gstreamer.seek.target_overshoot", pts.saturating_sub(attempt.target));
    }
    if (attempt.kind == AsyncSeekKind::AccurateOperator && attempt.eos_progress != EosProgress::NotLatched &&
        !deferred_async_seek_) {
        request_poll_pause(pts, PollPausePolicy::SeekLanding);
    }
}

bool GstreamerVideoDecoder::reject_mismatched_decoded_frame(const GstreamerDecodedFrame& frame) {
    if (frame.format() == output_format_) return false;
    std::string message = fmt::format("GStreamer decoded-frame format mismatch: expected {}, received {}",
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
    handoff_->with_presentation([](FramePresentation& p) {
        p.frame.reset();
        return 0;
    });
    return std::nullopt;
}

// ---- diagnostics and poll ----

std::optional<VideoDebugInfo> GstreamerVideoDecoder::debug_info_with_playing(bool playing) const {
    struct Seen {
        std::pair<uint32_t, uint32_t> size;
        Duration pts;
        Instant anchor_instant;
        Duration anchor_position;
    };
    auto seen = handoff_->with_presentation([](FramePresentation& p) -> std::optional<Seen> {
        if (!p.frame) return std::nullopt;
        return Seen{p.frame->dimensions(), p.frame->pts(), p.anchor_instant, p.anchor_position};
    });
    if (!seen) return std::nullopt;
    auto [width, height] = thumbnail_source_size_.value_or(seen->size);
    Duration position = seen->pts;
    bool seek_pending = false;
    const bool loop_restart = awaiting_loop_restart_frame();
    if (deferred_async_seek_) {
        position = *deferred_async_seek_;
        seek_pending = true;
    } else if (auto* a = active_attempt()) {
        position = a->target;
        seek_pending = true;
    } else {
        seek_pending = poll_pause_pending();
    }
    if (loop_restart) position = Duration::zero();
    Duration offset = Duration::zero();
    if (!loop_restart) {
        offset = playing ? now().saturating_duration_since(seen->anchor_instant)
                         : position.saturating_sub(seen->anchor_position);
    }
    VideoDebugInfo info;
    info.position = position;
    info.anchor_elapsed = offset;
    info.duration = duration_;
    info.pending_seeks = seek_pending ? 1 : 0;
    info.width = width;
    info.height = height;
    info.seeking = seek_pending;
    info.looping = segment_playback_->looping();
    info.playing = playing;
    return info;
}

std::optional<VideoDebugInfo> GstreamerVideoDecoder::debug_info() const { return debug_info_with_playing(is_playing()); }

void GstreamerVideoDecoder::record_perf_metrics(const PollTimes& times, const BusOutcome& bus, const FrameStep& step) {
    if (!times.started) return;
    perf::record_event("video.gstreamer.poll");
    perf::record_duration("video.gstreamer.poll.total", *times.frame_end - *times.started);
    perf::record_duration("video.gstreamer.poll.bus", *times.state_start - *times.bus_start);
    perf::record_duration("video.gstreamer.poll.state_query", *times.frame_start - *times.state_start);
    perf::record_duration("video.gstreamer.poll.frame", *times.frame_end - *times.frame_start);
    if (bus.handled) perf::record_event_count("video.gstreamer.bus.message", bus.handled);
    if (step.drained) perf::record_event_count("video.gstreamer.frame.drained", step.drained);
    if (bus.hit_limit) perf::record_event("video.gstreamer.bus.hit_limit");
    if (bus.stale_eos_ignored) perf::record_event("video.gstreamer.bus.stale_eos_ignored");
    if (step.promoted) perf::record_event("video.gstreamer.frame.promoted_due");
}

VideoDecoderSnapshot GstreamerVideoDecoder::poll() {
    PollTimes times;
    times.started = metric_now();
    process_async_pipeline_completions();
    times.bus_start = metric_now();
    BusOutcome bus = poll_bus();
    times.state_start = metric_now();
    auto [current, pending] = query_state();
    times.frame_start = metric_now();
    FrameStep step = latest_frame_for_pipeline_state_with_metrics(current, pending);
    auto frame = validate_frame_for_output(std::move(step.frame));
    times.frame_end = metric_now();

    if (advanced_frames_ < 3 && step.promoted && frame && frame->pts() > progress_pts_) {
        progress_pts_ = frame->pts();
        if (++advanced_frames_ == 3) VLOG_INFO(LOG_TARGET, "{}", display(PlaybackEvidence{Progress{playback_id_}}));
    }

    record_perf_metrics(times, bus, step);

    VideoDecoderSnapshot snapshot;
    snapshot.playing = is_playing();
    snapshot.debug = debug_info_with_playing(snapshot.playing);
    if (frame) snapshot.payload = frame->to_payload();
    snapshot.terminal_event = take_terminal_event();
    return snapshot;
}

}  // namespace vantrel::media::video::gstreamer
