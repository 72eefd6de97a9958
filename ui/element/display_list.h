#pragma once
// What a canvas draws: filled and stroked paths, rectangles and text, in the
// canvas's own logical pixels. Built by canvas programs, painted by ui/qt/.

#include <string>
#include <variant>
#include <vector>

#include "ui/element/geometry.h"

namespace vantrel::ui::element {

class Path {
  public:
    enum class Verb : uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };
    struct Segment {
        Verb verb;
        Point p[3];
        bool operator==(const Segment&) const = default;
    };

    Path& move_to(Point p) { return push({Verb::MoveTo, {p, {}, {}}}); }
    Path& line_to(Point p) { return push({Verb::LineTo, {p, {}, {}}}); }
    Path& quad_to(Point c, Point p) { return push({Verb::QuadTo, {c, p, {}}}); }
    Path& cubic_to(Point c1, Point c2, Point p) { return push({Verb::CubicTo, {c1, c2, p}}); }
    Path& close() { return push({Verb::Close, {}}); }
    Path& rectangle(Rect r);
    Path& rounded_rectangle(Rect r, float radius);
    Path& circle(Point centre, float radius);
    // A circular arc from `start` to `end` radians (clockwise on screen), joined
    // to the current point by a line when one exists.
    Path& arc(Point centre, float radius, float start, float end);

    const std::vector<Segment>& segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }
    // Every point the path passes through or bends toward, transformed.
    Path transformed(float scale, Point offset, bool mirror_x = false,
                     float mirror_width = 0) const;
    bool operator==(const Path&) const = default;

  private:
    Path& push(Segment s) {
        segments_.push_back(s);
        return *this;
    }
    std::vector<Segment> segments_;
};

enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

struct Stroke {
    Color color;
    float width = 1;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    bool operator==(const Stroke&) const = default;
};

struct FillPath {
    Path path;
    Color color;
    bool operator==(const FillPath&) const = default;
};
struct StrokePath {
    Path path;
    Stroke stroke;
    bool operator==(const StrokePath&) const = default;
};
struct FillRect {
    Rect rect;
    Color color;
    float radius = 0;
    bool operator==(const FillRect&) const = default;
};
struct DrawText {
    std::string content;
    Point position;  // anchor, placed by the alignments
    float size = 12;
    Color color;
    FontKind font = FontKind::Default;
    Align align_x = Align::Start;
    Align align_y = Align::Start;
    bool operator==(const DrawText&) const = default;
};

using DrawOp = std::variant<FillPath, StrokePath, FillRect, DrawText>;

struct DisplayList {
    std::vector<DrawOp> ops;
    void fill(Path p, Color c) { ops.emplace_back(FillPath{std::move(p), c}); }
    void stroke(Path p, Stroke s) { ops.emplace_back(StrokePath{std::move(p), s}); }
    void fill_rect(Rect r, Color c, float radius = 0) { ops.emplace_back(FillRect{r, c, radius}); }
    void text(DrawText t) { ops.emplace_back(std::move(t)); }
    bool operator==(const DisplayList&) const = default;
};

}  // namespace vantrel::ui::element
