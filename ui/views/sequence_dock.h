#pragma once
// The Sequence dock: one clip cell's sequence, its editing controls and the
// Sources view to drag media from.

#include <optional>
#include <string>

#include "core/app/sequence_runtime.h"
#include "ui/element/element.h"
#include "ui/shell/sequence_timeline.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// The cell the dock edits: the selected layer's, in the scene on show, in
// the editor's open slot (slot 0 until one is opened).
struct SequenceDockCell {
    base::LayerIndex layer{};
    core::app::ClipCellRef cell{};
    bool exists = false;
    core::app::SharedSequence sequence;
    // A media cell without a sequence yet.
    bool can_make = false;
};

SequenceDockCell sequence_dock_cell(const shell::IcedShell& shell);
element::Element sequence_dock_toolbar(const shell::IcedShell& shell, const SequenceDockCell& cell);
// The running clock of the layer's sequence while it plays this very cell.
std::optional<core::app::PlayheadClock> sequence_dock_clock(const shell::IcedShell& shell,
                                                            const SequenceDockCell& cell);
// The sequence clock, stepping each tenth while the sequence plays.
element::Element playhead_readout(const shell::timeline::PlayheadReadout& readout);
// The timeline value of the edited cell.
shell::timeline::Timeline sequence_dock_timeline(const shell::IcedShell& shell,
                                                 const SequenceDockCell& cell);
// The line under the timeline: the cell, then what the selection names.
std::string sequence_footer_text(const SequenceDockCell& cell,
                                 const core::app::TimelineSelection& selection);

}  // namespace vantrel::ui::views
