/*
 * Tracks two seeks under one mutex: the pending one being sent and the last one accepted. A send
 * may make two attempts, each registered as pending under a new sequence number before its event
 * goes out. The mutex is free while the event is sent, so messages can be observed during the
 * call; they are matched with the pending seek first, then the accepted one, and otherwise
 * dropped.
 */
#include "media/video/gstreamer/segment_playback.h"

#include <gst/gst.h>

#include <algorithm>

#include "base/log.h"

namespace vantrel::media::video::gstreamer {

namespace {
constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";
}

base::Error seek_refused() {
    return base::Error(SEEK_REFUSED_TEXT);
}

// Searching the whole chain still finds a refusal after context was added on top, as send_with
// does when both attempts fail.
bool is_seek_refused(const base::Error& error) {
    const auto& chain = error.chain();
    return std::find(chain.begin(), chain.end(), SEEK_REFUSED_TEXT) != chain.end();
}

void log_segment_refusal_fallback() {
    VLOG_WARN(LOG_TARGET, "GStreamer refused segment seeking; retaining ordinary EOS playback");
}

// SEGMENT is added only while looping and until a refusal clears `supported`; FLUSH (1) then
// becomes 9. Nothing here sets `supported` again.
uint32_t SegmentPlayback::seek_flags(uint32_t flags) const {
    if (!looping()) return flags;
    std::lock_guard lock(mutex_);
    return transport_.supported ? (flags | seek_flags::SEGMENT) : flags;
}

bool SegmentPlayback::send_once(GstElement* pipeline, uint32_t flags, base::Duration position) {
    // Zero is skipped because accepted_sequence returns it for "no accepted seek".
    uint32_t seqnum = gst_util_seqnum_next();
    while (seqnum == 0) seqnum = gst_util_seqnum_next();
    return send_once_with(seqnum, [&] {
        // Saturate at the largest valid clock time; GST_CLOCK_TIME_NONE is all ones.
        unsigned __int128 ns = position.as_nanos();
        const unsigned __int128 max_valid = static_cast<unsigned __int128>(UINT64_MAX - 1);
        // The start is signed, so positions above INT64_MAX nanoseconds are capped there;
        // comparing in 128 bits avoids overflow before narrowing.
        gint64 start = static_cast<gint64>(std::min<unsigned __int128>(ns, max_valid) >
                                                   static_cast<unsigned __int128>(INT64_MAX)
                                               ? INT64_MAX
                                               : static_cast<int64_t>(ns));
        GstEvent* event = gst_event_new_seek(1.0, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags),
                                             GST_SEEK_TYPE_SET, start, GST_SEEK_TYPE_NONE, -1);
        // Messages caused by this seek carry its number, so it must be set before sending, which
        // gives the event away.
        gst_event_set_seqnum(event, seqnum);
        return gst_element_send_event(pipeline, event) != FALSE;
    });
}

base::Result<void> SegmentPlayback::send(GstElement* pipeline, uint32_t flags,
                                         base::Duration position) {
    return send_with(flags, [&](uint32_t f) { return send_once(pipeline, f, position); });
}

void SegmentPlayback::observe_eos(uint32_t sequence) {
    std::lock_guard lock(mutex_);
    if (transport_.pending && transport_.pending->sequence == sequence) {
        transport_.pending->eos = true;
    } else if (transport_.accepted && transport_.accepted->sequence == sequence) {
        transport_.accepted->eos = true;
    }
}

void SegmentPlayback::observe_segment_done(GstMessage* message) {
    GstFormat format = GST_FORMAT_UNDEFINED;
    gint64 position = -1;
    gst_message_parse_segment_done(message, &format, &position);
    std::optional<base::Duration> end;
    // A position of -1 is all ones as a clock time and so invalid; it is recorded as done without
    // a position.
    if (format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(static_cast<GstClockTime>(position)) &&
        position >= 0) {
        end = base::Duration::from_nanos(static_cast<uint64_t>(position));
    }
    observe_segment_done_values(gst_message_get_seqnum(message), end);
}

void SegmentPlayback::observe_segment_done_values(uint32_t sequence,
                                                  std::optional<base::Duration> end) {
    SegmentDone done = end ? SegmentDone(DoneAt{*end}) : SegmentDone(DoneWithoutPosition{});
    std::lock_guard lock(mutex_);
    if (transport_.pending && transport_.pending->sequence == sequence) {
        transport_.pending->done = done;
    } else if (transport_.accepted && transport_.accepted->sequence == sequence) {
        transport_.accepted->done = done;
    }
}

std::optional<SegmentDone> SegmentPlayback::pending_done() const {
    std::lock_guard lock(mutex_);
    // A newer seek hides the older outcome until it is settled. Reading does not consume the
    // outcome, unlike take_eos.
    if (transport_.pending || !transport_.accepted) return std::nullopt;
    if (std::holds_alternative<DoneNotObserved>(transport_.accepted->done)) return std::nullopt;
    return transport_.accepted->done;
}

bool SegmentPlayback::take_eos() {
    std::lock_guard lock(mutex_);
    if (transport_.pending) return false;
    if (!transport_.accepted) return false;
    // Clears the flag as it reads it, so one EOS is reported once.
    return std::exchange(transport_.accepted->eos, false);
}

uint32_t SegmentPlayback::accepted_sequence() const {
    std::lock_guard lock(mutex_);
    return transport_.accepted ? transport_.accepted->sequence : 0;
}

bool SegmentPlayback::segment_supported() const {
    std::lock_guard lock(mutex_);
    return transport_.supported;
}

bool SegmentPlayback::tracks_seeks() const {
    std::lock_guard lock(mutex_);
    return transport_.accepted.has_value() || transport_.pending.has_value();
}

}  // namespace vantrel::media::video::gstreamer
