/*
 * Checks the text conversions in both directions and the rule that tells an edit from retyped
 * text. The first two tests are tables for the parser and the formatter, the third chains the two
 * to show that rounding is stable, and the last runs submission on top of both. Expected values
 * are normalized units, with -1 at the left or bottom edge and 1 at the right or top.
 */
#include "ui/shell/mapping_coordinate_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::ui::shell {
namespace {

using mapping_coordinate_policy::format_canvas_coordinate;
using mapping_coordinate_policy::parse_canvas_coordinate;
constexpr auto H = CanvasCoordinateAxis::Horizontal;
constexpr auto V = CanvasCoordinateAxis::Vertical;
using E = CoordinateInputError;

// Each row gives either the value wanted or the exact error, so a text refused for the wrong
// reason fails too.
TEST(CanvasCoordinateText, ParsesPixelsAndPercentagesOrSaysWhyNot) {
    struct Case {
        std::string text;
        CanvasCoordinateAxis axis;
        uint32_t size;
        float min, max;
        std::expected<float, E> want;
    };
    // Vertical rows run the other way: "25 %" is a quarter down from the top, 1 - 0.5 = 0.5. The
    // two "-0.5%" rows give the same -1.01 and differ only in the minimum, -2 against -1. "2881"
    // comes to about 2.001, just past the limit that "2880" meets.
    const std::vector<Case> cases = {
        {"480", H, 1920, -2, 2, -0.5f},
        {"480 px", H, 1920, -2, 2, -0.5f},
        {"  480px  ", H, 1920, -2, 2, -0.5f},
        {"\u00a0480\u3000px\t", H, 1920, -2, 2, -0.5f},  // Unicode white space
        {"25%", H, 1920, -2, 2, -0.5f},
        {"25 %", V, 1080, -2, 2, 0.5f},
        {"12.5%", H, 1920, -2, 2, -0.75f},
        {"270", V, 1080, -2, 2, 0.5f},
        {".5e3", H, 1000, -2, 2, 0.0f},
        {"+1920.", H, 1920, -2, 2, 1.0f},
        {"-0.5%", H, 1920, -2, 2, -1.01f},
        {"-0.5%", H, 1920, -1, 2, std::unexpected(E::OutOfRange)},
        {"2880", H, 1920, -2, 2, 2.0f},  // the bound itself is accepted
        {"2881", H, 1920, -2, 2, std::unexpected(E::OutOfRange)},
        {"1e308", H, 1, -2, 2, std::unexpected(E::OutOfRange)},  // overflows when converted
        {"1e400", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"px", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"%", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"480 PX", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"PX", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"480pxpx", H, 1920, -2, 2, std::unexpected(E::NotANumber)},  // one unit only
        {"inf", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"NaN", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"0x10", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"1e", H, 1920, -2, 2, std::unexpected(E::NotANumber)},
        {"480", H, 0, -2, 2, std::unexpected(E::NoCanvasSize)},
        {"junk", V, 0, -2, 2, std::unexpected(E::NoCanvasSize)},
    };
    for (const auto& c : cases) {
        const auto got = parse_canvas_coordinate(c.text, c.axis, c.size, c.min, c.max);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << "'" << c.text << "'";
        // The presence check above doesn't stop the test on a mismatch, so value and error are
        // read only where both sides have one.
        if (got && c.want) {
            EXPECT_FLOAT_EQ(*got, *c.want) << "'" << c.text << "'";
        }
        if (!got && !c.want) {
            EXPECT_EQ(got.error(), c.want.error()) << "'" << c.text << "'";
        }
    }
}

// Positions off the canvas are formatted as well: 2 on the vertical axis is 1080 * (-2 + 1) / 2 =
// -540. An empty result is expected just for a value that isn't finite or a canvas of size zero.
TEST(CanvasCoordinateText, FormatsAtMostThreeDecimalsWithoutTrailingZeros) {
    struct Case {
        float value;
        CanvasCoordinateAxis axis;
        uint32_t size;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {-1, H, 1920, "0"},
        {0, H, 1920, "960"},
        {1, H, 1920, "1920"},
        {1, V, 1080, "0"},
        {0.5f, V, 1080, "270"},
        {-1, V, 1080, "1080"},
        {-2, H, 1920, "-960"},
        {2, H, 1920, "2880"},
        {-2, V, 1080, "1620"},
        {2, V, 1080, "-540"},
        {-1.0f + 2.0f * 10.5f / 1920.0f, H, 1920, "10.5"},
        {-1.0f - 1e-7f, H, 1920, "0"},  // a tiny negative position is "0", never "-0"
        {std::numeric_limits<float>::quiet_NaN(), H, 1920, std::nullopt},
        {std::numeric_limits<float>::infinity(), H, 1920, std::nullopt},
        {0, H, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_canvas_coordinate(c.value, c.axis, c.size), c.want) << c.value;
}

// Rounding happens once: the parsed value may differ from the original, but it must format to the
// same text again, or a field could drift with each Enter.
TEST(CanvasCoordinateText, FormattedTextParsesBackToTheSameText) {
    for (float v : {-1.7f, -0.333f, 0.0f, 0.123456f, 0.999f, 1.5f})
        for (auto axis : {H, V}) {
            const uint32_t size = axis == H ? 1920 : 1080;
            const auto text = format_canvas_coordinate(v, axis, size);
            // Stops the test here, because the next line dereferences the text.
            ASSERT_TRUE(text);
            const auto back = parse_canvas_coordinate(*text, axis, size, -2, 2);
            ASSERT_TRUE(back) << *text;
            EXPECT_EQ(format_canvas_coordinate(*back, axis, size), text);
            // A pixel is 2 / size in normalized units, so this allows a thousandth of a pixel,
            // about 0.000001 at 1920. Rounding to three decimals loses at most half of that, which
            // leaves room for float error.
            EXPECT_NEAR(*back, v, 2.0 / size / 1000);
        }
}

// The axis keeps its default; "640 px" below confirms it is the horizontal one, as the same value
// would read "720 px" on the vertical.
MappingCoordinateContext corner_x(float value) {
    MappingCoordinateContext c;
    c.field.canvas_width = 1920;
    c.field.canvas_height = 1080;
    c.value = value;
    return c;
}

TEST(MappingCoordinateField, SubmissionTellsEditsFromRetypedText) {
    using namespace mapping_coordinate_field;
    // Chosen because 640 px parses to a neighbouring float, so these rows reach the comparison
    // with the shown text and not just the one with the stored value.
    const auto ctx = corner_x(-0.3333333f);
    const CoordinateRange range{-2, 2};
    EXPECT_EQ(canonical_text(ctx), "640 px");
    struct Case {
        std::string text;
        std::optional<CoordinateRange> range;
        Submission want;
    };
    // "480 px" and "25%" name the same position, 0.25 * 2 - 1 = -0.5, which a float holds exactly,
    // so comparing for equality is sound.
    const std::vector<Case> cases = {
        {"640 px", range, Unchanged{}},  // the shown text, rounded: no edit
        {"640", range, Unchanged{}},
        {"480 px", range, Changed{-0.5f}},
        {"25%", range, Changed{-0.5f}},
        {"9999", range, Invalid{}},
        {"abc", range, Invalid{}},
        {"480", std::nullopt, Invalid{}},  // no range: nothing can be typed
    };
    for (const auto& c : cases) EXPECT_EQ(submission(ctx, c.range, c.text), c.want) << c.text;
    // A corner dragged to -3 has a range widened to it, so it can be typed back.
    const auto far = corner_x(-3.0f);
    // -1920 / 1920 * 2 - 1 = -3 matches the stored value and sits on the lower limit; with a
    // minimum of -2 the same text would be Invalid.
    EXPECT_EQ(submission(far, CoordinateRange{-3, 2}, "-1920"), Submission(Unchanged{}));
    EXPECT_EQ(canonical_text(corner_x(std::nanf(""))), std::nullopt);
}

}  // namespace
}  // namespace vantrel::ui::shell
