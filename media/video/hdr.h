#pragma once
// HDR (PQ, HLG; BT.2020) to SDR display values: linearisation by the
// transfer's curve, the HLG system gamma, a tone curve that keeps everything
// up to 75 % of SDR reference white and rolls the rest off towards the
// content's peak, BT.2020 to BT.709 with luminance-keeping gamut clipping, and
// display encoding. `HdrToSdr` does the same per pixel through look-up tables.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/video/color.h"

typedef struct _GstCaps GstCaps;

namespace vantrel::media::video {

using Rgb = std::array<float, 3>;

inline constexpr float SDR_REFERENCE_WHITE_NITS = 203.0f;
inline constexpr float TONE_KNEE = 0.75f;
inline constexpr float HLG_NOMINAL_PEAK_NITS = 1000.0f;
inline constexpr float HLG_U_MAX = 16.7044334f;
inline constexpr uint16_t DEFAULT_PQ_PEAK_NITS = 1000;

float pq_eotf_nits(float signal);
float hlg_inverse_oetf(float signal);
Rgb hlg_scene_nits(Rgb scene_linear);
float tone_map_u_max(float peak_nits);
Rgb tone_map_to_sdr(Rgb nits, float u_max);
Rgb to_bt709(Rgb linear, bool bt2020);
Rgb hdr_bt709(Rgb nits, bool bt2020, float u_max);
float srgb_to_linear(float v);
float linear_to_srgb(float v);
float bt1886_encode(float v);
Rgb display_srgb(Rgb signal, const VideoColorTransfer& transfer, float pq_peak_nits, bool bt2020);

// The shared table that turns a linear value in [0, 1] into the byte
// round(255 × v^(1/2.4)) without a power function per pixel.
class GammaByteEncoder {
public:
    static const GammaByteEncoder& shared();
    uint8_t encode(float v) const;
    // The byte the tables stand for, computed directly.
    static uint8_t reference_code(float v);
    const std::array<float, 255>& thresholds() const { return thresholds_; }

private:
    GammaByteEncoder();
    std::array<float, 255> thresholds_{};
    std::array<uint16_t, 4097> bucket_starts_{};
};

class HdrToSdr {
public:
    explicit HdrToSdr(const VideoColorTransfer& transfer);
    // Effective for PQ converters only.
    void set_pq_peak(uint16_t nits);
    // 16-bit R, G, B codes to display bytes packed as R | G << 8 | B << 16.
    uint32_t convert(uint16_t r, uint16_t g, uint16_t b) const;

    float u_max() const { return u_max_; }
    uint16_t peak_nits() const { return peak_; }

private:
    std::vector<float> table_;
    const GammaByteEncoder* encoder_;
    float u_max_ = HLG_U_MAX;
    bool pq_ = false;
    uint16_t peak_ = DEFAULT_PQ_PEAK_NITS;
};

namespace hdr {
namespace metadata {
struct ContentLightLevel {
    uint16_t max_content_light_level = 0;
    uint16_t max_frame_average_light_level = 0;
};
// The PQ source peak in nits: a valid content light level first, else a
// mastering maximum of 5 to 10000 nits, raised to at least 203 and rounded up;
// 1000 without either.
uint16_t source_peak(std::optional<ContentLightLevel> cll,
                     std::optional<double> mastering_max_nits);
}  // namespace metadata

// Reads the content light level and mastering-display information of caps.
uint16_t pq_peak_from_caps(const GstCaps* caps);
}  // namespace hdr

}  // namespace vantrel::media::video
