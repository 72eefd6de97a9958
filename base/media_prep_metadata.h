#pragma once
// The serialized spellings of the preparation kinds (the kinds themselves are
// in media_prep_format.h).

#include <optional>
#include <string_view>

#include "base/media_prep_format.h"

namespace vantrel::base {

// "hap", "hap_q", "hap_alpha", "hap_r", "hap_hdr", "short_gop_h264", "prep_recommended".
std::string_view media_prep_kind_name(MediaPrepKind kind);
std::optional<MediaPrepKind> media_prep_kind_from_name(std::string_view name);

}  // namespace vantrel::base
