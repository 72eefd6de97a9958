// One open attempt and the ladder's entry points.

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <optional>
#include <utility>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/capture.h"
#include "base/perf/perf.h"
#include "base/runtime_wake.h"
#include "media/gst/gst_ref.h"
#include "media/video/gstreamer/delivery_probes.h"
#include "media/video/gstreamer/gstreamer_video_decoder.h"
#include "media/video/gstreamer/open_ladder.h"
#include "media/video/gstreamer/playback_evidence.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/media_paths.h"

namespace vantrel::media::video::gstreamer {

namespace perf = base::perf;
using base::Duration;
using base::Error;
using base::Instant;

namespace {

constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";
// Longest single wait for a frame in first_frame_or_decode_error. The bus is read between waits,
// so a posted error ends an open after roughly one slice instead of after the whole time-out.
constexpr Duration FIRST_FRAME_SLICE = Duration::from_millis(50);
// Taken with fetch_add near the end of a successful open, so ids stay distinct across threads, the
// first open gets 1, and a failed attempt uses up no number.
std::atomic<uint64_t> NEXT_PLAYBACK_TRACE_ID{1};

// Probes and thumbnails get a callable that does nothing rather than an empty std::function, which
// would throw when called. One open hands the same wake to the hand-off, the bus and the worker.
std::function<void()> purpose_wake(const GstreamerOpenPurpose& purpose) {
    if (is_probe(purpose) || is_thumbnail(purpose)) return [] {};
    return [] { base::runtime_wake::wake(); };
}

// The appsink callback state: the hand-off and the per-pipeline caches.
struct SinkCallbacks {
    std::shared_ptr<LatestFrameHandoff> handoff;
    GstreamerDecodedFormat format;
    bool allow_p010 = false;
    RgbaLayoutCache rgba;
    Nv12InfoCache nv12;
    // The buffer of the last preroll, until the next sample: appsink hands
    // a prerolled buffer over again when it renders it.
    std::optional<std::pair<const GstBuffer*, GstClockTime>> prerolled;
    // The clip's frame-delivery trace id, while a capture run traces it.
    std::optional<uint64_t> trace_id;
};

// An NV12 publication measured as one row of the frame-delivery trace.
int publish_traced_nv12(GstSample* sample, SinkCallbacks& cb, uint64_t id) {
    namespace capture = base::perf::capture;
    // A sample without a running time is still traced, with 0 in its place.
    const auto running = sample_running_time(sample);
    capture::DeliverySample traced(capture::process_capture(), id,
                                   running ? static_cast<uint64_t>(running->as_nanos()) : 0,
                                   Instant::now());
    return publish_nv12_sample_measured(sample, *cb.handoff, cb.nv12, cb.allow_p010, &traced);
}

// Called by appsink on a streaming thread for both prerolls and samples. The pull passes a
// reference to this function, and the GstRef drops it on every return path.
GstFlowReturn publish(GstAppSink* sink, bool preroll, SinkCallbacks* cb) {
    auto sample = gst::GstRef<GstSample>::adopt(preroll ? gst_app_sink_pull_preroll(sink)
                                                        : gst_app_sink_pull_sample(sink));
    // The pull gives null once the sink is at end of stream or stopped, so there is nothing to
    // publish and the flow ends.
    if (!sample) return GST_FLOW_EOS;
    const GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    // The address alone would not do: a buffer pool can reuse the same memory for a later frame,
    // and that new frame would then be dropped. The pointer is kept for comparison only and is not
    // dereferenced later, as the buffer may be gone by then.
    const std::pair<const GstBuffer*, GstClockTime> identity{
        buffer, buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE};
    // Emptied on every call, so only the sample directly after a preroll can match. Preroll A at 0
    // ms is published, sample A at 0 ms is dropped, and sample B at 40 ms finds nothing remembered
    // and is published.
    const auto prerolled = std::exchange(cb->prerolled, std::nullopt);
    if (preroll) {
        cb->prerolled = identity;
    } else if (prerolled == identity) {
        // This frame went to the hand-off at preroll. Returning OK keeps the stream running
        // without publishing it twice.
        return GST_FLOW_OK;
    }
    int flow = 0;
    if (cb->format != GstreamerDecodedFormat::Nv12) {
        flow = publish_sample_to_handoff(sample.get(), *cb->handoff, cb->rgba);
    } else if (cb->trace_id && !preroll) {
        // Prerolls are left out of the trace and take the untraced call below, as do clips without
        // a trace id.
        flow = publish_traced_nv12(sample.get(), *cb, *cb->trace_id);
    } else {
        flow = publish_nv12_sample_measured(sample.get(), *cb->handoff, cb->nv12, cb->allow_p010);
    }
    return static_cast<GstFlowReturn>(flow);
}

// The two callbacks differ only in the flag, which picks the pull function: a preroll has to be
// fetched with pull_preroll and a sample with pull_sample. The data pointer is the SinkCallbacks
// registered with the sink.
GstFlowReturn on_preroll(GstAppSink* sink, gpointer data) {
    return publish(sink, true, static_cast<SinkCallbacks*>(data));
}
GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
    return publish(sink, false, static_cast<SinkCallbacks*>(data));
}

base::Result<void> change_state(GstElement* pipeline, GstState state) {
    // A refused change is reported at once; an asynchronous one completes later.
    if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE) {
        return base::fail("Element failed to change its state");
    }
    return {};
}

