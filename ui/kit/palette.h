#pragma once
// The control window's one dark palette, radii and text sizes. No other
// colours are used by the kit.

#include "ui/element/geometry.h"

namespace vantrel::ui::kit {

using element::Color;

namespace palette {
inline constexpr Color TEXT = Color::rgb8(230, 230, 230);
inline constexpr Color MUTED_TEXT = Color::rgb8(168, 168, 168);
inline constexpr Color DISABLED_TEXT{0.4794f, 0.4794f, 0.4794f, 1};
inline constexpr Color BASE = Color::rgb8(25, 25, 25);
inline constexpr Color CARD{0.1148f, 0.1035f, 0.1262f, 1};
inline constexpr Color PANEL{0.1434f, 0.1324f, 0.1543f, 1};
inline constexpr Color RAISED{0.1801f, 0.1697f, 0.1905f, 1};
inline constexpr Color HOVER{0.2168f, 0.2069f, 0.2267f, 1};
inline constexpr Color CONTROL = Color::rgb8(38, 38, 38);
inline constexpr Color CONTROL_HOVERED = Color::rgb8(64, 64, 64);
inline constexpr Color RAISED_CONTROL_HOVERED{0.3161f, 0.3161f, 0.3161f, 1};
inline constexpr Color HAIRLINE = TEXT.with_alpha(0.12f);
inline constexpr Color STRONG_HAIRLINE = TEXT.with_alpha(0.28f);
inline constexpr Color ACCENT = Color::rgb8(108, 204, 174);
inline constexpr Color ACCENT_PRESSED{0.3584f, 0.6596f, 0.5655f, 1};
inline constexpr Color ACCENT_DEEP{0.1469f, 0.2033f, 0.1857f, 1};
inline constexpr Color DANGER = Color::rgb8(235, 106, 99);
inline constexpr Color DANGER_TEXT{0.9157f, 0.5616f, 0.5424f, 1};
inline constexpr Color VIOLET = Color::rgb8(117, 93, 145);
inline constexpr Color VIOLET_TEXT{0.6804f, 0.6333f, 0.7353f, 1};
}  // namespace palette

namespace radius {
inline constexpr float CONTROL = 4;  // buttons, inputs, cards, panels
inline constexpr float CHIP = 2;
inline constexpr float GROUP = 6;
inline constexpr float SECTION = 8;  // dialog sections, dock headers, scene cards, menus
inline constexpr float DIALOG = 12;
}  // namespace radius

namespace text_size {
inline constexpr float CAPTION = 11;  // captions, chips, readouts
inline constexpr float BUTTON = 12;   // buttons and facts
inline constexpr float TAB = 13;      // tabs and prompt titles
inline constexpr float TITLE = 19;    // dialog titles and the close glyph
}  // namespace text_size

}  // namespace vantrel::ui::kit
