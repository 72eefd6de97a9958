#pragma once
// The arithmetic of the menu bar's layout widgets and of the wrapping row,
// kept apart from any toolkit so the realisation only measures and places.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/app/tempo_engine.h"
#include "ui/element/display_list.h"
#include "ui/element/geometry.h"

namespace vantrel::ui::kit {

using element::Point;
using element::Size;

inline constexpr float UNBOUNDED = std::numeric_limits<float>::infinity();

struct Limits {
    Size min;
    Size max{UNBOUNDED, UNBOUNDED};
    // An axis the parent measures for its natural size.
    bool measure_width = false;
    bool measure_height = false;
};

// The natural size limited to the maximum (unless that axis is measured) and
// raised to the minimum; a NaN on either side yields the other value.
Size resolve(Size natural, const Limits& limits);

// The tallest a wrapping row of these items can become at `wrap_width` when
// every item is at most its measured size.
float maximum_wrap_height(std::span<const Size> items, float spacing, float wrap_width);
Size capacity_choice_size(std::span<const Size> alternatives, const Limits& limits);
Size wrapping_capacity_size(std::span<const Size> children, float spacing, const Limits& limits);

// Items of a wrapping row placed at `width`, each line's items centred in
// the line; `size` is the row's extent.
struct WrapPlacement {
    std::vector<Point> positions;
    Size size;
};
WrapPlacement wrap_items(std::span<const Size> items, float spacing, float width);

inline constexpr float MENU_TAB_ROW_HEIGHT = 35;

// Where the menu bar puts the runtime bar.
struct MenuBarPlan {
    bool fits = true;
    float available = 0;
    float runtime_width = 0;      // R
    float runtime_min_width = 0;  // R when wrapped: the bar is exactly R wide
    float second_row_height = 0;  // 0 when it fits
    float natural_width = 0;      // needed
    float capacity_width = 0;     // the widest the runtime bar can become
};
// `capacity_height_at(R)` measures the capacity element again at width R.
MenuBarPlan plan_menu_bar(float tab_width, Size capacity, std::optional<float> max_width,
                          const std::function<float(float)>& capacity_height_at);
// Beside the tabs the bar's left edge stays where its capacity puts it, so
// the tempo field does not slide as badges come and go; the badges take the
// reserved space to their right.
Point menu_bar_runtime_position(const MenuBarPlan& plan, Size runtime);
// The bar's height: 35, plus the second row when wrapped, within the limits.
float menu_bar_height(const MenuBarPlan& plan, const Limits& limits);

// The beat the display lights: the clock's beat at the last redraw (the pause
// instant while paused), else the fallback; none for a fallback outside 0..3.
std::optional<uint8_t> beat_display_lit(const std::optional<core::app::BeatDisplayClock>& clock,
                                        uint8_t fallback, std::optional<base::Instant> redraw_at);
// Four 8 px squares 12 px apart, the lit one filled.
element::DisplayList beat_display_drawing(std::optional<uint8_t> lit);
inline constexpr float BEAT_DISPLAY_WIDTH = 44;
inline constexpr float BEAT_DISPLAY_HEIGHT = 8;

}  // namespace vantrel::ui::kit
