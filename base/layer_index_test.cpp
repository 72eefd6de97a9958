/*
 * Checks a zero-based layer index and LayerValues, the container addressed by it. The first test
 * covers the arithmetic on bare indices. The later ones build a container and reach its elements
 * through that index type, covering access, iteration and changes of length.
 */
#include "base/layer_index.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace vantrel::base {
namespace {

TEST(LayerIndex, NumberingAndClamping) {
    EXPECT_EQ(LayerIndex(0).display_number(), 1u);
    EXPECT_EQ(LayerIndex(3).display_number(), 4u);
    // The display number is the index plus one, but at the largest size_t that sum would wrap to
    // 0, so display_number and required_len both stay at the maximum.
    constexpr size_t top = std::numeric_limits<size_t>::max();
    EXPECT_EQ(LayerIndex(top).display_number(), top);
    EXPECT_EQ(LayerIndex(top).required_len(), top);
    EXPECT_EQ(LayerIndex(2).required_len(), 3u);
    // Clamping to length 0 still gives index 0, which has no element behind it, so a clamped index
    // into an empty container still needs a bounds check.
    EXPECT_EQ(LayerIndex(9).clamp_within(0), LayerIndex(0));
    EXPECT_EQ(LayerIndex(7).clamp_within(4), LayerIndex(3));
    EXPECT_EQ(LayerIndex(2).clamp_within(4), LayerIndex(2));
    EXPECT_FALSE(LayerIndex(5).is_within(4));
    EXPECT_TRUE(LayerIndex(3).is_within(4));
    EXPECT_EQ(LayerIndex(2).debug(), "LayerIndex(2)");
    // The duplicate collapses only while hashing and equality agree on the index value.
    std::unordered_set<LayerIndex> set{LayerIndex(1), LayerIndex(1), LayerIndex(2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(LayerValues, ConstructionAndCheckedAccess) {
    std::vector<size_t> calls;
    auto v = LayerValues<int>::from_fn(4, [&](LayerIndex i) {
        calls.push_back(i.get());
        return static_cast<int>(i.get()) * 10;
    });
    EXPECT_EQ(calls, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(v[LayerIndex(2)], 20);
    EXPECT_EQ(v.get(LayerIndex(4)), nullptr);
    *v.get_mut(LayerIndex(1)) = 7;
    EXPECT_EQ(v, (LayerValues<int>{0, 7, 20, 30}));
    // The two accessors treat index 4 of 4 differently: get returns null, operator[] throws.
    EXPECT_THROW((void)v[LayerIndex(4)], std::out_of_range);

    LayerValues<int> empty;
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(empty.get(LayerIndex(i)), nullptr);
    EXPECT_TRUE(empty.indices().empty());
}

TEST(LayerValues, IndicesBothWays) {
    LayerValues<char> v{'a', 'b', 'c', 'd'};
    std::vector<size_t> fwd, back;
    for (LayerIndex i : v.indices()) fwd.push_back(i.get());
    for (auto it = v.indices().rbegin(); it != v.indices().rend(); ++it)
        back.push_back((*it).get());
    EXPECT_EQ(fwd, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(back, (std::vector<size_t>{3, 2, 1, 0}));
    EXPECT_EQ(v.indices().size(), 4u);
}

TEST(LayerValues, GrowShrinkSplit) {
    LayerValues<int> v;
    int made = 0;
    LayerIndex want(2);
    // Index 2 needs length 3, so the factory runs three times and leaves 0, 1, 2.
    if (!want.is_within(v.len())) v.resize_with(want.required_len(), [&] { return made++; });
    EXPECT_EQ(v, (LayerValues<int>{0, 1, 2}));
    // Truncating to more than the current length changes nothing.
    v.truncate(10);
    EXPECT_EQ(v.len(), 3u);
    // Splitting exactly at the length is valid and gives an empty tail.
    EXPECT_TRUE(v.split_off(3).empty());
    EXPECT_EQ(v.len(), 3u);
    auto tail = v.split_off(1);
    EXPECT_EQ(tail, (LayerValues<int>{1, 2}));
    EXPECT_EQ(v, (LayerValues<int>{0}));
    // The fill value goes only into the new slots; the existing 0 stays.
    v.resize(3, 9);
    EXPECT_EQ(v, (LayerValues<int>{0, 9, 9}));
    v.truncate(1);
    EXPECT_EQ(v, (LayerValues<int>{0}));
}

}  // namespace
}  // namespace vantrel::base
