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

// Every run of the program gets a fresh home, and with it a cold GStreamer
// plugin registry whose scan (seconds on a loaded machine) would fall inside
// its first clip's open budget. A user's machine scans once; the runs share one
// registry in the build folder for the same reason ("GST_REGISTRY_1_0=...").
inline std::string shared_gstreamer_registry_env() {
    return std::string("GST_REGISTRY_1_0=") + VANTREL_BINARY_DIR + "/e2e-gstreamer-registry.bin";
}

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
