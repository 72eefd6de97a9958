/*
 * Plays HAP video by pulling packets from a GStreamer pipeline and steering it through seeks,
 * pauses, laps and the end of the clip. A sample thread puts frames, and its own final failure,
 * into the handoff; the pump takes them out, checks them against the publication gate's generation
 * and any pending seek, and offers the result for presentation. Control runs the other way:
 * transport calls post numbered commands to an operation worker, and the pump matches completions
 * to the pending seek, pause or segment by that number. Nothing lands, expires or loops unless the
 * pump runs.
 */
#include "media/video/hap/native_hap_decoder.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <thread>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/native_hap_benchmark.h"
#include "base/perf/perf.h"
#include "media/gst/gst_ref.h"
#include "media/video/gstreamer/lap_continuity.h"
#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/hap/hap_container.h"
#include "media/video/hap/native_hap_commands.h"

namespace vantrel::media::video::hap {

namespace perf = base::perf;
using base::Duration;
using base::fail;
using base::Instant;
using gstreamer::AsyncSeekKind;

namespace {

constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer::native_hap";
constexpr GstClockTime PREROLL_WAIT = 5 * GST_SECOND;
constexpr const char* WORKER_UNAVAILABLE =
    "GStreamer native HAP sample worker is unavailable; reload the source";

// The packet pipeline, its bus and its operation worker.
class GstNativeHapPipelinePort final : public NativeHapPipelinePort {
  public:
    GstNativeHapPipelinePort(HapPacketPipeline pipeline,
                             std::shared_ptr<gstreamer::SegmentPlayback> segments)
        : pipeline_(std::move(pipeline)),
          segments_(std::move(segments)),
          lock_(std::make_shared<gstreamer::OperationLock>()) {}

    // The runner holds the pipeline as a raw pointer, so the worker has to be gone before
    // pipeline_ releases it. The worker first settles around a teardown under the shared lock,
    // then is destroyed, and after that the pipeline wrapper does its own teardown. When start
    // failed or was not reached there is no worker, and just the last two steps run.
    ~GstNativeHapPipelinePort() override {
        if (worker_) {
            GstElement* pipeline = pipeline_.pipeline();
            auto lock = lock_;
            worker_->settle_before_teardown([&] {
                gstreamer::teardown_pipeline_after_seek_worker_revocation(
                    pipeline, *lock, "native HAP decoder drop");
            });
            worker_.reset();
        }
        // worker_ is already empty here in both cases, so a separate flag tells a normal drop from
        // a failed startup.
        pipeline_.teardown(worker_started_ ? "native HAP decoder drop"
                                           : "native HAP startup rollback");
        bus_.reset();
    }

    // Has to succeed before the bus, post, invalidate and completion methods are used, since they
    // dereference bus_ and worker_ without a check. query_duration needs the pipeline alone, which
    // lets open call it earlier.
    base::Result<void> start(std::function<void()> wake,
                             std::shared_ptr<NativeHapPublicationGate> gate) {
        auto gst_bus = gst::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline_.pipeline()));
        if (!gst_bus) return fail("no bus on native HAP packet pipeline");
        bus_ = std::shared_ptr<gstreamer::DecoderBus>(
            gstreamer::DecoderBus::create(gst_bus.get(), wake));
        GstElement* pipeline = pipeline_.pipeline();
        // The runner executes on the worker thread. It shares ownership of the bus, lock, segment
        // state and gate, so these stay alive as long as the runner does; the pipeline is a plain
        // pointer kept valid by the destructor's order.
        auto runner = [pipeline, bus = bus_, lock = lock_, segments = segments_,
                       gate = std::move(gate)](
                          const gstreamer::AsyncSeekCommand& command,
                          const std::atomic<uint64_t>& token) -> base::Result<void> {
            if (command.is_pause()) {
                return gstreamer::run_async_pause_command(
                    pipeline, *lock, token, command.generation,
                    "GStreamer native HAP operation lock poisoned",
                    "failed to restore paused native HAP state after seek landing",
                    "video.gstreamer.native_hap.seek.post_landing_pause");
            }
            // Pauses have returned above, so a seek kind is present and can be dereferenced.
            const AsyncSeekKind kind = *command.seek_kind();
            auto r = run_native_hap_seek_command(pipeline, *bus, *lock, *segments, command.position,
                                                 command.playing, kind,
                                                 NativeHapCommandToken{&token, command.generation});
            // The gate reopens from the worker thread as soon as the flush is done, without
            // waiting for the pump. It must not do so for a command that failed, did not flush, or
            // was overtaken while it ran, or frames would pass during a newer seek that has closed
            // the gate.
            if (r && gstreamer::flushes(kind) && gstreamer::is_current(command.generation, token)) {
                gate->reopen_after_seek(command.generation);
            }
            return r;
        };
        auto worker = gstreamer::AsyncSeekWorker::spawn(gstreamer::HAP_SEEK_THREAD_NAME,
                                                        std::move(wake), std::move(runner));
        if (!worker) return std::unexpected(worker.error());
        worker_ = std::move(*worker);
        worker_started_ = true;
        return {};
    }

    GstElement* pipeline() const { return pipeline_.pipeline(); }
    GstElement* appsink() const { return pipeline_.appsink(); }
    GstElement* packet_queue() const { return pipeline_.queue(); }

    base::Result<void> run_seek_command(Duration target, bool restore_playing,
                                        AsyncSeekKind kind) override {
        // Runs on the calling thread and passes no token, so the command cannot be dropped as
        // superseded. It still takes part in the operation lock and can therefore wait for the
        // worker.
        return run_native_hap_seek_command(pipeline_.pipeline(), *bus_, *lock_, *segments_, target,
                                           restore_playing, kind, std::nullopt);
    }
    base::Result<void> set_paused() override {
        // The guard lives until the return, so the state change cannot interleave with an
        // operation the worker is running under the same lock.
        auto [guard, poisoned] = lock_->lock();
        if (poisoned) return fail("GStreamer native HAP operation lock poisoned");
        return gstreamer::set_pipeline_state(pipeline_.pipeline(), GST_STATE_PAUSED);
    }
    base::Result<void> clear_bus_before_seek() override {
        return clear_native_hap_bus_before_seek(*bus_, *segments_);
    }
    // An empty result means the bus is empty. Messages the decoder has no use for come back as
    // NativeHapBusOther rather than being skipped, so they count towards the drain limit of the
    // caller's loop.
    std::optional<NativeHapBusMessage> pop_bus() override {
        auto owned = bus_->pop();
        if (!owned) return std::nullopt;
        GstMessage* message = owned.get();
        NativeHapBusMessage out = NativeHapBusOther{};
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                out = NativeHapBusEos{};
                break;
            case GST_MESSAGE_ERROR: {
                auto parts = native_hap_bus_error_parts(message);
                out = NativeHapBusError{std::move(parts.source), std::move(parts.error),
                                        std::move(parts.debug)};
                break;
            }
            case GST_MESSAGE_SEGMENT_DONE:
                // The segment state keeps the details of the finished segment. The decoder takes
                // no action on the returned value itself; advance_segment_playback later asks the
                // segment state for the pending end.
                segments_->observe_segment_done(message);
                out = NativeHapBusSegmentDone{};
                break;
            default:
                break;
        }
        return out;
    }
    void wake_if_bus_pending() override { bus_->wake_if_pending(); }
    std::optional<Duration> query_duration() override {
        gint64 duration = -1;
        // GST_CLOCK_TIME_NONE has all bits set, which is -1 as a signed value. An unknown duration
        // therefore ends up as an empty optional and not as a huge time.
        if (gst_element_query_duration(pipeline_.pipeline(), GST_FORMAT_TIME, &duration) &&
            GST_CLOCK_TIME_IS_VALID(GstClockTime(duration)) && duration >= 0) {
            return Duration::from_nanos(uint64_t(duration));
        }
        return std::nullopt;
    }
    // Returns the sequence number that the completion will carry. For a seek, issued is called
    // with that number from inside the dispatch, so the gate is armed without waiting for this
    // method to return. For a pause, restore_playing and issued are ignored.
    base::Result<uint64_t> post(Duration target, bool restore_playing, uint8_t operation,
                                const std::function<void(uint64_t)>& issued) override {
        if (operation == gstreamer::ASYNC_PAUSE_OPERATION) {
            // The pause carries no reopen: only flushing seeks arm one.
            return worker_->dispatch_pause(target);
        }
        return worker_->dispatch_after_generation_published(
            target, restore_playing, static_cast<AsyncSeekKind>(operation), [&] {
                if (issued) issued(worker_->local_generation());
            });
    }
    void invalidate() override { worker_->invalidate_pending_commands(); }
    std::optional<gstreamer::AsyncSeekCompletion> try_recv_completion() override {
        return worker_->try_recv_completion();
    }

  private:
    HapPacketPipeline pipeline_;
    std::shared_ptr<gstreamer::SegmentPlayback> segments_;
    std::shared_ptr<gstreamer::OperationLock> lock_;
    std::shared_ptr<gstreamer::DecoderBus> bus_;
    std::unique_ptr<gstreamer::AsyncSeekWorker> worker_;
    bool worker_started_ = false;
};

}  // namespace