std::optional<Duration> query_duration(GstElement* pipeline) {
    gint64 d = -1;
    // A query can succeed and still answer -1 for an unknown length. Without the sign check the
    // cast would turn that into a duration of centuries; 0 is kept as a real answer.
    if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d) && d >= 0) {
        return Duration::from_nanos(static_cast<uint64_t>(d));
    }
    return std::nullopt;
}

std::string format_error_text(GstreamerDecodedFormat format, const std::string& error,
                              const std::optional<std::string>& debug) {
    std::string debug_form = base::debug_option_str(debug);
    switch (format) {
        case GstreamerDecodedFormat::Rgba:
            return fmt::format("unsupported or corrupt media: {}", error);
        case GstreamerDecodedFormat::Nv12:
            return fmt::format("GStreamer error while opening video: {} ({})", error, debug_form);
        case GstreamerDecodedFormat::Nv12Dmabuf:
            return fmt::format("GStreamer error while opening GPU-resident video: {} ({})", error,
                               debug_form);
    }
    return error;
}

std::string eos_text(GstreamerDecodedFormat format) {
    switch (format) {
        case GstreamerDecodedFormat::Rgba:
            return "unsupported or corrupt media: reached end of stream before first video frame";
        case GstreamerDecodedFormat::Nv12:
            return "video reached EOS before producing a displayable NV12 frame";
        case GstreamerDecodedFormat::Nv12Dmabuf:
            return "video reached EOS before producing a GPU-resident frame";
    }
    return "";
}

// The failure an ERROR message stands for, by format, with GStreamer's debug text.
OpenError decode_error_from_message(GstMessage* message, GstreamerDecodedFormat format) {
    gst::GstRef<GError> error;
    gst::GstString debug;
    gst_message_parse_error(message, error.out(), debug.out());
    std::optional<std::string> debug_text;
    if (debug) debug_text = debug.get();
    // Falls back to a fixed text when the message carries no GError or one without a message, so
    // the std::string is never built from null.
    const std::string text = error && error->message ? error->message : "unknown error";
    OpenError failure(Error(format_error_text(format, text, debug_text)));
    auto decoder = error_source_video_decoder(GST_MESSAGE_SRC(message));
    // Only a hardware decoder is recorded. An error from a software decoder, a demuxer or another
    // element leaves the field empty, and attribute_attempt_failure then lists the installed
    // hardware decoders without blaming them.
    if (decoder && decoder->hardware) failure.decoder_element = *decoder;
    return failure;
}

// Drains the private bus without waiting: the first ERROR (or, when `eos`,
// end of stream) as a failure; every other message is dropped.
std::optional<OpenError> pending_open_failure(DecoderBus& bus, GstreamerDecodedFormat format,
                                              bool eos) {
    // Stops at the first failure found, so messages queued behind it are not read here. With `eos`
    // false an end-of-stream message is taken off and dropped like the others.
    while (auto message = bus.pop()) {
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
            return decode_error_from_message(message.get(), format);
        if (eos && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) {
            return OpenError{Error(eos_text(format))};
        }
    }
    return std::nullopt;
}

}  // namespace

