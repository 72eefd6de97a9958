#pragma once
// What a GStreamer open is for, what it delivers and which rung of the open
// ladder made it; their labels appear in log lines.

#include <cstdint>
#include <string_view>
#include <variant>

#include "media/video/latest_frame_handoff.h"

namespace vantrel::media::video::gstreamer {

using video::format_label;
using video::GstreamerDecodedFormat;
// The debug names Rgba, Nv12, Nv12Dmabuf.
std::string_view format_debug_name(GstreamerDecodedFormat format);

struct PurposePlayback {};
struct PurposeCpuPlayback {};
struct PurposeProbe {};
struct PurposeThumbnail {
    uint32_t max_width = 320;
    uint32_t max_height = 180;
};
using GstreamerOpenPurpose =
    std::variant<PurposePlayback, PurposeCpuPlayback, PurposeProbe, PurposeThumbnail>;

std::string_view purpose_label(const GstreamerOpenPurpose& purpose);
inline bool is_thumbnail(const GstreamerOpenPurpose& p) {
    return std::holds_alternative<PurposeThumbnail>(p);
}
inline bool is_probe(const GstreamerOpenPurpose& p) {
    return std::holds_alternative<PurposeProbe>(p);
}
inline bool is_playback(const GstreamerOpenPurpose& p) {
    return std::holds_alternative<PurposePlayback>(p);
}

struct WorkPlayback {};
struct WorkProbe {};
struct WorkThumbnail {
    uint32_t width = 0;
    uint32_t height = 0;
};
using DecodeWork = std::variant<WorkPlayback, WorkProbe, WorkThumbnail>;
DecodeWork decode_work(const GstreamerOpenPurpose& purpose);

enum class GstreamerOpenRoute { GpuResident, Primary, SoftwareRescue };
std::string_view route_label(GstreamerOpenRoute route);

}  // namespace vantrel::media::video::gstreamer
