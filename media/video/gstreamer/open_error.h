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

struct OpenError {
    base::Error error;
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

// The first-frame time-out text of a format.
std::string first_frame_timeout_text(GstreamerDecodedFormat format);
OpenError first_frame_timeout(GstreamerDecodedFormat format);

// Wraps a failure with the hardware decoders it concerns (HardwareAttemptFailure).
OpenError attribute_attempt_failure(OpenError error,
                                    const std::vector<InstalledVideoDecoder>& installed);

}  // namespace vantrel::media::video::gstreamer
