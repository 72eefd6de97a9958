#pragma once
// QPainter realisation of the kit's looks: colours, fonts, frames and display lists.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>

#include "ui/element/display_list.h"
#include "ui/element/style.h"

namespace vantrel::ui::qt {

QColor to_qcolor(element::Color c);
// DejaVu Sans Condensed or DejaVu Sans Mono at a pixel size, so glyphs match on every machine.
QFont kit_font(element::FontKind kind, float pixel_size);
// Shadow, background and border of a box, the border drawn inside `rect`.
void paint_box(QPainter& p, const QRectF& rect, const std::optional<element::Color>& background,
               const element::Border& border,
               const std::optional<element::Shadow>& shadow = std::nullopt);
void paint_display_list(QPainter& p, const element::DisplayList& list);

}  // namespace vantrel::ui::qt
