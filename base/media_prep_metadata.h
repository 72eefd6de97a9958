#pragma once
// Preparation kinds shared by media preparation, the media library, probing
// and settings, with their serialized spellings.

#include <optional>
#include <string_view>

#include "base/media_prep_format.h"  // MediaPrepKind: one definition for every includer

namespace vantrel::base {

// "hap", "hap_q", "hap_alpha", "hap_r", "hap_hdr", "short_gop_h264", "prep_recommended".
std::string_view media_prep_kind_name(MediaPrepKind kind);
std::optional<MediaPrepKind> media_prep_kind_from_name(std::string_view name);

}  // namespace vantrel::base
