#include "media/video/hap/native_hap_decoder.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/perf/perf.h"
#include "media/video/hap/hap_container.h"

namespace vantrel::media::video::hap {

using base::Duration;
using base::fail;
using base::Instant;

namespace {

constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer::native_hap";
constexpr GstClockTime PREROLL_WAIT = 5 * GST_SECOND;

VideoOrientation orientation_of(GstElement* appsink) {
    VideoOrientation out = VideoOrientation::Upright;
    GstPad* pad = gst_element_get_static_pad(appsink, "sink");
    if (!pad) return out;
    if (GstEvent* ev = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, 0)) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(ev, &tags);
        gchar* value = nullptr;
        if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &value)) {
            std::string_view v = value;
            if (v == "rotate-90") out = VideoOrientation::Clockwise90;
            if (v == "rotate-180") out = VideoOrientation::Clockwise180;
            if (v == "rotate-270") out = VideoOrientation::Clockwise270;
            g_free(value);
        }
        gst_event_unref(ev);
    }
    gst_object_unref(pad);
    return out;
}

}  // namespace

base::Result<void> InlineNativeHapOperationRunner::run(GstElement* pipeline,
                                                       const NativeHapPipelineCommand& command) {
    std::lock_guard lock(operation_lock_);
    if (command.seek_target) {
        int flags = command.accurate ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT;
        if (command.flush) flags |= GST_SEEK_FLAG_FLUSH;
        if (command.segment) flags |= GST_SEEK_FLAG_SEGMENT;
        if (!gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET,
                              gint64(command.seek_target->as_nanos_u64()), GST_SEEK_TYPE_NONE, -1)) {
            return fail(command.segment ? "GStreamer refused the native HAP segment seek"
                                        : "GStreamer refused the native HAP seek");
        }
    }
    if (command.state != NativeHapPipelineCommand::State::Keep) {
        GstState state = command.state == NativeHapPipelineCommand::State::Playing ? GST_STATE_PLAYING
                                                                                   : GST_STATE_PAUSED;
        if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE) {
            return fail(state == GST_STATE_PLAYING ? "failed to start native HAP packet pipeline"
                                                   : "failed to pause native HAP packet pipeline");
        }
    }
    return {};
}

Duration frame_refresh_position_for_seek(Duration target, std::optional<Duration> duration) {
    if (duration && !duration->is_zero() && target >= *duration) {
        return Duration::from_millis((*duration - Duration::from_millis(100)).as_millis_u64());
    }
    return target;
}

base::Result<std::unique_ptr<GstreamerNativeHapDecoder>> GstreamerNativeHapDecoder::open(
    std::string_view path, Wake wake, std::unique_ptr<NativeHapOperationRunner> runner) {
    if (auto init = ensure_gstreamer(); !init) return std::unexpected(init.error());
    auto container = read_hap_container_info(path);
    auto opened = open_hap_packet_pipeline(path);
    if (!opened) return std::unexpected(opened.error());
    std::unique_ptr<GstreamerNativeHapDecoder> d(new GstreamerNativeHapDecoder());
    d->pipeline_ = std::move(*opened);
    d->runner_ = std::move(runner);
    auto rollback = [&](std::string message) -> base::Result<std::unique_ptr<GstreamerNativeHapDecoder>> {
        d->worker_.reset();
        d->pipeline_.teardown("native HAP startup rollback");
        return fail(std::move(message));
    };
    GstElement* pipeline = d->pipeline_.pipeline();
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        return rollback("failed to preroll native HAP packet pipeline");
    }
    GstSample* preroll = gst_app_sink_try_pull_preroll(GST_APP_SINK(d->pipeline_.appsink()), PREROLL_WAIT);
    if (!preroll) return rollback("timed out waiting for first native HAP packet");
    auto parser = GstreamerHapSampleParser::create(gst_sample_get_caps(preroll),
                                                   container ? container->transfer : std::nullopt);
    if (!parser) {
        gst_sample_unref(preroll);
        return rollback("invalid GStreamer HAP preroll caps");
    }
    auto first = parser->frame(preroll);
    gst_sample_unref(preroll);
    if (!first) return rollback(first.error().to_string());
    std::vector<HapTextureFormat> formats;
    for (const auto& p : first->payload.planes) formats.push_back(p.format);
    auto support = native_hap_frame_support(formats, first->color_transfer.is_hdr());
    if (support != NativeHapFrameSupport::Supported) {
        return rollback(fmt::format("native HAP frame is unsupported: {}", native_hap_frame_support_text(support)));
    }
    d->first_frame_ = *first;
    d->orientation_ = orientation_of(d->pipeline_.appsink());
    if (auto entered = d->runner_->run(pipeline, {Duration::zero(), false, NativeHapPipelineCommand::State::Keep,
                                                  true, true});
        !entered) {
        VLOG_WARN(LOG_TARGET, "GStreamer native HAP could not enter segment playback for {}: {}", path,
                  entered.error().to_string());
        d->segments_ = false;
    }
    gint64 duration = 0;
    if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0) {
        d->duration_ = Duration::from_nanos(uint64_t(duration));
    }
    d->gate_ = std::make_shared<NativeHapPublicationGate>();
    d->floor_ = std::make_shared<NativeHapSeekFloor>();
    d->bus_ = gst_element_get_bus(pipeline);
    if (!d->bus_) return rollback("no bus on native HAP packet pipeline");
    d->bus_wake_ = std::make_shared<Wake>(wake);
    // Segment-done and errors come from streaming threads: wake the runtime so
    // that the next lap is queued in time.
    gst_bus_set_sync_handler(
        d->bus_,
        [](GstBus*, GstMessage*, gpointer data) -> GstBusSyncReply {
            auto* w = static_cast<Wake*>(data);
            if (*w) (*w)();
            return GST_BUS_PASS;
        },
        d->bus_wake_.get(), nullptr);
    d->handoff_ = std::make_shared<NativeHapWorkerHandoff>(*first, Instant::now(), std::move(wake),
                                                           NativeHapWorkerHandoff::RecordDelivery{},
                                                           std::nullopt);
    if (auto started = d->runner_->run(pipeline, {std::nullopt, true, NativeHapPipelineCommand::State::Playing});
        !started) {
        return rollback(started.error().to_string());
    }
    auto worker = NativeHapSampleWorker::start(d->pipeline_.appsink(), std::move(*parser), d->handoff_,
                                               d->floor_, d->gate_);
    if (!worker) return rollback(worker.error().to_string());
    d->worker_.emplace(std::move(*worker));
    VLOG_INFO(LOG_TARGET, "Opened native HAP packet decoder for {}", path);
    return d;
}

