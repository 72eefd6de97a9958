/*
 * Looks up a layer's title by zero-based index; the returned view points at a string literal and
 * never expires.
 */
#include "ui/shell/view_model.h"

namespace vantrel::ui::shell {

std::string_view layer_title(base::LayerIndex layer) {
    static constexpr std::string_view NAMES[] = {"Layer 1", "Layer 2", "Layer 3", "Layer 4"};
    return layer.get() < std::size(NAMES) ? NAMES[layer.get()] : std::string_view("Unknown Layer");
}

}  // namespace vantrel::ui::shell
