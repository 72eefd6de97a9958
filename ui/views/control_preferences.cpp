/*
 * Builds the Preferences dialog and the status wording it shows. preferences_dialog reads the
 * shell's state, assembles just the body of the selected section and wraps it in a tab strip and
 * frame. Nothing here changes state: controls carry messages built by small helpers, and the
 * screen reflects a change once the state passed in has changed. The wording functions are kept
 * apart from layout and return plain strings, with an empty optional meaning that no line is
 * drawn. Many of them test conditions in priority order, so the first match decides what the user
 * reads.
 */
#include "ui/views/control_preferences.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/build_identity.h"
#include "core/diagnostics/upload_queue.h"
#include "core/settings/settings_save_queue.h"
#include "ui/kit/palette.h"
#include "ui/kit/slider_row.h"
#include "ui/kit/widgets.h"
#include "ui/shell/shell.h"
#include "ui/views/menu_bar.h"
#include "ui/views/menu_overlays.h"

namespace vantrel::ui::views {

using namespace element;
using CK = values::ControlInputsControl::Kind;

namespace {

// Covers controls whose kind is the whole message, such as toggles, submits and releases. The
// other payload fields keep their defaults.
Message control(CK kind) {
    values::ControlInputsControl c;
    c.kind = kind;
    return values::IcedMessage(values::message::ControlInputs{std::move(c)});
}
// The text is the whole current content of the input, not the last keystroke, so a handler can
// store it as it arrives.
Message control_text(CK kind, std::string text) {
    values::ControlInputsControl c;
    c.kind = kind;
    c.text = std::move(text);
    return values::IcedMessage(values::message::ControlInputs{std::move(c)});
}

std::string on_off(bool on) {
    return on ? "On" : "Off";
}

// Wraps across the full width, so long status sentences grow downwards instead of widening the
// dialog.
Element note(std::string text) {
    return Text{.content = std::move(text),
                .size = 11,
                .color = kit::palette::MUTED_TEXT,
                .width = fill(),
                .wrap = true};
}

// The fixed label width is what lines the controls up in one column across separate rows. A label
// wider than 190 has to wrap or be shortened, or this number has to change for all rows together.
Element setting_row(std::string label, Element control) {
    return Row{.children = {Text{.content = std::move(label),
                                 .size = 12,
                                 .width = fixed(190),
                                 .align_y = Align::Center},
                            std::move(control)},
               .spacing = 8,
               .width = fill(),
               .align_y = Align::Center};
}

// The message names the control but not the wanted state, so the receiver has to work out the new
// value from its own current one. The label shows the present state, not what a press will do.
Element toggle(bool on, CK kind) {
    return kit::outlined_toggle_button(on_off(on), on).sends(control(kind));
}

// The box shows whatever value is passed in, so the edited message has to update that value for
// typing to appear. The submitted message is built in advance and carries no text: a handler has
// to use what earlier edits left in the state.
Element field(std::string id, std::string placeholder, std::string value, CK edited, CK submitted,
              float width) {
    return TextInput{
        .id = std::move(id),
        .placeholder = std::move(placeholder),
        .value = std::move(value),
        .on_input = [edited](std::string t) { return control_text(edited, std::move(t)); },
        .on_submit = control(submitted),
        .size = 12,
        .padding = Padding(6, 8),
        .width = fixed(width),
        .style = kit::input_style};
}

// Accepts the whole 127.x.x.x block, with or without a port. The IPv6 form is matched both
// bracketed, as in "[::1]:9000", and bare, where the match must be exact so that longer addresses
// starting with "::1" are not taken for loopback.
bool is_loopback(const std::string& address) {
    return address.starts_with("127.") || address.starts_with("[::1]") || address == "::1";
}

// Searches from the right because an IPv6 address has colons of its own: "[::1]:9000" yields 9000.
// An address with no colon yields 0.
uint16_t port_of(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return 0;
    return static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1));
}

