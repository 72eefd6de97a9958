#pragma once
// The targets of a media preparation, as the `prepare` command names them.

#include <array>
#include <optional>
#include <string_view>

namespace vantrel::base {

enum class MediaPrepPreset { HapQ, Hap, HapAlpha, HapR };

inline constexpr std::array<MediaPrepPreset, 4> MEDIA_PREP_PRESETS = {
    MediaPrepPreset::HapQ, MediaPrepPreset::Hap, MediaPrepPreset::HapAlpha, MediaPrepPreset::HapR};

// The command-line name ("hapq", "hap", "hap-alpha", "hapr").
std::string_view media_prep_preset_name(MediaPrepPreset preset);
// "HAP Q", "HAP", "HAP Alpha", "HAP R".
std::string_view media_prep_preset_label(MediaPrepPreset preset);
// A name or one of its aliases, exact and case-sensitive.
std::optional<MediaPrepPreset> parse_media_prep_preset(std::string_view text);

}  // namespace vantrel::base
