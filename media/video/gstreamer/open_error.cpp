/*
 * Builds the time-out failure of an open attempt and adds to a failure the hardware decoders it
 * concerns, so that a caller can tell a hardware problem from a bad file.
 */
#include "media/video/gstreamer/open_error.h"

#include <fmt/format.h>

namespace vantrel::media::video::gstreamer {

std::string first_frame_timeout_text(GstreamerDecodedFormat format) {
    switch (format) {
        case GstreamerDecodedFormat::Rgba:
            return "timeout waiting for first video frame \u2014 file may be unplayable";
        case GstreamerDecodedFormat::Nv12:
            return "timeout waiting for first NV12 video frame \u2014 file may be unplayable";
        case GstreamerDecodedFormat::Nv12Dmabuf:
            return "timeout waiting for the first GPU-resident frame \u2014 the decoder may not "
                   "export DMA-BUF";
    }
    return "";
}

OpenError first_frame_timeout(GstreamerDecodedFormat format) {
    OpenError e(base::Error(first_frame_timeout_text(format)));
    e.first_frame_timeout = format;
    return e;
}

OpenError attribute_attempt_failure(OpenError error,
                                    const std::vector<InstalledVideoDecoder>& installed) {
    std::vector<InstalledVideoDecoder> hardware;
    // A decoder that posted the error is listed alone; otherwise all installed hardware decoders
    // are.
    if (error.decoder_element) {
        if (error.decoder_element->hardware) hardware.push_back(*error.decoder_element);
    } else {
        for (const auto& d : installed) {
            if (d.hardware) hardware.push_back(d);
        }
    }
    if (hardware.empty()) return error;
    // Only a time-out or a decoder's own error is attributable. A refused preroll with one
    // hardware decoder installed lists it with false; without hardware the error returns
    // unchanged.
    bool attributable = error.first_frame_timeout.has_value() || error.decoder_element.has_value();
    error.hardware_attempt = HardwareAttemptInfo{std::move(hardware), attributable};
    return error;
}

}  // namespace vantrel::media::video::gstreamer
