#pragma once
// The settings both windows open with. Qt 6.4 offers no knob for the maximum
// frame latency: it is carried here for the record and a toolkit that has one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/output/output_window_lifecycle.h"

namespace vantrel::ui::output {

enum class PresentMode : uint8_t {
    Configured,   // what the compositor's platform setting names
    Immediate,    // no vertical sync
    Fifo,         // vertical sync
    AutoNoVsync,  // the toolkit's choice, without vertical sync
};

struct WindowPresentation {
    PresentMode mode = PresentMode::AutoNoVsync;
    uint32_t max_frame_latency = 2;
    bool operator==(const WindowPresentation&) const = default;
};

struct WindowSettings {
    uint32_t width = 1024;
    uint32_t height = 768;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    std::string application_id;
    WindowPresentation presentation;
    bool operator==(const WindowSettings&) const = default;
};

// FLATPAK_ID when set and not empty, else "vantrel".
std::string desktop_application_id(std::optional<std::string_view> flatpak_id);
std::string desktop_application_id();

// A capture run's present probe forces Smooth whatever the policy.
WindowPresentation output_window_presentation(OutputPresentPolicy policy,
                                              bool present_probe_active);
WindowSettings standalone_output_window_settings(bool visible, OutputPresentPolicy policy,
                                                 bool present_probe_active,
                                                 std::string application_id);
// `configured_mode_recognised`: the environment names a present mode the
// compositor's platform setting recognises.
WindowSettings standalone_control_window_settings(bool configured_mode_recognised,
                                                  std::string application_id);

}  // namespace vantrel::ui::output
