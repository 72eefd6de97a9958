/*
 * Builds the performance matrix: a header of column controls, then for each layer a bus card, its
 * clip cells and a time rail. performance_matrix_for_width picks the scene, the slot count and the
 * density, and passes them down to the rows and cells. Clip cells come from a published row
 * snapshot inside a Lazy keyed by a revision, while the bus card and time rail are built directly
 * from the shell's transport state. Controls send messages and change nothing themselves. The MIDI
 * helpers serve other views as well.
 */
#include "ui/views/performance_matrix.h"
#include "ui/views/deck_readouts.h"
#include "ui/views/view_names.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>

#include "base/text_checks.h"
#include "ui/kit/icons.h"
#include "ui/kit/layout_cache.h"
#include "ui/kit/palette.h"
#include "ui/kit/styles.h"
#include "ui/kit/ui_image.h"
#include "ui/kit/widgets.h"
#include "ui/shell/shell.h"
#include "ui/values/message.h"
#include "ui/views/transport_readout.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::AppAction;
using core::app::ControlTarget;
using core::app::SceneIndex;
using core::app::SlotIndex;

namespace msg = values::message;
namespace pal = kit::palette;

namespace {

Message dispatch(AppAction action) {
    return values::IcedMessage(msg::Dispatch{std::move(action)});
}
Message iced(values::IcedMessage m) {
    return m;
}

Element caption_text(std::string s, float size = 11) {
    return Text{.content = std::move(s), .size = size};
}

// The enabled flag only picks the colour. The caller must also leave on_press unset, or a grey
// icon would still act.
Element icon(IconKind kind, std::string id, bool enabled, float size) {
    return kit::embedded_svg_icon(kind, std::move(id), enabled ? pal::TEXT : pal::DISABLED_TEXT,
                                  size);
}

Element with_id(Element e, std::string id) {
    return Container{.child = std::move(e), .id = std::move(id)};
}

// Changes a to z only. Bytes of multi-byte UTF-8 characters fall outside that range and pass
// through intact, so "é" stays as it is.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Indexes the table with the enum's numeric value, so the table must keep the enum's order: value
// 2 gives "Screen". A value past the end reads "Normal" instead of running off the array.
std::string_view blend_label(act::BlendMode mode) {
    static constexpr std::string_view LABELS[] = {"Normal",  "Additive",   "Screen", "Multiply",
                                                  "Overlay", "Difference", "Mask",   "Luma Key"};
    const auto i = static_cast<size_t>(mode);
    return i < std::size(LABELS) ? LABELS[i] : "Normal";
}

std::string_view crossfader_button_label(act::CrossfaderBusAssignment bus) {
    switch (bus) {
        case act::CrossfaderBusAssignment::A:
            return "Crossfader A";
        case act::CrossfaderBusAssignment::B:
            return "Crossfader B";
        case act::CrossfaderBusAssignment::Through:
            return "No crossfader";
    }
    return "No crossfader";
}

// Cycles A, B, Through and back to A, so one button reaches every assignment in at most two
// presses.
act::CrossfaderBusAssignment next_bus(act::CrossfaderBusAssignment bus) {
    switch (bus) {
        case act::CrossfaderBusAssignment::A:
            return act::CrossfaderBusAssignment::B;
        case act::CrossfaderBusAssignment::B:
            return act::CrossfaderBusAssignment::Through;
        case act::CrossfaderBusAssignment::Through:
            return act::CrossfaderBusAssignment::A;
    }
    return act::CrossfaderBusAssignment::A;
}

// The fixed caption width lines up the values of the ALPHA and BLEND rows beneath each other.
Element bus_readout(std::string label, std::string value) {
    return Row{
        .children = {Container{.child = kit::control_label(std::move(label)), .width = fixed(48)},
                     kit::fact(std::move(value), kit::BadgeTone::Neutral)},
        .spacing = 6,
        .align_y = Align::Center};
}

// Prefers the mix title and falls back to the transport's when the layer has no mix state. Loading
// hides the Auto badge, while Error is decided separately and can stand beside either one.
Element layer_bus_title_row(const view_model::IcedDeckTransportState& t,
                            const view_model::IcedDeckMixFxState* mix) {
    // The fixed height keeps the controls below from shifting as badges come and go.
    Row row{.spacing = 6, .height = fixed(20), .align_y = Align::Center};
    row.children.push_back(caption_text(ascii_upper(mix ? mix->title : t.title), 12));
    if (t.loading_label) {
        row.children.push_back(kit::badge("Loading", kit::BadgeTone::Violet));
    } else if (t.autopilot.is_on()) {
        row.children.push_back(kit::operator_tooltip(
            kit::badge("Auto", kit::BadgeTone::Neutral),
            "Autopilot is launching this layer's cells. Change it on the Playback tab."));
    }
    if (t.error_label)
        row.children.push_back(kit::operator_tooltip(kit::badge("Error", kit::BadgeTone::Danger),
                                                     std::string(*t.error_label)));
    return row;
}

Element hit(Element e) {
    return ControlHitArea{.content = std::move(e)};
}

// Builds play or pause, restart and loop for one layer. The text of play_pause_button_label
// decides both icon and action, so a change to the exact words "Pause" or "Play" must be made here
// too.
Element transport_row(const view_model::IcedDeckTransportState& t) {
    const size_t layer = t.layer_index.get();
    const size_t number = layer + 1;
    const bool enabled = t.video_playback_supported;
    const std::string_view label = t.play_pause_button_label;
    Element content;
    // Play is the default action. A label other than "Pause" or "Play" is shown as text and still
    // sends PlayLayer.
    Message press = dispatch(act::PlayLayer{t.layer_index});
    if (label == "Pause") {
        content = icon(IconKind::Pause, fmt::format("performance-layer-pause-icon-{}", layer),
                       enabled, 13);
        press = dispatch(act::PauseLayer{t.layer_index});
    } else if (label == "Play") {
        content =
            icon(IconKind::Play, fmt::format("performance-layer-play-icon-{}", layer), enabled, 13);
    } else {
        content = caption_text(std::string(label), 12);
    }
    Button play = kit::action_button_content(std::move(content));
    play.width = fill();
    // Without video playback support the button gets no press action, which matches its grey icon.
    if (enabled) play.on_press = press;

    Button restart = kit::action_button_content(
        icon(IconKind::Reset, fmt::format("performance-layer-reset-icon-{}", layer), enabled, 13));
    restart.width = fixed(36);
    if (enabled) restart.on_press = dispatch(act::RestartLayer{t.layer_index});

    // Loop is held back while an autopilot that plays clips to their end is on, even if the video
    // could loop. The tooltip then gives that reason in place of the usual text.
    const bool loop_waits = t.autopilot.is_on() && t.autopilot.plays_to_end();
    const bool loop_enabled = enabled && !loop_waits;
    Button loop = kit::selectable_button_content(
        icon(IconKind::Loop, fmt::format("performance-layer-loop-icon-{}", layer), loop_enabled,
             13),
        t.loop_enabled);
    loop.width = fixed(36);
    // Sends the wanted state, not a flip. Two presses before the next rebuild therefore ask for
    // the same value and do not cancel out.
    if (loop_enabled)
        loop.on_press = dispatch(act::SetLayerLoopEnabled{t.layer_index, !t.loop_enabled});
    const std::string loop_tip =
        loop_waits
            ? std::string("Autopilot plays each clip to its end, so Loop waits until it is off.")
            : fmt::format("{} looping on Layer {}", t.loop_enabled ? "Disable" : "Enable", number);

    return Row{.children = {hit(kit::icon_tooltip(std::move(play),
                                                  fmt::format("{} Layer {}", label, number))),
                            hit(kit::icon_tooltip(
                                std::move(restart),
                                fmt::format("Restart Layer {} from the beginning", number))),
                            hit(kit::icon_tooltip(std::move(loop), loop_tip))},
               .spacing = 4,
               .width = fill(),
               .align_y = Align::Center};
}

// Immediate has no button of its own: it is the state with neither selected. In NextBar mode,
// pressing Bar goes back to Immediate and pressing Beat switches straight to NextBeat.
Element launch_row(base::LayerIndex layer, act::ClipLaunchMode mode) {
    using M = act::ClipLaunchMode;
    const bool beat = mode == M::NextBeat, bar = mode == M::NextBar;
    Button b =
        kit::selectable_button("Beat", beat)
            .sends(dispatch(act::SetLayerClipLaunchMode{layer, beat ? M::Immediate : M::NextBeat}));
    Button r =
        kit::selectable_button("Bar", bar)
            .sends(dispatch(act::SetLayerClipLaunchMode{layer, bar ? M::Immediate : M::NextBar}));
    b.width = fill();
    r.width = fill();
    return Row{
        .children = {Container{.child = std::move(b),
                               .id = fmt::format("performance-layer-launch-{}-beat", layer.get()),
                               .width = fill()},
                     Container{.child = std::move(r),
                               .id = fmt::format("performance-layer-launch-{}-bar", layer.get()),
                               .width = fill()}},
        .spacing = 4,
        .width = fill()};
}

// Both buttons send the opposite of the state they were built from, so the row must be rebuilt
// after a change before a second press can undo the first.
Element toggle_row(const view_model::IcedDeckTransportState& t) {
    Button solo = kit::selectable_button("Solo", t.soloed)
                      .sends(dispatch(act::SetLayerSoloed{t.layer_index, !t.soloed}));
    Button byp = kit::selectable_button("BYP", t.bypassed)
                     .sends(dispatch(act::SetLayerBypassed{t.layer_index, !t.bypassed}));
    solo.width = fill();
    byp.width = fill();
    return Row{.children = {Container{.child = std::move(solo),
                                      .id = fmt::format("performance-layer-solo-toggle-{}",
                                                        t.layer_index.get()),
                                      .width = fill()},
                            Container{.child = std::move(byp), .width = fill()}},
               .spacing = 4,
               .width = fill()};
}

Element image_of(const std::shared_ptr<const ImageData>& handle) {
    Image out = kit::cached_image(handle);
    out.width = fill();
    out.height = fill();
    return out;
}

// Picks the tile by precedence: live preview, thumbnail, "LIVE" text for a live source without an
// image, then a play sign for another clip. An empty slot keeps an empty tile, and the fixed
// height holds the card's layout in each case.
Element clip_matrix_cell(const shell::PerformanceMatrixCellState& cell) {
    const auto& s = cell.slot;
    Element tile;
    if (cell.live_preview)
        tile = image_of(cell.live_preview);
    else if (cell.thumbnail)
        tile = image_of(cell.thumbnail);
    else if (s.is_live)
        tile = Container{.child = Text{.content = "LIVE", .size = 28},
                         .width = fill(),
                         .height = fill(),
                         .align_x = Align::Center,
                         .align_y = Align::Center,
                         .style = kit::live_placeholder_style()};
    else if (s.has_clip)
        tile = Text{.content = "\u25b6", .size = 24};
    return Container{.child = std::move(tile),
                     .width = fill(),
                     .height = fixed(96),
                     .align_x = Align::Center,
                     .align_y = Align::Center,
                     .style = kit::clip_cell_placeholder_style(s.has_clip)};
}

// The drag must still be active as well, so a leftover hover position does not mark a cell once
// the drag has ended.
bool drop_hovers(const shell::PerformanceMatrixRowState& row,
                 const view_model::IcedClipSlotState& s) {
    return row.library_drag_active && row.drop_hover && row.drop_hover->first == s.layer_index &&
           row.drop_hover->second == s.slot_index;
}

// The raw number is compared with literals below, so renumbering the tone enum would change which
// badges are shown and which cells offer Relink.
uint8_t tone_value(const view_model::ClipSlotStatusBadge& b) {
    return static_cast<uint8_t>(b.tone);
}

// A chip slim enough for the cell's 16 px status line.
Element status_chip(std::string label, kit::BadgeTone tone) {
    Element chip = kit::badge(std::move(label), tone);
    // The padding is narrowed only if the badge is a Container at its root; another kind of
    // element is returned as it came.
    if (auto* frame = chip.as<Container>()) frame->padding = Padding(1, 6);
    return chip;
}

// Shows one status at a time, so the order of the branches is the priority: drop hint, live
// problem, slot badge, media preparation, then the detail text.
Element clip_cell_visible_status_badge(const shell::PerformanceMatrixRowState& row,
                                       const view_model::IcedClipSlotState& s) {
    Element status;
    const view_model::ClipSlotStatusBadge* shown = nullptr;
    // Takes the first badge whose tone is not 1, so the order of status_badges matters. The
    // pointer refers into the slot's own list and is used only within this call.
    for (const auto& b : s.status_badges)
        if (tone_value(b) != 1) {
            shown = &b;
            break;
        }
    // The empty-slot test must stay ahead of the badge branch, and the missing-detail test ahead
    // of the last one, which dereferences detail_label. A detail that is just a resolution, such
    // as "1920×1080", is left blank.
    if (drop_hovers(row, s))
        status = status_chip("Drop here", kit::BadgeTone::Accent);
    else if (s.live_problem && s.has_clip)  // before its "Queued": the launch cannot land
        status = status_chip(*s.live_problem, kit::BadgeTone::Danger);
    else if (!s.has_clip)  // the slot's badges speak of other layers' cells
        status = caption_text("");
    else if (shown)
        status = status_chip(shown->label, kit::status_badge_tone(tone_value(*shown)));
    else if ((s.is_live && s.is_active) || !s.detail_label)
        status = caption_text("");
    else if (s.media_prep.kind()) {
        const auto spec = kit::media_prep_badge_spec_for_kind(*s.media_prep.kind());
        status = status_chip(std::string(spec.label), spec.tone);
    } else
        status =
            caption_text(clip_cell_detail_is_resolution(*s.detail_label) ? "" : *s.detail_label);
    // The line keeps its 16 px even when the status is empty, so the header does not jump as the
    // status changes.
    return Container{.child = std::move(status), .height = fixed(16), .align_y = Align::Center};
}

bool has_missing_badge(const view_model::IcedClipSlotState& s) {
    for (const auto& b : s.status_badges)
        if (tone_value(b) == 3) return true;
    return false;
}

// The button stays visible while the output is live but has no press action then. The scene comes
// from the row, because the message needs it beside layer and slot.
Element relink_button(const shell::PerformanceMatrixRowState& row,
                      const view_model::IcedClipSlotState& s) {
    Button relink = kit::action_button("Relink");
    if (!row.output_live)
        relink.on_press =
            iced(msg::BrowseClipSlotRelink{{s.layer_index, SceneIndex(row.scene), s.slot_index}});
    return hit(std::move(relink));
}

// An active clip swaps the emphasis: Play becomes the primary button and Clear a regular one,
// where an idle clip has a regular Play and a secondary Clear.
Element clip_cell_actions(const shell::PerformanceMatrixRowState& row,
                          const shell::PerformanceMatrixCellState& cell, bool compact) {
    const auto& s = cell.slot;
    Button play = s.is_active ? kit::primary_action_button("Play") : kit::action_button("Play");
    play.on_press = dispatch(act::TriggerClipSlot{s.layer_index, s.slot_index});
    Button clear = s.is_active ? kit::action_button("Clear") : kit::matrix_secondary_button();
    clear.on_press = dispatch(act::ClearClipCell{s.layer_index, s.slot_index});
    // The compact card has its reorder controls in the header, so they are added here only in the
    // tall form. Relink comes first in the compact row and last in the tall stack.
    if (compact) {
        Row actions{.spacing = 6, .align_y = Align::Center};
        if (has_missing_badge(s)) actions.children.push_back(relink_button(row, s));
        actions.children.push_back(std::move(play));
        actions.children.push_back(std::move(clear));
        return actions;
    }
    Column stacked{.spacing = 2};
    stacked.children.push_back(Row{.children = {std::move(play), std::move(clear)}, .spacing = 6});
    stacked.children.push_back(clip_cell_reorder_controls(row.scene, row.slot_count, cell));
    if (has_missing_badge(s)) stacked.children.push_back(relink_button(row, s));
    return stacked;
}

// Assembles one card from tile, header, actions and MIDI row. Actions need a clip, but an empty
// slot can still be selected, be a drop target or take a MIDI binding.
Element clip_matrix_cell_card(const shell::PerformanceMatrixRowState& row,
                              const shell::PerformanceMatrixCellState& cell,
                              bool midi_assignment_mode, bool compact) {
    const auto& s = cell.slot;
    Column card{.spacing = 4, .width = fill()};
    card.children.push_back(clip_matrix_cell(cell));
    Row header{.spacing = 4, .width = fill(), .align_y = Align::Center};
    // Slots count from 0 inside and from 1 on screen, padded to two digits: index 0 shows "01" and
    // index 9 shows "10".
    header.children.push_back(kit::chip(
        fmt::format("{:02}", s.slot_index.get() + 1),
        s.has_clip ? kit::BadgeTone::Neutral : kit::BadgeTone::Muted, FontKind::Monospace, true));
    header.children.push_back(clip_cell_visible_status_badge(row, s));
    // The title takes what is left of the card's share and is cut there.
    header.children.push_back(
        Container{.child = caption_text(s.has_clip ? clipped_text(s.label, 22) : std::string()),
                  .width = fill_portion(1)});
    if (compact)
        header.children.push_back(clip_cell_reorder_controls(row.scene, row.slot_count, cell));
    card.children.push_back(std::move(header));
    if (s.has_clip) card.children.push_back(clip_cell_actions(row, cell, compact));
    // Yields nothing for an unbound slot outside assignment mode, and then the card gets no extra
    // child and no extra spacing.
    if (auto midi = midi_assignment_target_row(
            ControlTarget::clip_slot_trigger(s.layer_index, s.slot_index.get()),
            {s.midi_button_label, s.midi_is_learning, s.midi_has_binding}, midi_assignment_mode))
        card.children.push_back(std::move(*midi));
    const values::ClipCellTarget target{s.layer_index, SceneIndex(row.scene), s.slot_index};
    // A press on the card selects its layer; launching the clip is left to the Play button. The
    // fixed height matches the bus card beside it.
    MouseArea area{
        .content = Container{.child = std::move(card),
                             .id = fmt::format("performance-clip-cell-{}-{}", s.layer_index.get(),
                                               s.slot_index.get()),
                             .padding = Padding(8),
                             .width = fill(),
                             .height = fixed(matrix_primary_row_height(compact)),
                             .style = kit::performance_clip_cell_style(s.has_clip, s.is_active)},
        .on_press = dispatch(act::SelectPerformanceTargetLayer{s.layer_index})};
    // Hover messages are attached only during a library drag, so ordinary pointer movement over
    // the matrix sends none. The flag comes from the row snapshot, so a new row version must be
    // published when a drag starts or ends.
    if (row.library_drag_active) {
        area.on_enter = iced(msg::LibraryClipCellDragEntered{target});
        area.on_exit = iced(msg::LibraryClipCellDragExited{target});
    }
    return Container{.child = std::move(area), .width = fill_portion(1)};
}

// The time and the scrubber read the layer's transport slot as they draw, so
// a playing clip's tick needs no rebuild of the row.
Element time_rail(const shell::IcedShell& shell, const view_model::IcedDeckTransportState& t) {
    // A layer with nothing to scrub gets blank space of the same 22 px, so the rows below do not
    // move when a clip is loaded or cleared.
    if (!t.video_playback_supported || !t.scrub_duration_seconds) return Space{.height = fixed(22)};
    const base::LayerIndex layer = t.layer_index;
    std::shared_ptr<const shell::TransportSlot> slot;
    // The slot stays null if the layer has no entry. The label, position and end taken from the
    // transport state are passed along as well.
    if (layer.get() < shell.transport_slots.size()) slot = shell.transport_slots[layer.get()];
    // A negative length becomes 0, and so does NaN, because std::max returns its first argument
    // when the comparison is false.
    const double end = std::max(0.0, *t.scrub_duration_seconds);
    double position = t.scrub_position_seconds.value_or(0.0);
    // NaN or an infinite position starts the scrubber at 0. The value is not limited to the end
    // here.
    position = std::isfinite(position) ? position : 0.0;
    return Row{
        .children = {Container{.child = transport_time(slot, time_rail_label(t.time_label), false),
                               .width = fixed(MATRIX_BUS_WIDTH)},
                     transport_scrubber(layer, std::move(slot), position, end)},
        .spacing = 4,
        .width = fill(),
        .height = fixed(22),
        .align_y = Align::Center};
}

// Searches by layer index instead of trusting the position in the list. The result points into the
// shell's list, so it must not be kept past a change to that list, and it is null for an unknown
// layer.
const view_model::IcedDeckTransportState* transport_of(const shell::IcedShell& shell,
                                                       base::LayerIndex layer) {
    for (const auto& t : shell.prototype.deck_transports)
        if (t.layer_index == layer) return &t;
    return nullptr;
}

const view_model::IcedDeckMixFxState* mix_of(const shell::IcedShell& shell,
                                             base::LayerIndex layer) {
    for (const auto& m : shell.prototype.deck_mix_fx)
        if (m.layer_index == layer) return &m;
    return nullptr;
}

// Moves a whole column one place within the viewed scene. With 4 slots, column 0 has no left move
// and column 3 no right move, since 3 + 1 is not below 4.
Element header_move_button(size_t column, size_t slot_count, size_t scene, bool left,
                           bool stacked) {
    const bool enabled = left ? column > 0 : column + 1 < slot_count;
    const std::string id =
        fmt::format("performance-column-move-{}-icon-{}", left ? "left" : "right", column);
    Element glyph =
        Container{.child = icon(left ? IconKind::MoveLeft : IconKind::MoveRight, id, enabled, 12),
                  .width = fixed(16.5f),
                  .height = fixed(16.5f),
                  .align_x = Align::Center,
                  .align_y = Align::Center};
    Button b = kit::matrix_action_button_content(std::move(glyph));
    b.padding = Padding(6, 10);
    if (stacked) b.width = fill();
    if (enabled) {
        // Worked out only when the move is allowed. For column 0 the unsigned subtraction would
        // wrap to a huge index.
        const size_t to = left ? column - 1 : column + 1;
        b.on_press = dispatch(act::MoveClipSlot{SceneIndex(scene), SlotIndex(column),
                                                SceneIndex(scene), SlotIndex(to)});
    }
    return kit::icon_tooltip(std::move(b), fmt::format("Move column {:02} {} (all layers)",
                                                       column + 1, left ? "left" : "right"));
}

// Narrow headers put Launch above the two arrows, which then share the width. Wide ones put Launch
// between the arrows, where it takes the space they leave.
Element header_card(size_t column, size_t slot_count, size_t scene, bool stacked) {
    Button launch = kit::action_button_content(Text{
        .content = fmt::format("Launch {:02}", column + 1), .size = 12, .align_x = Align::Center});
    launch.width = fill();
    launch.on_press = dispatch(act::TriggerClipColumn{SlotIndex(column)});
    Element body;
    if (stacked) {
        body = Column{
            .children = {std::move(launch),
                         Row{.children = {Container{.child = header_move_button(column, slot_count,
                                                                                scene, true, true),
                                                    .width = fill()},
                                          Container{.child = header_move_button(column, slot_count,
                                                                                scene, false, true),
                                                    .width = fill()}},
                             .spacing = 4,
                             .width = fill(),
                             .align_y = Align::Center}},
            .spacing = 4,
            .width = fill()};
    } else {
        body = Row{.children = {header_move_button(column, slot_count, scene, true, false),
                                std::move(launch),
                                header_move_button(column, slot_count, scene, false, false)},
                   .spacing = 4,
                   .width = fill(),
                   .align_y = Align::Center};
    }
    return Container{.child = std::move(body),
                     .padding = Padding(4, 8),
                     .width = fill_portion(1),
                     .style = kit::matrix_header_style()};
}

}  // namespace

