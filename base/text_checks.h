#pragma once
// Small text checks for values read from files, the environment and the command line.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::base::text {

// Length of the valid UTF-8 sequence at s[i] (i < s.size()), or 0 when it is not valid.
size_t utf8_sequence_length(std::string_view s, size_t i);
bool is_valid_utf8(std::string_view s);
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

}  // namespace vantrel::base::text
