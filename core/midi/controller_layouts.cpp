/*
 * Turns a MIDI port name into a controller model, and a model into its default bindings, light
 * messages and mode-switch SysEx. Pad and scene numbers come from the same two helpers for both
 * the bindings and the lights, so a button and its light share a number. Light frames have a fixed
 * order, which lets two of them be compared position by position. The functions keep no state
 * between calls; the previous frame is the caller's to hold.
 */
#include "core/midi/controller_layouts.h"

#include <string>

namespace vantrel::core::midi {

using app::ControllerModel;
using app::ControlTarget;

namespace {

using M = ControllerModel;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The search is case-sensitive, so `s` is expected to have gone through lower() and `what` to be
// written in lower case.
bool has(const std::string& s, std::string_view what) {
    return s.find(what) != std::string::npos;
}

bool launchpad(M m) {
    return m != M::ApcMiniMk2;
}

std::optional<uint8_t> sysex_device(M m) {
    switch (m) {
        case M::LaunchpadX:
            return 0x0C;
        case M::LaunchpadMiniMk3:
            return 0x0D;
        case M::LaunchpadMk2:
            return 0x18;
        case M::ApcMiniMk2:
            return std::nullopt;
    }
    return std::nullopt;
}

// These follow the pad numbering one column further right: row 0 pads are 81 to 88, and 89 is the
// scene beside them. So no scene shares a number with a pad. The array is indexed unchecked, so
// `scene` must stay below 4.
constexpr std::array<uint8_t, 4> LAUNCHPAD_SCENE_NUMBERS = {89, 79, 69, 59};

uint8_t scene_number(M m, size_t scene) {
    return m == M::ApcMiniMk2 ? static_cast<uint8_t>(112 + scene) : LAUNCHPAD_SCENE_NUMBERS[scene];
}

// Queued and Playing give the same value; for pads, led_frame tells them apart by the status byte.
uint8_t velocity(PadLight l) {
    switch (l) {
        case PadLight::Off:
            return 0;
        case PadLight::Filled:
            return 2;
        case PadLight::Queued:
        case PadLight::Playing:
            return 21;
    }
    return 0;
}

}  // namespace

std::optional<ControllerModel> detect_controller_model(std::string_view port_name) {
    const std::string n = lower(port_name);
    // The short form needs a space or a closing parenthesis after it, so "LPX MIDI 1:0" matches
    // and a bare "LPX" does not.
    if (has(n, "lpx ") || has(n, "lpx)") || has(n, "launchpad x")) return M::LaunchpadX;
    if (has(n, "lpminimk3") || has(n, "launchpad mini mk3")) return M::LaunchpadMiniMk3;
    if (has(n, "launchpad mk2")) return M::LaunchpadMk2;
    if (has(n, "apc mini mk2")) return M::ApcMiniMk2;
    return std::nullopt;
}

std::optional<ControllerModel> detect_any_controller_model(std::span<const std::string> names) {
    for (const auto& n : names)
        if (auto m = detect_controller_model(n)) return m;
    return std::nullopt;
}

std::optional<uint8_t> output_port_rank(ControllerModel model, std::string_view port_name) {
    // A port of another model, or of none, is ruled out before any ranking.
    if (detect_controller_model(port_name) != model) return std::nullopt;
    const std::string n = lower(port_name);
    switch (model) {
        case M::LaunchpadX:
        case M::LaunchpadMiniMk3:
            if (has(n, "daw")) return std::nullopt;
            // Tested before " midi" because "lpx midiout2" contains both and would otherwise rank
            // 2 instead of 3.
            if (has(n, "midiout2")) return 3;
            if (has(n, " midi")) return 2;
            return 1;
        case M::LaunchpadMk2:
            return 1;
        case M::ApcMiniMk2:
            if (has(n, "notes") || has(n, "midiout2")) return std::nullopt;
            if (has(n, "control")) return 2;
            return 1;
    }
    return std::nullopt;
}

// Notes grow upwards while rows count downwards, hence the subtraction. Row 3, column 7 gives 10 *
// 5 + 1 + 7 = 58 on a Launchpad and 8 * 4 + 7 = 39 on the APC. Both arguments must be 0 to 7.
uint8_t pad_note(ControllerModel model, size_t row, size_t column) {
    if (launchpad(model)) return static_cast<uint8_t>(10 * (8 - row) + 1 + column);
    return static_cast<uint8_t>(8 * (7 - row) + column);
}

MidiBindingPairs controller_layout_bindings(ControllerModel model) {
    MidiBindingPairs out;
    out.reserve(CONTROLLER_LAYER_ROWS * CONTROLLER_COLUMNS + CONTROLLER_SCENES);
    for (size_t layer = 0; layer < CONTROLLER_LAYER_ROWS; ++layer)
        for (size_t slot = 0; slot < CONTROLLER_COLUMNS; ++slot)
            out.emplace_back(MidiBinding::note(0, pad_note(model, layer, slot)),
                             ControlTarget::clip_slot_trigger(base::LayerIndex(layer), slot));
    // The same two models get status 0xB0 for their scene lights in led_frame; keep both places in
    // step.
    const bool cc_scenes = model == M::LaunchpadX || model == M::LaunchpadMiniMk3;
    for (size_t scene = 0; scene < CONTROLLER_SCENES; ++scene) {
        const uint8_t n = scene_number(model, scene);
        out.emplace_back(cc_scenes ? MidiBinding::cc(0, n) : MidiBinding::note(0, n),
                         ControlTarget::clip_scene_trigger(scene));
    }
    return out;
}

// Pad (row, col) sits at index row * 8 + col and scene s at 64 + s. All 64 pads are sent, the
// lower four rows dark, so the length is the same for every model and state.
std::vector<ControllerMessage> led_frame(ControllerModel model, const ControllerLights& lights) {
    std::vector<ControllerMessage> out;
    out.reserve(LED_FRAME_LEN);
    const uint8_t fixed = launchpad(model) ? 0x90 : 0x96;
    const uint8_t queued = launchpad(model) ? 0x92 : 0x98;
    for (size_t row = 0; row < 8; ++row) {
        for (size_t col = 0; col < 8; ++col) {
            const PadLight l = row < CONTROLLER_LAYER_ROWS ? lights.pads[row][col] : PadLight::Off;
            const uint8_t status = l == PadLight::Queued ? queued : fixed;
            out.push_back({status, pad_note(model, row, col), velocity(l)});
        }
    }
    for (size_t s = 0; s < CONTROLLER_SCENES; ++s) {
        const PadLight l = lights.scenes[s];
        const uint8_t n = scene_number(model, s);
        switch (model) {
            case M::LaunchpadX:
            case M::LaunchpadMiniMk3:
                out.push_back({0xB0, n, velocity(l)});
                break;
            case M::LaunchpadMk2:
                out.push_back({0x90, n, velocity(l)});
                break;
            case M::ApcMiniMk2:
                // Here a scene light is 1 when queued and 0 in each other state, Filled and
                // Playing included.
                out.push_back({0x90, n, static_cast<uint8_t>(l == PadLight::Queued ? 1 : 0)});
                break;
        }
    }
    return out;
}

ControllerMessage novation_sysex(uint8_t device, uint8_t a, uint8_t b) {
    return {0xF0, 0x00, 0x20, 0x29, 0x02, device, a, b, 0xF7};
}

std::optional<ControllerMessage> enter_sysex(ControllerModel model) {
    const auto dev = sysex_device(model);
    if (!dev) return std::nullopt;
    if (model == M::LaunchpadMk2) return novation_sysex(*dev, 0x22, 0x00);
    return novation_sysex(*dev, 0x0E, 0x01);
}

std::optional<ControllerMessage> exit_sysex(ControllerModel model) {
    if (model != M::LaunchpadX && model != M::LaunchpadMiniMk3) return std::nullopt;
    // Both models that get this far have a device id, so the optional holds a value.
    return novation_sysex(*sysex_device(model), 0x0E, 0x00);
}

// A model without an exit message gets a frame of default lights instead, which turns every pad
// and scene off.
std::vector<ControllerMessage> release_messages(ControllerModel model) {
    if (auto exit = exit_sysex(model)) return {std::move(*exit)};
    return led_frame(model, ControllerLights{});
}

std::vector<ControllerMessage> changed_leds(
    const std::optional<std::vector<ControllerMessage>>& previous,
    const std::vector<ControllerMessage>& next) {
    // Positions match up only between frames of equal length, so any other previous frame counts
    // as none.
    if (!previous || previous->size() != next.size()) return next;
    std::vector<ControllerMessage> out;
    for (size_t i = 0; i < next.size(); ++i)
        if (next[i] != (*previous)[i]) out.push_back(next[i]);
    return out;
}

}  // namespace vantrel::core::midi