GstreamerNativeHapDecoder::~GstreamerNativeHapDecoder() {
    if (gate_) gate_->revoke_seek_reopen();
    worker_.reset();  // shuts the gate down and joins the sample thread
    pipeline_.teardown("native HAP decoder dropped");
    if (bus_) {
        gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
        gst_object_unref(bus_);
    }
}

base::Result<void> GstreamerNativeHapDecoder::run_flushing_seek(Duration target, bool accurate) {
    NativeHapPipelineCommand command{target, accurate, NativeHapPipelineCommand::State::Playing, segments_, true};
    auto r = runner_->run(pipeline_.pipeline(), command);
    if (!r && segments_) {
        // Segment seeks refused: retry plainly and loop by restarts from now on.
        segments_ = false;
        command.segment = false;
        r = runner_->run(pipeline_.pipeline(), command);
    }
    return r;
}

void GstreamerNativeHapDecoder::drain_bus() {
    if (!bus_) return;
    for (int i = 0; i < 64; ++i) {
        GstMessage* msg = gst_bus_pop_filtered(bus_, GstMessageType(GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_ERROR));
        if (!msg) return;
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            record_failure(fmt::format("GStreamer native HAP pipeline error: {}", err ? err->message : "unknown"));
            if (err) g_error_free(err);
        } else {
            // Handled once no seek is pending: a seek near the end may finish
            // its segment before its landing frame is seen.
            GstFormat format;
            gint64 position = 0;
            gst_message_parse_segment_done(msg, &format, &position);
            segment_done_ = Duration::from_nanos(uint64_t(std::max<gint64>(position, 0)));
        }
        gst_message_unref(msg);
    }
}

void GstreamerNativeHapDecoder::advance_segment() {
    if (!segment_done_ || pending_seek_ || failure_) return;
    const Duration done = *segment_done_;
    segment_done_.reset();
    if (looping_ && playing_) {
        // Gapless: queue the next lap without flushing what is in flight.
        base::perf::record_event("video.gstreamer.native_hap.segment_loop");
        auto r = handoff_->dispatch_with_reserved_lap([&] {
            return runner_->run(pipeline_.pipeline(),
                                {Duration::zero(), false, NativeHapPipelineCommand::State::Keep, true, false});
        });
        if (!r) {
            segments_ = false;
            (void)run_seek(Duration::zero(), true, false);
        }
    } else if (playing_) {
        // The segment is over without a loop: seek on from where it ended
        // without the segment flag, so the stream ends after what is queued.
        // (Stopped or failed, nothing is owed: the picture stays.)
        auto r = runner_->run(pipeline_.pipeline(),
                              {done, false, NativeHapPipelineCommand::State::Keep, false, false});
        if (!r) {
            end_of_clip_ = true;
            playing_ = false;
        }
    }
}

