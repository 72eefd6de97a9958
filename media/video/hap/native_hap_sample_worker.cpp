#include "media/video/hap/native_hap_sample_worker.h"

#include "media/gpu/hap_staging.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <thread>

#include "base/perf/perf.h"
#include "media/video/gstreamer/sample_publication.h"

namespace vantrel::media::video::hap {

using base::Duration;
using base::Instant;

std::optional<Duration> NativeHapSeekFloor::target() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void NativeHapSeekFloor::set(std::optional<Duration> target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

bool native_hap_worker_should_back_off(Duration elapsed) { return elapsed < NATIVE_HAP_BACK_OFF_THRESHOLD; }
bool native_hap_pull_timeout_context(Duration elapsed) { return !native_hap_worker_should_back_off(elapsed); }

bool native_hap_seek_landing_matches(Duration floor, Duration time) {
    if (floor.is_zero()) return time.is_zero();
    return time >= floor;
}

std::optional<NativeHapSampleDecision> native_hap_sample_publish_decision(bool publish_enabled,
                                                                          std::optional<Duration> floor,
                                                                          Duration media_time) {
    if (!publish_enabled) return std::nullopt;
    if (!floor) return NativeHapSampleDecision::Publish;
    return native_hap_seek_landing_matches(*floor, media_time) ? NativeHapSampleDecision::Publish
                                                               : NativeHapSampleDecision::TailEvidence;
}

std::optional<NativeHapSampleDecision> native_hap_cross_dispatch_decision(std::optional<Duration> floor,
                                                                          Duration media_time,
                                                                          std::optional<Duration> segment_start) {
    if (!floor || (media_time != *floor && segment_start != floor)) return std::nullopt;
    return native_hap_sample_publish_decision(true, floor, media_time);
}

bool native_hap_worker_pacing_should_reset(const NativeHapPacingAnchor& anchor, uint64_t generation,
                                           std::optional<Duration> previous, Duration time) {
    if (!anchor.time || anchor.generation != generation) return true;
    if (previous && (time < *previous || time - *previous > NATIVE_HAP_PACING_RESET_JUMP)) return true;
    return false;
}

NativeHapFrameLateness native_hap_lateness_class(std::optional<Duration> lateness) {
    return lateness && *lateness > NATIVE_HAP_LATENESS_THRESHOLD ? NativeHapFrameLateness::Late
                                                                 : NativeHapFrameLateness::OnTime;
}

NativeHapPacketParseOutcome classify_native_hap_frame_for_handoff(Result<HapFrame> parsed) {
    NativeHapPacketParseOutcome out;
    if (!parsed) {
        out.kind = NativeHapPacketParseKind::ParseFailed;
        out.failure = NativeHapWorkerFailure::packet(
            fmt::format("Failed to parse native HAP sample: {}", parsed.error().to_string()));
        return out;
    }
    std::vector<HapTextureFormat> formats;
    for (const auto& p : parsed->payload.planes) formats.push_back(p.format);
    auto support = native_hap_frame_support(formats, parsed->color_transfer.is_hdr());
    if (support != NativeHapFrameSupport::Supported) {
        out.kind = NativeHapPacketParseKind::Unsupported;
        out.failure = NativeHapWorkerFailure::packet(fmt::format(
            "Native HAP frame became unsupported after open: {}", native_hap_frame_support_text(support)));
        return out;
    }
    out.frame = std::move(*parsed);
    return out;
}

namespace {

void sleep_for(Duration d) { std::this_thread::sleep_for(std::chrono::nanoseconds(d.as_nanos_u64())); }

struct Sample {
    GstSample* ptr = nullptr;
    explicit Sample(GstSample* s) : ptr(s) {}
    Sample(const Sample&) = delete;
    ~Sample() { release(); }
    void release() {
        if (ptr) gst_sample_unref(ptr);
        ptr = nullptr;
    }
};

std::optional<Duration> segment_start_of(GstSample* sample) {
    const GstSegment* seg = gst_sample_get_segment(sample);
    if (!seg || seg->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(seg->start)) return std::nullopt;
    return Duration::from_nanos(seg->start);
}

Duration presentation_time_of(GstSample* sample, Duration media_time) {
    GstBuffer* buf = gst_sample_get_buffer(sample);
    const GstSegment* seg = gst_sample_get_segment(sample);
    if (buf && GST_BUFFER_PTS_IS_VALID(buf) && seg && seg->format == GST_FORMAT_TIME) {
        GstClockTime r = gst_segment_to_running_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
        if (GST_CLOCK_TIME_IS_VALID(r)) return Duration::from_nanos(r);
    }
    return media_time;
}

// Runs on every exit: a worker that ends without being asked reports it.
struct ExitGuard {
    std::shared_ptr<NativeHapPublicationGate> gate;
    std::shared_ptr<NativeHapWorkerHandoff> handoff;
    ~ExitGuard() {
        if (gate->is_shut_down()) return;
        gate->set_publish_enabled(false);
        handoff->publish_terminal_failure(NativeHapWorkerFailure::worker_unavailable(
            "GStreamer native HAP sample worker exited unexpectedly"));
    }
};

class SampleLoop {
public:
    SampleLoop(GstElement* appsink, GstreamerHapSampleParser parser,
               std::shared_ptr<NativeHapWorkerHandoff> handoff, std::shared_ptr<NativeHapSeekFloor> floor,
               std::shared_ptr<NativeHapPublicationGate> gate,
               std::optional<NativeHapGstreamerPressureProbe> probe)
        : appsink_(appsink), parser_(std::move(parser)), handoff_(std::move(handoff)),
          floor_(std::move(floor)), gate_(std::move(gate)), probe_(std::move(probe)) {}
    ~SampleLoop() {
        if (last_preroll_) gst_buffer_unref(last_preroll_);
        gst_object_unref(appsink_);
    }

    void run() {
        ExitGuard guard{gate_, handoff_};
        anchor_ = {Instant::now(), std::nullopt, gate_->generation()};
        auto on_park = [] { base::perf::record_event("video.gstreamer.native_hap.worker_parked"); };
        for (;;) {
            if (gate_->await_publication_with(on_park)) return;
            uint64_t generation = gate_->generation();
            const Instant t0 = Instant::now();
            GstSample* pulled = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), NATIVE_HAP_PULL_WAIT.as_nanos_u64());
            const auto floor = floor_->target();
            bool from_preroll = false;
            bool eos = false;
            if (!pulled) {
                eos = gst_app_sink_is_eos(GST_APP_SINK(appsink_));
                if (floor) {
                    // A seek done while paused lands on the preroll sample.
                    pulled = gst_app_sink_try_pull_preroll(GST_APP_SINK(appsink_), 0);
                    from_preroll = pulled != nullptr;
                }
            }
            const Duration elapsed = Instant::now() - t0;
            if (!pulled) {
                if (eos) handoff_->mark_end_of_stream(generation);
                if (native_hap_worker_should_back_off(elapsed)) sleep_for(NATIVE_HAP_WORKER_SLEEP);
                continue;
            }
            Sample sample(pulled);
            // The same preroll is recognised by its buffer: appsink reuses its
            // sample object and must stay free to rewrite it, so no reference
            // to the sample is kept.
            if (from_preroll && last_preroll_ && gst_sample_get_buffer(pulled) == last_preroll_) {
                if (native_hap_worker_should_back_off(elapsed)) sleep_for(NATIVE_HAP_WORKER_SLEEP);
                continue;
            }
            const Duration media_time = gstreamer::sample_media_time(pulled);
            const Duration presentation_time = presentation_time_of(pulled, media_time);
            std::optional<NativeHapSampleDecision> decision;
            if (gate_->generation() == generation && gate_->publish_enabled()) {
                decision = native_hap_sample_publish_decision(true, floor, media_time);
            } else {
                if (gate_->await_publication_with(on_park)) return;
                decision = native_hap_cross_dispatch_decision(floor_->target(), media_time, segment_start_of(pulled));
                if (decision) {
                    base::perf::record_event("video.gstreamer.native_hap.worker_cross_dispatch_landing_kept");
                    generation = gate_->generation();
                } else {
                    base::perf::record_event("video.gstreamer.native_hap.worker_cross_dispatch_dropped");
                    continue;
                }
            }
            if (!decision) continue;

            NativeHapPacketParseOutcome outcome;
            {
                NativeHapParseTelemetryScope scope;
                outcome = classify_native_hap_frame_for_handoff(parser_.frame(pulled));
                (void)take_thread_hap_buffer_events();
                (void)take_thread_hap_chunk_timings();
            }
            // The frame holds the packet's buffer; appsink reuses its sample
            // object and needs it back before pacing or a landing hold.
            GstBuffer* pulled_buffer = gst_sample_get_buffer(pulled);
            if (pulled_buffer) gst_buffer_ref(pulled_buffer);
            sample.release();
            struct BufferRef {
                GstBuffer* b;
                ~BufferRef() {
                    if (b) gst_buffer_unref(b);
                }
            } buffer_ref{pulled_buffer};
            if (parser_.caps_changed()) base::perf::record_event("video.gstreamer.native_hap.caps_changed");
            base::perf::record_event("video.gstreamer.native_hap.sample");
            base::perf::record_event(outcome.kind == NativeHapPacketParseKind::Frame ? "video.gstreamer.native_hap.accepted"
                                     : outcome.kind == NativeHapPacketParseKind::Unsupported
                                         ? "video.gstreamer.native_hap.unsupported"
                                         : "video.gstreamer.native_hap.parse_error");
            if (!still_current(generation, *decision, media_time)) {
                base::perf::record_event("video.gstreamer.native_hap.worker_generation_dropped_after_parse");
                continue;
            }
            if (outcome.failure) {
                fail_sample(generation, std::move(*outcome.failure));
                if (from_preroll) remember_preroll(pulled_buffer);
                continue;
            }
            HapFrame frame = std::move(*outcome.frame);
            NativeHapFrameLateness lateness = NativeHapFrameLateness::Unpaced;
            if (*decision == NativeHapSampleDecision::Publish) lateness = pace(presentation_time, generation);
            if (!still_current(generation, *decision, media_time)) {
                base::perf::record_event("video.gstreamer.native_hap.worker_generation_dropped");
                continue;
            }
            // One frame ahead of display: the render thread then only records copies.
            if (auto staging = gpu::staging_service()) staging->stage_payload(frame.payload);
            const Duration frame_pts = frame.pts;
            auto result = publish_timed_frame(*gate_, *handoff_, generation, std::move(frame), lateness);
            if (std::holds_alternative<NativeHapPublishRejected>(result)) {
                base::perf::record_event("video.gstreamer.native_hap.worker_generation_dropped");
                continue;
            }
            if (auto* direct = std::get_if<NativeHapPublishDirect>(&result)) {
                if (direct->publication) handoff_->deliver(std::move(*direct->publication));
                if (direct->wake) handoff_->wake();
            } else if (std::get<NativeHapPublishQueued>(result).wake) {
                handoff_->wake();
            }
            if (from_preroll) remember_preroll(pulled_buffer);
            base::perf::record_event(*decision == NativeHapSampleDecision::Publish
                                         ? "video.gstreamer.native_hap.worker_published"
                                         : "video.gstreamer.native_hap.worker_tail_evidence_published");
            // Landing hold: stop pulling after a seek's landing frame until the
            // decoder clears the floor or moves the generation.
            if (floor && native_hap_seek_landing_matches(*floor, frame_pts)) {
                while (gate_->publication_active() && gate_->generation() == generation && floor_->target()) {
                    sleep_for(NATIVE_HAP_WORKER_SLEEP);
                }
            }
        }
    }

private:
    // Publication on, the same decision when made again, the same generation.
    bool still_current(uint64_t generation, NativeHapSampleDecision decision, Duration media_time) const {
        const bool enabled = gate_->publish_enabled();
        if (native_hap_sample_publish_decision(enabled, floor_->target(), media_time) != decision) return false;
        return gate_->generation() == generation;
    }

    void fail_sample(uint64_t generation, NativeHapWorkerFailure failure) {
        bool queued = false;
        const bool current = gate_->close_if_current(generation, [&] {
            queued = handoff_->queue_terminal_failure(std::move(failure));
        });
        if (!current) base::perf::record_event("video.gstreamer.native_hap.worker_generation_dropped_after_parse");
        if (queued) handoff_->wake();
    }

    NativeHapFrameLateness pace(Duration time, uint64_t generation) {
        const Instant now = Instant::now();
        Duration offset;
        if (native_hap_worker_pacing_should_reset(anchor_, gate_->generation(), previous_paced_, time)) {
            anchor_ = {now, time, gate_->generation()};
            offset = Duration::zero();
        } else {
            offset = time - *anchor_.time;
        }
        std::optional<Duration> lateness;
        const Duration since = now - anchor_.instant;
        if (since >= offset) lateness = since - offset;
        const Instant deadline = anchor_.instant + offset;
        for (Instant t = Instant::now(); t < deadline; t = Instant::now()) {
            if (!gate_->publication_active() || gate_->generation() != anchor_.generation) break;
            sleep_for(std::min(deadline - t, NATIVE_HAP_WORKER_SLEEP));
        }
        (void)generation;
        previous_paced_ = time;
        return native_hap_lateness_class(lateness);
    }

    void remember_preroll(GstBuffer* buffer) {
        if (!buffer) return;
        if (last_preroll_) gst_buffer_unref(last_preroll_);
        last_preroll_ = gst_buffer_ref(buffer);
    }

    GstElement* appsink_;
    GstreamerHapSampleParser parser_;
    std::shared_ptr<NativeHapWorkerHandoff> handoff_;
    std::shared_ptr<NativeHapSeekFloor> floor_;
    std::shared_ptr<NativeHapPublicationGate> gate_;
    std::optional<NativeHapGstreamerPressureProbe> probe_;  // only while performance recording is on
    NativeHapPacingAnchor anchor_;
    std::optional<Duration> previous_paced_;
    GstBuffer* last_preroll_ = nullptr;
};

}  // namespace