// Waits in slices until a frame, a failure or the time-out. Each round checks the deadline, then
// the hand-off, then the bus. A time-out of 120 ms gives waits of at most 50, 50 and 20 ms; a
// time-out of zero fails without looking at the hand-off.
std::expected<GstreamerDecodedFrame, OpenError> first_frame_or_decode_error(
    LatestFrameHandoff& handoff, DecoderBus& bus, Duration timeout, GstreamerDecodedFormat format) {
    const Instant start = Instant::now();
    for (;;) {
        Duration elapsed = start.elapsed();
        if (elapsed >= timeout) return std::unexpected(first_frame_timeout(format));
        auto frame = handoff.recv_latest_timeout(std::min(timeout - elapsed, FIRST_FRAME_SLICE));
        // An error from the hand-off ends the open at once. An empty result without an error only
        // means that this slice passed without a frame.
        if (!frame) return std::unexpected(OpenError(frame.error()));
        if (*frame) {
            // The decoder is later told that its output format is the requested one, so a first
            // frame of another format must not get through.
            if ((*frame)->format() != format) {
                return std::unexpected(OpenError(Error(
                    fmt::format("GStreamer decoded-frame format mismatch: expected {}, received {}",
                                format_label(format), format_label((*frame)->format())))));
            }
            // Only RGBA frames are validated here; the other frame types pass with the format
            // check alone.
            if (auto* rgba = std::get_if<VideoFrame>(&(*frame)->value)) {
                auto valid = validate_video_frame(*rgba);
                if (!valid) return std::unexpected(OpenError(valid.error()));
            }
            return std::move(**frame);
        }
        // Read only after a slice without a frame, so a frame wins over a queued error or end of
        // stream. A very short clip that has already ended can therefore still open.
        if (auto failure = pending_open_failure(bus, format, true))
            return std::unexpected(std::move(*failure));
    }
}