// A level meter: the filled share of an 8-pixel track.
Element meter(float level) {
    // Expects a level from 0 to 1; the caller clamps it, because a negative or larger value would
    // not survive the conversion to an unsigned portion.
    const auto look = kit::progress_bar_style();
    // Works in thousandths so that two integer portions can split the row: 0.25 gives 250 filled
    // and 750 empty, and the layout scales both to the real width.
    const uint16_t filled = static_cast<uint16_t>(std::lround(level * 1000.0f));
    Row row{.width = fill(), .height = fixed(8)};
    // At either end one of the two parts is left out instead of being given a portion of zero.
    // Level 0 leaves just the empty part, level 1 just the bar.
    if (filled > 0)
        row.children.push_back(Container{.child = Space{.width = fill(), .height = fill()},
                                         .width = fill_portion(filled),
                                         .height = fill(),
                                         .style = ContainerStyle{.background = look.bar}});
    if (filled < 1000)
        row.children.push_back(
            Container{.child = Space{.width = fill(), .height = fill()},
                      .width = fill_portion(static_cast<uint16_t>(1000 - filled)),
                      .height = fill()});
    return Container{.child = std::move(row),
                     .width = fill(),
                     .height = fixed(8),
                     .style = ContainerStyle{.background = look.track, .border = look.border}};
}

}  // namespace

// Listening is the one phase that leaves the switch, since its wording depends on the bound
// address. The others return at once, and a failure shows its own error text unchanged.
std::string osc_status_copy(const runtime::OscPhase& phase) {
    using K = runtime::OscPhase::Kind;
    switch (phase.kind) {
        case K::Off:
            return "OSC is off.";
        case K::Starting:
            return "Opening the port…";
        case K::Failed:
            return phase.error;
        case K::Listening:
            break;
    }
    const uint16_t port = port_of(phase.bound.local_address);
    // Loopback is tested before the LAN address, so a listener other devices cannot reach never
    // tells the user to send to a network address, even if one is known.
    if (is_loopback(phase.bound.local_address))
        return fmt::format("Listening on port {}, from this computer only.", port);
    // Without a known LAN address the text still gives the port and leaves the user to find the
    // address.
    if (phase.bound.lan_address)
        return fmt::format("Send to {}:{}.",
                           core::control_inputs::ipv4_text(*phase.bound.lan_address), port);
    return fmt::format("Send to this computer's network address, port {}.", port);
}

// Goes from the most basic obstacle to the normal case: feedback off shows nothing, then receiving
// off, then an error, then a known destination. The last line applies when feedback is on but no
// destination exists yet.
std::optional<std::string> osc_feedback_status_copy(const runtime::ControlInputsState& inputs) {
    if (!inputs.osc().feedback) return std::nullopt;
    if (!inputs.osc().enabled) return "Feedback starts when Receive OSC is on.";
    if (const auto& error = inputs.feedback().error_text()) return *error;
    if (const auto& to = inputs.feedback().destination())
        return fmt::format("Sending to {}.", to->text());
    return "Sending to the first device that sends OSC.";
}

// A rejected entry takes priority over the hint. Text that does not parse but has not been
// rejected gives no note, so the user is not corrected halfway through typing. With 9000 saved,
// typing 9001 gives the Enter hint, and typing 9000 again removes it.
std::optional<std::string> osc_port_note(const runtime::ControlInputsState& inputs) {
    if (inputs.osc_port_rejected()) return "Enter a port from 1 to 65535.";
    const auto typed = runtime::parse_osc_port(inputs.osc_port_input());
    if (typed && *typed != inputs.osc().port) return "Press Enter to use this port.";
    return std::nullopt;
}

// Compares the typed host and port with the saved ones to tell whether pressing Enter would change
// anything.
bool osc_feedback_awaits_enter(const runtime::ControlInputsState& inputs) {
    using HK = runtime::FeedbackHostParse::Kind;
    const auto host = runtime::parse_osc_feedback_host(inputs.osc_feedback_host_input());
    const auto& saved = inputs.osc().feedback_host;
    // A blank host counts as a change only if one is saved, because blank means clearing it. An
    // address counts if none is saved or it differs. Any other parse result is not a change, so
    // invalid text alone never prompts for Enter.
    const bool host_changes = (host.kind == HK::Blank && saved.has_value()) ||
                              (host.kind == HK::Address && (!saved || *saved != host.address));
    const auto port = runtime::parse_osc_port(inputs.osc_feedback_port_input());
    // One changed part is enough. With the host untouched and feedback port 9001 saved, typing
    // 9002 returns true; a port that does not parse adds nothing.
    return host_changes || (port && *port != inputs.osc().feedback_port);
}

