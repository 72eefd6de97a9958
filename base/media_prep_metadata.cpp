/*
 * Converts preparation kinds to and from their serialized names by searching one table, which
 * keeps both directions in agreement.
 */
#include "base/media_prep_metadata.h"

#include <array>
#include <utility>

namespace vantrel::base {

namespace {
// The size must equal the number of entries: a spare slot would pair Hap with an empty name, and
// "" would then parse as Hap.
constexpr std::array<std::pair<MediaPrepKind, std::string_view>, 7> NAMES{{
    {MediaPrepKind::Hap, "hap"},
    {MediaPrepKind::HapQ, "hap_q"},
    {MediaPrepKind::HapAlpha, "hap_alpha"},
    {MediaPrepKind::HapR, "hap_r"},
    {MediaPrepKind::HapHdr, "hap_hdr"},
    {MediaPrepKind::ShortGopH264, "short_gop_h264"},
    {MediaPrepKind::PrepRecommended, "prep_recommended"},
}};
}  // namespace

std::string_view media_prep_kind_name(MediaPrepKind kind) {
    for (auto [k, n] : NAMES) {
        if (k == kind) return n;
    }
    return "hap";
}

std::optional<MediaPrepKind> media_prep_kind_from_name(std::string_view name) {
    for (auto [k, n] : NAMES) {
        if (n == name) return k;
    }
    // Matching is exact, so "hap-q" finds nothing.
    return std::nullopt;
}

}  // namespace vantrel::base
