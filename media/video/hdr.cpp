/*
 * Converts video colour to SDR display values along two routes. display_srgb evaluates every curve
 * directly, while HdrToSdr looks up the transfer curve by 16-bit code and gets the output byte
 * from GammaByteEncoder. For HDR input both meet in hdr_bt709, which tone maps nits first and
 * converts the primaries second, so the gamut step receives values relative to SDR white. A change
 * to one route's curves needs the same change in the other, or their results drift apart.
 */
#include "media/video/hdr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel::media::video {

namespace {
constexpr float PQ_INV_M2 = 0.0126833133f;
constexpr float PQ_INV_M1 = 6.27739477f;
constexpr float PQ_C1 = 0.8359375f;
constexpr float PQ_C2 = 18.8515625f;
constexpr float PQ_C3 = 18.6875f;

float clamp01(float v) {
    if (!(v > 0.0f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}
float luminance(const Rgb& c) { return 0.2627f * c[0] + 0.678f * c[1] + 0.0593f * c[2]; }
}  // namespace

// Expects a signal in [0, 1]. At e = 1 the fraction is (1 - 0.8359375) / (18.8515625 - 18.6875) =
// 1, hence 10000 nits. The max() keeps the base of the second pow from going negative near black,
// which would give NaN.
float pq_eotf_nits(float e) {
    float p = std::pow(e, PQ_INV_M2);
    float num = std::max(p - PQ_C1, 0.0f);
    return 10000.0f * std::pow(num / (PQ_C2 - PQ_C3 * p), PQ_INV_M1);
}

float hlg_inverse_oetf(float e) {
    // Both branches give 1/12 at 0.5; a signal of 1 gives scene light 1.
    if (e <= 0.5f) return e * e / 3.0f;
    return (std::exp((e - 0.559910715f) / 0.178832769f) + 0.284668893f) / 12.0f;
}

Rgb hlg_scene_nits(Rgb s) {
    float ys = luminance(s);
    // One gain from the luminance of all three channels keeps their ratios. Scene white becomes
    // 1000 nits, and a grey of 0.5 becomes 500 × 0.5^0.2, about 435. The floor keeps the base of
    // pow positive.
    float gain = HLG_NOMINAL_PEAK_NITS * std::pow(std::max(ys, 1e-6f), 0.2f);
    return {s[0] * gain, s[1] * gain, s[2] * gain};
}

float tone_map_u_max(float peak) { return (peak / SDR_REFERENCE_WHITE_NITS - TONE_KNEE) * 4.0f; }

Rgb tone_map_to_sdr(Rgb nits, float u) {
    Rgb v{nits[0] / SDR_REFERENCE_WHITE_NITS, nits[1] / SDR_REFERENCE_WHITE_NITS,
          nits[2] / SDR_REFERENCE_WHITE_NITS};
    float m = std::max({0.0f, v[0], v[1], v[2]});
    if (m <= TONE_KNEE) return v;
    // s is the excess over the knee, with 1 meaning SDR white. For 203 nits and a 1000-nit peak, s
    // = 1, t is about 0.502 and y about 0.875. At the peak s equals u, so t and y are 1; the min()
    // catches input brighter than the stated peak.
    float s = (m - TONE_KNEE) * 4.0f;
    float t = s * (1.0f + s / (u * u)) / (1.0f + s);
    float y = std::min(1.0f, TONE_KNEE + 0.25f * t);
    // Scaling by the largest channel keeps the ratios between channels. m is above the knee here,
    // so the division cannot be by zero.
    float k = y / m;
    return {v[0] * k, v[1] * k, v[2] * k};
}

Rgb to_bt709(Rgb in, bool bt2020) {
    // BT.709 input passes through unclamped, so callers that need [0, 1] clamp the result
    // themselves.
    if (!bt2020) return in;
    Rgb c{clamp01(in[0]), clamp01(in[1]), clamp01(in[2])};
    Rgb o{1.660511f * c[0] - 0.587711f * c[1] - 0.072801f * c[2],
          -0.124561f * c[0] + 1.132961f * c[1] - 0.008399f * c[2],
          -0.018168f * c[0] - 0.100561f * c[1] + 1.118728f * c[2]};
    auto inside = [](float v) { return v >= 0.0f && v <= 1.0f; };
    if (inside(o[0]) && inside(o[1]) && inside(o[2])) return o;
    float y = luminance(c);
    if (y <= 0.0f) return {0.0f, 0.0f, 0.0f};
    if (y >= 1.0f) return {1.0f, 1.0f, 1.0f};
    // k is how far the worst channel overshoots, as a multiple of the room between y and the limit
    // it crosses. Pure BT.2020 green has y = 0.678 and red -0.5877, so k = 1.2657 / 0.678, about
    // 1.867; dividing the distances from y by k puts red at 0 and leaves the luminance unchanged.
    float k = 0.0f;
    for (float v : o) {
        float kv = v >= y ? (v - y) / (1.0f - y) : (y - v) / y;
        if (!std::isnan(kv)) k = std::max(k, kv);
    }
    if (!(k > 0.0f)) return o;
    return {y + (o[0] - y) / k, y + (o[1] - y) / k, y + (o[2] - y) / k};
}

Rgb hdr_bt709(Rgb nits, bool bt2020, float u_max) {
    return to_bt709(tone_map_to_sdr(nits, u_max), bt2020);
}

float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
float linear_to_srgb(float v) {
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
float bt1886_encode(float v) { return std::pow(clamp01(v), 1.0f / 2.4f); }

Rgb display_srgb(Rgb signal, const VideoColorTransfer& transfer, float pq_peak_nits,
                 bool bt2020) {
    if (transfer.is_sdr()) {
        Rgb lin{srgb_to_linear(signal[0]), srgb_to_linear(signal[1]), srgb_to_linear(signal[2])};
        Rgb o = to_bt709(lin, bt2020);
        return {linear_to_srgb(clamp01(o[0])), linear_to_srgb(clamp01(o[1])),
                linear_to_srgb(clamp01(o[2]))};
    }
    // Clamped before the curves, since pow would turn a negative PQ signal into NaN.
    Rgb e{clamp01(signal[0]), clamp01(signal[1]), clamp01(signal[2])};
    Rgb nits;
    float u;
    if (transfer.is_pq()) {
        nits = {pq_eotf_nits(e[0]), pq_eotf_nits(e[1]), pq_eotf_nits(e[2])};
        u = tone_map_u_max(pq_peak_nits);
    } else {
        nits = hlg_scene_nits({hlg_inverse_oetf(e[0]), hlg_inverse_oetf(e[1]), hlg_inverse_oetf(e[2])});
        u = HLG_U_MAX;
    }
    Rgb o = hdr_bt709(nits, bt2020, u);
    return {bt1886_encode(o[0]), bt1886_encode(o[1]), bt1886_encode(o[2])};
}

uint8_t GammaByteEncoder::reference_code(float v) {
    double c = std::round(255.0 * std::pow(static_cast<double>(v), 1.0 / 2.4));
    if (!(c > 0.0)) return 0;
    return c >= 255.0 ? 255 : static_cast<uint8_t>(c);
}

namespace {
float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}
uint32_t to_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
}  // namespace

GammaByteEncoder::GammaByteEncoder() {
    // Non-negative floats order like their bit patterns, so each threshold is
    // a binary search over the patterns between 0.0 and 1.0.
    const uint32_t one = to_bits(1.0f);
    for (int b = 0; b < 255; ++b) {
        uint32_t lo = 0, hi = one;  // code(hi) > b always holds (code(1) = 255)
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (reference_code(from_bits(mid)) > b) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        // lo is now the smallest float whose code exceeds b, so the code of a value is the number
        // of thresholds at or below it.
        thresholds_[b] = from_bits(lo);
    }
    for (int i = 0; i <= 4096; ++i) {
        float x = static_cast<float>(i) / 4096.0f;
        // Counts the thresholds at or below the bucket's left edge. Bucket 1 starts at 8, because
        // (1/4096)^(1/2.4) is 1/32 and 255/32 rounds to 8.
        bucket_starts_[i] = static_cast<uint16_t>(
            std::upper_bound(thresholds_.begin(), thresholds_.end(), x) - thresholds_.begin());
    }
}

const GammaByteEncoder& GammaByteEncoder::shared() {
    static const GammaByteEncoder encoder;
    return encoder;
}

uint8_t GammaByteEncoder::encode(float v) const {
    v = clamp01(v);
    auto i = static_cast<size_t>(v * 4096.0f);
    if (i > 4096) i = 4096;
    // The stored count never overshoots, as the bucket's edge is at or below v; the loop adds the
    // thresholds inside the bucket. Index 4096 is reached by v = 1 alone.
    uint32_t j = bucket_starts_[i];
    while (j < 255 && v >= thresholds_[j]) ++j;
    return static_cast<uint8_t>(j);
}

HdrToSdr::HdrToSdr(const VideoColorTransfer& transfer)
    : table_(65536), encoder_(&GammaByteEncoder::shared()), pq_(transfer.is_pq()) {
    for (uint32_t i = 0; i < 65536; ++i) {
        float x = static_cast<float>(i) / 65535.0f;
        // PQ entries are nits already. HLG entries stay scene-linear, because the system gamma in
        // convert() needs all three channels.
        table_[i] = pq_ ? pq_eotf_nits(x) : hlg_inverse_oetf(x);
    }
}

void HdrToSdr::set_pq_peak(uint16_t nits) {
    if (!pq_) return;
    peak_ = nits;
    // convert() reads u_max_ without a lock, so callers must not change the peak while another
    // thread converts.
    u_max_ = tone_map_u_max(static_cast<float>(nits));
}

uint32_t HdrToSdr::convert(uint16_t r, uint16_t g, uint16_t b) const {
    Rgb lin{table_[r], table_[g], table_[b]};
    if (!pq_) lin = hlg_scene_nits(lin);
    Rgb o = hdr_bt709(lin, true, u_max_);
    return uint32_t{encoder_->encode(o[0])} | uint32_t{encoder_->encode(o[1])} << 8 |
           uint32_t{encoder_->encode(o[2])} << 16;
}

namespace hdr::metadata {
uint16_t source_peak(std::optional<ContentLightLevel> cll,
                     std::optional<double> mastering_max_nits) {
    std::optional<double> peak;
    // A maximum of 0 or one below the average fails here, and the mastering value gets its turn.
    if (cll && cll->max_frame_average_light_level <= cll->max_content_light_level &&
        cll->max_content_light_level >= 1 && cll->max_content_light_level <= 10000) {
        peak = cll->max_content_light_level;
    } else if (mastering_max_nits && *mastering_max_nits >= 5.0 && *mastering_max_nits <= 10000.0) {
        peak = *mastering_max_nits;
    }
    if (!peak) return DEFAULT_PQ_PEAK_NITS;
    // The floor of 203 keeps the tone curve's u at 1 or more; a light level of 150 therefore
    // yields 203.
    double v = std::ceil(std::max(*peak, 203.0));
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}
}  // namespace hdr::metadata

}  // namespace vantrel::media::video
