/*
 * Maps presets to file suffixes, prepared kinds and JSON spellings, derives default output paths,
 * and makes and recognises the cancellation error. Nothing here keeps state, and the path
 * functions work on the text of the path without touching the file system. default_output_path
 * takes the folder from the source and the name from output_file_name; both ask normal_file_name
 * whether the source has a usable last component, so they fall back on the same inputs.
 */
#include "media/prep/prep_types.h"
#include "base/text_checks.h"

#include <algorithm>

#include "media/video/media_paths.h"

namespace vantrel::media::prep {

std::string_view output_suffix(MediaPrepPreset preset) {
    switch (preset) {
        case MediaPrepPreset::HapQ:
            return "hapq.mov";
        case MediaPrepPreset::Hap:
            return "hap.mov";
        case MediaPrepPreset::HapAlpha:
            return "hap_alpha.mov";
        case MediaPrepPreset::HapR:
            return "hapr.mov";
    }
    return "hapr.mov";
}

MediaPrepKind prepared_kind(MediaPrepPreset preset) {
    switch (preset) {
        case MediaPrepPreset::HapQ:
            return MediaPrepKind::HapQ;
        case MediaPrepPreset::Hap:
            return MediaPrepKind::Hap;
        case MediaPrepPreset::HapAlpha:
            return MediaPrepKind::HapAlpha;
        case MediaPrepPreset::HapR:
            return MediaPrepKind::HapR;
    }
    return MediaPrepKind::HapR;
}

std::string_view preset_json_spelling(MediaPrepPreset preset) {
    return base::media_prep_preset_name(preset);
}

std::optional<MediaPrepPreset> preset_from_json_spelling(std::string_view text) {
    // Searching the spellings that preset_json_spelling gives keeps reading and writing in step.
    // The match is exact, so "HAPQ" finds nothing.
    for (MediaPrepPreset p : base::MEDIA_PREP_PRESETS)
        if (preset_json_spelling(p) == text) return p;
    return std::nullopt;
}

std::string_view kind_label(MediaPrepKind kind) {
    switch (kind) {
        case MediaPrepKind::Hap:
            return "HAP";
        case MediaPrepKind::HapQ:
            return "HAP Q";
        case MediaPrepKind::HapAlpha:
            return "HAP Alpha";
        case MediaPrepKind::HapR:
            return "HAP R";
        case MediaPrepKind::HapHdr:
            return "HAP HDR";
        case MediaPrepKind::ShortGopH264:
            return "SHORT GOP";
        case MediaPrepKind::PrepRecommended:
            return "PREP RECOMMENDED";
    }
    return "";
}

namespace {
// The last component when it is a normal name.
std::optional<std::string> normal_file_name(const std::filesystem::path& p) {
    // Trailing slashes are dropped first, so "/media/clip/" yields "clip", while "///" shrinks to
    // "/" and yields nothing.
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.empty() || s == "/") return std::nullopt;
    size_t slash = s.rfind('/');
    std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}
}  // namespace

std::string output_file_name(MediaPrepPreset preset, const std::filesystem::path& source) {
    std::string stem;
    if (auto name = normal_file_name(source)) {
        // Only the last extension goes: "show.v2.mov" with Hap becomes "show.v2.hap.mov". A dot in
        // first place marks a hidden file, so ".clip" is kept whole.
        size_t dot = name->rfind('.');
        stem = (dot == std::string::npos || dot == 0) ? *name : name->substr(0, dot);
    }
    // PreparedReceipt::encode refuses paths that are not UTF-8, so such a stem is replaced here.
    if (stem.empty() || !base::text::is_valid_utf8(stem)) stem = "prepared";
    return stem + "." + std::string(output_suffix(preset));
}

std::filesystem::path default_output_path(MediaPrepPreset preset,
                                          const std::filesystem::path& source) {
    std::filesystem::path parent;
    if (normal_file_name(source)) {
        std::string s = source.native();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        size_t slash = s.rfind('/');
        // A slash at index 0 is kept as the root: "/a.mov" goes to "/prepared", not to a relative
        // folder. A bare "a.mov" has an empty parent and goes to "prepared".
        parent = slash == std::string::npos
                     ? std::filesystem::path()
                     : std::filesystem::path(s.substr(0, slash == 0 ? 1 : slash));
    } else {
        parent = ".";
    }
    return parent / "prepared" / output_file_name(preset, source);
}

Error cancelled() {
    return Error(std::string(CANCELLED_TEXT));
}

bool is_cancelled(const Error& e) {
    return e.root_cause() == CANCELLED_TEXT;
}

}  // namespace vantrel::media::prep
