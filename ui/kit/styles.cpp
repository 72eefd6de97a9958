/*
 * Turns kinds, statuses and flags into complete appearance values for the kit's buttons, tabs,
 * inputs, pickers and containers. Nothing is stored between calls: each function builds a fresh
 * value from its arguments, palette colours and a few literal ones. Button looks go through the
 * look helper and most container looks through surface, with none supplying an invisible border
 * that still carries a corner radius. An unset optional colour means the property is not
 * specified, which is distinct from a transparent colour.
 */
#include "ui/kit/styles.h"

namespace vantrel::ui::kit {

using element::Border;
using namespace palette;

// Violet and Danger use separate text colours, while the other tones share one colour between text
// and tint.
Color tone_text_color(BadgeTone tone) {
    switch (tone) {
        case BadgeTone::Muted:
            return MUTED_TEXT;
        case BadgeTone::Neutral:
            return TEXT;
        case BadgeTone::Accent:
            return ACCENT;
        case BadgeTone::Violet:
            return VIOLET_TEXT;
        case BadgeTone::Danger:
            return DANGER_TEXT;
    }
    // Reached only for a value outside the enumerators. Leaving default out of the switch lets
    // compilers warn when a new tone is not handled.
    return TEXT;
}

// Differs from tone_text_color only for Violet and Danger, where it gives the base hue, meant for
// a background and not for text.
Color tone_tint(BadgeTone tone) {
    switch (tone) {
        case BadgeTone::Muted:
            return MUTED_TEXT;
        case BadgeTone::Neutral:
            return TEXT;
        case BadgeTone::Accent:
            return ACCENT;
        case BadgeTone::Violet:
            return VIOLET;
        case BadgeTone::Danger:
            return DANGER;
    }
    return TEXT;
}

namespace {

// An engaged optional holding a transparent colour, so a button background compares equal to
// transparent and not to nullopt.
constexpr std::optional<Color> CLEAR = Color::transparent();
constexpr std::nullopt_t NO_BORDER = std::nullopt;

// With no border the width is 0, but the radius is kept so that a filled background has the same
// rounded corners as a bordered one.
ButtonAppearance look(std::optional<Color> background, Color text, std::optional<Color> border) {
    ButtonAppearance a;
    a.background = background;
    a.text = text;
    a.border = border ? Border{*border, 1, radius::CONTROL}
                      : Border{Color::transparent(), 0, radius::CONTROL};
    return a;
}

}  // namespace

// Selects by kind, then by status. Each inner switch returns for all four statuses, so the breaks
// lead to the final fallback only when the status is not a known enumerator.
ButtonAppearance button_style(ButtonKind kind, ButtonStatus s) {
    using S = ButtonStatus;
    switch (kind) {
        case ButtonKind::Raised:
            switch (s) {
                case S::Active:
                    // Raised starts where Standard arrives on hover, and its pressed background,
                    // CONTROL, is the resting one of Standard.
                    return look(CONTROL_HOVERED, TEXT, STRONG_HAIRLINE);
                case S::Hovered:
                    return look(RAISED_CONTROL_HOVERED, TEXT, STRONG_HAIRLINE);
                case S::Pressed:
                    return look(CONTROL, TEXT, STRONG_HAIRLINE);
                case S::Disabled:
                    return look(BASE, DISABLED_TEXT, HAIRLINE);
            }
            break;
        case ButtonKind::Standard:
            switch (s) {
                case S::Active:
                    return look(CONTROL, TEXT, HAIRLINE);
                case S::Hovered:
                    return look(CONTROL_HOVERED, TEXT, STRONG_HAIRLINE);
                case S::Pressed:
                    return look(BASE, TEXT, STRONG_HAIRLINE);
                case S::Disabled:
                    return look(BASE, DISABLED_TEXT, HAIRLINE);
            }
            break;
        case ButtonKind::Outlined:
            switch (s) {
                case S::Active:
                    // At rest the text is muted; hover and press both raise it to full text colour
                    // and strengthen the border.
                    return look(CLEAR, MUTED_TEXT, HAIRLINE);
                case S::Hovered:
                    return look(CONTROL_HOVERED, TEXT, STRONG_HAIRLINE);
                case S::Pressed:
                    return look(BASE, TEXT, STRONG_HAIRLINE);
                case S::Disabled:
                    return look(CLEAR, DISABLED_TEXT, HAIRLINE);
            }
            break;
        case ButtonKind::Ghost:
        case ButtonKind::QuietGhost:
        case ButtonKind::AccentText: {
            // The three borderless kinds differ only in text colour: rest is used while Active,
            // lit while hovered or pressed. Ghost has TEXT for both, QuietGhost goes from
            // MUTED_TEXT to TEXT, and AccentText stays ACCENT.
            Color rest = kind == ButtonKind::Ghost        ? TEXT
                         : kind == ButtonKind::QuietGhost ? MUTED_TEXT
                                                          : ACCENT;
            Color lit = kind == ButtonKind::AccentText ? ACCENT : TEXT;
            switch (s) {
                case S::Active:
                    return look(CLEAR, rest, NO_BORDER);
                case S::Hovered:
                    return look(HOVER, lit, NO_BORDER);
                case S::Pressed:
                    return look(BASE, lit, NO_BORDER);
                case S::Disabled:
                    return look(CLEAR, DISABLED_TEXT, NO_BORDER);
            }
            break;
        }
        case ButtonKind::Accent:
            switch (s) {
                case S::Active:
                    return look(ACCENT, BASE, ACCENT);
                case S::Hovered:
                    // The fill does not change on hover, so the border switching to TEXT is the
                    // only cue.
                    return look(ACCENT, BASE, TEXT);
                case S::Pressed:
                    return look(ACCENT_PRESSED, BASE, ACCENT);
                case S::Disabled:
                    return look(ACCENT_DEEP, DISABLED_TEXT, HAIRLINE);
            }
            break;
        case ButtonKind::AccentOutline:
            switch (s) {
                case S::Active:
                    // Text and border stay ACCENT in every enabled state; only the background
                    // moves.
                    return look(CONTROL, ACCENT, ACCENT);
                case S::Hovered:
                    return look(CONTROL_HOVERED, ACCENT, ACCENT);
                case S::Pressed:
                    return look(BASE, ACCENT, ACCENT);
                case S::Disabled:
                    return look(BASE, DISABLED_TEXT, HAIRLINE);
            }
            break;
        case ButtonKind::Danger:
            switch (s) {
                case S::Active:
                    return look(DANGER, BASE, DANGER);
                case S::Hovered:
                    return look(DANGER, BASE, TEXT);
                case S::Pressed:
                    return look(BASE, DANGER, DANGER);
                case S::Disabled:
                    return look(BASE, DISABLED_TEXT, HAIRLINE);
            }
            break;
    }
    // A borderless fallback for a kind or status outside the enumerators, so every path returns a
    // value.
    return look(CLEAR, TEXT, NO_BORDER);
}

element::ButtonStyleFn button_style_fn(ButtonKind kind) {
    // Captures kind by value, so the returned function stays valid after this call ends.
    return [kind](ButtonStatus s) { return button_style(kind, s); };
}

// Disabled is tested before selected, so a disabled tab is dimmed even when it is the selected
// one. The background is not set here, so selection shows only through the text.
ButtonAppearance dialog_tab_style(bool selected, ButtonStatus s) {
    Color text = s == ButtonStatus::Disabled               ? DISABLED_TEXT
                 : (selected || s != ButtonStatus::Active) ? TEXT
                                                           : MUTED_TEXT;
    ButtonAppearance a;
    a.text = text;
    a.border = Border{Color::transparent(), 0, 0};
    return a;
}

ButtonAppearance menu_tab_button_style(bool open, ButtonStatus s) {
    ButtonAppearance a = button_style(ButtonKind::Ghost, s);
    // Ghost buttons carry a control radius; it is overwritten to give square corners.
    a.border.radius = 0;
    // Only the resting state is changed. Hovered already has HOVER, and a pressed or disabled tab
    // keeps its own look while the menu is open.
    if (open && s == ButtonStatus::Active) a.background = HOVER;
    return a;
}

// Active and Disabled share the plain hairline border, so a disabled input is told apart by the
// colour of its value text.
element::InputAppearance input_style(element::InputStatus s) {
    using S = element::InputStatus;
    Color border = s == S::Hovered ? STRONG_HAIRLINE : s == S::Focused ? ACCENT : HAIRLINE;
    // Filled by position, so this must follow the field order of InputAppearance; the fourth entry
    // is the value text.
    return {BASE, Border{border, 1, radius::CONTROL}, MUTED_TEXT,
            s == S::Disabled ? DISABLED_TEXT : TEXT, ACCENT};
}

element::PickListAppearance quiet_picker_style(element::PickListStatus s) {
    element::PickListAppearance a;
    // At rest the background is left unset; every other status gets HOVER.
    if (s != element::PickListStatus::Active) a.background = HOVER;
    a.text = TEXT;
    // Same colour as the text, so a picker with nothing chosen reads as strongly as one with a
    // choice.
    a.placeholder = TEXT;
    a.handle = MUTED_TEXT;
    a.border = Border{Color::transparent(), 0, radius::CONTROL};
    return a;
}

element::MenuAppearance quiet_picker_menu_style() {
    return {RAISED, Border{HAIRLINE, 1, radius::SECTION},
            TEXT,   TEXT,
            HOVER,  element::Shadow{Color{0, 0, 0, 0.38f}, 0, 10, 28}};
}

ProgressBarAppearance progress_bar_style() {
    return {BASE, ACCENT, Border{HAIRLINE, 1, 3}};
}

namespace {

// Text defaults to TEXT; pass std::nullopt explicitly to leave it unset. The shadow is left alone,
// so callers that want one add it afterwards.
ContainerStyle surface(std::optional<Color> background, Border border,
                       std::optional<Color> text = TEXT) {
    ContainerStyle s;
    s.text = text;
    s.background = background;
    s.border = border;
    return s;
}

Border none(float r) {
    return Border{Color::transparent(), 0, r};
}

}  // namespace

// Both states use the same radius, so selecting a card changes its colours and border without
// altering its corners.
ContainerStyle scene_card_style(bool selected) {
    return selected ? surface(ACCENT_DEEP, Border{ACCENT, 1, radius::SECTION})
                    : surface(PANEL, none(radius::SECTION));
}

ContainerStyle layer_bus_style(bool selected) {
    return selected ? surface(ACCENT_DEEP, Border{ACCENT, 1, radius::CONTROL})
                    : surface(PANEL, none(radius::CONTROL));
}

ContainerStyle performance_clip_cell_style(bool occupied, bool selected) {
    // Selection is checked first and hides whether the cell is occupied. The border is 2 wide
    // here, against 1 for a selected card or bus.
    if (selected) return surface(ACCENT_DEEP, Border{ACCENT, 2, radius::CONTROL});
    return surface(occupied ? PANEL : CARD, none(radius::CONTROL));
}

ContainerStyle clip_cell_placeholder_style(bool filled) {
    return filled ? surface(BASE, none(radius::CONTROL), MUTED_TEXT)
                  : surface(std::nullopt, none(0), std::nullopt);
}

ContainerStyle sources_dock_header_style(bool active) {
    return surface(active ? RAISED : PANEL, Border{HAIRLINE, 1, radius::SECTION});
}

ContainerStyle preview_placeholder_style() {
    return surface(BASE, none(radius::CONTROL), MUTED_TEXT);
}

ContainerStyle matrix_action_group_style() {
    return surface(std::nullopt, Border{HAIRLINE, 1, radius::GROUP}, MUTED_TEXT);
}

ContainerStyle dialog_frame_style() {
    ContainerStyle s = surface(RAISED, Border{HAIRLINE, 1, radius::DIALOG});
    // Offset 18 down with a blur of 48 and more opacity than the menu shadow, which sets a dialog
    // further above the page than a popup.
    s.shadow = element::Shadow{Color{0, 0, 0, 0.46f}, 0, 18, 48};
    return s;
}

ContainerStyle matrix_header_style() {
    // The border colour is a literal and not a palette entry, so palette changes do not reach it.
    return surface(RAISED, Border{Color{0.251f, 0.2039f, 0.298f, 1}, 1, radius::CONTROL});
}

ContainerStyle live_placeholder_style() {
    return surface(BASE, Border{ACCENT, 1, radius::CONTROL}, ACCENT);
}

ContainerStyle performance_matrix_band_style() {
    return surface(Color{0.0863f, 0.0745f, 0.098f, 1}, Border{HAIRLINE, 1, radius::SECTION});
}

// Built directly and not through surface, so the border keeps the ContainerStyle default.
ContainerStyle menu_bar_style() {
    ContainerStyle s;
    s.background = Color::rgb8(37, 34, 39);
    s.text = TEXT;
    return s;
}

ContainerStyle menu_bar_divider_style() {
    ContainerStyle s;
    s.background = STRONG_HAIRLINE;
    return s;
}

ContainerStyle menu_popup_style() {
    ContainerStyle s = surface(Color::rgb8(46, 43, 49), Border{HAIRLINE, 1, radius::SECTION});
    s.text = TEXT;
    // The same shadow values as in quiet_picker_menu_style; change both together to keep popups
    // alike.
    s.shadow = element::Shadow{Color{0, 0, 0, 0.38f}, 0, 10, 28};
    return s;
}

ContainerStyle menu_scrim_style() {
    ContainerStyle s;
    // Partly transparent black, so what lies behind is darkened but still visible.
    s.background = Color{0, 0, 0, 0.58f};
    return s;
}

}  // namespace vantrel::ui::kit
