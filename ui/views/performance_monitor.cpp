/*
 * Turns the shell's telemetry snapshot and runtime lifecycle facts into one column of elements and
 * keeps no state between calls. performance_monitor_view reads the shell and passes it to the
 * section builders, which ask the plain label, tone and tooltip functions for their words and
 * colours. The summary label, its tone and its reason tooltip share one order of precedence:
 * loading and queue, then playback, then audio, then MIDI. A change to that order in one of them
 * must be made in the others, or the badge and its tooltip will disagree.
 */
#include "ui/views/performance_monitor.h"

#include <fmt/format.h>

#include "ui/kit/widgets.h"
#include "ui/views/bottom_workspace.h"
#include "ui/views/menu_bar.h"
#include "ui/views/notices.h"
#include "ui/views/output_setup.h"

namespace vantrel::ui::views {

using namespace element;

// Switches on the underlying number, so 0 and anything above 4 end up MUTED. Because of the cast
// the compiler cannot warn about an enumerator that has no case here.
kit::BadgeTone telemetry_badge_tone(view_model::StatusBadgeTone t) {
    switch (static_cast<uint8_t>(t)) {
        case 1:
            return tone::GOOD;
        case 2:
            return tone::NEUTRAL;
        case 3:
            return tone::ACCENT;
        case 4:
            return tone::BAD;
        default:
            return tone::MUTED;
    }
}

// Kind 7 has no case of its own and shares the default with every higher number. The labels are
// string literals, so the view in the result stays valid however long the caller keeps it.
SourceKindChip source_kind_chip(uint8_t kind) {
    switch (kind) {
        case 0:
            return {"Loading", tone::NEUTRAL};
        case 1:
            return {"Error", tone::BAD};
        case 2:
            return {"HAP", tone::NEUTRAL};
        case 3:
            return {"NV12", tone::NEUTRAL};
        case 4:
            return {"GPU", tone::NEUTRAL};
        case 5:
            return {"RGBA", tone::MUTED};
        case 6:
            return {"Image", tone::MUTED};
        default:
            return {"Idle", tone::MUTED};
    }
}

namespace {

// Folds two independent flags into one state, so the functions below need not handle both being
// set.
enum class Playback : uint8_t { None, Still, Moving };
// Moving wins when both kinds of playback run.
Playback playback(const view_model::RuntimeLifecycleDisplayFacts& f) {
    return f.moving_video ? Playback::Moving : f.still_playback ? Playback::Still : Playback::None;
}

}  // namespace

// The first matching line wins and later facts are dropped: queued, moving and audio together give
// "Video + queue active", with no mention of audio.
std::string_view runtime_lifecycle_summary_label(
    const view_model::RuntimeLifecycleDisplayFacts& f) {
    const Playback p = playback(f);
    const bool moving = p == Playback::Moving;
    // The combined case has to come before the single ones, since either of them would also match.
    // Still playback is not named here: loading, queued and still give "Load + queue active".
    if (f.loading && f.queued)
        return moving ? "Load + video + queue active" : "Load + queue active";
    if (f.loading)
        return moving ? "Loading + video" : f.audio_input ? "Load + audio" : "Media loading";
    if (f.queued) {
        if (moving) return "Video + queue active";
        if (p == Playback::Still) return "Still + queue active";
        return f.audio_input ? "Queue + audio" : "Queued work";
    }
    if (moving) return f.audio_input ? "Video + audio" : "Moving video";
    if (p == Playback::Still) return f.audio_input ? "Still + audio" : "Still playback";
    if (f.audio_input) return "Audio input";
    // Reached only when nothing loads, queues, plays or listens, so MIDI polling never hides
    // another activity.
    return f.midi_polling ? "MIDI polling" : "Idle shell";
}

// BAD needs loading, queued work and moving video at the same time. Loading with moving video
// alone gives ACCENT, and so does loading with queued work over a still image.
kit::BadgeTone runtime_lifecycle_summary_tone(const view_model::RuntimeLifecycleDisplayFacts& f) {
    const Playback p = playback(f);
    // Must stay above the next test, which matches the same facts and would return ACCENT.
    if (f.loading && f.queued && p == Playback::Moving) return tone::BAD;
    if (f.loading || f.queued) return tone::ACCENT;
    if (p != Playback::None) return tone::NEUTRAL;
    return f.audio_input || f.midi_polling ? tone::NEUTRAL : tone::MUTED;
}

// Follows the label's order but names audio only when it is the leading fact. Loading with audio
// is labelled "Load + audio", while the reason given is the plain media loading one.
std::string_view runtime_reason_tooltip(const view_model::RuntimeLifecycleDisplayFacts& f) {
    const Playback p = playback(f);
    const bool moving = p == Playback::Moving;
    if (f.loading && f.queued)
        return moving ? "Loading, queued work, and moving-video playback are all active at once."
                      : "Loading overlaps with queued work, so the shell stays awake until both "
                        "settle.";
    if (f.loading)
        return moving ? "Loading overlaps with moving-media playback, so readiness and playback "
                        "ticks both matter."
                      : "Media loading is still in progress, so the shell stays awake for "
                        "readiness checks.";
    if (f.queued) {
        if (moving) return "Moving-video playback overlaps with queued work.";
        if (p == Playback::Still)
            return "Still playback overlaps with queued work, but playback ticks still are not "
                   "required.";
        return "Queued runtime work still needs follow-up before the shell can go fully idle.";
    }
    if (moving)
        return "Moving-media playback is active, so the shell stays on tick polling for "
               "decoder/runtime advancement.";
    if (p == Playback::Still)
        return "Still-image playback is active, but it does not need playback ticks.";
    if (f.audio_input)
        return "Audio input analysis is active, so the shell keeps polling for fresh input.";
    if (f.midi_polling) return "MIDI polling is active for mappings or learn mode.";
    return "Nothing is asking the shell to wake beyond direct operator/file input.";
}

std::string_view runtime_mode_tooltip(std::string_view mode) {
    // Keeps the part before the first slash, so "mixed/frames" is read as "mixed". Without a slash
    // find returns npos, and substr then yields the whole string. The comparisons below are case
    // sensitive.
    std::string_view head = mode.substr(0, mode.find('/'));
    if (head == "polling")
        return "Polling wake policy. Tick stays active while due work or loading needs follow-up.";
    if (head == "frames")
        return "Frame-driven wake policy. Window frames stay active for moving-media playback.";
    if (head == "mixed")
        return "Mixed wake policy. Frame redraws and polling are both active from overlapping "
               "runtime needs.";
    if (head == "event")
        return "Event-driven shell wake policy. Input, worker wakes and owned deadlines drive "
               "updates.";
    return "Canonical render mode from the standalone lifecycle execution plan.";
}

// Looks for the words anywhere in the text, so their order and separators do not matter:
// "frames+tick+deadline" and "tick+frames+deadline" give the same sentence.
std::string_view runtime_subscription_tooltip(std::string_view s) {
    const bool deadline = s.find("deadline") != std::string_view::npos;
    const bool tick = s.find("tick") != std::string_view::npos;
    const bool frames = s.find("frames") != std::string_view::npos;
    if (deadline) {
        if (tick && frames)
            return "Tick polling, frame redraws and owned deadlines are active alongside input and "
                   "worker events.";
        if (tick)
            return "Tick polling and owned deadlines are active alongside input and worker events.";
        if (frames)
            return "Frame redraws and owned deadlines are active alongside input and worker "
                   "events.";
        return "Owned deadlines schedule updates alongside input and worker events.";
    }
    // Tested before the single words, otherwise the tick line would answer first and leave out the
    // frame redraws.
    if (tick && frames)
        return "Both tick polling and frame redraws are active alongside keyboard/file events.";
    if (tick) return "Tick polling is active in addition to keyboard/file events.";
    if (frames) return "Frame redraws are active in addition to keyboard/file events.";
    return "Keyboard and file events only. No periodic wake source is active.";
}

// Only 1 takes the singular, so 0 would read "0 idle layers"; active_sources leaves the line out
// in that case.
std::string idle_layers_label(uint64_t n) {
    return fmt::format("{} idle {}", n, n == 1 ? "layer" : "layers");
}

namespace {

Text text(std::string s, float size = 12) {
    return Text{.content = std::move(s), .size = size};
}

Element filled_chip(std::string label, kit::BadgeTone t) {
    return kit::badge(std::move(label), t);
}
Element text_chip(std::string label, kit::BadgeTone t) {
    return kit::chip(std::move(label), t, FontKind::Default, true);
}

// Takes the body by value because the title is inserted as its first child. The inner column fills
// its section, and the requested width goes on the outer container, which is what lets two
// sections share a row by portions.
Element monitor_section(std::string title, std::vector<Element> body, Length width) {
    body.insert(body.begin(), text(std::move(title), 13));
    Element inner =
        kit::dialog_section(Column{.children = std::move(body), .spacing = 8, .width = fill()});
    return Container{.child = std::move(inner), .width = width};
}

Element runtime_badge(const view_model::IcedTopBarState& top) {
    // All three values are dereferenced below, so one missing value is enough to return a 20 px
    // blank instead of the badge.
    if (!top.runtime_mode_label || !top.runtime_subscription_label || !top.runtime_lifecycle)
        return Space{.height = fixed(20)};
    const auto& f = *top.runtime_lifecycle;
    const std::string_view summary = runtime_lifecycle_summary_label(f);
    Element chip = filled_chip(
        fmt::format("{} · {}", compact_runtime_mode_label(*top.runtime_mode_label), summary),
        runtime_lifecycle_summary_tone(f));
    // Joins three sentences with spaces: the wake mode, the subscriptions, then the summary
    // repeated as a lead-in to its reason, as in "Idle shell: Nothing is asking the shell to
    // wake...".
    return kit::operator_tooltip(
        std::move(chip), fmt::format("{} {} {}", runtime_mode_tooltip(*top.runtime_mode_label),
                                     runtime_subscription_tooltip(*top.runtime_subscription_label),
                                     fmt::format("{}: {}", summary, runtime_reason_tooltip(f))));
}

Element active_sources(const shell::IcedShell& shell, size_t layer_count) {
    const auto& t = shell.operator_telemetry;
    std::vector<Element> lines;
    for (const auto& r : t.layer_rows) {
        // The row's tone value is used here as a source kind number, not as a badge tone, so it
        // must go through source_kind_chip and not telemetry_badge_tone.
        const SourceKindChip kind = source_kind_chip(r.tone.value);
        lines.push_back(
            Row{.children = {Text{.content = r.label, .size = 12, .width = fixed(32)},
                             filled_chip(std::string(kind.label), kind.tone), text(r.detail)},
                .spacing = 8,
                .align_y = Align::Center});
    }
    if (t.layer_rows.empty()) lines.push_back(text("No active sources", 11));
    if (t.idle_layer_count > 0) lines.push_back(text(idle_layers_label(t.idle_layer_count), 11));
    // The extra line makes room for the placeholder and the idle count together. With one layer
    // that is idle both lines appear, which is exactly 1 + 1; a minimum of 1 would let the list
    // grow when that layer stops being active.
    return monitor_rows(std::move(lines), layer_count + 1);
}

Element program_output_diagnostics(const shell::IcedShell& shell, size_t layer_count) {
    std::vector<std::string> stack =
        output_monitor_visible_stack(shell.model, shell.prototype.deck_transports);
    // Guarantees at least one line, even with no layers, when monitor_rows would be asked for a
    // minimum of 0.
    if (stack.empty()) stack.push_back("No visible program layers");
    std::vector<Element> lines;
    for (auto& l : stack) lines.push_back(text(std::move(l)));
    const auto& c = shell.prototype.sidebar.composition_canvas;
    Element canvas =
        Row{.children = {kit::control_label("CANVAS"), text(c.label),
                         filled_chip(c.aspect_label, tone::NEUTRAL),
                         filled_chip(
                             std::string(composition_canvas_output_fit_short_label(c.output_fit)),
                             composition_canvas_output_fit_tone(c.output_fit)),
                         filled_chip(std::string(composition_canvas_output_bars_short_label(
                                         c.output_bars.kind)),
                                     composition_canvas_output_bars_tone(c.output_bars.kind))},
            .spacing = 8,
            .align_y = Align::Center};
    // The canvas row stays outside monitor_rows, so it is neither forced to 20 px nor counted
    // towards the minimum.
    return Column{.children = {monitor_rows(std::move(lines), layer_count), std::move(canvas)},
                  .spacing = 8};
}

}  // namespace

// The fixed label width makes all value chips start at the same horizontal position. An empty list
// gives an empty column, so a caller that wants a placeholder must add it.
Element telemetry_metric_rows(const std::vector<view_model::TelemetryRow>& rows,
                              float label_width) {
    std::vector<Element> out;
    for (const auto& r : rows)
        out.push_back(
            Row{.children = {Text{.content = r.label, .size = 12, .width = fixed(label_width)},
                             text_chip(r.value, telemetry_badge_tone(r.tone))},
                .spacing = 8,
                .align_y = Align::Center});
    return Column{.children = std::move(out), .spacing = 4, .width = fill()};
}

// Never cuts lines: two lines with a minimum of five gain three blanks, while six lines stay six.
// Five lines take 5 x 20 + 4 x 4 = 116 px.
Element monitor_rows(std::vector<Element> lines, size_t minimum_lines) {
    std::vector<Element> boxed;
    for (auto& l : lines)
        boxed.push_back(Container{
            .child = std::move(l), .width = fill(), .height = fixed(20), .align_y = Align::Center});
    while (boxed.size() < minimum_lines)
        boxed.push_back(Space{.width = fill(), .height = fixed(20)});
    return Column{.children = std::move(boxed), .spacing = 4, .width = fill()};
}

Element performance_monitor_view(const shell::IcedShell& shell) {
    const auto& t = shell.operator_telemetry;
    const auto& top = shell.prototype.top_bar;
    // Both lists are padded from the model's layer count and not from the number of active rows,
    // so their minimum height changes only when layers are added or removed.
    const size_t layers = shell.model.layers.size();

    // The overall status and the measuring window come first, then the snapshot's badges in their
    // own order.
    std::vector<Element> health{filled_chip(t.status, telemetry_badge_tone(t.tone)),
                                text_chip(t.window_label, tone::MUTED)};
    for (const auto& b : t.badges)
        health.push_back(filled_chip(b.label, telemetry_badge_tone(b.tone)));

    Element performance = monitor_section(
        "Performance", {telemetry_metric_rows(t.summary_rows, 88), text(t.message, 11)},
        fill_portion(2));
    // The MIDI row is built whether or not the badge has its data, and shows a fallback text until
    // a label exists.
    Element runtime = monitor_section(
        "Runtime",
        {runtime_badge(top),
         Row{.children = {kit::control_label("Last MIDI"),
                          text(top.midi_activity_label.value_or("No MIDI messages yet"))},
             .spacing = 8,
             .align_y = Align::Center}},
        fill_portion(1));

    std::vector<Element> body{
        text("Local runtime measurements · no diagnostics upload", 11),
        Row{.children = std::move(health), .spacing = 8, .align_y = Align::Center},
        Row{.children = {std::move(performance), std::move(runtime)},
            .spacing = 12,
            .width = fill()},
        Row{.children = {monitor_section("Active sources", {active_sources(shell, layers)},
                                         fill_portion(1)),
                         monitor_section("Program output",
                                         {program_output_diagnostics(shell, layers)},
                                         fill_portion(1))},
            .spacing = 12,
            .width = fill()},
    };
    // Read once so that the optional section and the button's wording agree.
    const bool phases = shell.menu.show_frame_phases;
    if (phases) {
        // The box below is 190 px high with or without samples, so the dialog does not jump when
        // the first ones arrive; longer lists scroll inside it. The 190 passed to
        // telemetry_metric_rows is a label width, not that height.
        Element inner = t.perf_rows.empty()
                            ? Element(text("Frame-phase samples are warming up.", 11))
                            : Element(Scrollable{.content = telemetry_metric_rows(t.perf_rows, 190),
                                                 .id = "frame-phase-scroll"});
        body.push_back(monitor_section(
            "Frame phases",
            {Container{.child = std::move(inner), .width = fill(), .height = fixed(190)}}, fill()));
    }
    // Pushed last so the button sits below the optional section. Pressing it only sends a message;
    // this view changes when it is built again with the flag flipped.
    body.push_back(kit::action_button(phases ? "Hide frame phases" : "Show frame phases")
                       .sends(menu_message(values::menu_interaction::ToggleFramePhases{})));
    return Column{.children = std::move(body), .spacing = 12, .width = fill()};
}

}  // namespace vantrel::ui::views
