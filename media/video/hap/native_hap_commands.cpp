/*
 * Carries out seeks on the native HAP pipeline while holding the operation lock. A flushing seek
 * first empties the bus, handing end-of-stream and segment-done messages to the segment playback,
 * then sends the seek and sets the pipeline state; a non-flushing one ends once the seek is sent.
 * An optional token is judged before and after the lock and around the state change, so a command
 * overtaken by a newer one either does nothing or leaves the pipeline paused.
 */
#include "media/video/hap/native_hap_commands.h"

#include <fmt/format.h>
#include <gst/gst.h>

#include "base/debug_format.h"
#include "base/perf/perf.h"
#include "media/gst/gst_ref.h"
#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/segment_playback.h"

namespace vantrel::media::video::hap {

namespace perf = base::perf;
using base::Duration;
using base::Instant;
using gstreamer::AsyncSeekKind;
using gstreamer::GenerationStanding;

// Expects an ERROR message, which gst_message_parse_error requires. The path string, error and
// debug text are newly allocated by GStreamer, so they go into owning wrappers and are copied out
// before those release them. A message without a source leaves source empty.
NativeHapBusErrorParts native_hap_bus_error_parts(GstMessage* message) {
    NativeHapBusErrorParts parts;
    if (GST_MESSAGE_SRC(message)) {
        auto path = gst::GstString::adopt(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
        if (path) parts.source = path.get();
    }
    gst::GstRef<GError> err;
    gst::GstString debug;
    gst_message_parse_error(message, err.out(), debug.out());
    parts.error = err && err->message ? err->message : "unknown error";
    if (debug) parts.debug = debug.get();
    return parts;
}

// Takes at most NATIVE_HAP_BUS_DRAIN_LIMIT messages, so a pipeline that keeps posting cannot hold
// up the seek. Other message types are dropped. The first error ends the drain and becomes the
// result.
base::Result<void> clear_native_hap_bus_before_seek(gstreamer::DecoderBus& bus,
                                                    gstreamer::SegmentPlayback& segment_playback) {
    base::Result<void> result;
    int handled = 0;
    while (handled < NATIVE_HAP_BUS_DRAIN_LIMIT) {
        auto owned = bus.pop();
        if (!owned) break;
        GstMessage* message = owned.get();
        ++handled;
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                segment_playback.observe_eos(gst_message_get_seqnum(message));
                break;
            case GST_MESSAGE_SEGMENT_DONE:
                segment_playback.observe_segment_done(message);
                break;
            case GST_MESSAGE_ERROR: {
                auto parts = native_hap_bus_error_parts(message);
                result =
                    base::fail(fmt::format("Native HAP pipeline error before seek from {}: {} ({})",
                                           base::debug_option_str(parts.source), parts.error,
                                           base::debug_option_str(parts.debug)));
                break;
            }
            default:
                break;
        }
        // The break inside the switch leaves only the switch; this one leaves the loop, so
        // messages behind the error stay on the bus.
        if (!result) break;
    }
    if (result && handled == NATIVE_HAP_BUS_DRAIN_LIMIT) {
        perf::record_event("video.gstreamer.native_hap.pre_seek_bus_drain_limit");
    }
    // Reached on success and on failure alike, because the drain can stop at an error or at the
    // limit with messages still queued.
    bus.wake_if_pending();
    return result;
}

namespace {

// Callers without a token are always current, since nothing can supersede them.
bool command_current(const std::optional<NativeHapCommandToken>& token) {
    return !token || gstreamer::is_current(token->sequence, *token->token);
}

GenerationStanding standing(const std::optional<NativeHapCommandToken>& token) {
    if (!token) return GenerationStanding::Current;
    return gstreamer::resolve(token->sequence, token->token->load());
}

}  // namespace

base::Result<void> run_native_hap_seek_command(GstElement* pipeline, gstreamer::DecoderBus& bus,
                                               gstreamer::OperationLock& operation_lock,
                                               gstreamer::SegmentPlayback& segment_playback,
                                               Duration target, bool restore_playing,
                                               AsyncSeekKind kind,
                                               std::optional<NativeHapCommandToken> token) {
    const Instant started = Instant::now();
    // A stale command returns success without waiting for the lock. The same test is repeated once
    // the lock is held, because the token may have moved on during the wait.
    if (!command_current(token)) return {};
    auto [guard, poisoned] = operation_lock.lock();
    if (poisoned) return base::fail("GStreamer native HAP seek operation lock poisoned");
    if (!command_current(token)) return {};

    const bool flushing = gstreamer::flushes(kind);
    uint32_t seek = gstreamer::flags(kind);
    if (flushing) {
        if (auto cleared = clear_native_hap_bus_before_seek(bus, segment_playback); !cleared)
            return cleared;
        // Asked only after the drain, when the segment playback has already been told of any
        // queued end-of-stream or segment-done message.
        seek = segment_playback.seek_flags(seek);
    }
    const Instant seek_start = Instant::now();
    if (auto sent = segment_playback.send(pipeline, seek, target); !sent) {
        return std::unexpected(sent.error().context(
            fmt::format("failed to seek native HAP pipeline to {:.3f}s", target.as_secs_f64())));
    }
    if (!flushing) return {};
    perf::record_duration("video.gstreamer.native_hap.seek.seek_simple", seek_start.elapsed());

    // The token may have changed while the seek was being sent. A revoked command leaves the
    // pipeline state alone, a superseded one pauses it instead of restoring playback, and a
    // current one goes on.
    switch (standing(token)) {
        case GenerationStanding::Revoked:
            return {};
        case GenerationStanding::Superseded:
            if (!gstreamer::set_pipeline_state(pipeline, GST_STATE_PAUSED)) {
                return base::fail("failed to neutralize superseded native HAP seek");
            }
            return {};
        case GenerationStanding::Current:
            break;
    }
    const Instant state_start = Instant::now();
    if (!gstreamer::set_pipeline_state(pipeline,
                                       restore_playing ? GST_STATE_PLAYING : GST_STATE_PAUSED)) {
        return base::fail("failed to restore native HAP pipeline state after seek");
    }
    // Judged once more because a newer command can arrive during the state change, and the PLAYING
    // just set would then belong to an outdated request.
    if (standing(token) == GenerationStanding::Superseded &&
        !gstreamer::set_pipeline_state(pipeline, GST_STATE_PAUSED)) {
        return base::fail("failed to neutralize late superseded native HAP seek");
    }
    perf::record_duration("video.gstreamer.native_hap.seek.set_state", state_start.elapsed());
    // Counted from before the lock was requested, so the total includes time spent waiting for
    // another operation.
    perf::record_duration("video.gstreamer.native_hap.seek.total", started.elapsed());
    return {};
}

}  // namespace vantrel::media::video::hap