// Shared by the bus card and the clip cards, which keeps a row's bottom edges level. The tall form
// makes room for the reorder controls under the actions.
float matrix_primary_row_height(bool compact) {
    return compact ? 200.0f : 232.0f;
}

// Packs the row version and both display flags into one cache key. Version 3 with both flags on
// gives 3 * 512 + 2 + 1 = 1539. The flags add at most 3, so they cannot run into the next
// version's range. A further input that changes the cells must be added here, or old cells could
// be reused.
uint64_t matrix_row_layout_revision(uint64_t row_version, bool midi_assignment_mode, bool compact) {
    return row_version * 512 + (midi_assignment_mode ? 2 : 0) + (compact ? 1 : 0);
}

// The "--:--.--" placeholder gives an empty string, so no caption stands without a time.
// "00:12.50" becomes "TIME 00:12.50".
std::string time_rail_label(std::string_view time_label) {
    if (time_label == "--:--.--") return {};
    return fmt::format("TIME {}", time_label);
}

// True only for digits, one separator and digits, after trimming the ends. "1920x1080" passes,
// while "1920 x 1080" fails on its inner spaces and "x1080" on its empty left side.
bool clip_cell_detail_is_resolution(std::string_view detail) {
    detail = base::text::trim_unicode_white_space(detail);
    size_t at = detail.find("\u00d7");
    // The multiplication sign takes two bytes in UTF-8 and the plain x one, so sep says how far to
    // skip to reach the second number. In "1920×1080" the sign is at 4 and the height starts at 6.
    size_t sep = 2;
    if (at == std::string_view::npos) {
        at = detail.find('x');
        sep = 1;
    }
    if (at == std::string_view::npos) return false;
    // An empty run counts as no number, because the loop alone would accept it.
    auto digits = [](std::string_view run) {
        if (run.empty()) return false;
        for (char c : run)
            if (c < '0' || c > '9') return false;
        return true;
    };
    return digits(detail.substr(0, at)) && digits(detail.substr(at + sep));
}