// ---- health ----------------------------------------------------------------

bool NativeHapRuntimeHealth::requires_reopen() const {
    const auto* f = std::get_if<Failed>(&state_);
    return f && f->requires_reopen;
}

bool NativeHapRuntimeHealth::has_message() const {
    if (const auto* f = std::get_if<Failed>(&state_)) return f->message.has_value();
    if (const auto* r = std::get_if<Recovering>(&state_)) return r->message.has_value();
    return false;
}

// Moves the text out but leaves the state as it is. A failure is thus reported once, while the
// decoder goes on counting as failed until a recovery or a reopen.
std::optional<std::string> NativeHapRuntimeHealth::take_message() {
    if (auto* f = std::get_if<Failed>(&state_)) return std::exchange(f->message, std::nullopt);
    if (auto* r = std::get_if<Recovering>(&state_)) return std::exchange(r->message, std::nullopt);
    return std::nullopt;
}

// From healthy or recovering, the new failure is stored. From failed, the first message stays:
// with two bad packets in a row the second is dropped, even if the first text has been taken
// already. A lost worker arriving third does replace it, and after that nothing does.
void NativeHapRuntimeHealth::record_failure(NativeHapWorkerFailure failure) {
    if (auto* f = std::get_if<Failed>(&state_)) {
        // A lost worker outranks a bad packet; nothing else replaces a failure.
        if (f->requires_reopen || !failure.requires_reopen) return;
    }
    state_ = Failed{failure.requires_reopen, std::move(failure.message)};
}

// A packet failure becomes a recovery tied to this seek, carrying its unread message along. A lost
// worker stays failed, and a healthy decoder stays healthy because there is nothing to recover
// from. If a recovery is already running it follows the newer sequence.
void NativeHapRuntimeHealth::begin_async_recovery(uint64_t sequence) {
    if (auto* f = std::get_if<Failed>(&state_); f && !f->requires_reopen) {
        state_ = Recovering{sequence, std::move(f->message)};
    } else if (auto* r = std::get_if<Recovering>(&state_)) {
        r->sequence = sequence;
    }
}

// The number must match: if recovery was moved to seek 4, a late success of seek 3 proves nothing
// about it and changes nothing.
void NativeHapRuntimeHealth::complete_async_recovery(uint64_t sequence) {
    if (auto* r = std::get_if<Recovering>(&state_); r && r->sequence == sequence)
        state_ = Healthy{};
}

// A matching recovery ends in a new failure whose text replaces the older one. Without a match the
// ordinary ranking in record_failure applies, so a healthy decoder fails and an existing failure
// keeps its message.
void NativeHapRuntimeHealth::fail_async_recovery(uint64_t sequence, std::string message) {
    if (auto* r = std::get_if<Recovering>(&state_); r && r->sequence == sequence) {
        state_ = Failed{false, std::move(message)};
        return;
    }
    record_failure(NativeHapWorkerFailure::packet(std::move(message)));
}

// Called when the seek that was to recover is being replaced or abandoned. The message goes back
// with the failure, so one that was not yet read can still be reported.
void NativeHapRuntimeHealth::cancel_async_recovery() {
    if (auto* r = std::get_if<Recovering>(&state_)) state_ = Failed{false, std::move(r->message)};
}

// Called once a blocking seek has succeeded. It clears a packet failure together with any unread
// message; a lost worker is left alone, because no seek can bring the sample thread back.
void NativeHapRuntimeHealth::complete_explicit_terminal_recovery() {
    if (std::holds_alternative<Recovering>(state_) ||
        (std::holds_alternative<Failed>(state_) && !requires_reopen())) {
        state_ = Healthy{};
    }
}

// ---- construction and teardown --------------------------------------------

std::unique_ptr<GstreamerNativeHapDecoder> GstreamerNativeHapDecoder::from_parts(
    NativeHapDecoderParts parts, std::optional<base::perf::NativeHapPerfSlotLease> perf_lease) {
    std::unique_ptr<GstreamerNativeHapDecoder> d(new GstreamerNativeHapDecoder());
    d->port_ = std::move(parts.port);
    d->segment_playback_ = parts.segment_playback ? std::move(parts.segment_playback)
                                                  : std::make_shared<gstreamer::SegmentPlayback>();
    d->clock_ = parts.clock;
    // Copied here before the handoff takes the original below. The decoder keeps its own copy to
    // show at a loop restart and when a seek to zero yields no frame.
    d->first_frame_ = parts.first_frame;
    d->duration_ = parts.duration;
    d->gate_ = std::make_shared<NativeHapPublicationGate>();
    d->floor_ = std::make_shared<NativeHapSeekFloor>();
    if (perf_lease) d->perf_lease_.emplace(std::move(*perf_lease));
    // A frame handed straight to the renderer's sink counts as shown.
    auto record_delivery = [](bool slot_present, uint8_t slot, bool epoch) {
        // Deliveries are counted per perf slot, so without one there is nothing to count. With no
        // benchmark configured the flag passed on is true for each delivery; with one, it follows
        // the epoch given.
        if (!slot_present) return;
        base::perf::record_native_hap_frame_delivery(
            slot, epoch || !base::perf::native_hap_benchmark_configured());
    };
    // Built last because it needs the clock, the current time and the perf slot, which depend on
    // the fields filled in above.
    d->handoff_ = std::make_shared<NativeHapWorkerHandoff>(std::move(parts.first_frame), d->now(),
                                                           std::move(parts.wake), record_delivery,
                                                           d->native_hap_perf_slot(), *d->clock_);
    return d;
}

// Prerolls the clip, checks its first frame, then starts the threads. The order is deliberate:
// caps and the first frame exist only after PAUSED, the operation worker needs the gate that
// from_parts creates, and the sample worker gets the handoff, floor and gate of the finished
// decoder. Each early return lets the port or the decoder go out of scope, and its destructor
// undoes what was started.
base::Result<std::unique_ptr<GstreamerNativeHapDecoder>> GstreamerNativeHapDecoder::open(
    std::string_view path, Wake wake) {
    if (auto init = ensure_gstreamer(); !init) return std::unexpected(init.error());
    // Failing to read the container does not stop the open. It supplies just the colour transfer,
    // and the parser is then created without one.
    auto container = read_hap_container_info(path);
    auto opened = open_hap_packet_pipeline(path);
    if (!opened) return std::unexpected(opened.error());
    auto segments = std::make_shared<gstreamer::SegmentPlayback>();
    auto port = std::make_unique<GstNativeHapPipelinePort>(std::move(*opened), segments);
    GstElement* pipeline = port->pipeline();
    gstreamer::keep_lap_running_time_continuous(port->appsink());
    // Only an outright failure ends the open here. A change to PAUSED normally completes
    // asynchronously, and the preroll pull below is what waits for it, for at most five seconds.
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        return fail("failed to preroll native HAP packet pipeline");
    }
    auto preroll = gst::GstRef<GstSample>::adopt(
        gst_app_sink_try_pull_preroll(GST_APP_SINK(port->appsink()), PREROLL_WAIT));
    if (!preroll) return fail("timed out waiting for first native HAP packet");
    auto parser = GstreamerHapSampleParser::create(gst_sample_get_caps(preroll.get()),
                                                   container ? container->transfer : std::nullopt);
    if (!parser) return fail("invalid GStreamer HAP preroll caps");
    auto first = parser->frame(preroll.get());
    if (!first) return fail(first.error().to_string());
    // The check covers the formats of all planes and whether the colour is HDR. It runs before any
    // worker thread exists, so refusing a clip costs no more than tearing the pipeline down.
    std::vector<HapTextureFormat> formats;
    for (const auto& p : first->payload.planes) formats.push_back(p.format);
    auto support = native_hap_frame_support(formats, first->color_transfer.is_hdr());
    if (support != NativeHapFrameSupport::Supported) {
        return fail(fmt::format("native HAP frame is unsupported: {}",
                                native_hap_frame_support_text(support)));
    }
    const VideoOrientation orientation = gstreamer::sink_pad_orientation(port->appsink());
    // Ask for segment playback, so that laps loop without a flush; a refusal
    // falls back to ordinary end of stream.
    if (auto entered = segments->send(
            pipeline,
            segments->seek_flags(gstreamer::seek_flags::FLUSH | gstreamer::seek_flags::KEY_UNIT),
            Duration::zero());
        !entered) {
        VLOG_WARN(LOG_TARGET, "GStreamer native HAP could not enter segment playback for {}: {}",
                  path, entered.error().to_string());
    }
    const std::optional<Duration> duration = port->query_duration();
    // The port moves into the decoder next, but start and the element accessors are not on its
    // interface. This pointer stays valid because the decoder owns the same object.
    GstNativeHapPipelinePort* gst_port = port.get();

    auto d = from_parts(NativeHapDecoderParts{std::move(port), segments, *first, duration, wake,
                                              &base::SystemClock::instance()},
                        base::perf::acquire_native_hap_perf_slot());
    d->orientation_ = orientation;
    if (auto started = gst_port->start(wake, d->gate_); !started)
        return std::unexpected(started.error());
    if (!gstreamer::set_pipeline_state(pipeline, GST_STATE_PLAYING)) {
        return fail("failed to start native HAP packet pipeline");
    }
    auto worker = NativeHapSampleWorker::start(gst_port->packet_queue(), gst_port->appsink(),
                                               std::move(*parser), d->handoff_, d->floor_, d->gate_,
                                               d->native_hap_perf_slot());
    if (!worker) return std::unexpected(worker.error());
    d->worker_.emplace(std::move(*worker));
    VLOG_INFO(LOG_TARGET, "Opened native HAP packet decoder for {}", path);
    return d;
}

