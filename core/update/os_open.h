#pragma once
// Opening links, folders and files in the desktop's own handler: the system
// opener started as a detached child with the environment the user started
// the program with, the target as its one argument (never through a shell).

#include <expected>
#include <functional>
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

// Why a link was not opened.
struct LinkNotOpened {
    // The opener's failure; none when the address was refused and never handed to it.
    std::optional<std::string> opener_error;
    bool operator==(const LinkNotOpened&) const = default;
};

// Nothing on success, else the opener's error text.
using LinkOpener = std::function<std::optional<std::string>(std::string)>;

// Opens an address only when it passes `normalized_https_url`, with the
// accepted (trimmed) form.
std::expected<void, LinkNotOpened> open_update_url(std::string_view address,
                                                   const LinkOpener& open = open_external);

}  // namespace vantrel::core::update
