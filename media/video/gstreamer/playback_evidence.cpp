/*
 * Turns playback records into one-line log text. display() visits the variant and picks a message
 * by the type it holds; its open message calls describe_video_decoders() and optional_duration()
 * for the parts that may be empty or absent. Both entry points work from their arguments alone and
 * keep no state.
 */
#include "media/video/gstreamer/playback_evidence.h"

#include <fmt/format.h>

#include "base/debug_format.h"

namespace vantrel::media::video::gstreamer {

namespace {
std::string optional_duration(const std::optional<base::Duration>& d) {
    return base::debug_option(d, [](base::Duration v) { return base::debug_duration(v); });
}
}  // namespace

// Joins the decoders in list order with "+", so two entries read like "a (hardware)+b (software)".
// An empty list reads "none" rather than leaving a gap in the log line.
std::string describe_video_decoders(const std::vector<InstalledVideoDecoder>& decoders) {
    if (decoders.empty()) return "none";
    std::string out;
    for (const auto& d : decoders) {
        if (!out.empty()) out += "+";
        out += fmt::format("{} ({})", d.factory, d.hardware ? "hardware" : "software");
    }
    return out;
}

std::string display(const PlaybackEvidence& evidence) {
    using base::debug_duration;
    using base::debug_str;
    // The branch is chosen at compile time for each record type, so it may use fields that only
    // its own record has.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Opened>) {
                return fmt::format(
                    "Video opened: {} (format={}, decoder={}, {}x{}, duration={}, total={}, "
                    "pipeline_create={}, preroll={}, first_frame={}, set_playing={}), purpose={}, "
                    "route={}, playback_id={}",
                    e.path, format_label(e.format), describe_video_decoders(e.decoders), e.width,
                    e.height, optional_duration(e.duration), debug_duration(e.total),
                    debug_duration(e.pipeline_create), debug_duration(e.preroll),
                    debug_duration(e.first_frame), debug_duration(e.set_playing),
                    purpose_label(e.purpose), route_label(e.route), e.playback_id);
            } else if constexpr (std::is_same_v<T, Progress>) {
                // The 3 is fixed text, not a value measured here; the record carries only its id.
                return fmt::format("Video playback progress: playback_id={} advanced_frames=3",
                                   e.playback_id);
            } else if constexpr (std::is_same_v<T, PlaybackFailed>) {
                return fmt::format("Video playback failed: playback_id={} reason={}", e.playback_id,
                                   debug_str(e.reason));
            } else if constexpr (std::is_same_v<T, OpenFailed>) {
                return fmt::format("Video open failed: {} (purpose={}), reason={}", e.path,
                                   purpose_label(e.purpose), debug_str(e.reason.alternate()));
            } else if constexpr (std::is_same_v<T, DecoderSuspect>) {
                return fmt::format("Video decoder suspect: factory={} reason={}", e.factory,
                                   debug_str(e.reason));
            } else {
                // DecoderDemoted lands here by elimination. A new record type that also has
                // factory and reason would compile and be logged as a demotion, so it needs its
                // own branch above.
                return fmt::format("Video decoder demoted: factory={} reason={}", e.factory,
                                   debug_str(e.reason));
            }
        },
        evidence);
}

}  // namespace vantrel::media::video::gstreamer
