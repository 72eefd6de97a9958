#pragma once
// File extensions (without their dot) that name media the system opens.

#include <string_view>

namespace vantrel::core::app {

bool is_supported_media_extension(std::string_view extension);

}  // namespace vantrel::core::app
