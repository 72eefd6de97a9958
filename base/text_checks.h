#pragma once
// Small text checks for values read from the environment and the command line.

#include <string>
#include <string_view>

namespace vantrel::base::text {

bool is_valid_utf8(std::string_view s);
// Removes surrounding white space (blanks, tabs, line ends).
std::string_view trim_whitespace(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);

}  // namespace vantrel::base::text
