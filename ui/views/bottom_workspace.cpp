/*
 * Builds the bottom strip of the shell: the program output monitor on the left and the source
 * preview of the selected layer on the right. Both panels are built afresh from the const shell
 * state, and nothing is kept here between builds. Each panel first settles which picture it can
 * show, from a live feed down to a plain text, then fits it to an aspect ratio and wraps it in a
 * titled frame. The monitor also derives the stack of visible layers, which decides between feed
 * and idle label, and lays the handles of an open mapping editor on top.
 */
#include "ui/views/bottom_workspace.h"

#include "ui/views/deck_readouts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/app/clip_bank.h"
#include "ui/kit/drag_ghost.h"
#include "ui/kit/ui_image.h"
#include "ui/kit/widgets.h"
#include "ui/shell/show_program.h"
#include "ui/views/deck_block.h"
#include "ui/views/deck_seams.h"
#include "ui/views/region_timing.h"
#include "ui/views/transport_readout.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::CrossfaderBusAssignment;

namespace {

// The container fills its parent so that there is spare room to centre in; a container shrunk to
// its child would leave the child at the parent's own alignment.
Element centred(Element child, std::string id = {}) {
    return Container{.child = std::move(child),
                     .id = std::move(id),
                     .width = fill(),
                     .height = fill(),
                     .align_x = Align::Center,
                     .align_y = Align::Center};
}

Element source_badge(view_model::LayerSourceState state) {
    using S = view_model::LayerSourceState;
    // The switch has no default branch, so a compiler can warn when a new state is left out. The
    // return after it covers a value outside the named states.
    switch (state) {
        case S::Empty:
            return kit::badge("Empty", kit::BadgeTone::Muted);
        case S::Loading:
            return kit::badge("Loading", kit::BadgeTone::Violet);
        case S::Armed:
            return kit::badge("Armed", kit::BadgeTone::Muted);
        case S::Live:
            return kit::badge("Live", kit::BadgeTone::Accent);
        case S::Error:
            return kit::badge("Error", kit::BadgeTone::Danger);
    }
    return kit::badge("Empty", kit::BadgeTone::Muted);
}

// The kit's panels shrink to their content; in the strip they share its width.
Element filling(Element panel) {
    // An element that is not a Container yields null here and is passed on with its width
    // unchanged.
    if (auto* c = panel.as<Container>()) c->width = fill();
    return panel;
}

}  // namespace

// Returns one text line per visible layer, topmost first. Layers are walked from the bottom up and
// the list is reversed at the end: if layers 0 and 2 have lines, they are collected as 0, 2 and
// returned as 2, 0, with "TOP " put before the line of layer 2.
std::vector<std::string> output_monitor_visible_stack(
    const core::app::AppModel& model,
    const std::vector<view_model::IcedDeckTransportState>& transports) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const base::LayerIndex layer(i);
        // Rows are matched by layer index, not by position, since the list may lack a layer. The
        // bus shown in the row takes precedence, and the model's bus stands in when there is no
        // row.
        auto row = std::find_if(transports.begin(), transports.end(),
                                [&](const auto& t) { return t.layer_index == layer; });
        const auto bus =
            row != transports.end() ? row->crossfader_bus : model.layers[i].crossfader_bus;
        if (auto line = visible_stack_line(model, transports, layer, bus))
            lines.push_back(std::move(*line));
    }
    std::reverse(lines.begin(), lines.end());
    // The prefix goes on after the reversal, when the front is the highest layer. The check is
    // needed because front() on an empty vector is undefined.
    if (!lines.empty()) lines.front() = "TOP " + lines.front();
    return lines;
}

// The layer tab alone is not enough: with the dock collapsed or another workspace tab in front,
// the answer is false even if layer_tab matches.
bool layer_tab_open(const shell::IcedShell& shell, values::LayerDockTab tab) {
    const auto& c = shell.chrome;
    return c.dock_expanded && c.dock_tab == values::WorkspaceDockTab::Layer && c.layer_tab == tab;
}

// Returns the canvas size used for the monitor's shape. Each side is treated on its own: 0 x 2000
// becomes 1920 x 2000, and 16384 x 4096 becomes 8192 x 4096, which is 2:1 instead of 4:1.
std::pair<uint32_t, uint32_t> output_monitor_aspect(const core::app::CompositionCanvas& canvas) {
    // A zero side counts as the default canvas side, as everywhere else.
    const uint32_t w = canvas.width == 0 ? 1920 : std::min<uint32_t>(canvas.width, 8192);
    const uint32_t h = canvas.height == 0 ? 1080 : std::min<uint32_t>(canvas.height, 8192);
    return {std::max(1u, w), std::max(1u, h)};
}

// Fits a picture to width over height, raising a zero side to 1 so the division stays defined. For
// 16 by 9 the ratio is about 1.78, so at the height limit of 420 the picture is about 747 wide.
Element video_preview_surface(Element preview, uint32_t width, uint32_t height) {
    const float aspect =
        static_cast<float>(std::max(1u, width)) / static_cast<float>(std::max(1u, height));
    return AspectFit{
        .content = Container{.child = std::move(preview), .width = fill(), .height = fill()},
        .aspect = aspect,
        .max_height = 420};
}

