/*
 * Applies one action of the OSC and audio input settings to the shell. The settings are copied
 * first, the action then changes the control inputs and restarts the receiver or the audio input
 * where it must, and a comparison with the copies at the end decides whether to save. Thus no case
 * saves for itself, and one that changes nothing queues no write. Device listings run as a task
 * off this path and come back as another control message, matched by a token.
 */
#include "ui/update/control_inputs_control.h"

#include <cmath>

#include "core/osc/osc_clock.h"
#include "media/audio/input.h"
#include "ui/effects/loop_state.h"
#include "ui/shell/shell.h"
#include "ui/update/autopilot_tick.h"

namespace vantrel::ui::update {

namespace {

using CK = values::ControlInputsControl::Kind;

// A NaN gain never equals itself, so it always counts as a change.
bool same_settings(const core::control_inputs::OscSettings& osc_a,
                   const core::control_inputs::AudioInputSettings& audio_a,
                   const core::control_inputs::OscSettings& osc_b,
                   const core::control_inputs::AudioInputSettings& audio_b) {
    return osc_a == osc_b && audio_a == audio_b;
}

// Callers change the settings first, because the restart works from what the control inputs hold
// at that moment. The status shown is taken from whether the restart reports a start.
void restart_osc(shell::IcedShell& shell, base::Instant now) {
    // A clock an OSC stop paused runs again, its pending work held for the pause.
    if (shell.tempo.is_paused())
        if (auto paused = shell.tempo.resume(now))
            shift_pending_due_work_by(shell, core::app::NearestBeat::later_by(*paused));
    const bool started = shell.control_inputs.restart_osc();
    shell.ui.osc_clock_status = core::osc::osc_restarted(started);
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}

void restart_audio(shell::IcedShell& shell, base::Instant now) {
    const bool started = shell.control_inputs.restart_audio();
    // Drops the analysis of the previous input so its levels don't stay on show after a device
    // change or a switch-off.
    shell.ui.audio_analysis.reset();
    shell.ui.audio_input_status =
        started ? values::AudioInputStatus::Listening : values::AudioInputStatus::Off;
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}

}  // namespace

// GCC 12 reports the empty optional device moved inside the answer as
// maybe-uninitialized; it is always constructed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
effects::StandaloneTaskPlan list_audio_devices_plan(uint64_t token) {
    // One builder for success, error and a lost task, so each answer carries the token of the
    // listing that asked for it. Both closures below hold their own copy, as they outlive this
    // function.
    auto answer = [token](std::vector<core::control_inputs::AudioInputDevice> devices,
                          std::optional<std::string> error) -> values::IcedMessage {
        values::ControlInputsControl c;
        c.kind = CK::AudioDevicesListed;
        c.token = token;
        c.devices = std::move(devices);
        c.listing_error = std::move(error);
        return values::message::ControlInputs{std::move(c)};
    };
    auto work = [answer]() -> values::IcedMessage {
        auto listed = media::audio::list_input_devices();
        if (!listed) return answer({}, listed.error());
        return answer(std::move(*listed), std::nullopt);
    };
    // A task that never delivers still gets an answer, with no devices and an error text, so the
    // listing doesn't stay open for good.
    auto lost = [answer]() -> values::IcedMessage {
        return answer({}, std::string("Couldn't list audio devices."));
    };
    return effects::plan::OffExecutor{"list_audio_devices", std::move(work), std::move(lost)};
}
#pragma GCC diagnostic pop

effects::StandaloneTaskPlan apply_control_inputs_control(shell::IcedShell& shell,
                                                         effects::LoopState& loop,
                                                         values::ControlInputsControl control,
                                                         base::Instant now) {
    auto& inputs = shell.control_inputs;
    // While the exit waits for its saves only a listing's answer is taken.
    if (loop.clean_exit_requested && control.kind != CK::AudioDevicesListed)
        return effects::plan::None{};
    // These are copies, not references, taken before the switch; otherwise the comparison at the
    // end would compare the settings with themselves.
    const auto osc_before = inputs.osc();
    const auto audio_before = inputs.audio();
    const uint16_t port_before = osc_before.port;
    effects::StandaloneTaskPlan result = effects::plan::None{};
    switch (control.kind) {
        case CK::OpenControlSettings:
            shell.apply_menu_interaction(
                values::menu_interaction::OpenDialog{
                    values::IcedMenuDialog::preferences_on(values::PreferencesSection::Control)},
                now);
            // Text typed earlier but never applied is discarded, so the dialog opens on the
            // settings in force.
            inputs.reset_drafts();
            result = list_audio_devices_plan(inputs.begin_device_listing());
            break;
        case CK::ToggleOscReceive:
            // Switching off needs no valid port. Switching on first has to get the typed port
            // accepted; if it is refused, receiving stays off and nothing restarts.
            if (inputs.osc().enabled) {
                inputs.set_osc_enabled(false);
                restart_osc(shell, now);
            } else if (inputs.apply_typed_osc_port()) {
                inputs.set_osc_enabled(true);
                restart_osc(shell, now);
            }
            break;
        case CK::OscPortEdited:
            inputs.edit_osc_port(control.text);
            break;
        case CK::OscPortSubmitted:
            // The typed port is applied first, so the port compared afterwards is already the new
            // one. Submitting 9000 over 9000 restarts nothing, and neither does a new port while
            // receiving is off.
            if (inputs.apply_typed_osc_port() && inputs.osc().enabled &&
                inputs.osc().port != port_before)
                restart_osc(shell, now);
            break;
        case CK::ToggleOscNetwork:
            // A refused port draft leaves the network choice as it was, since the restart would
            // otherwise run with a port other than the one on screen.
            if (inputs.apply_typed_osc_port()) {
                inputs.toggle_osc_network();
                restart_osc(shell, now);
            }
            break;
        case CK::ToggleOscFeedback:
            // Like receiving, feedback can be switched off whatever the fields hold, but switched
            // on only with an accepted target. It does not restart the receiver.
            if (inputs.osc().feedback)
                inputs.disable_osc_feedback();
            else if (inputs.apply_typed_osc_feedback_target())
                inputs.enable_osc_feedback();
            break;
        case CK::OscFeedbackHostEdited:
            inputs.edit_osc_feedback_host(control.text);
            break;
        case CK::OscFeedbackPortEdited:
            inputs.edit_osc_feedback_port(control.text);
            break;
        case CK::OscFeedbackTargetSubmitted:
            inputs.apply_typed_osc_feedback_target();
            break;
        case CK::ToggleAudioInput:
            inputs.toggle_audio();
            restart_audio(shell, now);
            break;
        case CK::AudioDeviceSelected:
            // No device in the message gives an empty name and an empty device. The input restarts
            // only when the selection call reports true.
            if (inputs.select_audio_device(
                    {control.device ? control.device->name : "", control.device}))
                restart_audio(shell, now);
            break;
        case CK::AudioGainChanged:
            // The gain is set without a restart, so dragging the slider doesn't interrupt the
            // input.
            inputs.set_audio_gain(runtime::audio_gain_from_slider(control.position));
            break;
        // Nothing is left to do on release, because each step of the drag already went through the
        // comparison below.
        case CK::AudioGainReleased:
            break;
        case CK::RetrySettingsSave:
            if (shell.settings_saves.status(core::settings::SettingsGroup::Control).can_retry())
                shell.settings_saves.retry(core::settings::SettingsGroup::Control);
            break;
        case CK::RefreshAudioDevices:
            result = list_audio_devices_plan(inputs.begin_device_listing());
            break;
        case CK::AudioDevicesListed:
            // The token goes along with either outcome, which lets an answer be told apart from
            // that of a newer listing.
            if (control.listing_error)
                inputs.devices_listed(control.token, std::move(*control.listing_error));
            else
                inputs.devices_listed(control.token, std::move(control.devices));
            break;
    }
    // Every action that changed a setting is saved, a slider step included:
    // the save queue coalesces a drag into the writes it has time for.
    if (!same_settings(osc_before, audio_before, inputs.osc(), inputs.audio())) {
        // The shell's settings and the save request get the same values, so what is held in memory
        // and what is queued for writing agree.
        shell.settings.osc = inputs.osc();
        shell.settings.audio_input = inputs.audio();
        shell.settings_saves.request_control(inputs.osc(), inputs.audio());
    }
    return result;
}

}  // namespace vantrel::ui::update
