#include "media/video/hap/native_hap_sample_worker.h"

#include "media/gpu/hap_staging.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <functional>
#include <thread>

#include "base/perf/native_hap_benchmark.h"
#include "base/perf/native_hap_input_batch.h"
#include "base/perf/perf.h"
#include "media/gst/gst_ref.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/hap/hap_chunk_pool.h"
#include "media/video/hap/native_hap_frame_depth.h"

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

bool native_hap_worker_should_back_off(Duration elapsed) {
    return elapsed < NATIVE_HAP_BACK_OFF_THRESHOLD;
}
bool native_hap_pull_timeout_context(Duration elapsed) {
    return !native_hap_worker_should_back_off(elapsed);
}

bool native_hap_seek_landing_matches(Duration floor, Duration time) {
    if (floor.is_zero()) return time.is_zero();
    return time >= floor;
}

std::optional<NativeHapSampleDecision> native_hap_sample_publish_decision(
    bool publish_enabled, std::optional<Duration> floor, Duration media_time) {
    if (!publish_enabled) return std::nullopt;
    if (!floor) return NativeHapSampleDecision::Publish;
    return native_hap_seek_landing_matches(*floor, media_time)
               ? NativeHapSampleDecision::Publish
               : NativeHapSampleDecision::TailEvidence;
}

std::optional<NativeHapSampleDecision> native_hap_cross_dispatch_decision(
    std::optional<Duration> floor, Duration media_time, std::optional<Duration> segment_start) {
    if (!floor || (media_time != *floor && segment_start != floor)) return std::nullopt;
    return native_hap_sample_publish_decision(true, floor, media_time);
}

bool native_hap_worker_pacing_should_reset(const NativeHapPacingAnchor& anchor, uint64_t generation,
                                           std::optional<Duration> previous, Duration time) {
    if (!anchor.time || anchor.generation != generation) return true;
    if (previous && (time < *previous || time - *previous > NATIVE_HAP_PACING_RESET_JUMP))
        return true;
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
        out.failure = NativeHapWorkerFailure::packet(
            fmt::format("Native HAP frame became unsupported after open: {}",
                        native_hap_frame_support_text(support)));
        return out;
    }
    out.frame = std::move(*parsed);
    return out;
}

namespace {

void sleep_for(Duration d) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(d.as_nanos_u64()));
}

using Sample = gst::GstRef<GstSample>;
using BufferRef = gst::GstRef<GstBuffer>;

