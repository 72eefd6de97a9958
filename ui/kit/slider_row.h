#pragma once
// The labelled slider row: caption, slider, readout. A row that knows its
// default dims on it; a range that straddles an origin fills from the origin.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "ui/element/element.h"

namespace vantrel::ui::kit {

inline constexpr float SLIDER_STEP = 0.01f;
inline constexpr float SLIDER_FINE_STEP = 0.001f;
inline constexpr float AT_DEFAULT_EPSILON = 0.0005f;

struct SliderMetrics {
    float row_height;
    float handle_radius;
    float caption_width;
    float track_inset;
};
SliderMetrics slider_metrics(bool prominent);

// A dragged value on whole steps counted from the minimum, inside the range.
float snap_slider_value(float min, float max, float raw, float step);

class SliderRow {
  public:
    static SliderRow make(std::string label, float min, float max, float value);
    SliderRow default_value(float d) &&;
    SliderRow readout(std::function<std::string(float)> f) &&;
    SliderRow prominent() &&;

    bool at_default() const;
    // The default when strictly inside the range, else zero when strictly
    // inside, else none.
    std::optional<float> origin() const;

    element::Element view(element::MessageFn<float> on_change) const;
    element::Element view_with_readout(element::MessageFn<float> on_change,
                                       element::Element readout) const;

    std::string label;
    float min = 0;
    float max = 1;
    float value = 0;
    std::optional<float> default_;
    std::function<std::string(float)> readout_fn;
    bool prominent_ = false;
};

// The three proportional parts of an origin track: before the fill, the fill, after.
std::array<uint16_t, 3> origin_track_portions(float min, float max, float value, float origin);
element::Element origin_track(bool prominent, float min, float max, float value, float origin);

element::SliderAppearance slider_style(bool prominent, bool at_default,
                                       element::SliderStatus status);
element::SliderAppearance origin_slider_style(bool prominent, bool at_default,
                                              element::SliderStatus status);
element::SliderAppearance standard_slider_style(element::SliderStatus status);

}  // namespace vantrel::ui::kit
