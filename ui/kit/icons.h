#pragma once
// The six icons compiled into the program, drawn on a 512-unit square in
// black and recoloured by the tint they are drawn with.

#include <optional>
#include <string>

#include "ui/element/element.h"

namespace vantrel::ui::kit {

inline constexpr float ICON_UNITS = 512;

// The drawing scaled to `size` logical pixels, every paint in `tint`
// (black when absent). Built once per kind, scaled per call.
element::DisplayList icon_drawing(element::IconKind kind, std::optional<element::Color> tint,
                                  float size);

// The icon at size by size inside a container carrying `id`.
element::Element embedded_svg_icon(element::IconKind kind, std::string id,
                                   std::optional<element::Color> tint, float size);

}  // namespace vantrel::ui::kit