void GstreamerNativeHapDecoder::record_failure(std::string message, bool requires_reopen) {
    VLOG_WARN(LOG_TARGET, "GStreamer native HAP decoder failed: {}", message);
    seek_landed_ = false;
    playing_ = false;
    failure_requires_reopen_ = failure_requires_reopen_ || requires_reopen;
    if (!failure_) {
        failure_ = std::move(message);
        failure_taken_ = false;
    }
}

void GstreamerNativeHapDecoder::set_loop_enabled(bool enabled) {
    if (looping_ == enabled) return;
    looping_ = enabled;
    // A lap already queued would play once more: refresh the visible frame,
    // which flushes it.
    loop_refresh_pending_ = enabled ? false : handoff_->close_direct_with_queued_lap();
}

base::Result<void> GstreamerNativeHapDecoder::play() {
    if (auto available = ensure_sample_worker_available(); !available) return available;
    if (playing_) {
        base::perf::record_event("video.gstreamer.native_hap.play.noop");
        return {};
    }
    if (end_of_clip_) return seek(Duration::zero(), true);
    if (pending_seek_) return run_seek(*pending_seek_, true, true);
    auto presentation = handoff_->presentation();
    const Duration visible = presentation.frame ? presentation.frame->pts : Duration::zero();
    // Resume from the visible frame: whatever the paused pipeline had queued
    // beyond it is flushed.
    seek_landed_ = false;
    // A segment that ended while paused is replaced by the one the resume starts.
    segment_done_.reset();
    handoff_->retire_queued_laps();
    gate_->set_publish_enabled(false);
    handoff_->clear_latest();
    gate_->reset_for_seek();
    auto r = run_flushing_seek(visible, true);
    if (!r) {
        auto e = std::move(r.error()).context("failed to resume native HAP pipeline from paused frame");
        record_failure(e.to_string());
        return std::unexpected(e);
    }
    handoff_->clear_latest();
    playing_ = true;
    gate_->reset_for_seek();
    gate_->set_publish_enabled(true);
    handoff_->rebase_playback(native_hap_playback_start_for_visible_pts(Instant::now(), visible));
    complete_recovery();
    return {};
}

base::Result<void> GstreamerNativeHapDecoder::ensure_sample_worker_available() {
    if (auto terminal = handoff_->take_terminal_output()) {
        record_failure(terminal->failure.message, terminal->failure.requires_reopen);
    }
    if (failure_ && failure_requires_reopen_) {
        return fail("GStreamer native HAP sample worker is unavailable; reload the source");
    }
    return {};
}

void GstreamerNativeHapDecoder::complete_recovery() {
    if (failure_ && !failure_requires_reopen_) failure_.reset();
}