GstreamerNativeHapDecoder::~GstreamerNativeHapDecoder() {
    // Revoked first, so that a seek command finishing during the teardown cannot open the gate
    // again. The gate may be null if construction stopped before it was made.
    if (gate_) gate_->revoke_seek_reopen();
    port_.reset();    // revokes the worker's commands, tears the pipeline down, joins it
    worker_.reset();  // shuts the gate down and joins the sample thread
}

// ---- transport -------------------------------------------------------------

base::Result<void> GstreamerNativeHapDecoder::ensure_sample_worker_available() {
    // A lost worker is the one failure that blocks transport. A packet failure passes, because a
    // new seek is the way out of it.
    if (health_.requires_reopen()) return fail(WORKER_UNAVAILABLE);
    return {};
}

void GstreamerNativeHapDecoder::set_loop_enabled(bool enabled) {
    // When the call returns the value being set, the mode has not changed, and a refresh that is
    // already pending must survive.
    if (segment_playback_->set_looping(enabled) == enabled) return;
    if (enabled) {
        loop_refresh_pending_ = false;
    } else {
        // A lap already queued would play once more: the visible frame is
        // refreshed once nothing is pending, which flushes it.
        loop_refresh_pending_ = handoff_->close_direct_with_queued_lap();
    }
}

void GstreamerNativeHapDecoder::set_sample_publication_enabled(bool enabled) {
    gate_->set_publish_enabled(enabled);
}

bool GstreamerNativeHapDecoder::drain_pending_hap_samples() {
    return handoff_->clear_latest();
}

void GstreamerNativeHapDecoder::suspend_sample_publication_and_clear_handoff(std::string_view key) {
    // Publication goes off before the handoff is cleared. The other way round, the sample thread
    // could put in another frame between the two steps, and it would outlive the clearing.
    set_sample_publication_enabled(false);
    if (drain_pending_hap_samples()) perf::record_event(key);
}

base::Result<void> GstreamerNativeHapDecoder::play() {
    // Picks up a failure the sample thread may have left since the last pump, so that the
    // availability check below sees it.
    drain_sample_worker_terminal_output();
    if (auto available = ensure_sample_worker_available(); !available) return available;
    // Whether to play is part of a seek command, so a pending paused seek is not patched but
    // posted again with the same target and playing set. If the pending seek already plays, there
    // is nothing to do. With no seek pending, playback resumes from the visible frame, or from
    // zero when none is shown.
    if (pending_seek_) {
        if (playing_) {
            perf::record_event("video.gstreamer.native_hap.play.noop");
            return {};
        }
        return dispatch_seek_async_for(
            frame_refresh_position_for_seek(pending_seek_->target, duration_), true, false);
    }
    auto presentation = handoff_->presentation();
    const Duration visible = presentation.frame ? presentation.frame->pts : Duration::zero();
    if (playing_) {
        perf::record_event("video.gstreamer.native_hap.play.noop");
        return {};
    }
    return resume_pipeline_from_visible_frame(visible);
}

// The paused pipeline may hold frames queued beyond the visible one, so the
// resume flushes back to it; that seek waits on the streaming thread and on the
// operation lock, so it runs on the operation worker, and the resume lands as a
// seek does, on the first frame at the visible one.
base::Result<void> GstreamerNativeHapDecoder::resume_pipeline_from_visible_frame(Duration visible) {
    if (auto r = dispatch_seek_async_for(visible, true, false); !r) {
        return std::unexpected(
            std::move(r.error()).context("failed to resume native HAP pipeline from paused frame"));
    }
    perf::record_event("video.gstreamer.native_hap.play.resume_dispatched");
    return {};
}

base::Result<void> GstreamerNativeHapDecoder::pause() {
    drain_sample_worker_terminal_output();
    // A seek in flight is replaced by one to the same target that ends paused. The pause itself
    // then happens after the landing, in dispatch_paused_pipeline_restore_after_seek_landing.
    if (pending_seek_) {
        return dispatch_seek_async_for(
            frame_refresh_position_for_seek(pending_seek_->target, duration_), false, false);
    }
    if (!playing_) {
        perf::record_event("video.gstreamer.native_hap.pause.noop");
        return {};
    }
    // A segment command still queued would seek a paused pipeline without a
    // flush, which blocks until playback resumes while holding the operation
    // lock the resume needs; the resume flushes whatever it would have queued.
    if (pending_segment_) invalidate_async_pipeline_commands();
    // Frames that arrive while the pipeline changes state must not reach the handoff, so
    // publication closes first. If the pause fails, the clip is still playing and the earlier
    // setting comes back, with playing_ untouched.
    const bool was_enabled = gate_->publish_enabled();
    set_sample_publication_enabled(false);
    if (auto r = port_->set_paused(); !r) {
        set_sample_publication_enabled(was_enabled);
        return std::unexpected(std::move(r.error()).context("failed to pause native HAP pipeline"));
    }
    playing_ = false;
    suspend_sample_publication_and_clear_handoff("video.gstreamer.native_hap.pause.drained");
    gate_->reset_for_seek();
    return {};
}

// The blocking form: the flush runs on the caller's thread, and its error comes back directly.
// Success means the command went through, not that a frame has landed; the pump still has to find
// the landing frame. Since no completion will arrive from the worker, the attempt starts in the
// SeekRequested phase, where frames are taken at once.
base::Result<void> GstreamerNativeHapDecoder::seek(Duration target, bool playing) {
    seek_landed_ = false;
    drain_sample_worker_terminal_output();
    if (auto available = ensure_sample_worker_available(); !available) return available;
    target = frame_refresh_position_for_seek(target, duration_);
    // Withdraws queued worker commands before taking the lock in the seek below, so that none of
    // them moves the pipeline away from the new target afterwards.
    invalidate_async_pipeline_commands();
    health_.cancel_async_recovery();
    pending_seek_.reset();
    floor_->set(std::nullopt);
    suspend_sample_publication_and_clear_handoff("video.gstreamer.native_hap.seek.drained");
    gate_->reset_for_seek();
    // A paused seek to a later frame runs the pipeline until the landing frame
    // arrives and pauses it again afterwards; only a paused seek to zero can
    // wait for the preroll.
    const bool run = !target.is_zero() || playing;
    if (auto r = port_->run_seek_command(target, run, AsyncSeekKind::AccurateOperator); !r) {
        // The earlier pending seek, laps and floor are already dropped and are not restored.
        // Publication goes back to what the unchanged playing state calls for.
        set_sample_publication_enabled(playing_);
        return r;
    }
    // Publication has been off since the suspend above and opens again once the target, floor and
    // pending attempt are recorded. A frame published earlier would be judged without this seek's
    // target.
    gate_->reset_for_seek();
    prepare_seek_intent(target, playing, false, SeekRequested{now()});
    set_sample_publication_enabled(true);
    health_.complete_explicit_terminal_recovery();
    return {};
}

