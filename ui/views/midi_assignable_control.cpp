// The OVERALL rail's MIDI-drivable controls take their assign controls from
// the matrix's wrapper, fed from the rail's button records.

#include "ui/views/deck_seams.h"
#include "ui/views/performance_matrix.h"

namespace vantrel::ui::views {

element::Element midi_assignable_control(core::app::ControlTarget target,
                                         const view_model::MidiButtonViewData& binding,
                                         bool assignment_mode, element::Element control) {
    const MidiBindingMark mark{.label = binding.button_label,
                               .selected = binding.is_learning,
                               .mapped = binding.has_binding};
    return midi_assignable_control(target, mark, assignment_mode, std::move(control));
}

}  // namespace vantrel::ui::views
