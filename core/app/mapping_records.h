#pragma once
// Projection-mapping records held by the deck model: polygon masks (per layer and
// for the output) and each layer's mesh warp. Plain values.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/layer_index.h"

namespace vantrel::core::app {

using Point2 = std::array<float, 2>;

struct PolygonMask {
    std::vector<Point2> points;
    bool enabled = true;
    bool invert = false;
    float feather = 0.0f;

    bool operator==(const PolygonMask&) const = default;
};

inline constexpr size_t MASK_MIN_POINTS = 3;
inline constexpr size_t MASK_MAX_POINTS = 16;
inline constexpr size_t MASKS_PER_OWNER = 4;
inline constexpr float MASK_FEATHER_MAX = 0.2f;

using MaskSet = std::vector<PolygonMask>;

struct MaskOwnerLayer {
    base::LayerIndex layer;
    bool operator==(const MaskOwnerLayer&) const = default;
};
struct MaskOwnerOutput {
    bool operator==(const MaskOwnerOutput&) const = default;
};
using MaskOwner = std::variant<MaskOwnerLayer, MaskOwnerOutput>;
std::string debug(const MaskOwner& owner);
inline bool is_output_owner(const MaskOwner& owner) {
    return std::holds_alternative<MaskOwnerOutput>(owner);
}

struct MaskParamEnabled {
    bool value;
    bool operator==(const MaskParamEnabled&) const = default;
};
struct MaskParamInvert {
    bool value;
    bool operator==(const MaskParamInvert&) const = default;
};
struct MaskParamFeather {
    float value;
    bool operator==(const MaskParamFeather&) const = default;
};
using MaskParam = std::variant<MaskParamEnabled, MaskParamInvert, MaskParamFeather>;

struct LayerMeshWarp {
    bool enabled = false;
    uint8_t columns = 2;
    uint8_t rows = 2;
    std::vector<Point2> offsets = std::vector<Point2>(4, Point2{0.0f, 0.0f});

    bool operator==(const LayerMeshWarp&) const = default;
};

inline constexpr uint8_t MESH_MIN_DIM = 2;
inline constexpr uint8_t MESH_MAX_DIM = 8;
inline constexpr float MESH_OFFSET_LIMIT = 2.0f;

// JSON forms. Reading gives nothing for an unreadable record; numbers read as
// 32-bit floats, so values beyond that range become infinite (and fail validation).
nlohmann::ordered_json mask_to_json(const PolygonMask& mask);
std::optional<PolygonMask> mask_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json mask_set_to_json(const MaskSet& set);

nlohmann::ordered_json mesh_to_json(const LayerMeshWarp& mesh);
// The raw record as written; sanitising is the mesh editor's business.
std::optional<LayerMeshWarp> mesh_from_json(const nlohmann::ordered_json& value);

}  // namespace vantrel::core::app
