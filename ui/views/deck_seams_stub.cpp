// Temporary stand-ins for views other modules build; each shows only that
// its place is there.

#include "ui/kit/widgets.h"
#include "ui/views/deck_seams.h"
#include "ui/views/missing_media_panel.h"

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

Element sources_workspace_view(const shell::IcedShell& shell) {
    Element stand_in = placeholder("sources-stand-in", "Sources", 160);
    auto missing = missing_media_recovery_view(shell);
    if (!missing) return stand_in;
    return Column{
        .children = {std::move(stand_in), std::move(*missing)}, .spacing = 8, .width = fill()};
}
Element sequence_dock_body(const shell::IcedShell&) {
    return placeholder("sequence-stand-in", "Sequence", 160);
}

}  // namespace vantrel::ui::views
