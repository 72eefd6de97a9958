/*
 * Pins the JSON forms of the mapping records: default values, member order, round trips, both mask
 * layouts and the handling of numbers outside the float range. The tests call the readers and
 * writers directly and share no state.
 */
#include "core/app/mapping_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_number.h"

namespace vantrel::core::app {
namespace {

using nlohmann::ordered_json;

TEST(MappingRecords, MeshDefaultsAndKeyOrder) {
    LayerMeshWarp mesh;
    EXPECT_FALSE(mesh.enabled);
    EXPECT_EQ(mesh.columns, 2);
    EXPECT_EQ(mesh.rows, 2);
    EXPECT_EQ(mesh.offsets.size(), 4u);
    // Comparing dumped text fixes the member order and shows that zero offsets are written as 0.0.
    EXPECT_EQ(
        mesh_to_json(mesh).dump(),
        R"({"enabled":false,"columns":2,"rows":2,"offsets":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]})");
    EXPECT_EQ(mesh_from_json(mesh_to_json(mesh)), mesh);
}

TEST(MappingRecords, MaskRoundTripAndDefaults) {
    PolygonMask m{{{0.1f, 0.2f}, {0.9f, 0.2f}, {0.5f, 0.8f}}, false, true, 0.05f};
    EXPECT_EQ(mask_from_json(mask_to_json(m)), m);
    // The unknown member "x" is ignored and integer coordinates are read as floats.
    auto only_points =
        mask_from_json(ordered_json::parse(R"({"points":[[0,0],[1,0],[1,1]],"x":5})"));
    ASSERT_TRUE(only_points);
    EXPECT_TRUE(only_points->enabled);
    EXPECT_FALSE(only_points->invert);
    EXPECT_EQ(only_points->feather, 0.0f);
}

TEST(MappingRecords, MaskReaderForms) {
    struct Case {
        const char* json;
        bool readable;
    };
    // A fifth positional element, a three-number point, a string coordinate or the integer 1 in
    // place of a boolean makes the whole record unreadable.
    const Case cases[] = {
        {R"([[[0,0],[1,0],[1,1]]])", true},
        {R"([[[0,0],[1,0],[1,1]], false, true, 0.1])", true},
        {R"([[[0,0],[1,0],[1,1]], false, true, 0.1, 7])", false},
        {R"({"feather":0.1})", false},
        {R"({"points":[[0,0],[1,0,2],[1,1]]})", false},
        {R"({"points":[[0,0],[1,"a"],[1,1]]})", false},
        {R"({"points":[[0,0],[1,0],[1,1]],"enabled":1})", false},
        {R"("mask")", false},
        {R"([])", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_from_json(ordered_json::parse(c.json)).has_value(), c.readable) << c.json;
    }
}

TEST(MappingRecords, OutOfRangeNumbersBecomeInfinite) {
    // 1e39 exceeds the largest float, about 3.4e38, yet the record still reads, with the sign kept
    // on the infinity.
    auto m = mask_from_json(ordered_json::parse(R"({"points":[[1e39,0],[-1e39,0],[1,1]]})"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::isinf(m->points[0][0]) && m->points[0][0] > 0);
    EXPECT_TRUE(std::isinf(m->points[1][0]) && m->points[1][0] < 0);
    // This is the largest finite float written as a double, so it must not become infinite.
    EXPECT_EQ(json_f32(ordered_json(3.4028234663852886e38)), std::numeric_limits<float>::max());
    EXPECT_EQ(json_f32(ordered_json(7)), 7.0f);
    EXPECT_EQ(json_f32(ordered_json("7")), std::nullopt);
}

}  // namespace
}  // namespace vantrel::core::app
