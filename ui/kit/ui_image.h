#pragma once
// A picture of the model as an element.

#include "ui/element/element.h"

namespace vantrel::core::app {
struct UiImage;
}

namespace vantrel::ui::kit {

// A picture of the model filling its cell; the same shared pixels keep the
// same identity, so an unchanged frame is not uploaded again.
element::Image ui_image_element(const core::app::UiImage& image);

}  // namespace vantrel::ui::kit
