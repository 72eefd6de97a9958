#pragma once
// FFmpeg's own messages (demuxer complaints, decoder warnings) through the
// process logger instead of straight onto standard error.

#include <optional>
#include <string_view>

#include "base/log.h"

namespace vantrel::media::prep {

inline constexpr std::string_view FFMPEG_LOG_TARGET = "vantrel_media::media_prep::ffmpeg";

// The logger level of an FFmpeg level (AV_LOG_*); quiet gives none.
std::optional<base::log::Level> ffmpeg_log_level(int av_level);

// Call once, after the process logger is installed; FFmpeg may then log from
// any of its threads.
void route_ffmpeg_messages();

}  // namespace vantrel::media::prep
