#pragma once
// The body of the Output Setup dialog: its Output, Canvas and Calibration
// tabs over the sidebar view data and the output-range status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app/app_action.h"
#include "ui/element/element.h"
#include "ui/kit/styles.h"
#include "ui/shell/shell.h"
#include "ui/values/menu_state.h"

namespace vantrel::ui::views {

// Both texts as positive whole numbers (a lone leading "+" allowed, white
// space trimmed): the canvas of that size; otherwise no action. Limits are
// the canvas model's.
std::optional<core::app::AppAction> submit_composition_canvas_action(std::string_view width_text,
                                                                     std::string_view height_text);

// What the output-range block shows of the display's signal range.
struct OutputRangeErrorView {
    enum class Kind : uint8_t { NeedsNvidia, OtherGpu, Rejected, Driver };
    Kind kind = Kind::Driver;
    std::string message;  // Driver
    bool operator==(const OutputRangeErrorView&) const = default;
};
enum class OutputRangeValue : uint8_t { Full = 0, Limited = 1 };
struct OutputRangeObserved {
    std::optional<OutputRangeValue> current;  // none: the driver reports none
    bool operator==(const OutputRangeObserved&) const = default;
};
struct OutputRangeStatus {
    static constexpr uint8_t SWITCHING_TO_FULL = 0, SWITCHING_TO_LIMITED = 1, CHECKING = 2,
                             IDLE = 3, NO_STATUS = 4;
    std::string display;
    // Present only when the last observation belongs to this display.
    std::optional<std::variant<OutputRangeObserved, OutputRangeErrorView>> observed;
    std::optional<OutputRangeErrorView> last_change_error;
    uint8_t phase = NO_STATUS;
};
// From the shell's range runtime, on every draw: the output display, what was
// last seen of it, and whether a change or read-back runs.
OutputRangeStatus output_range_status(const shell::IcedShell& shell);

std::string_view output_range_pending_copy(uint8_t phase);
std::string output_range_error_copy(const OutputRangeErrorView& error);
std::string_view calibration_overlay_setup_copy(bool shown);
std::string_view black_level_pattern_setup_copy(bool shown);

kit::BadgeTone composition_canvas_template_tone(view_model::CompositionCanvasTemplateKind kind);
kit::BadgeTone composition_canvas_orientation_tone(
    view_model::CompositionCanvasOrientation orientation);
kit::BadgeTone composition_canvas_output_aspect_relation_tone(
    view_model::CompositionCanvasOutputAspectRelation r);
kit::BadgeTone composition_canvas_scale_mode_tone(view_model::CompositionCanvasScaleMode mode);
kit::BadgeTone composition_canvas_pixel_budget_tone(
    view_model::CompositionCanvasPixelBudget budget);
kit::BadgeTone composition_canvas_output_bars_tone(
    view_model::CompositionCanvasOutputBars::Kind kind);
kit::BadgeTone composition_canvas_output_coverage_tone(
    view_model::CompositionCanvasOutputCoverage::Kind kind);
kit::BadgeTone composition_canvas_output_fit_tone(view_model::CompositionCanvasOutputFit fit);
kit::BadgeTone composition_canvas_input_status_tone(values::CompositionCanvasInputStatus status);
std::string_view composition_canvas_output_fit_short_label(
    view_model::CompositionCanvasOutputFit fit);
std::string_view composition_canvas_output_bars_short_label(
    view_model::CompositionCanvasOutputBars::Kind kind);
std::string_view composition_canvas_input_status_short_label(
    values::CompositionCanvasInputStatus status);

element::Element overall_mirror_toggle(std::string label, bool horizontal, bool enabled,
                                       std::string widget_id);
element::Element output_range_view(const OutputRangeStatus& status);
element::Element output_setup_output_tab(const view_model::IcedSidebarState& data);
element::Element output_setup_canvas_tab(const view_model::IcedSidebarState& data);
element::Element output_setup_calibration_tab(const view_model::IcedSidebarState& data,
                                              const OutputRangeStatus& range);
element::Element sidebar_view(const view_model::IcedSidebarState& data,
                              const OutputRangeStatus& range, values::OutputSetupSection section);

}  // namespace vantrel::ui::views
