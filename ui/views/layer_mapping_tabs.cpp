// Stand-ins until the mapping editors' pages exist: a grey label each.

#include "ui/views/layer_mapping_tabs.h"

#include "ui/kit/palette.h"

namespace vantrel::ui::views {

namespace {
element::Element stand_in(std::string label) {
    return element::Text{
        .content = std::move(label), .size = 12, .color = ui::kit::palette::MUTED_TEXT};
}
}  // namespace

element::Element corner_pin_tab_body(const shell::IcedShell&) {
    return stand_in("Corner pin");
}
element::Element mesh_tab_body(const shell::IcedShell&) {
    return stand_in("Mesh");
}
element::Element masks_tab_body(const shell::IcedShell&) {
    return stand_in("Masks");
}

}  // namespace vantrel::ui::views
