/*
 * Converts between typed canvas positions and the model's normalized units, and decides whether a
 * typed text is an edit. Text goes through trim, loses at most one unit, and reaches decimal,
 * whose number parse_canvas_coordinate scales, flips for the vertical axis and checks against the
 * range. format_canvas_coordinate runs the other way and rounds to a thousandth of a pixel, so
 * submission sends the shown text back through the parser to recognise a retyped value.
 * current_coordinate reads the value and limits from the shell, and answers only for the
 * coordinate whose editor is open.
 */
#include "ui/shell/mapping_coordinate_policy.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/app/layer_geometry.h"
#include "core/app/mesh_warp.h"
#include "ui/shell/mapping_selection.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

namespace {

// The length of the Unicode white space character `text` starts with, 0 when
// it starts with none.
size_t leading_space(std::string_view t) {
    if (t.empty()) return 0;
    const auto c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // Reads past the end as 0, which matches none of the bytes below, so a multi-byte character
    // cut short counts as no white space.
    const auto b = [&](size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
    if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
        return 3;                                             // U+2000..200A, 2028, 2029, 202F
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// UTF-8 can't be decoded backwards here, so suffixes of one to three bytes are tried, and one
// counts only if a single space fills it exactly. With U+3000 at the end, the suffixes of one and
// two bytes start with a continuation byte and fail, and the third matches. Without the equality,
// " p" would count as space because it starts with one.
size_t trailing_space(std::string_view t) {
    for (size_t n = 1; n <= 3 && n <= t.size(); ++n)
        if (leading_space(t.substr(t.size() - n)) == n) return n;
    return 0;
}

std::string_view trim(std::string_view t) {
    while (size_t n = leading_space(t)) t.remove_prefix(n);
    while (size_t n = trailing_space(t)) t.remove_suffix(n);
    return t;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Sign, digits with an optional point (digits on at least one side), an
// optional exponent: nothing else, so "inf", "nan" and hex are refused.
std::optional<double> decimal(std::string_view t) {
    // The sign is taken off by hand because std::from_chars accepts no leading plus.
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const size_t start = i;
    size_t digits = 0;
    // The decimal magnitude, to tell an overflow from an underflow.
    long magnitude = 0;
    bool nonzero = false;
    while (i < t.size() && digit(t[i])) {
        nonzero = nonzero || t[i] != '0';
        // The magnitude is the power of ten for a number written as 0.d: "480" gives 3, "0.05"
        // gives -1. Leading zeros before the point don't count, and zeros right after it count
        // down until the first other digit.
        if (nonzero) ++magnitude;
        ++i, ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i])) {
            if (!nonzero && t[i] == '0') --magnitude;
            nonzero = nonzero || t[i] != '0';
            ++i, ++digits;
        }
    }
    // Refuses an empty text, a lone sign and a lone point.
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
        size_t exp_digits = 0;
        long exp = 0;
        while (i < t.size() && digit(t[i])) {
            // The cap keeps a long exponent from overflowing the long, and is still far beyond
            // what a double can hold.
            exp = std::min(exp * 10 + (t[i] - '0'), 100000L);
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        magnitude += minus ? -exp : exp;
    }
    // Whatever the grammar did not consume refuses the text: "0x10" stops at the x, and "480pxpx",
    // which loses one unit, stops at the p that is left.
    if (i != t.size()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v);
    // from_chars reports the same error for both directions, so the magnitude decides: "1e400" has
    // 1 + 400 = 401 and is refused, "1e-400" has 1 - 400 = -399 and becomes 0.
    if (ec == std::errc::result_out_of_range) {
        // Too large is infinite, so not a number; too small rounds to zero.
        if (magnitude > 0) return std::nullopt;
        v = 0;
    } else if (ec != std::errc{} || end != t.data() + t.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

}  // namespace

namespace mapping_coordinate_policy {

// For example, 480 on a width of 1920 gives 480 / 1920 * 2 - 1 = -0.5, while 270 on a height of
// 1080 gives 1 - 0.5 = 0.5, since pixels run down and the model runs up. The canvas size is
// checked before the text, so even a percentage, which doesn't divide by it, needs a size other
// than zero.
std::expected<float, CoordinateInputError> parse_canvas_coordinate(std::string_view text,
                                                                   CanvasCoordinateAxis axis,
                                                                   uint32_t canvas_size,
                                                                   float minimum, float maximum) {
    if (canvas_size == 0) return std::unexpected(CoordinateInputError::NoCanvasSize);
    std::string_view t = trim(text);
    double divisor = static_cast<double>(canvas_size);
    // Only one unit is removed, and the match is case-sensitive. The second trim below takes the
    // space out of "25 %", and a bare unit leaves an empty text, which is not a number.
    if (t.ends_with('%')) {
        t.remove_suffix(1);
        divisor = 100.0;
    } else if (t.size() >= 2 && t.ends_with("px")) {
        t.remove_suffix(2);
    }
    const auto number = decimal(trim(t));
    if (!number) return std::unexpected(CoordinateInputError::NotANumber);
    const double share = *number / divisor * 2.0;
    const double v = axis == CanvasCoordinateAxis::Horizontal ? share - 1.0 : 1.0 - share;
    // Both limits are inclusive and compared as doubles before narrowing. The finite check catches
    // a number that overflows in the scaling, such as 1e308 on a canvas of size 1.
    if (!std::isfinite(v) || v < static_cast<double>(minimum) || v > static_cast<double>(maximum))
        return std::unexpected(CoordinateInputError::OutOfRange);
    return static_cast<float>(v);
}

std::optional<std::string> format_canvas_coordinate(float value, CanvasCoordinateAxis axis,
                                                    uint32_t canvas_size) {
    if (!std::isfinite(value) || canvas_size == 0) return std::nullopt;
    const double v = static_cast<double>(value);
    const double s = static_cast<double>(canvas_size);
    const double p =
        axis == CanvasCoordinateAxis::Horizontal ? s * ((v + 1.0) * 0.5) : s * ((-v + 1.0) * 0.5);
    // The fixed three decimals guarantee a point, which stops the loop below: "960.000" shrinks to
    // "960." and then "960", and keeps the zero that belongs to the number.
    std::string text = fmt::format("{:.3f}", p);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    // A position just left of the edge, such as -0.0001, prints as "-0.000" and would otherwise be
    // left as "-0".
    if (text == "-0") text = "0";
    return text;
}

}  // namespace mapping_coordinate_policy

namespace mapping_coordinate_field {

std::optional<std::string> canonical_text(const MappingCoordinateContext& context) {
    auto text = mapping_coordinate_policy::format_canvas_coordinate(context.value, context.axis(),
                                                                    context.canvas_size());
    if (!text) return std::nullopt;
    return *text + " px";
}

Submission submission(const MappingCoordinateContext& context, std::optional<CoordinateRange> range,
                      std::string_view text) {
    using mapping_coordinate_policy::parse_canvas_coordinate;
    if (!range) return Invalid{};
    const auto typed = parse_canvas_coordinate(text, context.axis(), context.canvas_size(),
                                               range->first, range->second);
    if (!typed) return Invalid{};
    // Compares bits, so a text that parses to exactly the stored value is settled without
    // formatting it.
    if (values::same_bits(*typed, context.value)) return Unchanged{};
    // Typing back the shown (rounded) text is no edit.
    if (const auto shown = canonical_text(context)) {
        // The stored value can lie between two roundings: -0.3333333 shows as "640 px", yet 640
        // parses to a float that differs in its last bits. Comparing the typed value with the
        // parsed shown text catches that, so pressing Enter on "640" doesn't nudge the coordinate.
        const auto again = parse_canvas_coordinate(*shown, context.axis(), context.canvas_size(),
                                                   range->first, range->second);
        if (again && values::same_bits(*again, *typed)) return Unchanged{};
    }
    return Changed{*typed};
}

}  // namespace mapping_coordinate_field

std::optional<CurrentCoordinate> current_coordinate(const IcedShell& shell,
                                                    const values::MappingCoordinateField& field) {
    const auto* layer = shell.model.layer(field.layer);
    // The axis indexes two-element positions below, so anything above 1 has to stop here, as a
    // column of 4 or more does for the corners.
    if (!layer || field.axis > 1) return std::nullopt;
    const auto& c = shell.chrome;
    const bool corner_tab = c.layer_tab == values::LayerDockTab::CornerPin;
    const bool mesh_tab = c.layer_tab == values::LayerDockTab::Mesh;
    if (!c.dock_expanded || c.dock_tab != values::WorkspaceDockTab::Layer ||
        !(field.mesh_point ? mesh_tab : corner_tab))
        return std::nullopt;
    if (!field.mesh_point) {
        if (field.column >= 4) return std::nullopt;
        const float v = core::app::layer_corners(*layer)[field.column][field.axis];
        // The range grows to take in a corner already outside it: at -3 it is -3 to 2, so the
        // current position stays valid input.
        return CurrentCoordinate{v, std::min(v, -2.0f), std::max(v, 2.0f)};
    }
    const auto point = selected_mesh_point_info(shell, field.layer);
    // The selection can fall back to the layer's focused point, so a field made for another point
    // must not receive this one's value.
    if (!point || point->column != field.column || point->row != field.row) return std::nullopt;
    // The limits come from the point's base position, not from where it has been moved to.
    const auto bounds = core::app::mesh_warp::mesh_warp_point_axis_bounds(point->base[field.axis]);
    if (!bounds) return std::nullopt;
    return CurrentCoordinate{point->position[field.axis], (*bounds)[0], (*bounds)[1]};
}

}  // namespace vantrel::ui::shell
