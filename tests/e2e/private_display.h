#pragma once
// An X server and a window manager of a test's own, so maximizing, resizing
// and close requests behave as on a desktop without touching the shared test
// display; with the helpers that drive it from the shell.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrel::e2e {

// Starts `argv` with its output discarded, on `display` when one is named.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display);

// What a shell command prints on its standard output.
std::string command_output(const std::string& cmd);

class PrivateDisplay {
  public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    // Empty when no server could be started.
    const std::string& display() const { return display_; }
    // "DISPLAY=:n " to put before a command.
    std::string env() const { return "DISPLAY=" + display_ + " "; }

  private:
    pid_t xvfb_ = -1, wm_ = -1;
    std::string display_;
};

}  // namespace vantrel::e2e
