#pragma once
// The pad controllers we know by name: their default layouts, their light
// frames and the SysEx that puts them in the mode the layout needs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/app/control_target.h"
#include "core/midi/midi_mappings.h"

namespace vantrel::core::midi {

enum class PadLight : uint8_t { Off, Filled, Queued, Playing };

inline constexpr size_t CONTROLLER_LAYER_ROWS = 4;
inline constexpr size_t CONTROLLER_COLUMNS = 8;
inline constexpr size_t CONTROLLER_SCENES = 4;
inline constexpr size_t LED_FRAME_LEN = 68;

struct ControllerLights {
    std::array<PadLight, CONTROLLER_SCENES> scenes{};
    std::array<std::array<PadLight, CONTROLLER_COLUMNS>, CONTROLLER_LAYER_ROWS> pads{};
    bool operator==(const ControllerLights&) const = default;
};

// A message to the controller: three bytes for a light, nine for SysEx.
using ControllerMessage = std::vector<uint8_t>;

std::optional<app::ControllerModel> detect_controller_model(std::string_view port_name);
// The model of the first name that has one.
std::optional<app::ControllerModel> detect_any_controller_model(std::span<const std::string> names);
// How well an output port suits the model (higher is better); none: never.
std::optional<uint8_t> output_port_rank(app::ControllerModel model, std::string_view port_name);

// The pad note of a row (0 top) and column (0 left).
uint8_t pad_note(app::ControllerModel model, size_t row, size_t column);
// The 36 default bindings: 32 pads to clip slots, 4 side buttons to scenes.
MidiBindingPairs controller_layout_bindings(app::ControllerModel model);

std::vector<ControllerMessage> led_frame(app::ControllerModel model,
                                         const ControllerLights& lights);
ControllerMessage novation_sysex(uint8_t device, uint8_t a, uint8_t b);
std::optional<ControllerMessage> enter_sysex(app::ControllerModel model);
std::optional<ControllerMessage> exit_sysex(app::ControllerModel model);
// What a controller gets when we let go of it.
std::vector<ControllerMessage> release_messages(app::ControllerModel model);
// The messages of `next` that differ from `previous` at the same position;
// all of them without a comparable previous frame.
std::vector<ControllerMessage> changed_leds(
    const std::optional<std::vector<ControllerMessage>>& previous,
    const std::vector<ControllerMessage>& next);

}  // namespace vantrel::core::midi
