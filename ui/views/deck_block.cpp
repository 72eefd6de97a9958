/*
 * Turns the shell's state into two element trees: the deck, with the scene strip above the
 * performance matrix, and the dock with its tabs. The functions only read the shell; a press on a
 * tab or on the collapse button leaves as a message, and the change shows when the tree is built
 * again from the new state. The selected target button decides the layer whose name the middle tab
 * carries.
 */
#include "ui/views/deck_block.h"

#include "ui/kit/widgets.h"
#include "ui/views/deck_seams.h"
#include "ui/views/region_timing.h"

namespace vantrel::ui::views {

using namespace element;
using values::WorkspaceDockTab;

size_t selected_layer_index(const shell::IcedShell& shell) {
    size_t index = 0;
    for (const auto& t : shell.prototype.top_bar.targets)
        if (t.selected) {
            // The first selected target wins; without the break a later selected one would replace
            // it.
            index = t.layer_index.get();
            break;
        }
    const size_t rows = shell.prototype.deck_transports.size();
    // Needed before the clamp, because `rows - 1` on an unsigned zero would wrap to a huge number.
    // With four rows, a target index of 6 becomes 3.
    if (rows == 0) return 0;
    return std::min(index, rows - 1);
}

// The index counts from zero, so 0 gives "Layer 1" and 3 gives "Layer 4". The limit of four is
// fixed here and does not follow the number of transport rows.
std::string layer_name(size_t index) {
    if (index < 4) return "Layer " + std::to_string(index + 1);
    return "Unknown Layer";
}

namespace {

ContainerStyle band_style() {
    ContainerStyle s;
    s.text = kit::palette::TEXT;
    s.background = Color{0.0863f, 0.0745f, 0.098f, 1};
    s.border = Border{kit::palette::HAIRLINE, 1, kit::radius::SECTION};
    return s;
}

ContainerStyle dock_style() {
    ContainerStyle s;
    s.text = kit::palette::TEXT;
    s.background = kit::palette::PANEL;
    s.border = Border{kit::palette::HAIRLINE, 1, kit::radius::DIALOG};
    return s;
}

}  // namespace

Element performance_overview(const shell::IcedShell& shell) {
    Element strip = Container{
        .child = timed_region(region::DECK_TABS, [&] { return scene_management_strip(shell); }),
        .id = "scene-management-strip",
        .width = fill()};
    // The matrix is built by a callback that receives the available size, and the callback keeps
    // this pointer. The shell must therefore outlive the returned element.
    const shell::IcedShell* s = &shell;
    Element matrix =
        Responsive{.build = [s](Size size) { return performance_matrix_for_width(*s, size.width); },
                   .height_follows_content = true};
    Element band = Container{.child = Column{.children = {std::move(strip), std::move(matrix)},
                                             .spacing = 4,
                                             .width = fill()},
                             .padding = Padding(4),
                             .width = fill(),
                             .style = band_style()};
    return Container{.child = std::move(band), .width = fill()};
}

// Collapsed, the dock is just its header and shrinks to it; expanded, it fills the height and adds
// the body of the selected tab.
Element workspace_dock(const shell::IcedShell& shell) {
    const auto& c = shell.chrome;
    auto segment = [&](std::string label, WorkspaceDockTab tab) -> Element {
        Button b = kit::segmented_button(std::move(label), c.dock_tab == tab);
        b.padding = Padding(5, 10);
        return std::move(b).sends(
            values::IcedMessage(values::message::SelectDockTab{.tab = static_cast<uint8_t>(tab)}));
    };
    Element segments = kit::segmented_control(
        Row{.children = {segment("Sources", WorkspaceDockTab::Sources),
                         segment(layer_name(selected_layer_index(shell)), WorkspaceDockTab::Layer),
                         segment("Sequence", WorkspaceDockTab::Sequence)},
            .spacing = 2,
            .align_y = Align::Center});
    Button collapse = kit::material_tertiary_button(c.dock_expanded ? "Collapse" : "Expand", false);
    collapse.padding = Padding(6, 8);
    Element header = Container{
        .child =
            Row{.children =
                    {std::move(segments), Space{.width = fill()},
                     std::move(collapse).sends(values::IcedMessage(values::message::ToggleSection{
                         .section = static_cast<uint32_t>(values::ShellSection::SourcesDock)}))},
                .spacing = 8,
                .width = fill(),
                .align_y = Align::Center},
        .padding = Padding(4, 8),
        .width = fill(),
        .style = kit::sources_dock_header_style(c.dock_expanded)};
    Column column{.children = {std::move(header)}, .spacing = 6, .width = fill()};
    if (c.dock_expanded) {
        // The column has to fill as well as the container around it, so that the tab body gets the
        // remaining height.
        column.height = fill();
        // Only the chosen tab's body is built; the other two are not in the tree.
        switch (c.dock_tab) {
            case WorkspaceDockTab::Sources:
                column.children.push_back(timed_region(
                    region::LIBRARY_SECTION, [&] { return sources_workspace_view(shell); }));
                break;
            case WorkspaceDockTab::Layer:
                column.children.push_back(timed_region(
                    region::LAYER_EFFECTS, [&] { return selected_layer_dock_body(shell); }));
                break;
            case WorkspaceDockTab::Sequence:
                column.children.push_back(sequence_dock_body(shell));
                break;
        }
    }
    return Container{.child = std::move(column),
                     .id = "workspace-dock",
                     .width = fill(),
                     .height = c.dock_expanded ? fill() : shrink(),
                     .style = dock_style()};
}

}  // namespace vantrel::ui::views
