/*
 * Opens a HAP file as a one-picture decoder after the ordinary backend has failed. Both entry
 * points first decide whether the file is theirs, then call decode_first_packet and wrap its frame
 * and orientation in a HapSoftwareFrameDecoder. decode_first_packet prerolls a GStreamer packet
 * pipeline, parses one sample, tears the pipeline down and only then decodes on the CPU. The
 * ordinary error travels along so that it is either returned as it was or quoted in the new one.
 */
#include "media/video/hap/hap_software_decoder.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "media/gst/gst_ref.h"
#include "media/video/gstreamer/sample_publication.h"
#include "media/video/hap/hap_container.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/hap_software.h"
#include "media/video/hdr.h"

namespace vantrel::media::video::hap {

using base::fail;

// Built afresh on each call from the held frame and the playback flags; fields not set here keep
// their defaults.
std::optional<VideoDebugInfo> HapSoftwareFrameDecoder::debug_info() const {
    VideoDebugInfo info;
    info.width = frame_.width;
    info.height = frame_.height;
    info.looping = loop_enabled_;
    info.playing = playing_;
    return info;
}

namespace {

// Upper bound on the wait for the first packet, so a stalled file cannot block the caller
// indefinitely.
constexpr GstClockTime PREROLL_WAIT = 5 * GST_SECOND;

struct Decoded {
    VideoFrame frame;
    VideoOrientation orientation;
};

// `any_layout` takes every HAP variant; otherwise only the BC7 and BC6H planes
// that nothing but native upload shows.
Result<Decoded> decode_first_packet(std::string_view path, bool any_layout) {
    if (auto init = ensure_gstreamer(); !init) return std::unexpected(init.error());
    auto container = read_hap_container_info(path);
    // An unreadable container is not an error at this point: the transfer stays empty, and the
    // parser is created without that hint.
    std::optional<VideoColorTransfer> container_transfer =
        container ? container->transfer : std::nullopt;
    auto opened = open_hap_packet_pipeline(path);
    if (!opened) return std::unexpected(opened.error());
    HapPacketPipeline pipeline = std::move(*opened);
    // Pausing makes the sink take its first buffer without starting playback. The change may
    // finish asynchronously, so only outright failure is caught here and the pull below does the
    // waiting.
    if (gst_element_set_state(pipeline.pipeline(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        pipeline.teardown("failed HAP packet preroll");
        return fail("failed to preroll GStreamer HAP packet pipeline");
    }
    // The pull hands over a reference, which GstRef adopts and releases at scope end. It gives
    // null at end of stream as well as on timeout.
    auto sample = gst::GstRef<GstSample>::adopt(
        gst_app_sink_try_pull_preroll(GST_APP_SINK(pipeline.appsink()), PREROLL_WAIT));
    if (!sample) {
        pipeline.teardown("HAP packet preroll timeout");
        return fail("timed out waiting for first GStreamer HAP packet");
    }
    // Read while the pipeline is still up, since the orientation comes from the appsink's pad.
    VideoOrientation orientation = gstreamer::sink_pad_orientation(pipeline.appsink());
    auto parser =
        GstreamerHapSampleParser::create(gst_sample_get_caps(sample.get()), container_transfer);
    // A parser failure is carried in `frame` instead of returned at once, so the teardown below
    // runs on both outcomes.
    Result<HapFrame> frame = parser ? parser->frame(sample.get()) : std::unexpected(parser.error());
    pipeline.teardown("HAP packet first-sample probe");
    if (!frame) return std::unexpected(frame.error());

    Decoded out;
    out.frame.width = frame->payload.width;
    out.frame.height = frame->payload.height;
    out.frame.format = Rgba8UnormSrgb{};
    out.orientation = orientation;
    const auto& planes = frame->payload.planes;
    // A lone BC6H plane skips this branch even when any layout is allowed, because it needs the
    // colour transfer applied further down.
    if (any_layout && !(planes.size() == 1 && is_bc6h(planes[0].format))) {
        auto rgba = decode_sdr_payload_to_rgba(frame->payload);
        if (!rgba) return std::unexpected(rgba.error());
        out.frame.pixels = SharedBytes::from_vector(std::move(*rgba));
        return out;
    }
    if (planes.size() != 1) {
        return fail(fmt::format("native HAP software decode expects exactly one plane, got {}",
                                planes.size()));
    }
    const HapTexturePlane& plane = planes[0];
    if (plane.format != HapTextureFormat::Bc7Rgba && !is_bc6h(plane.format)) {
        return fail(fmt::format("native HAP software decode expects a BC7 or BC6H plane, got {}",
                                hap_texture_format_name(plane.format)));
    }
    // Has to precede both decoders below, which trust the extent and plane length it checks.
    auto rgba = allocate_software_rgba(frame->payload, plane);
    if (!rgba) return std::unexpected(rgba.error());
    if (plane.format == HapTextureFormat::Bc7Rgba) {
        decode_bc7_to_rgba(frame->payload, plane, *rgba);
    } else {
        const VideoColorTransfer transfer = frame->color_transfer;
        // The peak falls back to the default when the transfer carries none. The lambda borrows
        // `transfer` and `peak` by reference, which works because the decode finishes before this
        // scope ends.
        const float peak = float(transfer.pq_peak().value_or(DEFAULT_PQ_PEAK_NITS));
        decode_bc6h_to_rgba(
            frame->payload, plane,
            [&](std::array<float, 3> v) { return display_srgb(v, transfer, peak, true); }, *rgba);
    }
    out.frame.pixels = SharedBytes::from_vector(std::move(*rgba));
    return out;
}

}  // namespace

base::Result<std::unique_ptr<VideoDecoderBackend>> open_rgba_fallback(
    std::string_view path, const base::Error& ordinary_error, const NativeOnlyHapProbe& probe) {
    // An empty `probe` selects the built-in check. Only the presence of a reason matters here; its
    // text is not used.
    auto reason = probe ? probe(path) : native_only_hap_reason(path);
    if (!reason) return std::unexpected(ordinary_error);
    auto decoded = decode_first_packet(path, false);
    if (!decoded) {
        return std::unexpected(
            std::move(decoded.error())
                .context(fmt::format("native HAP software decode failed for {}; the "
                                     "ordinary backend had already failed with: {}",
                                     path, ordinary_error.to_string())));
    }
    return std::make_unique<HapSoftwareFrameDecoder>(std::move(decoded->frame),
                                                     decoded->orientation);
}

base::Result<std::unique_ptr<VideoDecoderBackend>> open_first_picture(
    std::string_view path, const base::Error& ordinary_error) {
    auto container = read_hap_container_info(path);
    // A container that cannot be read is treated like one that is not HAP. Past this point a
    // failure is reported as a HAP error with the ordinary one quoted in its context.
    if (!container || container->codec == HapCodecTag::NotHap)
        return std::unexpected(ordinary_error);
    auto decoded = decode_first_packet(path, true);
    if (!decoded) {
        return std::unexpected(
            std::move(decoded.error())
                .context(fmt::format("HAP picture decode failed for {}; the ordinary backend "
                                     "had already failed with: {}",
                                     path, ordinary_error.to_string())));
    }
    return std::make_unique<HapSoftwareFrameDecoder>(std::move(decoded->frame),
                                                     decoded->orientation);
}

}  // namespace vantrel::media::video::hap
