#include "ui/output/output_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"

namespace vantrel::ui::output {

namespace {
constexpr std::string_view kTarget = "vantrel_ui::output_window";
}

double clamped_output_window_geometry_size(uint32_t pixels) {
    return std::clamp(static_cast<double>(pixels), 1.0, 8192.0);
}

OutputWindowPlacementMove output_window_geometry_placement(const OutputMonitorGeometry& g,
                                                           double scale_factor) {
    const double scale = std::isnan(scale_factor) ? 1.0 : std::max(scale_factor, 1.0);
    return {g.x / scale, g.y / scale, clamped_output_window_geometry_size(g.width) / scale,
            clamped_output_window_geometry_size(g.height) / scale, scale};
}

void log_output_window_placement(WindowId window, std::string_view target_id,
                                 const OutputWindowPlacementMove& move) {
    VLOG_INFO(kTarget,
              "Placing retained output window {} on {}: move=({:.1f},{:.1f}), "
              "requested_size=({:.1f}x{:.1f}), "
              "scale={:.4f}",
              window, target_id, move.x, move.y, move.width, move.height, move.scale);
}

std::optional<OutputWindowPlacementMove> output_window_monitor_placement(WindowId window,
                                                                         std::string_view target_id,
                                                                         double scale_factor) {
    const auto geometry = output_monitor_geometry_from_id(target_id);
    if (!geometry) return std::nullopt;
    const auto move = output_window_geometry_placement(*geometry, scale_factor);
    log_output_window_placement(window, target_id, move);
    return move;
}

std::optional<PendingOutputWindowPlacement> OutputPlacementChain::begin_placement(
    WindowId window, std::string_view target, std::span<const OutputMonitorOption> options) {
    const auto* option = selected_output_monitor_option(options, target);
    if (!option || display_state_ == OutputWindowDisplayState::Hidden) return std::nullopt;
    if (tokens_ < std::numeric_limits<uint64_t>::max()) ++tokens_;
    placement_ = PendingOutputWindowPlacement{option->id, window, tokens_};
    display_state_ = OutputWindowDisplayState::Shown;
    return placement_;
}

bool OutputPlacementChain::complete_placement(const PendingOutputWindowPlacement& placement) {
    if (placement_ != placement) return false;
    placement_.reset();
    return true;
}

bool OutputPlacementChain::moved() {
    if (placement_) return false;
    if (display_state_ == OutputWindowDisplayState::Shown)
        display_state_ = OutputWindowDisplayState::Moved;
    return true;
}

}  // namespace vantrel::ui::output
