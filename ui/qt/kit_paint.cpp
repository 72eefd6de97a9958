/*
 * Turns the toolkit-neutral looks of `element` (colours, fonts, boxes, paths and display lists)
 * into QPainter calls. `paint_box` draws a single framed box, while `paint_display_list` walks a
 * list of drawing operations; both take their colours through `to_qcolor`, and text is measured
 * and drawn with the font that `kit_font` builds. Both painting functions switch antialiasing on
 * and leave it on, and drawing text also leaves its font and pen set, so a caller that needs its
 * earlier painter state must save and restore it.
 */
#include "ui/qt/kit_paint.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <cmath>

namespace vantrel::ui::qt {

using namespace element;

QColor to_qcolor(Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

QFont kit_font(FontKind kind, float pixel_size) {
    // The condensed face: the deck's fixed widths (a 180 px matrix column
    // holding "Launch 01" beside its two move buttons) hold its words on one line.
    QFont f(kind == FontKind::Monospace ? QStringLiteral("DejaVu Sans Mono")
                                        : QStringLiteral("DejaVu Sans Condensed"));
    // QFont takes whole pixel sizes above zero, so 12.5 becomes 13 and 0.3 is raised to 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
    f.setStyleHint(kind == FontKind::Monospace ? QFont::Monospace : QFont::SansSerif);
    return f;
}

void paint_box(QPainter& p, const QRectF& rect, const std::optional<Color>& background,
               const Border& border, const std::optional<Shadow>& shadow) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal r = border.radius;
    if (shadow && shadow->color.a > 0) {
        // A soft shadow as stacked translucent rounded boxes.
        const int steps = 8;
        QColor c = to_qcolor(shadow->color);
        for (int i = steps; i >= 1; --i) {
            // With a blur of 16 the layers grow by 8, 7, down to 1 pixel per side. The outer rim
            // is covered by one layer and the middle by all eight, which makes the fade.
            qreal grow = shadow->blur * i / (2.0 * steps);
            QColor layer = c;
            // Layers composite over each other, so the middle ends a little below the asked alpha:
            // 0.4 gives eight layers of 0.05, together about 0.34.
            layer.setAlphaF(c.alphaF() / steps);
            QRectF sr = rect.translated(shadow->offset_x, shadow->offset_y)
                            .adjusted(-grow, -grow, grow, grow);
            QPainterPath sp;
            sp.addRoundedRect(sr, r + grow, r + grow);
            p.fillPath(sp, layer);
        }
    }
    QPainterPath outer;
    outer.addRoundedRect(rect, r, r);
    if (background && background->a > 0) p.fillPath(outer, to_qcolor(*background));
    if (border.width > 0 && border.color.a > 0) {
        const qreal w = border.width;
        QPainterPath inner;
        QRectF ir = rect.adjusted(w, w, -w, -w);
        // Keeps the ring evenly thick round the corners: radius 6 with width 2 gives 4 inside. A
        // border wider than the radius gets square inner corners.
        qreal ri = std::max<qreal>(0, r - w);
        inner.addRoundedRect(ir, ri, ri);
        p.fillPath(outer.subtracted(inner), to_qcolor(border.color));
    }
}

namespace {

QPainterPath to_qpath(const Path& path) {
    QPainterPath q;
    for (const auto& s : path.segments()) {
        switch (s.verb) {
            case Path::Verb::MoveTo:
                q.moveTo(s.p[0].x, s.p[0].y);
                break;
            case Path::Verb::LineTo:
                q.lineTo(s.p[0].x, s.p[0].y);
                break;
            case Path::Verb::QuadTo:
                q.quadTo(s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y);
                break;
            case Path::Verb::CubicTo:
                q.cubicTo(s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
                break;
            case Path::Verb::Close:
                q.closeSubpath();
                break;
        }
    }
    return q;
}

Qt::PenCapStyle cap(LineCap c) {
    return c == LineCap::Round ? Qt::RoundCap : c == LineCap::Square ? Qt::SquareCap : Qt::FlatCap;
}
Qt::PenJoinStyle join(LineJoin j) {
    return j == LineJoin::Round   ? Qt::RoundJoin
           : j == LineJoin::Bevel ? Qt::BevelJoin
                                  : Qt::MiterJoin;
}

}  // namespace

void paint_display_list(QPainter& p, const DisplayList& list) {
    p.setRenderHint(QPainter::Antialiasing, true);
    // List order is paint order, so later operations cover earlier ones.
    for (const DrawOp& op : list.ops) {
        if (auto* f = std::get_if<FillPath>(&op)) {
            p.fillPath(to_qpath(f->path), to_qcolor(f->color));
        } else if (auto* s = std::get_if<StrokePath>(&op)) {
            QPen pen(to_qcolor(s->stroke.color), s->stroke.width, Qt::SolidLine, cap(s->stroke.cap),
                     join(s->stroke.join));
            p.strokePath(to_qpath(s->path), pen);
        } else if (auto* r = std::get_if<FillRect>(&op)) {
            QPainterPath rp;
            rp.addRoundedRect(QRectF(r->rect.x, r->rect.y, r->rect.width, r->rect.height),
                              r->radius, r->radius);
            p.fillPath(rp, to_qcolor(r->color));
        } else if (auto* t = std::get_if<DrawText>(&op)) {
            QFont font = kit_font(t->font, t->size);
            QFontMetricsF m(font);
            QString text = QString::fromStdString(t->content);
            qreal w = m.horizontalAdvance(text), h = m.height();
            // The position is an anchor: for text 40 wide at x = 100, Center starts it at 80, End
            // at 60, and otherwise it starts at 100.
            qreal x = t->position.x - (t->align_x == Align::Center ? w / 2
                                       : t->align_x == Align::End  ? w
                                                                   : 0);
            qreal y = t->position.y - (t->align_y == Align::Center ? h / 2
                                       : t->align_y == Align::End  ? h
                                                                   : 0);
            p.setFont(font);
            p.setPen(to_qcolor(t->color));
            // `y` is the top of the text line, but drawText at a point expects the baseline, hence
            // the added ascent.
            p.drawText(QPointF(x, y + m.ascent()), text);
        }
    }
}

}  // namespace vantrel::ui::qt
