/*
 * Turns a path into an open VideoDecoder and picks a thumbnail frame from it. The open functions
 * refuse what is not a regular file, then all but open_cpu_decoded try the still-image decoder
 * before any HAP or GStreamer route. The HAP routes go through a process-wide set of callbacks,
 * which install_native_hap_services replaces under a mutex and the opens copy before calling.
 * thumbnail_frame works on an already open decoder, seeking to several positions and scoring the
 * frames by luma variance.
 */
#include "media/video/open/decoder_facade.h"

#include <fmt/format.h>

#include <mutex>

#include "base/log.h"
#include "media/video/gstreamer/gstreamer_video_decoder.h"
#include "media/video/media_paths.h"
#include "media/video/media_probe.h"
#include "media/video/still_image.h"

namespace vantrel::media::video::open::decoder_facade {

using base::Duration;
using gstreamer::GstreamerVideoDecoder;

namespace {

constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";

std::mutex services_mutex;
// Callers must hold services_mutex while they use the returned reference; services() and
// install_native_hap_services both do.
NativeHapServices& services_cell() {
    static NativeHapServices services;
    return services;
}
// Returns a copy, so the callbacks run without the lock, and an open that holds its copy keeps one
// consistent set even if another is installed meanwhile.
NativeHapServices services() {
    std::lock_guard lock(services_mutex);
    return services_cell();
}

// An installed hook replaces the built-in probe entirely; the probe runs only while the hook is
// empty.
std::optional<std::string> native_only_reason(const NativeHapServices& s, const std::string& path) {
    if (s.native_only_reason) return s.native_only_reason(path);
    auto reason = probe_native_only_hap_reason(path);
    return reason ? std::optional<std::string>(std::string(*reason)) : std::nullopt;
}

bool upload_candidate(const NativeHapServices& s, const std::string& path) {
    return s.upload_candidate ? s.upload_candidate(path) : probe_native_hap_upload_candidate(path);
}

base::Result<VideoDecoder> wrap(base::Result<std::unique_ptr<GstreamerVideoDecoder>> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return VideoDecoder(std::move(*r));
}

// Empty means the path is not a still and the caller goes on to video. A still that fails to open
// comes back as an error inside the optional, so it ends the open instead of falling through to
// GStreamer.
template <class StillOpen>
std::optional<base::Result<VideoDecoder>> open_still(const std::string& path,
                                                     StillOpen&& open_still_image) {
    if (!still_image::is_supported_still_image(path)) return std::nullopt;
    auto still = open_still_image(path);
    if (!still) return base::Result<VideoDecoder>(std::unexpected(std::move(still.error())));
    return base::Result<VideoDecoder>(
        VideoDecoder(std::make_unique<StillImageDecoder>(std::move(*still))));
}

}  // namespace

void install_native_hap_services(NativeHapServices s) {
    std::lock_guard lock(services_mutex);
    services_cell() = std::move(s);
}

// The candidate check runs last and only if the mode allows it, so Disabled, or Auto without
// reported BC support, costs no file probe. Forced ignores the renderer's answer, but still needs
// the candidate to agree.
bool should_try_native_hap_for_path(NativeHapMode mode, RendererBcSupport support,
                                    const std::function<bool()>& candidate) {
    switch (mode) {
        case NativeHapMode::Disabled:
            return false;
        case NativeHapMode::Auto:
            if (support != RendererBcSupport::Supported) return false;
            return candidate();
        case NativeHapMode::Forced:
            return candidate();
    }
    return false;
}

base::Result<VideoDecoder> open(const std::string& path) {
    if (auto checked = check_media_file(path); !checked) return std::unexpected(checked.error());
    if (auto still = open_still(path, [](const std::string& p) {
            auto d = StillImageDecoder::open(p);
            if (d) {
                // Playback stills loop and start at once, unlike those from open_rgba. The result
                // of play() is dropped, so a failed start does not fail the open.
                d->set_loop_enabled(true);
                (void)d->play();
            }
            return d;
        })) {
        return std::move(*still);
    }
    const NativeHapServices s = services();
    const NativeHapMode mode = s.mode();
    const RendererBcSupport support = s.renderer_support();
    // Fetched before the native attempt because it decides what a failure means: with a reason
    // there is no GStreamer fallback, and the reason leads the error text.
    const auto reason = native_only_reason(s, path);
    const bool try_native =
        should_try_native_hap_for_path(mode, support, [&] { return upload_candidate(s, path); });
    if (try_native) {
        auto native = s.open_native(path);
        if (native) {
            VLOG_INFO(LOG_TARGET, "Opened native HAP packet decoder for {}", path);
            return native;
        }
        if (reason) return base::fail(fmt::format("{}: {}", *reason, native.error().to_string()));
        VLOG_WARN(
            LOG_TARGET,
            "Native HAP packet decoder unavailable for {}, falling back to RGBA GStreamer path: {}",
            path, native.error().to_string());
    } else if (reason) {
        return base::fail(fmt::format(
            "{}; native HAP playback is disabled or BC textures are unavailable", *reason));
    }
    auto opened = GstreamerVideoDecoder::open(path);
    if (opened) return VideoDecoder(std::move(*opened));
    // Reached only when the earlier check gave no reason. One found now goes in front of
    // GStreamer's own error, which stays in parentheses.
    if (auto again = native_only_reason(s, path)) {
        return base::fail(fmt::format("{}. Re-export this clip as HAP Q to play it here. ({})",
                                      *again, opened.error().alternate()));
    }
    return std::unexpected(std::move(opened.error()));
}

base::Result<VideoDecoder> open_rgba(const std::string& path) {
    if (auto checked = check_media_file(path); !checked) return std::unexpected(checked.error());
    if (auto still =
            open_still(path, [](const std::string& p) { return StillImageDecoder::open(p); })) {
        return std::move(*still);
    }
    auto opened = wrap(GstreamerVideoDecoder::open_rgba(path));
    if (opened) return opened;
    // The hook receives GStreamer's error and has the last word: it may return a decoder, another
    // error or the same one.
    return services().open_rgba_fallback(path, std::move(opened.error()));
}

namespace {

bool carries_hap_video(const std::string& path) {
    static constexpr HapCodecTag ANY_HAP[] = {
        HapCodecTag::Hap1, HapCodecTag::Hap5, HapCodecTag::HapY, HapCodecTag::HapA,
        HapCodecTag::HapM, HapCodecTag::Hap7, HapCodecTag::HapH};
    // Any other probe outcome counts as not HAP, which sends the thumbnail down the ordinary
    // GStreamer route.
    return probe_hap_tag_from_sample_descriptions(path, ANY_HAP).outcome ==
           HapTagProbe::Outcome::Tag;
}

}  // namespace

base::Result<VideoDecoder> open_thumbnail(const std::string& path) {
    if (auto checked = check_media_file(path); !checked) return std::unexpected(checked.error());
    if (auto still = open_still(
            path, [](const std::string& p) { return StillImageDecoder::open_thumbnail(p); })) {
        return std::move(*still);
    }
    const NativeHapServices s = services();
    // HAP is our own codec's: a GStreamer without a HAP decoder (Debian's) can
    // only fail on it, and would log a failed open for every prepared clip.
    if (carries_hap_video(path)) {
        // Serves as a marker: a hook that returns this same error has declined the file. With the
        // default hooks both calls hand it back, and the clip still reaches GStreamer below.
        const base::Error unopened("a HAP clip's thumbnail is decoded by the native HAP decoder");
        auto fallback = s.open_rgba_fallback(path, unopened);
        if (fallback || !(fallback.error() == unopened)) return fallback;
        auto picture = s.open_hap_picture(path, unopened);
        if (picture || !(picture.error() == unopened)) return picture;
    }
    auto opened = wrap(GstreamerVideoDecoder::open_thumbnail(path));
    if (opened) return opened;
    // Copied before the move below, since both the comparison and the last resort need the
    // original error.
    const base::Error ordinary = opened.error();
    auto fallback = s.open_rgba_fallback(path, std::move(opened.error()));
    // The fallback passed the file on untouched: not a native-only HAP file.
    if (fallback || !(fallback.error() == ordinary)) return fallback;
    return s.open_hap_picture(path, ordinary);
}

base::Result<VideoDecoder> open_cpu_decoded(const std::string& path) {
    if (auto checked = check_media_file(path); !checked) return std::unexpected(checked.error());
    return wrap(GstreamerVideoDecoder::open_cpu_decoded(path));
}

// Empty if the seek is refused, does not land within SEEK_LANDING_WAIT, or leaves no frame to
// convert. The decoder stays at the new position.
std::optional<VideoFrame> seek_and_wait(VideoDecoder& decoder, Duration position) {
    if (!decoder.seek(position, false)) return std::nullopt;
    if (!decoder.wait_for_seek_landed(SEEK_LANDING_WAIT)) return std::nullopt;
    if (auto frame = decoder.latest_frame()) return frame;
    return into_rgba_frame(decoder.poll());
}

double luma_variance(std::span<const uint8_t> rgba) {
    const size_t n = rgba.size() / 4;
    if (n == 0) return 0.0;
    uint64_t sum = 0, sum_sq = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = rgba.data() + i * 4;
        // The weights add up to 256, so the shift keeps luma within 0 to 255: white gives 256 *
        // 255 >> 8 = 255.
        uint64_t luma = (54u * p[0] + 183u * p[1] + 19u * p[2]) >> 8;
        sum += luma;
        sum_sq += luma * luma;
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    return static_cast<double>(sum_sq) / static_cast<double>(n) - mean * mean;
}

std::vector<Duration> thumbnail_candidates(Duration duration) {
    auto div = [](Duration d, uint32_t k) { return d.checked_div(k).value_or(Duration::zero()); };
    Duration third = div(duration, 3);
    // The order matters, as thumbnail_frame stops at the first good frame. For 10 s it is 1 s,
    // 3.33 s, 6.67 s, then 5 s.
    return {div(duration, 10), third, third.saturating_mul(2), div(duration, 2)};
}

// Returns the first candidate frame whose variance reaches ACCEPTANCE_VARIANCE, otherwise the one
// with the highest variance. With no known duration, or no frame from any candidate, it tries
// position zero.
std::optional<VideoFrame> thumbnail_frame(VideoDecoder& decoder) {
    auto info = decoder.debug_info();
    if (!info || !info->duration || info->duration->is_zero())
        return seek_and_wait(decoder, Duration::zero());
    std::optional<VideoFrame> best;
    double best_variance = 0.0;
    for (Duration candidate : thumbnail_candidates(*info->duration)) {
        auto frame = seek_and_wait(decoder, candidate);
        if (!frame) continue;
        double variance = luma_variance(frame->pixels.span());
        if (variance >= ACCEPTANCE_VARIANCE) return frame;
        // The test on best lets a completely flat frame, variance 0, be kept when nothing better
        // turns up. On a tie the earlier candidate stays.
        if (!best || variance > best_variance) {
            best = std::move(frame);
            best_variance = variance;
        }
    }
    if (best) return best;
    return seek_and_wait(decoder, Duration::zero());
}

}  // namespace vantrel::media::video::open::decoder_facade