base::Result<void> GstreamerNativeHapDecoder::seek_async(Duration target, bool playing) {
    return dispatch_seek_async_for(frame_refresh_position_for_seek(target, duration_), playing,
                                   false);
}

// Resume, pause during a seek, asynchronous seeks, loop restarts and the refresh after looping is
// switched off all go through here. It cancels what was queued, closes publication, posts the
// flush and records the attempt as SeekDispatched under the returned number. On failure the
// playing state is put back, but an earlier pending seek is not: its command was already
// invalidated, so no completion would ever settle it.
base::Result<void> GstreamerNativeHapDecoder::dispatch_seek_async_for(Duration target, bool playing,
                                                                      bool loop_restart) {
    seek_landed_ = false;
    drain_sample_worker_terminal_output();
    if (auto available = ensure_sample_worker_available(); !available) return available;
    // Completions already waiting are handled while their numbers still match the pending
    // operations; after the invalidation they would be ignored as stale. A failed one stops
    // playback, which is why was_playing is read after this call.
    poll_async_seek_completion();
    const bool was_playing = playing_;
    invalidate_async_pipeline_commands();
    health_.cancel_async_recovery();
    set_sample_publication_enabled(false);
    gate_->reset_for_seek();
    if (drain_pending_hap_samples()) perf::record_event("video.gstreamer.native_hap.seek.drained");
    perf::record_event("video.gstreamer.native_hap.seek.async_dispatch");
    auto clean_up = [&] {
        pending_seek_.reset();
        floor_->set(std::nullopt);
        playing_ = was_playing;
        set_sample_publication_enabled(was_playing);
    };
    // An error waiting on the bus belongs to the pipeline as it is now. It fails the dispatch
    // here, before a command is posted, instead of being taken for the outcome of the new seek.
    if (auto cleared = port_->clear_bus_before_seek(); !cleared) {
        clean_up();
        return cleared;
    }
    // Set before posting, because the worker can flush and the sample thread can see new packets
    // before post returns.
    floor_->set(target);
    // Restoring to playing is needed even for a paused seek unless it goes to zero. A paused seek
    // to 2 s runs the pipeline until its frame arrives and is paused later; a paused seek to 0 s
    // can stay paused and use the preroll.
    const bool restore_playing = !target.is_zero() || playing;
    auto posted = port_->post(
        target, restore_playing,
        uint8_t(loop_restart ? AsyncSeekKind::LoopRestart : AsyncSeekKind::AccurateOperator),
        [&](uint64_t sequence) { gate_->arm_seek_reopen(sequence); });
    if (!posted) {
        clean_up();
        return std::unexpected(std::move(posted.error())
                                   .context("failed to dispatch GStreamer native HAP async seek"));
    }
    prepare_seek_intent(target, playing, loop_restart, SeekDispatched{*posted});
    // A loop restart does not count as an attempt to recover, so a failure on record stays as it
    // is.
    if (!loop_restart) health_.begin_async_recovery(*posted);
    return {};
}

void GstreamerNativeHapDecoder::prepare_seek_intent(Duration target, bool playing,
                                                    bool loop_restart, SeekPhase phase) {
    // A flushing seek also throws away the queued lap that a refresh was waiting to remove, so the
    // refresh is no longer owed.
    loop_refresh_pending_ = false;
    playing_ = playing;
    const Instant at = now();
    handoff_->rebase_playback(native_hap_playback_start_for_visible_pts(at, target));
    seek_landed_ = false;
    // The whole attempt is replaced. No tail candidate, end-of-stream latch or deadline of a
    // previous seek carries over into this one.
    pending_seek_ = SeekAttempt{phase, target, std::nullopt, at, EosTailNotArmed{}, loop_restart};
    floor_->set(target);
}

// Cuts loose everything queued on the old timeline. The reopen is revoked first, so a command
// still running cannot open the gate. Clearing the pending pause and segment means their late
// completions match nothing in poll_async_seek_completion and are dropped. The pending seek is
// left to the caller, who may want to replace it or settle it.
void GstreamerNativeHapDecoder::invalidate_async_pipeline_commands() {
    gate_->revoke_seek_reopen();
    port_->invalidate();
    pending_pause_.reset();
    pending_segment_.reset();
    handoff_->retire_queued_laps();
    eos_latched_at_.reset();
}

void GstreamerNativeHapDecoder::settle_transport_stopped() {
    // Has to come first, because the following calls clear the very fields it reads. A landing
    // still counts as reached only when no seek or pause is outstanding and the decoder is
    // healthy; a clip that simply rests at its end after a seek keeps the flag.
    seek_landed_ = seek_landed_ && !pending_seek_ && !pending_pause_ && health_.is_healthy();
    invalidate_async_pipeline_commands();
    health_.cancel_async_recovery();
    playing_ = false;
    pending_seek_.reset();
    floor_->set(std::nullopt);
    set_sample_publication_enabled(false);
}

// Callers that also stop the transport do so after this call, so that settle_transport_stopped
// already finds the decoder unhealthy.
void GstreamerNativeHapDecoder::record_terminal_failure(std::string message) {
    seek_landed_ = false;
    health_.record_failure(NativeHapWorkerFailure::packet(std::move(message)));
}