// Builds the element id that tests and views use to find a target's Assign button. It depends on
// the text of target.debug(), so a change to that text changes the ids.
std::string midi_assign_id(const ControlTarget& target) {
    // The kind's name in kebab case, then the indices that tell targets of one kind apart.
    const std::string debug = target.debug();
    std::string kind;
    for (char c : debug) {
        // Stops at the first character that is not a letter or digit, which leaves out whatever
        // follows the name, such as index values.
        if (!std::isalnum(static_cast<unsigned char>(c))) break;
        // Each capital starts a new word, except that the first gets no dash: "OutputBlur" becomes
        // "output-blur". The casts to unsigned char are needed because the cctype functions are
        // undefined for negative values.
        if (std::isupper(static_cast<unsigned char>(c))) {
            if (!kind.empty()) kind += '-';
            kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            kind += c;
        }
    }
    using K = ControlTarget::Kind;
    // Layer targets are tested first. Clip slots need both layer and slot to be unique, clip
    // scenes need the scene, and the remaining kinds use their name alone.
    if (target.is_layer_target())
        return fmt::format("midi-assign-{}-{}", kind, target.layer().get());
    if (target.kind() == K::ClipSlotTrigger)
        return fmt::format("midi-assign-{}-{}-{}", kind, target.layer().get(), target.slot());
    if (target.kind() == K::ClipSceneTrigger)
        return fmt::format("midi-assign-{}-{}", kind, target.scene());
    return fmt::format("midi-assign-{}", kind);
}