std::optional<std::string> osc_feedback_note(const runtime::ControlInputsState& inputs) {
    // The rejection says which of the two fields was at fault, and hides the Enter hint for as
    // long as it stands.
    if (const auto r = inputs.osc_feedback_rejection())
        return *r == runtime::FeedbackRejection::Host
                   ? "Enter an IP address, like 192.168.1.20, or leave it blank."
                   : "Enter a port from 1 to 65535.";
    if (osc_feedback_awaits_enter(inputs)) return "Press Enter to send there.";
    return std::nullopt;
}

// Failure and disconnection are tested before the reported status, so an Active status left over
// from earlier cannot hide them. Any status other than Active reads as waiting.
std::string audio_status_copy(const runtime::ControlInputsState& inputs,
                              values::AudioInputStatus status, bool device_lost) {
    if (!inputs.audio().enabled) return "Audio input is off.";
    if (const auto& failure = inputs.audio_failure()) return *failure;
    if (device_lost) return "The audio device was disconnected.";
    if (status == values::AudioInputStatus::Active) return "Receiving audio.";
    return "Waiting for audio…";
}

// A finished listing needs no note because the picker already shows its result, even when no
// devices were found.
std::optional<std::string> audio_device_list_note(const runtime::AudioDeviceList& list) {
    switch (list.kind) {
        case runtime::AudioDeviceList::Kind::Listing:
            return "Looking for audio devices…";
        case runtime::AudioDeviceList::Kind::Failed:
            return list.error;
        case runtime::AudioDeviceList::Kind::Listed:
            return std::nullopt;
    }
    return std::nullopt;
}

// Rounds to one decimal for display only: 12.34 reads "12.3×", while the stored gain keeps its
// precision.
std::string audio_gain_label(float gain) {
    return fmt::format("{:.1f}×", gain);
}

// Maps gain to a slider position on a logarithmic scale, so equal slider distances multiply the
// gain by equal factors. Gain 0.1 sits at 0 and 32 at 1, since 32 / 0.1 = 320; gain 1.0 lands at
// about 0.40. Whatever turns a position back into a gain has to use the same two constants, or the
// handle jumps after a drag.
float audio_gain_to_slider(float gain) {
    const float p = std::log(gain / 0.1f) / std::log(320.0f);
    // Written as a negated test so that NaN is caught too. A gain of 0 gives minus infinity and a
    // negative gain gives NaN; both end at the left edge.
    if (!(p > 0.0f)) return 0.0f;
    return std::min(p, 1.0f);
}

// The default entry comes first and has no device, which is how "no specific device" is
// represented. Listed devices follow in the order given, and the saved device comes last if the
// list lacks it.
std::vector<runtime::AudioDeviceChoice> audio_device_choices(
    const core::control_inputs::AudioInputSettings& audio, const runtime::AudioDeviceList& list) {
    std::vector<runtime::AudioDeviceChoice> out{{"System default", std::nullopt}};
    const bool listed = list.kind == runtime::AudioDeviceList::Kind::Listed;
    bool saved_listed = false;
    if (listed)
        for (const auto& d : list.devices) {
            out.push_back({d.name, d});
            // Matches by id, not by name, so a renamed device still counts as the saved one and is
            // not added a second time.
            saved_listed = saved_listed || (audio.device && d.id == audio.device->id);
        }
    // Keeps the user's choice in the picker while devices are still being listed, after a failed
    // listing, or when the device is unplugged. In the first two cases saved_listed is still false
    // because the loop did not run.
    if (audio.device && !saved_listed)
        out.push_back(runtime::selected_audio_device_choice(audio, list));
    return out;
}

