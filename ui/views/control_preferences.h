#pragma once
// Preferences: the dialog with its Control, Diagnostics and About tabs, and
// the Control section's body with the text rules it shows.

#include <optional>
#include <string>
#include <vector>

#include "ui/element/element.h"
#include "ui/runtime/control_inputs.h"
#include "ui/values/menu_state.h"
#include "ui/values/status.h"
#include "ui/values/window_chrome.h"

namespace vantrel::core::settings {
class SettingsSaveStatus;
}
namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::views {

std::string osc_status_copy(const runtime::OscPhase& phase);
std::optional<std::string> osc_feedback_status_copy(const runtime::ControlInputsState& inputs);
std::optional<std::string> osc_port_note(const runtime::ControlInputsState& inputs);
std::optional<std::string> osc_feedback_note(const runtime::ControlInputsState& inputs);
bool osc_feedback_awaits_enter(const runtime::ControlInputsState& inputs);
std::string audio_status_copy(const runtime::ControlInputsState& inputs,
                              values::AudioInputStatus status, bool device_lost);
std::optional<std::string> audio_device_list_note(const runtime::AudioDeviceList& list);
std::string audio_gain_label(float gain);
float audio_gain_to_slider(float gain);
std::vector<runtime::AudioDeviceChoice> audio_device_choices(
    const core::control_inputs::AudioInputSettings& audio, const runtime::AudioDeviceList& list);

struct ControlSectionInputs {
    const runtime::ControlInputsState& inputs;
    values::AudioInputStatus audio_status;
    std::optional<float> envelope;  // the latest frame's, when there is one
    bool device_lost = false;
    const core::settings::SettingsSaveStatus& save_status;
};
element::Element control_section_body(const ControlSectionInputs& in);

struct DiagnosticsSectionInputs {
    bool local_reports = false;
    bool upload_available = false;       // this build has a crash-upload endpoint
    std::optional<bool> upload_consent;  // none: not answered yet
};
std::string upload_crash_reports_copy(bool upload_available, std::optional<bool> consent);
element::Element diagnostics_section_body(const DiagnosticsSectionInputs& in);

// `endpoint_configured`: this build names an update-check address; without
// one every check ends before the network and the status says so.
std::string update_check_status_copy(bool running, bool endpoint_configured,
                                     const std::optional<core::update::UpdateCheckOutcome>& last);
element::Element update_check_body(const values::UpdateCheckState& state, bool endpoint_configured);
element::Element about_section(const values::UpdateCheckState& update, bool endpoint_configured);

element::Element preferences_dialog(const shell::IcedShell& shell,
                                    values::PreferencesSection section);

}  // namespace vantrel::ui::views
