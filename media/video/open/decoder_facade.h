#pragma once
// Where a media path becomes an open decoder: a still image, the native HAP
// decoder or a GStreamer pipeline, with the operator-facing failure texts, and
// the choice of a clip's representative thumbnail frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime_options.h"
#include "base/time.h"
#include "media/video/decoder.h"

namespace vantrel::media::video::open::decoder_facade {

inline constexpr uint32_t THUMBNAIL_MAX_WIDTH = 320;
inline constexpr uint32_t THUMBNAIL_MAX_HEIGHT = 180;
inline constexpr base::Duration SEEK_LANDING_WAIT = base::Duration::from_secs(1);
inline constexpr double ACCEPTANCE_VARIANCE = 256.0;

using base::NativeHapMode;
enum class RendererBcSupport { Unknown, Unsupported, Supported };

// What the façade needs of the native HAP playback; the HAP module installs
// its own at start-up. Without it the native decoder is unavailable.
struct NativeHapServices {
    std::function<NativeHapMode()> mode = [] { return base::native_hap_mode(); };
    std::function<RendererBcSupport()> renderer_support = [] { return RendererBcSupport::Unknown; };
    std::function<base::Result<VideoDecoder>(const std::string& path)> open_native =
        [](const std::string&) {
            return base::Result<VideoDecoder>(
                base::fail("native HAP decoder is not available in this build"));
        };
    // Decides after a failed preview or thumbnail open (HAP software fallback).
    std::function<base::Result<VideoDecoder>(const std::string& path, base::Error failure)>
        open_rgba_fallback = [](const std::string&, base::Error failure) {
            return base::Result<VideoDecoder>(std::unexpected(failure));
        };
    // A thumbnail's last resort: the first picture of any HAP file on the CPU.
    std::function<base::Result<VideoDecoder>(const std::string& path, base::Error failure)>
        open_hap_picture = [](const std::string&, base::Error failure) {
            return base::Result<VideoDecoder>(std::unexpected(failure));
        };
    std::function<std::optional<std::string>(const std::string& path)> native_only_reason;
    std::function<bool(const std::string& path)> upload_candidate;
};
void install_native_hap_services(NativeHapServices services);

bool should_try_native_hap_for_path(NativeHapMode mode, RendererBcSupport support,
                                    const std::function<bool()>& upload_candidate);

base::Result<VideoDecoder> open(const std::string& path);
base::Result<VideoDecoder> open_rgba(const std::string& path);
base::Result<VideoDecoder> open_thumbnail(const std::string& path);
base::Result<VideoDecoder> open_cpu_decoded(const std::string& path);

std::optional<VideoFrame> seek_and_wait(VideoDecoder& decoder, base::Duration position);
std::optional<VideoFrame> thumbnail_frame(VideoDecoder& decoder);
double luma_variance(std::span<const uint8_t> rgba);
// The candidate positions of a clip of this duration, in order.
std::vector<base::Duration> thumbnail_candidates(base::Duration duration);

}  // namespace vantrel::media::video::open::decoder_facade
