#include "media/gpu/hap_staging.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vantrel::media::gpu {
namespace {

using video::hap::HapTextureFormat;
using K = SlotPlan::Kind;
constexpr uint64_t MiB = 1024 * 1024;

struct PlanCase {
    const char* name;
    std::vector<SlotView> slots;
    uint64_t needed;
    SlotPlan want;
};

uint64_t sum(const std::vector<SlotView>& slots) {
    return std::accumulate(slots.begin(), slots.end(), uint64_t{0},
                           [](uint64_t a, const SlotView& s) { return a + s.capacity; });
}

std::vector<SlotView> sixteen(uint64_t capacity, bool available) {
    return std::vector<SlotView>(16, SlotView{capacity, available});
}

TEST(SlotPlanning, ChoosesReuseCreateEvictOrNothing) {
    auto small_then_smaller = sixteen(4 * MiB, true);
    small_then_smaller[5].capacity = 2 * MiB;
    small_then_smaller[9].capacity = 2 * MiB;
    auto big_budget = std::vector<SlotView>{{5 * MiB, true}, {185 * MiB, false}};
    const PlanCase cases[] = {
        {"empty pool creates", {}, 8 * MiB, {K::Create, 0}},
        {"best fit, not first fit",
         {{16 * MiB, true}, {8 * MiB, true}, {12 * MiB, true}},
         8 * MiB,
         {K::Reuse, 1}},
        {"ties go to the first in list order",
         {{8 * MiB, true}, {8 * MiB, true}},
         8 * MiB,
         {K::Reuse, 0}},
        {"leased slots are never reused",
         {{8 * MiB, false}, {9 * MiB, true}},
         8 * MiB,
         {K::Reuse, 1}},
        {"too small and below the slot limit creates", {{4 * MiB, true}}, 8 * MiB, {K::Create, 0}},
        {"sixteen leased slots give none", sixteen(8 * MiB, false), 8 * MiB, {K::NoSlot, 0}},
        {"sixteen small slots evict the smallest", small_then_smaller, 8 * MiB, {K::Evict, 5}},
        {"budget full evicts even below sixteen slots", big_budget, 6 * MiB, {K::Evict, 0}},
        {"an eviction that still overflows the budget gives none",
         {{100 * MiB, false}, {80 * MiB, true}},
         100 * MiB,
         {K::NoSlot, 0}},
        {"exactly the budget is allowed", {{100 * MiB, false}}, 92 * MiB, {K::Create, 0}},
        {"one byte over the budget is not", {{100 * MiB, false}}, 92 * MiB + 1, {K::NoSlot, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan_slot_acquire(c.slots, sum(c.slots), c.needed), c.want) << c.name;
    }
}

TEST(SlotPlanning, SaturatesInsteadOfWrapping) {
    const std::vector<SlotView> slots{{8, false}};
    EXPECT_EQ(plan_slot_acquire(slots, UINT64_MAX - 2, 16).kind, K::NoSlot);
}

TEST(StagingLayoutRule, StagesOnlyWholeAlignedRows) {
    struct Case {
        HapTextureFormat format;
        uint32_t width, height;
        size_t bytes;
        std::optional<StagingLayout> want;
    };
    const Case cases[] = {
        {HapTextureFormat::RgbDxt1, 1920, 1080, 3840u * 270, StagingLayout{3840, 270}},
        {HapTextureFormat::RgbaDxt5, 1920, 1080, 7680u * 270, StagingLayout{7680, 270}},
        {HapTextureFormat::RgbDxt1, 1000, 1000, 2000u * 250, std::nullopt},  // 2000 % 256
        {HapTextureFormat::RgbDxt1, 1920, 1080, 3840u * 270 - 1, std::nullopt},
        {HapTextureFormat::RgbDxt1, 1920, 0, 0, std::nullopt},
        {HapTextureFormat::RgbaDxt5, 0x40000000, 4, 0, std::nullopt},  // row overflows 32 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(staging_layout(c.format, c.width, c.height, c.bytes), c.want)
            << c.width << "x" << c.height;
    }
}

// Buffers in plain memory whose re-mapping completes when the test says so.
struct FakeBuffers : StagingBufferFactory {
    struct Buffer : StagingBuffer {
        FakeBuffers* owner;
        std::vector<uint8_t> bytes;
        Buffer(FakeBuffers* o, uint64_t size) : owner(o), bytes(size) {}
        std::span<uint8_t> mapped() override { return bytes; }
        bool request_map(std::function<void(bool)> done) override {
            if (owner->refuse_maps) return false;
            owner->pending.push_back(std::move(done));
            return true;
        }
        const void* device() const override { return owner; }
    };
    std::unique_ptr<StagingBuffer> create(uint64_t size) override {
        ++created;
        return std::make_unique<Buffer>(this, size);
    }
    void complete_maps(bool ok) {
        auto done = std::move(pending);
        pending.clear();
        for (auto& f : done) f(ok);
    }
    int created = 0;
    bool refuse_maps = false;
    std::vector<std::function<void(bool)>> pending;
};

video::hap::HapTexturePayload payload(uint32_t width, uint32_t height, int planes = 1,
                                      uint8_t fill = 7) {
    video::hap::HapTexturePayload p;
    p.width = p.coded_width = width;
    p.height = p.coded_height = height;
    const size_t bytes = size_t((width + 3) / 4) * 8 * ((height + 3) / 4);
    for (int i = 0; i < planes; ++i) {
        p.planes.push_back({video::SharedBytes::from_vector(std::vector<uint8_t>(bytes, fill + i)),
                            HapTextureFormat::RgbDxt1});
    }
    return p;
}

struct Ring : ::testing::Test {
    std::shared_ptr<FakeBuffers> buffers = std::make_shared<FakeBuffers>();
    HapStagingService ring{buffers};
};

TEST_F(Ring, StagedPlaneHoldsTheBytesAndItsSlotCyclesBackToAvailable) {
    auto frame = payload(1920, 1080, 2);
    ring.stage_payload(frame);
    auto colour = take_plane(frame.staged, 0);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->layout, (StagingLayout{3840, 270}));
    auto bytes = colour->buffer().mapped();
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[bytes.size() - 1], 7);
    auto alpha = take_plane(frame.staged, 1);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->buffer().mapped()[0], 8);
    EXPECT_FALSE(take_plane(frame.staged, 1)) << "every plane taken: the cell is retired";

    colour.reset();
    alpha.reset();
    using S = SlotState;
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Retired);
    ring.reclaim();
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Remapping);
    ring.reclaim();
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Remapping) << "map still pending";
    buffers->complete_maps(true);
    ring.reclaim();
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Available);

    // Steady playback settles on the slots it has: no new buffers.
    auto next = payload(1920, 1080, 2, 20);
    ring.stage_payload(next);
    EXPECT_EQ(buffers->created, 2);
    EXPECT_EQ(take_plane(next.staged, 0)->buffer().mapped()[0], 20);
}

