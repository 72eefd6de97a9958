/*
 * Builds the curve and rectangle outlines of paths, gives boxes their deep copies and answers
 * queries over an element tree. Rounded rectangles and circles are put together from `arc`, which
 * reduces every curve to cubic segments, so a painter needs no arc verb. The queries share one
 * depth-first walk that expands lazily built children as it meets them and stops as soon as the
 * visitor returns true.
 */
#include "ui/element/element.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantrel::ui::element {

// Starts with an `Empty` element, so a new box can be dereferenced. A moved-from box holds no
// element and must be assigned again before it is read or copied.
Box::Box() : ptr_(std::make_unique<Element>()) {}
Box::Box(const Box& o) : ptr_(std::make_unique<Element>(*o.ptr_)) {}
Box& Box::operator=(const Box& o) {
    // The copy is complete before the old element is released, so assigning from a box inside this
    // one's own subtree works.
    if (this != &o) ptr_ = std::make_unique<Element>(*o.ptr_);
    return *this;
}
// Defined here because destroying the `unique_ptr` needs the complete `Element`, which is only
// declared where `Box` is defined.
Box::~Box() = default;

const std::string& Element::id() const {
    // Static, so the reference returned for kinds without an id stays valid.
    static const std::string none;
    if (auto* c = as<Container>()) return c->id;
    if (auto* t = as<TextInput>()) return t->id;
    if (auto* s = as<Scrollable>()) return s->id;
    return none;
}

Path& Path::rectangle(Rect r) {
    return move_to({r.x, r.y})
        .line_to({r.x + r.width, r.y})
        .line_to({r.x + r.width, r.y + r.height})
        .line_to({r.x, r.y + r.height})
        .close();
}

Path& Path::rounded_rectangle(Rect r, float radius) {
    // Limits the corners to half the shorter side so they cannot overlap: a 10 by 4 rectangle with
    // radius 5 gets 2.
    float rad = std::min({radius, r.width / 2, r.height / 2});
    if (rad <= 0) return rectangle(r);
    constexpr float pi = std::numbers::pi_v<float>;
    float l = r.x, t = r.y, rr = r.x + r.width, b = r.y + r.height;
    // Starts a separate outline; without it the first arc would draw a line from whatever the path
    // held before. The lines that `arc` adds to its own start point form the straight edges.
    move_to({l + rad, t});
    arc({rr - rad, t + rad}, rad, -pi / 2, 0);
    arc({rr - rad, b - rad}, rad, 0, pi / 2);
    arc({l + rad, b - rad}, rad, pi / 2, pi);
    arc({l + rad, t + rad}, rad, pi, 1.5f * pi);
    return close();
}

Path& Path::circle(Point c, float radius) {
    constexpr float pi = std::numbers::pi_v<float>;
    move_to({c.x + radius, c.y});
    arc(c, radius, 0, 2 * pi);
    return close();
}

