/*
 * Builds one labelled slider row out of elements and works out the colours and track proportions
 * it draws with. A row is assembled by chained rvalue calls, then view formats the readout and
 * hands over to view_with_readout, which asks origin whether to use a plain slider or a slider
 * stacked over origin_track. The style functions hold no state: they take the prominent and
 * at-default flags plus the slider status, so the element keeps drawing correctly without the row.
 * slider_metrics feeds both the layout and the handle, which keeps track, handle and row height in
 * agreement.
 */
#include "ui/kit/slider_row.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/palette.h"

namespace vantrel::ui::kit {

using namespace element;
using namespace palette;

// Values follow the field order of SliderMetrics. A prominent row is taller with a larger handle,
// but its caption column is narrower, 74 against 110.
SliderMetrics slider_metrics(bool prominent) {
    return prominent ? SliderMetrics{22, 7, 74, 7} : SliderMetrics{18, 6, 110, 6};
}

float snap_slider_value(float min, float max, float raw, float step) {
    // Written as a negation so that a NaN bound also lands here, along with empty and reversed
    // ranges. Past this point min < max holds, which std::clamp needs.
    if (!(max > min)) return min;
    // std::clamp would pass NaN straight through, so it is caught first.
    if (std::isnan(raw)) return min;
    float v = std::clamp(raw, min, max);
    if (step > 0) {
        // In double, so 0.001 steps over a wide range land on the step exactly.
        double steps = std::round((static_cast<double>(v) - min) / step);
        // Steps count from min: with min 0.005, step 0.01 and raw 0.02 the distance is 1.5 steps,
        // rounds to 2 and gives 0.025.
        v = static_cast<float>(min + steps * step);
    }
    // Rounding up can pass the end when the range is not a whole number of steps: 0 to 0.995
    // rounds to 100 steps, or 1.0, and is brought back to 0.995.
    return std::clamp(v, min, max);
}

SliderRow SliderRow::make(std::string label, float min, float max, float value) {
    SliderRow r;
    r.label = std::move(label);
    r.min = min;
    r.max = max;
    r.value = value;
    return r;
}

// Callable only on an rvalue, so a named row must be passed through std::move and assigned back.
SliderRow SliderRow::default_value(float d) && {
    default_ = d;
    return std::move(*this);
}
SliderRow SliderRow::readout(std::function<std::string(float)> f) && {
    readout_fn = std::move(f);
    return std::move(*this);
}
SliderRow SliderRow::prominent() && {
    prominent_ = true;
    return std::move(*this);
}

bool SliderRow::at_default() const {
    // Without a default this is false, so such a row never dims. With 0.5 as default, 0.5004
    // counts as default and 0.5006 does not.
    return default_ && std::fabs(value - *default_) < AT_DEFAULT_EPSILON;
}

std::optional<float> SliderRow::origin() const {
    if (default_ && min < *default_ && *default_ < max) return default_;
    if (min < 0 && 0 < max) return 0.0f;
    return std::nullopt;
}

// The text colour is settled here, so a caller that supplies its own readout to view_with_readout
// must dim it itself.
Element SliderRow::view(MessageFn<float> on_change) const {
    Text t{.content = readout_fn ? readout_fn(value) : std::string(),
           .size = text_size::CAPTION,
           .font = FontKind::Monospace,
           .color = at_default() ? MUTED_TEXT : TEXT};
    return view_with_readout(std::move(on_change),
                             Container{.child = std::move(t), .width = fixed(52)});
}

Element SliderRow::view_with_readout(MessageFn<float> on_change, Element readout) const {
    const SliderMetrics m = slider_metrics(prominent_);
    const bool dim = at_default();
    const std::optional<float> o = origin();
    // Copied to a local so the style lambdas capture plain bools and not this; the element may
    // then outlive the row.
    const bool prom = prominent_;
    Slider slider{.min = min,
                  .max = max,
                  .value = std::clamp(value, std::min(min, max), std::max(min, max)),
                  .step = SLIDER_STEP,
                  .shift_step = SLIDER_FINE_STEP,
                  .on_change = std::move(on_change),
                  .width = fill(),
                  .height = m.row_height};
    // Both branches set the style before moving the slider into body.
    Element body;
    if (o) {
        slider.style = [prom, dim](SliderStatus s) { return origin_slider_style(prom, dim, s); };
        // The track is the first layer and the slider the second, so the handle lies over the
        // fill.
        body = Stack{.layers = {origin_track(prom, min, max, value, *o), std::move(slider)},
                     .width = fill(),
                     .height = fixed(m.row_height)};
    } else {
        slider.style = [prom, dim](SliderStatus s) { return slider_style(prom, dim, s); };
        body = std::move(slider);
    }
    Row row{.spacing = 8, .width = fill(), .align_y = Align::Center};
    // An empty label adds no child at all, so the slider then becomes the first child of the row.
    if (!label.empty()) {
        Text caption{.content = label, .size = text_size::CAPTION, .color = MUTED_TEXT};
        row.children.push_back(
            Container{.child = std::move(caption), .width = fixed(m.caption_width)});
    }
    row.children.push_back(std::move(body));
    row.children.push_back(std::move(readout));
    return row;
}

std::array<uint16_t, 3> origin_track_portions(float min, float max, float value, float origin) {
    float span = max - min;
    // An empty, reversed or NaN span keeps both points in the middle, which avoids dividing by
    // zero and yields 500, 1, 500.
    float po = 0.5f, pv = 0.5f;
    if (span > 0) {
        po = (origin - min) / span;
        pv = (value - min) / span;
    }
    // NaN becomes 0 because converting NaN to an integer in portion would be undefined.
    auto unit = [](float p) { return std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f); };
    po = unit(po);
    pv = unit(pv);
    // Sorting the two points lets the fill run either way. For -1 to 1 with origin 0 and value
    // -0.5 they are 0.5 and 0.25, giving 250, 250, 500.
    float lo = std::min(po, pv), hi = std::max(po, pv);
    auto portion = [](float x) {
        float r = std::round(x * 1000);
        // Each part is at least 1, so the three can add up to slightly more than 1000; they are
        // relative weights, not thousandths.
        return static_cast<uint16_t>(std::clamp(r, 1.0f, 65535.0f));
    };
    return {portion(lo), portion(hi - lo), portion(1 - hi)};
}