Element output_monitor_panel(const shell::IcedShell& shell) {
    const auto& chrome = shell.chrome;
    const bool paused = chrome.program_preview_paused;
    Element picture;
    // While paused, no LiveImage is put into the tree, so this panel draws no feed. The editor
    // overlays belong to the other branch and are absent too.
    if (paused) {
        picture = centred(
            Column{.children = {Text{.content = "Preview paused", .size = 12},
                                Text{.content = "Playback and projector output are unaffected.",
                                     .size = 11}},
                   .spacing = 8,
                   .align_x = Align::Center},
            "program-preview-paused");
    } else {
        // The stack is used twice: an empty one keeps the feed out of the picture, and it also
        // selects the idle text. "No visible layers" therefore wins over "Program preview
        // unavailable" when both would apply.
        const auto stack =
            output_monitor_visible_stack(shell.model, shell.prototype.deck_transports);
        // The program needs a feed from the render thread and something to draw.
        const bool program = chrome.program_preview && !stack.empty();
        Element base = program ? Element(LiveImage{.feed = chrome.program_preview})
                               : Element(Container{.child = Space{},
                                                   .id = "program-preview-probe",
                                                   .width = fill(),
                                                   .height = fill(),
                                                   .style = kit::preview_placeholder_style()});
        // While the program runs, a Space takes the place of the label. Leaving it out would move
        // an overlay from index 2 to index 1 whenever the label goes away.
        Element middle =
            program ? Element(Space{})
                    : centred(Text{.content = stack.empty() ? "No visible layers"
                                                            : "Program preview unavailable",
                                   .size = 12,
                                   .color = Color::rgb8(168, 168, 168)},
                              "program-preview-idle");
        std::vector<Element> layers;
        layers.push_back(std::move(base));
        layers.push_back(std::move(middle));
        // The handles of the open mapping editor, third in the stack so their
        // state survives the idle label coming and going.
        const size_t sel = selected_layer_index(shell);
        const auto& warps = shell.prototype.deck_warps;
        auto warp = std::find_if(warps.begin(), warps.end(), [&](const auto& w) {
            return w.layer_index == base::LayerIndex(sel);
        });
        // A selected layer without a warp row gets no overlay. Otherwise at most one is added,
        // because layer_tab holds a single value. The mesh and corner handles also depend on
        // mesh.enabled: with the corner pin tab open and the mesh on, no handles appear.
        if (warp != warps.end()) {
            if (layer_tab_open(shell, values::LayerDockTab::Masks))
                layers.push_back(Container{.child = output_monitor_mask_overlay(shell, *warp),
                                           .id = "mask-monitor-overlay",
                                           .width = fill(),
                                           .height = fill()});
            else if (layer_tab_open(shell, values::LayerDockTab::Mesh) && warp->mesh.enabled)
                layers.push_back(Container{.child = output_monitor_mesh_overlay(shell, *warp),
                                           .id = "mesh-warp-overlay",
                                           .width = fill(),
                                           .height = fill()});
            else if (layer_tab_open(shell, values::LayerDockTab::CornerPin) && !warp->mesh.enabled)
                layers.push_back(Container{.child = output_monitor_corner_overlay(shell, *warp),
                                           .id = "warp-corner-overlay",
                                           .width = fill(),
                                           .height = fill()});
        }
        picture = Stack{.layers = std::move(layers), .width = fill(), .height = fill()};
    }
    // The shape comes from the canvas in both branches, so pausing does not change the proportions
    // of the panel.
    const auto [aw, ah] = output_monitor_aspect(shell.model.composition_canvas);
    Element fitted = video_preview_surface(Container{.child = std::move(picture),
                                                     .id = "output-monitor-preview",
                                                     .width = fill(),
                                                     .height = fill()},
                                           aw, ah);
    // The message names the section to toggle and not the wanted state. The button text follows
    // the paused flag read at the top, so it changes with the next build after that flag does.
    Element toggle = kit::operator_tooltip(
        Container{
            .child =
                kit::action_button(paused ? "Resume preview" : "Pause preview")
                    .sends(values::IcedMessage(values::message::ToggleSection{
                        .section = static_cast<uint32_t>(values::ShellSection::ProgramPreview)})),
            .id = "program-preview-toggle"},
        "Pause only this preview to reduce rendering work; playback and projector output "
        "continue.");
    // The Space between title and button takes up the free width and so pushes the button to the
    // right edge.
    Element header = Row{.children = {Text{.content = "OUTPUT MONITOR", .size = 12},
                                      Space{.width = fill()}, std::move(toggle)},
                         .spacing = 8,
                         .width = fill(),
                         .align_y = Align::Center};
    return filling(kit::workspace_panel_with_header(
        std::move(header), kit::preview_frame("PROGRAM OUTPUT", std::move(fitted))));
}

