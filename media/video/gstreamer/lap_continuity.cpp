#include "media/video/gstreamer/lap_continuity.h"
#include "media/gst/gst_ref.h"

#include <gst/gst.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace vantrel::media::video::gstreamer {

namespace {

struct LapState {
    std::mutex mutex;
    // The segment in use, after any move.
    std::optional<GstSegment> segment;
    // The last segment as it came from upstream, and how far it was moved.
    std::optional<GstSegment> upstream;
    guint64 moved = 0;
    // Running time at which the latest buffer received ends.
    std::optional<GstClockTime> end;
};

void observe_buffer(LapState& s, GstPad* pad, GstBuffer* buffer) {
    if (!GST_BUFFER_PTS_IS_VALID(buffer)) return;
    if (!s.segment) {
        // Installed after the stream began: the pad holds the segment in use.
        auto sticky =
            gst::GstRef<GstEvent>::adopt(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
        if (!sticky) return;
        const GstSegment* current = nullptr;
        gst_event_parse_segment(sticky.get(), &current);
        s.segment = *current;
        s.upstream = *current;
    }
    if (s.segment->format != GST_FORMAT_TIME || s.segment->rate <= 0) return;
    GstClockTime end = GST_BUFFER_PTS(buffer);
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) end += GST_BUFFER_DURATION(buffer);
    if (GST_CLOCK_TIME_IS_VALID(s.segment->stop))
        end = std::min<GstClockTime>(end, s.segment->stop);
    const GstClockTime running = gst_segment_to_running_time(&*s.segment, GST_FORMAT_TIME, end);
    if (GST_CLOCK_TIME_IS_VALID(running)) s.end = std::max(s.end.value_or(0), running);
}

// The segment to use instead of `event`'s, when its lap would start before the
// last buffer ends.
std::optional<GstSegment> continued_segment(LapState& s, GstEvent* event) {
    const GstSegment* parsed = nullptr;
    gst_event_parse_segment(event, &parsed);
    GstSegment segment = *parsed;
    // The same segment sent again (elements may repeat it mid-lap) keeps the
    // move it was given; only a new segment starts a lap.
    if (!(s.upstream && gst_segment_is_equal(&*s.upstream, &segment))) {
        s.upstream = segment;
        s.moved = 0;
        if (s.end && segment.format == GST_FORMAT_TIME && segment.rate > 0) {
            const GstClockTime start =
                gst_segment_to_running_time(&segment, GST_FORMAT_TIME, segment.start);
            if (GST_CLOCK_TIME_IS_VALID(start) && start < *s.end) s.moved = *s.end - start;
        }
    }
    segment.base += s.moved;
    s.segment = segment;
    if (s.moved == 0) return std::nullopt;
    return segment;
}

GstPadProbeReturn on_data(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& s = *static_cast<LapState*>(data);
    std::lock_guard lock(s.mutex);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        observe_buffer(s, pad, GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event) return GST_PAD_PROBE_OK;
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        s.segment.reset();
        s.upstream.reset();
        s.moved = 0;
        s.end.reset();
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        if (auto segment = continued_segment(s, event)) {
            GstEvent* moved = gst_event_new_segment(&*segment);
            gst_event_set_seqnum(moved, gst_event_get_seqnum(event));
            // The probe hands on the new event; the one it replaces is dropped.
            auto replaced = gst::GstRef<GstEvent>::adopt(event);
            GST_PAD_PROBE_INFO_DATA(info) = moved;
        }
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

bool keep_lap_running_time_continuous(GstElement* sink) {
    auto pad =
        gst::GstRef<GstPad>::adopt(sink ? gst_element_get_static_pad(sink, "sink") : nullptr);
    if (!pad) return false;
    gst_pad_add_probe(
        pad.get(),
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                        GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        on_data, new LapState, [](gpointer data) { delete static_cast<LapState*>(data); });
    return true;
}

}  // namespace vantrel::media::video::gstreamer
