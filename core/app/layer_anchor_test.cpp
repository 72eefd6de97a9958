/*
 * Tests the preset lookup in both directions: a table of hand-placed transforms covers tolerance,
 * pinning and rotation, and a loop feeds each preset's own placement back in.
 */
#include "core/app/layer_anchor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/app/layer_geometry.h"

namespace vantrel::core::app {
namespace {

LayerTransform placed(Point2 position, Point2 scale, float rotation = 0.0f) {
    return LayerTransform{position, scale, rotation};
}

TEST(LayerAnchor, FirstMatchingPresetWithinHalfAThousandth) {
    const float third = 1.0f / 3.0f;
    struct Case {
        const char* name;
        LayerTransform transform;
        bool pinned;
        std::optional<LayerAnchor> expected;
    };
    // The first three rows share the origin and differ in scale alone, so position by itself
    // cannot decide a match. The limit of 0.0005 is bracketed for position by 0.0004 and 0.0006,
    // and for rotation by -0.0004, which matches by magnitude, and 0.001.
    const Case cases[] = {
        {"centre cell before middle row", placed({0, 0}, {third, third}), false,
         LayerAnchor::Center},
        {"middle row needs full width", placed({0, 0}, {1, third}), false, LayerAnchor::MiddleRow},
        {"full bleed", placed({0, 0}, {1, 1}), false, LayerAnchor::FullBleed},
        {"bottom-right quadrant", placed({0.5f, -0.5f}, {0.5f, 0.5f}), false,
         LayerAnchor::BottomRightQuadrant},
        {"just inside the tolerance", placed({0.0004f, 0}, {1, 1}), false, LayerAnchor::FullBleed},
        {"just outside it", placed({0.0006f, 0}, {1, 1}), false, std::nullopt},
        {"pinned", placed({0, 0}, {1, 1}), true, std::nullopt},
        {"rotated a thousandth of a degree", placed({0, 0}, {1, 1}, 0.001f), false, std::nullopt},
        {"rotated below the tolerance", placed({0, 0}, {1, 1}, -0.0004f), false,
         LayerAnchor::FullBleed},
        {"rotation not a number", placed({0, 0}, {1, 1}, NAN), false, std::nullopt},
        {"no preset there", placed({0.1f, 0.2f}, {1, 1}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(anchor_for_transform(c.transform, c.pinned), c.expected);
    }
}

// Every preset's own placement reads back as that preset.
TEST(LayerAnchor, EveryPresetFindsItself) {
    // Since the first match wins, this also fails if two presets have placements within the
    // tolerance of each other: the later one would read back as the earlier.
    for (size_t i = 0; i < LAYER_ANCHOR_COUNT; ++i) {
        const auto anchor = static_cast<LayerAnchor>(i);
        const auto p = anchor_placement(anchor);
        EXPECT_EQ(anchor_for_transform(placed(p.position, p.scale), false), anchor) << i;
    }
}

}  // namespace
}  // namespace vantrel::core::app
