#pragma once
// The body of the Performance Monitor dialog: timing health, the runtime's
// wake policy, active sources, the program stack and, on demand, the
// per-frame phases. Reads the shell's operator telemetry snapshot.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element/element.h"
#include "ui/kit/styles.h"
#include "ui/shell/shell.h"
#include "ui/view_model/operator_telemetry.h"

namespace vantrel::ui::views {

kit::BadgeTone telemetry_badge_tone(view_model::StatusBadgeTone tone);
// Layer row source kinds 0..7: "Loading", "Error", "HAP", "NV12", "GPU", "RGBA", "Image", "Idle".
struct SourceKindChip {
    std::string_view label;
    kit::BadgeTone tone;
    bool operator==(const SourceKindChip&) const = default;
};
SourceKindChip source_kind_chip(uint8_t kind);

std::string_view runtime_lifecycle_summary_label(
    const view_model::RuntimeLifecycleDisplayFacts& facts);
kit::BadgeTone runtime_lifecycle_summary_tone(
    const view_model::RuntimeLifecycleDisplayFacts& facts);
std::string_view runtime_reason_tooltip(const view_model::RuntimeLifecycleDisplayFacts& facts);
std::string_view runtime_mode_tooltip(std::string_view mode);
std::string_view runtime_subscription_tooltip(std::string_view summary);
std::string idle_layers_label(uint64_t count);

element::Element telemetry_metric_rows(const std::vector<view_model::TelemetryRow>& rows,
                                       float label_width);
// At least `minimum_lines` lines 20 px high, so a section keeps its height.
element::Element monitor_rows(std::vector<element::Element> lines, size_t minimum_lines);
element::Element performance_monitor_view(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
