/*
 * Walks the presets in enumeration order and compares each one's placement with the transform, so
 * an earlier preset wins when several fit.
 */
#include "core/app/layer_anchor.h"

#include <cmath>

#include "core/app/layer_geometry.h"

namespace vantrel::core::app {

std::optional<LayerAnchor> anchor_for_transform(const LayerTransform& transform, bool pinned) {
    constexpr float EPSILON = 0.0005f;
    // A NaN rotation matches nothing either.
    if (pinned || !(std::fabs(transform.rotation_degrees) < EPSILON)) return std::nullopt;
    // A NaN position or scale compares false here, so it matches no preset.
    auto near = [&](float a, float b) { return std::fabs(a - b) < EPSILON; };
    for (size_t i = 0; i < LAYER_ANCHOR_COUNT; ++i) {
        // Needs the enumeration to run from 0 to LAYER_ANCHOR_COUNT - 1 without gaps.
        const auto anchor = static_cast<LayerAnchor>(i);
        const LayerPlacement p = anchor_placement(anchor);
        if (near(p.position[0], transform.position[0]) &&
            near(p.position[1], transform.position[1]) && near(p.scale[0], transform.scale[0]) &&
            near(p.scale[1], transform.scale[1]))
            return anchor;
    }
    return std::nullopt;
}

}  // namespace vantrel::core::app
