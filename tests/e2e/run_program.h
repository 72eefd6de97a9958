#pragma once
// Runs the built program with arguments and captures what it prints.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vantrel::e2e {

// What a run without a display ends with: the GUI start cannot open a window.
inline constexpr const char* NO_DISPLAY_ERROR =
    "Error: the stand-alone GUI shell exited with an error\n\nCaused by:\n    no display server "
    "reachable: DISPLAY is "
    "not set\n";

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// `on_stderr` sees the child's id and its standard error so far after each read.
using StderrWatch = std::function<void(pid_t, const std::string&)>;
RunResult run_vantrel(const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env = {}, const std::string& cwd = {},
                      const StderrWatch& on_stderr = {});

}  // namespace vantrel::e2e
