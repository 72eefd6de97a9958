/*
 * Exercises the ring without a GPU, using buffers in ordinary memory whose map requests finish
 * when a test calls complete_maps. The planning and layout rules are checked as pure functions
 * from tables. The fixtures then drive whole cycles: stage a payload, take its planes, drop the
 * leases, reclaim, complete the maps and reclaim again. Because a slot needs both reclaims to
 * become available, tests that skip a step can observe each state in between. Later fixtures add
 * lanes, then frames whose planes are reserved during parsing.
 */
#include "media/gpu/hap_staging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "media/video/hap/hap_packet.h"
#include "media/video/hap/hap_test_frames.h"

namespace vantrel::media::gpu {
namespace {

using video::hap::HapTextureFormat;
using K = SlotPlan::Kind;
constexpr uint64_t MiB = 1024 * 1024;

// One table row: the slots are given in list order, and the total passed to the planner is always
// their sum, so a case cannot state an inconsistent total.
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

// Sixteen equals STAGING_MAX_SLOTS, so creation is ruled out whatever the budget says.
std::vector<SlotView> sixteen(uint64_t capacity, bool available) {
    return std::vector<SlotView>(16, SlotView{capacity, available});
}

TEST(SlotPlanning, ChoosesReuseCreateEvictOrNothing) {
    // Slots 5 and 9 tie as the smallest, so the expected eviction of 5 also checks that ties go to
    // the first in the list.
    auto small_then_smaller = sixteen(4 * MiB, true);
    small_then_smaller[5].capacity = 2 * MiB;
    small_then_smaller[9].capacity = 2 * MiB;
    // 190 MiB in two slots: 6 more would make 196, over the budget of 192, while giving up the 5
    // MiB slot leaves 185 + 6 = 191. In the later 180 MiB case, evicting the 80 still leaves 100 +
    // 100 = 200, so nothing is possible.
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

// The total is passed by hand here, as no real slot list adds up to it. Wrapped, the sum would be
// 13 and the plan Create; capped, it exceeds the budget, and the only slot is busy, so no eviction
// is possible either.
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
    // At 1920 x 1080 there are 480 blocks across and 270 rows, hence 480 * 8 = 3840 or 480 * 16 =
    // 7680 bytes per row. The last width gives 0x10000000 blocks, and 16 bytes for each makes
    // exactly 2^32, one more than 32 bits hold.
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
    // Keeps a raw pointer to its factory, which must outlive it. The service holds the factory in
    // a member declared before its slots, so the slots are destroyed first.
    struct Buffer : StagingBuffer {
        FakeBuffers* owner;
        std::vector<uint8_t> bytes;
        Buffer(FakeBuffers* o, uint64_t size) : owner(o), bytes(size) { ++owner->live; }
        ~Buffer() override { --owner->live; }
        std::span<uint8_t> mapped() override { return bytes; }
        bool request_map(std::function<void(bool)> done) override {
            // A refused request drops `done` without calling it; reclaim itself then reports the
            // failure.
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
        // The list is taken out before any callback runs, so a request queued by a callback would
        // wait for the next call instead of changing the list being walked.
        auto done = std::move(pending);
        pending.clear();
        for (auto& f : done) f(ok);
    }
    int created = 0;
    // Buffers now in existence, as opposed to `created`, which only grows. Together they tell a
    // reused buffer from one destroyed and replaced.
    int live = 0;
    bool refuse_maps = false;
    std::vector<std::function<void(bool)>> pending;
};

video::hap::HapTexturePayload payload(uint32_t width, uint32_t height, int planes = 1,
                                      uint8_t fill = 7) {
    video::hap::HapTexturePayload p;
    p.width = p.coded_width = width;
    p.height = p.coded_height = height;
    // 8 bytes per block to match RgbDxt1, with both sides rounded up to whole blocks: 1920 x 1080
    // gives 480 * 8 * 270 = 1036800 bytes. Plane i is filled with `fill + i`, so the planes can be
    // told apart.
    const size_t bytes = size_t((width + 3) / 4) * 8 * ((height + 3) / 4);
    for (int i = 0; i < planes; ++i) {
        p.planes.push_back({video::SharedBytes::from_vector(std::vector<uint8_t>(bytes, fill + i)),
                            HapTextureFormat::RgbDxt1});
    }
    return p;
}

struct Ring : ::testing::Test {
    std::shared_ptr<FakeBuffers> buffers = std::make_shared<FakeBuffers>();
    // Declared after `buffers`, from which it is built. Payloads staged straight through the
    // service use owner 0, so no lane's closing affects their slots.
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

    // Taking the second plane emptied the cell, so these two variables hold the last leases and
    // resetting them retires the slots.
    colour.reset();
    alpha.reset();
    using S = SlotState;
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Retired);
    ring.reclaim();
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Remapping);
    // This pass finds the outcome still Pending and must leave the slot as it is; without that
    // check a buffer could be rewritten while the GPU reads it.
    ring.reclaim();
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Remapping) << "map still pending";
    buffers->complete_maps(true);
    ring.reclaim();
    EXPECT_EQ(ring.slots_for_test()[0].second, S::Available);

