// Temporary stand-ins for views other modules build; each shows only that
// its place is there.

#include "ui/kit/widgets.h"
#include "ui/views/deck_seams.h"
#include "ui/views/live_sources_view.h"

namespace vantrel::ui::views {

using namespace element;

namespace {
Element placeholder(std::string id, std::string label, float height) {
    return Container{
        .child = Text{.content = std::move(label), .size = 12, .color = kit::palette::MUTED_TEXT},
        .id = std::move(id),
        .padding = Padding(8),
        .width = fill(),
        .height = fixed(height),
        .align_x = Align::Center,
        .align_y = Align::Center,
        .style = kit::preview_placeholder_style()};
}
}  // namespace

Element live_sources_body(const shell::IcedShell& shell) {
    return live_inputs_view(shell);
}

}  // namespace vantrel::ui::views