bool GstreamerNativeHapDecoder::wait_for_seek_landed(Duration timeout) const {
    // The interface makes this a query, but landing is observed by pumping; the
    // decoder is used from one thread at a time, so pumping here is safe.
    auto* self = const_cast<GstreamerNativeHapDecoder*>(this);
    const Instant deadline = Instant::now() + timeout;
    for (;;) {
        self->pump();
        if (failure_) return false;
        if (!pending_seek_ && !pause_after_landing_) return true;
        if (Instant::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<Instant> GstreamerNativeHapDecoder::poll_deadline() const {
    if (pending_seek_ && seek_dispatched_at_) return *seek_dispatched_at_ + Duration::from_secs(2);
    return std::nullopt;
}

base::Result<void> GstreamerNativeHapDecoder::pause() {
    playing_ = false;
    gate_->set_publish_enabled(false);
    gate_->reset_for_seek();
    handoff_->clear_latest();
    if (pending_seek_) {
        // The landing frame still comes; the pump pauses after it.
        pause_after_landing_ = true;
        gate_->set_publish_enabled(true);
        return {};
    }
    auto r = runner_->run(pipeline_.pipeline(), {std::nullopt, true, NativeHapPipelineCommand::State::Paused});
    if (!r) record_failure(r.error().to_string());
    return r;
}

base::Result<void> GstreamerNativeHapDecoder::run_seek(Duration target, bool playing, bool accurate) {
    seek_landed_ = false;
    end_of_clip_ = false;
    segment_done_.reset();
    pending_seek_.reset();
    floor_->set(std::nullopt);
    // Nothing pulled before the flush may count: publication stays off and
    // the generation moves on both sides of the seek command.
    gate_->set_publish_enabled(false);
    handoff_->clear_latest();
    gate_->reset_for_seek();
    // A flush discards any lap already queued.
    handoff_->retire_queued_laps();
    // The pipeline runs until the landing frame arrives; a paused seek pauses
    // again after landing.
    auto r = run_flushing_seek(target, accurate);
    if (!r) {
        gate_->set_publish_enabled(playing_);
        record_failure(r.error().to_string());
        return r;
    }
    gate_->reset_for_seek();
    floor_->set(target);
    pending_seek_ = target;
    seek_dispatched_at_ = Instant::now();
    pause_after_landing_ = !playing;
    playing_ = playing;
    gate_->set_publish_enabled(true);
    return r;
}

base::Result<void> GstreamerNativeHapDecoder::seek(Duration target, bool playing) {
    if (auto available = ensure_sample_worker_available(); !available) return available;
    auto r = run_seek(frame_refresh_position_for_seek(target, duration_), playing, true);
    if (r) complete_recovery();
    return r;
}

void GstreamerNativeHapDecoder::pump() {
    drain_bus();
    if (auto terminal = handoff_->take_terminal_output()) {
        record_failure(terminal->failure.message, terminal->failure.requires_reopen);
    }
    const uint64_t generation = gate_->generation();
    if (!failure_) {
        if (auto latest = handoff_->take_latest(); latest && latest->generation == generation) {
            HapFrame frame = std::move(latest->frame);
            if (pending_seek_) {
                if (native_hap_seek_landing_matches(*pending_seek_, frame.pts)) {
                    // Landed: show it, rebase the clock on it, release the worker.
                    pending_seek_.reset();
                    seek_landed_ = true;
                    const Duration pts = frame.pts;
                    handoff_->retain_frame(std::move(frame));
                    handoff_->rebase_playback(native_hap_playback_start_for_visible_pts(Instant::now(), pts));
                    if (pause_after_landing_) {
                        gate_->set_publish_enabled(false);
                        gate_->reset_for_seek();
                        pause_after_landing_ = false;
                        auto paused = runner_->run(pipeline_.pipeline(),
                                                   {std::nullopt, true, NativeHapPipelineCommand::State::Paused});
                        if (!paused) record_failure("failed to restore paused native HAP state after seek landing");
                    }
                    floor_->set(std::nullopt);
                }
            } else {
                handoff_->adopt_frame(std::move(frame), false);
            }
        }
        if (!pending_seek_ && playing_ && handoff_->reached_end_of_stream(generation)) {
            if (looping_) {
                base::perf::record_event("video.gstreamer.native_hap.loop_restart");
                handoff_->queue_lap();
                (void)run_seek(Duration::zero(), true, false);
            } else {
                end_of_clip_ = true;
                playing_ = false;
            }
        }
    }
    if (loop_refresh_pending_ && playing_ && !pending_seek_ && !pause_after_landing_ && healthy()) {
        loop_refresh_pending_ = false;
        auto p = handoff_->presentation();
        (void)run_seek(p.frame ? p.frame->pts : Duration::zero(), true, true);
    }
    advance_segment();
    const bool direct = playing_ && !pending_seek_ && !pause_after_landing_ && !loop_refresh_pending_ && healthy();
    handoff_->offer_presentation(gate_->generation(), direct, false);
}

bool GstreamerNativeHapDecoder::attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) {
    handoff_->attach_sink(std::move(sink));
    return true;
}

bool GstreamerNativeHapDecoder::delivers_frames_directly() const {
    const bool admission = playing_ && !pending_seek_ && !pause_after_landing_ && !loop_refresh_pending_ && healthy();
    return admission && handoff_->admits_directly(gate_->generation());
}

std::optional<VideoDebugInfo> GstreamerNativeHapDecoder::debug_info() const {
    auto p = handoff_->presentation();
    if (!p.frame) return std::nullopt;
    VideoDebugInfo info;
    info.position = pending_seek_ ? *pending_seek_ : p.frame->pts;
    info.anchor_elapsed = is_playing() && p.playback_start ? Instant::now() - *p.playback_start : info.position;
    info.duration = duration_;
    info.width = p.frame->payload.width;
    info.height = p.frame->payload.height;
    info.seeking = pending_seek_.has_value() || pause_after_landing_;
    info.looping = looping_;
    info.playing = is_playing();
    return info;
}

std::optional<HapFrameRef> GstreamerNativeHapDecoder::latest_hap_frame() {
    pump();
    auto p = handoff_->presentation();
    if (!p.frame) return std::nullopt;
    return std::get<HapFrameRef>(hap_snapshot_payload(*p.frame).value);
}

std::optional<VideoDecoderTerminalEvent> GstreamerNativeHapDecoder::take_terminal_event() {
    if (!failure_ || failure_taken_) return std::nullopt;
    failure_taken_ = true;
    return VideoDecoderTerminalEvent(*failure_);
}

VideoDecoderSnapshot GstreamerNativeHapDecoder::poll() {
    pump();
    VideoDecoderSnapshot snap;
    auto p = handoff_->presentation();
    if (p.frame) snap.payload = hap_snapshot_payload(*p.frame);
    snap.debug = debug_info();
    snap.playing = is_playing();
    snap.terminal_event = take_terminal_event();
    return snap;
}

}  // namespace vantrel::media::video::hap