std::optional<Duration> segment_start_of(GstSample* sample) {
    const GstSegment* seg = gst_sample_get_segment(sample);
    if (!seg || seg->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(seg->start))
        return std::nullopt;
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

// A sample taken from the appsink, with what was known when it was pulled.
struct PulledSample {
    Sample sample;
    uint64_t generation = 0;
    std::optional<Duration> floor;
    bool from_preroll = false;
    Duration elapsed;        // the pull's wait
    bool benchmark = false;  // pulled inside the benchmark's epoch
};

// A sample whose parse has begun: its chunks may still be decoding on the pool.
struct InFlightSample {
    PendingHapSample parse;
    BufferRef buffer;  // to recognise a consumed preroll
    uint64_t generation = 0;
    NativeHapSampleDecision decision = NativeHapSampleDecision::Publish;
    std::optional<Duration> floor;
    Duration media_time;
    Duration presentation_time;
    bool from_preroll = false;
    bool benchmark = false;
    Duration wait;         // the pull's
    Duration parse_begun;  // the parse's first step
    uint64_t bytes = 0;

    void release_buffer() { buffer.reset(); }
};

class SampleLoop {
  public:
    SampleLoop(gst::GstRef<GstElement> appsink, GstreamerHapSampleParser parser,
               std::shared_ptr<NativeHapWorkerHandoff> handoff,
               std::shared_ptr<NativeHapSeekFloor> floor,
               std::shared_ptr<NativeHapPublicationGate> gate,
               std::optional<NativeHapGstreamerPressureProbe> probe,
               std::optional<uint8_t> perf_slot)
        : perf_slot_(perf_slot),
          appsink_(std::move(appsink)),
          parser_(std::move(parser)),
          handoff_(std::move(handoff)),
          floor_(std::move(floor)),
          gate_(std::move(gate)),
          probe_(std::move(probe)) {}

    // Several samples may be in flight: while the oldest one's chunks decode
    // on the pool, the packets waiting are pulled and begun, so the pool
    // threads never idle through the pull, the parse and the publication
    // between frames, nor while a frame waits for its slowest chunk. Two at
    // least; more while the pool and the staging ring have room for them
    // (native_hap_frame_depth). Frames are still published one by one, in
    // order, and only pulls that do not wait overlap a frame: every wait
    // (parking, a blocking pull, a seek's landing) happens with nothing in
    // flight.
    void run() {
        ExitGuard guard{gate_, handoff_};
        // Created on this thread, and flushed and published whichever way it ends.
        batch_.emplace(perf_slot_);
        struct BatchEnd {
            std::optional<base::perf::NativeHapInputPerfBatch>& batch;
            ~BatchEnd() { batch.reset(); }
        } batch_end{batch_};
        on_park_ = [this] { batch_->record_event("video.gstreamer.native_hap.worker_parked"); };
        anchor_ = {Instant::now(), std::nullopt, gate_->generation()};
        std::optional<PulledSample> ahead;  // pulled beside the frames in flight, not yet begun
        std::optional<base::perf::NativeHapBenchmarkWorker> bench;
        if (base::perf::native_hap_benchmark_configured()) {
            if (auto joined = base::perf::register_native_hap_benchmark_worker(perf_slot_))
                bench.emplace(std::move(*joined));
        }
        for (;;) {
            if (bench && !benchmark_allows_run(*bench)) return;
            if (in_flight_ == 0) {
                std::optional<PulledSample> pulled = std::exchange(ahead, std::nullopt);
                if (!pulled) {
                    if (gate_->await_publication_with(on_park_)) return;
                    pulled = pull();
                    if (!pulled) continue;
                }
                const Admission admitted = admit(*pulled, free_slot(), true);
                if (admitted == Admission::ShutDown) return;
                if (admitted != Admission::Begun) continue;
                ++in_flight_;
            }
            // A sample deferred waits until nothing is in flight: it comes after them.
            if (!ahead) begin_waiting(ahead);
            InFlightSample& current = in_flight(0);
            InFlightSample* next = in_flight_ > 1 ? &in_flight(1) : nullptr;
            const bool closed = complete(current, next);
            retire_oldest();
            // A failure closed publication: the samples pulled beside it would
            // not have been pulled one at a time, so they go without a trace.
            if (closed) {
                ahead.reset();
                while (in_flight_ > 0) {
                    InFlightSample& dropped = in_flight(0);
                    (void)parser_.finish(dropped.parse);
                    (void)take_thread_hap_buffer_events();
                    (void)take_thread_hap_chunk_timings();
                    dropped.release_buffer();
                    retire_oldest();
                }
            }
        }
    }

  private:
    enum class Admission { Begun, Dropped, Deferred, ShutDown };

    // Holds at the benchmark's start line and after its stop; false when the
    // decoder shuts down meanwhile. Told to stop, the worker merges its batch
    // before it acknowledges the flush.
    bool benchmark_allows_run(base::perf::NativeHapBenchmarkWorker& bench) {
        using Step = base::perf::NativeHapBenchmarkStep;
        for (Step step = bench.checkpoint(); step != Step::Run; step = bench.checkpoint()) {
            if (step == Step::Stop && !bench.flush_acknowledged()) {
                batch_->flush_all();
                bench.acknowledge_worker_flush();
            }
            if (gate_->is_shut_down()) return false;
            sleep_for(base::perf::NATIVE_HAP_BENCHMARK_WORKER_SLEEP);
        }
        return true;
    }

    // A sample that may be begun beside `f`: an ordinary frame (no seek
    // landing, whose hold stops the pulls) with chunks on the pool.
    static bool may_overlap(const InFlightSample& f) {
        return f.decision == NativeHapSampleDecision::Publish && !f.floor && !f.from_preroll &&
               f.parse.decoding_on_pool();
    }

    InFlightSample& in_flight(size_t i) { return slots_[(oldest_ + i) % slots_.size()]; }
    InFlightSample& free_slot() { return in_flight(in_flight_); }
    void retire_oldest() {
        oldest_ = (oldest_ + 1) % slots_.size();
        --in_flight_;
    }

    // How deep this stream may go now: two, or more while the pool has an idle
    // thread, up to a frame per pool thread and this one, as deep as the ring
    // has slots for every stream to go.
    size_t depth() const {
        if (in_flight_ < NATIVE_HAP_BASE_DEPTH) return NATIVE_HAP_BASE_DEPTH;
        auto ring = gpu::staging_service();
        return native_hap_frame_depth(
            native_hap_depth_room(HapChunkDecodePool::global(), ring.get(), planes_per_frame_));
    }

    // Begins the packets already waiting beside the frames in flight, as many
    // as the depth allows; one that has to wait for publication is left in
    // `ahead`.
    void begin_waiting(std::optional<PulledSample>& ahead) {
        while (in_flight_ < std::min(depth(), slots_.size())) {
            if (!may_overlap(in_flight(0)) || !may_overlap(in_flight(in_flight_ - 1))) return;
            const uint64_t generation = gate_->generation();
            auto got = Sample::adopt(gst_app_sink_try_pull_sample(app_sink(), 0));
            if (!got) return;
            // Every sample pulled is one look at the packet path's levels,
            // whether it waited or was already there.
            if (probe_) batch_->record_buffer(probe_->input_buffer_snapshot());
            PulledSample pulled{std::move(got),   generation,
                                floor_->target(), false,
                                Duration::zero(), base::perf::native_hap_benchmark_epoch_active()};
            const Admission admitted = admit(pulled, free_slot(), false);
            if (admitted == Admission::Deferred) ahead.emplace(std::move(pulled));
            if (admitted != Admission::Begun) return;
            if (++in_flight_ > NATIVE_HAP_BASE_DEPTH)
                batch_->record_event("video.gstreamer.native_hap.worker_begun_deeper");
        }
    }

    // Pulls with the full wait; none when no sample came (end of stream marked).
    std::optional<PulledSample> pull() {
        const uint64_t generation = gate_->generation();
        const Instant t0 = Instant::now();
        auto pulled = Sample::adopt(
            gst_app_sink_try_pull_sample(app_sink(), NATIVE_HAP_PULL_WAIT.as_nanos_u64()));
        const auto floor = floor_->target();
        bool from_preroll = false;
        bool eos = false;
        if (!pulled) {
            eos = gst_app_sink_is_eos(app_sink());
            // Only a pull that waited its whole time is a timeout: one that came
            // back at once (a flushing sink) says nothing about the stream's pace.
            if (!eos && native_hap_pull_timeout_context(Instant::now() - t0))
                batch_->record_pull_timeout(floor.has_value());
            if (floor) {
                // A seek done while paused lands on the preroll sample.
                pulled = Sample::adopt(gst_app_sink_try_pull_preroll(app_sink(), 0));
                from_preroll = static_cast<bool>(pulled);
            }
        }
        const Duration elapsed = Instant::now() - t0;
        if (probe_) batch_->record_buffer(probe_->input_buffer_snapshot());
        if (!pulled) {
            if (eos) handoff_->mark_end_of_stream(generation);
            if (native_hap_worker_should_back_off(elapsed)) sleep_for(NATIVE_HAP_WORKER_SLEEP);
            return std::nullopt;
        }
        return PulledSample{
            std::move(pulled), generation, floor,
            from_preroll,      elapsed,    base::perf::native_hap_benchmark_epoch_active()};
    }

    // Decides whether the sample may still be shown and begins its parse in
    // `slot`. Without `may_wait` a sample that needs the wait for publication
    // is left to the caller (Deferred).
    Admission admit(PulledSample& pulled, InFlightSample& slot, bool may_wait) {
        const Admission admitted = admit_sample(pulled, slot, may_wait);
        if (admitted == Admission::Dropped)
            batch_->record_if_epoch_eligible(
                {base::perf::NativeHapPacketKind::Dropped, pulled.elapsed, Duration::zero()},
                sample_bytes(pulled.sample.get()), false, pulled.benchmark);
        return admitted;
    }

    static uint64_t sample_bytes(GstSample* sample) {
        GstBuffer* buf = sample ? gst_sample_get_buffer(sample) : nullptr;
        return buf ? gst_buffer_get_size(buf) : 0;
    }

    void record_buffer_events() {
        const HapBufferEvents e = take_thread_hap_buffer_events();
        batch_->record_buffer_events(e.reused, e.allocated, e.evicted);
    }

    void record_chunk_timings() {
        const HapChunkTimings t = take_thread_hap_chunk_timings();
        if (t.count == 0) return;
        batch_->record_chunk_timings({t.count, t.wait_total, t.wait_max},
                                     {t.count, t.wall_total, t.wall_max});
    }

    Admission admit_sample(PulledSample& pulled, InFlightSample& slot, bool may_wait) {
        GstSample* sample = pulled.sample.get();
        // The same preroll is recognised by its buffer: appsink reuses its
        // sample object and must stay free to rewrite it, so no reference
        // to the sample is kept.
        if (pulled.from_preroll && last_preroll_ &&
            gst_sample_get_buffer(sample) == last_preroll_.get()) {
            if (native_hap_worker_should_back_off(pulled.elapsed))
                sleep_for(NATIVE_HAP_WORKER_SLEEP);
            return Admission::Dropped;
        }
        const Duration media_time = gstreamer::sample_media_time(sample);
        std::optional<NativeHapSampleDecision> decision;
        if (!may_wait && pulled.floor) return Admission::Deferred;
        if (gate_->generation() == pulled.generation && gate_->publish_enabled()) {
            decision = native_hap_sample_publish_decision(true, pulled.floor, media_time);
        } else {
            if (!may_wait) return Admission::Deferred;
            if (gate_->await_publication_with(on_park_)) return Admission::ShutDown;
            decision = native_hap_cross_dispatch_decision(floor_->target(), media_time,
                                                          segment_start_of(sample));
            if (!decision) {
                batch_->record_event("video.gstreamer.native_hap.worker_cross_dispatch_dropped");
                return Admission::Dropped;
            }
            batch_->record_event("video.gstreamer.native_hap.worker_cross_dispatch_landing_kept");
            pulled.generation = gate_->generation();
        }
        if (!decision) return Admission::Dropped;
        slot.generation = pulled.generation;
        slot.decision = *decision;
        slot.floor = pulled.floor;
        slot.media_time = media_time;
        slot.presentation_time = presentation_time_of(sample, media_time);
        slot.from_preroll = pulled.from_preroll;
        slot.benchmark = pulled.benchmark;
        slot.wait = pulled.elapsed;
        slot.bytes = sample_bytes(sample);
        {
            NativeHapParseTelemetryScope scope;
            const Instant begun = Instant::now();
            // Decoded textures go into the staging ring as they are decoded.
            parser_.begin(slot.parse, sample, staging_lane());
            slot.parse_begun = Instant::now() - begun;
            record_buffer_events();
        }
        // The parse holds the packet's buffer; appsink reuses its sample
        // object and needs it back before pacing or a landing hold.
        slot.buffer = BufferRef::share(gst_sample_get_buffer(sample));
        pulled.sample.reset();
        return Admission::Begun;
    }

    // Finishes the parse of `f` (running chunks of `next` while waiting), then
    // checks, paces and publishes it; true when it failed and closed publication.
    bool complete(InFlightSample& f, InFlightSample* next) {
        NativeHapPacketParseOutcome outcome;
        Duration parse = f.parse_begun;
        {
            NativeHapParseTelemetryScope scope;
            const Instant finishing = Instant::now();
            auto parsed = parser_.finish(f.parse, next ? &next->parse : nullptr);
            parse += Instant::now() - finishing;
            outcome = classify_native_hap_frame_for_handoff(std::move(parsed));
            record_buffer_events();
            record_chunk_timings();
        }
        struct BufferRelease {
            InFlightSample& f;
            ~BufferRelease() { f.release_buffer(); }
        } release{f};
        GstBuffer* pulled_buffer = f.buffer.get();
        const uint64_t generation = f.generation;
        const NativeHapSampleDecision decision = f.decision;
        const Duration media_time = f.media_time;
        using base::perf::NativeHapPacketKind;
        const NativeHapPacketKind kind = outcome.kind == NativeHapPacketParseKind::Frame
                                             ? NativeHapPacketKind::Parsed
                                         : outcome.kind == NativeHapPacketParseKind::Unsupported
                                             ? NativeHapPacketKind::Unsupported
                                             : NativeHapPacketKind::ParseError;
        batch_->record_if_epoch_eligible({kind, f.wait, parse}, f.bytes, f.parse.caps_changed(),
                                         f.benchmark);
        if (!still_current(generation, decision, media_time)) {
            batch_->record_event(
                "video.gstreamer.native_hap.worker_generation_dropped_after_parse");
            return false;
        }
        if (outcome.failure) {
            const bool closed = fail_sample(generation, std::move(*outcome.failure));
            if (f.from_preroll) remember_preroll(pulled_buffer);
            return closed;
        }
        HapFrame frame = std::move(*outcome.frame);
        frame.benchmark = f.benchmark;
        planes_per_frame_ = std::max<size_t>(1, frame.payload.planes.size());
        NativeHapFrameLateness lateness = NativeHapFrameLateness::Unpaced;
        if (decision == NativeHapSampleDecision::Publish)
            lateness = pace(f.presentation_time, generation);
        if (!still_current(generation, decision, media_time)) {
            batch_->record_event("video.gstreamer.native_hap.worker_generation_dropped");
            return false;
        }
        // One frame ahead of display: the render thread then only records copies.
        if (auto lane = staging_lane()) lane->stage_payload(frame.payload);
        const Duration frame_pts = frame.pts;
        auto result =
            publish_timed_frame(*gate_, *handoff_, generation, std::move(frame), lateness);
        if (std::holds_alternative<NativeHapPublishRejected>(result)) {
            batch_->record_event("video.gstreamer.native_hap.worker_generation_dropped");
            return false;
        }
        if (auto* direct = std::get_if<NativeHapPublishDirect>(&result)) {
            if (direct->publication) handoff_->deliver(std::move(*direct->publication));
            if (direct->wake) handoff_->wake();
        } else if (std::get<NativeHapPublishQueued>(result).wake) {
            handoff_->wake();
        }
        if (f.from_preroll) remember_preroll(pulled_buffer);
        batch_->record_event(decision == NativeHapSampleDecision::Publish
                                 ? "video.gstreamer.native_hap.worker_published"
                                 : "video.gstreamer.native_hap.worker_tail_evidence_published");
        // Landing hold: stop pulling after a seek's landing frame until the
        // decoder clears the floor or moves the generation.
        if (f.floor && native_hap_seek_landing_matches(*f.floor, frame_pts)) {
            while (gate_->publication_active() && gate_->generation() == generation &&
                   floor_->target()) {
                sleep_for(NATIVE_HAP_WORKER_SLEEP);
            }
        }
        return false;
    }

    // Publication on, the same decision when made again, the same generation.
    bool still_current(uint64_t generation, NativeHapSampleDecision decision,
                       Duration media_time) const {
        const bool enabled = gate_->publish_enabled();
        if (native_hap_sample_publish_decision(enabled, floor_->target(), media_time) != decision)
            return false;
        return gate_->generation() == generation;
    }

    // Whether the failure closed publication.
    bool fail_sample(uint64_t generation, NativeHapWorkerFailure failure) {
        bool queued = false;
        const bool current = gate_->close_if_current(
            generation, [&] { queued = handoff_->queue_terminal_failure(std::move(failure)); });
        if (!current)
            batch_->record_event(
                "video.gstreamer.native_hap.worker_generation_dropped_after_parse");
        if (queued) handoff_->wake();
        return current;
    }
    NativeHapFrameLateness pace(Duration time, uint64_t generation) {
        const Instant now = Instant::now();
        Duration offset;
        if (native_hap_worker_pacing_should_reset(anchor_, gate_->generation(), previous_paced_,
                                                  time)) {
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
        if (buffer) last_preroll_ = BufferRef::share(buffer);
    }

    GstAppSink* app_sink() const { return GST_APP_SINK(appsink_.get()); }

    // This clip's lane of the ring, opened once the render device has
    // installed one; its slots go when this thread ends with the decoder.
    std::shared_ptr<gpu::HapStagingLane> staging_lane() {
        auto service = gpu::staging_service();
        if (!service) return nullptr;
        if (!staging_lane_ || !staging_lane_->serves(service.get()))
            staging_lane_ = gpu::HapStagingLane::open(std::move(service));
        return staging_lane_;
    }

    std::optional<uint8_t> perf_slot_;
    gst::GstRef<GstElement> appsink_;
    GstreamerHapSampleParser parser_;
    std::shared_ptr<NativeHapWorkerHandoff> handoff_;
    std::shared_ptr<NativeHapSeekFloor> floor_;
    std::shared_ptr<NativeHapPublicationGate> gate_;
    std::optional<NativeHapGstreamerPressureProbe>
        probe_;  // only while performance recording is on
    NativeHapPacingAnchor anchor_;
    std::optional<Duration> previous_paced_;
    BufferRef last_preroll_;
    std::array<InFlightSample, NATIVE_HAP_MAX_DEPTH> slots_;
    size_t oldest_ = 0;            // the slot of the oldest frame in flight
    size_t in_flight_ = 0;         // frames begun and not yet finished
    size_t planes_per_frame_ = 1;  // the last frame's, for its slots in the ring
    std::optional<base::perf::NativeHapInputPerfBatch> batch_;  // while the thread runs
    std::shared_ptr<gpu::HapStagingLane> staging_lane_;
    std::function<void()> on_park_;
};

}  // namespace

base::Result<NativeHapSampleWorker> NativeHapSampleWorker::start(
    GstElement* packet_queue, GstElement* appsink, GstreamerHapSampleParser parser,
    std::shared_ptr<NativeHapWorkerHandoff> handoff, std::shared_ptr<NativeHapSeekFloor> floor,
    std::shared_ptr<NativeHapPublicationGate> gate, std::optional<uint8_t> perf_slot) {
    std::optional<NativeHapGstreamerPressureProbe> probe;
    if (base::perf::enabled()) probe.emplace(packet_queue, appsink);
    auto loop = std::make_shared<SampleLoop>(gst::GstRef<GstElement>::share(appsink),
                                             std::move(parser), std::move(handoff),
                                             std::move(floor), gate, std::move(probe), perf_slot);
    auto thread = base::spawn_named("vantrel-hap-samples", [loop] { loop->run(); });
    if (!thread)
        return std::unexpected(
            thread.error().context("failed to spawn GStreamer native HAP sample worker"));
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
