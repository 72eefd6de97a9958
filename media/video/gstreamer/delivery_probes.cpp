/*
 * Traces buffers as they reach the decode_ahead queue and the sink of a pipeline, through a probe
 * on each sink pad. Each probe follows caps and segment events to turn timestamps into running
 * time, and keeps doing so outside the measurement window so its state is right when the window
 * opens. Inside the window a buffer yields a row with its running time, arrival offset and queue
 * level, or a gap when a time cannot be worked out. Events that would make the rows incomparable
 * invalidate the trace instead.
 */
#include "media/video/gstreamer/delivery_probes.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "base/perf/capture.h"
#include "base/time.h"
#include "media/gst/gst_ref.h"

namespace vantrel::media::video::gstreamer {

namespace {

namespace capture = base::perf::capture;
namespace dt = capture::delivery_trace;

// Belongs to one probe and is freed with it. The queue is held weakly so that the probe does not
// keep it alive. The weak reference must be initialised before the state is destroyed, because the
// destructor clears it.
struct ProbeState {
    GWeakRef queue;
    uint64_t id = 0;
    dt::QueueStage stage = dt::QueueStage::QueueIn;
    // Guards segment and caps, which on_probe reads and replaces.
    std::mutex mutex;
    std::optional<GstSegment> segment;
    gst::GstRef<GstCaps> caps;

    ~ProbeState() { g_weak_ref_clear(&queue); }
};

void free_state(gpointer data) {
    delete static_cast<ProbeState*>(data);
}

// The measurement window while it is open at `now`.
std::optional<std::pair<base::Instant, base::Instant>> open_window(base::Instant now) {
    auto* run = capture::process_capture();
    if (!run) return std::nullopt;
    auto w = run->window();
    // The window is half-open: a buffer at its first instant counts, one at its end does not.
    if (!w || now < w->first || !(now < w->second)) return std::nullopt;
    return w;
}

GstPadProbeReturn on_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<ProbeState*>(data);
    const base::Instant now = base::Instant::now();
    std::optional<std::string_view> reason;
    std::optional<uint64_t> running_ns;
    bool buffer = false;
    {
        std::lock_guard lock(state->mutex);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            // A list has no single timestamp to record, so it yields a reason and no row.
            reason = "buffer_list";
        } else if (GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
                   (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) && b) {
            buffer = true;
            if (GST_BUFFER_PTS_IS_VALID(b) && state->segment) {
                // With a segment starting at 3 s and base 0, a timestamp of 5 s gives 2 s. A
                // timestamp outside the segment gives an invalid time, which leaves running_ns
                // empty and later becomes a gap.
                const guint64 t = gst_segment_to_running_time(&*state->segment, GST_FORMAT_TIME,
                                                              GST_BUFFER_PTS(b));
                if (GST_CLOCK_TIME_IS_VALID(t)) running_ns = t;
            }
        } else if (GstEvent* e = GST_PAD_PROBE_INFO_EVENT(info)) {
            switch (GST_EVENT_TYPE(e)) {
                case GST_EVENT_FLUSH_START:
                case GST_EVENT_FLUSH_STOP:
                    state->segment.reset();
                    reason = "flushing_seek";
                    break;
                case GST_EVENT_STREAM_START:
                    // The first stream start precedes any caps and is normal; one after caps means
                    // another stream took over.
                    if (state->caps) reason = "stream_replaced";
                    break;
                case GST_EVENT_CAPS: {
                    GstCaps* caps = nullptr;
                    gst_event_parse_caps(e, &caps);
                    if (state->caps && caps && !gst_caps_is_equal(state->caps.get(), caps))
                        reason = "caps_changed";
                    // The parsed caps belong to the event, so they are shared rather than adopted.
                    // Caps equal to the stored ones raise no reason.
                    if (caps) state->caps = gst::GstRef<GstCaps>::share(caps);
                    break;
                }
                case GST_EVENT_SEGMENT: {
                    const GstSegment* segment = nullptr;
                    gst_event_parse_segment(e, &segment);
                    // Only plain forward playback in time format is traced; any other segment is
                    // forgotten, so later buffers cannot be timed against it.
                    if (segment && segment->format == GST_FORMAT_TIME && segment->rate == 1.0 &&
                        segment->applied_rate == 1.0) {
                        state->segment = *segment;
                    } else {
                        state->segment.reset();
                        reason = "unsupported_segment";
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }
    const auto window = open_window(now);
    // Reasons found outside the window are dropped here, so a seek or caps change before measuring
    // does not spoil the trace.
    if (!window) return GST_PAD_PROBE_OK;
    if (reason) dt::invalidate(*reason);
    if (!buffer) return GST_PAD_PROBE_OK;
    auto queue =
        gst::GstRef<GstElement>::adopt(static_cast<GstElement*>(g_weak_ref_get(&state->queue)));
    if (!queue) {
        dt::invalidate("queue_retired");
        return GST_PAD_PROBE_OK;
    }
    guint level = 0;
    // Both probes read the level of decode_ahead, so a row taken at the sink also shows how full
    // the queue was.
    g_object_get(queue.get(), "current-level-buffers", &level, nullptr);
    const auto at = now.checked_duration_since(window->first);
    if (!running_ns || !at || at->as_nanos() > UINT64_MAX) {
        dt::record(dt::Gap{});
        return GST_PAD_PROBE_OK;
    }
    dt::record(dt::QueueRow{state->id, state->stage, *running_ns,
                            static_cast<uint64_t>(at->as_nanos()), level});
    return GST_PAD_PROBE_OK;
}

// Flush events need their own flag: the downstream event mask does not include them, and without
// it the segment would survive a seek.
constexpr auto PROBE_TYPES = static_cast<GstPadProbeType>(
    GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
    GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH);

bool probe_pad(GstElement* element, GstElement* queue, uint64_t id, dt::QueueStage stage) {
    auto pad =
        gst::GstRef<GstPad>::adopt(element ? gst_element_get_static_pad(element, "sink") : nullptr);
    if (!pad) {
        dt::invalidate("missing_probe_pad");
        return false;
    }
    auto* state = new ProbeState;
    g_weak_ref_init(&state->queue, queue);
    state->id = id;
    state->stage = stage;
    // Once installed, the pad owns the state and calls free_state when the probe is removed or the
    // pad goes away.
    if (gst_pad_add_probe(pad.get(), PROBE_TYPES, on_probe, state, free_state) == 0) {
        dt::invalidate("probe_installation");
        return false;
    }
    return true;
}

}  // namespace

void install_delivery_trace_probes(GstElement* pipeline, uint64_t trace_id) {
    auto queue =
        gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "decode_ahead"));
    if (!queue) {
        dt::invalidate("missing_decode_ahead");
        return;
    }
    auto sink = gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
    // Without the queue's rows the sink's have no counterpart, so the second probe is not
    // attempted.
    if (!probe_pad(queue.get(), queue.get(), trace_id, dt::QueueStage::QueueIn)) return;
    // The sink may be null here; probe_pad treats that as a missing pad and invalidates the trace
    // itself, so the result is not needed.
    probe_pad(sink.get(), queue.get(), trace_id, dt::QueueStage::SinkIn);
}

}  // namespace vantrel::media::video::gstreamer
