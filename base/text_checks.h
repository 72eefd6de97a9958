#pragma once
// Small text checks for values read from files, the environment and the command line.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::base::text {

// Length of the valid UTF-8 sequence at s[i] (i < s.size()), or 0 when it is not valid.
size_t utf8_sequence_length(std::string_view s, size_t i);
bool is_valid_utf8(std::string_view s);
// The text with each byte that starts no valid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Removes surrounding white space (blanks, tabs, line ends).
std::string_view trim_whitespace(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);

}  // namespace vantrel::base::text
