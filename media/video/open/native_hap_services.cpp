/*
 * Builds the callback set that connects the façade to the real HAP decoders and installs it in one
 * step. The callbacks translate the renderer's atomic flag into the façade's enum and wrap each
 * concrete decoder in a VideoDecoder. The mode callback is left at its default, which reads
 * base::native_hap_mode().
 */
#include "media/video/open/native_hap_services.h"

#include "base/runtime_wake.h"
#include "media/video/hap/hap_software_decoder.h"
#include "media/video/hap/native_hap_decoder.h"
#include "media/video/media_probe.h"
#include "media/video/open/decoder_facade.h"

namespace vantrel::media::video::open {

namespace {
// Copies the probe's text into an owned string, the form both the façade's hook and
// hap::open_rgba_fallback are given.
std::optional<std::string> native_only_reason(std::string_view path) {
    auto reason = probe_native_only_hap_reason(path);
    if (!reason) return std::nullopt;
    return std::string(*reason);
}
}  // namespace

void install_native_hap_playback() {
    decoder_facade::NativeHapServices services;
    services.renderer_support = [] {
        // Read on every call rather than at installation, so a renderer that reports later still
        // takes effect on the next open. Zero and any unlisted value count as Unknown, which keeps
        // Auto mode off the native decoder.
        switch (NATIVE_HAP_RETAINED_RENDERER_SUPPORT.load(std::memory_order_acquire)) {
            case 1:
                return decoder_facade::RendererBcSupport::Unsupported;
            case 2:
                return decoder_facade::RendererBcSupport::Supported;
            default:
                return decoder_facade::RendererBcSupport::Unknown;
        }
    };
    services.open_native = [](const std::string& path) -> base::Result<VideoDecoder> {
        auto decoder =
            hap::GstreamerNativeHapDecoder::open(path, [] { base::runtime_wake::wake(); });
        if (!decoder) return std::unexpected(decoder.error());
        return VideoDecoder(std::move(*decoder));
    };
    services.open_rgba_fallback = [](const std::string& path,
                                     base::Error failure) -> base::Result<VideoDecoder> {
        auto decoder = hap::open_rgba_fallback(path, failure, native_only_reason);
        // The error is passed on as it came, because open_thumbnail compares it with the failure
        // it handed in to tell whether the file was declined.
        if (!decoder) return std::unexpected(decoder.error());
        return VideoDecoder(std::move(*decoder));
    };
    services.open_hap_picture = [](const std::string& path,
                                   base::Error failure) -> base::Result<VideoDecoder> {
        auto decoder = hap::open_first_picture(path, failure);
        if (!decoder) return std::unexpected(decoder.error());
        return VideoDecoder(std::move(*decoder));
    };
    services.native_only_reason = [](const std::string& path) { return native_only_reason(path); };
    services.upload_candidate = [](const std::string& path) {
        return probe_native_hap_upload_candidate(path);
    };
    decoder_facade::install_native_hap_services(std::move(services));
}

}  // namespace vantrel::media::video::open
