/*
 * Opens a movie with libavformat, limited to the file protocol and the QuickTime family of
 * formats, and copies the first video track's fourcc, size and HDR transfer out of its header.
 * Nothing is decoded. The check for native-only clips runs the same read and looks only at the
 * resulting codec.
 */
#include "media/video/hap/hap_container.h"

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "media/ffmpeg/av_handles.h"
#include "media/video/hdr.h"

namespace vantrel::media::video::hap {

namespace {

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Gathers the light level and mastering side data, each used only if present and at least as large
// as the struct it is cast to. Either may stay empty when source_peak is called.
uint16_t pq_peak_of(const AVStream* st) {
    std::optional<video::hdr::metadata::ContentLightLevel> cll;
    std::optional<double> mastering;
    size_t size = 0;
    if (const uint8_t* d = av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
        d && size >= sizeof(AVContentLightMetadata)) {
        const auto* m = reinterpret_cast<const AVContentLightMetadata*>(d);
        // Clamped before narrowing: 70000 would otherwise wrap to 4464.
        cll = video::hdr::metadata::ContentLightLevel{uint16_t(std::min(m->MaxCLL, 65535u)),
                                                      uint16_t(std::min(m->MaxFALL, 65535u))};
    }
    if (const uint8_t* d =
            av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
        d && size >= sizeof(AVMasteringDisplayMetadata)) {
        const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(d);
        // A range whose minimum exceeds its maximum is ignored.
        if (m->has_luminance && av_cmp_q(m->min_luminance, m->max_luminance) <= 0) {
            mastering = av_q2d(m->max_luminance);
        }
    }
    return video::hdr::metadata::source_peak(cll, mastering);
}

}  // namespace

base::Result<HapContainerInfo> read_hap_container_info(std::string_view path) {
    ffmpeg::Dictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2");
    const AVInputFormat* mov = av_find_input_format("mov");
    AVFormatContext* raw = nullptr;
    // The explicit prefix keeps a colon in the path from being parsed as a protocol name.
    std::string url = "file:" + std::string(path);
    int rc = avformat_open_input(&raw, url.c_str(), mov, options.out());
    // avformat_open_input frees the context itself on failure, so ownership is taken only after
    // this check.
    if (rc < 0) {
        return base::fail(
            fmt::format("could not read the container of {}: {}", path, av_error_text(rc)));
    }
    const ffmpeg::InputPtr ctx(raw);
    HapContainerInfo info;
    bool found = false;
    for (unsigned i = 0; i < ctx->nb_streams && !found; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        found = true;
        uint32_t tag = par->codec_tag;
        // The tag holds its first character in the lowest byte: 0x31706148 gives "Hap1".
        info.fourcc = std::string{char(tag & 0xFF), char((tag >> 8) & 0xFF),
                                  char((tag >> 16) & 0xFF), char((tag >> 24) & 0xFF)};
        info.codec = hap_codec_tag_from_fourcc(info.fourcc);
        // A negative size becomes 0 instead of a huge unsigned value.
        info.width = uint32_t(std::max(par->width, 0));
        info.height = uint32_t(std::max(par->height, 0));
        // Both tags must match; PQ or HLG with other primaries leaves the transfer empty.
        if (par->color_primaries == AVCOL_PRI_BT2020) {
            if (par->color_trc == AVCOL_TRC_ARIB_STD_B67) info.transfer = VideoColorTransfer::hlg();
            if (par->color_trc == AVCOL_TRC_SMPTE2084)
                info.transfer = VideoColorTransfer::pq(pq_peak_of(st));
        }
    }
    if (!found) return base::fail(fmt::format("{} has no video track", path));
    return info;
}

std::optional<std::string> native_only_hap_reason(std::string_view path) {
    auto info = read_hap_container_info(path);
    // An unreadable file gives the same empty result as one without the restriction.
    if (!info) return std::nullopt;
    if (info->codec == HapCodecTag::Hap7) {
        return "HAP R (BC7) clips play only through native BC7 texture upload";
    }
    if (info->codec == HapCodecTag::HapH) {
        return "HAP HDR (BC6H) clips play only through native BC6H texture upload";
    }
    return std::nullopt;
}

}  // namespace vantrel::media::video::hap
