#include "media/video/gstreamer/open_error.h"

#include <fmt/format.h>
#include <gst/gst.h>

namespace vantrel::media::video::gstreamer {

std::string_view media_fault_text(MediaFault fault) {
    switch (fault) {
        case MediaFault::NotVideo:
            return "not a video";
        case MediaFault::UnsupportedCodec:
            return "unsupported codec";
        case MediaFault::Truncated:
            return "truncated or corrupt video";
        case MediaFault::Unreadable:
            return "cannot read file";
        case MediaFault::NoFrameInTime:
            return "no video frame within the open time";
        case MediaFault::Unplayable:
            return "cannot play video";
    }
    return "cannot play video";
}

MediaFault media_fault_of_gstreamer_error(uint32_t domain, int code, std::string_view debug) {
    if (domain == GST_STREAM_ERROR) {
        switch (code) {
            case GST_STREAM_ERROR_TYPE_NOT_FOUND:
            case GST_STREAM_ERROR_WRONG_TYPE:
                return MediaFault::NotVideo;
            case GST_STREAM_ERROR_CODEC_NOT_FOUND:
            case GST_STREAM_ERROR_NOT_IMPLEMENTED:
            case GST_STREAM_ERROR_FORMAT:
                return MediaFault::UnsupportedCodec;
            case GST_STREAM_ERROR_DEMUX:
            case GST_STREAM_ERROR_DECODE:
                return MediaFault::Truncated;
            default:
                break;
        }
        // A stream whose only pads are audio or data stops with not-linked.
        if (debug.find("not-linked") != std::string_view::npos) return MediaFault::NotVideo;
        return MediaFault::Unplayable;
    }
    if (domain == GST_CORE_ERROR && code == GST_CORE_ERROR_MISSING_PLUGIN)
        return MediaFault::UnsupportedCodec;
    if (domain == GST_RESOURCE_ERROR) {
        switch (code) {
            case GST_RESOURCE_ERROR_NOT_FOUND:
            case GST_RESOURCE_ERROR_OPEN_READ:
            case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
            case GST_RESOURCE_ERROR_READ:
            case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
                return MediaFault::Unreadable;
            default:
                break;
        }
    }
    return MediaFault::Unplayable;
}

base::Error operator_error(const OpenError& failure, std::string_view path) {
    if (!failure.fault) return failure.error;
    base::Error shown(fmt::format("{}: {}", media_fault_text(*failure.fault), path));
    if (failure.detail.empty()) return shown;
    return base::Error(failure.detail).context(shown.message());
}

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
    e.fault = MediaFault::NoFrameInTime;
    return e;
}

OpenError attribute_attempt_failure(OpenError error,
                                    const std::vector<InstalledVideoDecoder>& installed) {
    std::vector<InstalledVideoDecoder> hardware;
    if (error.decoder_element) {
        if (error.decoder_element->hardware) hardware.push_back(*error.decoder_element);
    } else {
        for (const auto& d : installed) {
            if (d.hardware) hardware.push_back(d);
        }
    }
    if (hardware.empty()) return error;
    bool attributable = error.first_frame_timeout.has_value() || error.decoder_element.has_value();
    error.hardware_attempt = HardwareAttemptInfo{std::move(hardware), attributable};
    return error;
}

}  // namespace vantrel::media::video::gstreamer