Element origin_track(bool prominent, float min, float max, float value, float origin) {
    const SliderMetrics m = slider_metrics(prominent);
    auto parts = origin_track_portions(min, max, value, origin);
    ContainerStyle fill_style;
    fill_style.background = ACCENT;
    fill_style.border = Border{Color::transparent(), 0, 2};
    Row fill_row{.children = {Space{.width = fill_portion(parts[0]), .height = fill()},
                              Container{.child = Space{},
                                        .width = fill_portion(parts[1]),
                                        .height = fill(),
                                        .style = fill_style},
                              Space{.width = fill_portion(parts[2]), .height = fill()}},
                 .width = fill(),
                 .height = fill()};
    ContainerStyle bar_style;
    bar_style.background = BASE;
    bar_style.border = Border{HAIRLINE, 1, 2};
    // The padding uses the same handle radius that handle_look sets, so the inset of the fill
    // grows with the handle.
    Container bar{.child = std::move(fill_row),
                  .padding = Padding(0, m.handle_radius, 0, m.handle_radius),
                  .width = fill(),
                  .height = fixed(6),
                  .style = bar_style};
    return Container{.child = std::move(bar),
                     .width = fill(),
                     .height = fixed(m.row_height),
                     .align_y = Align::Center};
}

namespace {

// Shared by both slider styles so the handle looks the same over either track. The muted fill
// applies only at rest; hovering or dragging a row at its default brings back the full text
// colour.
void handle_look(SliderAppearance& a, bool prominent, bool at_default, SliderStatus s) {
    a.handle_radius = slider_metrics(prominent).handle_radius;
    a.handle_fill = at_default && s == SliderStatus::Active ? MUTED_TEXT : TEXT;
    switch (s) {
        case SliderStatus::Active:
            a.handle_border = at_default ? STRONG_HAIRLINE : ACCENT;
            break;
        case SliderStatus::Hovered:
            a.handle_border = TEXT;
            break;
        case SliderStatus::Dragged:
            a.handle_border = ACCENT_PRESSED;
            break;
    }
    a.handle_border_width = 1;
}

}  // namespace

SliderAppearance slider_style(bool prominent, bool at_default, SliderStatus s) {
    SliderAppearance a;
    a.rail_value = at_default ? STRONG_HAIRLINE : ACCENT;
    a.rail_other = BASE;
    a.rail_width = 6;
    a.rail_border = Border{HAIRLINE, 1, 2};
    handle_look(a, prominent, at_default, s);
    return a;
}

// The rail is transparent so that the origin track underneath shows through. Its width of 6 equals
// the height of the bar in origin_track.
SliderAppearance origin_slider_style(bool prominent, bool at_default, SliderStatus s) {
    SliderAppearance a;
    a.rail_value = Color::transparent();
    a.rail_other = Color::transparent();
    a.rail_width = 6;
    a.rail_border = Border{Color::transparent(), 0, 2};
    handle_look(a, prominent, at_default, s);
    return a;
}

SliderAppearance standard_slider_style(SliderStatus s) {
    return slider_style(false, false, s);
}

}  // namespace vantrel::ui::kit