    // Steady playback settles on the slots it has: no new buffers.
    auto next = payload(1920, 1080, 2, 20);
    ring.stage_payload(next);
    EXPECT_EQ(buffers->created, 2);
    // The slot last held 7s, so reading 20 shows that reuse overwrote the old bytes.
    EXPECT_EQ(take_plane(next.staged, 0)->buffer().mapped()[0], 20);
}

TEST_F(Ring, CopiesShareOneStagingAndADroppedFrameRetiresItsSlots) {
    auto frame = payload(1920, 1080);
    auto copy = frame;  // same cell, as a frame re-stamped with a new pts
    ring.stage_payload(frame);
    // Finds a StagedHandoff in the shared cell and returns before leasing anything, so the counts
    // stay at one.
    ring.stage_payload(copy);
    EXPECT_EQ(ring.counts().staged, 1u);
    EXPECT_EQ(ring.slot_count(), 1u);
    // Clearing `frame` alone would retire nothing: `copy` still refers to the cell that holds the
    // lease.
    frame = {};
    copy = {};  // dropped unshown
    EXPECT_EQ(ring.slots_for_test()[0].second, SlotState::Retired);
}

TEST_F(Ring, UnalignedRowsAndAFullPoolFallBackAndAreCounted) {
    auto narrow = payload(1000, 1000);
    ring.stage_payload(narrow);
    EXPECT_EQ(ring.counts().unaligned_rows, 1u);
    // With no plane staged, the cell was retired at the end of staging, so the caller is sent to
    // the CPU bytes.
    EXPECT_FALSE(take_plane(narrow.staged, 0));

    // Holding the payloads keeps their cells, and so their leases, alive. Sixteen slots of 512 KiB
    // make just 8 MiB, so it is the slot limit that refuses the next plane, not the budget.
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
        // Each step of 4 pixels adds one 2048-byte row of blocks, so capacities run from 256 rows
        // to 271 and the smallest is unique.
        frames.push_back(payload(1024, 1024 + 4 * uint32_t(i)));  // distinct small sizes
        ring.stage_payload(frames.back());
    }
    // Dropping the frames retires the sixteen slots; the two reclaims around the completed maps
    // then make them available, as eviction considers only available slots.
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
    // The larger plane needs 512 * 8 * 512 bytes, 2 MiB. Its slot is last because creation
    // appends, while eviction filled the gap with the slot that was last before.
    EXPECT_EQ(slots.back(), std::pair(uint64_t(512) * 8 * 512, SlotState::Leased))
        << "exactly the needed size";
}