Element control_section_body(const ControlSectionInputs& in) {
    const auto& s = in.inputs;
    const auto& osc = s.osc();
    Column oscs{.spacing = 6, .width = fill()};
    oscs.children.push_back(Text{.content = "OSC", .size = 11});
    oscs.children.push_back(setting_row("Receive OSC", toggle(osc.enabled, CK::ToggleOscReceive)));
    oscs.children.push_back(
        setting_row("Port", field("osc-port", "9000", s.osc_port_input(), CK::OscPortEdited,
                                  CK::OscPortSubmitted, 96)));
    oscs.children.push_back(
        setting_row("Accept from other devices", toggle(osc.network, CK::ToggleOscNetwork)));
    if (auto n = osc_port_note(s)) oscs.children.push_back(note(std::move(*n)));
    // Depends on the network setting alone, so the warning is visible even before receiving is
    // switched on.
    if (osc.network)
        oscs.children.push_back(note(
            "Any device on this network can control Vantrel. OSC has no password. Use only on a "
            "network you trust."));
    oscs.children.push_back(note(osc_status_copy(s.phase())));
    oscs.children.push_back(
        setting_row("Send feedback", toggle(osc.feedback, CK::ToggleOscFeedback)));
    // Host and port share one submit kind, so Enter in either field sends the same message. That
    // matches osc_feedback_note, which gives one hint for the pair.
    oscs.children.push_back(setting_row(
        "Send to",
        Row{.children = {field("osc-feedback-host", "Last sender", s.osc_feedback_host_input(),
                               CK::OscFeedbackHostEdited, CK::OscFeedbackTargetSubmitted, 170),
                         field("osc-feedback-port", "9001", s.osc_feedback_port_input(),
                               CK::OscFeedbackPortEdited, CK::OscFeedbackTargetSubmitted, 96)},
            .spacing = 8}));
    if (auto n = osc_feedback_note(s)) oscs.children.push_back(note(std::move(*n)));
    if (auto n = osc_feedback_status_copy(s)) oscs.children.push_back(note(std::move(*n)));

    const auto& audio = s.audio();
    Column audios{.spacing = 6, .width = fill()};
    audios.children.push_back(Text{.content = "AUDIO INPUT", .size = 11});
    audios.children.push_back(
        setting_row("Analyze audio input", toggle(audio.enabled, CK::ToggleAudioInput)));
    auto choices = audio_device_choices(audio, s.device_list());
    const auto selected = runtime::selected_audio_device_choice(audio, s.device_list());
    PickList picker{.text_size = 12,
                    .padding = Padding(6),
                    .width = fixed(260),
                    .style = kit::quiet_picker_style,
                    .menu = kit::quiet_picker_menu_style()};
    // The picker selects by index, so the current choice has to be found by comparing it with the
    // entries. If none is equal, the picker's selection is left unset.
    for (size_t i = 0; i < choices.size(); ++i) {
        picker.options.push_back(choices[i].label);
        if (choices[i] == selected) picker.selected = i;
    }
    // Captures its own copy of the choices, because the callback runs after this function has
    // returned. The index then refers to the entries that were on screen even if the device list
    // has changed since. Index 0 sends an empty device, meaning the system default.
    picker.on_select = [choices](size_t i) -> Message {
        values::ControlInputsControl c;
        c.kind = CK::AudioDeviceSelected;
        if (i < choices.size()) c.device = choices[i].device;
        return values::IcedMessage(values::message::ControlInputs{std::move(c)});
    };
    audios.children.push_back(setting_row(
        "Device", Row{.children = {std::move(picker), kit::action_button("Refresh").sends(
                                                          control(CK::RefreshAudioDevices))},
                      .spacing = 8,
                      .align_y = Align::Center}));
    if (auto n = audio_device_list_note(s.device_list()))
        audios.children.push_back(note(std::move(*n)));
    // The handle position is worked out from the stored gain on every build, while a drag reports
    // a raw position from 0 to 1. Release has its own message, so a handler can tell the end of a
    // drag from the steps within it.
    Slider gain{.min = 0.0f,
                .max = 1.0f,
                .value = audio_gain_to_slider(audio.gain),
                .step = 0.001f,
                .on_change = [](float p) -> Message {
                    values::ControlInputsControl c;
                    c.kind = CK::AudioGainChanged;
                    c.position = p;
                    return values::IcedMessage(values::message::ControlInputs{std::move(c)});
                },
                .on_release = control(CK::AudioGainReleased),
                .width = fill(),
                .style = kit::standard_slider_style};
    audios.children.push_back(
        setting_row("Sensitivity",
                    Row{.children = {std::move(gain), Text{.content = audio_gain_label(audio.gain),
                                                           .size = 12,
                                                           .width = fixed(56)}},
                        .spacing = 8,
                        .width = fill(),
                        .align_y = Align::Center}));
    // The finite test has to come before the clamp: clamping NaN returns NaN, which has no usable
    // rounded value in meter. A missing envelope shows an empty meter.
    const float level =
        in.envelope && std::isfinite(*in.envelope) ? std::clamp(*in.envelope, 0.0f, 1.0f) : 0.0f;
    audios.children.push_back(setting_row("Level", meter(level)));
    audios.children.push_back(note(audio_status_copy(s, in.audio_status, in.device_lost)));

    Column body{.spacing = 12, .width = fill()};
    body.children.push_back(
        kit::settings_save_notice(in.save_status, control(CK::RetrySettingsSave)));
    body.children.push_back(std::move(oscs));
    body.children.push_back(std::move(audios));
    return body;
}

