/*
 * Declares the vocabulary of button kinds and badge tones together with the functions that map
 * them, and widget states, to appearance values. Callers pick a kind or flag and pass the current
 * status; button_style_fn binds the kind early so that only the status remains to be supplied.
 */
#pragma once
// The kit's per-state looks: pure functions the realisation calls at draw time.

#include <cstdint>

#include "ui/element/style.h"
#include "ui/kit/palette.h"

namespace vantrel::ui::kit {

using element::ButtonAppearance;
using element::ButtonStatus;
using element::ContainerStyle;

// A new kind needs its own case in button_style, or it falls through to the plain borderless look
// there.
enum class ButtonKind : uint8_t {
    Raised,
    Standard,
    Outlined,
    Ghost,
    QuietGhost,
    Accent,
    AccentText,
    AccentOutline,
    Danger
};
// Kept by hand: it must equal the number of enumerators above, whose values run from 0 to 8.
inline constexpr int BUTTON_KIND_COUNT = 9;

enum class BadgeTone : uint8_t { Muted, Neutral, Accent, Violet, Danger };

Color tone_text_color(BadgeTone tone);
Color tone_tint(BadgeTone tone);

ButtonAppearance button_style(ButtonKind kind, ButtonStatus status);
element::ButtonStyleFn button_style_fn(ButtonKind kind);
ButtonAppearance dialog_tab_style(bool selected, ButtonStatus status);
ButtonAppearance menu_tab_button_style(bool open, ButtonStatus status);

element::InputAppearance input_style(element::InputStatus status);
element::PickListAppearance quiet_picker_style(element::PickListStatus status);
element::MenuAppearance quiet_picker_menu_style();

// progress_bar_style fills these by position, so reordering the two colours would swap them
// without an error.
struct ProgressBarAppearance {
    Color track;
    Color bar;
    element::Border border;
};
ProgressBarAppearance progress_bar_style();

ContainerStyle scene_card_style(bool selected);
ContainerStyle layer_bus_style(bool selected);
ContainerStyle performance_clip_cell_style(bool occupied, bool selected);
ContainerStyle clip_cell_placeholder_style(bool filled);
ContainerStyle sources_dock_header_style(bool active);
ContainerStyle preview_placeholder_style();
ContainerStyle matrix_action_group_style();
ContainerStyle dialog_frame_style();
ContainerStyle matrix_header_style();
ContainerStyle live_placeholder_style();
ContainerStyle performance_matrix_band_style();
// The application menu bar, its divider and the menu separators, the menu
// popups, and the scrim under an open dialog.
ContainerStyle menu_bar_style();
ContainerStyle menu_bar_divider_style();
ContainerStyle menu_popup_style();
// Sets only a background; size and placement are up to the container that uses it.
ContainerStyle menu_scrim_style();

}  // namespace vantrel::ui::kit
