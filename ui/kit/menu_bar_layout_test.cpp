#include "ui/kit/menu_bar_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::ui::kit {
namespace {

using element::Size;

TEST(CapacityLayout, ChoiceReservesTheLargestOfItsAlternativesPerAxis) {
    const std::vector<Size> alternatives{{80, 20}, {120, 18}, {60, 24}};
    EXPECT_EQ(capacity_choice_size(alternatives, {}), (Size{120, 24}));
    EXPECT_EQ(capacity_choice_size({}, {}), (Size{0, 0}));
    // Limits still bound the reservation.
    Limits narrow;
    narrow.max = {100, 100};
    EXPECT_EQ(capacity_choice_size(alternatives, narrow), (Size{100, 24}));
}

TEST(CapacityLayout, WrappingCapacityReservesTheTallestWrapping) {
    struct Case {
        std::vector<Size> items;
        float spacing;
        float wrap;
        float height;
    };
    const std::vector<Size> four(4, Size{50, 20});
    const Case cases[] = {
        {four, 6, UNBOUNDED, 20},  // one line
        {four, 6, 110, 46},        // two fit, three do not: two lines at most
        {four, 6, 162, 46},        // three fit: lines of three and one
        {four, 6, 40, 98},         // nothing fits beside anything: four lines
        {{{50, 10}, {50, 10}, {50, 40}}, 5, 105, 55},
        {{}, 6, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maximum_wrap_height(c.items, c.spacing, c.wrap), c.height) << c.wrap;

    Limits measured;
    measured.measure_width = true;
    EXPECT_EQ(wrapping_capacity_size(four, 6, measured), (Size{218, 20}));
    Limits at110;
    at110.max.width = 110;
    EXPECT_EQ(wrapping_capacity_size(four, 6, at110), (Size{110, 46}));
    EXPECT_EQ(wrapping_capacity_size({}, 6, measured), (Size{0, 0}));
}

TEST(CapacityLayout, ResolveTakesTheOtherSideOfANan) {
    Limits l;
    l.min = {10, 10};
    l.max = {100, 100};
    EXPECT_EQ(resolve({std::nanf(""), 50}, l), (Size{10, 50}));
    EXPECT_EQ(resolve({500, 5}, l), (Size{100, 10}));
    l.measure_width = true;
    EXPECT_EQ(resolve({500, 5}, l), (Size{500, 10}));
}

TEST(WrapRow, ItemsFlowOntoFurtherLinesCentredInTheirLine) {
    const std::vector<Size> items{{50, 20}, {50, 10}, {50, 20}};
    auto one_line = wrap_items(items, 6, 200);
    EXPECT_EQ(one_line.size, (Size{162, 20}));
    EXPECT_EQ(one_line.positions[1], (element::Point{56, 5}));

    auto wrapped = wrap_items(items, 6, 110);
    EXPECT_EQ(wrapped.size, (Size{106, 46}));
    EXPECT_EQ(wrapped.positions[2], (element::Point{0, 26}));
    // An item wider than the row still gets a line of its own.
    auto narrow = wrap_items(items, 6, 10);
    EXPECT_EQ(narrow.size.height, 20 + 6 + 10 + 6 + 20);
}

TEST(MenuBarPlan, RuntimeBarSitsBesideTheTabsOnlyWhenItsCapacityFits) {
    auto never = [](float) -> float {
        ADD_FAILURE() << "measured again while fitting";
        return 0;
    };
    auto fits = plan_menu_bar(352, {600, 30}, 1000.0f, never);
    EXPECT_TRUE(fits.fits);
    EXPECT_EQ(menu_bar_height(fits, {}), 35);
    EXPECT_EQ(fits.runtime_width, 1000 - 352 - 16);
    // The bar keeps its left edge at the capacity's whatever it holds now,
    // and a bar wider than its capacity (rounding) still ends 8 px short of the edge.
    for (auto [bar_width, x] : {std::pair{500.0f, 992.0f - 600}, std::pair{600.0f, 992.0f - 600},
                                std::pair{603.0f, 992.0f - 603}})
        EXPECT_EQ(menu_bar_runtime_position(fits, {bar_width, 27}), (element::Point{x, 4}))
            << bar_width;

    float measured_at = -1;
    auto wraps = plan_menu_bar(352, {600, 30}, 900.0f, [&](float w) {
        measured_at = w;
        return 40.2f;
    });
    EXPECT_FALSE(wraps.fits);
    EXPECT_EQ(wraps.runtime_width, 884);
    EXPECT_EQ(wraps.runtime_min_width, 884);
    EXPECT_EQ(measured_at, 884);
    EXPECT_EQ(wraps.second_row_height, 45);  // ceil(40.2 + 4)
    EXPECT_EQ(menu_bar_height(wraps, {}), 80);
    EXPECT_EQ(menu_bar_runtime_position(wraps, {884, 40}), (element::Point{8, 37}));

    auto short_row = plan_menu_bar(352, {600, 30}, 900.0f, [](float) { return 10.0f; });
    EXPECT_EQ(short_row.second_row_height, 36);
}

TEST(MenuBarPlan, ATallCapacityWrapsEvenWhenWideEnoughOrMeasuredWithoutBound) {
    auto tall = plan_menu_bar(352, {300, 40}, 2000.0f, [](float) { return 40.0f; });
    EXPECT_FALSE(tall.fits);

    auto unbounded = plan_menu_bar(352, {600, 30}, std::nullopt, [](float) { return 0.0f; });
    EXPECT_TRUE(unbounded.fits);
    EXPECT_EQ(unbounded.natural_width, 968);
    EXPECT_EQ(unbounded.available, 968);
    EXPECT_FALSE(plan_menu_bar(352, {600, 36}, std::nullopt, [](float) { return 36.0f; }).fits);

    Limits capped;
    capped.max.height = 50;
    EXPECT_EQ(menu_bar_height(tall, capped), 50);
}

TEST(BeatDisplay, LightsTheBeatOfTheBarAtTheLastRedraw) {
    const base::Instant t0 = base::Instant::now();
    const core::app::BeatDisplayClock clock{std::nullopt, t0, base::Duration::from_millis(500)};
    auto ms = [&](int64_t m) { return t0 + base::Duration::from_millis(static_cast<uint64_t>(m)); };
    struct Case {
        std::optional<core::app::BeatDisplayClock> clock;
        uint8_t fallback;
        std::optional<base::Instant> at;
        std::optional<uint8_t> lit;
    };
    core::app::BeatDisplayClock paused = clock;
    paused.paused_at = ms(600);
    const Case cases[] = {
        {clock, 3, ms(1200), 2},
        {clock, 3, ms(2000), 0},  // the downbeat again
        {clock, 3, t0 - base::Duration::from_millis(300), 0},
        {paused, 3, ms(5000), 1},     // the pause instant's beat
        {clock, 3, std::nullopt, 3},  // first frame: the view state's beat
        {std::nullopt, 1, ms(1200), 1},
        {std::nullopt, 7, ms(1200), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(beat_display_lit(c.clock, c.fallback, c.at), c.lit);
}

TEST(BeatDisplay, FillsOnlyTheLitSquareDownbeatBrighter) {
    auto fills = [](std::optional<uint8_t> lit) {
        std::vector<element::Color> out;
        for (const auto& op : beat_display_drawing(lit).ops)
            if (auto* f = std::get_if<element::FillPath>(&op)) out.push_back(f->color);
        return out;
    };
    const auto unlit = element::Color::rgb8(25, 25, 25);
    EXPECT_EQ(fills(0), (std::vector{element::Color::rgb8(108, 204, 174), unlit, unlit, unlit}));
    EXPECT_EQ(fills(2), (std::vector{unlit, unlit, element::Color::rgb8(67, 114, 100), unlit}));
    EXPECT_EQ(fills(std::nullopt), (std::vector{unlit, unlit, unlit, unlit}));
}

}  // namespace
}  // namespace vantrel::ui::kit
