#pragma once
// What the files of the GStreamer decoder share: its log target, limits and the
// error-message reader. Included by those files only.

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/perf/perf.h"
#include "base/time.h"
#include "media/gst/gst_ref.h"

namespace vantrel::media::video::gstreamer::decoder_detail {

inline constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";
inline constexpr base::Duration STALL_LIMIT = base::Duration::from_secs(2);
inline constexpr uint32_t BUS_DRAIN_LIMIT = 64;
inline constexpr int PAUSED_DRAIN_LIMIT = 64;

// The text and debug text of an ERROR message.
inline std::optional<std::string> error_debug(GstMessage* message, std::string* text) {
    gst::GstRef<GError> error;
    gst::GstString debug;
    gst_message_parse_error(message, error.out(), debug.out());
    *text = error && error->message ? error->message : "unknown error";
    if (!debug) return std::nullopt;
    return std::string(debug.get());
}

}  // namespace vantrel::media::video::gstreamer::decoder_detail

namespace vantrel::media::video::gstreamer {
namespace perf = base::perf;
using base::Duration;
using base::Error;
using base::Instant;
using namespace decoder_detail;
}  // namespace vantrel::media::video::gstreamer
