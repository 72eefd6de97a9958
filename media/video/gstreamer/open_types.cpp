/*
 * Turns open purposes, formats and routes into fixed labels, and a purpose into the kind of decode
 * work it needs.
 */
#include "media/video/gstreamer/open_types.h"

namespace vantrel::media::video::gstreamer {

std::string_view format_debug_name(GstreamerDecodedFormat format) {
    switch (format) {
        case GstreamerDecodedFormat::Rgba:
            return "Rgba";
        case GstreamerDecodedFormat::Nv12:
            return "Nv12";
        case GstreamerDecodedFormat::Nv12Dmabuf:
            return "Nv12Dmabuf";
    }
    // Reached only by a value outside the enumerators.
    return "Rgba";
}

std::string_view purpose_label(const GstreamerOpenPurpose& purpose) {
    // Indexed by the variant's alternative, so the order must match GstreamerOpenPurpose.
    static constexpr std::string_view labels[] = {"playback", "cpu-playback", "probe", "thumbnail"};
    return labels[purpose.index()];
}

DecodeWork decode_work(const GstreamerOpenPurpose& purpose) {
    if (auto* t = std::get_if<PurposeThumbnail>(&purpose))
        return WorkThumbnail{t->max_width, t->max_height};
    if (is_probe(purpose)) return WorkProbe{};
    // Playback and CPU playback both end here; the work does not tell them apart.
    return WorkPlayback{};
}

std::string_view route_label(GstreamerOpenRoute route) {
    switch (route) {
        case GstreamerOpenRoute::GpuResident:
            return "gpu-resident";
        case GstreamerOpenRoute::Primary:
            return "primary";
        case GstreamerOpenRoute::SoftwareRescue:
            return "software-rescue";
    }
    return "primary";
}

}  // namespace vantrel::media::video::gstreamer
