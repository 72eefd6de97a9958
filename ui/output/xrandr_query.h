#pragma once
// Asks `xrandr --query` for the displays, off the UI thread and with a hard
// time limit: a hung display server must never hang the caller for longer.

#include <expected>
#include <string>
#include <vector>

#include "base/time.h"
#include "ui/output/output_monitors.h"

namespace vantrel::ui::output {

struct OutputMonitorDiscoveryFailure {
    enum class Kind : uint8_t { NoApplicationWindow, QueryTimedOut, QueryFailed };
    Kind kind = Kind::QueryFailed;
    std::string message;  // QueryFailed only

    static OutputMonitorDiscoveryFailure failed(std::string message) {
        return {Kind::QueryFailed, std::move(message)};
    }
    // "QueryTimedOut", "QueryFailed(...)": the form log lines use.
    std::string debug() const;
    bool operator==(const OutputMonitorDiscoveryFailure&) const = default;
};

using OutputMonitorDiscoveryResult =
    std::expected<std::vector<OutputMonitorInfo>, OutputMonitorDiscoveryFailure>;

inline constexpr base::Duration XRANDR_QUERY_LIMIT = base::Duration::from_millis(1500);

// `preferred` when it is an executable file, else "xrandr" found on PATH.
std::string xrandr_program(const std::string& preferred = "/usr/bin/xrandr");

// Runs `program --query` with the host environment; blocks for at most
// `limit` plus reaping. The child (and anything it started) never outlives it.
OutputMonitorDiscoveryResult run_xrandr_query(const std::string& program,
                                              base::Duration limit = XRANDR_QUERY_LIMIT);

// The worker's whole job: the displays as the desktop reports them.
OutputMonitorDiscoveryResult standalone_output_monitors_from_system_result();

// "exit status: 1", "signal: 9 (SIGKILL)", from a raw wait status.
std::string describe_wait_status(int status);

}  // namespace vantrel::ui::output