TEST_F(Ring, FailedOrRefusedMapsDestroyTheSlotAndFreeItsBudget) {
    // The first round fails through the queued callback. In the second the request is refused, so
    // the failure is recorded inside the first reclaim and complete_maps has nothing to run.
    // Either way the slot goes in the second reclaim, and the two rounds give a map_failed of 2.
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
    // Puts a Retired record into the empty cell; stage_payload then returns before leasing, so not
    // even a slot is created.
    EXPECT_FALSE(take_plane(frame.staged, 0));
    ring.stage_payload(frame);
    EXPECT_EQ(ring.counts().staged, 0u);
    EXPECT_FALSE(take_plane(frame.staged, 0));
}

TEST_F(Ring, OutOfRangeIndexLeavesAReadyCellAlone) {
    auto frame = payload(1920, 1080);
    ring.stage_payload(frame);
    // The bounds check comes after the state check and returns without retiring, so the valid
    // plane can still be taken.
    EXPECT_FALSE(take_plane(frame.staged, 3));
    EXPECT_TRUE(take_plane(frame.staged, 0));
}

// Each clip stages through a lane of its own; the slots it leased last go
// with it, idle ones at once and busy ones once the GPU is done with them.
struct Lanes : ::testing::Test {
    std::shared_ptr<FakeBuffers> buffers = std::make_shared<FakeBuffers>();
    std::shared_ptr<HapStagingService> ring = std::make_shared<HapStagingService>(buffers);

    // The render thread's two reclaims around a frame whose GPU work completed.
    void recycle() {
        // The first pass asks for the maps and the second acts on their outcome. A slot whose lane
        // has closed is destroyed there instead of becoming available.
        ring->reclaim();
        buffers->complete_maps(true);
        ring->reclaim();
    }
};

TEST_F(Lanes, AClosedLaneTakesItsIdleSlotsWithIt) {
    auto lane = HapStagingLane::open(ring);
    {
        auto frame = payload(1920, 1080, 2);
        lane->stage_payload(frame);
    }
    recycle();
    ASSERT_EQ(ring->slot_count(), 2u);
    // Drops the only reference to the lane, so its destructor closes it at once. Both slots are
    // available by then and need no further reclaim.
    lane.reset();  // the layer is removed
    EXPECT_EQ(ring->slot_count(), 0u);
    EXPECT_EQ(ring->total_bytes(), 0u);
    EXPECT_EQ(buffers->live, 0);
}

TEST_F(Lanes, ASlotStillOnScreenGoesOnlyOnceTheGpuIsDoneWithIt) {
    auto lane = HapStagingLane::open(ring);
    auto shown = payload(1920, 1080);
    lane->stage_payload(shown);
    // The only plane has been taken, which emptied the cell, so `plane` alone keeps the slot
    // Leased even though `shown` lives on.
    auto plane = take_plane(shown.staged, 0);  // in the render thread's copy batch
    ASSERT_TRUE(plane);
    lane.reset();
    EXPECT_EQ(ring->slot_count(), 1u) << "the copy still reads it";

    // Another clip cannot take it over meanwhile.
    auto next_lane = HapStagingLane::open(ring);
    auto next = payload(1920, 1080, 1, 30);
    plane.reset();  // the copy is recorded: the slot retires
    // Moves the orphaned slot to Remapping with its map pending. It is not available to the next
    // lane, which has to create a second buffer.
    ring->reclaim();
    next_lane->stage_payload(next);
    EXPECT_EQ(buffers->created, 2);
    EXPECT_EQ(ring->slot_count(), 2u) << "the GPU may still read the retired one";
    buffers->complete_maps(true);
    // The map is ready, but the slot is orphaned, so this pass destroys it; the one remaining is
    // the slot leased to the new lane.
    ring->reclaim();
    EXPECT_EQ(ring->slot_count(), 1u);
    EXPECT_EQ(buffers->live, 1);
    EXPECT_EQ(take_plane(next.staged, 0)->buffer().mapped()[0], 30);
}

