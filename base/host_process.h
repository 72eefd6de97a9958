#pragma once
// Child processes that belong to the host system (xdg-open, xrandr, ffprobe).
//
// When the program points GStreamer at a private installation it changes its
// own environment before any thread starts. Host programs must not see those
// changes, nor library directories of the private installation that a
// launcher put into LD_LIBRARY_PATH: `HostEnvironment` remembers what the
// changed variables held before the change and `host_command` restores that
// view for every child.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/once_cell.h"
#include "base/unique_fd.h"

namespace vantrel::base {

enum class Stdio { Inherit, Null, Piped };

// A started child. Dropping it closes its pipes but neither kills nor reaps it:
// the owner decides how the child ends.
class Child {
  public:
    pid_t pid() const { return pid_; }
    // The process file descriptor, when the kernel gave one (Linux 5.3+).
    int pidfd() const { return pidfd_.get(); }
    std::optional<UniqueFd> take_stdin();
    std::optional<UniqueFd> take_stdout();
    std::optional<UniqueFd> take_stderr();
    void close_stdin() { stdin_.reset(); }
    // Blocks until the child exits and reaps it; the raw wait status.
    Result<int> wait();
    bool reaped() const { return reaped_; }
    void mark_reaped() { reaped_ = true; }

  private:
    friend class Command;
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    bool reaped_ = false;
};

// A child-process command in the making: program (found through the search
// path), arguments, environment changes and standard streams.
class Command {
  public:
    explicit Command(std::string program) : program_(std::move(program)) {}

    Command& arg(std::string a) {
        args_.push_back(std::move(a));
        return *this;
    }
    Command& args(std::initializer_list<std::string_view> list) {
        for (auto a : list) args_.emplace_back(a);
        return *this;
    }
    Command& env(std::string key, std::string value);
    Command& env_remove(std::string key);
    Command& set_stdin(Stdio s) {
        stdin_ = s;
        return *this;
    }
    Command& set_stdout(Stdio s) {
        stdout_ = s;
        return *this;
    }
    Command& set_stderr(Stdio s) {
        stderr_ = s;
        return *this;
    }
    // The child gets this descriptor as `child_fd` (open across its exec);
    // the caller keeps its own and closes it once the child has started.
    Command& pass_fd(int fd, int child_fd) {
        passed_fds_.emplace_back(fd, child_fd);
        return *this;
    }
    // The child leads a new process group (its group id is its process id).
    Command& new_process_group() {
        new_group_ = true;
        return *this;
    }

    const std::string& program() const { return program_; }
    const std::vector<std::string>& get_args() const { return args_; }
    // The change this command makes to one variable: absent when it leaves the
    // variable as the process has it; a value of none when it removes it.
    std::optional<std::optional<std::string>> env_change(std::string_view key) const;
    // The child's whole environment as "KEY=VALUE" entries: the process
    // environment read now, with this command's changes applied.
    std::vector<std::string> environment() const;

    Result<Child> spawn() const;

  private:
    std::string program_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes_;
    Stdio stdin_ = Stdio::Inherit;
    Stdio stdout_ = Stdio::Inherit;
    Stdio stderr_ = Stdio::Inherit;
    bool new_group_ = false;
    std::vector<std::pair<int, int>> passed_fds_;
};

// One variable that the private GStreamer configuration is about to set.
struct EnvUpdate {
    std::string name;
    std::string value;
    bool operator==(const EnvUpdate&) const = default;
};

struct HostEnvironment {
    std::filesystem::path installation_root;
    // Each variable the GStreamer configuration sets, in its order, with the
    // raw value it had before (none when it was unset).
    std::vector<std::pair<std::string, std::optional<std::string>>> remembered_values;

    // Restores the remembered view on `command` (never on this process) and
    // strips the installation's directories from LD_LIBRARY_PATH.
    void apply(Command& command, std::optional<std::string_view> ld_library_path) const;
};

// The process-wide record; empty until the GStreamer configuration remembers
// the host values at start-up.
OnceCell<HostEnvironment>& HOST_ENVIRONMENT();

// Reads the current value of each variable about to be updated and stores the
// record. Must be called on the main thread before any of the variables is
// changed and before other threads exist. The first call wins.
void remember_host_values(const std::filesystem::path& installation_root,
                          std::span<const EnvUpdate> updates);

// The LD_LIBRARY_PATH a host child gets: entries inside the installation root
// (by whole path components) and empty entries dropped; none when nothing
// remains or when the process has none.
std::optional<std::string> host_library_path(std::optional<std::string_view> current,
                                             const std::filesystem::path& installation_root);

// A command for a host program with the host environment applied (when one was
// remembered); otherwise it inherits the process environment unchanged.
Command host_command(std::string program);

}  // namespace vantrel::base
