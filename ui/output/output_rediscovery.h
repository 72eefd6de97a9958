#pragma once
// Rediscovering the displays while an output needs them, and deciding what a
// new list means for the live output: a display missing once is only a
// strike (hidden when the window had been moved); missing twice in a row
// switches the output off with the display remembered. Failed discoveries
// never count: a hung `xrandr` cannot switch the output off.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/output/output_placement.h"

namespace vantrel::ui::output {

// Only the newest request's completion counts. Tokens wrap and skip zero.
class OutputMonitorRediscovery {
  public:
    // A token when none is pending (the timer's request).
    std::optional<uint64_t> begin();
    // Always a new token; the pending one turns stale (a move's request).
    uint64_t supersede();
    // True for the armed token, which disarms the gate.
    bool complete(uint64_t token);
    std::optional<uint64_t> active() const { return active_; }

    bool first_discovery_outstanding = false;

  private:
    uint64_t next();
    std::optional<uint64_t> active_;
    uint64_t counter_ = 0;
};

// An empty list is a miss; otherwise the display stays while there is no
// active target, or the target still selects an option.
bool output_enumeration_retains_live_output(std::span<const OutputMonitorOption> options,
                                            const std::optional<std::string>& active_target);

enum class DisplayLossAction : uint8_t {
    None,              // nothing visible changes
    ReturnFromHidden,  // re-arm render feedback and re-place the window
    HideWindow,        // "Output hidden — checking active output display"
    SwitchOff,         // second strike: close, remember the display
};

struct DisplayLossDecision {
    DisplayLossAction action = DisplayLossAction::None;
    // SwitchOff: the status line.
    std::string status;
    bool operator==(const DisplayLossDecision&) const = default;
};

inline constexpr const char* OUTPUT_HIDDEN_CHECKING =
    "Output hidden — checking active output display";
inline constexpr const char* OUTPUT_LOST_DISCONNECTED =
    "Output lost — active output display disconnected";
inline constexpr const char* OUTPUT_LOST_NO_DISPLAY = "Output lost — no output display detected";

// The strike counter and the window's display state across discoveries of a
// live (non-exact) output.
class OutputDisplayLoss {
  public:
    // A list arrived while output is enabled; `state` is the active window's
    // display state (updated in place), none without an active window.
    DisplayLossDecision discovered(std::span<const OutputMonitorOption> options,
                                   const std::optional<std::string>& active_target,
                                   OutputWindowDisplayState* state);
    void clear() { strikes_ = 0; }
    uint8_t strikes() const { return strikes_; }
    void strike() {
        if (strikes_ < 255) ++strikes_;
    }

  private:
    uint8_t strikes_ = 0;
};

// Exact named outputs: one monitor must match the selector, two are none.
struct OutputMonitorSelector {
    enum class Kind : uint8_t { ExactId, Name };
    Kind kind = Kind::ExactId;
    std::string text;
    bool operator==(const OutputMonitorSelector&) const = default;
    bool matches(std::string_view id) const;
};
std::optional<std::string> resolve_exact_target(const OutputMonitorSelector& selector,
                                                std::span<const OutputMonitorInfo> monitors);

}  // namespace vantrel::ui::output

namespace vantrel::ui::output {

// What a new list means for an exact named output outside capture runs.
enum class ExactDiscoveryAction : uint8_t {
    None,
    WaitForDisplay,  // hide and wait: "Waiting for display {}"
    Cover,           // cover the (same) display again
    RetargetAndCover,
};
struct ExactDiscoveryDecision {
    ExactDiscoveryAction action = ExactDiscoveryAction::None;
    std::string monitor_id;  // the resolved id (RetargetAndCover, Cover)
    bool operator==(const ExactDiscoveryDecision&) const = default;
};
// A first miss while the window is `Shown` is tolerated; a second one, or a
// miss after a move report, waits. `strikes` is the shared loss counter.
ExactDiscoveryDecision exact_output_discovery(const OutputMonitorSelector& selector,
                                              std::string_view monitor_id,
                                              std::span<const OutputMonitorInfo> monitors,
                                              OutputDisplayLoss& strikes,
                                              OutputWindowDisplayState state);

// "Discovered {} output monitor candidate(s): {}" with "label [id]" entries.
std::string discovered_monitors_line(std::span<const OutputMonitorOption> options);

enum class OutputWindowMonitorMeasurePhase : uint8_t {
    Opened,
    PlacementSubmitted,
    FullscreenRequested
};
struct LogicalSize {
    double width = 0;
    double height = 0;
};
std::string output_window_monitor_size_line(WindowId window, OutputWindowMonitorMeasurePhase phase,
                                            std::optional<LogicalSize> containing,
                                            const std::optional<std::string>& target);

}  // namespace vantrel::ui::output