TEST_F(Ring, CopiesShareOneStagingAndADroppedFrameRetiresItsSlots) {
    auto frame = payload(1920, 1080);
    auto copy = frame;  // same cell, as a frame re-stamped with a new pts
    ring.stage_payload(frame);
    ring.stage_payload(copy);
    EXPECT_EQ(ring.counts().staged, 1u);
    EXPECT_EQ(ring.slot_count(), 1u);
    frame = {};
    copy = {};  // dropped unshown
    EXPECT_EQ(ring.slots_for_test()[0].second, SlotState::Retired);
}

TEST_F(Ring, UnalignedRowsAndAFullPoolFallBackAndAreCounted) {
    auto narrow = payload(1000, 1000);
    ring.stage_payload(narrow);
    EXPECT_EQ(ring.counts().unaligned_rows, 1u);
    EXPECT_FALSE(take_plane(narrow.staged, 0));

    std::vector<video::hap::HapTexturePayload> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(payload(1024, 1024));
        ring.stage_payload(held.back());
    }
    auto extra = payload(1024, 1024);
    ring.stage_payload(extra);
    EXPECT_EQ(ring.counts().no_slot, 1u);
    EXPECT_EQ(ring.slot_count(), 16u);
    EXPECT_FALSE(take_plane(extra.staged, 0));
}

TEST_F(Ring, EvictsTheSmallestIdleSlotForABiggerPlane) {
    std::vector<video::hap::HapTexturePayload> frames;
    for (int i = 0; i < 16; ++i) {
        frames.push_back(payload(1024, 1024 + 4 * uint32_t(i)));  // distinct small sizes
        ring.stage_payload(frames.back());
    }
    frames.clear();
    ring.reclaim();
    buffers->complete_maps(true);
    ring.reclaim();
    auto big = payload(2048, 2048);
    ring.stage_payload(big);
    EXPECT_EQ(ring.counts().slots_evicted, 1u);
    auto slots = ring.slots_for_test();
    ASSERT_EQ(slots.size(), 16u);
    const uint64_t smallest = uint64_t(256) * 8 * 256;
    for (auto [capacity, state] : slots) EXPECT_NE(capacity, smallest);
    EXPECT_EQ(slots.back(), std::pair(uint64_t(512) * 8 * 512, SlotState::Leased))
        << "exactly the needed size";
}

TEST_F(Ring, FailedOrRefusedMapsDestroyTheSlotAndFreeItsBudget) {
    for (bool refuse : {false, true}) {
        buffers->refuse_maps = refuse;
        {
            auto frame = payload(1920, 1080);
            ring.stage_payload(frame);
        }
        ring.reclaim();
        buffers->complete_maps(false);
        ring.reclaim();
        EXPECT_EQ(ring.slot_count(), 0u) << refuse;
        EXPECT_EQ(ring.total_bytes(), 0u) << refuse;
    }
    EXPECT_EQ(ring.counts().map_failed, 2u);
}

TEST_F(Ring, TakingBeforeStagingRetiresTheCellSoTheLateStageIsDropped) {
    auto frame = payload(1920, 1080);
    EXPECT_FALSE(take_plane(frame.staged, 0));
    ring.stage_payload(frame);
    EXPECT_EQ(ring.counts().staged, 0u);
    EXPECT_FALSE(take_plane(frame.staged, 0));
}

TEST_F(Ring, OutOfRangeIndexLeavesAReadyCellAlone) {
    auto frame = payload(1920, 1080);
    ring.stage_payload(frame);
    EXPECT_FALSE(take_plane(frame.staged, 3));
    EXPECT_TRUE(take_plane(frame.staged, 0));
}

}  // namespace
}  // namespace vantrel::media::gpu