// Outside assignment mode, a bound target gives a plain badge and an unbound one gives nullopt. In
// the mode a row always comes back, so callers have to handle the empty result only outside it.
std::optional<Element> midi_assignment_target_row(const ControlTarget& target,
                                                  const MidiBindingMark& binding,
                                                  bool assignment_mode) {
    if (!assignment_mode) {
        if (!binding.mapped) return std::nullopt;
        return kit::badge(fmt::format("MIDI {}", binding.label), kit::BadgeTone::Neutral);
    }
    Row row{.spacing = 6, .align_y = Align::Center};
    // The button is shown selected while this target is the one being assigned. Pressing it sends
    // the target itself, and the id around it is what find-by-id lookups use.
    row.children.push_back(with_id(kit::selectable_button("Assign", binding.selected)
                                       .sends(iced(msg::MidiAssignmentTargetSelected{target})),
                                   midi_assign_id(target)));
    // Unmap is offered only where a binding exists; otherwise a muted badge says that there is
    // none.
    if (binding.mapped) {
        row.children.push_back(
            kit::badge(fmt::format("MIDI {}", binding.label), kit::BadgeTone::Neutral));
        row.children.push_back(
            kit::action_button("Unmap").sends(dispatch(act::UnmapMidiTarget{target})));
    } else {
        row.children.push_back(kit::badge("MIDI unmapped", kit::BadgeTone::Muted));
    }
    return row;
}

