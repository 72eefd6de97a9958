#pragma once
// The appsink publishers: each decoded sample becomes a frame record stored
// into the decoder's latest-frame hand-off under the generation that was
// current when the callback began. They run on the streaming thread and never
// block on the decoder; their result is the flow return the callback passes on.

#include <cstdint>
#include <optional>

#include "base/time.h"
#include "media/gst/gst_ref.h"
#include "media/video/color.h"
#include "media/video/frame.h"
#include "media/video/latest_frame_handoff.h"

typedef struct _GstSample GstSample;
typedef struct _GstCaps GstCaps;
typedef struct _GstElement GstElement;

namespace vantrel::base::perf::capture {
struct DeliverySample;
}

namespace vantrel::media::video::gstreamer {

// GStreamer flow returns used by the publishers.
inline constexpr int FLOW_OK = 0;
inline constexpr int FLOW_EOS = -3;
inline constexpr int FLOW_ERROR = -5;

// Caches owned by one pipeline's appsink callback.
struct RgbaLayoutCache {
    gst::GstRef<GstCaps> caps;
    uint32_t width = 0, height = 0;
    std::optional<VideoColorTransfer> transfer;
    bool bt2020 = false;
};

// NV12 and P010 arrive as two planes; I420 (the usual software decoder output)
// as three, interleaved into NV12 while it is copied out.
struct Nv12InfoCache {
    gst::GstRef<GstCaps> caps;
    int format = 0;  // GstVideoFormat
    uint32_t width = 0, height = 0;
    size_t offsets[3] = {0, 0, 0};
    int strides[3] = {0, 0, 0};
    int range = 0, matrix = 0, transfer = 0, primaries = 0;
    PqSourcePeak pq_peak = 0;
};

// The bytes one I420 chroma plane spans in the mapping, or none when its layout
// is not valid for an even-sized picture.
std::optional<ByteRange> i420_chroma_byte_range(size_t mapping_len, size_t offset, uint32_t width,
                                                uint32_t height, uint32_t stride);

int publish_sample_to_handoff(GstSample* sample, LatestFrameHandoff& handoff,
                              RgbaLayoutCache& cache);
// With a delivery-trace sample: its map and pack instants, the frame's stamp,
// and its end once the frame is stored; a failed publication leaves it
// unfinished.
int publish_nv12_sample_measured(GstSample* sample, LatestFrameHandoff& handoff,
                                 Nv12InfoCache& cache, bool allow_p010,
                                 base::perf::capture::DeliverySample* trace = nullptr);

struct YuvColor {
    YuvColorMatrix matrix = YuvColorMatrix::Bt709;
    YuvColorRange range = YuvColorRange::Limited;
    VideoColorTransfer transfer;
    VideoColorPrimaries primaries = VideoColorPrimaries::Bt709;
};
// GStreamer colorimetry enumeration values in; our colour description out.
YuvColor nv12_color_from_gstreamer(int range, int matrix, int transfer, int primaries,
                                   uint32_t width, uint32_t height, PqSourcePeak pq_peak);

base::Duration sample_media_time(GstSample* sample);
std::optional<base::Duration> sample_running_time(GstSample* sample);
VideoOrientation sink_pad_orientation(GstElement* element);
VideoOrientation orientation_from_tag(const char* value);

}  // namespace vantrel::media::video::gstreamer
