/*
 * Draws the live inputs tab from the shell's current state and keeps nothing between builds. The
 * outer view adds a trademark line below a body that is either an explanation, a list of source
 * cards or a discovery status. Each card resolves one target layer and uses it for all its
 * buttons, while its tile starts a drag that carries the source instead. Presses leave as
 * messages; no layer is changed here.
 */
#include "ui/views/live_sources_view.h"

#include <algorithm>

#include <fmt/format.h>

#include "ui/kit/widgets.h"
#include "ui/views/deck_block.h"
#include "ui/views/menu_bar.h"

namespace vantrel::ui::views {

using namespace element;
namespace act = core::app::action;
using Status = values::LiveSourceDiscoveryStatus::Kind;

namespace {

Element sized(std::string text, float size) {
    return Text{.content = std::move(text), .size = size};
}

Element status_panel(std::string title, std::string line) {
    return kit::inset_card(
        Column{.children = {sized(std::move(title), 13), sized(std::move(line), 11)},
               .spacing = 4,
               .width = fill()});
}

// The order of the checks sets their priority. A build without live inputs is reported first,
// whatever discovery says. Next, known sources are listed even if discovery has trouble, and the
// status fills the tab only when the list is empty.
Element live_sources_view(const shell::IcedShell& shell) {
    const auto& browser = shell.prototype.media_browser;
    const auto& status = shell.ui.live_discovery.status;
    if (!browser.live_inputs_enabled) {
        return kit::inset_card(Column{
            .children =
                {sized("Live inputs unavailable", 13),
                 sized("This build does not include an enabled NDI, Spout, or camera receiver.",
                       11),
                 sized("Use a build with an enabled live-input provider to populate this tab.",
                       11)},
            .spacing = 4,
            .width = fill()});
    }
    if (!browser.live_inputs.empty()) {
        Column cards{.spacing = 6, .width = fill()};
        // Trouble with discovery is shown as a line above the cards rather than in their place, so
        // the sources already listed can still be played, banked or dragged.
        if (status.kind == Status::Degraded) {
            cards.children.push_back(
                Row{.children = {kit::chip("Discovery degraded", kit::BadgeTone::Violet,
                                           FontKind::Default, false),
                                 sized(status.notice, 11)},
                    .spacing = 8,
                    .align_y = Align::Center});
        }
        for (const auto& row : browser.live_inputs)
            cards.children.push_back(live_entry_view(row, shell.ui.selected_target));
        return cards;
    }
    // Reached only with an empty list. Not started and first run share one text, since in both
    // cases no search has finished yet; `Finished` means that a search did complete and found
    // nothing. `Degraded` leaves the switch for the failure panel below, which shows the notice
    // from discovery.
    switch (status.kind) {
        case Status::NotYet:
        case Status::FirstRunning:
            return status_panel("Searching for live sources\u2026",
                                "Available senders appear here and can be played, banked, or "
                                "dragged to a cell.");
        case Status::Finished:
            return status_panel(
                "No live sources found",
                "Discovery completed successfully; waiting for a sender to appear.");
        case Status::Degraded:
            break;
    }
    return status_panel("Live-source discovery failed \u2014 retrying", status.notice);
}

}  // namespace

Element live_entry_view(const view_model::IcedLiveInputEntryState& row,
                        std::optional<base::LayerIndex> selected_target) {
    // The selection may be empty, so the target is settled once against the layer count, and the
    // same result serves the labels, the actions and the test for the Clear button. Text and
    // effect therefore name the same layer.
    const auto target = shell::clamp_selected_target_layer(selected_target, row.layer_count);
    const std::string layer = layer_name(target.get());
    Row chips{.children = {kit::chip(row.backend_label, kit::BadgeTone::Neutral, FontKind::Default,
                                     false)},
              .spacing = 4};
    // Layer indexes start at zero and labels at one, so index 0 reads "L1 assigned". A source on
    // several layers gets one chip for each.
    for (auto l : row.assigned_layers)
        chips.children.push_back(kit::chip(fmt::format("L{} assigned", l.get() + 1),
                                           kit::BadgeTone::Accent, FontKind::Default, false));
    Row buttons{.children = {kit::primary_action_button(fmt::format("Play on {}", layer))
                                 .sends(dispatch_message(act::LoadLiveInput{target, row.source})),
                             kit::action_button(fmt::format("Bank to {}", layer))
                                 .sends(dispatch_message(
                                     act::AddLiveInputToLayerBank{target, row.source}))},
                .spacing = 6};
    // Clear is offered only if the source is assigned to the target layer. With assignments on
    // indexes 0 and 2 and the target at 1, the card shows L1 and L3 chips but no Clear button; the
    // user has to select one of those layers first.
    if (std::find(row.assigned_layers.begin(), row.assigned_layers.end(), target) !=
        row.assigned_layers.end()) {
        buttons.children.push_back(kit::action_button(fmt::format("Clear {}", layer))
                                       .sends(dispatch_message(act::ClearLiveInput{target})));
    }
    // Only the LIVE tile starts a drag, and it does so on press. The buttons lie outside this
    // mouse area, so pressing Play or Bank does not begin one.
    Element tile = Tooltip{
        .content =
            MouseArea{.content = sized("LIVE", 13),
                      .on_press = values::IcedMessage(values::message::LibraryEntryDragStarted{
                          .payload = values::DragPayload(row.source)})},
        .tip = kit::tooltip_card("Drag onto a cell")};
    return Container{
        .child = Row{.children = {std::move(tile),
                                  Row{.children = {sized(row.display_label, 13), std::move(chips)},
                                      .spacing = 4},
                                  std::move(buttons)},
                     .spacing = 12,
                     .align_y = Align::Center},
        .padding = Padding(8),
        .width = fill(),
        .style = ContainerStyle{.text = Color{0.902f, 0.902f, 0.902f, 1.0f},
                                .background = Color{0.180f, 0.170f, 0.190f, 1.0f},
                                .border = Border{.radius = 4}}};
}

// The trademark line depends on live inputs being enabled, not on what was found, so it also
// stands below the searching, empty and failure panels.
Element live_inputs_view(const shell::IcedShell& shell) {
    Column body{.children = {live_sources_view(shell)}, .spacing = 6, .width = fill()};
    if (shell.prototype.media_browser.live_inputs_enabled) {
        body.children.push_back(
            Row{.children = {sized("NDI\u00ae is a registered trademark of Vizrt NDI AB.", 11)},
                .spacing = 8});
    }
    return body;
}

}  // namespace vantrel::ui::views
