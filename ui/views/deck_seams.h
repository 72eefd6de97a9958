#pragma once
// Views of neighbouring panels that the deck views place. Their own modules
// define them; until one exists, a stand-in from a *_stub.cpp file does.

#include "core/app/control_target.h"
#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// The scene cards above the matrix.
element::Element scene_management_strip(const shell::IcedShell& shell);
// The matrix laid out for `available_width` (the deck block's responsive body).
element::Element performance_matrix_for_width(const shell::IcedShell& shell, float available_width);
// `control` alone, or beside its MIDI-assign controls in assignment mode or
// while it has a binding.
element::Element midi_assignable_control(core::app::ControlTarget target,
                                         const view_model::MidiButtonViewData& binding,
                                         bool assignment_mode, element::Element control);

// The menu bar row and the menus and dialogs opened from it.
element::Element menu_bar_view(const shell::IcedShell& shell);
element::Element with_menu_overlays(const shell::IcedShell& shell, element::Element window);
// The dock bodies.
element::Element sources_workspace_view(const shell::IcedShell& shell);
element::Element selected_layer_dock_body(const shell::IcedShell& shell);
element::Element sequence_dock_body(const shell::IcedShell& shell);
// The Sources dock's Live tab body (the LIVE cards or the discovery status).
element::Element live_sources_body(const shell::IcedShell& shell);
// Arrow-key nudges of the open mapping editor over `content`.
element::Element mapping_keyboard_surface(const shell::IcedShell& shell, bool active,
                                          element::Element content);
// The on-monitor handles of the open mapping editor (none: an empty element).
element::Element output_monitor_mask_overlay(const shell::IcedShell& shell,
                                             const view_model::IcedDeckWarpState& warp);
element::Element output_monitor_mesh_overlay(const shell::IcedShell& shell,
                                             const view_model::IcedDeckWarpState& warp);
element::Element output_monitor_corner_overlay(const shell::IcedShell& shell,
                                               const view_model::IcedDeckWarpState& warp);

}  // namespace vantrel::ui::views
