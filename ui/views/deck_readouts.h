#pragma once
// Short texts the deck shows for numbers and model state: slider readouts,
// MIDI-assign button labels, live-input status lines and the Output Monitor's
// visible-stack line. Pure; none of them fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/control_target.h"
#include "core/app/deck_model.h"
#include "ui/kit/drag_ghost.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/deck_warp_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::views {

using kit::clipped_text;

using view_model::round_readout;

std::string percent_readout(float v);
std::string signed_percent_readout(float v);
std::string hue_degrees_readout(float v);
std::string degrees_readout(float v);
std::string canvas_offset_readout(float v);
std::string canvas_x_readout(float v);
std::string canvas_y_readout(float v);
std::string plain_readout(float v);

// A learned binding as the readouts take it.
using MidiBindingInfo = core::midi::MidiBinding;
using view_model::midi_button_view_data;

// The live-input status line of a layer; `status` absent means no runtime yet.
std::string live_input_status_label(const core::app::LayerModel& layer,
                                    const std::optional<values::LiveInputStatus>& status,
                                    const std::optional<std::pair<uint32_t, uint32_t>>& frame_size);

using view_model::path_file_name_label;

std::string_view crossfader_bus_label(core::app::CrossfaderBusAssignment bus);

// One line of the Output Monitor's visible stack, or nothing when the layer
// adds nothing to the program.
std::optional<std::string> visible_stack_line(
    const core::app::AppModel& model,
    const std::vector<view_model::IcedDeckTransportState>& transports, base::LayerIndex layer,
    core::app::CrossfaderBusAssignment bus);

}  // namespace vantrel::ui::views
