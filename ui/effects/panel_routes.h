#pragma once
// The router's panel family: the collapsible sections and notices, the dock
// and its tabs, the mask scope and the dock height. These change what the
// control window shows, never the show, so no update cycle runs for them.

#include <string_view>

#include "ui/values/message.h"
#include "ui/values/window_chrome.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

struct LoopState;

// Why a capture run was turned down when the Output Monitor was paused under it.
inline constexpr std::string_view CAPTURE_WORKLOAD_LOST = "workload_lost";

// One per panel message; none of them plans a task.
void apply_panel_message(shell::IcedShell& shell, LoopState& loop,
                         const values::message::ToggleSection& toggle);
void apply_panel_message(shell::IcedShell& shell, LoopState& loop,
                         const values::message::SelectDockTab& dock);
void apply_panel_message(shell::IcedShell& shell, LoopState& loop,
                         const values::message::SelectMaskScope& scope);
void apply_panel_message(shell::IcedShell& shell, LoopState& loop,
                         const values::message::DockResized& resized);
void apply_panel_message(shell::IcedShell& shell, LoopState& loop,
                         const values::message::DockResizeEnded& ended);
void apply_panel_message(shell::IcedShell& shell, LoopState& loop,
                         const values::message::SelectSelectedLayerTab& layer_tab);
void apply_panel_message(shell::IcedShell& shell, LoopState& loop,
                         const values::message::SelectSourcesTab& sources);

void apply_standalone_section_toggle(shell::IcedShell& shell, LoopState& loop,
                                     values::ShellSection section);

// Which editor the dock shows, for the keyboard: a mapping tab of the
// selected-layer dock, or the sequence dock.
void sync_dock_editor(shell::IcedShell& shell);

}  // namespace vantrel::ui::effects
