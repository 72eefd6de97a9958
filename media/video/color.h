#pragma once
// Colour descriptions carried by frames: transfer, primaries, YUV matrix and
// range, and how a YUV source is sampled.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vantrel::media::video {

// Peak luminance of a PQ source in nits.
using PqSourcePeak = uint16_t;

struct SdrTransfer {
    bool operator==(const SdrTransfer&) const = default;
};
struct HlgTransfer {
    bool operator==(const HlgTransfer&) const = default;
};
struct PqTransfer {
    PqSourcePeak peak = 1000;
    bool operator==(const PqTransfer&) const = default;
};

// Variants in order: Sdr, Hlg, Pq(peak).
struct VideoColorTransfer {
    std::variant<SdrTransfer, HlgTransfer, PqTransfer> value;

    static VideoColorTransfer sdr() { return {SdrTransfer{}}; }
    static VideoColorTransfer hlg() { return {HlgTransfer{}}; }
    static VideoColorTransfer pq(PqSourcePeak peak) { return {PqTransfer{peak}}; }
    bool is_sdr() const { return std::holds_alternative<SdrTransfer>(value); }
    bool is_hlg() const { return std::holds_alternative<HlgTransfer>(value); }
    bool is_pq() const { return std::holds_alternative<PqTransfer>(value); }
    bool is_hdr() const { return !is_sdr(); }
    std::optional<PqSourcePeak> pq_peak() const {
        if (auto* p = std::get_if<PqTransfer>(&value)) return p->peak;
        return std::nullopt;
    }
    bool operator==(const VideoColorTransfer&) const = default;
};
std::string debug_string(const VideoColorTransfer& t);

enum class VideoColorPrimaries : uint8_t { Bt709, Bt2020 };
enum class YuvColorMatrix : uint8_t { Bt601, Bt709, Bt2020 };
enum class YuvColorRange : uint8_t { Full, Limited };
enum class YuvFrameFormat : uint8_t { Nv12, P010 };

inline constexpr uint32_t bytes_per_sample(YuvFrameFormat f) {
    return static_cast<uint32_t>(f) + 1;
}

struct YuvSamplingMode {
    YuvColorMatrix matrix = YuvColorMatrix::Bt709;
    YuvColorRange range = YuvColorRange::Limited;
    VideoColorPrimaries primaries = VideoColorPrimaries::Bt709;
    VideoColorTransfer transfer;
    bool operator==(const YuvSamplingMode&) const = default;
};
// "YuvSamplingMode { matrix: Bt709, range: Limited, primaries: Bt709, transfer: Sdr }"
std::string debug_string(const YuvSamplingMode& m);

}  // namespace vantrel::media::video
