#pragma once
// Bringing a (non-exact) output window onto its display in confirmed steps:
// scale factor measured, window moved in logical pixels, then fullscreen.
// Window ids are the toolkit's, opaque here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/output/output_monitors.h"

namespace vantrel::ui::output {

using WindowId = uint64_t;

enum class OutputWindowDisplayState : uint8_t { Shown, Moved, Hidden };

struct PendingOutputWindowPlacement {
    std::string target_monitor_id;
    WindowId window = 0;
    uint64_t token = 0;
    bool operator==(const PendingOutputWindowPlacement&) const = default;
};

// Logical position and size of a window covering a display.
struct OutputWindowPlacementMove {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1;
    bool operator==(const OutputWindowPlacementMove&) const = default;
};

double clamped_output_window_geometry_size(uint32_t pixels);
// Scale factors below 1 (and NaN) count as 1.
OutputWindowPlacementMove output_window_geometry_placement(const OutputMonitorGeometry& geometry,
                                                           double scale_factor);
void log_output_window_placement(WindowId window, std::string_view target_id,
                                 const OutputWindowPlacementMove& move);
// Parses the target id; logs the placement line. None without a geometry.
std::optional<OutputWindowPlacementMove> output_window_monitor_placement(WindowId window,
                                                                         std::string_view target_id,
                                                                         double scale_factor);

// The placement steps of the active output window.
class OutputPlacementChain {
  public:
    // A fresh window became active.
    void reset() {
        placement_.reset();
        display_state_ = OutputWindowDisplayState::Shown;
    }
    // The scale factor for `target` arrived. None while the window is hidden
    // or the target is not among the options; else the placement to submit,
    // with the target canonicalised to the option's id.
    std::optional<PendingOutputWindowPlacement> begin_placement(
        WindowId window, std::string_view target, std::span<const OutputMonitorOption> options);
    // The toolkit submitted `placement`: true (and the window may go
    // fullscreen) only when it is still the outstanding one.
    bool complete_placement(const PendingOutputWindowPlacement& placement);
    // A move report: true when it is unexpected and a rediscovery should
    // check the display (the window is then `Moved`).
    bool moved();
    void cancel() { placement_.reset(); }
    void set_display_state(OutputWindowDisplayState s) { display_state_ = s; }

    OutputWindowDisplayState display_state() const { return display_state_; }
    const std::optional<PendingOutputWindowPlacement>& placement() const { return placement_; }
    uint64_t last_token() const { return tokens_; }

  private:
    std::optional<PendingOutputWindowPlacement> placement_;
    OutputWindowDisplayState display_state_ = OutputWindowDisplayState::Shown;
    uint64_t tokens_ = 0;
};

}  // namespace vantrel::ui::output
