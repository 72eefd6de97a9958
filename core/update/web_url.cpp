/*
 * Accepts or refuses an address in two passes: the whole trimmed text is searched for forbidden
 * characters, then only the authority is held to a short ASCII set.
 */
#include "core/update/web_url.h"

#include <algorithm>

#include "base/text_checks.h"

namespace vantrel::core::update::web_url {

namespace {
// Independent of the locale, unlike std::isalnum, and false for each byte of a non-ASCII
// character.
bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::optional<std::string> normalized_https_url(std::string_view text) {
    std::string_view t = base::text::trim_unicode_white_space(text);
    if (t.empty() || !base::text::is_valid_utf8(t)) return std::nullopt;
    // Steps by code point, relying on the UTF-8 check above.
    for (size_t i = 0; i < t.size();) {
        auto [cp, n] = base::text::decode_utf8_at(t, i);
        if (base::text::is_unicode_white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))
            return std::nullopt;
        i += n;
    }
    constexpr std::string_view SCHEME = "https://";
    if (!t.starts_with(SCHEME)) return std::nullopt;
    std::string_view rest = t.substr(SCHEME.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Refuses an empty authority and one of punctuation only, such as "-.-".
    if (std::none_of(authority.begin(), authority.end(), ascii_alnum)) return std::nullopt;
    if (!std::all_of(authority.begin(), authority.end(), [](char c) {
            return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
        }))
        return std::nullopt;
    return std::string(t);
}

}  // namespace vantrel::core::update::web_url
