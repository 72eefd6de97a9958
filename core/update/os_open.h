#pragma once
// Opening links, folders and files in the desktop's own handler: the system
// opener started as a detached child with the environment the user started
// the program with, the target as its one argument (never through a shell).

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/host_process.h"

namespace vantrel::core::update::os_open {

inline constexpr std::string_view SYSTEM_OPENER = "xdg-open";

base::Command opener_command(std::string program, std::string target);

// Starts the opener and forgets it: nothing waits for it or reads its status.
base::Result<void> open_external(std::string target);

}  // namespace vantrel::core::update::os_open

namespace vantrel::core::update {

// `os_open::open_external`, its failure as the error's text.
std::optional<std::string> open_external(std::string address);

// Opens an address only when it passes `normalized_https_url`; nothing on
// success, else the text to show.
std::optional<std::string> open_update_url(std::string_view address);

}  // namespace vantrel::core::update
