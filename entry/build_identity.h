#pragma once
// The build's identity, as the start-up line and crash records name it.

#include <string>
#include <string_view>

namespace vantrel::entry {

inline constexpr std::string_view PRODUCT_NAME = "Vantrel";
inline constexpr std::string_view PRODUCT_VERSION = "1.2.0";

// "Vantrel v1.2.0 (<revision>, <label> build)"
std::string build_identity_line(std::string_view revision, std::string_view label);

}  // namespace vantrel::entry
