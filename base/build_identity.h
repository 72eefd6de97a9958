#pragma once
// The build's identity, as the start-up line, the command line and crash
// records name it. The values come from the build system, so there is one
// version for the whole program.

#include <string>
#include <string_view>

namespace vantrel::base {

inline constexpr std::string_view PRODUCT_NAME = "Vantrel";

// The project version ("1.2.0").
std::string_view app_version();
// The first nine hexadecimal digits of the source revision the build was made from.
std::string_view build_revision();
// One word naming the kind of build ("release", "debug", "dev").
std::string_view build_label();

// "Vantrel v1.2.0 (<revision>, <label> build)"
std::string build_identity_line();

}  // namespace vantrel::base
