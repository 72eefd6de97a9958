#pragma once
// The quoted debug forms in which log lines and operator notes print texts and
// paths: "name", with \" \\ \n \r \t \0 escaped, other control characters as
// \u{..} and bytes that are not UTF-8 as \xNN.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::base {

std::string debug_str(std::string_view text);
std::string debug_path(const std::filesystem::path& path);

}  // namespace vantrel::base
