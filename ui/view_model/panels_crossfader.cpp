// The OVERALL rail: the A/B crossfader with each bus's summed level, the
// audience overrides, overall blur and bloom, the clip fade and their MIDI
// learn buttons.

#include <fmt/format.h>

#include <algorithm>

#include "core/midi/midi_mappings.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

namespace {

using core::app::ControlTarget;
using core::app::CrossfaderBusAssignment;

// Adds the effective opacity of the layers assigned to this bus. Pass A or B: any other assignment
// would be labelled B. A bus without layers sums to zero.
std::string bus_level_label(const core::app::AppModel& model, CrossfaderBusAssignment bus) {
    float sum = 0.0f;
    for (size_t i = 0; i < model.layers.size(); ++i) {
        if (model.layers[i].crossfader_bus != bus) continue;
        sum += model.effective_opacity(base::LayerIndex(i));
    }
    // Layers on one bus can add up to more than full, so the sum is capped before it becomes a
    // percentage: 0.7 and 0.6 give 1.3 and show as 100, while 0.25 and 0.25 show as 50.
    const float percent = std::clamp(sum, 0.0f, 1.0f) * 100.0f;
    return fmt::format("{} {}%", bus == CrossfaderBusAssignment::A ? "A" : "B",
                       shortest_f32(percent));
}

}  // namespace

// Fills the whole record afresh from the model, the window's state and the MIDI mappings. The
// selected layer goes into the summary text alone; the bus levels and the MIDI targets do not
// depend on it.
IcedCrossfaderState IcedCrossfaderState::from_runtime_with_context(
    const core::app::AppModel& model, const values::UiState& ui,
    const core::midi::MidiMappings& midi, base::LayerIndex selected) {
    IcedCrossfaderState c;
    c.value = model.crossfader;
    c.left_level_label = bus_level_label(model, CrossfaderBusAssignment::A);
    c.right_level_label = bus_level_label(model, CrossfaderBusAssignment::B);
    c.summary_label = fmt::format("A/B bus crossfader active \u2022 performance target: {}",
                                  layer_title(selected));
    // The crossfader's own button is spread over three fields, while the output controls below
    // keep their button records whole.
    const auto own = midi_button_view_data(midi, ControlTarget::crossfader());
    c.midi_button_label = own.button_label;
    c.midi_is_learning = own.is_learning;
    c.midi_has_binding = own.has_binding;
    c.output_blackout = ui.output_blackout;
    c.output_frozen = ui.output_frozen;
    c.blackout_midi =
        midi_button_view_data(midi, ControlTarget::plain(ControlTarget::Kind::OutputBlackout));
    c.freeze_midi =
        midi_button_view_data(midi, ControlTarget::plain(ControlTarget::Kind::OutputFreeze));
    c.blur_midi =
        midi_button_view_data(midi, ControlTarget::plain(ControlTarget::Kind::OutputBlur));
    c.bloom_midi =
        midi_button_view_data(midi, ControlTarget::plain(ControlTarget::Kind::OutputBloom));
    c.output_blur = model.output_blur;
    c.output_bloom = model.output_bloom;
    c.clip_fade_seconds = model.clip_fade_seconds;
    return c;
}

}  // namespace vantrel::ui::view_model
