/*
 * Tells whether an extension, in any mix of upper and lower case, is one of a dozen listed media
 * types.
 */
#include "core/app/media_formats.h"

#include <array>
#include <string>

namespace vantrel::core::app {

bool is_supported_media_extension(std::string_view extension) {
    static constexpr std::array<std::string_view, 12> SUPPORTED = {
        "mp4", "mov", "m4v", "mkv", "avi", "mpg", "mpeg", "webm", "png", "jpg", "jpeg", "webp"};
    // The longest listed names have four characters, so longer input cannot match and is not
    // copied.
    if (extension.empty() || extension.size() > 4) return false;
    std::string lower(extension);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto name : SUPPORTED) {
        if (lower == name) return true;
    }
    return false;
}

}  // namespace vantrel::core::app
