// The runtime bar beside the menus: tempo, beat, output badge, control-input
// status, frame rate, layer target buttons and the MIDI learn banner.

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/midi/midi_mappings.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

// The first matching test wins, so the order of the checks is the priority: with blackout and
// freeze both on, the badge reads Blackout.
values::OutputBadge output_badge(const values::UiState& ui) {
    // An enabled output presents (at the default position when no display is
    // listed), so only a disabled one can be Unavailable.
    if (!ui.output.enabled)
        return ui.output_discovery.any_found ? values::OutputBadge::Off
                                             : values::OutputBadge::Unavailable;
    if (!ui.output.render_confirmed()) return values::OutputBadge::Starting;
    // The output was last confirmed under another override generation, so the flags tested below
    // may not be on it yet; Updating therefore hides Blackout, Pattern and Frozen until the
    // generations match.
    if (ui.output.confirmed_override_generation != ui.override_generation)
        return values::OutputBadge::Updating;
    if (ui.output_blackout) return values::OutputBadge::Blackout;
    if (ui.output_black_level_pattern) return values::OutputBadge::Pattern;
    if (ui.output_frozen) return values::OutputBadge::Frozen;
    return values::OutputBadge::Live;
}

std::string fps_label(float display_dt) {
    // A step of 0.016667 s gives round(59.9988) = 60 and "60fps". Both range checks come before
    // the cast, since converting a double outside the uint32_t range is undefined: a zero step
    // shows 4294967295, and a negative or NaN step stays at 0.
    const double rate = std::round(1.0 / static_cast<double>(display_dt));
    uint32_t fps = 0;
    if (display_dt == 0.0f || rate >= 4294967295.0)
        fps = std::numeric_limits<uint32_t>::max();
    else if (rate > 0.0)
        fps = static_cast<uint32_t>(rate);
    return fmt::format("{}fps", fps);
}

IcedTopBarState IcedTopBarState::from_runtime_with_context(const core::app::AppModel& model,
                                                           const values::UiState& ui,
                                                           const core::midi::MidiMappings& midi,
                                                           base::LayerIndex selected,
                                                           float display_dt, uint8_t beat_of_bar) {
    // The three runtime fields stay unset here; refresh_top_bar and refresh_all_with_crossfader
    // carry them over from the previous record.
    IcedTopBarState t;
    t.bpm = model.bpm;
    // A tempo of 120 shows as "120.00" until the input holds text.
    t.bpm_input_value = ui.bpm_input.empty() ? fmt::format("{:.2f}", model.bpm) : ui.bpm_input;
    t.beat_of_bar = beat_of_bar;
    // Layer 0 becomes the button "1" once the prefix is cut, while a fifth layer keeps the full
    // "Unknown Layer".
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const base::LayerIndex layer(i);
        std::string_view name = layer_title(layer);
        if (name.starts_with("Layer ")) name.remove_prefix(6);
        t.targets.push_back({layer, std::string(name), layer == selected});
    }
    if (const auto& target = midi.learn_target()) {
        const std::string_view instruction =
            target->is_trigger() ? "press a note pad or move a CC control" : "move a CC control";
        t.midi_learn_message = fmt::format("MIDI Learn: {} for {}", instruction, target->label());
    }
    t.midi_connected = ui.midi_status.device_connected;
    t.midi_activity_label = ui.midi_status.activity_label;
    t.midi_controller = ui.midi_status.controller_model;
    t.output_badge = view_model::output_badge(ui);
    t.fps_label = view_model::fps_label(display_dt);
    t.frame_health = ui.frame_health;
    t.audio_analysis = ui.audio_analysis;
    t.audio_input_status = ui.audio_input_status;
    t.osc_clock_status = ui.osc_clock_status;
    return t;
}

}  // namespace vantrel::ui::view_model