TEST_F(Lanes, AClipChangeKeepsOnlyTheNewClipsSlots) {
    auto old_clip = HapStagingLane::open(ring);
    {
        auto frame = payload(1920, 1080);
        old_clip->stage_payload(frame);
    }
    recycle();
    // The new clip reuses the idle slot and so owns it; the old clip's close
    // leaves it alone.
    auto new_clip = HapStagingLane::open(ring);
    auto frame = payload(1920, 1080);
    // Reusing the slot writes the new lane's id over the old one, so closing the old lane finds no
    // slot of its own.
    new_clip->stage_payload(frame);
    old_clip.reset();
    EXPECT_EQ(buffers->created, 1);
    EXPECT_EQ(ring->slot_count(), 1u);
    EXPECT_EQ(ring->slots_for_test()[0].second, SlotState::Leased);

    // At shutdown every clip goes, then its last frame: nothing is left.
    new_clip.reset();
    frame = {};
    recycle();
    EXPECT_EQ(ring->slot_count(), 0u);
    EXPECT_EQ(buffers->live, 0);
}

// Decoded textures are written into the ring while they are decoded; the frame
// is staged from those slots, once, with the bytes the parse produced.
struct EarlyRing : ::testing::Test {
    std::shared_ptr<FakeBuffers> buffers = std::make_shared<FakeBuffers>();
    std::shared_ptr<HapStagingService> ring = std::make_shared<HapStagingService>(buffers);
    std::shared_ptr<HapStagingLane> lane = HapStagingLane::open(ring);
    // Hap1, 1024 x 1024: 2048-byte rows, a 512 KiB texture.
    video::hap::HapStreamInfo info{video::VideoColorTransfer::sdr(), 1024, 1024,
                                   video::hap::HapCodecTag::Hap1};
    // 256 rows of 2048 bytes; 2048 is 8 * 256, so the rows meet the alignment rule and the plane
    // can be staged.
    video::hap::testing::Bytes texture = video::hap::testing::pattern_bytes(256 * 2048);

    base::Result<video::hap::HapFrame> parse(const video::hap::testing::Bytes& packet) {
        video::hap::HapStreamParser parser(info);
        video::hap::PendingHapFrame pending;
        // Passing the lane is what lets the parser reserve slots. `pending` is local, so
        // reservations of a failed parse are gone when this returns.
        parser.begin(pending, video::SharedBytes::from_vector(packet), {}, lane);
        return parser.finish(pending);
    }
};

TEST_F(EarlyRing, ChunkedAndSnappyTexturesAreStagedAsTheyDecode) {
    using namespace video::hap::testing;
    struct Case {
        const char* name;
        Bytes packet;
        size_t reserved_while_parsing;
    };
    const Case cases[] = {
        {"8 snappy chunks on the pool", complex_texture_section(0xB, texture, {8}), 1},
        {"one chunk, inline", complex_texture_section(0xB, texture, {1}), 1},
        {"4 stored chunks", complex_texture_section(0xB, texture, {4, Storage::Stored}), 1},
        {"one snappy section", texture_section(0xB, texture, Storage::Snappy), 1},
        {"a stored section is copied when staged", texture_section(0xB, texture, Storage::Stored),
         0},
    };
    for (const auto& c : cases) {
        // A fresh ring each time; the last case's frame, holding its slot, has gone.
        buffers = std::make_shared<FakeBuffers>();
        // The old ring stays alive through the old lane until the next line replaces that lane;
        // only then are its slots and its factory released.
        ring = std::make_shared<HapStagingService>(buffers);
        lane = HapStagingLane::open(ring);
        auto frame = parse(c.packet);
        ASSERT_TRUE(frame) << c.name << ": " << frame.error().to_string();
        // Counts slots right after parsing: one means the decode wrote into the ring, zero that
        // the plane still has to be copied by stage_payload.
        EXPECT_EQ(ring->slot_count(), c.reserved_while_parsing) << c.name;
        EXPECT_EQ(ring->counts().staged, 0u) << c.name << ": staged only when shown";
        lane->stage_payload(frame->payload);
        EXPECT_EQ(ring->counts().staged, 1u) << c.name;
        // Holds for both routes. A reserved plane must be handed over from its own slot; leasing
        // another one for it would make this 2.
        EXPECT_EQ(buffers->created, 1) << c.name << ": one slot for the plane";
        auto plane = take_plane(frame->payload.staged, 0);
        ASSERT_TRUE(plane) << c.name;
        auto bytes = plane->buffer().mapped();
        // Equal sizes because the slot was created for this very plane; a reused slot could have
        // been larger.
        ASSERT_EQ(bytes.size(), texture.size()) << c.name;
        EXPECT_EQ(std::memcmp(bytes.data(), texture.data(), texture.size()), 0) << c.name;
        EXPECT_EQ(
            std::memcmp(frame->payload.planes[0].bytes.data(), texture.data(), texture.size()), 0)
            << c.name << ": the CPU bytes stay for the fallback upload";
    }
}

