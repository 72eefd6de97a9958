/*
 * Turns runtime, MIDI, update and template state into the notices shown in the window. The
 * lifecycle panel is made in two stages: wake_reason reduces the facts to a code,
 * lifecycle_panel_text turns that code into words and tones, and a separate function lays them
 * out. Update notices work alike: a dismissed outcome is filtered out, the rest is mapped to a
 * plain UpdateNotice, and the banner adds buttons. A view with nothing to say returns Empty, so
 * callers can place it unconditionally.
 */
#include "ui/views/notices.h"

#include <cctype>

#include "core/update/web_url.h"
#include "ui/kit/widgets.h"
#include "ui/views/lifecycle_views.h"

namespace vantrel::ui::views {

using namespace element;
using kit::BadgeTone;
namespace upd = core::update;

// Maps the facts to a code from 0 to 9 that indexes the three tables below. Moving video wins over
// still playback, and while loading a still is not reported at all: loading with a still gives 2,
// the same as loading alone. Loading, queued work and moving video together give 7. Audio and MIDI
// are left out and are added by lifecycle_panel_text.
uint8_t wake_reason(const view_model::RuntimeLifecycleDisplayFacts& f) {
    if (f.loading) {
        if (f.queued) return f.moving_video ? 7 : 6;
        return f.moving_video ? 5 : 2;
    }
    if (f.queued) return f.moving_video ? 8 : f.still_playback ? 9 : 1;
    return f.moving_video ? 3 : f.still_playback ? 4 : 0;
}

namespace {

// The pattern must hold two "{}" marks, since neither search result is checked. For "{} mode with
// {} only." the marks are at 0 and 13, so the middle piece is the 11 characters from 2 on. Both
// marks are located before anything is inserted, so braces inside a value are left as they are.
std::string fill2(std::string_view pattern, std::string_view a, std::string_view b) {
    std::string out;
    size_t first = pattern.find("{}");
    size_t second = pattern.find("{}", first + 2);
    out.append(pattern.substr(0, first)).append(a);
    out.append(pattern.substr(first + 2, second - first - 2)).append(b);
    out.append(pattern.substr(second + 2));
    return out;
}

// Indexed by the code from wake_reason, as are the next two tables; a new or moved code has to be
// changed in all three and in the summary switch. Entry 0 is not read, because the idle case picks
// its sentence from the audio and MIDI flags. Every other entry needs its two marks for fill2.
constexpr std::string_view SENTENCES[10] = {
    "",
    "{} mode keeps {} active until queued work clears.",
    "{} mode keeps {} active until media is ready.",
    "{} mode keeps {} active for moving playback ticks.",
    "{} mode stays on {}; stills do not need playback ticks.",
    "{} mode follows {} while loading and moving playback overlap.",
    "{} mode keeps {} active until loading and queue work settle.",
    "{} mode keeps {} active while loading, video playback, and queue work overlap.",
    "{} mode keeps {} active for video playback and queue work together.",
    "{} mode keeps {} active for still playback and queue work without playback ticks.",
};
// Entries 0, 3 and 4 are not read: for those codes the hint depends on audio and MIDI and is
// chosen in lifecycle_panel_text.
constexpr std::string_view HINTS[10] = {
    "",
    "Waiting for queued work",
    "Waiting for media ready",
    "",
    "",
    "Loading while moving playback is active",
    "Loading and queue work both active",
    "Moving playback + queue + loading active",
    "Moving playback + queue active",
    "Still playback while queue work clears",
};
constexpr std::string_view SHORT_NAMES[10] = {"",
                                              "queued",
                                              "loading",
                                              "video",
                                              "still",
                                              "loading+video",
                                              "loading+queued",
                                              "loading+video+queued",
                                              "video+queued",
                                              "still+queued"};

}  // namespace

// Only the part before the first slash counts, so "frames/polling" gives "Frames". Without a
// slash, find returns npos and substr keeps the whole label. The match is case-sensitive, and an
// unknown name becomes "Mode".
std::string compact_runtime_mode_label(std::string_view mode_label) {
    std::string_view head = mode_label.substr(0, mode_label.find('/'));
    if (head == "polling") return "Polling";
    if (head == "frames") return "Frames";
    if (head == "event") return "Event";
    if (head == "mixed") return "Mixed";
    return "Mode";
}

LifecyclePanelText lifecycle_panel_text(const view_model::RuntimeLifecycleDisplayFacts& f,
                                        std::string_view mode, std::string_view subs) {
    const uint8_t reason = wake_reason(f);
    const bool audio = f.audio_input, midi = f.midi_polling;
    LifecyclePanelText out{};

    // The tone follows the first part of the mode alone, even when the label below shows two
    // parts.
    std::string_view head = mode.substr(0, mode.find('/'));
    BadgeTone render_tone = head == "frames"                         ? BadgeTone::Neutral
                            : (head == "mixed" || head == "polling") ? BadgeTone::Violet
                                                                     : BadgeTone::Muted;
    // A two-part label reads as its two parts, each made compact.
    const size_t slash = mode.find('/');
    // "event/polling" becomes "Event/Polling". The second part goes through the same cut at a
    // slash, so a third part would be dropped.
    std::string render = slash == std::string_view::npos
                             ? compact_runtime_mode_label(mode)
                             : compact_runtime_mode_label(mode.substr(0, slash)) + "/" +
                                   compact_runtime_mode_label(mode.substr(slash + 1));
    out.rows[0] = {"Render", std::move(render), std::string(mode), render_tone};

    // Ticks are tested first, so subscriptions naming both ticks and frames get the violet tone.
    BadgeTone subs_tone = subs.find("tick") != std::string_view::npos     ? BadgeTone::Violet
                          : subs.find("frames") != std::string_view::npos ? BadgeTone::Neutral
                                                                          : BadgeTone::Muted;
    out.rows[1] = {"Subscriptions", "Subs " + std::string(subs), std::string(subs), subs_tone};

    std::string name(SHORT_NAMES[reason]);
    // The plus sign is added only between parts. Loading with moving video, audio and MIDI reads
    // "loading+video+audio+midi", and a name that is still empty after both appends becomes
    // "idle".
    auto append = [&](std::string_view part) {
        if (!name.empty()) name += "+";
        name += part;
    };
    if (audio) append("audio");
    if (midi) append("midi");
    if (name.empty()) name = "idle";
    std::string summary;
    // Audio alters the summary only for codes 0 to 4, and MIDI only when the code is 0 and there
    // is no audio. In the combined states both are still named in the chip and in the sentence.
    switch (reason) {
        case 0:
            summary = audio ? "Audio input" : midi ? "MIDI polling" : "Idle shell";
            break;
        case 1:
            summary = audio ? "Queue + audio" : "Queued work";
            break;
        case 2:
            summary = audio ? "Load + audio" : "Media loading";
            break;
        case 3:
            summary = audio ? "Video + audio" : "Moving video";
            break;
        case 4:
            summary = audio ? "Still + audio" : "Still playback";
            break;
        case 5:
            summary = "Loading + video";
            break;
        case 6:
            summary = "Load + queue active";
            break;
        case 7:
            summary = "Load + video + queue active";
            break;
        case 8:
            summary = "Video + queue active";
            break;
        default:
            summary = "Still + queue active";
            break;
    }
    // Moving video or a still alone counts as normal running and stays neutral. Idle is muted
    // unless audio or MIDI keeps the runtime awake, and any loading or queued work turns the chip
    // violet.
    BadgeTone wake_tone = (reason == 3 || reason == 4) ? BadgeTone::Neutral
                          : reason == 0 ? ((midi || audio) ? BadgeTone::Neutral : BadgeTone::Muted)
                                        : BadgeTone::Violet;
    out.rows[2] = {"Wake Reason", "Why " + name, summary, wake_tone};

    // With no runtime work, audio takes the sentence and MIDI is appended to it; MIDI gets a
    // sentence of its own only without audio.
    if (reason == 0) {
        if (audio) {
            out.sentence =
                fill2("{} mode keeps {} active while audio input analysis is enabled.", mode, subs);
            if (midi) out.sentence += " MIDI polling is also active.";
        } else if (midi) {
            out.sentence = fill2("{} mode keeps {} active for MIDI polling.", mode, subs);
        } else {
            out.sentence = fill2("{} mode with {} only.", mode, subs);
        }
    } else {
        out.sentence = fill2(SENTENCES[reason], mode, subs);
        if (audio) out.sentence += " Audio input analysis is also active.";
        if (midi) out.sentence += " MIDI polling is also active.";
    }

    // These are the states without loading or queued work. Audio is mentioned in any of them, but
    // MIDI only when idle: moving video with MIDI polling still reads "No extra attention".
    if (reason == 0 || reason == 3 || reason == 4) {
        if (audio) {
            out.hint = reason == 0 ? "Audio input analysis active"
                                   : "Audio input analysis active with runtime work";
            out.hint_tone = BadgeTone::Neutral;
        } else if (reason == 0 && midi) {
            out.hint = "MIDI polling active";
            out.hint_tone = BadgeTone::Neutral;
        } else {
            out.hint = "No extra attention";
            out.hint_tone = BadgeTone::Muted;
        }
    } else {
        out.hint = HINTS[reason];
        // Only loading, queued work and moving video all at once reach the danger tone.
        out.hint_tone = reason == 7 ? BadgeTone::Danger : BadgeTone::Violet;
    }
    return out;
}

namespace {

Element lifecycle_panel(const LifecyclePanelText& text) {
    // Two columns: the label with its chip, then the detail.
    Column labels{.spacing = 8}, details{.spacing = 8, .width = fill()};
    // Each text row adds one cell to both columns. The cells share a height of 22 and the columns
    // a spacing of 8, which is what keeps a detail level with its label; change either in both
    // places.
    for (const auto& row : text.rows) {
        labels.children.push_back(Row{
            .children = {Text{.content = row.label, .size = 11}, kit::badge(row.value, row.tone)},
            .spacing = 8,
            .height = fixed(22),
            .align_y = Align::Center});
        details.children.push_back(Container{.child = Text{.content = row.detail, .size = 12},
                                             .height = fixed(22),
                                             .align_y = Align::Center});
    }
    Element grid =
        Row{.children = {std::move(labels), std::move(details)}, .spacing = 8, .width = fill()};
    return kit::selectable_inset_card(
        Column{.children = {std::move(grid), Text{.content = text.sentence, .size = 12},
                            kit::chip(text.hint, text.hint_tone, FontKind::Default, false)},
               .spacing = 6,
               .width = fill()},
        false);
}

}  // namespace

Element runtime_notices_view(const shell::IcedShell& shell) {
    const auto& top = shell.prototype.top_bar;
    const auto& chrome = shell.chrome;
    Column column{.spacing = 6, .width = fill()};
    // All three values are optional and are dereferenced just below, so the panel waits until each
    // is present, even when the details are switched on.
    if (chrome.lifecycle_details_shown && top.runtime_lifecycle && top.runtime_mode_label &&
        top.runtime_subscription_label)
        column.children.push_back(lifecycle_panel(lifecycle_panel_text(
            *top.runtime_lifecycle, *top.runtime_mode_label, *top.runtime_subscription_label)));
    if (chrome.midi_assignment_mode) {
        Row bar{.children = {kit::badge("MIDI assign", BadgeTone::Violet),
                             Text{.content = "MIDI assign: click a highlighted control, then "
                                             "move/press the MIDI control",
                                  .size = 12}},
                .spacing = 12,
                .align_y = Align::Center};
        // The layout button needs a recognised controller, because its label and its action both
        // come from the model.
        if (top.midi_controller)
            bar.children.push_back(
                kit::action_button("Load " + std::string(core::app::label(*top.midi_controller)) +
                                   " layout")
                    .sends(values::IcedMessage(values::message::Dispatch{
                        core::app::action::LoadControllerLayout{.model = *top.midi_controller}})));
        bar.children.push_back(kit::action_button("Cancel").sends(
            values::IcedMessage(values::message::CancelMidiAssignmentMode{})));
        column.children.push_back(std::move(bar));
    }
    // Shown whenever a learn message exists, whether or not assignment mode is on. Its Cancel
    // dispatches CancelMidiLearn to the app, while the Cancel above leaves the assignment mode, so
    // with both rows up each button ends its own activity.
    if (top.midi_learn_message) {
        Row learn{.children = {Text{.content = *top.midi_learn_message, .size = 12}},
                  .spacing = 12,
                  .align_y = Align::Center};
        if (chrome.midi_learn_hint)
            learn.children.push_back(Text{.content = *chrome.midi_learn_hint, .size = 12});
        learn.children.push_back(kit::action_button("Cancel").sends(
            values::IcedMessage(values::message::Dispatch{core::app::action::CancelMidiLearn{}})));
        column.children.push_back(std::move(learn));
    }
    // Without this, an empty column would still draw the padded and bordered bar.
    if (column.children.empty()) return Empty{};
    ContainerStyle style;
    style.text = kit::palette::TEXT;
    style.background = kit::palette::PANEL;
    style.border = Border{kit::palette::HAIRLINE, 1, kit::radius::SECTION};
    return Container{.child = std::move(column),
                     .id = "top-bar",
                     .padding = Padding(6, 8),
                     .width = fill(),
                     .style = style};
}

// A dismissal holds for one exact outcome. The whole values are compared, so when a later check
// yields a different outcome, the notice appears again.
std::optional<upd::UpdateCheckOutcome> undismissed_outcome(const values::UpdateCheckState& state) {
    if (!state.latest) return std::nullopt;
    if (state.dismissed && *state.dismissed == *state.latest) return std::nullopt;
    return state.latest;
}

namespace {

// Trims white space at both ends and joins with one space, so "  Back up first.\n" is appended as
// " Back up first.". An advisory that is absent or blank leaves the message as it was, with no
// trailing space.
std::string with_advisory(std::string message, std::optional<std::string_view> advisory) {
    if (!advisory) return message;
    size_t b = advisory->find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return message;
    size_t e = advisory->find_last_not_of(" \t\r\n\f\v");
    return message + " " + std::string(advisory->substr(b, e - b + 1));
}

// False for a missing address as well as for one that does not normalise to https. The result only
// decides whether a button is offered; the address itself is not passed on.
bool address_ok(const std::optional<std::string>& url) {
    return url && core::update::web_url::normalized_https_url(*url).has_value();
}

}  // namespace

// Covers the three outcomes that deserve a notice; any other gives none, and the banner then stays
// empty. The last two fields say whether the release notes and download buttons appear.
std::optional<UpdateNotice> update_notice_for(const upd::UpdateCheckOutcome& outcome) {
    const std::string product(PRODUCT_NAME);
    if (auto* o = std::get_if<upd::outcome::UpdateAvailable>(&outcome)) {
        std::optional<std::string_view> advisory;
        // This view borrows the outcome's string. with_advisory copies the text into the result,
        // so nothing in the returned notice refers back to the outcome.
        if (o->message) advisory = *o->message;
        return UpdateNotice{
            "Update available", BadgeTone::Neutral,
            with_advisory(product + " " + o->available_version + " is available.", advisory),
            address_ok(o->release_notes_url), address_ok(o->download_url)};
    }
    if (auto* o = std::get_if<upd::outcome::RollbackRecommended>(&outcome))
        return UpdateNotice{"Rollback recommended", BadgeTone::Violet,
                            with_advisory("Install " + product + " " + o->recommended_version +
                                              " in place of " + o->current_version + ".",
                                          o->message),
                            address_ok(o->release_notes_url), address_ok(o->download_url)};
    // The addresses play no part here: a retracted version shows no release notes button and
    // always offers the download.
    if (auto* o = std::get_if<upd::outcome::Retracted>(&outcome))
        return UpdateNotice{
            "Version retracted", BadgeTone::Danger,
            with_advisory(product + " " + o->current_version + " has been retracted.", o->message),
            false, true};
    return std::nullopt;
}

Element update_notice_banner(const shell::IcedShell& shell) {
    const auto outcome = undismissed_outcome(shell.chrome.update_check);
    if (!outcome) return Empty{};
    const auto notice = update_notice_for(*outcome);
    if (!notice) return Empty{};
    // Only Dismiss carries the outcome, so its message says exactly which one is being dismissed.
    // The two open buttons send just their control number.
    auto control = [&](values::UpdateCheckControl c, bool carry) {
        values::message::UpdateCheck m{.control = static_cast<uint8_t>(c)};
        if (carry) m.outcome = *outcome;
        return Message(values::IcedMessage(std::move(m)));
    };
    std::vector<Element> buttons;
    if (notice->release_notes)
        buttons.push_back(kit::material_tertiary_button("Release notes", false)
                              .sends(control(values::UpdateCheckControl::OpenReleaseNotes, false)));
    buttons.push_back(kit::material_tertiary_button("Dismiss", false)
                          .sends(control(values::UpdateCheckControl::Dismiss, true)));
    if (notice->download)
        buttons.push_back(kit::material_tertiary_button("Download", false)
                              .sends(control(values::UpdateCheckControl::OpenDownload, false)));
    Column column{
        .children = {session_notice(
            session_notice_message(kit::chip(notice->title, notice->tone, FontKind::Default, false),
                                   notice->message),
            std::move(buttons))},
        .spacing = 4,
        .width = fill()};
    // The action message is an extra line below the notice and cannot appear alone, since the
    // function has already returned when there is no notice.
    if (shell.chrome.update_check.action_message)
        column.children.push_back(
            Text{.content = *shell.chrome.update_check.action_message, .size = 11});
    return update_notice_banner_widget(session_notice_surface(std::move(column)), outcome, false);
}

Element template_status_banner(const view_model::IcedPresetState& preset) {
    // The label is dereferenced below, so the shown flag alone is not enough.
    if (!preset.status_notice_shown || !preset.status_label) return Empty{};
    Element badge =
        kit::chip(preset.status_failed ? "Template problem" : "Template",
                  preset.status_failed ? kit::BadgeTone::Danger : kit::BadgeTone::Neutral,
                  FontKind::Default, false);
    std::vector<Element> actions;
    // Dismiss is a toggle of the TemplateStatus section and not a one-way close, so it relies on
    // being sent only while the notice is shown.
    actions.push_back(
        kit::action_button("Dismiss").sends(values::IcedMessage(values::message::ToggleSection{
            .section = static_cast<uint32_t>(values::ShellSection::TemplateStatus)})));
    Element notice = session_notice(session_notice_message(std::move(badge), *preset.status_label),
                                    std::move(actions));
    // The cause goes below the notice in smaller, muted text; without one the notice is put on the
    // surface directly, with no column around it.
    if (!preset.status_cause) return session_notice_surface(std::move(notice));
    Column column{
        .children = {std::move(notice), Text{.content = "Caused by: " + *preset.status_cause,
                                             .size = 11,
                                             .color = kit::palette::MUTED_TEXT}},
        .spacing = 4,
        .width = fill()};
    return session_notice_surface(std::move(column));
}

}  // namespace vantrel::ui::views