bool GstreamerNativeHapDecoder::wait_for_seek_landed(Duration timeout) {
    // Landing is observed by pumping; the decoder is used from one thread at a
    // time, so pumping here is safe.
    Instant deadline = now() + timeout;
    for (;;) {
        // The pump returns true for failures and unread messages, not for a landing, so true ends
        // the wait without success.
        if (pump_nonblocking_seek_state(now())) return false;
        if (!pending_seek_) {
            if (!pending_pause_) return true;
            // After a paused landing the wait goes on until the pipeline is paused again. The
            // deadline can only move closer here: if the caller allowed 60 s but the pause would
            // expire sooner, waiting past that point is useless.
            deadline =
                std::min(deadline, pending_pause_->dispatched_at + NATIVE_HAP_OPERATION_DEADLINE);
        }
        if (now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Gives the earliest moment at which the pump has to run even if nothing wakes it, or nothing when
// no operation is outstanding. A segment started at 10 s and a pause posted at 8 s, for example,
// yield 8 s plus the operation deadline. An armed end-of-stream tail stands in for the deadline of
// the seek's phase.
std::optional<Instant> GstreamerNativeHapDecoder::poll_deadline() const {
    std::optional<Instant> out;
    auto consider = [&](Instant t) { out = out ? std::min(*out, t) : t; };
    if (pending_seek_) {
        if (const auto* at = std::get_if<Instant>(&pending_seek_->eos_tail)) {
            consider(*at);
        } else if (std::holds_alternative<SeekDispatched>(pending_seek_->phase)) {
            consider(pending_seek_->dispatched_at + NATIVE_HAP_OPERATION_DEADLINE);
        } else if (const auto* r = std::get_if<SeekRequested>(&pending_seek_->phase)) {
            consider(r->at + NATIVE_HAP_OPERATION_DEADLINE);
        } else if (const auto* c = std::get_if<SeekCommandCompleted>(&pending_seek_->phase)) {
            consider(c->at + NATIVE_HAP_OPERATION_DEADLINE);
        }
    }
    if (pending_segment_) consider(pending_segment_->started_at + NATIVE_HAP_OPERATION_DEADLINE);
    if (pending_pause_) consider(pending_pause_->dispatched_at + NATIVE_HAP_OPERATION_DEADLINE);
    if (eos_latched_at_) consider(*eos_latched_at_ + NATIVE_HAP_OPERATION_DEADLINE);
    return out;
}

// ---- the pump ----------------------------------------------------------------

namespace {

// The time limit starts afresh once the command completes, so a slow flush does not use up the
// time allowed for the landing. A command posted at 1 s and completed at 3 s may wait for its
// frame until 3 s plus the operation deadline.
Instant phase_deadline(const SeekAttempt& attempt) {
    if (const auto* r = std::get_if<SeekRequested>(&attempt.phase))
        return r->at + NATIVE_HAP_OPERATION_DEADLINE;
    if (const auto* c = std::get_if<SeekCommandCompleted>(&attempt.phase)) {
        return c->at + NATIVE_HAP_OPERATION_DEADLINE;
    }
    return attempt.dispatched_at + NATIVE_HAP_OPERATION_DEADLINE;
}

bool dispatched(const SeekAttempt& attempt) {
    return std::holds_alternative<SeekDispatched>(attempt.phase);
}

}  // namespace

// One turn of the decoder, meant to return without waiting on the pipeline. Failures of the sample
// thread come first, then completions, so that the seek phase is up to date when bus messages are
// read. Timeouts follow, then frames, then the end of the clip and segments. The result is true
// when something failed or a message is unread; a successful landing gives false.
bool GstreamerNativeHapDecoder::pump_nonblocking_seek_state(Instant now) {
    bool changed = false;
    const bool epoch_active = base::perf::native_hap_benchmark_epoch_active();
    changed |= drain_sample_worker_terminal_output();
    changed |= poll_async_seek_completion();
    changed |= drain_bus();
    changed |= health_.has_message();
    changed |= expire_stalled_pending_pause_after_landing(now);
    changed |= expire_stalled_segment_operation(now);
    changed |= refresh_loop_mode_if_ready();
    bool reached_end = false;
    // Asked before the last frame is taken below. If the sample thread reports the end first, the
    // frame fetched afterwards is the final one; asking later could stop the clip with that frame
    // still in the handoff.
    if (eos_latched_at_) reached_end = handoff_->reached_end_of_stream(gate_->generation());
    // Frames count for a seek only once its command has completed. While it is merely dispatched,
    // whatever sits in the handoff may date from before the flush, so the seek can do nothing but
    // expire.
    if (pending_seek_ && !dispatched(*pending_seek_)) {
        if (auto frame = take_latest_current_generation_frame())
            ingest_available_hap_frame(std::move(*frame));
        changed |= settle_pending_operator_seek_eos(now);
        if (pending_seek_) changed |= expire_stalled_pending_seek(now);
    } else if (pending_seek_) {
        changed |= expire_stalled_pending_seek(now);
    } else if (playing_ && !loop_refresh_pending_) {
        if (auto frame = take_latest_current_generation_frame())
            ingest_available_hap_frame(std::move(*frame));
    }
    changed |= finish_end_of_clip_stop(now, reached_end);
    if (health_.is_healthy()) changed |= advance_segment_playback();
    if (pending_seek_ && !dispatched(*pending_seek_)) handoff_->rearm_frame_wake();
    // Comes last, so that the offer reflects what this turn changed, for instance a landing that
    // allows direct delivery again.
    handoff_->offer_presentation(gate_->generation(), direct_admission(), epoch_active);
    return changed || health_.has_message();
}

bool GstreamerNativeHapDecoder::direct_admission() const {
    // Frames may bypass the pump only when it has no decision to make about them. During a seek
    // they must pass the target check in ingest_available_hap_frame, and after a landing in pause
    // they must not advance the picture.
    return playing_ && !pending_seek_ && !loop_refresh_pending_ && !pending_pause_ &&
           health_.is_healthy();
}

bool GstreamerNativeHapDecoder::drain_bus() {
    uint64_t messages = 0, eos = 0, errors = 0;
    bool failed = false;
    bool limit = false;
    while (auto message = port_->pop_bus()) {
        ++messages;
        if (std::holds_alternative<NativeHapBusEos>(*message)) {
            ++eos;
            failed |= handle_eos();
        } else if (const auto* e = std::get_if<NativeHapBusError>(&*message)) {
            ++errors;
            std::string text = fmt::format("Native HAP pipeline error from {}: {} ({})",
                                           base::debug_option_str(e->source), e->error,
                                           base::debug_option_str(e->debug));
            VLOG_WARN(LOG_TARGET, "{}", text);
            // Recorded before the transport is settled, and the loop goes on afterwards. Pipelines
            // often post several errors for one fault; the health state keeps the first packet
            // failure, so that is the text reported.
            record_terminal_failure(std::move(text));
            settle_transport_stopped();
            failed = true;
        }
        // Limits the work of one pump. With a limit of 64, a backlog of 70 messages leaves 6 for
        // the next turn.
        if (messages == uint64_t(NATIVE_HAP_BUS_DRAIN_LIMIT)) {
            VLOG_WARN(LOG_TARGET,
                      "Native HAP bus drain reached {} messages; deferring remaining messages",
                      NATIVE_HAP_BUS_DRAIN_LIMIT);
            limit = true;
            break;
        }
    }
    // Messages left behind caused their wake earlier, and no new one need arrive. Asking for
    // another wake keeps them from being stranded.
    port_->wake_if_bus_pending();
    if (messages) perf::record_event_count("video.gstreamer.native_hap.bus.message", messages);
    if (eos) perf::record_event_count("video.gstreamer.native_hap.bus.eos", eos);
    if (errors) perf::record_event_count("video.gstreamer.native_hap.bus.error", errors);
    if (limit) perf::record_event("video.gstreamer.native_hap.bus.drain_limit");
    return failed;
}

// Matches each completion by sequence number to the pending segment, pause or dispatched seek.
// Success moves that operation on; failure stops the transport, except where a segment failure has
// a fallback. Several completions may be handled in one call, and an earlier one can clear the
// operation a later one belongs to, which then counts as stale.
bool GstreamerNativeHapDecoder::poll_async_seek_completion() {
    bool changed = false;
    while (auto completion = port_->try_recv_completion()) {
        const uint64_t s = completion->generation;
        if (pending_segment_ && pending_segment_->sequence == s) {
            const AsyncSeekKind kind = pending_segment_->kind;
            pending_segment_.reset();
            if (!completion->result) {
                changed |= fail_segment_operation(kind, completion->result.error());
            } else if (kind == AsyncSeekKind::SegmentEnd && playing_ && !pending_seek_ &&
                       !eos_latched_at_) {
                // Demuxers need not post end of stream after a seek to the end
                // (qtdemux does not): the end of the clip is latched here, so
                // it ends within the latch's bound either way.
                eos_latched_at_ = now();
            }
        } else if (pending_pause_ && pending_pause_->sequence == s) {
            const Duration pts = pending_pause_->landing_pts;
            pending_pause_.reset();
            if (!completion->result) {
                record_terminal_failure(fmt::format(
                    "Native HAP failed to restore paused state after landing at {}s: {}",
                    base::seconds3(pts), completion->result.error().to_string()));
                settle_transport_stopped();
                changed = true;
            } else {
                perf::record_event("video.gstreamer.native_hap.seek.post_landing_pause_completed");
            }
        } else if (pending_seek_ && dispatched(*pending_seek_) &&
                   std::get<SeekDispatched>(pending_seek_->phase).sequence == s) {
            if (!completion->result) {
                std::string text = fmt::format("Native HAP async seek to {}s failed: {}",
                                               base::seconds3(pending_seek_->target),
                                               completion->result.error().to_string());
                VLOG_WARN(LOG_TARGET, "{}", text);
                seek_landed_ = false;
                health_.fail_async_recovery(s, std::move(text));
                settle_transport_stopped();
                changed = true;
            } else {
                const Instant at = now();
                // From here on the pump looks for a landing frame, and the time limit runs from
                // this moment.
                pending_seek_->phase = SeekCommandCompleted{at};
                // The end of the stream was seen while the command was still running. Its tail
                // delay starts now, since no frame could be accepted any earlier.
                if (std::holds_alternative<EosTailOnCompletion>(pending_seek_->eos_tail)) {
                    pending_seek_->eos_tail = at + NATIVE_HAP_EOS_TAIL_DELAY;
                }
                health_.complete_async_recovery(s);
                // The clip's first picture shows at once while the restart lands.
                if (pending_seek_->loop_restart)
                    handoff_->retain_frame(hap_frame_with_pts(first_frame_, Duration::zero()));
            }
        }
        // Anything else is stale: its outcome no longer matters.
    }
    return changed;
}

bool GstreamerNativeHapDecoder::drain_sample_worker_terminal_output() {
    auto output = handoff_->take_terminal_output();
    if (!output) return false;
    // The last frame is worth keeping only if it surely belongs to the current position. During a
    // dispatched seek it may come from before the flush, and during a pending refresh from the lap
    // that is to be thrown away. A frame that passes must still match the gate's generation and
    // not lie before the target: with a target of 2.00 s, one at 1.96 s is rejected.
    const bool discard = !output->latest || (pending_seek_ && dispatched(*pending_seek_)) ||
                         (!pending_seek_ && loop_refresh_pending_);
    if (!discard) {
        if (output->latest->generation != gate_->generation()) {
            perf::record_event("video.gstreamer.native_hap.handoff_stale_generation_dropped");
        } else if (pending_seek_ && output->latest->frame.pts < pending_seek_->target) {
            perf::record_event("video.gstreamer.native_hap.terminal_pretarget_rejected");
        } else {
            handoff_->retain_frame(std::move(output->latest->frame));
        }
    }
    VLOG_WARN(LOG_TARGET, "{}", output->failure.message);
    seek_landed_ = false;
    // The failure counts whether or not the frame was kept. Retaining the frame first means the
    // last good picture stays visible after the stop.
    health_.record_failure(std::move(output->failure));
    settle_transport_stopped();
    return true;
}

std::optional<HapFrame> GstreamerNativeHapDecoder::take_latest_current_generation_frame() {
    // Taking empties the handoff even when the frame turns out stale, which makes room for the
    // next current one.
    auto latest = handoff_->take_latest();
    if (!latest) return std::nullopt;
    if (latest->generation != gate_->generation()) {
        perf::record_event("video.gstreamer.native_hap.handoff_stale_generation_dropped");
        return std::nullopt;
    }
    return std::move(latest->frame);
}

void GstreamerNativeHapDecoder::ingest_available_hap_frame(HapFrame frame) {
    const bool promote =
        !pending_seek_ || native_hap_seek_landing_matches(pending_seek_->target, frame.pts);
    // A frame that does not match the target is kept as a fallback, the latest one winning. For a
    // target of 10 s in a clip whose last frames lie at 9.92 s and 9.96 s, the candidate ends up
    // as 9.96 s and is shown if the end of the clip arrives without a landing.
    if (!promote) {
        perf::record_event("video.gstreamer.native_hap.pretarget_rejected");
        auto& tail = pending_seek_->tail_candidate;
        if (!tail || frame.pts >= tail->pts) tail = std::move(frame);
        return;
    }
    // Read now because the frame may be moved away in the next step.
    const Duration pts = frame.pts;
    if (!showing_first_frame_for_loop_restart(pts))
        handoff_->adopt_frame(std::move(frame), pending_seek_.has_value());
    if (!pending_seek_) return;
    // An ordinary landing, which also covers a segment end: that is still pending in the segment
    // state and is answered later by advance_segment_playback. When a real end of stream was
    // latched instead, it has already been consumed and will not be announced again, so the
    // landing must itself start the next lap or stop the clip.
    if (dispatched(*pending_seek_) || pending_seek_->loop_restart ||
        pending_seek_->tail_at_segment_done ||
        std::holds_alternative<EosTailNotArmed>(pending_seek_->eos_tail)) {
        land_pending_seek_on_visible_pts(pts);
        dispatch_paused_pipeline_restore_after_seek_landing(pts);
        return;
    }
    settle_operator_seek_at_end_of_clip();
}

// A loop restart shows the clip's first frame as soon as its command
// completes; its landing frame at zero is that picture again and is not
// published a second time.
bool GstreamerNativeHapDecoder::showing_first_frame_for_loop_restart(Duration pts) const {
    // Position alone is not enough: the identity has to match as well, so a different picture at
    // zero is still adopted.
    if (!pending_seek_ || !pending_seek_->loop_restart || !pts.is_zero()) return false;
    auto shown = handoff_->presentation().frame;
    return shown && shown->identity == first_frame_.identity && shown->pts.is_zero();
}

void GstreamerNativeHapDecoder::land_pending_seek_on_visible_pts(Duration pts) {
    // The clock is set from the frame that really came. If a seek to 2.00 s lands on 2.03 s,
    // playback counts on from 2.03 s.
    if (playing_) handoff_->rebase_playback(native_hap_playback_start_for_visible_pts(now(), pts));
    clear_pending_seek_after_landing();
}

void GstreamerNativeHapDecoder::clear_pending_seek_after_landing() {
    auto attempt = std::exchange(pending_seek_, std::nullopt);
    floor_->set(std::nullopt);
    // After a paused landing publication closes again, so the frames that follow while the
    // pipeline still runs do not replace the landing picture.
    set_sample_publication_enabled(playing_);
    if (attempt) {
        seek_landed_ = true;
        perf::record_duration("video.gstreamer.native_hap.seek.landed",
                              now() - attempt->dispatched_at);
    }
}

// Paused seeks beyond zero leave the pipeline running, so it has to be paused once the frame is
// there. The pause is posted to the worker and not done with set_paused, which could make the pump
// wait for the operation lock. Callers ignore the result; a failed post shows up through the
// health message instead.
bool GstreamerNativeHapDecoder::dispatch_paused_pipeline_restore_after_seek_landing(Duration pts) {
    if (playing_) {
        pending_pause_.reset();
        return false;
    }
    gate_->revoke_seek_reopen();
    auto posted = port_->post(pts, false, gstreamer::ASYNC_PAUSE_OPERATION, {});
    if (!posted) {
        record_terminal_failure(fmt::format(
            "Native HAP failed to dispatch paused-state restoration after landing at {}s: {}",
            base::seconds3(pts), "failed to dispatch worker-owned pause command"));
        settle_transport_stopped();
        return true;
    }
    pending_segment_.reset();
    pending_pause_ = NativeHapPendingPauseAfterLanding{*posted, pts, now()};
    perf::record_event("video.gstreamer.native_hap.seek.post_landing_pause_dispatched");
    return false;
}

bool GstreamerNativeHapDecoder::expire_stalled_pending_pause_after_landing(Instant now) {
    // Once expired, the pause is no longer pending, so a completion that turns up late matches
    // nothing.
    if (!pending_pause_ || now - pending_pause_->dispatched_at < NATIVE_HAP_OPERATION_DEADLINE)
        return false;
    const Duration pts = pending_pause_->landing_pts;
    pending_pause_.reset();
    perf::record_event("video.gstreamer.native_hap.seek.post_landing_pause_timeout");
    std::string text = fmt::format(
        "Native HAP paused-state restoration after landing at {}s did not complete within {:.1f}s",
        base::seconds3(pts), NATIVE_HAP_OPERATION_DEADLINE.as_secs_f64());
    VLOG_WARN(LOG_TARGET, "{}", text);
    record_terminal_failure(std::move(text));
    settle_transport_stopped();
    return true;
}

bool GstreamerNativeHapDecoder::expire_stalled_pending_seek(Instant now) {
    if (now < phase_deadline(*pending_seek_)) return false;
    if (!dispatched(*pending_seek_)) {
        // A landing frame can arrive between the last pump and the deadline. It gets one more
        // chance before the seek is declared failed.
        if (auto frame = take_latest_current_generation_frame()) {
            ingest_available_hap_frame(std::move(*frame));
            if (!pending_seek_) {
                perf::record_event("video.gstreamer.native_hap.seek.landed_at_deadline");
                return false;
            }
        }
    }
    // The clip may have ended in the meantime, which can settle the seek with its tail candidate.
    // Only a seek that is still pending after that goes on to the timeout.
    if (settle_pending_operator_seek_eos(now) || !pending_seek_) return health_.has_message();
    if (now < phase_deadline(*pending_seek_)) return false;
    // An end of stream latched just before the deadline still gets its tail delay.
    if (const auto* at = std::get_if<Instant>(&pending_seek_->eos_tail); at && *at > now)
        return false;
    if (pending_seek_->target.is_zero() && !dispatched(*pending_seek_) &&
        !pending_seek_->loop_restart) {
        // Nothing at exactly zero came: the first frame kept from open is it.
        handoff_->retain_frame(hap_frame_with_pts(first_frame_, Duration::zero()));
        land_pending_seek_on_visible_pts(Duration::zero());
        dispatch_paused_pipeline_restore_after_seek_landing(Duration::zero());
        return false;
    }
    std::string text;
    if (pending_seek_->loop_restart) {
        text = fmt::format("Native HAP async loop restart produced no landing frame within {:.1f}s",
                           NATIVE_HAP_OPERATION_DEADLINE.as_secs_f64());
        perf::record_event("video.gstreamer.native_hap.loop_restart.landing_timeout");
    } else {
        text = fmt::format("Native HAP seek to {}s produced no landing frame within {:.1f}s",
                           base::seconds3(pending_seek_->target),
                           NATIVE_HAP_OPERATION_DEADLINE.as_secs_f64());
        perf::record_event("video.gstreamer.native_hap.seek.landing_timeout");
    }
    VLOG_WARN(LOG_TARGET, "{}", text);
    record_terminal_failure(std::move(text));
    settle_transport_stopped();
    return true;
}

// ---- end of stream and looping --------------------------------------------

bool GstreamerNativeHapDecoder::dispatch_loop_restart_or_fail() {
    // Goes to zero with playing set and marked as a restart, which is what makes the first frame
    // appear early and keeps the seek out of failure recovery. Like the other functions of this
    // kind, it returns true only on failure.
    auto r = dispatch_seek_async_for(Duration::zero(), true, true);
    if (r) return false;
    std::string text =
        fmt::format("Native HAP async loop restart failed: {}", r.error().to_string());
    VLOG_WARN(LOG_TARGET, "{}", text);
    record_terminal_failure(std::move(text));
    settle_transport_stopped();
    return true;
}

bool GstreamerNativeHapDecoder::dispatch_visible_frame_refresh_or_fail() {
    auto p = handoff_->presentation();
    const Duration visible = p.frame ? p.frame->pts : Duration::zero();
    // A seek to the position already on screen changes nothing visible, but its flush removes
    // whatever the pipeline has queued beyond it.
    auto r = dispatch_seek_async_for(visible, playing_, false);
    if (r) return false;
    std::string text =
        fmt::format("GStreamer native HAP could not refresh the visible frame at {}s: {}",
                    base::seconds3(visible), r.error().to_string());
    VLOG_WARN(LOG_TARGET, "{}", text);
    record_terminal_failure(std::move(text));
    settle_transport_stopped();
    return true;
}

bool GstreamerNativeHapDecoder::refresh_loop_mode_if_ready() {
    // The refresh waits until no other operation is outstanding, as its dispatch would cancel
    // them. While paused it waits too, and the seek that resumes playback then clears the flag
    // itself.
    if (!loop_refresh_pending_ || !health_.is_healthy() || !playing_ || pending_seek_ ||
        pending_segment_ || pending_pause_) {
        return false;
    }
    return dispatch_visible_frame_refresh_or_fail();
}

bool GstreamerNativeHapDecoder::handle_eos() {
    perf::record_event("video.gstreamer.native_hap.eos");
    if (!pending_seek_) {
        // With looping on, the next lap starts at once. Otherwise a playing clip is only marked as
        // ended, because its last frames may still be on their way; finish_end_of_clip_stop
        // completes the stop.
        if (segment_playback_->looping() && playing_) return dispatch_loop_restart_or_fail();
        if (!playing_) {
            settle_transport_stopped();
            return false;
        }
        // The first end counts. A repeated message must not push the deadline further out.
        if (!eos_latched_at_) eos_latched_at_ = now();
        return false;
    }
    if (pending_seek_->loop_restart) {
        // This end may belong to the lap being left, and acting on it would dispatch a second
        // restart on top of the first.
        perf::record_event("video.gstreamer.native_hap.eos_ignored_while_loop_restarting");
        return false;
    }
    latch_pending_operator_seek_end(false);
    return false;
}

void GstreamerNativeHapDecoder::latch_pending_operator_seek_end(bool segment_done) {
    if (segment_done) {
        // The segment state reports the same finished segment on each pump until it is answered,
        // and settling may disarm the tail to wait for more frames. Without this flag the next
        // pump would arm it again. A real end of stream can still arm it afterwards.
        if (pending_seek_->segment_done_seen) return;
        pending_seek_->segment_done_seen = true;
    }
    if (!std::holds_alternative<EosTailNotArmed>(pending_seek_->eos_tail)) return;
    // The delay gives frames already on the way time to arrive. With the command still running it
    // cannot start yet, so poll_async_seek_completion turns this mark into a time.
    if (dispatched(*pending_seek_)) {
        pending_seek_->eos_tail = EosTailOnCompletion{};
    } else {
        pending_seek_->eos_tail = now() + NATIVE_HAP_EOS_TAIL_DELAY;
    }
    pending_seek_->tail_at_segment_done = segment_done;
    perf::record_event("video.gstreamer.native_hap.seek.eos_latched");
}

// Decides a seek whose target lies at or beyond the end of the clip, once the tail delay has
// passed. Loop restarts are not handled here. True means the seek or the restart that followed it
// failed, or that a message is unread.
bool GstreamerNativeHapDecoder::settle_pending_operator_seek_eos(Instant now) {
    if (!pending_seek_ || pending_seek_->loop_restart) return false;
    const auto* at = std::get_if<Instant>(&pending_seek_->eos_tail);
    if (!at || *at > now) return false;
    if (pending_seek_->tail_at_segment_done) {
        if (!pending_seek_->tail_candidate) {
            // Frames the demuxer queued before ending its segment are still due.
            pending_seek_->eos_tail = EosTailNotArmed{};
            return false;
        }
    } else {
        // The end of stream reaches the bus once the sample thread has pulled
        // the last sample, not once it has published it: on a busy machine
        // that takes longer than the tail delay. Until the seek's deadline,
        // settle only once the sample thread has seen the end itself.
        const Instant deadline = phase_deadline(*pending_seek_);
        if (!handoff_->reached_end_of_stream(gate_->generation())) {
            if (now < deadline) {
                // Checks again after another delay, but no later than the seek's own deadline, so
                // a sample thread that never reports the end cannot hold this up for ever.
                pending_seek_->eos_tail = std::min(now + NATIVE_HAP_EOS_TAIL_DELAY, deadline);
                return false;
            }
        } else if (auto frame = take_latest_current_generation_frame()) {
            // The final frame may itself be the landing frame, in which case it settles the seek.
            // If it is too early, it becomes the tail candidate used below.
            ingest_available_hap_frame(std::move(*frame));
            if (!pending_seek_) return health_.has_message();
        }
    }
    auto candidate = std::exchange(pending_seek_->tail_candidate, std::nullopt);
    // The clip ended and not even a frame before the target was seen, so there is nothing to show
    // for this seek and it fails.
    if (!candidate) {
        std::string text =
            fmt::format("Native HAP seek to {}s reached EOS without a decodable frame",
                        base::seconds3(pending_seek_->target));
        VLOG_WARN(LOG_TARGET, "{}; stopping playback at the visible frame", text);
        record_terminal_failure(std::move(text));
        settle_transport_stopped();
        return true;
    }
    perf::record_event("video.gstreamer.native_hap.seek.eos_tail_fallback");
    handoff_->retain_frame(std::move(*candidate));
    return finish_seek_at_end_of_clip();
}

bool GstreamerNativeHapDecoder::settle_operator_seek_at_end_of_clip() {
    perf::record_event("video.gstreamer.native_hap.seek.eos_landed");
    return finish_seek_at_end_of_clip();
}

// A seek that ran into the end of the clip either starts the next lap or rests.
bool GstreamerNativeHapDecoder::finish_seek_at_end_of_clip() {
    // The seek is cleared first, so it counts as landed. settle_transport_stopped would otherwise
    // find it pending and report that it had not.
    clear_pending_seek_after_landing();
    if (segment_playback_->looping() && playing_) {
        perf::record_event("video.gstreamer.native_hap.seek.eos_loop_restart");
        return dispatch_loop_restart_or_fail();
    }
    settle_transport_stopped();
    return false;
}

bool GstreamerNativeHapDecoder::finish_end_of_clip_stop(Instant now, bool reached_end) {
    if (!eos_latched_at_) return false;
    // A playing clip stops when the sample thread has reached the end, or at the deadline if it
    // does not report one. A clip that is no longer playing need not wait.
    if (!reached_end && playing_ && now - *eos_latched_at_ < NATIVE_HAP_OPERATION_DEADLINE)
        return false;
    // A clip whose segments were refused ends its laps with a segment end
    // too: with looping on, the clip starts again.
    if (playing_ && segment_playback_->looping()) return dispatch_loop_restart_or_fail();
    settle_transport_stopped();
    return false;
}

bool GstreamerNativeHapDecoder::expire_stalled_segment_operation(Instant now) {
    if (!pending_segment_ || now - pending_segment_->started_at < NATIVE_HAP_OPERATION_DEADLINE)
        return false;
    // The invalidation clears the pending operation, so its kind is saved beforehand.
    const AsyncSeekKind kind = pending_segment_->kind;
    invalidate_async_pipeline_commands();
    return fail_segment_operation(
        kind, base::Error("pipeline operation did not complete before its deadline"));
}

bool GstreamerNativeHapDecoder::segment_end_loops() const {
    // While an operator's seek is pending, the end of a segment belongs to that seek and does not
    // start a lap.
    return segment_playback_->looping() && (!pending_seek_ || pending_seek_->loop_restart);
}

// Answers the end of a segment with at most one new operation, and only when no earlier one is
// outstanding. A supported loop continues with a seek to zero that does not flush. Otherwise the
// segment is closed with a seek to its end, after which the end-of-clip handling stops the clip or
// restarts it.
bool GstreamerNativeHapDecoder::advance_segment_playback() {
    if (!health_.is_healthy()) return false;
    if (loop_refresh_pending_ && playing_ && !pending_seek_ && !pending_segment_ &&
        !pending_pause_) {
        return refresh_loop_mode_if_ready();
    }
    if (pending_segment_ || pending_pause_ || (pending_seek_ && dispatched(*pending_seek_)))
        return false;
    if (segment_playback_->take_eos()) {
        // An end of stream noted in the segment state takes the same path as one read from the
        // bus. Failures there leave a message, which the next line reports.
        handle_eos();
        return health_.has_message();
    }
    auto done = segment_playback_->pending_done();
    if (!done) return false;
    // The demuxer can finish a short clip's segment before the seek's landing
    // frame has even been paced out; the segment is answered once it landed.
    // In segment mode the demuxer ends a segment without end of stream, so
    // its end also proves that a target past the last frame has no frame.
    if (pending_seek_ && !pending_seek_->loop_restart) {
        latch_pending_operator_seek_end(true);
        return false;
    }
    // A non-flushing seek into a paused pipeline blocks its streaming thread
    // (and with it this decoder's operation lock); the resume flushes anyway.
    if (!playing_) return false;
    // The finished segment may not carry a time. The end then stays empty, and
    // dispatch_segment_end looks for one elsewhere.
    std::optional<Duration> end;
    if (const auto* at = std::get_if<gstreamer::DoneAt>(&*done)) end = at->end;
    AsyncSeekKind kind = AsyncSeekKind::SegmentEnd;
    base::Result<void> r;
    if (segment_end_loops() && segment_playback_->segment_supported()) {
        kind = AsyncSeekKind::SegmentLoop;
        r = dispatch_segment_operation(Duration::zero(), kind);
    } else {
        r = dispatch_segment_end(end);
    }
    if (!r) return fail_segment_operation(kind, r.error());
    return false;
}

base::Result<void> GstreamerNativeHapDecoder::dispatch_segment_end(
    std::optional<Duration> done_position) {
    // Tries the position reported with the segment, then the pipeline's current duration, then the
    // one found at open. If the segment gives 9.98 s, that is used even where the duration says 10
    // s. With none of them known, the operation fails instead of seeking to a guess.
    std::optional<Duration> end = done_position;
    if (!end) end = port_->query_duration();
    if (!end) end = duration_;
    if (!end) return fail("segment completion supplied no TIME end position");
    return dispatch_segment_operation(*end, AsyncSeekKind::SegmentEnd);
}

base::Result<void> GstreamerNativeHapDecoder::dispatch_segment_operation(Duration position,
                                                                         AsyncSeekKind kind) {
    // Segment seeks do not flush, so no gate reopen may remain armed from an earlier seek.
    gate_->revoke_seek_reopen();
    // Read before posting, because the worker may run the command and change the accepted sequence
    // before post returns.
    const uint32_t accepted = segment_playback_->accepted_sequence();
    uint64_t sequence = 0;
    auto post = [&]() -> base::Result<void> {
        auto posted = port_->post(position, playing_, uint8_t(kind), {});
        if (!posted) return std::unexpected(posted.error());
        sequence = *posted;
        return {};
    };
    auto r =
        kind == AsyncSeekKind::SegmentLoop ? handoff_->dispatch_with_reserved_lap(post) : post();
    if (!r)
        return std::unexpected(std::move(r.error()).context(
            "failed to dispatch GStreamer native HAP segment operation"));
    pending_segment_ = SegmentOperation{now(), sequence, accepted, kind};
    perf::record_event(kind == AsyncSeekKind::SegmentLoop
                           ? "video.gstreamer.native_hap.segment_loop.async_dispatch"
                           : "video.gstreamer.native_hap.segment_end.async_dispatch");
    return {};
}

// Falls back step by step before giving up. A refused loop seek, with segments now marked
// unsupported, becomes a segment end; a refused segment end becomes a flushing restart if the clip
// should loop. Anything else is a terminal failure. The recursion ends after one step, because it
// passes SegmentEnd and that branch does not call back.
bool GstreamerNativeHapDecoder::fail_segment_operation(AsyncSeekKind kind,
                                                       const base::Error& error) {
    pending_segment_.reset();
    const bool refused = gstreamer::is_seek_refused(error);
    if (kind == AsyncSeekKind::SegmentLoop && refused && !segment_playback_->segment_supported()) {
        if (playing_ && segment_playback_->looping()) {
            auto done = segment_playback_->pending_done();
            // Without a finished segment left to close, a flushing restart does the job directly.
            if (!done) return dispatch_loop_restart_or_fail();
            std::optional<Duration> end;
            if (const auto* at = std::get_if<gstreamer::DoneAt>(&*done)) end = at->end;
            if (auto r = dispatch_segment_end(end); !r)
                return fail_segment_operation(AsyncSeekKind::SegmentEnd, r.error());
            return false;
        }
        // Looping was switched off, or playback stopped, while the loop seek was under way. No new
        // lap is wanted, so the visible frame is refreshed instead.
        return dispatch_visible_frame_refresh_or_fail();
    }
    if (kind == AsyncSeekKind::SegmentEnd && refused && playing_ && segment_end_loops()) {
        return dispatch_loop_restart_or_fail();
    }
    std::string text = fmt::format("GStreamer native HAP {} pipeline operation failed: {}",
                                   gstreamer::kind_name(kind), error.to_string());
    VLOG_WARN(LOG_TARGET, "{}", text);
    record_terminal_failure(std::move(text));
    settle_transport_stopped();
    return true;
}

// ---- queries -----------------------------------------------------------------

bool GstreamerNativeHapDecoder::attach_frame_sink(std::shared_ptr<DecodedFrameSink> sink) {
    handoff_->attach_sink(std::move(sink));
    return true;
}

bool GstreamerNativeHapDecoder::delivers_frames_directly() const {
    // The decoder's own state and the handoff must both agree; either one can rule direct delivery
    // out.
    return direct_admission() && handoff_->admits_directly(gate_->generation());
}

std::optional<VideoDebugInfo> GstreamerNativeHapDecoder::debug_info() const {
    auto p = handoff_->presentation();
    if (!p.frame) return std::nullopt;
    VideoDebugInfo info;
    // During a seek the target is shown in place of the old picture's time, so a position display
    // does not jump back while the landing is awaited.
    info.position = pending_seek_ ? pending_seek_->target : p.frame->pts;
    if (is_playing()) {
        const Instant t = now();
        // The start can lie in the future, which would give a negative time, so it is held at
        // zero. With a start at 100 s, a reading at 103.5 s gives 3.5 s and one at 99 s gives 0 s.
        info.anchor_elapsed =
            p.playback_start && t >= *p.playback_start ? t - *p.playback_start : Duration::zero();
    } else {
        info.anchor_elapsed = info.position;
    }
    info.duration = duration_;
    info.width = p.frame->payload.width;
    info.height = p.frame->payload.height;
    // A paused seek still counts as seeking after its frame has landed, until the pipeline itself
    // is paused again.
    info.seeking = pending_seek_.has_value() || pending_pause_.has_value();
    info.looping = segment_playback_->looping();
    info.playing = is_playing();
    return info;
}

std::optional<HapFrameRef> GstreamerNativeHapDecoder::latest_hap_frame() {
    // Pumps first, so a caller that fetches frames this way, without poll, still moves seeks and
    // laps forward.
    pump_nonblocking_seek_state(now());
    auto p = handoff_->presentation();
    if (!p.frame) return std::nullopt;
    return std::get<HapFrameRef>(hap_snapshot_payload(*p.frame).value);
}

std::optional<VideoDecoderTerminalEvent> GstreamerNativeHapDecoder::take_terminal_event() {
    auto message = health_.take_message();
    if (!message) return std::nullopt;
    return VideoDecoderTerminalEvent(std::move(*message));
}

VideoDecoderSnapshot GstreamerNativeHapDecoder::poll() {
    // The pump runs before anything is read, so frame, debug data and playing state describe the
    // same moment. A failure it finds is in this snapshot already, and taking the event removes
    // the message, so the next snapshot does not repeat it.
    pump_nonblocking_seek_state(now());
    // Deliveries are recorded as they happen, so the observer side holds
    // nothing of its own to flush when the benchmark stops.
    if (auto slot = native_hap_perf_slot();
        slot && base::perf::native_hap_benchmark_observer_flush_needed(*slot))
        base::perf::acknowledge_native_hap_benchmark_observer_flush(*slot);
    VideoDecoderSnapshot snap;
    auto p = handoff_->presentation();
    if (p.frame) snap.payload = hap_snapshot_payload(*p.frame);
    snap.debug = debug_info();
    snap.playing = is_playing();
    snap.terminal_event = take_terminal_event();
    return snap;
}

}  // namespace vantrel::media::video::hap
