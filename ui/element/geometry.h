#pragma once
// Plain geometry, colours and lengths shared by element trees, the kit and the
// Qt realisation. Logical pixels throughout.

#include <algorithm>
#include <cstdint>

namespace vantrel::ui::element {

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rect&) const = default;
    // Half-open, so touching rectangles do not share their edge.
    bool contains(Point p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    bool has_area() const { return width > 0 && height > 0; }
    Rect intersect(const Rect& o) const {
        float l = std::max(x, o.x), t = std::max(y, o.y);
        float r = std::min(x + width, o.x + o.width), b = std::min(y + height, o.y + o.height);
        return {l, t, std::max(0.0f, r - l), std::max(0.0f, b - t)};
    }
};

// Straight RGBA, components 0..1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
    static constexpr Color rgb8(int r8, int g8, int b8, float alpha = 1) {
        return {r8 / 255.0f, g8 / 255.0f, b8 / 255.0f, alpha};
    }
    static constexpr Color transparent() { return {0, 0, 0, 0}; }
    constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    bool operator==(const Color&) const = default;
};

// `from` moved `t` of the way toward `to`.
constexpr Color mix(Color from, Color to, float t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
            from.b + (to.b - from.b) * t, from.a + (to.a - from.a) * t};
}

struct Padding {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    constexpr Padding() = default;
    constexpr Padding(float all) : top(all), right(all), bottom(all), left(all) {}
    constexpr Padding(float vertical, float horizontal)
        : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
    constexpr Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}
    bool operator==(const Padding&) const = default;
};

// How an element claims space along one axis.
struct Length {
    enum class Kind : uint8_t { Shrink, Fill, FillPortion, Fixed };
    Kind kind = Kind::Shrink;
    float value = 0;  // the portion, or the fixed size
    bool operator==(const Length&) const = default;
    bool fills() const { return kind == Kind::Fill || kind == Kind::FillPortion; }
    // Stretch factor among siblings: 0 for shrink and fixed lengths.
    uint16_t portion() const {
        if (kind == Kind::Fill) return 1;
        if (kind == Kind::FillPortion) return static_cast<uint16_t>(value);
        return 0;
    }
};

constexpr Length shrink() {
    return {};
}
constexpr Length fill() {
    return {Length::Kind::Fill, 1};
}
constexpr Length fill_portion(uint16_t n) {
    return {Length::Kind::FillPortion, static_cast<float>(n)};
}
constexpr Length fixed(float px) {
    return {Length::Kind::Fixed, px};
}

enum class Align : uint8_t { Start, Center, End };
enum class FontKind : uint8_t { Default, Monospace };

}  // namespace vantrel::ui::element