// Consent has three states, and "not answered" is worded differently from "off". Availability
// comes first because the answer has no effect when there is nowhere to upload to.
std::string upload_crash_reports_copy(bool upload_available, std::optional<bool> consent) {
    if (!upload_available) return std::string(core::diagnostics::NO_UPLOAD_ENDPOINT_TEXT);
    if (!consent)
        return "Not answered yet. Enabling sends already-queued and future crash reports after "
               "egress scrubbing.";
    if (!*consent)
        return "Upload is off. Local records remain available for manual scrubbed export.";
    return "Upload is enabled. Already-queued and future crash reports may be sent after egress "
           "scrubbing.";
}

namespace {

// The message stores the control as a plain number, so the receiver has to cast it back to the
// same enum. The two helpers below work alike, but update_check narrows to 8 bits, so its enum
// values must stay below 256.
Message diagnostics(values::DiagnosticsControl c) {
    return values::IcedMessage(values::message::Diagnostics{.control = static_cast<uint32_t>(c)});
}
Message update_check(values::UpdateCheckControl c) {
    return values::IcedMessage(values::message::UpdateCheck{.control = static_cast<uint8_t>(c)});
}
Message legal(values::LegalControl c) {
    return values::IcedMessage(values::message::Legal{.control = static_cast<uint32_t>(c)});
}

Element label(std::string text) {
    return Text{.content = std::move(text), .size = 12, .align_y = Align::Center};
}

Element labelled_row(std::vector<Element> children) {
    return Row{.children = std::move(children), .spacing = 8, .align_y = Align::Center};
}

}  // namespace

Element diagnostics_section_body(const DiagnosticsSectionInputs& in) {
    using DC = values::DiagnosticsControl;
    // The badge stays in place when no upload endpoint is set, so there is nothing to press.
    // Otherwise a toggle replaces it.
    Element upload = kit::badge("Unavailable", kit::BadgeTone::Muted);
    if (in.upload_available) {
        // An unanswered question looks the same as Off here; the note under the row tells them
        // apart. The press sends an explicit accept or decline, so an unanswered state moves to
        // accepted rather than being flipped.
        const bool on = in.upload_consent.value_or(false);
        upload = kit::outlined_toggle_button(on_off(on), on)
                     .sends(diagnostics(on ? DC::DeclineUpload : DC::AcceptUpload));
    }
    return Column{
        .children = {labelled_row(
                         {label("Write local crash reports"),
                          kit::outlined_toggle_button(on_off(in.local_reports), in.local_reports)
                              .sends(diagnostics(DC::ToggleLocal)),
                          kit::action_button("Open folder").sends(diagnostics(DC::OpenFolder))}),
                     note("Crash reports are written raw locally so the operator can "
                          "review/export full detail."),
                     labelled_row({label("Upload crash reports"), std::move(upload)}),
                     note(upload_crash_reports_copy(in.upload_available, in.upload_consent))},
        .spacing = 6,
        .width = fill()};
}