// Returns the control itself when there is nothing to add, so an unbound control outside
// assignment mode gets no extra wrapper that could alter its layout.
Element midi_assignable_control(const ControlTarget& target, const MidiBindingMark& binding,
                                bool assignment_mode, Element control) {
    auto midi = midi_assignment_target_row(target, binding, assignment_mode);
    if (!midi) return control;
    return Row{
        .children = {std::move(control), std::move(*midi)}, .spacing = 6, .align_y = Align::Center};
}

// Stacks the bus card's controls. The mix pointer may be null, and ALPHA and BLEND then read "--",
// while the other controls need only the transport state.
Element layer_matrix_controls(const view_model::IcedDeckTransportState& t,
                              const view_model::IcedDeckMixFxState* mix,
                              act::ClipLaunchMode launch_mode) {
    // The button names the current bus and sends the next one. It looks selected for A and B, and
    // plain when the layer bypasses the crossfader.
    Button bus =
        kit::selectable_button(std::string(crossfader_button_label(t.crossfader_bus)),
                               t.crossfader_bus != act::CrossfaderBusAssignment::Through)
            .sends(dispatch(act::SetLayerCrossfaderBus{t.layer_index, next_bus(t.crossfader_bus)}));
    bus.width = fill();
    std::string alpha = "--", blend = "--";
    if (mix) {
        // NaN is replaced before the clamp, since std::clamp would hand it on and converting NaN
        // to int is undefined. An opacity of 0.456 becomes 45.6 and reads "46%".
        const float o = std::isnan(mix->opacity) ? 0.0f : std::clamp(mix->opacity, 0.0f, 1.0f);
        alpha = fmt::format("{}%", static_cast<int>(std::round(o * 100.0f)));
        blend = std::string(blend_label(mix->blend_mode));
    }
    return Column{.children = {layer_bus_title_row(t, mix), transport_row(t),
                               launch_row(t.layer_index, launch_mode), toggle_row(t),
                               std::move(bus), bus_readout("ALPHA", std::move(alpha)),
                               bus_readout("BLEND", std::move(blend))},
                  .spacing = 4,
                  .width = fill()};
}

