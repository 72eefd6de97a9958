#include "ui/output/output_monitors.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace vantrel::ui::output {

namespace {

// Decimal digits with an optional leading sign, as the display ids write
// them; a lone sign, any other character or an overflow fails.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (negative && std::numeric_limits<T>::is_signed == false) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > int64_t{std::numeric_limits<T>::max()} + (negative ? 1 : 0))
            return std::nullopt;
    }
    if (negative) value = -value;
    return static_cast<T>(value);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

std::vector<std::string_view> split_whitespace(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

}  // namespace

std::string output_monitor_id(std::string_view name, uint32_t width, uint32_t height, int32_t x,
                              int32_t y) {
    return fmt::format("{}|{}x{}|{},{}", name, width, height, x, y);
}

std::string output_monitor_label(std::string_view name, bool primary, uint32_t width,
                                 uint32_t height, int32_t x, int32_t y) {
    return fmt::format("{}{} ({}x{} @ {},{})", name, primary ? " primary" : "", width, height, x,
                       y);
}

std::optional<OutputMonitorGeometry> parse_xrandr_geometry_token(std::string_view token) {
    const size_t cross = token.find('x');
    if (cross == std::string_view::npos) return std::nullopt;
    const std::string_view rest = token.substr(cross + 1);
    const size_t first_sign = rest.find_first_of("+-");
    if (first_sign == std::string_view::npos) return std::nullopt;
    const size_t second_sign = rest.find_first_of("+-", first_sign + 1);
    if (second_sign == std::string_view::npos) return std::nullopt;
    const auto width = parse_decimal<uint32_t>(token.substr(0, cross));
    const auto height = parse_decimal<uint32_t>(rest.substr(0, first_sign));
    const auto x = parse_decimal<int32_t>(rest.substr(first_sign, second_sign - first_sign));
    const auto y = parse_decimal<int32_t>(rest.substr(second_sign));
    if (!width || !height || !x || !y) return std::nullopt;
    return OutputMonitorGeometry{*x, *y, *width, *height};
}

std::vector<OutputMonitorInfo> output_monitors_from_xrandr_query(std::string_view text) {
    std::vector<OutputMonitorInfo> monitors;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto tokens = split_whitespace(line);
        if (tokens.size() < 2 || tokens[1] != "connected") continue;
        const std::span<const std::string_view> rest(tokens.begin() + 2, tokens.end());
        const bool primary = std::ranges::find(rest, std::string_view("primary")) != rest.end();
        std::optional<OutputMonitorGeometry> geometry;
        for (auto token : rest) {
            if ((geometry = parse_xrandr_geometry_token(token))) break;
        }
        if (!geometry) continue;
        const auto& g = *geometry;
        monitors.push_back({output_monitor_id(tokens[0], g.width, g.height, g.x, g.y),
                            output_monitor_label(tokens[0], primary, g.width, g.height, g.x, g.y),
                            primary});
    }
    return monitors;
}

std::vector<OutputMonitorOption> output_monitor_options(
    std::span<const OutputMonitorInfo> monitors) {
    std::vector<OutputMonitorOption> options;
    for (bool primary_group : {false, true}) {
        for (const auto& m : monitors) {
            if (m.primary != primary_group) continue;
            if (std::ranges::any_of(options, [&](const auto& o) { return o.id == m.id; })) continue;
            options.push_back({m.id, m.label});
        }
    }
    return options;
}

std::string_view output_monitor_name_from_id(std::string_view id) {
    return id.substr(0, id.find('|'));
}

std::optional<OutputMonitorGeometry> output_monitor_geometry_from_id(std::string_view id) {
    const size_t bar = id.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const size_t bar2 = id.find('|', bar + 1);
    if (bar2 == std::string_view::npos) return std::nullopt;
    const std::string_view size = id.substr(bar + 1, bar2 - bar - 1);
    const std::string_view position = id.substr(bar2 + 1);
    const size_t cross = size.find('x');
    const size_t comma = position.find(',');
    if (cross == std::string_view::npos || comma == std::string_view::npos) return std::nullopt;
    const auto width = parse_decimal<uint32_t>(size.substr(0, cross));
    const auto height = parse_decimal<uint32_t>(size.substr(cross + 1));
    const auto x = parse_decimal<int32_t>(position.substr(0, comma));
    const auto y = parse_decimal<int32_t>(position.substr(comma + 1));
    if (!width || !height || !x || !y) return std::nullopt;
    return OutputMonitorGeometry{*x, *y, *width, *height};
}

OutputMonitorIdMatchKind output_monitor_id_match_kind(std::span<const std::string> ids,
                                                      std::string_view wanted) {
    if (std::ranges::find(ids, wanted) != ids.end()) return OutputMonitorIdMatchKind::Exact;
    const std::string_view name = output_monitor_name_from_id(wanted);
    const auto named = std::ranges::count_if(
        ids, [&](const auto& id) { return output_monitor_name_from_id(id) == name; });
    if (named == 1) return OutputMonitorIdMatchKind::UniqueName;
    if (named > 1) return OutputMonitorIdMatchKind::AmbiguousName;
    return OutputMonitorIdMatchKind::None;
}

bool output_monitor_id_is_available(std::span<const std::string> ids, std::string_view wanted) {
    const auto kind = output_monitor_id_match_kind(ids, wanted);
    return kind == OutputMonitorIdMatchKind::Exact || kind == OutputMonitorIdMatchKind::UniqueName;
}

std::vector<std::string> output_monitor_option_ids(std::span<const OutputMonitorOption> options) {
    std::vector<std::string> ids;
    ids.reserve(options.size());
    for (const auto& o : options) ids.push_back(o.id);
    return ids;
}

const OutputMonitorOption* selected_output_monitor_option(
    std::span<const OutputMonitorOption> options, std::string_view selected) {
    for (const auto& o : options) {
        if (o.id == selected) return &o;
    }
    const auto ids = output_monitor_option_ids(options);
    if (output_monitor_id_match_kind(ids, selected) != OutputMonitorIdMatchKind::UniqueName)
        return nullptr;
    const std::string_view name = output_monitor_name_from_id(selected);
    for (const auto& o : options) {
        if (output_monitor_name_from_id(o.id) == name) return &o;
    }
    return nullptr;
}

void canonicalize_selection(std::optional<std::string>& saved,
                            std::span<const OutputMonitorOption> options) {
    if (!saved) return;
    if (const auto* option = selected_output_monitor_option(options, *saved)) saved = option->id;
}

std::optional<StandaloneOutputTarget> standalone_output_target_from_parts(
    std::span<const OutputMonitorOption> options, std::optional<std::string_view> selected) {
    if (selected) {
        if (const auto* option = selected_output_monitor_option(options, *selected)) {
            return StandaloneOutputTarget{option->id, option->label, false};
        }
    }
    if (options.empty()) return std::nullopt;
    return StandaloneOutputTarget{options.front().id, options.front().label, selected.has_value()};
}

bool output_monitor_sets_match(std::span<const OutputMonitorOption> a,
                               std::span<const OutputMonitorOption> b) {
    if (a.size() != b.size()) return false;
    auto ia = output_monitor_option_ids(a);
    auto ib = output_monitor_option_ids(b);
    std::ranges::sort(ia);
    std::ranges::sort(ib);
    return ia == ib;
}

}  // namespace vantrel::ui::output
