#pragma once
// One coordinate of a corner or mesh point as the operator reads and types it:
// canvas pixels from the top-left (or a percentage of the canvas), while the
// model keeps normalized canvas units (-1..1, y up). Pure conversions, the
// rule that decides whether a typed text is an edit, and the live value and
// accepted range of the coordinate being edited.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/values/message.h"

namespace vantrel::ui::shell {

class IcedShell;

enum class CanvasCoordinateAxis : uint8_t { Horizontal = 0, Vertical = 1 };

enum class CoordinateInputError : uint8_t { NotANumber, NoCanvasSize, OutOfRange };

namespace mapping_coordinate_policy {

std::expected<float, CoordinateInputError> parse_canvas_coordinate(std::string_view text,
                                                                   CanvasCoordinateAxis axis,
                                                                   uint32_t canvas_size,
                                                                   float minimum, float maximum);
std::optional<std::string> format_canvas_coordinate(float value, CanvasCoordinateAxis axis,
                                                    uint32_t canvas_size);

}  // namespace mapping_coordinate_policy

// The edited coordinate and its value when the view was built.
struct MappingCoordinateContext {
    values::MappingCoordinateField field;
    float value = 0.0f;
    CanvasCoordinateAxis axis() const { return static_cast<CanvasCoordinateAxis>(field.axis); }
    uint32_t canvas_size() const {
        return field.axis == 0 ? field.canvas_width : field.canvas_height;
    }
};

using CoordinateRange = std::pair<float, float>;

namespace mapping_coordinate_field {

// What the field shows while nobody types: "480 px".
std::optional<std::string> canonical_text(const MappingCoordinateContext& context);

struct Invalid {
    bool operator==(const Invalid&) const = default;
};
struct Unchanged {
    bool operator==(const Unchanged&) const = default;
};
struct Changed {
    float value = 0.0f;
    bool operator==(const Changed&) const = default;
};
using Submission = std::variant<Invalid, Unchanged, Changed>;

Submission submission(const MappingCoordinateContext& context, std::optional<CoordinateRange> range,
                      std::string_view text);

}  // namespace mapping_coordinate_field

// The live value and accepted range of `field`, read from the model now;
// nothing unless its editor is open and the coordinate exists.
struct CurrentCoordinate {
    float value = 0.0f;
    float minimum = 0.0f, maximum = 0.0f;
};
std::optional<CurrentCoordinate> current_coordinate(const IcedShell& shell,
                                                    const values::MappingCoordinateField& field);

}  // namespace vantrel::ui::shell
