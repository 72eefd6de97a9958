#pragma once
// The quoted debug forms in which log lines and operator notes print texts and
// paths: "name", with \" \\ \n \r \t \0 escaped, other control characters as
// \u{..} and bytes that are not UTF-8 as \xNN.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::base {

std::string debug_str(std::string_view text);
std::string debug_path(const std::filesystem::path& path);

// An optional value's debug form: "Some(<form of the value>)" or "None".
template <class T, class Form>
std::string debug_option(const std::optional<T>& value, Form&& form) {
    return value ? "Some(" + std::string(form(*value)) + ")" : std::string("None");
}
// The same for an optional text, quoted as debug_str quotes it.
inline std::string debug_option_str(const std::optional<std::string>& text) {
    return debug_option(text, [](const std::string& t) { return debug_str(t); });
}

}  // namespace vantrel::base
