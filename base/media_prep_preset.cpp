/*
 * Translates preparation presets to a command-line name and a display label through switches, and
 * parses text back through an alias table. The table holds every name the first switch returns, so
 * a printed name parses to the same preset; a new preset has to be added in all three places.
 */
#include "base/media_prep_preset.h"

namespace vantrel::base {

std::string_view media_prep_preset_name(MediaPrepPreset preset) {
    switch (preset) {
        case MediaPrepPreset::HapQ:
            return "hapq";
        case MediaPrepPreset::Hap:
            return "hap";
        case MediaPrepPreset::HapAlpha:
            return "hap-alpha";
        case MediaPrepPreset::HapR:
            return "hapr";
    }
    // Every enumerator returns above; only a value outside them gets this name.
    return "hapr";
}

std::string_view media_prep_preset_label(MediaPrepPreset preset) {
    switch (preset) {
        case MediaPrepPreset::HapQ:
            return "HAP Q";
        case MediaPrepPreset::Hap:
            return "HAP";
        case MediaPrepPreset::HapAlpha:
            return "HAP Alpha";
        case MediaPrepPreset::HapR:
            return "HAP R";
    }
    return "HAP R";
}

std::optional<MediaPrepPreset> parse_media_prep_preset(std::string_view text) {
    struct Name {
        std::string_view text;
        MediaPrepPreset preset;
    };
    // The underscore aliases also accept the spellings media_prep_kind_name uses for these four
    // targets, such as "hap_q".
    static constexpr Name NAMES[] = {
        {"hapq", MediaPrepPreset::HapQ},          {"hap-q", MediaPrepPreset::HapQ},
        {"hap_q", MediaPrepPreset::HapQ},         {"hap", MediaPrepPreset::Hap},
        {"hap-alpha", MediaPrepPreset::HapAlpha}, {"hap_alpha", MediaPrepPreset::HapAlpha},
        {"hapalpha", MediaPrepPreset::HapAlpha},  {"hapr", MediaPrepPreset::HapR},
        {"hap-r", MediaPrepPreset::HapR},         {"hap_r", MediaPrepPreset::HapR},
    };
    // Whole strings are compared, so "hap" cannot swallow "hapq" and the order of entries does not
    // matter.
    for (const auto& n : NAMES)
        if (n.text == text) return n.preset;
    return std::nullopt;
}

}  // namespace vantrel::base
