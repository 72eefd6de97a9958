#pragma once
// The control window's whole view: the start-up gates, or the workspace with
// its banners, deck, bottom workspace, OVERALL rail, pinned dock and overlays.

#include <vector>

#include "ui/element/element.h"
#include "ui/shell/shell.h"
#include "ui/view_model/panel_memo.h"

namespace vantrel::ui::views {

// Called once per control-window frame by the application loop's host, which
// keeps `memos` from frame to frame: the root panels are built again only when
// what they read changed since the last frame.
element::Element control_window_view(const shell::IcedShell& shell,
                                     view_model::RootPanelMemos& memos);
// The same view under the name the rest of the views use.
inline element::Element prototype_view(const shell::IcedShell& shell,
                                       view_model::RootPanelMemos& memos) {
    return control_window_view(shell, memos);
}

// The two gates that replace the whole window (empty elements when they do not apply).
inline constexpr std::string_view RESTORE_INTERRUPTED_WAY_OUT =
    "Or settle it here: restore it, or set it aside as a failed copy.";
element::Element recovery_gate(const core::diagnostics::RecoveryProblem& problem);
element::Element legal_acceptance_gate(const shell::IcedShell& shell);
bool legal_gate_applies(const shell::IcedShell& shell);

// The banners above the deck, in their fixed order, each only under its condition.
std::vector<element::Element> banner_stack(const shell::IcedShell& shell);

// Whether the keyboard nudge surface is live: the dock is open on the Layer tab
// with a mapping tab in front.
bool mapping_keyboard_active(const shell::IcedShell& shell);

}  // namespace vantrel::ui::views
