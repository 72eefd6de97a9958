#pragma once
// Appearance records the realisation asks for at draw time, with the widget's
// current interaction state, so hover and press need no rebuild.

#include <functional>
#include <optional>

#include "ui/element/geometry.h"

namespace vantrel::ui::element {

struct Border {
    Color color = Color::transparent();
    float width = 0;
    float radius = 0;
    bool operator==(const Border&) const = default;
};

struct Shadow {
    Color color;
    float offset_x = 0;
    float offset_y = 0;
    float blur = 0;
    bool operator==(const Shadow&) const = default;
};

struct ContainerStyle {
    std::optional<Color> text;
    std::optional<Color> background;
    Border border;
    std::optional<Shadow> shadow;
    bool operator==(const ContainerStyle&) const = default;
};

enum class ButtonStatus : uint8_t { Active, Hovered, Pressed, Disabled };

struct ButtonAppearance {
    std::optional<Color> background;
    Color text;
    Border border;
    bool operator==(const ButtonAppearance&) const = default;
};
using ButtonStyleFn = std::function<ButtonAppearance(ButtonStatus)>;

enum class SliderStatus : uint8_t { Active, Hovered, Dragged };

struct SliderAppearance {
    Color rail_value;  // the filled side, from the minimum to the handle
    Color rail_other;
    float rail_width = 6;
    Border rail_border;
    float handle_radius = 6;
    Color handle_fill;
    Color handle_border;
    float handle_border_width = 1;
    bool operator==(const SliderAppearance&) const = default;
};
using SliderStyleFn = std::function<SliderAppearance(SliderStatus)>;

enum class InputStatus : uint8_t { Active, Hovered, Focused, Disabled };

struct InputAppearance {
    Color background;
    Border border;
    Color placeholder;
    Color value;
    Color selection;
    bool operator==(const InputAppearance&) const = default;
};
using InputStyleFn = std::function<InputAppearance(InputStatus)>;

enum class PickListStatus : uint8_t { Active, Hovered, Opened };

struct PickListAppearance {
    std::optional<Color> background;
    Color text;
    Color placeholder;
    Color handle;
    Border border;
    bool operator==(const PickListAppearance&) const = default;
};
using PickListStyleFn = std::function<PickListAppearance(PickListStatus)>;

struct MenuAppearance {
    Color background;
    Border border;
    Color text;
    Color selected_text;
    Color selected_background;
    std::optional<Shadow> shadow;
    bool operator==(const MenuAppearance&) const = default;
};

}  // namespace vantrel::ui::element
