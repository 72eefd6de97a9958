/*
 * Builds the menu bar as a tree of elements from the shell's current state, along with the rows,
 * separators and popups that menus are made of. Small functions turn status values into labels and
 * tones; menu_bar_view joins the tabs, the live runtime groups and a capacity description and
 * hands them to MenuBarLayout. The capacity is made from the same helpers as the live groups but
 * lists alternative labels in place of current ones, so a change to a label or spacing has to be
 * made on both sides. Nothing is stored here: clicks, hovers and edits leave as messages.
 */
#include "ui/views/menu_bar.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>

#include "ui/kit/menu_bar_layout.h"
#include "ui/kit/widgets.h"

namespace vantrel::ui::views {

using namespace element;
using core::control_inputs::KeyCommand;
namespace mi = values::menu_interaction;

// Wraps a menu interaction for the view's message type; tabs use it for toggling and switching,
// items for their submenu.
Message menu_message(values::IcedMenuInteraction interaction) {
    return values::IcedMessage(values::message::Menu{std::move(interaction)});
}

// Sends the action as a plain Dispatch, which carries no gesture generation.
Message dispatch_message(core::app::AppAction action) {
    return values::IcedMessage(values::message::Dispatch{std::move(action)});
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a menu is added. The return after it covers values outside the enumeration.
std::string_view menu_label(values::IcedMenu menu) {
    switch (menu) {
        case values::IcedMenu::File:
            return "File";
        case values::IcedMenu::View:
            return "View";
        case values::IcedMenu::Performance:
            return "Performance";
        case values::IcedMenu::Output:
            return "Output";
        case values::IcedMenu::Help:
            return "Help";
    }
    return "";
}

// Widths are fixed by menu and not measured from the text, so a longer label in menu_label needs a
// larger number here.
float menu_tab_width(values::IcedMenu menu) {
    switch (menu) {
        case values::IcedMenu::File:
            return 56;
        case values::IcedMenu::View:
            return 58;
        case values::IcedMenu::Performance:
            return 108;
        case values::IcedMenu::Output:
            return 72;
        case values::IcedMenu::Help:
            return 58;
    }
    return 0;
}

// runtime_bar_capacity walks the whole enumeration through this function, so a label changed here
// reaches the capacity too.
std::string_view output_badge_label(values::OutputBadge badge) {
    using B = values::OutputBadge;
    switch (badge) {
        case B::Live:
            return "Output live";
        case B::Blackout:
            return "Output black";
        case B::Pattern:
            return "Output pattern";
        case B::Frozen:
            return "Output frozen";
        case B::Updating:
            return "Output updating";
        case B::Starting:
            return "Output starting";
        case B::Off:
            return "Output off";
        case B::Unavailable:
            return "No output";
    }
    return "";
}

// A missing output is given the accent tone while one that is merely off is muted, so the two
// differ in more than their text.
kit::BadgeTone output_badge_tone(values::OutputBadge badge) {
    using B = values::OutputBadge;
    switch (badge) {
        case B::Live:
            return tone::GOOD;
        case B::Blackout:
            return tone::BAD;
        case B::Pattern:
        case B::Frozen:
        case B::Unavailable:
            return tone::ACCENT;
        case B::Updating:
        case B::Starting:
            return tone::NEUTRAL;
        case B::Off:
            return tone::MUTED;
    }
    return tone::MUTED;
}

namespace {

// Returns a view into the caller's text, valid only as long as that text is. For " 12 " the first
// non-blank is at 1 and the last at 2, giving a length of 2. Once a non-blank has been found, the
// search from the end must find one as well.
std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace

// Turns typed text into a SetBpm action, or nullopt when it isn't one whole number. "+120" gives
// 120, while "120bpm" is refused because parsing stops before the end. "120,5" is refused too:
// from_chars ignores the locale and takes only a point as the decimal mark.
std::optional<core::app::AppAction> submit_bpm_action(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // from_chars doesn't accept a leading plus. Only one is removed, so "++5" still fails, and a
    // lone "+" leaves nothing to parse and fails as well.
    if (t.front() == '+') t.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return core::app::AppAction(core::app::action::SetBpm{value});
}

// An armed learn wins over the mode, so the button reads "MIDI cancel" whether or not assignment
// mode is on.
std::string_view midi_assignment_button_label(bool learn_armed, bool assignment_mode) {
    if (learn_armed) return "MIDI cancel";
    return assignment_mode ? "MIDI assign on" : "MIDI assign";
}

std::string frame_update_label(std::optional<float> update_avg_ms) {
    if (!update_avg_ms) return "Update —";
    // The order of the arguments to max matters: a NaN compares false and leaves the 0.0, so it
    // reads as 0 ms, as does a negative average.
    const double rounded = std::round(std::max(0.0, static_cast<double>(*update_avg_ms)));
    // Checked before the cast so that the value fits a uint32_t; infinity ends up here too.
    // Rounding comes first: 99999.4 is shown as 99999, while 99999.5 becomes 100000 and gets the
    // capped label.
    if (!(rounded <= 99999.0)) return "Update 99999+ms";
    return fmt::format("Update {}ms", static_cast<uint32_t>(rounded));
}

// The slowest update decides whether the badge shows and in which tone, but its text gives the
// average. With a budget of 16 ms, a maximum of 7 shows nothing (0.44), 8 gives the accent tone
// (0.5) and 15 the bad one (0.94).
std::optional<BadgeSpec> frame_health_badge(const values::FrameHealth& health) {
    // The negated comparison turns away a NaN budget as well as zero and negative ones, so the
    // division below has a positive divisor.
    if (!health.update_max_ms || !(health.frame_budget_ms > 0)) return std::nullopt;
    const float ratio = *health.update_max_ms / health.frame_budget_ms;
    if (!(ratio >= 0.5f)) return std::nullopt;
    return BadgeSpec{frame_update_label(health.update_avg_ms),
                     ratio >= 0.9f ? tone::BAD : tone::ACCENT};
}

// Off gives no badge at all, so runtime_status_group adds nothing to the row for it.
std::optional<BadgeSpec> osc_badge(values::OscClockStatus status) {
    using S = values::OscClockStatus;
    switch (status) {
        case S::Off:
            return std::nullopt;
        case S::Error:
            return BadgeSpec{"OSC error", tone::BAD};
        case S::Listening:
            return BadgeSpec{"OSC ...", tone::NEUTRAL};
        case S::Running:
            return BadgeSpec{"OSC sync", tone::GOOD};
        case S::Stopped:
            return BadgeSpec{"OSC stop", tone::ACCENT};
    }
    return std::nullopt;
}

// A non-finite level has to be caught first, since clamp would let NaN through and converting NaN
// to an integer is undefined. Other levels are limited to 0 to 1, then rounded: 0.426 gives 43,
// and 1.7 gives 100.
uint32_t audio_envelope_percent(float level) {
    if (!std::isfinite(level)) return 0;
    return static_cast<uint32_t>(std::round(std::clamp(level, 0.0f, 1.0f) * 100.0f));
}

// The level is read only when the input is active and an envelope is known; otherwise any number
// can be passed for it.
std::string audio_badge_label(values::AudioInputStatus status, bool envelope_known, float level) {
    using S = values::AudioInputStatus;
    switch (status) {
        case S::Off:
            return "Audio off";
        case S::Error:
            return "Audio error";
        case S::Listening:
            return "Audio ...";
        case S::Active:
            return envelope_known ? fmt::format("Audio {}%", audio_envelope_percent(level))
                                  : "Audio on";
    }
    return "Audio off";
}

kit::BadgeTone audio_badge_tone(values::AudioInputStatus status) {
    using S = values::AudioInputStatus;
    switch (status) {
        case S::Error:
            return tone::BAD;
        case S::Listening:
            return tone::NEUTRAL;
        case S::Active:
            return tone::GOOD;
        case S::Off:
            break;
    }
    return tone::MUTED;
}

std::string key_tooltip(std::string_view text, const core::control_inputs::KeyboardState& keyboard,
                        const KeyCommand& command) {
    // Both checks are needed: a command may have no label, or an empty one, and either way the
    // tooltip stays without the shortcut part.
    if (auto label = keyboard.label_for(command); label && !label->empty())
        return fmt::format("{} · shortcut {}", text, *label);
    return std::string(text);
}

// With no clock, the beat squares show the fallback beat and ask for no timed redraw.
std::optional<core::app::BeatDisplayClock> beat_display_clock(const shell::IcedShell& shell) {
    // A capture run drives time itself: the display then shows the view state's beat.
    if (shell.chrome.capture_run_active) return std::nullopt;
    return shell.tempo.display_clock(shell.model.bpm);
}

namespace {

Element wrap_row(std::vector<Element> items, float spacing) {
    return Wrap{.children = std::move(items), .spacing = spacing};
}

Element bpm_field(std::string value) {
    // Parsed before value is moved into the field below. The submit action is fixed when the
    // element is built, so it belongs to the value shown and not to later typing; an edit has to
    // come back as a new value to change it.
    auto submitted = submit_bpm_action(value);
    const auto field = values::ActiveTextInput::of(values::ActiveTextInput::Kind::Bpm);
    // The submit message is attached even when the text doesn't parse; it then carries no action,
    // only the field. The input callback captures the field by copy because it runs after this
    // function has returned.
    return TextInput{
        .id = "bpm-input",
        .placeholder = "120.00",
        .value = std::move(value),
        .on_input = [field](std::string text) -> Message {
            return values::IcedMessage(values::message::TextInputEdited{
                .action = core::app::action::SetBpmInput{std::move(text)}, .input = field});
        },
        .on_submit = Message(values::IcedMessage(
            values::message::TextInputSubmitted{.action = std::move(submitted), .input = field})),
        .padding = Padding(5, 8),
        .width = fixed(76),
        .style = kit::input_style,
    };
}

// Leaves the button without a message: the live bar adds one with sends, while the capacity uses
// it as it is, with the same padding.
Button midi_button(std::string_view label, bool selected) {
    Button b = kit::selectable_button(std::string(label), selected);
    b.padding = Padding(6, 10);
    return b;
}

Element tap_button() {
    return kit::action_button("Tap").sends(dispatch_message(core::app::action::TapTempo{}));
}

class BeatSquares {
  public:
    // Both callbacks copy the clock, since they outlive this call. Drawing picks the lit square
    // for the given instant, and next_redraw passes on the second part of beat_at as the time to
    // draw again.
    static Element element(std::optional<core::app::BeatDisplayClock> clock, uint8_t fallback) {
        return TimedDrawing{
            .draw =
                [clock, fallback](std::optional<base::Instant> at, Size, DisplayList& out) {
                    out = kit::beat_display_drawing(kit::beat_display_lit(clock, fallback, at));
                },
            .next_redraw = [clock](base::Instant at) -> std::optional<base::Instant> {
                if (!clock) return std::nullopt;
                return clock->beat_at(at).second;
            },
            .width = kit::BEAT_DISPLAY_WIDTH,
            .height = kit::BEAT_DISPLAY_HEIGHT,
        };
    }
};

// Collects the badges that apply now, so the row's length changes with the state. The order
// matches the status part of runtime_bar_capacity: beat, output, MIDI, frame, OSC, audio.
Element runtime_status_group(const shell::IcedShell& shell) {
    const auto& top = shell.prototype.top_bar;
    std::vector<Element> items;
    items.push_back(kit::operator_tooltip(
        beat_indicator(top.beat_of_bar, beat_display_clock(shell)), "Beat of the bar"));
    items.push_back(kit::badge(std::string(output_badge_label(top.output_badge)),
                               output_badge_tone(top.output_badge)));
    if (top.midi_connected)
        items.push_back(
            kit::operator_tooltip(kit::badge("MIDI on", tone::NEUTRAL),
                                  top.midi_activity_label.value_or("No MIDI messages yet")));
    if (auto frame = frame_health_badge(top.frame_health))
        items.push_back(kit::badge(frame->label, frame->tone));
    if (auto osc = osc_badge(top.osc_clock_status))
        items.push_back(kit::badge(osc->label, osc->tone));
    if (top.audio_input_status != values::AudioInputStatus::Off) {
        // Without an analysis the 0 passed as the level never shows, because the label then reads
        // "Audio on".
        const bool known = top.audio_analysis.has_value();
        items.push_back(kit::badge(audio_badge_label(top.audio_input_status, known,
                                                     known ? top.audio_analysis->envelope : 0.0f),
                                   audio_badge_tone(top.audio_input_status)));
    }
    return wrap_row(std::move(items), 6);
}

// Makes one badge for each label and offers them as alternatives for a single place in the row,
// not as a row of badges.
Element badge_choice(const std::vector<std::string>& labels) {
    std::vector<Element> alternatives;
    alternatives.reserve(labels.size());
    for (const auto& l : labels) alternatives.push_back(kit::badge(l, tone::NEUTRAL));
    return CapacityChoice{.alternatives = std::move(alternatives)};
}

Element menu_tab(values::IcedMenu menu, std::optional<values::IcedMenu> open) {
    // An empty optional equals no menu, so no tab counts as open while the menus are closed.
    const bool is_open = open == menu;
    Element tab = Button{
        .content = Text{.content = std::string(menu_label(menu)), .size = 13},
        .on_press = menu_message(mi::ToggleMenu{menu}),
        .padding = Padding(0, 12),
        .width = fixed(menu_tab_width(menu)),
        .height = fill(),
        .style = [is_open](ButtonStatus s) { return kit::menu_tab_button_style(is_open, s); }};
    // Hovering switches menus only while one is open. With File open, entering View sends OpenMenu
    // for View; with none open, the bare button reacts to a press alone.
    if (!open) return tab;
    return MouseArea{.content = std::move(tab), .on_enter = menu_message(mi::OpenMenu{menu})};
}

}  // namespace

// Shared by the live bar and the capacity, so the label and spacing are the same in both.
Element tempo_controls(Element bpm, Element tap) {
    return wrap_row({kit::control_label("Tempo"), std::move(bpm), std::move(tap)}, 6);
}

Element beat_indicator(uint8_t fallback_beat, std::optional<core::app::BeatDisplayClock> clock) {
    return Row{.children = {kit::control_label("Beat"), BeatSquares::element(clock, fallback_beat)},
               .spacing = 6,
               .align_y = Align::Center};
}

// Builds the tempo, MIDI and status groups from the current state. The outer spacing of 10 and the
// status group's 6 are repeated in runtime_bar_capacity and have to stay equal there.
Element runtime_control_groups(const shell::IcedShell& shell) {
    const auto& top = shell.prototype.top_bar;
    const auto& keyboard = shell.keyboard;
    const bool armed = top.midi_learn_message.has_value();
    const bool mode = shell.chrome.midi_assignment_mode;
    Element tempo = tempo_controls(
        bpm_field(top.bpm_input_value),
        kit::operator_tooltip(
            tap_button(),
            key_tooltip("Tap tempo", keyboard, KeyCommand::plain(KeyCommand::Kind::TapTempo))));
    // The button sends the same toggle message under each of its labels, "MIDI cancel" included,
    // and is drawn selected when learn is armed or the mode is on.
    Element midi = kit::operator_tooltip(
        midi_button(midi_assignment_button_label(armed, mode), armed || mode)
            .sends(values::IcedMessage(values::message::ToggleMidiAssignmentMode{})),
        key_tooltip("MIDI assignment mode", keyboard,
                    KeyCommand::plain(KeyCommand::Kind::MidiAssignment)));
    return wrap_row({std::move(tempo), std::move(midi), runtime_status_group(shell)}, 10);
}

// Describes the runtime groups by alternative labels, so it doesn't change with the beat, the
// tempo, the MIDI connection or the frame times. From the shell it reads only whether OSC and
// audio are off.
Element runtime_bar_capacity(const shell::IcedShell& shell) {
    const auto& top = shell.prototype.top_bar;
    std::vector<Element> status;
    // The squares have a fixed width and height, so the beat passed here makes no difference to
    // the space.
    status.push_back(beat_indicator(0, std::nullopt));
    {
        std::vector<std::string> outputs;
        // Relies on the badges being numbered without gaps from 0 with Unavailable last; a badge
        // added after it would be left out.
        for (uint8_t b = 0; b <= static_cast<uint8_t>(values::OutputBadge::Unavailable); ++b)
            outputs.emplace_back(output_badge_label(static_cast<values::OutputBadge>(b)));
        status.push_back(badge_choice(outputs));
    }
    status.push_back(badge_choice({"MIDI off", "MIDI on"}));
    // The frame badge is allowed for even when the live bar hides it. The huge average yields the
    // capped "Update 99999+ms" next to the label for no average.
    status.push_back(badge_choice({frame_update_label(std::nullopt), frame_update_label(1e9f)}));
    if (top.osc_clock_status != values::OscClockStatus::Off)
        status.push_back(badge_choice({"OSC off", "OSC ...", "OSC sync", "OSC stop"}));
    if (top.audio_input_status != values::AudioInputStatus::Off) {
        std::vector<std::string> audio;
        // This loop likewise needs Active to be the last status. The envelope is passed as
        // unknown, which gives "Audio on"; the percentages are added separately below, from 0 to
        // 100.
        for (uint8_t s = 0; s <= static_cast<uint8_t>(values::AudioInputStatus::Active); ++s)
            audio.push_back(audio_badge_label(static_cast<values::AudioInputStatus>(s), false, 0));
        for (uint32_t p = 0; p <= 100; ++p) audio.push_back(fmt::format("Audio {}%", p));
        status.push_back(badge_choice(audio));
    }
    std::vector<Element> midi;
    // These texts and selected flags repeat what midi_assignment_button_label and the live button
    // produce, and must be changed along with them.
    midi.push_back(midi_button("MIDI assign", false));
    midi.push_back(midi_button("MIDI assign on", true));
    midi.push_back(midi_button("MIDI cancel", true));
    // Buttons here send nothing, as this tree only describes space. The BPM field has a fixed
    // width of 76, so its content doesn't affect how much room it takes.
    return WrappingCapacity{
        .children = {tempo_controls(bpm_field({}), kit::action_button("Tap")),
                     CapacityChoice{.alternatives = std::move(midi)},
                     WrappingCapacity{.children = std::move(status), .spacing = 6}},
        .spacing = 10};
}

// Tabs follow the order of ALL_MENUS, and each is told which menu is open so that it can decide
// about hovering. The divider is a separate 1-high strip below the bar.
Element menu_bar_view(const shell::IcedShell& shell) {
    std::vector<Element> tabs;
    for (values::IcedMenu m : ALL_MENUS) tabs.push_back(menu_tab(m, shell.menu.open_menu));
    Element layout = MenuBarLayout{
        .tabs = Row{.children = std::move(tabs), .height = fixed(kit::MENU_TAB_ROW_HEIGHT)},
        .runtime = runtime_control_groups(shell),
        .capacity = runtime_bar_capacity(shell)};
    Element bar =
        Container{.child = std::move(layout), .width = fill(), .style = kit::menu_bar_style()};
    Element divider = Container{.child = Space{},
                                .width = fill(),
                                .height = fixed(1),
                                .style = kit::menu_bar_divider_style()};
    return Container{
        .child = Column{.children = {std::move(bar), std::move(divider)}, .width = fill()},
        .id = "application-menu-bar",
        .width = fill()};
}

// Builds one menu row. Its message may be missing, but entering the row is still reported, because
// the hover area lies around the button.
Element menu_item(std::string label, std::string shortcut, MenuMark mark, bool checked,
                  std::optional<Message> message, std::optional<values::IcedSubmenu> submenu) {
    // The glyph needs both a checked state and a mark kind. Its cell is 18 wide even when empty,
    // so labels line up between marked and unmarked rows.
    std::string glyph;
    if (checked && mark == MenuMark::Check) glyph = "✓";
    if (checked && mark == MenuMark::Radio) glyph = "●";
    Element row =
        Row{.children = {Text{.content = std::move(glyph), .size = 12, .width = fixed(18)},
                         Text{.content = std::move(label), .size = 12, .width = fill()},
                         Text{.content = std::move(shortcut), .size = 11}},
            .spacing = 8,
            .width = fill(),
            .align_y = Align::Center};
    Element button = Button{.content = std::move(row),
                            .on_press = std::move(message),
                            .padding = Padding(6, 8),
                            .width = fill(),
                            .height = fixed(30),
                            .style = [](ButtonStatus s) {
                                ButtonAppearance a = kit::button_style(kit::ButtonKind::Ghost, s);
                                a.border.radius = 4;
                                return a;
                            }};
    // Each row reports its submenu on entry, and one without a submenu reports nullopt.
    return MouseArea{.content = std::move(button),
                     .on_enter = menu_message(mi::SetSubmenu{submenu})};
}

Element menu_separator() {
    return Column{.children = {Space{.height = fixed(4)},
                               Container{.child = Space{},
                                         .width = fill(),
                                         .height = fixed(1),
                                         .style = kit::menu_bar_divider_style()},
                               Space{.height = fixed(4)}},
                  .width = fill()};
}

// The padding of 4 lies inside the fixed width, so a popup 220 wide leaves 212 for its rows, which
// fill that width.
Element popup(std::vector<Element> items, float width) {
    return Container{.child = Column{.children = std::move(items), .width = fill()},
                     .padding = Padding(4),
                     .width = fixed(width),
                     .style = kit::menu_popup_style()};
}

// Places content by spacers, y above it and x to its left, inside a layer that fills the area it
// is given. The offsets therefore count from the top left of that layer.
Element positioned_layer(Element content, float x, float y) {
    return Container{
        .child = Column{.children = {Space{.height = fixed(y)},
                                     Row{.children = {Space{.width = fixed(x)}, std::move(content)},
                                         .width = fill()}},
                        .width = fill(),
                        .height = fill()},
        .width = fill(),
        .height = fill()};
}

}  // namespace vantrel::ui::views
