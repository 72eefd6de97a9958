/*
 * Checks the slider row from its arithmetic up to the elements it builds. Snapping, the default
 * and origin rules and the track proportions run from tables of cases, while the view tests unwrap
 * the returned element tree with as<T>() and read its fields. The style callbacks are called
 * directly with a status, so no rendering is involved.
 */
#include "ui/kit/slider_row.h"

#include <gtest/gtest.h>

#include "ui/kit/palette.h"

namespace vantrel::ui::kit {
namespace {

using namespace element;

// In the -1 to 1 case, -0.333 lies 66.7 steps above the minimum, which rounds to 67 and gives
// -0.33.
TEST(SliderSnapping, LandsOnWholeStepsFromTheMinimum) {
    struct Case {
        float min, max, raw, step, want;
    } cases[] = {
        {0, 1, 0.4349f, SLIDER_STEP, 0.43f},
        {0, 1, 0.435f, SLIDER_STEP, 0.44f},
        {0, 1, 0.43449f, SLIDER_FINE_STEP, 0.434f},
        {0, 1, 0.4346f, SLIDER_FINE_STEP, 0.435f},
        {-1, 1, -0.333f, SLIDER_STEP, -0.33f},
        {0.005f, 1, 0.02f, SLIDER_STEP, 0.025f},  // counted from the minimum, not from zero
        {0, 1, 1.7f, SLIDER_STEP, 1.0f},          // clamped
        {0, 1, -3.0f, SLIDER_STEP, 0.0f},
        {0, 0.995f, 0.999f, SLIDER_STEP, 0.995f},  // the last step would overshoot the maximum
        {2, 2, 5.0f, SLIDER_STEP, 2.0f},           // empty range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.min << ".." << c.max << " raw " << c.raw << " step " << c.step);
        // A tolerance is needed because the float step is not exactly 0.01, so multiples of it
        // differ slightly from the literals.
        EXPECT_NEAR(snap_slider_value(c.min, c.max, c.raw, c.step), c.want, 1e-6);
    }
}

// The first two cases sit on either side of AT_DEFAULT_EPSILON. The rest cover a default on an end
// of the range and no default at all, where the origin is zero or nothing.
TEST(SliderRowFlags, AtDefaultAndOrigin) {
    struct Case {
        float min, max, value;
        std::optional<float> def;
        bool at_default;
        std::optional<float> origin;
    } cases[] = {
        {0, 1, 0.5004f, 0.5f, true, 0.5f},         {0, 1, 0.5006f, 0.5f, false, 0.5f},
        {0, 1, 0.2f, 0.0f, false, std::nullopt},  // default on the minimum, zero not inside
        {-1, 1, 0.2f, -1.0f, false, 0.0f},        // default on the minimum falls back to zero
        {-1, 1, -0.5f, std::nullopt, false, 0.0f}, {0, 2, 1.0f, std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SliderRow r = SliderRow::make("Mix", c.min, c.max, c.value);
        // The setter needs an rvalue and returns the row by value, so the result is assigned back
        // to r.
        if (c.def) r = std::move(r).default_value(*c.def);
        EXPECT_EQ(r.at_default(), c.at_default) << c.value;
        EXPECT_EQ(r.origin(), c.origin) << c.value;
    }
}

// The first row has its default on the maximum and so gets a bare slider; the second has no
// default but spans zero and so gets the stacked form.
TEST(SliderRowView, DimsOnDefaultAndStacksTheOriginTrack) {
    struct Pick {};
    auto readout = [](float v) { return std::to_string(static_cast<int>(v * 100)) + "%"; };
    Element on_default =
        SliderRow::make("Opacity", 0, 1, 1).default_value(1).readout(readout).view([](float) {
            // The type of the message is enough to prove that the callback given to view reaches
            // the slider.
            return Message(Pick{});
        });
    auto& row = *on_default.as<Row>();
    ASSERT_EQ(row.children.size(), 3u);
    EXPECT_EQ(row.children[0].as<Container>()->width, fixed(110));
    auto* slider = row.children[1].as<Slider>();  // no origin: the default sits on the maximum
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->step, SLIDER_STEP);
    EXPECT_EQ(slider->shift_step, SLIDER_FINE_STEP);
    EXPECT_EQ(slider->style(SliderStatus::Active).rail_value, palette::STRONG_HAIRLINE);
    EXPECT_EQ(slider->style(SliderStatus::Active).handle_fill, palette::MUTED_TEXT);
    // The value passed is irrelevant here, as the callback ignores its argument.
    EXPECT_TRUE(slider->on_change(0.3f).holds<Pick>());
    auto* readout_text = row.children[2].as<Container>()->child->as<Text>();
    EXPECT_EQ(readout_text->content, "100%");
    EXPECT_EQ(readout_text->color, palette::MUTED_TEXT);
    EXPECT_EQ(readout_text->font, FontKind::Monospace);

    Element signed_row =
        SliderRow::make("", -1, 1, 2.5f).prominent().readout(readout).view([](float) {
            return Message(Pick{});
        });
    auto& srow = *signed_row.as<Row>();
    ASSERT_EQ(srow.children.size(), 2u);  // an empty label has no caption column
    auto* stack = srow.children[0].as<Stack>();
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->layers.size(), 2u);
    // Layer 1 is the slider; layer 0 is the origin track, seen through the slider's transparent
    // rail.
    auto* top = stack->layers[1].as<Slider>();
    EXPECT_EQ(top->value, 1.0f);  // clamped into the range
    EXPECT_EQ(top->height, 22);
    EXPECT_EQ(top->style(SliderStatus::Active).rail_value, Color::transparent());
    EXPECT_EQ(top->style(SliderStatus::Dragged).handle_border, palette::ACCENT_PRESSED);
    EXPECT_EQ(top->style(SliderStatus::Hovered).handle_radius, 7);
}

// Parts are weights in thousandths with a floor of 1. With value 4 in -1 to 1 the point clamps to
// the right end, so the part after the fill is 1 and not 0.
TEST(OriginTrack, FillRunsFromOriginToValue) {
    struct Case {
        float min, max, value, origin;
        std::array<uint16_t, 3> parts;
    } cases[] = {
        {-1, 1, -0.5f, 0, {250, 250, 500}}, {-1, 1, 0.5f, 0, {500, 250, 250}},
        {0, 1, 0.5f, 0.5f, {500, 1, 500}},  // at the origin the fill is a sliver
        {3, 3, 3, 3, {500, 1, 500}},        // empty range: both in the middle
        {-1, 1, 4, 0, {500, 500, 1}},       // beyond the range: clamped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(origin_track_portions(c.min, c.max, c.value, c.origin), c.parts) << c.value;
    }
    // The same numbers as the first case, now followed through the built elements: outer box, bar,
    // then the row of three parts.
    Element track = origin_track(false, -1, 1, -0.5f, 0);
    auto& box = *track.as<Container>();
    EXPECT_EQ(box.height, fixed(18));
    auto& bar = *box.child->as<Container>();
    EXPECT_EQ(bar.height, fixed(6));
    EXPECT_EQ(bar.padding, Padding(0, 6, 0, 6));
    EXPECT_EQ(bar.style.background, palette::BASE);
    // Index 1 is the fill; its neighbours are empty spaces that only take up their share of the
    // width.
    auto& parts = bar.child->as<Row>()->children;
    EXPECT_EQ(parts[1].as<Container>()->width, fill_portion(250));
    EXPECT_EQ(parts[1].as<Container>()->style.background, palette::ACCENT);
}

}  // namespace
}  // namespace vantrel::ui::kit
