// The mapping editors' pieces that the deck views place.

#include "ui/views/deck_seams.h"
#include "ui/views/mapping_overlays.h"

namespace vantrel::ui::views {

using namespace element;

// The realised sliders take no keys and the control window's key filter turns
// arrows into nudges before any widget acts on them, so a hovered slider never
// moves: the surface adds nothing around its content.
Element mapping_keyboard_surface(const shell::IcedShell&, bool, Element content) {
    return content;
}

Element output_monitor_mask_overlay(const shell::IcedShell& shell,
                                    const view_model::IcedDeckWarpState& warp) {
    return mask_handle_overlay(warp, shell.chrome.mask_scope, false, overall_mirror(shell),
                               overlay_gesture(shell, values::MappingGestureSource::OutputPreview));
}
Element output_monitor_mesh_overlay(const shell::IcedShell& shell,
                                    const view_model::IcedDeckWarpState& warp) {
    return mesh_warp_handle_overlay(
        warp, overall_mirror(shell), false,
        overlay_gesture(shell, values::MappingGestureSource::OutputPreview));
}
Element output_monitor_corner_overlay(const shell::IcedShell& shell,
                                      const view_model::IcedDeckWarpState& warp) {
    return warp_corner_handle_overlay(
        warp, overall_mirror(shell),
        overlay_gesture(shell, values::MappingGestureSource::OutputPreview));
}

}  // namespace vantrel::ui::views
