/*
 * Builds the output-wide control rail as an element tree, reading the shell's state at build time
 * and changing none of it. Sliders and buttons carry a Dispatch message with an AppAction, so a
 * changed value is seen only when the tree is built again. overall_ops_rail waits for the window's
 * width and hands it to overall_ops_rail_layout, which asks overall_ops_inline whether the two
 * control groups share one row or stack. Controls with a MIDI target pass through
 * midi_assignable_control, which may add a badge or assignment buttons beside them.
 */
#include "ui/views/overall_rail.h"

#include <cstdio>

#include "ui/kit/slider_row.h"
#include "ui/kit/widgets.h"
#include "ui/views/deck_seams.h"

namespace vantrel::ui::views {

using namespace element;
using core::app::ClipLaunchMode;
using core::app::ControlTarget;
using core::control_inputs::KeyCommand;

namespace {

Message dispatch(core::app::AppAction a) {
    return values::IcedMessage(values::message::Dispatch{std::move(a)});
}

// Two decimals, so 0.5 reads "0.50". snprintf cuts a longer number to the 32-byte buffer instead
// of overrunning it.
std::string plain_readout(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
    return buf;
}

Element fill_container(Element child, std::string id = {}, Length width = fill()) {
    return Container{.child = std::move(child), .id = std::move(id), .width = width};
}

// One slider from 0 to 1 for an output effect. The param is captured by value because the callback
// runs after this function has returned.
Element effect_cell(const shell::IcedShell& shell, std::string caption,
                    core::app::OutputEffectParam param, ControlTarget target,
                    const view_model::MidiButtonViewData& midi, float amount, std::string id) {
    Element row = kit::SliderRow::make(std::move(caption), 0, 1, amount)
                      .default_value(0)
                      .readout(plain_readout)
                      .view([param](float v) {
                          return dispatch(core::app::action::SetOutputEffect{param, v});
                      });
    // The id sits on the slider's own container, inside the MIDI wrapper, so a lookup by id finds
    // the slider without the assignment buttons.
    Element wrapped = midi_assignable_control(target, midi, shell.chrome.midi_assignment_mode,
                                              fill_container(std::move(row), std::move(id)));
    // Equal portions make the effect cells and the fade cell share the second row evenly, whatever
    // MIDI extras one of them carries.
    return fill_container(std::move(wrapped), {}, fill_portion(1));
}

}  // namespace

std::string_view compact_scene_launch_mode_label(ClipLaunchMode mode) {
    switch (mode) {
        case ClipLaunchMode::Immediate:
            return "Now";
        case ClipLaunchMode::NextBeat:
            return "Beat";
        case ClipLaunchMode::NextBar:
            return "Bar";
    }
    // Reached only by a value outside the three enumerators; it then reads like Immediate.
    return "Now";
}

// One row needs the full width and no MIDI extras, since a badge or Assign button widens its
// control. The limit is inclusive: 1680 passes and 1679 does not. A control that gains a MIDI
// target in this rail needs its binding tested here too.
bool overall_ops_inline(const shell::IcedShell& shell, float width) {
    const auto& x = shell.prototype.crossfader;
    return width >= OVERALL_INLINE_MIN_WIDTH && !shell.chrome.midi_assignment_mode &&
           !x.midi_has_binding && !x.blackout_midi.has_binding && !x.freeze_midi.has_binding &&
           !x.blur_midi.has_binding && !x.bloom_midi.has_binding;
}

// Segments follow the order of the given modes. The button shows the short label and the tooltip
// the full one. An empty list leaves just the caption and an empty segmented control.
Element scene_launch_controls(const std::vector<view_model::IcedLaunchModeButtonState>& modes) {
    Row segments{.spacing = 2};
    for (const auto& m : modes) {
        Button b =
            kit::segmented_button(std::string(compact_scene_launch_mode_label(m.mode)), m.selected);
        // The selected segment sends its mode as well, so pressing it again repeats the same
        // setting and does not switch it off.
        segments.children.push_back(kit::operator_tooltip(
            std::move(b).sends(dispatch(core::app::action::SetSceneLaunchMode{m.mode})), m.label));
    }
    return Row{.children = {kit::control_label("SCENE LAUNCH"),
                            kit::segmented_control(std::move(segments))},
               .spacing = 6,
               .align_y = Align::Center};
}

std::string with_shortcut(std::string text, const std::optional<std::string>& chord) {
    if (!chord) return text;
    return text + " (" + *chord + ")";
}

Element overall_ops_rail_layout(const shell::IcedShell& shell, float width) {
    const bool inline_layout = overall_ops_inline(shell, width);
    const auto& x = shell.prototype.crossfader;
    const bool assign = shell.chrome.midi_assignment_mode;

    Element crossfader_row =
        kit::SliderRow::make("A / B", 0, 1, x.value)
            .readout(plain_readout)
            .prominent()
            .view([](float v) { return dispatch(core::app::action::SetCrossfader{v}); });
    // The crossfader state keeps its MIDI fields loose, unlike the other controls, so they are
    // gathered here by position: label, learning, bound. The last two are both bools, and swapping
    // them would still compile.
    view_model::MidiButtonViewData crossfader_midi{x.midi_button_label, x.midi_is_learning,
                                                   x.midi_has_binding};
    Element crossfader = fill_container(midi_assignable_control(
        ControlTarget::crossfader(), crossfader_midi, assign,
        fill_container(std::move(crossfader_row), "kx-overall-ops-crossfader")));

    // The label and danger state follow the current output, while the action is a plain toggle
    // that carries no target value.
    Element blackout = midi_assignable_control(
        ControlTarget::plain(ControlTarget::Kind::OutputBlackout), x.blackout_midi, assign,
        kit::operator_tooltip(
            kit::danger_toggle_button(x.output_blackout ? "Blackout on" : "Blackout",
                                      x.output_blackout)
                .sends(dispatch(core::app::action::ToggleOutputBlackout{})),
            with_shortcut("Black out the output", shell.keyboard.label_for(KeyCommand::plain(
                                                      KeyCommand::Kind::OutputBlackout)))));
    Element freeze = midi_assignable_control(
        ControlTarget::plain(ControlTarget::Kind::OutputFreeze), x.freeze_midi, assign,
        kit::operator_tooltip(
            kit::danger_toggle_button(x.output_frozen ? "Frozen" : "Freeze", x.output_frozen)
                .sends(dispatch(core::app::action::ToggleOutputFreeze{})),
            with_shortcut(
                "Hold the output on its current frame",
                shell.keyboard.label_for(KeyCommand::plain(KeyCommand::Kind::OutputFreeze)))));

    // Seconds from 0 to 2. This slider has no MIDI target, so it skips midi_assignable_control and
    // plays no part in the inline test.
    Element fade_row =
        kit::SliderRow::make("Fade s", 0, 2, x.clip_fade_seconds)
            .default_value(0)
            .readout(plain_readout)
            .view([](float v) { return dispatch(core::app::action::SetClipFadeSeconds{v}); });
    Element fade = fill_container(
        kit::operator_tooltip(fill_container(std::move(fade_row), "kx-overall-ops-clip-fade"),
                              "Clip replacement fade in seconds; 0 keeps hard cuts"),
        {}, fill_portion(1));

    Element first =
        Row{.children = {kit::control_label("OVERALL"), std::move(crossfader), std::move(blackout),
                         std::move(freeze),
                         scene_launch_controls(shell.prototype.media_browser.scene_launch_modes)},
            .spacing = 8,
            .width = fill(),
            .align_y = Align::Center};
    Element second =
        Row{.children = {effect_cell(shell, "Blur", core::app::OutputEffectParam::Blur,
                                     ControlTarget::plain(ControlTarget::Kind::OutputBlur),
                                     x.blur_midi, x.output_blur, "kx-overall-ops-blur"),
                         effect_cell(shell, "Bloom", core::app::OutputEffectParam::Bloom,
                                     ControlTarget::plain(ControlTarget::Kind::OutputBloom),
                                     x.bloom_midi, x.output_bloom, "kx-overall-ops-bloom"),
                         std::move(fade)},
            .spacing = 16,
            .width = fill(),
            .align_y = Align::Center};
    Element body;
    // Inline, the groups split the free width 3 to 2, so 1000 px would give 600 and 400. Stacked,
    // each group already fills the width by itself.
    if (inline_layout)
        body = Row{.children = {fill_container(std::move(first), {}, fill_portion(3)),
                                fill_container(std::move(second), {}, fill_portion(2))},
                   .spacing = 16,
                   .width = fill(),
                   .align_y = Align::Center};
    else
        body = Column{
            .children = {std::move(first), std::move(second)}, .spacing = 6, .width = fill()};
    ContainerStyle style;
    style.text = kit::palette::TEXT;
    style.background = kit::palette::PANEL;
    style.border = Border{kit::palette::HAIRLINE, 1, kit::radius::SECTION};
    return Container{.child = std::move(body),
                     .id = "overall-ops-rail",
                     .padding = Padding(4, 8),
                     .width = fill(),
                     .style = style};
}

Element overall_ops_rail(const shell::IcedShell& shell) {
    // The builder runs later, when a size is known, and keeps only this pointer. The shell must
    // therefore outlive the returned element.
    const shell::IcedShell* s = &shell;
    return Responsive{.build = [s](Size size) { return overall_ops_rail_layout(*s, size.width); },
                      .height_follows_content = true};
}

}  // namespace vantrel::ui::views