std::string update_check_status_copy(bool running, bool endpoint_configured,
                                     const std::optional<core::update::UpdateCheckOutcome>& last) {
    namespace o = core::update::outcome;
    // Tested first so that an older result is not presented as current while a new check is
    // running.
    if (running) return "Checking for updates…";
    if (!last) return "No update check has run this session.";
    if (!endpoint_configured) return "This build has no update-check endpoint configured.";
    const std::string_view product = base::PRODUCT_NAME;
    // The cast presents the outcome as its underlying variant for std::visit. The final else takes
    // every alternative not named above it and needs a message field: a new alternative without
    // one fails to compile, while one that has it is reported as a failed check unless it gets its
    // own branch.
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, o::UpToDate>)
                return fmt::format("{} {} is up to date.", product, v.current_version);
            else if constexpr (std::is_same_v<T, o::AheadOfPublished>)
                return fmt::format("Installed version {} is newer than published version {}.",
                                   v.current_version, v.published_version);
            else if constexpr (std::is_same_v<T, o::NotAffected>)
                return fmt::format("No update advisory applies to version {}.", v.current_version);
            else if constexpr (std::is_same_v<T, o::ReleaseWithoutDownload>) {
                std::string text = fmt::format(
                    "Published version {} has no compatible download for this build; version {} "
                    "remains installed.",
                    v.available_version, v.current_version);
                // The message is optional for this outcome and for an available update, so it is
                // tested before being read. The rollback and retraction branches insert theirs
                // directly.
                if (v.message) text += " " + *v.message;
                return text;
            } else if constexpr (std::is_same_v<T, o::UpdateAvailable>) {
                if (!v.message)
                    return fmt::format("Update available: {} {}.", product, v.available_version);
                return fmt::format("Update available: {} {}. {}", product, v.available_version,
                                   *v.message);
            } else if constexpr (std::is_same_v<T, o::RollbackRecommended>)
                return fmt::format("Rollback recommended: version {} → {}. {}", v.current_version,
                                   v.recommended_version, v.message);
            else if constexpr (std::is_same_v<T, o::Retracted>)
                return fmt::format("Version {} has been retracted. {}", v.current_version,
                                   v.message);
            else if constexpr (std::is_same_v<T, o::KeyRecoveryAnnounced>)
                return "Update signing trust was refreshed. Check again for release information.";
            else if constexpr (std::is_same_v<T, o::ManifestExpired>)
                return "Update information may be out of date; use the official download page.";
            else if constexpr (std::is_same_v<T, o::ClockNotTrusted>)
                return "The system clock cannot validate update freshness; use the official "
                       "download page.";
            else if constexpr (std::is_same_v<T, o::LegalTermsNotAccepted>)
                return "Update check stopped because network access is not permitted.";
            else if constexpr (std::is_same_v<T, o::ServerUnavailable>)
                return "Could not reach the update server; try again later.";
            else
                return fmt::format("Update check failed: {}", v.message);
        },
        static_cast<const core::update::UpdateCheckOutcome::variant&>(*last));
}

// The buttons depend on what the latest outcome offers, so the row changes between checks.
Element update_check_body(const values::UpdateCheckState& state, bool endpoint_configured) {
    using UC = values::UpdateCheckControl;
    std::vector<Element> buttons;
    // While a check runs, the button is drawn without a message, so pressing it cannot start a
    // second one.
    if (state.running)
        buttons.push_back(kit::action_button("Checking…"));
    else
        buttons.push_back(
            kit::action_button("Check for updates").sends(update_check(UC::CheckNow)));
    // Tests for an actual download address instead of an outcome type, so the button appears only
    // when there is something to open.
    if (state.latest && core::update::offered_download_address(*state.latest))
        buttons.push_back(
            kit::primary_action_button("Open download").sends(update_check(UC::OpenDownload)));
    if (state.latest && state.latest->release_notes_url())
        buttons.push_back(
            kit::action_button("Release notes").sends(update_check(UC::OpenReleaseNotes)));
    Column block{.children = {labelled_row(std::move(buttons)),
                              note(update_check_status_copy(state.running, endpoint_configured,
                                                            state.latest))},
                 .spacing = 6,
                 .width = fill()};
    // Shown below the check status as a separate line, so it adds to the result and does not
    // replace it.
    if (state.action_message) block.children.push_back(note(*state.action_message));
    return block;
}