// Moves one clip within its own layer, unlike the header arrows, which move the column on all
// layers. The viewed scene is passed in because the slot state used here supplies only layer and
// slot.
Element clip_cell_reorder_controls(size_t viewed_scene, size_t slot_count,
                                   const shell::PerformanceMatrixCellState& cell) {
    const auto& s = cell.slot;
    const size_t layer = s.layer_index.get(), slot = s.slot_index.get();
    auto move = [&](bool left) -> Element {
        // Adding 1 to the slot, rather than subtracting from the count, keeps the test right for a
        // count of 0, where the unsigned value would wrap.
        const bool enabled = left ? slot > 0 : slot + 1 < slot_count;
        const std::string id = fmt::format("performance-clip-move-{}-icon-{}-{}",
                                           left ? "left" : "right", layer, slot);
        Button b = kit::matrix_action_button_content(
            icon(left ? IconKind::MoveLeft : IconKind::MoveRight, id, enabled, 12));
        b.padding = Padding(2, 4);
        // The target slot is computed only for an allowed move, so slot - 1 is never taken from
        // slot 0.
        if (enabled)
            b.on_press =
                dispatch(act::MoveClipCell{s.layer_index, SceneIndex(viewed_scene), s.slot_index,
                                           SlotIndex(left ? slot - 1 : slot + 1)});
        return hit(kit::icon_tooltip(
            std::move(b), fmt::format("Move clip {:02} {} on Layer {} (this layer only)", slot + 1,
                                      left ? "left" : "right", layer + 1)));
    };
    return Container{
        .child = Row{.children = {move(true), move(false)}, .spacing = 2, .align_y = Align::Center},
        .padding = Padding(2),
        .style = kit::matrix_action_group_style()};
}

