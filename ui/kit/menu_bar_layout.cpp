#include "ui/kit/menu_bar_layout.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/palette.h"

namespace vantrel::ui::kit {

namespace {

float resolve_axis(float natural, float min, float max, bool measured) {
    if (std::isnan(natural)) return min;
    float v = natural;
    if (!measured && !std::isnan(max)) v = std::min(v, max);
    if (std::isnan(min)) return v;
    return std::max(v, min);
}

float one_line_width(std::span<const Size> items, float spacing) {
    float w = 0;
    for (const Size& s : items) w += s.width;
    if (items.size() > 1) w += spacing * static_cast<float>(items.size() - 1);
    return w;
}

}  // namespace

Size resolve(Size natural, const Limits& l) {
    return {resolve_axis(natural.width, l.min.width, l.max.width, l.measure_width),
            resolve_axis(natural.height, l.min.height, l.max.height, l.measure_height)};
}

float maximum_wrap_height(std::span<const Size> items, float spacing, float wrap_width) {
    const size_t n = items.size();
    if (n == 0) return 0;
    // best[k]: the tallest the items from k on can stack up to. Every point
    // where the next item stops fitting may end a line, and so may any later one.
    std::vector<float> best(n + 1, 0.0f);
    for (size_t k = n; k-- > 0;) {
        float line_width = 0, line_height = 0;
        for (size_t e = k; e < n; ++e) {
            line_width += (e == k ? 0 : spacing) + items[e].width;
            line_height = std::max({line_height, items[e].height, 0.0f});
            if (e + 1 == n)
                best[k] = std::max(best[k], line_height);
            else if (line_width + spacing + items[e + 1].width > wrap_width)
                best[k] = std::max(best[k], line_height + spacing + best[e + 1]);
        }
    }
    return best[0];
}

Size capacity_choice_size(std::span<const Size> alternatives, const Limits& limits) {
    Size natural{0, 0};
    for (const Size& s : alternatives)
        natural = {std::max(natural.width, s.width), std::max(natural.height, s.height)};
    return resolve(natural, limits);
}

Size wrapping_capacity_size(std::span<const Size> children, float spacing, const Limits& limits) {
    const float wrap = limits.measure_width ? UNBOUNDED : limits.max.width;
    return resolve(
        {one_line_width(children, spacing), maximum_wrap_height(children, spacing, wrap)}, limits);
}

WrapPlacement wrap_items(std::span<const Size> items, float spacing, float width) {
    WrapPlacement out;
    out.positions.resize(items.size());
    float y = 0, widest = 0;
    size_t start = 0;
    while (start < items.size()) {
        // At least one item per line, however narrow the row.
        size_t end = start + 1;
        float line_width = items[start].width;
        while (end < items.size() && line_width + spacing + items[end].width <= width) {
            line_width += spacing + items[end].width;
            ++end;
        }
        float line_height = 0;
        for (size_t i = start; i < end; ++i) line_height = std::max(line_height, items[i].height);
        float x = 0;
        for (size_t i = start; i < end; ++i) {
            out.positions[i] = {x, y + (line_height - items[i].height) / 2};
            x += items[i].width + spacing;
        }
        widest = std::max(widest, line_width);
        y += line_height + (end < items.size() ? spacing : 0);
        start = end;
    }
    out.size = {widest, y};
    return out;
}

MenuBarPlan plan_menu_bar(float tab_width, Size capacity, std::optional<float> max_width,
                          const std::function<float(float)>& capacity_height_at) {
    MenuBarPlan p;
    const float needed = capacity.width + tab_width + 16;
    p.natural_width = needed;
    p.capacity_width = capacity.width;
    p.available = !max_width || !std::isfinite(*max_width) ? needed : *max_width;
    p.fits = needed <= p.available && capacity.height <= MENU_TAB_ROW_HEIGHT;
    p.runtime_width = std::max(p.available - (p.fits ? tab_width : 0.0f) - 16, 0.0f);
    p.runtime_min_width = p.fits ? 0 : p.runtime_width;
    if (!p.fits)
        p.second_row_height = std::max(std::ceil(capacity_height_at(p.runtime_width) + 4), 36.0f);
    return p;
}

Point menu_bar_runtime_position(const MenuBarPlan& plan, Size runtime) {
    if (plan.fits)
        return {plan.available - 8 - std::max(runtime.width, plan.capacity_width),
                (MENU_TAB_ROW_HEIGHT - runtime.height) / 2};
    return {8, 37};
}

float menu_bar_height(const MenuBarPlan& plan, const Limits& limits) {
    float h = MENU_TAB_ROW_HEIGHT + (plan.fits ? 0 : plan.second_row_height);
    if (!limits.measure_height) h = std::min(h, limits.max.height);
    return std::max(h, limits.min.height);
}

std::optional<uint8_t> beat_display_lit(const std::optional<core::app::BeatDisplayClock>& clock,
                                        uint8_t fallback, std::optional<base::Instant> redraw_at) {
    if (clock && redraw_at) return clock->beat_at(*redraw_at).first;
    if (fallback < 4) return fallback;
    return std::nullopt;
}

element::DisplayList beat_display_drawing(std::optional<uint8_t> lit) {
    constexpr element::Color DOWNBEAT = element::Color::rgb8(108, 204, 174);
    constexpr element::Color OFFBEAT = element::Color::rgb8(67, 114, 100);
    constexpr element::Color UNLIT = element::Color::rgb8(25, 25, 25);
    element::DisplayList out;
    for (uint8_t i = 0; i < 4; ++i) {
        element::Rect r{12.0f * i, 0, 8, 8};
        element::Color fill = lit == i ? (i == 0 ? DOWNBEAT : OFFBEAT) : UNLIT;
        out.fill(element::Path().rounded_rectangle(r, 2), fill);
        out.stroke(element::Path().rounded_rectangle({r.x + 0.5f, r.y + 0.5f, 7, 7}, 2),
                   element::Stroke{palette::HAIRLINE, 1});
    }
    return out;
}

}  // namespace vantrel::ui::kit
