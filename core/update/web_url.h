#pragma once
// The one acceptance test for addresses that come from outside the program
// before they are fetched or handed to the desktop opener.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::core::update::web_url {

// The text without surrounding white space, when it is an https address with a
// plain host authority (letters, digits, "-", ".", ":", "[", "]") and holds no
// white space or control character anywhere; nothing otherwise.
std::optional<std::string> normalized_https_url(std::string_view text);

}  // namespace vantrel::core::update::web_url
