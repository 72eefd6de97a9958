#pragma once
// The performance matrix: a header row of column launches above one row per
// layer (bus card, eight clip cells, time rail). Every control sends one
// `values::IcedMessage`; the cells of a row are lazy on the row's version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/control_target.h"
#include "core/app/deck_types.h"
#include "ui/element/element.h"
#include "ui/shell/performance_matrix_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::views {

inline constexpr float MATRIX_BUS_WIDTH = 170;
inline constexpr float MATRIX_COLUMN_FIT_WIDTH = 180;
inline constexpr float MATRIX_SPACING = 4;

// 200 px when the cells show their actions on one line, 232 px stacked.
float matrix_primary_row_height(bool compact);
uint64_t matrix_row_layout_revision(uint64_t row_version, bool midi_assignment_mode, bool compact);

// "TIME {}", or empty for the "--:--.--" placeholder.
std::string time_rail_label(std::string_view time_label);
// Two non-empty ASCII digit runs joined by the first "×" (else the first "x").
bool clip_cell_detail_is_resolution(std::string_view detail);
// A stable, distinct widget id of a MIDI target's assign button.
std::string midi_assign_id(const core::app::ControlTarget& target);

struct MidiBindingMark {
    std::string label;
    bool selected = false;  // the target chosen in assignment mode
    bool mapped = false;
};

// The Assign / Unmap controls of one target, or nothing (outside assignment
// mode an unmapped target shows nothing).
std::optional<element::Element> midi_assignment_target_row(const core::app::ControlTarget& target,
                                                           const MidiBindingMark& binding,
                                                           bool assignment_mode);
element::Element midi_assignable_control(const core::app::ControlTarget& target,
                                         const MidiBindingMark& binding, bool assignment_mode,
                                         element::Element control);

// The bus card's column: title, transport, launch timing, solo and bypass,
// crossfader bus and the opacity and blend readouts.
element::Element layer_matrix_controls(const view_model::IcedDeckTransportState& transport,
                                       const view_model::IcedDeckMixFxState* mix,
                                       core::app::ClipLaunchMode launch_mode);

element::Element clip_cell_reorder_controls(size_t viewed_scene, size_t slot_count,
                                            const shell::PerformanceMatrixCellState& cell);
element::Element performance_matrix_cells_row(const shell::PerformanceMatrixRowState& row,
                                              bool midi_assignment_mode, bool compact);
element::Element performance_matrix_row(const shell::IcedShell& shell, base::LayerIndex layer,
                                        bool compact);

bool performance_matrix_header_is_stacked(size_t slot_count, float available_width);
element::Element performance_matrix_header_for_width(size_t viewed_scene, size_t slot_count,
                                                     bool stacked);
// The header and the layer rows (last layer on top) for one available width.
element::Element performance_matrix_for_width(const shell::IcedShell& shell, float available_width);

}  // namespace vantrel::ui::views
