#pragma once
// The frame-delivery trace's watch on a playback pipeline: buffers entering
// the decode-ahead queue and the appsink, with the queue's level, while a
// capture run measures. The probes never hold data back.

#include <gst/gst.h>

#include <cstdint>

namespace vantrel::media::video::gstreamer {

void install_delivery_trace_probes(GstElement* pipeline, uint64_t trace_id);

}  // namespace vantrel::media::video::gstreamer