base::Result<NativeHapSampleWorker> NativeHapSampleWorker::start(
    GstElement* packet_queue, GstElement* appsink, GstreamerHapSampleParser parser,
    std::shared_ptr<NativeHapWorkerHandoff> handoff, std::shared_ptr<NativeHapSeekFloor> floor,
    std::shared_ptr<NativeHapPublicationGate> gate) {
    std::optional<NativeHapGstreamerPressureProbe> probe;
    if (base::perf::enabled()) probe.emplace(packet_queue, appsink);
    auto loop = std::make_shared<SampleLoop>(GST_ELEMENT(gst_object_ref(appsink)), std::move(parser),
                                             std::move(handoff), std::move(floor), gate, std::move(probe));
    auto thread = base::spawn_named("vantrel-hap-samples", [loop] { loop->run(); });
    if (!thread) return std::unexpected(thread.error().context("failed to spawn GStreamer native HAP sample worker"));
    NativeHapSampleWorker worker;
    worker.gate_ = std::move(gate);
    worker.thread_ = std::move(*thread);
    return worker;
}

NativeHapSampleWorker::~NativeHapSampleWorker() {
    if (!gate_) return;
    gate_->shut_down();
    if (thread_) (void)thread_->join();
}

}  // namespace vantrel::media::video::hap