// Runs one rung: build the pipeline, attach callbacks and bus, go to PAUSED, wait for the first
// frame, enter segment playback, start, create the worker, then hand everything to the decoder.
// Callbacks and bus must be in place before PAUSED, because the first frame and any preroll error
// arrive through them. Failures before PAUSED return directly; fatal ones after it go through
// fail_running.
std::expected<std::unique_ptr<GstreamerVideoDecoder>, OpenError>
GstreamerVideoDecoder::open_with_decoded_format(const std::string& path,
                                                const GstreamerOpenPurpose& purpose,
                                                GstreamerOpenRoute route,
                                                GstreamerDecodedFormat format, bool force_software,
                                                Duration first_frame_timeout, bool p010_supported) {
    const Instant start = Instant::now();
    gst::GstRef<GError> init_error;
    // open_for has already started GStreamer and ignored the outcome. When that worked this call
    // returns at once; when it did not, this is where the failure becomes an error the caller
    // sees.
    if (!gst_init_check(nullptr, nullptr, init_error.out())) {
        std::string cause =
            init_error && init_error->message ? init_error->message : "unknown error";
        return std::unexpected(OpenError(Error(cause).context("failed to initialize GStreamer")));
    }
    register_dav1d_once();
    auto uri = media_uri(path);
    if (!uri) return std::unexpected(OpenError(uri.error()));
    if (format == GstreamerDecodedFormat::Nv12Dmabuf) {
        // Refused on every GStreamer: a DMA-BUF sample would reach the RGBA
        // publisher, and no first frame is qualified, so the rung would always
        // fail later and slower. The ladder falls back to the CPU at once.
        return std::unexpected(OpenError(Error(std::string(GPU_RESIDENT_REFUSED))));
    }

    const unsigned threads = video::software_threads();
    const PipelineKind kind = pipeline_kind(purpose, format, p010_supported);
    const Instant create_start = Instant::now();
    auto built = build_pipeline(
        PipelineRequest{*uri, purpose, format, force_software, p010_supported, threads}, kind);
    // Measured before the result is checked, so failed builds are recorded too.
    const Duration pipeline_create = create_start.elapsed();
    perf::record_duration("video.gstreamer.open.pipeline_create", pipeline_create);
    if (!built) return std::unexpected(OpenError(built.error()));
    // Ownership is shared because the worker's runner keeps its own reference next to the
    // decoder's.
    std::shared_ptr<GstElement> pipeline = gst::shared_owner(std::move(*built));

    install_decoder_configuration(pipeline.get(), decode_work(purpose), threads);
    // The lookup returns a new reference, hence adopt. It relies on build_pipeline naming the
    // appsink "sink"; any other name ends in the error below.
    auto sink_element =
        gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    if (!sink_element) return std::unexpected(OpenError(Error("appsink not found in pipeline")));
    if (!GST_IS_APP_SINK(sink_element.get())) {
        return std::unexpected(OpenError(Error("element 'sink' is not an AppSink")));
    }
    auto wake = purpose_wake(purpose);
    auto handoff = LatestFrameHandoff::create(wake);
    // Pads that elements add dynamically appear while the pipeline goes to PAUSED, so the link has
    // to be installed before that.
    if (format == GstreamerDecodedFormat::Nv12 && kind == PipelineKind::CpuYuvP010) {
        auto linked = hdr::install_video_pad_link(pipeline.get());
        if (!linked) return std::unexpected(OpenError(linked.error()));
    }
    // Only NV12 playback is traced, and new_id may decline. The same id goes to the probes and to
    // the sink callbacks, so both write to one trace; without an id no probes are installed.
    std::optional<uint64_t> trace_id;
    if (format == GstreamerDecodedFormat::Nv12 &&
        std::holds_alternative<PurposePlayback>(purpose)) {
        trace_id = base::perf::capture::delivery_trace::new_id();
        if (trace_id) install_delivery_trace_probes(pipeline.get(), *trace_id);
    }
    // Owned by the appsink once the callbacks are set; its destroy notify deletes the object. No
    // return may come between this line and that call, or the object leaks. The values are
    // positional and must follow the field order of SinkCallbacks.
    auto* callbacks =
        new SinkCallbacks{handoff, format, p010_supported, {}, {}, std::nullopt, trace_id};
    // Zeroed so that the callbacks not set here stay null and appsink skips them. End of stream is
    // read from the bus instead. The sink copies the struct, so a local is enough.
    GstAppSinkCallbacks cbs{};
    cbs.new_preroll = on_preroll;
    cbs.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink_element.get()), &cbs, callbacks,
                               [](gpointer data) { delete static_cast<SinkCallbacks*>(data); });

    auto segment_playback = std::make_shared<SegmentPlayback>();
    auto pipeline_bus = gst::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
    if (!pipeline_bus) return std::unexpected(OpenError(Error("no bus on pipeline")));
    auto bus = DecoderBus::create(pipeline_bus.get(), wake);

    // From the change to PAUSED on, streaming threads may be running, so a failing open has to
    // stop the pipeline before it lets go of it. Use this for any new fatal exit below.
    auto fail_running = [&](std::string_view reason, OpenError error) {
        teardown_pipeline(pipeline.get(), reason);
        return std::unexpected(std::move(error));
    };

    const Instant preroll_start = Instant::now();
    // Prerolling delivers one buffer to the sink, and on_preroll publishes it. The change is
    // usually asynchronous, so `preroll` times just this call and most of the decoding shows up in
    // `first_frame`.
    auto paused = change_state(pipeline.get(), GST_STATE_PAUSED);
    const Duration preroll = preroll_start.elapsed();
    if (!paused) {
        // A refused state change says only that it was refused; the element
        // that refused it has posted why.
        OpenError failure(paused.error());
        // End of stream is not asked for, as it would not explain a refusal. A posted error
        // becomes the inner cause, with the refusal text and then "failed to preroll pipeline"
        // around it.
        if (auto posted = pending_open_failure(*bus, format, false)) {
            posted->decoder_element.reset();  // a refused preroll is never attributed to a decoder
            failure = std::move(*posted).context(paused.error().message());
        }
        // Read before fail_running tears the pipeline down. With neither a time-out nor a decoder
        // element set, the failure may list hardware decoders but stays not attributable.
        auto installed = installed_video_decoders(pipeline.get());
        return fail_running(
            "failed preroll",
            attribute_attempt_failure(std::move(failure).context("failed to preroll pipeline"),
                                      installed));
    }
    const Instant first_start = Instant::now();
    auto first = first_frame_or_decode_error(*handoff, *bus, first_frame_timeout, format);
    const Duration first_frame = first_start.elapsed();
    if (!first) {
        // Here a time-out counts: if a hardware decoder is installed, the failure becomes
        // attributable to it.
        auto installed = installed_video_decoders(pipeline.get());
        return fail_running("failed open",
                            attribute_attempt_failure(std::move(first.error()), installed));
    }
    if (auto* yuv = std::get_if<YuvFrame>(&first->value);
        yuv && yuv->format == YuvFrameFormat::P010) {
        VLOG_INFO(LOG_TARGET, "GStreamer CPU YUV first frame uses P010_10LE for {}", path);
        perf::record_event("video.gstreamer.p010.first_frame");
    }
    // Asked once the first frame has proved that decoders are in place. The list serves the start
    // failure below, the log entry and the finished decoder.
    auto installed = installed_video_decoders(pipeline.get());

    const bool playback_like =
        is_playback(purpose) || std::holds_alternative<PurposeCpuPlayback>(purpose);
    // rfind with position 0 is a prefix test, so only local files enter segment playback. A
    // segment seek makes GStreamer post SEGMENT_DONE instead of EOS at the end, which lets a loop
    // restart without a flush. This first seek does flush, so the sink prerolls anew.
    if (playback_like && uri->rfind("file:", 0) == 0) {
        auto entered = segment_playback->send(
            pipeline.get(), seek_flags::FLUSH | seek_flags::KEY_UNIT | seek_flags::SEGMENT,
            Duration::zero());
        // Not fatal: the open goes on with the pipeline as it stands.
        if (!entered) {
            VLOG_WARN(LOG_TARGET, "GStreamer could not enter segment playback for {}: {}", path,
                      entered.error().to_string());
        }
    }
    const Instant playing_start = Instant::now();
    // A thumbnail needs no more than its prerolled frame, so it stays in PAUSED, and `playing`
    // starts as false to match.
    auto started =
        change_state(pipeline.get(), is_thumbnail(purpose) ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    const Duration set_playing = playing_start.elapsed();
    if (!started) {
        return fail_running(
            "failed start after preroll",
            attribute_attempt_failure(
                OpenError(started.error().context("failed to start pipeline")), installed));
    }
    // Asked after the first frame, since a demuxer may not know the length earlier. No answer is
    // not an error; the duration just stays empty.
    auto duration = query_duration(pipeline.get());

    auto operation_lock = std::make_shared<OperationLock>();
    auto playing = std::make_shared<std::atomic<bool>>(!is_thumbnail(purpose));
    std::unique_ptr<AsyncSeekWorker> worker;
    {
        std::weak_ptr<LatestFrameHandoff> weak_handoff = handoff;
        // Handles the worker's commands: transport first, then pause, and everything else as a
        // pipeline operation such as a seek. It holds the pipeline strongly, so the pipeline
        // outlives a running command, but the hand-off weakly.
        OperationRunner runner = [pipeline, operation_lock, weak_handoff, playing,
                                  segment_playback](
                                     const AsyncSeekCommand& command,
                                     const std::atomic<uint64_t>& published) -> base::Result<void> {
            if (command.is_transport()) {
                return run_transport_command(pipeline.get(), *operation_lock, *playing);
            }
            if (command.is_pause()) {
                return run_async_pause_command(pipeline.get(), *operation_lock, published,
                                               command.generation,
                                               "GStreamer operation lock poisoned",
                                               "failed to apply worker-owned GStreamer pause",
                                               "video.gstreamer.poll_pause.set_state");
            }
            // Passed on as a callable, so the operation itself picks the moment to clear. Does
            // nothing once the hand-off is gone.
            auto clear = [weak_handoff] {
                if (auto h = weak_handoff.lock()) h->clear_before_seek();
            };
            return run_async_pipeline_operation(pipeline.get(), *operation_lock, clear, *playing,
                                                *segment_playback, published, command);
        };
        auto spawned = AsyncSeekWorker::spawn(GST_SEEK_THREAD_NAME, wake, std::move(runner));
        // A failed spawn leaves `worker` null and the open still succeeds, so code that uses the
        // decoder's worker has to allow for null.
        if (spawned) {
            worker = std::move(*spawned);
        } else {
            VLOG_WARN(LOG_TARGET,
                      "Failed to spawn GStreamer pipeline-operation worker; async seek, loop "
                      "restart, and poll-owned "
                      "pause are unavailable: {}",
                      spawned.error().to_string());
        }
    }
    // Past the last failure exit, so these events count successful opens only.
    switch (format) {
        case GstreamerDecodedFormat::Rgba:
            perf::record_event("video.gstreamer.rgba.open");
            break;
        case GstreamerDecodedFormat::Nv12:
            perf::record_event("video.gstreamer.nv12.open");
            break;
        case GstreamerDecodedFormat::Nv12Dmabuf:
            perf::record_event("video.gstreamer.nv12_dmabuf.open");
            break;
    }
    auto source_size = thumbnail_source_size(pipeline.get());
    const uint64_t playback_id = NEXT_PLAYBACK_TRACE_ID.fetch_add(1);
    // Size and, further down, PTS are read while `first` still holds the frame; it is moved into
    // the presentation afterwards.
    auto [width, height] = first->dimensions();
    VLOG_INFO(LOG_TARGET, "{}",
              display(PlaybackEvidence{Opened{.path = path,
                                              .format = format,
                                              .decoders = installed,
                                              .width = width,
                                              .height = height,
                                              .duration = duration,
                                              .total = start.elapsed(),
                                              .pipeline_create = pipeline_create,
                                              .preroll = preroll,
                                              .first_frame = first_frame,
                                              .set_playing = set_playing,
                                              .purpose = purpose,
                                              .route = route,
                                              .playback_id = playback_id}}));

    const Instant t = Instant::now();
    const Duration first_pts = first->pts();
    // Frame, position and anchor are set in one call, so they agree: the clip stood at first_pts
    // at instant t. The returned 0 carries no meaning.
    handoff->with_presentation([&](FramePresentation& p) {
        p.frame = std::move(*first);
        p.position = first_pts;
        p.anchor_instant = t;
        p.anchor_position = first_pts;
        return 0;
    });
    auto orientation = sink_pad_orientation(sink_element.get());

    return std::make_unique<GstreamerVideoDecoder>(
        Parts{.pipeline = pipeline,
              .bus = std::move(bus),
              .handoff = std::move(handoff),
              .segment_playback = std::move(segment_playback),
              .worker = std::move(worker),
              .operation_lock = std::move(operation_lock),
              .playing = std::move(playing),
              .path = path,
              .purpose = purpose,
              .output_format = format,
              .duration = duration,
              .playback_id = playback_id,
              .orientation = orientation,
              .thumbnail_source_size = source_size,
              .installed_decoders = std::move(installed)});
}

