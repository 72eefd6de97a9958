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
    GstElement* pipeline = built->get();
    install_decoder_configuration(pipeline, WorkPlayback{}, software_threads());
    if (kind == PipelineKind::CpuYuvP010 && !hdr::install_video_pad_link(pipeline))
        return std::nullopt;
    auto sink = gst::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
    g_object_set(sink.get(), "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, data, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    auto bus = gst::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
    auto msg = gst::GstRef<GstMessage>::adopt(gst_bus_timed_pop_filtered(
        bus.get(), GstClockTime(timeout_seconds) * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    const bool eos = msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return eos;
}

}  // namespace vantrel::media::video::gstreamer
