/*
 * Draws the built-in icons as vector paths and hands out scaled, recoloured copies. Each builder
 * works in ICON_UNITS with black ink, and drawing() keeps the results in one shared table.
 * icon_drawing() reads that table without changing it, so one kind can be drawn at many sizes and
 * tints.
 */
#include "ui/kit/icons.h"

#include <array>
#include <numbers>

namespace vantrel::ui::kit {

using namespace element;

namespace {

constexpr Color INK{0, 0, 0, 1};

Stroke round_stroke(float width) {
    return Stroke{INK, width, LineCap::Round, LineJoin::Round};
}

DisplayList loop_icon() {
    DisplayList d;
    Path upper;
    upper.move_to({96, 256}).line_to({96, 176}).quad_to({96, 144}, {128, 144}).line_to({400, 144});
    // The second move_to starts a separate subpath, so the arrowhead is not joined to the shaft's
    // start.
    upper.move_to({352, 96}).line_to({400, 144}).line_to({352, 192});
    Path lower;
    lower.move_to({416, 256})
        .line_to({416, 336})
        .quad_to({416, 368}, {384, 368})
        .line_to({112, 368});
    lower.move_to({160, 320}).line_to({112, 368}).line_to({160, 416});
    d.stroke(std::move(upper), round_stroke(48));
    d.stroke(std::move(lower), round_stroke(48));
    return d;
}

DisplayList play_icon() {
    DisplayList d;
    Path p;
    // The path is filled and then stroked, so it is passed by copy both times rather than moved.
    p.move_to({152, 96}).line_to({416, 256}).line_to({152, 416}).close();
    d.fill(p, INK);
    d.stroke(p, round_stroke(48));  // rounds the corners
    return d;
}

DisplayList pause_icon() {
    DisplayList d;
    Path p;
    // Both bars are 112 wide and leave 96 units free at either side: 304 + 112 = 416, and 512 -
    // 416 = 96.
    p.rounded_rectangle({96, 32, 112, 448}, 40);
    p.rounded_rectangle({304, 32, 112, 448}, 40);
    d.fill(std::move(p), INK);
    return d;
}

DisplayList reset_icon() {
    constexpr float deg = std::numbers::pi_v<float> / 180;
    DisplayList d;
    Path arc;
    arc.arc({256, 272}, 160, -100 * deg, 225 * deg);
    d.stroke(std::move(arc), Stroke{INK, 76, LineCap::Round, LineJoin::Round});
    Path head;
    head.move_to({200, 100}).line_to({190, 214}).line_to({86, 110}).close();
    d.fill(std::move(head), INK);
    return d;
}

DisplayList chevron(bool left) {
    DisplayList d;
    Path p;
    if (left)
        p.move_to({352, 96}).line_to({160, 256}).line_to({352, 416});
    else
        p.move_to({160, 96}).line_to({352, 256}).line_to({160, 416});
    d.stroke(std::move(p), round_stroke(48));
    return d;
}

const DisplayList& drawing(IconKind kind) {
    // Indexed by the enum's numeric value, so the order here must match IconKind's declaration.
    // The table is built on the first call and kept until exit.
    static const std::array<DisplayList, 6> all{loop_icon(),  play_icon(),   pause_icon(),
                                                reset_icon(), chevron(true), chevron(false)};
    return all[static_cast<size_t>(kind)];
}

}  // namespace

DisplayList icon_drawing(IconKind kind, std::optional<Color> tint, float size) {
    const float k = size / ICON_UNITS;
    const Color c = tint.value_or(INK);
    DisplayList out;
    for (const DrawOp& op : drawing(kind).ops) {
        if (auto* f = std::get_if<FillPath>(&op)) {
            out.fill(f->path.transformed(k, {}), c);
        } else if (auto* s = std::get_if<StrokePath>(&op)) {
            Stroke st = s->stroke;
            st.color = c;
            // Transforming the path does not touch the stroke width, so it is scaled separately.
            // At size 24, k is 0.046875 and a 48-unit stroke becomes 2.25.
            st.width *= k;
            out.stroke(s->path.transformed(k, {}), st);
        }
    }
    return out;
}

Element embedded_svg_icon(IconKind kind, std::string id, std::optional<Color> tint, float size) {
    return Container{.child = Icon{.kind = kind, .tint = tint, .size = size}, .id = std::move(id)};
}

}  // namespace vantrel::ui::kit
