/*
 * Turns a present policy and a few flags into the settings that the output and control windows
 * open with, including the application id. Both window functions return plain values and leave
 * applying them to the caller.
 */
#include "ui/output/window_settings.h"

#include <cstdlib>

namespace vantrel::ui::output {

std::string desktop_application_id(std::optional<std::string_view> flatpak_id) {
    // An empty id is treated like a missing one, so the result is not empty in either case.
    if (flatpak_id && !flatpak_id->empty()) return std::string(*flatpak_id);
    return "vantrel";
}

std::string desktop_application_id() {
    const char* id = std::getenv("FLATPAK_ID");
    // getenv returns null for an unset variable, and a string_view must not be built from null.
    return desktop_application_id(id ? std::optional<std::string_view>(id) : std::nullopt);
}

WindowPresentation output_window_presentation(OutputPresentPolicy policy,
                                              bool present_probe_active) {
    // Overriding the policy before the switch gives a probed window Fifo and latency 2, even for
    // LowLatency.
    if (present_probe_active) policy = OutputPresentPolicy::Smooth;
    switch (policy) {
        case OutputPresentPolicy::Default:
            return {PresentMode::Configured, 2};
        case OutputPresentPolicy::LowLatency:
            return {PresentMode::Immediate, 1};
        case OutputPresentPolicy::Smooth:
            return {PresentMode::Fifo, 2};
    }
    return {PresentMode::Configured, 2};
}

WindowSettings standalone_output_window_settings(bool visible, OutputPresentPolicy policy,
                                                 bool present_probe_active,
                                                 std::string application_id) {
    // The three flags are, in order, maximized, visible and decorations.
    return {1280,
            720,
            false,
            visible,
            false,
            std::move(application_id),
            output_window_presentation(policy, present_probe_active)};
}

WindowSettings standalone_control_window_settings(bool configured_mode_recognised,
                                                  std::string application_id) {
    return {1280,
            720,
            true,
            true,
            true,
            std::move(application_id),
            {configured_mode_recognised ? PresentMode::Configured : PresentMode::AutoNoVsync, 2}};
}

}  // namespace vantrel::ui::output
