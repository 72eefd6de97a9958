#pragma once
// The displays the projector output can go to, as `xrandr --query` reports
// them. A monitor's identity is one string, "NAME|WxH|X,Y": the saved display
// selection, an exact `--open-output=NAME` request and the placement code all
// speak it, so it is parsed back here too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::ui::output {

struct OutputMonitorInfo {
    std::string id;
    std::string label;
    bool primary = false;
    bool operator==(const OutputMonitorInfo&) const = default;
};

struct OutputMonitorOption {
    std::string id;
    std::string label;
    bool operator==(const OutputMonitorOption&) const = default;
};

struct OutputMonitorGeometry {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const OutputMonitorGeometry&) const = default;
};

struct StandaloneOutputTarget {
    std::string monitor_id;
    std::string label;
    // A display was selected, it is not among the options, the first stands in.
    bool fallback = false;
    bool operator==(const StandaloneOutputTarget&) const = default;
};

enum class OutputMonitorIdMatchKind : uint8_t { Exact, UniqueName, AmbiguousName, None };

std::string output_monitor_id(std::string_view name, uint32_t width, uint32_t height, int32_t x,
                              int32_t y);
std::string output_monitor_label(std::string_view name, bool primary, uint32_t width,
                                 uint32_t height, int32_t x, int32_t y);
// "WxH+X+Y" with signed offsets; none for anything else.
std::optional<OutputMonitorGeometry> parse_xrandr_geometry_token(std::string_view token);

std::vector<OutputMonitorInfo> output_monitors_from_xrandr_query(std::string_view text);
// Non-primary displays first, so the default target is not the operator's screen.
std::vector<OutputMonitorOption> output_monitor_options(
    std::span<const OutputMonitorInfo> monitors);

std::string_view output_monitor_name_from_id(std::string_view id);
std::optional<OutputMonitorGeometry> output_monitor_geometry_from_id(std::string_view id);

OutputMonitorIdMatchKind output_monitor_id_match_kind(std::span<const std::string> ids,
                                                      std::string_view wanted);
bool output_monitor_id_is_available(std::span<const std::string> ids, std::string_view wanted);
std::vector<std::string> output_monitor_option_ids(std::span<const OutputMonitorOption> options);

const OutputMonitorOption* selected_output_monitor_option(
    std::span<const OutputMonitorOption> options, std::string_view selected);
void canonicalize_selection(std::optional<std::string>& saved,
                            std::span<const OutputMonitorOption> options);
std::optional<StandaloneOutputTarget> standalone_output_target_from_parts(
    std::span<const OutputMonitorOption> options, std::optional<std::string_view> selected);
bool output_monitor_sets_match(std::span<const OutputMonitorOption> a,
                               std::span<const OutputMonitorOption> b);

}  // namespace vantrel::ui::output
