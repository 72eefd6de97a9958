#pragma once
// Our playback pipeline run to its end as fast as it decodes, for benches and
// tests that read every frame: the sink does not wait for the clock.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <optional>
#include <string>

#include "media/video/gstreamer/pipeline.h"
#include "media/video/media_paths.h"

namespace vantrel::media::video::gstreamer {

// Each sample of `path` through `on_sample` (with `data`). True at the end of
// the stream, false on an error or after `timeout_seconds`, nothing when the
// pipeline could not be built.
inline std::optional<bool> play_unpaced(const std::string& path,
                                        GstFlowReturn (*on_sample)(GstAppSink*, gpointer),
                                        void* data, int timeout_seconds) {
    auto uri = media_uri(path);
    if (!uri) return std::nullopt;
    // The pipeline playback builds where the GPU takes P010 (the usual case).
    const GstreamerOpenPurpose purpose = PurposePlayback{};
    const PipelineKind kind = pipeline_kind(purpose, GstreamerDecodedFormat::Nv12, true);
    PipelineRequest request{*uri,  purpose, GstreamerDecodedFormat::Nv12,
                            false, true,    software_threads()};
    auto built = build_pipeline(request, kind);
    if (!built) return std::nullopt;
    GstElement* pipeline = *built;
    install_decoder_configuration(pipeline, WorkPlayback{}, software_threads());
    if (kind == PipelineKind::CpuYuvP010 && !hdr::install_video_pad_link(pipeline)) {
        gst_object_unref(pipeline);
        return std::nullopt;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, data, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, GstClockTime(timeout_seconds) * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool eos = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg) gst_message_unref(msg);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return eos;
}

}  // namespace vantrel::media::video::gstreamer