// Shows the selected layer before its effects, with its title, state, source name and time below.
// All of this hangs on the preview row of that layer; without one, a single line of text replaces
// the picture and the details.
Element layer_preview_panel(const shell::IcedShell& shell) {
    const size_t sel = selected_layer_index(shell);
    const auto& rows = shell.prototype.deck_previews;
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const auto& r) { return r.layer_index == base::LayerIndex(sel); });
    Element body;
    if (row == rows.end()) {
        body = Text{.content = "No selected-layer source preview", .size = 12};
    } else {
        Element preview;
        // The source as it arrives; without a frame, the layer's cached deck preview.
        const std::shared_ptr<const core::app::UiImage> still =
            sel < shell.ui.layers.size() ? shell.ui.layers[sel].ui_image : nullptr;
        // The choices run from best to least. The live feed is used only if it exists and
        // shows_source_frame agrees for this layer. The cached image needs pixels and two non-zero
        // sides. Otherwise a text fills the frame.
        if (shell.chrome.source_preview && shell::shows_source_frame(shell, sel)) {
            preview = LiveImage{.feed = shell.chrome.source_preview};
        } else if (still && still->pixels && still->width && still->height) {
            preview = kit::ui_image_element(*still);
        } else {
            // A layer in any state but Empty shows its status label; an empty one titled "Layer 2"
            // reads "No source on Layer 2".
            std::string text = row->source_state != view_model::LayerSourceState::Empty
                                   ? std::string(row->status_label)
                                   : "No source on " + std::string(row->title);
            preview = centred(
                Text{.content = std::move(text), .size = 12, .color = kit::palette::MUTED_TEXT});
        }
        // The frame is 16 by 9 whatever the shape of the source or the canvas, so the details
        // below do not jump when the selection changes.
        Element framed = kit::preview_frame(
            "SOURCE · PRE-FX", video_preview_surface(Container{.child = std::move(preview),
                                                               .id = "layer-source-preview",
                                                               .width = fill(),
                                                               .height = fill()},
                                                     16, 9));
        // The fixed height keeps the row steady while its children vary: the hint or the source
        // name, and the time, which may be absent.
        Row info{.children = {kit::control_label(std::string(row->title)),
                              source_badge(row->source_state)},
                 .spacing = 8,
                 .height = fixed(22),
                 .align_y = Align::Center};
        if (!row->source) {
            info.children.push_back(
                Text{.content = "Choose media from Sources or drop a file", .size = 12});
        } else {
            Element name = Text{.content = row->source->name, .size = 12};
            // The name is moved into the tooltip, and the tooltip then takes its variable, so one
            // push below serves both cases. A source without a path has nothing to show on hover
            // and stays plain text.
            if (!row->source->path.empty())
                name = Tooltip{.content = std::move(name),
                               .tip = kit::tooltip_card(row->source->path.string())};
            info.children.push_back(std::move(name));
        }
        const auto& transports = shell.prototype.deck_transports;
        auto t = std::find_if(transports.begin(), transports.end(), [&](const auto& r) {
            return r.layer_index == base::LayerIndex(sel);
        });
        if (t != transports.end()) {
            // The index is checked before the slot is read, as the list may be shorter than the
            // selection. A missing or null slot is replaced by a default one, so transport_time
            // always receives a valid pointer. A found slot is shared with the shell, not copied.
            std::shared_ptr<const shell::TransportSlot> slot =
                sel < shell.transport_slots.size() && shell.transport_slots[sel]
                    ? std::shared_ptr<const shell::TransportSlot>(shell.transport_slots[sel])
                    : std::make_shared<const shell::TransportSlot>();
            info.children.push_back(transport_time(std::move(slot), t->time_label, true));
        }
        body =
            Column{.children = {std::move(framed), std::move(info)}, .spacing = 8, .width = fill()};
    }
    // The portion of 2 works together with the 3 of the left column in bottom_workspace; changing
    // one alters the split of the whole strip.
    return Container{.child = filling(kit::workspace_panel("SOURCE PREVIEW", std::move(body))),
                     .id = "bottom-workspace-selected-column",
                     .width = fill_portion(2)};
}

// Builds both columns and joins them. Each timed region wraps just the call that builds its panel,
// so the two are measured apart. With portions 3 and 2 and a gap of 8, a strip 1008 wide gives 600
// to the monitor and 400 to the layer preview.
Element bottom_workspace(const shell::IcedShell& shell) {
    Element monitor =
        timed_region(region::OUTPUT_MONITOR, [&] { return output_monitor_panel(shell); });
    Element left = Container{.child = std::move(monitor),
                             .id = "bottom-workspace-left-column",
                             .width = fill_portion(3)};
    Element right = timed_region(region::LAYER_PREVIEW, [&] { return layer_preview_panel(shell); });
    return Row{.children = {std::move(left), std::move(right)}, .spacing = 8, .width = fill()};
}

}  // namespace vantrel::ui::views
