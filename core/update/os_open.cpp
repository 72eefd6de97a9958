#include "core/update/os_open.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/update/web_url.h"

namespace vantrel::core::update::os_open {

base::Command opener_command(std::string program, std::string target) {
    // host_command restores the user's environment when the program changed its own.
    base::Command command = base::host_command(std::move(program));
    command.arg(std::move(target));
    command.new_process_group();
    return command;
}

base::Result<void> open_external(std::string target) {
    auto child = opener_command(std::string(SYSTEM_OPENER), std::move(target)).spawn();
    if (!child) return std::unexpected(child.error());
    // The opener usually hands over to the desktop and exits at once; reap it off
    // this thread so finished openers leave no zombies behind.
    pid_t pid = child->pid();
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace vantrel::core::update::os_open

namespace vantrel::core::update {

std::optional<std::string> open_external(std::string address) {
    auto opened = os_open::open_external(std::move(address));
    if (!opened) return opened.error().alternate();
    return std::nullopt;
}

std::expected<void, LinkNotOpened> open_update_url(std::string_view address,
                                                   const LinkOpener& open) {
    auto accepted = web_url::normalized_https_url(address);
    if (!accepted) return std::unexpected(LinkNotOpened{});
    if (auto error = open(std::move(*accepted))) return std::unexpected(LinkNotOpened{error});
    return {};
}

}  // namespace vantrel::core::update
