#pragma once
// Small text checks for values read from files, the environment and the command line.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::base::text {

// Length of the valid UTF-8 sequence at s[i] (i < s.size()), or 0 when it is not valid.
size_t utf8_sequence_length(std::string_view s, size_t i);
bool is_valid_utf8(std::string_view s);
// Why a path (or a text that stands for one) cannot go into a UTF-8 file.
inline constexpr std::string_view INVALID_UTF8_PATH = "path contains invalid UTF-8 characters";
// The text with each byte that starts no valid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Removes surrounding white space (blanks, tabs, line ends).
std::string_view trim_whitespace(std::string_view s);
// Code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The code point at s[i] of valid UTF-8 and its length in bytes (1 for a byte
// that starts no valid sequence, read as U+FFFD).
std::pair<char32_t, size_t> decode_utf8_at(std::string_view s, size_t i);
// Removes surrounding characters with the White_Space property.
std::string_view trim_unicode_white_space(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);

// An unsigned number as Rust's `str::parse` reads it: decimal digits with an
// optional single leading '+', leading zeros allowed; none when empty, not a
// number or out of range for T.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        T digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

}  // namespace vantrel::base::text
