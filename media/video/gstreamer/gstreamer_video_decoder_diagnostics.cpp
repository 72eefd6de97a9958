// Diagnostics: debug information, probes and per-poll metrics.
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

// ---- diagnostics and poll ----

std::optional<VideoDebugInfo> GstreamerVideoDecoder::debug_info_with_playing(bool playing) const {
    // The presentation values are copied out together, so frame, pts and anchor come from one call
    // and the rest of the function works on copies. Without a presented frame there is nothing to
    // describe and the caller gets nullopt.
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
    // A deferred seek was asked for after the one in flight, so its target wins: with a seek to 4s
    // running and one to 6s deferred, position is 6s and pending_seeks is 1, not 2.
    if (deferred_async_seek_) {
        position = *deferred_async_seek_;
        seek_pending = true;
    } else if (auto* a = active_attempt()) {
        position = a->target;
        seek_pending = true;
    } else {
        seek_pending = poll_pause_pending();
    }
    // A pending loop restart shows the start of the lap, whichever target was chosen above, with
    // zero elapsed time.
    if (loop_restart) position = Duration::zero();
    Duration offset = Duration::zero();
    // While playing, the offset is clock time since the anchor; otherwise it is the distance from
    // the anchor position. With an anchor at 5s and a paused seek target of 3s the subtraction
    // saturates to zero.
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

std::optional<VideoDebugInfo> GstreamerVideoDecoder::debug_info() const {
    return debug_info_with_playing(is_playing());
}

void GstreamerVideoDecoder::record_perf_metrics(const PollTimes& times, const BusOutcome& bus,
                                                const FrameStep& step) {
    // Without a start time nothing is recorded. The other times are dereferenced unchecked, so
    // poll() has to fill them from the same metric clock in the same call.
    if (!times.started) return;
    perf::record_event("video.gstreamer.poll");
    perf::record_duration("video.gstreamer.poll.total", *times.frame_end - *times.started);
    perf::record_duration("video.gstreamer.poll.bus", *times.state_start - *times.bus_start);
    perf::record_duration("video.gstreamer.poll.state_query",
                          *times.frame_start - *times.state_start);
    perf::record_duration("video.gstreamer.poll.frame", *times.frame_end - *times.frame_start);
    if (bus.handled) perf::record_event_count("video.gstreamer.bus.message", bus.handled);
    if (step.drained) perf::record_event_count("video.gstreamer.frame.drained", step.drained);
    if (bus.hit_limit) perf::record_event("video.gstreamer.bus.hit_limit");
    if (bus.stale_eos_ignored) perf::record_event("video.gstreamer.bus.stale_eos_ignored");
    if (step.promoted) perf::record_event("video.gstreamer.frame.promoted_due");
}

}  // namespace vantrel::media::video::gstreamer
