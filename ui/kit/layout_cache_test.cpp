/*
 * Checks when a cached layout is reused and that passes are counted under the right keys. Each
 * test drives a CacheState through several passes, where the first is a miss because nothing is
 * stored yet. The counting test reads the process-wide perf counters and therefore compares
 * differences.
 */
#include "ui/kit/layout_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/perf/perf.h"

namespace vantrel::ui::kit {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The compression flags are left out and so stay 0.
LayoutLimits limits(float max_width, float max_height = 200) {
    return {.min = {0, 0}, .max = {max_width, max_height}};
}

// One pass after a first layout at revision 7 under `limits(1200)`.
TEST(LayoutCache, ASecondPassHitsOnlyWhenNothingChanged) {
    // Each miss case differs from the first pass in one respect, so a comparison that skipped that
    // field would show up by name.
    struct Case {
        const char* name;
        uint64_t revision;
        LayoutLimits limits;
        bool invalidated;
        LayoutReuse expected;
    } cases[] = {
        {"same revision and limits", 7, limits(1200), false, LayoutReuse::Hit},
        {"new revision", 8, limits(1200), false, LayoutReuse::Miss},
        {"only the maximum width", 7, limits(1201), false, LayoutReuse::Miss},
        {"only the maximum height", 7, limits(1200, 232), false, LayoutReuse::Miss},
        {"only the minimum size", 7, {.min = {1, 0}, .max = {1200, 200}}, false, LayoutReuse::Miss},
        {"only a compression flag",
         7,
         {.min = {0, 0}, .max = {1200, 200}, .compress_height = 1},
         false,
         LayoutReuse::Miss},
        {"invalidated inside", 7, limits(1200), true, LayoutReuse::Miss},
    };
    for (const auto& c : cases) {
        CacheState state;
        ASSERT_EQ(state.lay_out(7, limits(1200)), LayoutReuse::Miss) << c.name;
        if (c.invalidated) state.invalidate();
        EXPECT_EQ(state.lay_out(c.revision, c.limits), c.expected) << c.name;
    }
}

// A NaN bound equals nothing, itself included: such a layout is never reused.
TEST(LayoutCache, NaNLimitsNeverMatch) {
    const LayoutLimits unbounded{.min = {0, 0}, .max = {NaN, 200}};
    CacheState state;
    EXPECT_TRUE(state.empty());
    EXPECT_EQ(state.lay_out(1, unbounded), LayoutReuse::Miss);
    // The first pass did store an entry; the second still misses because the stored NaN width is
    // unequal to the new one.
    EXPECT_EQ(state.lay_out(1, unbounded), LayoutReuse::Miss);
    EXPECT_FALSE(same_limits(unbounded, unbounded));
    // Zero and negative zero compare equal as floats, so a sign difference on zero does not cost a
    // layout.
    EXPECT_TRUE(same_limits(limits(0), limits(-0.0f)));
}

// A miss takes the new revision and limits: the pass after it hits, and the old
// ones miss again.
TEST(LayoutCache, AMissReplacesTheCachedLayout) {
    struct Step {
        uint64_t revision;
        float max_width;
        bool invalidate_before;
        LayoutReuse expected;
    };
    // Step 4 returns to revision 1 and misses, since step 2 replaced that entry. Step 7 repeats
    // step 6 but misses because of the invalidation, and step 8 hits what step 7 stored.
    const std::vector<Step> steps = {
        {1, 800, false, LayoutReuse::Miss}, {1, 800, false, LayoutReuse::Hit},
        {2, 800, false, LayoutReuse::Miss}, {2, 800, false, LayoutReuse::Hit},
        {1, 800, false, LayoutReuse::Miss}, {1, 900, false, LayoutReuse::Miss},
        {1, 800, false, LayoutReuse::Miss}, {1, 800, true, LayoutReuse::Miss},
        {1, 800, false, LayoutReuse::Hit},
    };
    CacheState state;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].invalidate_before) state.invalidate();
        EXPECT_EQ(state.lay_out(steps[i].revision, limits(steps[i].max_width)), steps[i].expected)
            << "step " << i;
    }
}

TEST(LayoutCache, PassesAreCountedUnderTheirOwnPairOfKeys) {
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    const std::string_view keys[] = {
        PERFORMANCE_MATRIX_ROWS_LAYOUT.hit, PERFORMANCE_MATRIX_ROWS_LAYOUT.miss,
        MEDIA_BROWSER_ENTRIES_LAYOUT.hit, MEDIA_BROWSER_ENTRIES_LAYOUT.miss};
    auto counts = [&] {
        std::vector<uint64_t> out(4, 0);
        // Without a window to read, all four counts stay 0. Keys that are not among the four are
        // ignored.
        if (auto w = base::perf::peek_window(keys))
            for (const auto& [key, stats] : w->stats)
                for (size_t i = 0; i < 4; ++i)
                    if (key == keys[i]) out[i] = stats.count;
        return out;
    };
    // Events recorded earlier in the process may already be in the counters.
    const auto before = counts();
    CacheState rows, entries;
    // Three equal passes give one miss and then two hits.
    lay_out_counted(rows, 3, limits(1600), PERFORMANCE_MATRIX_ROWS_LAYOUT);
    lay_out_counted(rows, 3, limits(1600), PERFORMANCE_MATRIX_ROWS_LAYOUT);
    lay_out_counted(rows, 3, limits(1600), PERFORMANCE_MATRIX_ROWS_LAYOUT);
    EXPECT_EQ(lay_out_counted(entries, 9, limits(300), MEDIA_BROWSER_ENTRIES_LAYOUT),
              LayoutReuse::Miss);
    const auto after = counts();
    EXPECT_EQ(after[0] - before[0], 2u);
    EXPECT_EQ(after[1] - before[1], 1u);
    // The entries cache missed once, and its pair must show no trace of the hits counted for the
    // rows.
    EXPECT_EQ(after[2] - before[2], 0u);
    EXPECT_EQ(after[3] - before[3], 1u);
}

}  // namespace
}  // namespace vantrel::ui::kit