Element performance_matrix_cells_row(const shell::PerformanceMatrixRowState& row,
                                     bool midi_assignment_mode, bool compact) {
    Row cells{.spacing = MATRIX_SPACING, .width = fill()};
    for (const auto& cell : row.cells)
        cells.children.push_back(clip_matrix_cell_card(row, cell, midi_assignment_mode, compact));
    return cells;
}

// Joins a layer's bus card, its cached cells and its time rail. Cell content comes from
// matrix_rows and bus content from the transport, so the layer must exist in both.
Element performance_matrix_row(const shell::IcedShell& shell, base::LayerIndex layer,
                               bool compact) {
    const auto* transport = transport_of(shell, layer);
    // A layer without a published row or transport state becomes an empty text. The bounds test
    // also protects the index used just below.
    if (layer.get() >= shell.matrix_rows.size() || !transport) return Text{};
    const auto& published = shell.matrix_rows[layer.get()];
    const bool midi_mode = shell.midi_assignment_mode;
    // Holding the shared pointer keeps this snapshot alive for the deferred build, even if a newer
    // row is published in the meantime.
    std::shared_ptr<const shell::PerformanceMatrixRowState> state = published.get();
    const uint64_t revision = matrix_row_layout_revision(published.version(), midi_mode, compact);
    // The key lets unchanged cells be reused. The lambda captures by value and must not reach into
    // the shell, because it can run after this function returns and because shell state outside
    // the key would not trigger a rebuild.
    Lazy cells{.key = revision, .build = [state, midi_mode, compact, revision] {
                   return CachedLayout{
                       .content = performance_matrix_cells_row(*state, midi_mode, compact),
                       .revision = revision,
                       .hit_key = kit::PERFORMANCE_MATRIX_ROWS_LAYOUT.hit,
                       .miss_key = kit::PERFORMANCE_MATRIX_ROWS_LAYOUT.miss};
               }};
    const auto* model_layer = shell.model.layer(layer);
    // A layer unknown to the model is shown as Immediate, which leaves both Beat and Bar
    // unselected.
    const auto launch_mode =
        model_layer ? model_layer->clip_launch_mode : act::ClipLaunchMode::Immediate;
    // The bus card stays outside the Lazy, so play state, loop or opacity changes show up without
    // a new row version. Pressing the card selects the layer, just as the clip cards do.
    Element bus = MouseArea{
        .content =
            Container{
                .child = kit::selectable_inset_card(
                    layer_matrix_controls(*transport, mix_of(shell, layer), launch_mode), false),
                .id = fmt::format("performance-layer-bus-{}", layer.get()),
                .padding = Padding(4),
                .width = fixed(MATRIX_BUS_WIDTH),
                .height = fixed(matrix_primary_row_height(compact)),
                .style = kit::layer_bus_style(transport->selected_target)},
        .on_press = dispatch(act::SelectPerformanceTargetLayer{layer})};
    Row main{.children = {std::move(bus), Container{.child = std::move(cells), .width = fill()}},
             .spacing = MATRIX_SPACING,
             .width = fill()};
    return Column{.children = {std::move(main), time_rail(shell, *transport)},
                  .spacing = MATRIX_SPACING,
                  .width = fill()};
}