// The revision is cut to its first eight characters; a shorter one is shown whole, and an empty
// one is harmless because the cut starts at position 0.
Element about_section(const values::UpdateCheckState& update, bool endpoint_configured) {
    using LC = values::LegalControl;
    return Column{
        .children = {Text{.content = std::string(base::PRODUCT_NAME), .size = 24},
                     Text{.content = fmt::format("Version {}", base::app_version()), .size = 13},
                     Text{.content = fmt::format("Build: {} · {}", base::build_label(),
                                                 base::build_revision().substr(0, 8)),
                          .size = 12},
                     Text{.content = "Real-time VJ and projection-mapping control.", .size = 12},
                     update_check_body(update, endpoint_configured), menu_separator(),
                     Text{.content = fmt::format("{} is made by the {} developers.",
                                                 base::PRODUCT_NAME, base::PRODUCT_NAME),
                          .size = 12},
                     Text{.content = "NDI® is a registered trademark of Vizrt NDI AB.", .size = 12},
                     Row{.children = {kit::action_button("EULA").sends(
                                          legal(LC::OpenLicenseAgreement)),
                                      kit::action_button("Privacy policy")
                                          .sends(legal(LC::OpenPrivacyPolicy)),
                                      kit::action_button("Third-party notices")
                                          .sends(legal(LC::OpenThirdPartyNotices))},
                         .spacing = 8}},
        .spacing = 8,
        .width = fill()};
}

Element preferences_dialog(const shell::IcedShell& shell, values::PreferencesSection section) {
    using S = values::PreferencesSection;
    std::vector<Element> tabs;
    for (auto [label, s] :
         {std::pair{"Control", S::Control}, std::pair{"Diagnostics", S::Diagnostics},
          std::pair{"About", S::About}}) {
        // The Control tab goes through the control-inputs message, while the other two simply
        // reopen the dialog on their section. Sending Control the plain way would skip whatever
        // the handler of OpenControlSettings does.
        Message press = s == S::Control ? control(CK::OpenControlSettings)
                                        : menu_message(values::menu_interaction::OpenDialog{
                                              values::IcedMenuDialog::preferences_on(s)});
        tabs.push_back(kit::dialog_tab(label, s == section).sends(std::move(press)));
    }
    Element content;
    if (section == S::About) {
        content =
            about_section(shell.chrome.update_check,
                          core::update::configured_update_check_url(shell.settings).has_value());
    } else if (section == S::Diagnostics) {
        // The endpoint lookup returns an empty value when none is configured, and that alone
        // decides whether the upload toggle exists. Consent is passed on as an optional so that
        // "not answered" is preserved.
        content = diagnostics_section_body(
            {.local_reports = shell.settings.local_diagnostics,
             .upload_available =
                 !core::diagnostics::configured_crash_upload_endpoint(shell.settings).empty(),
             .upload_consent = shell.settings.upload_diagnostics});
    } else {
        // Stays empty when there is no audio analysis, which the section body draws as level 0.
        std::optional<float> envelope;
        if (shell.ui.audio_analysis) envelope = shell.ui.audio_analysis->envelope;
        content = control_section_body(
            {.inputs = shell.control_inputs,
             .audio_status = shell.ui.audio_input_status,
             .envelope = envelope,
             .device_lost = shell.control_inputs.audio_device_lost(),
             .save_status = shell.settings_saves.status(core::settings::SettingsGroup::Control)});
    }
    // Only the content scrolls; the tab strip sits outside the scroll area and stays reachable
    // however long a section gets.
    Element body =
        Column{.children = {kit::dialog_tab_strip(std::move(tabs)),
                            Scrollable{.content = std::move(content), .id = "preferences-body"}},
               .spacing = 16,
               .width = fill(),
               .height = fill()};
    return kit::dialog_frame("Preferences", std::move(body),
                             {.width = fixed(680), .height = fixed(560)},
                             kit::DialogClose{dismiss_dialog()}, std::nullopt);
}

}  // namespace vantrel::ui::views
