/*
 * Supplies the default poll that folds a decoder's separate frame queries into one snapshot, with
 * helpers that read size and time from whichever frame kind a payload holds. The poll asks the
 * sources in a fixed order and stops at the first that answers, so one call delivers at most one
 * frame.
 */
#include "media/video/decoder.h"

namespace vantrel::media::video {

std::optional<base::Duration> VideoSnapshotPayload::pacing_pts() const {
    return std::visit([](const auto& f) -> std::optional<base::Duration> { return f.pts; }, value);
}

std::pair<uint32_t, uint32_t> VideoSnapshotPayload::frame_size() const {
    struct Size {
        std::pair<uint32_t, uint32_t> operator()(const VideoFrame& f) const {
            return {f.width, f.height};
        }
        std::pair<uint32_t, uint32_t> operator()(const YuvFrame& f) const {
            return {f.width, f.height};
        }
        std::pair<uint32_t, uint32_t> operator()(const HapFrameRef& f) const {
            return {f.width, f.height};
        }
        std::pair<uint32_t, uint32_t> operator()(const GpuResidentFrame& f) const {
            // A GPU frame keeps its size in the descriptor, so one without a descriptor reports
            // 0x0 instead of dereferencing null.
            if (!f.descriptor) return {0, 0};
            return {f.descriptor->width(), f.descriptor->height()};
        }
    };
    return std::visit(Size{}, value);
}

std::optional<VideoFrame> into_rgba_frame(VideoDecoderSnapshot snapshot) {
    if (!snapshot.payload) return std::nullopt;
    if (auto* f = std::get_if<VideoFrame>(&snapshot.payload->value)) return std::move(*f);
    return std::nullopt;
}

VideoDecoderSnapshot VideoDecoderBackend::poll() {
    VideoDecoderSnapshot s;
    if (auto g = latest_gpu_frame()) {
        s.payload = VideoSnapshotPayload::Gpu(std::move(*g));
    } else if (auto h = native_hap() ? native_hap()->latest_hap_frame() : std::nullopt) {
        s.payload = VideoSnapshotPayload::Hap(std::move(*h));
    } else if (auto y = latest_yuv_frame()) {
        s.payload = VideoSnapshotPayload::Yuv(std::move(*y));
    } else if (auto r = latest_frame()) {
        s.payload = VideoSnapshotPayload::Rgba(std::move(*r));
    }
    s.playing = is_playing();
    s.debug = debug_info();
    return s;
}

base::Duration frame_refresh_position_for_seek(base::Duration target,
                                               std::optional<base::Duration> duration) {
    using base::Duration;
    // A 10 s clip asked for 12 s lands at 9900 ms, and a 60 ms clip saturates to 0. An unknown or
    // zero duration gives no end to step back from, so the target passes through.
    if (duration && !duration->is_zero() && target >= *duration) {
        return Duration::from_millis(
            (duration->saturating_sub(Duration::from_millis(100))).as_millis_u64());
    }
    return target;
}

}  // namespace vantrel::media::video
