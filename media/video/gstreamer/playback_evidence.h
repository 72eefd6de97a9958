/*
 * Holds plain value records and the variant that lets one display() call print whichever was made.
 * Opened pairs a path with a playback_id, while Progress and PlaybackFailed identify the clip by
 * that number alone, so their log lines are matched to the opening one through it.
 */
#pragma once
// The log records that trace one clip through the GStreamer decoder: opened,
// advancing, failed, open failed, and what was concluded about a decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/gstreamer/open_types.h"

namespace vantrel::media::video::gstreamer {

struct Opened {
    std::string path;
    GstreamerDecodedFormat format = GstreamerDecodedFormat::Rgba;
    // May be empty, which the log shows as "none".
    std::vector<InstalledVideoDecoder> decoders;
    uint32_t width = 0, height = 0;
    std::optional<base::Duration> duration;
    base::Duration total, pipeline_create, preroll, first_frame, set_playing;
    GstreamerOpenPurpose purpose;
    GstreamerOpenRoute route = GstreamerOpenRoute::Primary;
    uint64_t playback_id = 0;
};
struct Progress {
    uint64_t playback_id = 0;
};
struct PlaybackFailed {
    uint64_t playback_id = 0;
    std::string reason;
};
struct OpenFailed {
    // This record has no playback_id, so the path is what identifies the clip.
    std::string path;
    GstreamerOpenPurpose purpose;
    base::Error reason{""};
};
struct DecoderSuspect {
    std::string factory;
    std::string reason;
};
// Has the same fields as DecoderSuspect; the type alone separates the two, and display() picks its
// wording by it.
struct DecoderDemoted {
    std::string factory;
    std::string reason;
};
using PlaybackEvidence =
    std::variant<Opened, Progress, PlaybackFailed, OpenFailed, DecoderSuspect, DecoderDemoted>;

std::string display(const PlaybackEvidence& evidence);
std::string describe_video_decoders(const std::vector<InstalledVideoDecoder>& decoders);

}  // namespace vantrel::media::video::gstreamer