Path& Path::arc(Point c, float radius, float start, float end) {
    // Cubic pieces of at most a quarter turn each.
    constexpr float quarter = std::numbers::pi_v<float> / 2;
    auto at = [&](float a) {
        return Point{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
    };
    Point first = at(start);
    if (segments_.empty())
        move_to(first);
    else
        line_to(first);
    float a = start;
    // An end at or before the start adds no curve, only the start point. The tolerance keeps a
    // rounding remainder from becoming a sliver: 0 to 3 radians gives two pieces, split at about
    // 1.571.
    while (end - a > 1e-6f) {
        float b = std::min(end, a + quarter);
        // Handle length for a cubic that follows the circle; a quarter turn gives about 0.552 of
        // the radius, so 5.52 for radius 10.
        float k = 4.0f / 3.0f * std::tan((b - a) / 4) * radius;
        Point p0 = at(a), p3 = at(b);
        // Each handle lies along the tangent, forward from the piece's start and backward from its
        // end, which keeps neighbouring pieces smooth where they meet.
        Point c1{p0.x - k * std::sin(a), p0.y + k * std::cos(a)};
        Point c2{p3.x + k * std::sin(b), p3.y - k * std::cos(b)};
        cubic_to(c1, c2, p3);
        a = b;
    }
    return *this;
}

Path Path::transformed(float scale, Point offset, bool mirror_x, float mirror_width) const {
    Path out;
    out.segments_.reserve(segments_.size());
    for (Segment s : segments_) {
        for (Point& p : s.p) {
            // Mirrored before scaling, so `mirror_width` is in the path's own units: x 2 in width
            // 10 becomes 8, then 25 with scale 3 and offset 1.
            if (mirror_x) p.x = mirror_width - p.x;
            p = {p.x * scale + offset.x, p.y * scale + offset.y};
        }
        out.segments_.push_back(s);
    }
    return out;
}

namespace {

// Visits a node before its children. `size` is passed down unchanged, so nested responsive nodes
// are built at the same size as outer ones.
bool walk_in(const Element& e, const std::function<bool(const Element&)>& visit, Size size) {
    if (visit(e)) return true;
    auto kids = [&](const std::vector<Element>& v) {
        for (const Element& c : v)
            if (walk_in(c, visit, size)) return true;
        return false;
    };
    auto one = [&](const Box& b) { return walk_in(*b, visit, size); };
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            // Kinds not named in this chain count as leaves. A new node type with children must be
            // added here, or queries silently miss what is inside it.
            if constexpr (std::is_same_v<N, Column> || std::is_same_v<N, Row>)
                return kids(n.children);
            else if constexpr (std::is_same_v<N, Stack>)
                return kids(n.layers);
            else if constexpr (std::is_same_v<N, Wrap> || std::is_same_v<N, WrappingCapacity>)
                return kids(n.children);
            else if constexpr (std::is_same_v<N, CapacityChoice>)
                return kids(n.alternatives);
            // The capacity is measured, never shown: queries see the live bar only.
            else if constexpr (std::is_same_v<N, MenuBarLayout>)
                return one(n.tabs) || one(n.runtime);
            else if constexpr (std::is_same_v<N, Container>)
                return one(n.child);
            else if constexpr (std::is_same_v<N, Tooltip>)
                return one(n.content) || one(n.tip);
            else if constexpr (std::is_same_v<N, Button> || std::is_same_v<N, Scrollable> ||
                               std::is_same_v<N, MouseArea> || std::is_same_v<N, TouchScrollGate> ||
                               std::is_same_v<N, DockResizeFrame> || std::is_same_v<N, AspectFit> ||
                               std::is_same_v<N, LibraryDragSurface> ||
                               std::is_same_v<N, MappingGestureSurface> ||
                               std::is_same_v<N, ControlHitArea> ||
                               std::is_same_v<N, PointerFollower> ||
                               std::is_same_v<N, RegionTimed> || std::is_same_v<N, CachedLayout>)
                return one(n.content);
            else if constexpr (std::is_same_v<N, Lazy>)
                return n.build && walk_in(n.build(), visit, size);
            else if constexpr (std::is_same_v<N, Responsive>)
                return n.build && walk_in(n.build(size), visit, size);
            else
                return false;
        },
        e.node());
}

}  // namespace

bool walk(const Element& root, const std::function<bool(const Element&)>& visit, Size size) {
    return walk_in(root, visit, size);
}

// Lazy and responsive children are built into temporaries, so the finds copy.
std::optional<Element> find_by_id(const Element& root, std::string_view id) {
    std::optional<Element> found;
    walk(root, [&](const Element& e) {
        if (e.id() == id) found = e;
        return found.has_value();
    });
    return found;
}

std::optional<Button> find_button(const Element& root, std::string_view label) {
    std::optional<Button> found;
    walk(root, [&](const Element& e) {
        // An outer button is tested before any button nested in it, so it wins when the label
        // belongs to the inner one.
        if (auto* b = e.as<Button>()) {
            bool has = walk(*b->content, [&](const Element& c) {
                auto* t = c.as<Text>();
                return t && t->content == label;
            });
            if (has) found = *b;
        }
        return found.has_value();
    });
    return found;
}

std::vector<std::string> texts(const Element& root) {
    std::vector<std::string> out;
    walk(root, [&](const Element& e) {
        if (auto* t = e.as<Text>()) out.push_back(t->content);
        // Never stops early, so texts come in walk order, including tooltip tips and capacity
        // alternatives that are not drawn.
        return false;
    });
    return out;
}

}  // namespace vantrel::ui::element
