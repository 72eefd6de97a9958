// The PQ peak of caps, kept apart so that only this file sees GStreamer.
#include <gst/video/video.h>

#include "media/video/hdr.h"

namespace vantrel::media::video::hdr {

// Gathers whatever the caps carry and leaves the choice to source_peak. Null caps, or caps with
// neither entry, leave both optionals empty and give 1000.
uint16_t pq_peak_from_caps(const GstCaps* caps) {
    std::optional<metadata::ContentLightLevel> cll;
    std::optional<double> mastering;
    if (caps) {
        GstVideoContentLightLevel level;
        gst_video_content_light_level_init(&level);
        if (gst_video_content_light_level_from_caps(&level, caps)) {
            cll = metadata::ContentLightLevel{level.max_content_light_level,
                                              level.max_frame_average_light_level};
        }
        GstVideoMasteringDisplayInfo info;
        gst_video_mastering_display_info_init(&info);
        // A minimum above the maximum marks the entry as unusable, so it is ignored.
        if (gst_video_mastering_display_info_from_caps(&info, caps) &&
            info.min_display_mastering_luminance <= info.max_display_mastering_luminance) {
            // GStreamer stores this luminance in units of 0.0001 nits: 40000000 means 4000.
            mastering = info.max_display_mastering_luminance / 10000.0;
        }
    }
    return metadata::source_peak(cll, mastering);
}

}  // namespace vantrel::media::video::hdr
