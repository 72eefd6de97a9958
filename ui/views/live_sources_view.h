#pragma once
// The Live tab of the Sources dock: one card per LIVE source (drag it onto a
// cell, play it on or bank it to the selected layer, clear it there), or the
// panel that says why there is none, and the discovery status above them.

#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

element::Element live_inputs_view(const shell::IcedShell& shell);
element::Element live_entry_view(const view_model::IcedLiveInputEntryState& row,
                                 std::optional<base::LayerIndex> selected_target);

}  // namespace vantrel::ui::views