GstreamerDecodedFormat GstreamerVideoDecoder::playback_decoded_format(const std::string& path) {
    // The option is checked first, so the file is not examined when NV12 is switched off.
    if (decode_options().no_gstreamer_nv12) return GstreamerDecodedFormat::Rgba;
    if (is_hap_family_rgb_media(path)) {
        perf::record_event("video.gstreamer.nv12.skip_hap_rgb");
        VLOG_INFO(LOG_TARGET,
                  "GStreamer NV12 path skipped for HAP-family RGB media {}; using RGBA decode to "
                  "preserve color",
                  path);
        return GstreamerDecodedFormat::Rgba;
    }
    return GstreamerDecodedFormat::Nv12;
}

// Settles everything the rungs share (options, P010 support, software or hardware, GPU rung), then
// lets the ladder call open_with_decoded_format once per rung. It logs the ladder's final failure,
// not those of single rungs.
std::expected<std::unique_ptr<GstreamerVideoDecoder>, OpenError> GstreamerVideoDecoder::open_for(
    const std::string& path, GstreamerDecodedFormat format, const GstreamerOpenPurpose& purpose) {
    // A file that cannot be played at all is refused before any wait or rung.
    if (auto uri = media_uri(path); !uri) {
        VLOG_WARN(LOG_TARGET, "{}",
                  display(PlaybackEvidence{OpenFailed{path, purpose, uri.error()}}));
        return std::unexpected(OpenError(uri.error()));
    }
    const auto options = decode_options();
    bool p010 = false;
    // Probes and non-NV12 opens skip this wait and run with P010 off.
    if (!is_probe(purpose) && format == GstreamerDecodedFormat::Nv12)
        p010 = p010::retained_support_within(P010_ANSWER_WAIT);
    // GStreamer's one-time start scans every plugin when its registry is cold
    // (a first start, a new plugin): seconds on a loaded machine, which would
    // otherwise be spent from this clip's first-frame budget and fail the
    // show's first opens. A failure is reported by the attempt's own start.
    gst_init_check(nullptr, nullptr, nullptr);
    // Taken after the P010 wait and the start of GStreamer, so neither is charged to the clip.
    const Instant start = Instant::now();
    const bool force_software = decoder_selection_forces_software(purpose, options);
    bool gpu_rung = false;
    // The checks go from request to clip to import support, and the one that may wait is reached
    // only when both others agree.
    if (auto admission = gpu_resident_open_requested(purpose, format, options)) {
        if (gpu_resident_clip_admitted(path, *admission)) {
            gpu_rung = retained_nv12_import_supported_within(NV12_IMPORT_ANSWER_WAIT);
        }
    }
    // Captures by reference, which holds because the ladder runs inside this call. All rungs see
    // the same P010 answer.
    AttemptFn<std::unique_ptr<GstreamerVideoDecoder>> attempt =
        [&](GstreamerOpenRoute route, GstreamerDecodedFormat f, bool sw, Duration timeout) {
            return open_with_decoded_format(path, purpose, route, f, sw, timeout, p010);
        };
    auto result =
        open_decoded_format_sequence(path, format, force_software, start, gpu_rung, attempt,
                                     report_hardware_evidence, base::SystemClock::instance());
    if (!result) {
        VLOG_WARN(LOG_TARGET, "{}",
                  display(PlaybackEvidence{OpenFailed{path, purpose, result.error().error}}));
    }
    return result;
}

