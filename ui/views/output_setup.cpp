/*
 * Builds the output setup panel from sidebar data and a range status, holding no state of its own.
 * sidebar_view picks one of three tab builders, which nest elements whose buttons and inputs carry
 * the messages to send. output_range_status condenses the shell's range requests and answers into
 * the status that the calibration tab draws. Canvas sizes typed as text pass through
 * submit_composition_canvas_action, which decides whether there is anything to apply. The small
 * functions in between turn enum values into badge tones and short words.
 */
#include "ui/views/output_setup.h"

#include <fmt/format.h>

#include "ui/kit/widgets.h"
#include "ui/views/menu_bar.h"

namespace vantrel::ui::views {

using namespace element;
namespace act = core::app::action;
using view_model::CompositionCanvasViewData;
using view_model::IcedSidebarState;

namespace {

// Tells whether s starts with a UTF-8 encoded white-space character and writes its length in bytes
// (1, 2 or 3) to len. On false len keeps its old value, so it is to be read after true.
bool is_unicode_space_prefix(std::string_view s, size_t& len) {
    // char may be signed, and then a byte such as 0xC2 would be negative and match none of the
    // constants below.
    const auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return false;
    if (u(0) == ' ' || (u(0) >= 0x09 && u(0) <= 0x0D)) return len = 1, true;
    // U+0085, U+00A0
    if (s.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return len = 2, true;
    if (s.size() >= 3) {
        // Joins 4, 6 and 6 payload bits into the code point. U+2003 is E2 80 83, which gives
        // 0x2000 + 0 + 3 = 0x2003.
        const uint32_t cp = ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
        if ((u(0) & 0xF0) == 0xE0 &&
            (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
             cp == 0x202F || cp == 0x205F || cp == 0x3000))
            return len = 3, true;
    }
    return false;
}

// Tries the last 1, 2 and 3 bytes. The match has to fill the whole tail: for " a" the two-byte
// tail starts with a space, but got is 1 and not 2, so that space isn't taken for a trailing one.
// A trailing U+3000 (E3 80 80) is found at length 3.
bool is_unicode_space_suffix(std::string_view s, size_t& len) {
    for (size_t n : {size_t(1), size_t(2), size_t(3)}) {
        if (s.size() < n) break;
        size_t got = 0;
        if (is_unicode_space_prefix(s.substr(s.size() - n), got) && got == n) return len = n, true;
    }
    return false;
}

// Returns a view into the caller's storage, so that has to outlive the result. Text made up of
// white space ends up empty, where both helpers return false and the loops stop.
std::string_view trim_unicode(std::string_view s) {
    size_t n = 0;
    while (is_unicode_space_prefix(s, n)) s.remove_prefix(n);
    while (is_unicode_space_suffix(s, n)) s.remove_suffix(n);
    return s;
}

// Reads a decimal number of up to 32 bits, allowing outer white space and one leading plus: "
// +1080 " gives 1080. Blank text, a lone plus, a minus sign, a decimal point or a space between
// digits gives nullopt. Zero passes here and is turned down by the caller.
std::optional<uint32_t> parse_u32(std::string_view text) {
    std::string_view t = trim_unicode(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        // The check after each digit keeps v at or below 4294967295 before the next one, so the
        // 64-bit product can't wrap. 4294967296 is turned down at its tenth digit.
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

Text text(std::string s, float size = 12) {
    return Text{.content = std::move(s), .size = size};
}
Text title(std::string s) {
    return text(std::move(s), 13);
}

Element section(std::vector<Element> rows) {
    return kit::dialog_section(Column{.children = std::move(rows), .spacing = 6, .width = fill()});
}

// Facts continue on a further line rather than being cut at the dialog's
// edge: the output facts of a small canvas on a wide display run long.
Element facts_row(std::vector<Element> items) {
    return Wrap{.children = std::move(items), .spacing = 12, .align_y = Align::Center};
}

Element plain_row(std::vector<Element> items) {
    return Row{.children = std::move(items), .spacing = 6, .align_y = Align::Center};
}

Element tab_body(std::vector<Element> sections) {
    return Container{
        .child = Column{.children = std::move(sections), .spacing = 8, .width = fill()},
        .padding = Padding(0, 10, 0, 0),
        .width = fill()};
}

// Returns a Button and not an Element, so callers can still set the padding or attach a message.
Button selected_button(std::string label, bool selected) {
    return kit::selectable_button(std::move(label), selected);
}

Element on_off_chip(bool on) {
    return kit::badge(on ? "On" : "Off", on ? tone::ACCENT : tone::MUTED);
}

}  // namespace

// Both texts have to parse to a number above zero: 1920 and 1080 give a canvas of that size, 1920
// and 0 give nullopt. No upper limit is checked here beyond the 32-bit range.
std::optional<core::app::AppAction> submit_composition_canvas_action(std::string_view width_text,
                                                                     std::string_view height_text) {
    auto w = parse_u32(width_text), h = parse_u32(height_text);
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
    return core::app::AppAction(act::SetCompositionCanvas{core::app::CompositionCanvas{*w, *h}});
}

namespace {

// The driver kind keeps its message. For the other three the kind alone selects a fixed text
// later, so their message is dropped.
OutputRangeErrorView error_view(const output::OutputRangeError& e) {
    using K = output::OutputRangeError::Kind;
    using V = OutputRangeErrorView::Kind;
    switch (e.kind) {
        case K::NeedsNvidia:
            return {V::NeedsNvidia, {}};
        case K::OtherGpu:
            return {V::OtherGpu, {}};
        case K::Rejected:
            return {V::Rejected, {}};
        case K::Driver:
            break;
    }
    return {V::Driver, e.message};
}

// A state without a current range is not an error: it becomes an observation without a value, for
// which the view shows "Driver default" and leaves both ranges open to choose.
std::variant<OutputRangeObserved, OutputRangeErrorView> outcome_view(
    const output::OutputRangeOutcome& outcome) {
    if (const auto* e = std::get_if<output::OutputRangeError>(&outcome)) return error_view(*e);
    const auto& state = std::get<output::OutputRangeState>(outcome);
    if (!state.current) return OutputRangeObserved{};
    return OutputRangeObserved{*state.current == output::OutputRange::Full
                                   ? OutputRangeValue::Full
                                   : OutputRangeValue::Limited};
}

}  // namespace

// First settles which display and phase to report, then what is known of that display. A pending
// request goes before the target, so the status stays with the display being worked on even if the
// target differs. With neither, the default status is returned.
OutputRangeStatus output_range_status(const shell::IcedShell& shell) {
    const auto& range = shell.output_range;
    OutputRangeStatus status;
    if (const auto& pending = range.pending()) {
        status.display = pending->display;
        // A pending request without a range to apply is a query, hence CHECKING.
        status.phase = !pending->apply ? OutputRangeStatus::CHECKING
                       : *pending->apply == output::OutputRange::Full
                           ? OutputRangeStatus::SWITCHING_TO_FULL
                           : OutputRangeStatus::SWITCHING_TO_LIMITED;
    } else if (range.target()) {
        status.display = *range.target();
        status.phase = OutputRangeStatus::IDLE;
    } else {
        return status;
    }
    const auto& observed = range.observed();
    // An answer about another display says nothing about this one, so the status then has a
    // display and a phase but no observed range.
    if (!observed || observed->display != status.display) return status;
    // The latest answer is what the display is now: a change reads back its
    // range, a failed change leaves the read-back standing.
    const output::OutputRangeOutcome* now = nullptr;
    // Suppose the query read Limited and a switch to Full was then rejected. The applied answer
    // holds an error, so the query is used and Limited stays as the observed range. Without a
    // usable answer of either sort, observed stays empty.
    if (observed->latest_was_apply && observed->applied &&
        std::holds_alternative<output::OutputRangeState>(*observed->applied))
        now = &*observed->applied;
    else if (observed->query)
        now = &*observed->query;
    if (now) status.observed = outcome_view(*now);
    // In the same example this adds Rejected next to the observed Limited, so the view can show
    // both. Once a query is the latest answer, the old failure is no longer reported.
    if (observed->latest_was_apply && observed->applied)
        if (const auto* e = std::get_if<output::OutputRangeError>(&*observed->applied))
            status.last_change_error = error_view(*e);
    return status;
}

std::string_view output_range_pending_copy(uint8_t phase) {
    switch (phase) {
        case OutputRangeStatus::SWITCHING_TO_FULL:
            return "Switching to full range. The display may blink.";
        case OutputRangeStatus::SWITCHING_TO_LIMITED:
            return "Switching to limited range. The display may blink.";
        case OutputRangeStatus::CHECKING:
            return "Checking the NVIDIA driver…";
        default:
            return "";
    }
}

// The switch has no default, so a compiler can warn when a kind is added; the return after it
// serves values outside the enum.
std::string output_range_error_copy(const OutputRangeErrorView& e) {
    using K = OutputRangeErrorView::Kind;
    switch (e.kind) {
        case K::NeedsNvidia:
            return "Needs an NVIDIA GPU. Set the range in your GPU's control panel.";
        case K::OtherGpu:
            return "This display runs through another GPU, usually Intel on laptops. Set the range "
                   "in that GPU's "
                   "control panel.";
        case K::Rejected:
            return "The display or its connection doesn't accept that range.";
        case K::Driver:
            return fmt::format("NVIDIA driver error: {}", e.message);
    }
    return {};
}

std::string_view calibration_overlay_setup_copy(bool shown) {
    return shown ? "Grid/crosshair/safe-area/active marker/border visible on output"
                 : "Calibration guides hidden from output";
}

std::string_view black_level_pattern_setup_copy(bool shown) {
    return shown ? "Pattern replaces the output. If the left half of a row vanishes, the display "
                   "wants Limited "
                   "range. If every step shows but black looks grey, it wants Full."
                 : "Near-black and near-white steps for checking the output range";
}

// Goes by number, so the tones hang on the order of the enumerators: moving them changes colours
// without a compile error.
kit::BadgeTone composition_canvas_template_tone(view_model::CompositionCanvasTemplateKind kind) {
    switch (static_cast<uint8_t>(kind)) {
        case 0:
            return tone::NEUTRAL;
        case 1:
            return tone::GOOD;
        default:
            return tone::MUTED;
    }
}

kit::BadgeTone composition_canvas_orientation_tone(view_model::CompositionCanvasOrientation o) {
    using O = view_model::CompositionCanvasOrientation;
    return o == O::Landscape ? tone::NEUTRAL : o == O::Portrait ? tone::ACCENT : tone::MUTED;
}

// Unknown is muted, a match is good and the rest is neutral, so a differing aspect isn't marked as
// bad. The tones for bars, coverage and fit below follow the same pattern.
kit::BadgeTone composition_canvas_output_aspect_relation_tone(
    view_model::CompositionCanvasOutputAspectRelation r) {
    using R = view_model::CompositionCanvasOutputAspectRelation;
    return r == R::Unavailable ? tone::MUTED : r == R::Matches ? tone::GOOD : tone::NEUTRAL;
}

kit::BadgeTone composition_canvas_scale_mode_tone(view_model::CompositionCanvasScaleMode m) {
    using M = view_model::CompositionCanvasScaleMode;
    switch (m) {
        case M::Unavailable:
            return tone::MUTED;
        case M::Native:
            return tone::GOOD;
        case M::Downscale:
            return tone::NEUTRAL;
        case M::Upscale:
            return tone::ACCENT;
    }
    return tone::MUTED;
}

// Whatever is neither Standard nor High falls to BAD, unlike the neutral fallback of its
// neighbours, so a level added later would show as bad until it is handled here.
kit::BadgeTone composition_canvas_pixel_budget_tone(view_model::CompositionCanvasPixelBudget b) {
    using B = view_model::CompositionCanvasPixelBudget;
    return b == B::Standard ? tone::NEUTRAL : b == B::High ? tone::ACCENT : tone::BAD;
}

kit::BadgeTone composition_canvas_output_bars_tone(
    view_model::CompositionCanvasOutputBars::Kind k) {
    using K = view_model::CompositionCanvasOutputBars::Kind;
    return k == K::Unknown ? tone::MUTED : k == K::None ? tone::GOOD : tone::NEUTRAL;
}

kit::BadgeTone composition_canvas_output_coverage_tone(
    view_model::CompositionCanvasOutputCoverage::Kind k) {
    using K = view_model::CompositionCanvasOutputCoverage::Kind;
    return k == K::Unknown ? tone::MUTED : k == K::Full ? tone::GOOD : tone::NEUTRAL;
}

kit::BadgeTone composition_canvas_output_fit_tone(view_model::CompositionCanvasOutputFit fit) {
    using F = view_model::CompositionCanvasOutputFit;
    return fit == F::Unavailable ? tone::MUTED : fit == F::Fills ? tone::GOOD : tone::NEUTRAL;
}

// The last branch is the status that the short label calls "Clamp"; the two functions have to
// change together when a status is added.
kit::BadgeTone composition_canvas_input_status_tone(values::CompositionCanvasInputStatus s) {
    using S = values::CompositionCanvasInputStatus;
    return s == S::Invalid ? tone::BAD : s == S::Ready ? tone::GOOD : tone::ACCENT;
}

std::string_view composition_canvas_output_fit_short_label(
    view_model::CompositionCanvasOutputFit fit) {
    using F = view_model::CompositionCanvasOutputFit;
    switch (fit) {
        case F::Unavailable:
            return "Auto";
        case F::Fills:
            return "Fill";
        case F::Letterbox:
            return "Letterbox";
        case F::Pillarbox:
            return "Pillarbox";
    }
    return "Auto";
}

std::string_view composition_canvas_output_bars_short_label(
    view_model::CompositionCanvasOutputBars::Kind k) {
    using K = view_model::CompositionCanvasOutputBars::Kind;
    switch (k) {
        case K::Unknown:
            return "Bars?";
        case K::None:
            return "No bars";
        case K::Vertical:
            return "V bars";
        case K::Horizontal:
            return "H bars";
        case K::Both:
            return "Bars";
    }
    return "Bars?";
}

std::string_view composition_canvas_input_status_short_label(
    values::CompositionCanvasInputStatus s) {
    using S = values::CompositionCanvasInputStatus;
    return s == S::Invalid ? "Invalid" : s == S::Ready ? "Ready" : "Clamp";
}

// Sends the opposite of the state it was drawn with as an explicit value, not as a toggle: with
// Mirror H enabled the label reads "Mirror H on" and a press sends {true, false}. The Container is
// there to carry the widget id.
Element overall_mirror_toggle(std::string label, bool horizontal, bool enabled,
                              std::string widget_id) {
    Button b = selected_button(enabled ? label + " on" : label, enabled);
    b.padding = Padding(6, 10);
    return Container{
        .child = std::move(b).sends(dispatch_message(act::SetOverallMirror{horizontal, !enabled})),
        .id = std::move(widget_id)};
}

namespace {

// With Full in force and no request pending, Full is drawn selected and can't be pressed, while
// Limited can. With no known range both can be pressed. During a request neither can, so a second
// change isn't started from here.
Element range_button(std::string label, OutputRangeValue value,
                     std::optional<OutputRangeValue> current, uint8_t phase) {
    const bool idle = phase == OutputRangeStatus::IDLE;
    const bool selected = current == value;
    const bool enabled = current ? idle && !selected : idle;
    Button b = selected_button(std::move(label), selected);
    b.padding = Padding(6, 10);
    if (enabled)
        b.on_press = values::IcedMessage(
            values::message::ApplyOutputRange{.range = static_cast<uint8_t>(value)});
    return b;
}

}  // namespace

// An error in the observed slot takes the place of the buttons, so no range can be chosen then. A
// failed change doesn't remove them by itself; it adds a line at the end.
Element output_range_view(const OutputRangeStatus& status) {
    std::vector<Element> rows;
    rows.push_back(plain_row({text("Output range"), kit::fact(status.display, tone::MUTED)}));
    // Relies on numbering: CHECKING and both SWITCHING phases have to lie below IDLE, or their
    // text is left out.
    if (status.phase < OutputRangeStatus::IDLE)
        rows.push_back(text(std::string(output_range_pending_copy(status.phase))));
    if (status.observed) {
        if (const auto* state = std::get_if<OutputRangeObserved>(&*status.observed)) {
            std::vector<Element> buttons = {
                range_button("Full", OutputRangeValue::Full, state->current, status.phase),
                range_button("Limited", OutputRangeValue::Limited, state->current, status.phase)};
            if (!state->current) buttons.push_back(kit::badge("Driver default", tone::MUTED));
            rows.push_back(plain_row(std::move(buttons)));
            rows.push_back(text("Changes the whole display and stays after Vantrel closes.", 11));
        } else {
            rows.push_back(
                text(output_range_error_copy(std::get<OutputRangeErrorView>(*status.observed))));
        }
    }
    if (status.last_change_error)
        rows.push_back(text(fmt::format("Couldn't change it. {}",
                                        output_range_error_copy(*status.last_change_error))));
    return Column{.children = std::move(rows), .spacing = 6, .width = fill()};
}

// Whether the output can be switched or reopened is decided in the sidebar data. A button that
// isn't allowed is still drawn but gets no on_press, so it sends nothing.
Element output_setup_output_tab(const IcedSidebarState& d) {
    std::vector<Element> present{text("Present")};
    // The cast carries the policy over by number, so the view data and the core enum have to agree
    // on the numbering. The same goes for the enable action below.
    for (const auto& o : d.present_policy_options)
        present.push_back(selected_button(o.label, o.selected)
                              .sends(dispatch_message(act::SelectOutputPresentPolicy{
                                  static_cast<core::app::OutputPresentPolicy>(o.policy)})));
    Button toggle = kit::action_button(std::string(d.enable_button_label));
    if (d.enable_button_enabled)
        toggle.on_press = dispatch_message(act::SetOutput{
            static_cast<core::app::OutputAction>(static_cast<uint8_t>(d.enable_action))});
    Button reopen = kit::action_button("Reopen output");
    if (d.reopen_button_enabled)
        reopen.on_press = dispatch_message(act::SetOutput{core::app::OutputAction::Reopen});
    Element output = section({
        plain_row({kit::badge(d.output_enabled ? "Enabled" : "Disabled",
                              d.output_enabled ? tone::GOOD : tone::MUTED),
                   kit::badge(d.output_available ? "Display available" : "No display",
                              d.output_available ? tone::NEUTRAL : tone::ACCENT)}),
        plain_row({std::move(toggle), std::move(reopen)}),
        text(d.output_status_label),
        plain_row(std::move(present)),
    });

    // Auto sends nullopt in place of a monitor id. Its highlight depends on the selected label
    // being exactly "Auto", so that wording has to change on both sides together.
    std::vector<Element> monitors{
        selected_button("Auto", d.selected_output_label == "Auto")
            .sends(dispatch_message(act::SelectOutputMonitor{std::nullopt}))};
    for (const auto& m : d.output_monitors)
        monitors.push_back(selected_button(m.label, m.selected)
                               .sends(dispatch_message(act::SelectOutputMonitor{m.id})));
    Element monitor_section = section({
        plain_row({title("Monitors"), text(fmt::format("Selected: {}", d.selected_output_label))}),
        Wrap{.children = std::move(monitors), .spacing = 6},
    });

    std::vector<Element> debug{title("Debug")};
    for (const auto& r : d.debug_rows)
        debug.push_back(plain_row({text(r.layer_label), text(r.debug_label)}));
    Element debug_section =
        kit::dialog_section(Column{.children = std::move(debug), .spacing = 4, .width = fill()});
    return tab_body({std::move(output), std::move(monitor_section), std::move(debug_section)});
}

namespace {

// Collects pointers first so that the optional match-output preset can follow the regular ones in
// one list, then cuts the list into rows of seven: 8 presets plus the match make 9, drawn as 7 and
// 2. The pointers refer into c and aren't kept after the rows are built.
Element preset_rows(const CompositionCanvasViewData& c) {
    std::vector<const view_model::CompositionCanvasPresetViewData*> all;
    for (const auto& p : c.presets) all.push_back(&p);
    if (c.match_output_preset) all.push_back(&*c.match_output_preset);
    std::vector<Element> rows;
    for (size_t start = 0; start < all.size(); start += 7) {
        std::vector<Element> row;
        for (size_t i = start; i < std::min(all.size(), start + 7); ++i) {
            const auto& p = *all[i];
            row.push_back(selected_button(p.label, p.selected)
                              .sends(dispatch_message(act::SetCompositionCanvas{
                                  core::app::CompositionCanvas{p.width, p.height}})));
        }
        rows.push_back(Row{.children = std::move(row), .spacing = 6});
    }
    return Column{.children = std::move(rows), .spacing = 6};
}

// Serves both sides of the canvas: width chooses the action for typed text, and field tells which
// input a message came from. submit is nullopt when the two texts make no valid size; submitting
// then still sends its message, but without an action.
Element canvas_field(std::string id, std::string placeholder, std::string value,
                     values::ActiveTextInput field, bool width,
                     std::optional<core::app::AppAction> submit) {
    return TextInput{
        .id = std::move(id),
        .placeholder = std::move(placeholder),
        .value = std::move(value),
        .on_input = [field, width](std::string t) -> Message {
            // Runs on input, after canvas_field has returned, hence the captures by value. The
            // text goes on as typed, without being parsed here.
            core::app::AppAction a =
                width ? core::app::AppAction(act::SetCompositionCanvasWidthInput{std::move(t)})
                      : core::app::AppAction(act::SetCompositionCanvasHeightInput{std::move(t)});
            return values::IcedMessage(
                values::message::TextInputEdited{.action = std::move(a), .input = field});
        },
        .on_submit = Message(values::IcedMessage(
            values::message::TextInputSubmitted{.action = std::move(submit), .input = field})),
        .width = fixed(86),
        .style = kit::input_style,
    };
}

}  // namespace

Element output_setup_canvas_tab(const IcedSidebarState& d) {
    const CompositionCanvasViewData& c = d.composition_canvas;
    using K = values::ActiveTextInput::Kind;
    // Worked out from both texts and shared by Apply and the two inputs, so submitting from either
    // input carries the same action as the button. Both inputs take a copy, so it must not be
    // moved away early.
    auto action = submit_composition_canvas_action(d.composition_canvas_width_input,
                                                   d.composition_canvas_height_input);
    Button apply = kit::action_button("Apply");
    if (action) apply.on_press = dispatch_message(*action);
    std::vector<Element> rows;
    rows.push_back(facts_row(
        {text(fmt::format("Canvas: {}", c.label)),
         kit::fact(c.template_label, composition_canvas_template_tone(c.template_kind)),
         kit::fact(c.aspect_label, tone::NEUTRAL),
         kit::fact(c.orientation_label, composition_canvas_orientation_tone(c.orientation)),
         kit::fact(c.anchor_thirds_label, tone::MUTED),
         kit::fact(c.anchor_halves_label, tone::MUTED)}));
    rows.push_back(
        plain_row({canvas_field("canvas-width-input", "width", d.composition_canvas_width_input,
                                values::ActiveTextInput::of(K::CanvasWidth), true, action),
                   text("×"),
                   canvas_field("canvas-height-input", "height", d.composition_canvas_height_input,
                                values::ActiveTextInput::of(K::CanvasHeight), false, action),
                   std::move(apply)}));
    if (!c.presets.empty() || c.match_output_preset) rows.push_back(preset_rows(c));
    const kit::BadgeTone budget = composition_canvas_pixel_budget_tone(c.pixel_budget);
    rows.push_back(
        facts_row({kit::fact(c.pixel_count_label, budget), kit::fact(c.frame_bytes_label, budget),
                   kit::fact(c.frame_bandwidth_label, budget)}));
    // These rows compare the canvas with a display, so without a known target a single line stands
    // in for them.
    if (c.output_target_known) {
        const kit::BadgeTone scale = composition_canvas_scale_mode_tone(c.output_scale_mode);
        const kit::BadgeTone bars = composition_canvas_output_bars_tone(c.output_bars.kind);
        rows.push_back(Column{
            .children =
                {facts_row({kit::badge(std::string(
                                           composition_canvas_output_fit_short_label(c.output_fit)),
                                       composition_canvas_output_fit_tone(c.output_fit)),
                            kit::fact(c.output_target_label, tone::MUTED),
                            kit::fact(c.output_target_aspect_label, tone::MUTED),
                            kit::fact(c.output_aspect_relation_label,
                                      composition_canvas_output_aspect_relation_tone(
                                          c.output_aspect_relation)),
                            text(c.output_fit_label)}),
                 facts_row({text(c.fitted_size_label), kit::fact(c.output_scale_mode_label, scale),
                            kit::fact(c.output_scale_label, tone::MUTED),
                            kit::fact(c.output_resolution_delta_label, scale)}),
                 facts_row(
                     {kit::badge(std::string(composition_canvas_output_bars_short_label(
                                     c.output_bars.kind)),
                                 bars),
                      text(c.output_bars_label), kit::fact(c.output_offset_label, bars),
                      kit::fact(c.output_canvas_coverage_label,
                                composition_canvas_output_coverage_tone(c.output_coverage.kind))})},
            .spacing = 6});
    } else {
        rows.push_back(text("Fit, scale and bar facts appear once a display is detected."));
    }
    // Reports how the typed size is judged. The clamping it may speak of isn't done by
    // submit_composition_canvas_action, which passes the parsed numbers on as they are.
    rows.push_back(facts_row(
        {kit::badge(std::string(composition_canvas_input_status_short_label(
                        d.composition_canvas_input_status)),
                    composition_canvas_input_status_tone(d.composition_canvas_input_status)),
         text(d.composition_canvas_input_status_label)}));
    rows.push_back(text("One stage canvas for preview/output mapping workflows"));
    return tab_body({section(std::move(rows))});
}

// The overlay and pattern buttons send the negation of the state they were drawn with, and their
// wording follows: while hidden, the button says Show and sends true.
Element output_setup_calibration_tab(const IcedSidebarState& d, const OutputRangeStatus& range) {
    const bool overlay = d.show_calibration_overlay, pattern = d.output_black_level_pattern;
    Element calibration = section({
        plain_row(
            {on_off_chip(overlay), text(std::string(calibration_overlay_setup_copy(overlay)))}),
        kit::action_button(overlay ? "Hide calibration overlay" : "Show calibration overlay")
            .sends(dispatch_message(act::SetCalibrationOverlay{!overlay})),
    });
    std::vector<Element> black{
        title("Black level"),
        plain_row(
            {on_off_chip(pattern), text(std::string(black_level_pattern_setup_copy(pattern)))}),
        kit::action_button(pattern ? "Hide black-level pattern" : "Show black-level pattern")
            .sends(dispatch_message(act::SetOutputBlackLevelPattern{!pattern}))};
    // Without a status there is no display to name, so the range part is left out. This has to
    // come before black is moved into its section below.
    if (range.phase != OutputRangeStatus::NO_STATUS) black.push_back(output_range_view(range));
    // first holds the horizontal flag and second the vertical one. The bool passed beside each has
    // to match, or a press would change the other axis.
    Element mirror = section({
        title("Mirror"),
        text("Flip the whole output for rear projection or an upside-down mount."),
        plain_row(
            {overall_mirror_toggle("Mirror H", true, d.overall_mirror.first, "overall-mirror-h"),
             overall_mirror_toggle("Mirror V", false, d.overall_mirror.second,
                                   "overall-mirror-v")}),
    });
    return tab_body({std::move(calibration), section(std::move(black)), std::move(mirror)});
}

// The range status is used by the Calibration tab alone. The return after the switch draws the
// Output tab for a value outside the enum.
Element sidebar_view(const IcedSidebarState& data, const OutputRangeStatus& range,
                     values::OutputSetupSection s) {
    switch (s) {
        case values::OutputSetupSection::Output:
            return output_setup_output_tab(data);
        case values::OutputSetupSection::Canvas:
            return output_setup_canvas_tab(data);
        case values::OutputSetupSection::Calibration:
            return output_setup_calibration_tab(data, range);
    }
    return output_setup_output_tab(data);
}

}  // namespace vantrel::ui::views
