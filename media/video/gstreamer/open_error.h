#pragma once
// The failure of one open attempt: an error with its context chain, plus the
// transparent facts the ladder looks up anywhere in that chain (a first-frame
// time-out, the hardware decoder that posted a bus error, the hardware
// decoders a failed attempt is attributed to).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/gstreamer/open_types.h"

namespace vantrel::media::video::gstreamer {

struct HardwareAttemptInfo {
    std::vector<InstalledVideoDecoder> hardware_decoders;
    bool attributable = false;
};

// Why an attempt could not play the file, as the operator is told it.
enum class MediaFault {
    NotVideo,
    UnsupportedCodec,
    Truncated,
    Unreadable,
    NoFrameInTime,
    Unplayable
};
std::string_view media_fault_text(MediaFault fault);
// The fault a GStreamer error message stands for (its GError domain quark and
// code; the debug text only tells a stream without video from other failures).
MediaFault media_fault_of_gstreamer_error(uint32_t domain, int code, std::string_view debug);

struct OpenError {
    base::Error error;
    // What the operator is told when this failure ends the open, with
    // GStreamer's own short message; the chain above keeps the detail for the log.
    std::optional<MediaFault> fault;
    std::string detail;
    // FirstFrameTimeout of the format that was waited for.
    std::optional<GstreamerDecodedFormat> first_frame_timeout;
    // DecoderElementError: the hardware decoder that posted the bus error.
    std::optional<InstalledVideoDecoder> decoder_element;
    // HardwareAttemptFailure.
    std::optional<HardwareAttemptInfo> hardware_attempt;

    OpenError(base::Error e) : error(std::move(e)) {}  // NOLINT: errors convert freely
    OpenError context(std::string outer) && {
        error = std::move(error).context(std::move(outer));
        return std::move(*this);
    }
    std::string alternate() const { return error.alternate(); }
};

// The failure as the operator sees it: "<fault>: <path>" with GStreamer's short
// message as its cause; a failure without a fault (refused before any pipeline
// existed) is already in the operator's words and stays as it is.
base::Error operator_error(const OpenError& failure, std::string_view path);

// The first-frame time-out text of a format.
std::string first_frame_timeout_text(GstreamerDecodedFormat format);
OpenError first_frame_timeout(GstreamerDecodedFormat format);

// Wraps a failure with the hardware decoders it concerns (HardwareAttemptFailure).
OpenError attribute_attempt_failure(OpenError error,
                                    const std::vector<InstalledVideoDecoder>& installed);

}  // namespace vantrel::media::video::gstreamer