namespace {
// The ladder's failure is what the operator is told; its chain is the detail.
base::Result<std::unique_ptr<GstreamerVideoDecoder>> plain(
    std::expected<std::unique_ptr<GstreamerVideoDecoder>, OpenError> r) {
    // Only the error chain is passed on; the time-out and decoder facts in OpenError are dropped
    // here.
    if (!r) return std::unexpected(std::move(r.error().error));
    return std::move(*r);
}
}  // namespace

base::Result<std::unique_ptr<GstreamerVideoDecoder>> GstreamerVideoDecoder::open(
    const std::string& path) {
    return plain(open_for(path, playback_decoded_format(path), PurposePlayback{}));
}

base::Result<std::unique_ptr<GstreamerVideoDecoder>> GstreamerVideoDecoder::open_cpu_decoded(
    const std::string& path) {
    // Remembered before the open, so the record stays even if this open fails.
    GpuResidentFailedClips::remember(path);
    return plain(open_for(path, playback_decoded_format(path), PurposeCpuPlayback{}));
}

base::Result<std::unique_ptr<GstreamerVideoDecoder>> GstreamerVideoDecoder::open_rgba(
    const std::string& path) {
    // The probe purpose brings software decoding, no P010 and no runtime wake.
    return plain(open_for(path, GstreamerDecodedFormat::Rgba, PurposeProbe{}));
}

base::Result<std::unique_ptr<GstreamerVideoDecoder>> GstreamerVideoDecoder::open_thumbnail(
    const std::string& path) {
    // Decodes in software and stays in PAUSED; 320 and 180 are the thumbnail size carried by the
    // purpose.
    return plain(open_for(path, GstreamerDecodedFormat::Rgba, PurposeThumbnail{320, 180}));
}

}  // namespace vantrel::media::video::gstreamer
