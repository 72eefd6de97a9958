#pragma once
// Timed regions of the control window. A region's costs are filed under four
// keys, whose meaning in this realisation is fixed here:
//   frame.view_region.<name>    building the region's element subtree (the view function);
//   frame.diff_region.<name>    reconciling that subtree onto the persistent widgets;
//   frame.layout_region.<name>  Qt's layout passes over the region's widgets (layout
//                               requests and resizes handled inside the region);
//   frame.update_region.<name>  painting the region's widgets (what a pointer or key
//                               event does is the update cycle's work, timed there).
// Nothing is recorded while performance measurement is off; the region is then
// only wrapped.

#include <functional>
#include <string>
#include <string_view>

#include "ui/element/element.h"

namespace vantrel::ui::views {

enum class RegionPhase : uint8_t { View, Diff, Layout, Update };

std::string region_metric_key(RegionPhase phase, std::string_view region);
// The same key kept for the life of the process: the metrics keep the keys
// they are given by reference.
std::string_view interned_region_metric_key(RegionPhase phase, std::string_view region);

// Names of the regions (they become metric keys, so spelt once).
namespace region {
inline constexpr std::string_view PERFORMANCE_MATRIX = "performance_matrix";
inline constexpr std::string_view DECK_TABS = "deck_tabs";
inline constexpr std::string_view LIBRARY_SECTION = "library_section";
inline constexpr std::string_view LAYER_EFFECTS = "layer_effects";
inline constexpr std::string_view SESSION_RECOVERED = "session_recovered";
inline constexpr std::string_view CRASH_REPORT = "crash_report";
inline constexpr std::string_view UPLOAD_CONSENT = "upload_consent";
inline constexpr std::string_view UPDATE_NOTICE = "update_notice";
inline constexpr std::string_view TOP_BAR = "top_bar";
inline constexpr std::string_view BOTTOM_WORKSPACE = "bottom_workspace";
inline constexpr std::string_view OVERALL_OPS_RAIL = "overall_ops_rail";
inline constexpr std::string_view OUTPUT_MONITOR = "output_monitor";
inline constexpr std::string_view LAYER_PREVIEW = "layer_preview";
inline constexpr std::string_view PERFORMANCE_MONITOR = "performance_monitor";
}  // namespace region

// Builds the subtree, recording its build time when measurement is on, and
// wraps it so the realisation records the other three phases.
element::Element timed_region(std::string_view name,
                              const std::function<element::Element()>& build);

}  // namespace vantrel::ui::views
