/*
 * Defines plain value types whose operations, apart from the debug text, can run at compile time.
 * The enums carry their own text conversions, and the metadata class pairs a probed flag with an
 * optional kind to tell three states apart: not probed, probed without a kind, and probed with
 * one.
 */
#pragma once
// Media preparation values several subsystems store and exchange: the target
// format the operator picks, a file's prepared kind, and a cell's probe result.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::base {

enum class MediaPrepFormat : unsigned char { HapQ, HapR };

constexpr std::string_view debug_name(MediaPrepFormat f) {
    // Every value other than HapQ takes the second branch, here and in json_spelling, so a new
    // format needs its own branch in both.
    return f == MediaPrepFormat::HapQ ? "HapQ" : "HapR";
}
constexpr std::string_view json_spelling(MediaPrepFormat f) {
    return f == MediaPrepFormat::HapQ ? "hapq" : "hapr";
}

// A new kind also needs a case in debug_name and an entry in the name table of
// media_prep_metadata.cpp.
enum class MediaPrepKind : unsigned char {
    Hap,
    HapQ,
    HapAlpha,
    HapR,
    HapHdr,
    ShortGopH264,
    PrepRecommended
};

constexpr std::string_view debug_name(MediaPrepKind k) {
    switch (k) {
        case MediaPrepKind::Hap:
            return "Hap";
        case MediaPrepKind::HapQ:
            return "HapQ";
        case MediaPrepKind::HapAlpha:
            return "HapAlpha";
        case MediaPrepKind::HapR:
            return "HapR";
        case MediaPrepKind::HapHdr:
            return "HapHdr";
        case MediaPrepKind::ShortGopH264:
            return "ShortGopH264";
        case MediaPrepKind::PrepRecommended:
            return "PrepRecommended";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// Not probed yet, or probed with the kind found (none when it found none).
class MediaPrepMetadata {
  public:
    constexpr MediaPrepMetadata() = default;
    static constexpr MediaPrepMetadata unknown() { return MediaPrepMetadata(); }
    static constexpr MediaPrepMetadata probed(std::optional<MediaPrepKind> kind) {
        return MediaPrepMetadata(true, kind);
    }
    constexpr bool is_probed() const { return probed_; }
    // Empty both before probing and after a probe that found nothing; is_probed() tells the two
    // apart.
    constexpr std::optional<MediaPrepKind> kind() const { return probed_ ? kind_ : std::nullopt; }

    std::string debug() const {
        if (!probed_) return "Unknown";
        // A found HapQ reads "Probed(Some(HapQ))".
        return kind_ ? "Probed(Some(" + std::string(debug_name(*kind_)) + "))" : "Probed(None)";
    }
    // Compares the flag as well, so unknown() differs from probed(std::nullopt) although kind() is
    // empty for both.
    constexpr bool operator==(const MediaPrepMetadata&) const = default;

  private:
    // Private so that outside code cannot pair a kind with an unset flag.
    constexpr MediaPrepMetadata(bool probed, std::optional<MediaPrepKind> kind)
        : probed_(probed), kind_(kind) {}
    bool probed_ = false;
    std::optional<MediaPrepKind> kind_;
};

}  // namespace vantrel::base