// Tells whether the columns at their fit width no longer fit beside the bus. An exact fit still
// counts as fitting. With no slots, or with a NaN width, the answer is the unstacked form.
bool performance_matrix_header_is_stacked(size_t slot_count, float available_width) {
    if (slot_count == 0 || std::isnan(available_width)) return false;
    return MATRIX_BUS_WIDTH + MATRIX_COLUMN_FIT_WIDTH * static_cast<float>(slot_count) >
           available_width;
}

// The corner card has the bus column's width and the cards use the same spacing as the cells, so
// each header stands over its own column. Scene 0 is shown as "SCENE 1".
Element performance_matrix_header_for_width(size_t viewed_scene, size_t slot_count, bool stacked) {
    Element corner = Container{
        .child = Row{.children = {caption_text("LAYER BUS"),
                                  kit::metric_badge(fmt::format("SCENE {}", viewed_scene + 1),
                                                    kit::BadgeTone::Neutral)},
                     .spacing = 6,
                     .align_y = Align::Center},
        .padding = Padding(4, 8),
        .width = fixed(MATRIX_BUS_WIDTH),
        .align_y = Align::Center,
        .style = kit::matrix_header_style()};
    Row cards{.spacing = MATRIX_SPACING, .width = fill()};
    for (size_t column = 0; column < slot_count; ++column)
        cards.children.push_back(header_card(column, slot_count, viewed_scene, stacked));
    return Row{.children = {std::move(corner), std::move(cards)},
               .spacing = MATRIX_SPACING,
               .width = fill(),
               .align_y = Align::Center};
}

// Entry point for a given width. Slot count and stacking are worked out once here, so the header
// and the rows agree on the density.
Element performance_matrix_for_width(const shell::IcedShell& shell, float available_width) {
    const size_t scene = shell.ui.active_scene.get();
    const size_t slot_count = shell::active_clip_slot_count(scene);
    const bool stacked = performance_matrix_header_is_stacked(slot_count, available_width);
    Column matrix{.spacing = MATRIX_SPACING, .width = fill()};
    matrix.children.push_back(performance_matrix_header_for_width(scene, slot_count, stacked));
    // Goes from the highest layer down, so the last layer is drawn at the top: three layers come
    // out as 2, 1, 0. The test comes before the decrement, so the unsigned counter ends cleanly
    // and an empty list adds no rows. A stacked header goes with the tall, non-compact rows.
    for (size_t i = shell.prototype.deck_transports.size(); i-- > 0;)
        matrix.children.push_back(performance_matrix_row(shell, base::LayerIndex(i), !stacked));
    return matrix;
}

}  // namespace vantrel::ui::views