TEST_F(EarlyRing, AFrameThatFailsToDecodeRetiresWhatItReserved) {
    using namespace video::hap::testing;
    // Two chunks; the second announces its length, then copies from before
    // the start of its output.
    const Bytes half(texture.begin(), texture.begin() + texture.size() / 2);
    const Bytes good = snappy_compress(half);
    Bytes bad;
    // Written seven bits at a time, lowest first, with the high bit set on all but the last byte:
    // 262144 becomes 0x80, 0x80, 0x10. The copy that follows is the chunk's first element, so
    // there is no earlier output for it to refer to.
    uint32_t n = uint32_t(half.size());
    for (; n >= 0x80; n >>= 7) bad.push_back(uint8_t(n | 0x80));
    bad.push_back(uint8_t(n));
    bad.insert(bad.end(), {0xFE, 0xFF, 0xFF});
    Bytes sizes;
    put_u32(sizes, uint32_t(good.size()));
    put_u32(sizes, uint32_t(bad.size()));
    const Bytes packet = section(
        0xCB, concat({section(0x01, concat({section(0x02, {0x0B, 0x0B}), section(0x03, sizes)})),
                      good, bad}));
    auto frame = parse(packet);
    ASSERT_FALSE(frame);
    auto slots = ring->slots_for_test();
    // One slot shows that the plane had been reserved before the bad chunk failed; its Retired
    // state shows that the failed parse let go of the lease.
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].second, SlotState::Retired);
    EXPECT_EQ(ring->counts().staged, 0u);
}

TEST_F(EarlyRing, AFullRingLeavesThePlaneToBeStagedWhenShownAndCountsItOnce) {
    std::vector<video::hap::HapTexturePayload> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(payload(1024, 1024));
        ring->stage_payload(held.back());
    }
    // The plan is NoSlot, which defers the reservation: the plane is not marked as tried and no
    // fallback is counted, so staging may ask again.
    auto frame = parse(video::hap::testing::complex_texture_section(0xB, texture, {8}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(ring->counts().no_slot, 0u) << "no slot taken ahead from a full ring";
    held.pop_back();  // a layer's frame goes, its slot comes back
    ring->reclaim();
    buffers->complete_maps(true);
    ring->reclaim();
    // The freed slot has exactly the 512 KiB needed, so it is reused, and 16 held planes plus this
    // one make 17 staged.
    lane->stage_payload(frame->payload);
    EXPECT_EQ(ring->counts().staged, 17u);
    EXPECT_EQ(ring->counts().no_slot, 0u);
    auto plane = take_plane(frame->payload.staged, 0);
    ASSERT_TRUE(plane);
    EXPECT_EQ(std::memcmp(plane->buffer().mapped().data(), texture.data(), texture.size()), 0);
}

}  // namespace
}  // namespace vantrel::media::gpu
