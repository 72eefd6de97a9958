/*
 * Checks the key tables and the batch against a PerfRuntime driven by a hand-moved clock. Fixture
 * owns the clock, the runtime and the benchmark switches, and builds batches tied to them. A test
 * records into a batch, forces a merge by flush(), by reaching a limit or by ending the batch's
 * scope, and then reads the accumulator by key text. Where the merge itself is in question, it
 * looks at the batch's own stats() instead. Slots are given from 0 but appear in the keys from 1,
 * so batch(1) is checked under "slot.2".
 */
#include "base/perf/native_hap_input_batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/perf/runtime.h"

namespace vantrel::base::perf {
namespace {

// The same wall time at every call, so no result depends on when the tests run.
unsigned __int128 fixed_wall() {
    return 1'700'000'000'000'000'000ull;
}

// A runtime of its own per case, with a manual clock and an hour-long summary
// interval, so what a flush merged stays readable in the accumulator.
struct Fixture {
    // The clock comes before the runtime because the runtime is built from it. Starting at 100
    // seconds leaves room for a test to ask about an instant 10 seconds back.
    ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    PerfRuntime rt{clock, &fixed_wall, 4242};
    bool configured = false;
    bool epoch = false;

    explicit Fixture(bool perf_on = true) {
        rt.resolve_perf_logging(perf_on, Duration::from_secs(3600));
    }
    // Copies configured but reads epoch through this, so configured has to be set before the batch
    // is built, while epoch may change later. The fixture must outlive the batch.
    NativeHapInputBatchContext context() {
        return {&rt, configured, [this] { return epoch; }};
    }
    std::unique_ptr<NativeHapInputPerfBatch> batch(std::optional<uint8_t> slot = std::nullopt) {
        return std::make_unique<NativeHapInputPerfBatch>(slot, context());
    }
    // Takes the accumulator lock itself, so the caller must not hold it, and the lock must not be
    // poisoned. A key that was never recorded reads as zero, which lets tests check for absence by
    // count.
    PerfSampleStats stats(std::string_view key) {
        auto lock = rt.lock_accumulator();
        return (*lock)->stats(key).value_or(PerfSampleStats{});
    }
    uint64_t count(std::string_view key) { return stats(key).count; }
};

// The default wait of 1 ms stays below both wait limits, so tests that don't care about waits
// leave those counters alone.
NativeHapPacketSample parsed(Duration wait = Duration::from_millis(1),
                             Duration parse = Duration::from_millis(2)) {
    return {NativeHapPacketKind::Parsed, wait, parse};
}

TEST(NativeHapInputKeys, GlobalAndSlotGroupsNameEachPosition) {
    const auto& k = native_hap_input_keys();
    struct Case {
        size_t pos;
        std::string_view global;
        std::string_view slot_1;
        std::string_view slot_4;
    };
    // The positions sit at the edges of the prefix ranges: 0 and 14, 15 and 19, 20 and 44. A range
    // shifted by one would give one of them the wrong prefix. The slot texts at 15 and 19 are
    // empty because slot groups have no sample keys.
    const Case cases[] = {
        {0, "video.gstreamer.native_hap.input.packet_wait",
         "video.gstreamer.native_hap.input.slot.1.packet_wait",
         "video.gstreamer.native_hap.input.slot.4.packet_wait"},
        {3, "video.gstreamer.native_hap.input.batch_merge.total",
         "video.gstreamer.native_hap.input.slot.1.batch_merge.total",
         "video.gstreamer.native_hap.input.slot.4.batch_merge.total"},
        {14, "video.gstreamer.native_hap.input.pull_timeout.seek_floor",
         "video.gstreamer.native_hap.input.slot.1.pull_timeout.seek_floor",
         "video.gstreamer.native_hap.input.slot.4.pull_timeout.seek_floor"},
        {15, "video.gstreamer.native_hap.sample", "", ""},
        {19, "video.gstreamer.native_hap.caps_changed", "", ""},
        {20, "video.gstreamer.native_hap.input.buffer.upstream.samples",
         "video.gstreamer.native_hap.input.slot.1.upstream.samples",
         "video.gstreamer.native_hap.input.slot.4.upstream.samples"},
        {33, "video.gstreamer.native_hap.input.buffer.downstream.full.time",
         "video.gstreamer.native_hap.input.slot.1.downstream.full.time",
         "video.gstreamer.native_hap.input.slot.4.downstream.full.time"},
        {44, "video.gstreamer.native_hap.input.buffer.abandoned_occupancy",
         "video.gstreamer.native_hap.input.slot.1.abandoned_occupancy",
         "video.gstreamer.native_hap.input.slot.4.abandoned_occupancy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(k.global[c.pos], c.global);
        EXPECT_EQ(k.slots[0][c.pos], c.slot_1);
        EXPECT_EQ(k.slots[3][c.pos], c.slot_4);
    }
    // Positions 45 and 46 exist only in slot groups, so they are checked apart from the table,
    // which indexes the global group too.
    EXPECT_EQ(k.slots[1][45], "video.gstreamer.native_hap.input.slot.2.acquired");
    EXPECT_EQ(k.slots[2][46], "video.gstreamer.native_hap.input.slot.3.released");
    size_t global = 0;
    size_t slot = 0;
    for (auto key : k.global) global += !key.empty();
    for (const auto& g : k.slots)
        for (auto key : g) slot += !key.empty();
    // A slot has 47 positions less the 5 sample ones, so the sum is 45 + 4 * 42 = 213. It catches
    // a key left empty at a position the table above does not visit.
    EXPECT_EQ(global + slot, 45u + 4 * 42u);
}

TEST(NativeHapInputPerfBatch, PacketKindsReachTheirKeysInBothGroups) {
    Fixture f;
    {
        // Five packets at a standing clock reach neither flush limit, so nothing is merged until
        // the batch's scope ends.
        auto b = f.batch(1);
        b->record_if_epoch_eligible(parsed(Duration::from_millis(4)), 1000, true, true);
        b->record_if_epoch_eligible(parsed(Duration::from_millis(6)), 500, false, true);
        b->record_if_epoch_eligible(
            {NativeHapPacketKind::ParseError, Duration::from_millis(17), Duration::from_millis(3)},
            10, false, true);
        b->record_if_epoch_eligible(
            {NativeHapPacketKind::Unsupported, Duration::zero(), Duration::from_millis(1)}, 1,
            false, true);
        // The 9 ms parse duration is there to be ignored. If it were counted, the parse total
        // below would be 17 ms instead of 8.
        b->record_if_epoch_eligible(
            {NativeHapPacketKind::Dropped, Duration::zero(), Duration::from_millis(9)}, 0, false,
            true);
    }
    struct Case {
        std::string_view key;
        uint64_t count;
    };
    // Bytes are 1000 + 500 + 10 + 1 + 0 = 1511. The waits are 4, 6, 17, 0 and 0 ms, so two exceed
    // 5 ms and one exceeds 16 ms. The dropped packet is in the packet count of 5 but not in the
    // sample count of 4. The last row shows that another slot's keys stay untouched.
    const Case cases[] = {
        {"video.gstreamer.native_hap.input.packet", 5},
        {"video.gstreamer.native_hap.input.packet.parsed", 2},
        {"video.gstreamer.native_hap.input.packet.parse_error", 1},
        {"video.gstreamer.native_hap.input.packet.unsupported", 1},
        {"video.gstreamer.native_hap.input.packet.dropped_before_parse", 1},
        {"video.gstreamer.native_hap.input.packet_bytes", 1511},
        {"video.gstreamer.native_hap.input.packet_wait.over_5ms", 2},
        {"video.gstreamer.native_hap.input.packet_wait.over_16ms", 1},
        {"video.gstreamer.native_hap.input.packet_wait", 5},
        {"video.gstreamer.native_hap.input.packet_parse", 4},  // not the dropped packet
        {"video.gstreamer.native_hap.sample", 4},
        {"video.gstreamer.native_hap.accepted", 2},
        {"video.gstreamer.native_hap.parse_error", 1},
        {"video.gstreamer.native_hap.unsupported", 1},
        {"video.gstreamer.native_hap.caps_changed", 1},
        {"video.gstreamer.native_hap.input.slot.2.packet", 5},
        {"video.gstreamer.native_hap.input.slot.2.packet_bytes", 1511},
        {"video.gstreamer.native_hap.input.slot.2.packet_wait.over_16ms", 1},
        // One flush at the end: its cost is published by the end of the batch.
        {"video.gstreamer.native_hap.input.batch_merge.total", 1},
        {"video.gstreamer.native_hap.input.slot.2.batch_merge.lock_wait", 1},
        {"video.gstreamer.native_hap.input.slot.1.packet", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(f.count(c.key), c.count) << c.key;
    const PerfSampleStats wait = f.stats("video.gstreamer.native_hap.input.packet_wait");
    // 4 + 6 + 17 ms; the two zero waits add to the count alone.
    EXPECT_EQ(wait.total, Duration::from_millis(27));
    EXPECT_EQ(wait.max, Duration::from_millis(17));
    // 2 + 2 + 3 + 1 ms from the four packets that reached the parser.
    EXPECT_EQ(f.stats("video.gstreamer.native_hap.input.packet_parse").total,
              Duration::from_millis(8));
}

TEST(NativeHapInputPerfBatch, EventTableKeepsThirtyTwoKeysAndCountsTheRestAsOverflow) {
    Fixture f;
    std::vector<std::string> names;
    // All names are made before the first is recorded, because the batch keeps views and a growing
    // vector may move its strings. Declaring names before b also keeps the texts alive until b's
    // final flush.
    for (int i = 0; i < 34; ++i) names.push_back("test.event." + std::to_string(i));
    auto b = f.batch();
    for (int i = 0; i < 32; ++i) b->record_event(names[i]);
    b->record_event_count(names[32], 5);  // the 33rd distinct key
    b->record_event_count(names[0], 2);   // a stored key still adds to its entry
    // The whole amount of 5 goes to overflow, not 1 for the one call.
    EXPECT_EQ(b->stats().event_overflow, 5u);
    EXPECT_EQ(b->stats().events[0].count, 3u);
    // 32 single events + 5 + 2 = 39. Overflowed events count as pending too, and 39 is below 64,
    // so no flush has emptied the table before these checks.
    EXPECT_EQ(b->stats().events_total, 39u);
    b->flush();
    EXPECT_EQ(f.count(names[0]), 3u);
    EXPECT_EQ(f.count(names[31]), 1u);
    // An overflowed key does not reach the accumulator under its own name; its amount appears
    // under the overflow key below.
    EXPECT_EQ(f.count(names[32]), 0u);
    EXPECT_EQ(f.count("video.gstreamer.native_hap.input.batch_event_overflow"), 5u);
}

TEST(NativeHapInputPerfBatch, FlushesAtSixtyFourItemsOrAfterAQuarterSecond) {
    Fixture f;
    auto b = f.batch();
    // Packets, events and buffer samples all count as pending items.
    for (int i = 0; i < 40; ++i) b->record_if_epoch_eligible(parsed(), 1, false, true);
    for (int i = 0; i < 20; ++i) b->record_event("test.event");
    // An empty snapshot still counts as a pending item, which brings the total to 40 + 20 + 3 =
    // 63.
    for (int i = 0; i < 3; ++i) b->record_buffer({});
    // Stops 1 ms short of the interval, so the flush that follows can come only from the item
    // count.
    f.clock.advance(Duration::from_millis(249));
    b->record_event("test.other");  // the 64th pending item
    EXPECT_EQ(f.count("video.gstreamer.native_hap.input.packet"), 40u);
    EXPECT_EQ(b->stats().packets, 0u);

    // The interval now runs from the flush just made. This packet comes at 0 ms after it, the next
    // at 249 ms and the third at 250 ms, which is the first instant that is due.
    b->record_if_epoch_eligible(parsed(), 1, false, true);
    f.clock.advance(Duration::from_millis(249));
    b->record_if_epoch_eligible(parsed(), 1, false, true);
    EXPECT_EQ(b->stats().packets, 2u) << "63 or fewer items inside 250 ms stay in the batch";
    f.clock.advance(Duration::from_millis(1));
    b->record_if_epoch_eligible(parsed(), 1, false, true);
    EXPECT_EQ(b->stats().packets, 0u);
    // The 40 packets of the first flush plus the 3 of the second.
    EXPECT_EQ(f.count("video.gstreamer.native_hap.input.packet"), 43u);

    // A clock earlier than the last flush is never due by time.
    b->record_event("test.event");
    // One event is pending, far from 64, so the answer depends on the time check alone.
    EXPECT_FALSE(b->should_flush(f.clock.now() - Duration::from_secs(10)));
}

TEST(NativeHapInputPerfBatch, EachMergeCostIsRecordedByTheNextMergeOrTheFinalPublish) {
    Fixture f;
    const auto total = "video.gstreamer.native_hap.input.batch_merge.total";
    const auto slot_total = "video.gstreamer.native_hap.input.slot.3.batch_merge.total";
    {
        // Slot 2 reports under "slot.3", matching slot_total above.
        auto b = f.batch(2);
        b->record_event("test.event");
        b->flush();
        EXPECT_TRUE(b->has_pending_merge_cost());
        // The merge has happened, but its own cost cannot be part of it.
        EXPECT_EQ(f.count(total), 0u);

        // Nothing else pending: the flush returns and the cost stays pending.
        b->flush();
        EXPECT_EQ(f.count(total), 0u);
        EXPECT_TRUE(b->has_pending_merge_cost());

        b->record_event("test.event");
        b->flush();
        // The second merge recorded the first one's cost and left its own pending. The clock does
        // not move during a merge, so the durations are zero and the counts carry the check.
        EXPECT_EQ(f.count(total), 1u);
        EXPECT_EQ(f.count(slot_total), 1u);
    }
    // At the end of the scope nothing is left to merge, so the destructor's flush returns early
    // and the publish step adds the second cost.
    EXPECT_EQ(f.count(total), 2u);
    EXPECT_EQ(f.count(slot_total), 2u);
    EXPECT_EQ(f.count("video.gstreamer.native_hap.input.batch_merge.lock_wait"), 2u);
}

TEST(NativeHapInputPerfBatch, PoisonedLockKeepsTheBatchForTheNextFlush) {
    Fixture f;
    auto b = f.batch();
    b->record_if_epoch_eligible(parsed(), 7, false, true);
    // From here the accumulator lock cannot be had, so the checks read the batch and not the
    // accumulator.
    f.rt.accumulator_mutex().poison_for_test();
    b->flush();
    EXPECT_EQ(b->stats().packets, 1u);
    EXPECT_EQ(b->stats().packet_bytes, 7u);
    // No merge took place, so there is no cost to report.
    EXPECT_FALSE(b->has_pending_merge_cost());
}

TEST(NativeHapInputPerfBatch, BenchmarkEpochAndPerfSwitchGateWhatIsRecorded) {
    struct Case {
        const char* name;
        bool perf_on;
        bool configured;
        bool epoch;
        bool eligible;
        uint64_t packets;
        uint64_t events;  // the event and the pull time-out
    };
    // Packets follow the eligible flag, while events and time-outs follow the epoch's current
    // state, so the third and fourth rows give opposite results. In the first row epoch and
    // eligible are both false and everything is still recorded, because without a benchmark
    // neither is consulted.
    const Case cases[] = {
        {"no benchmark", true, false, false, false, 1, 2},
        {"epoch running", true, true, true, true, 1, 2},
        // Pulled inside the epoch, parsed just after it: the packet still counts.
        {"epoch ended after the pull", true, true, false, true, 1, 0},
        {"pulled outside the epoch", true, true, true, false, 0, 2},
        {"perf logging off", false, false, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.perf_on);
        // Has to come before f.batch(), which copies the flag into the batch's context.
        f.configured = c.configured;
        f.epoch = c.epoch;
        auto b = f.batch();
        b->record_if_epoch_eligible(parsed(), 1, false, c.eligible);
        b->record_event("test.event");
        b->record_pull_timeout(true);
        EXPECT_EQ(b->stats().packets, c.packets);
        EXPECT_EQ(b->stats().events_total, c.events);
        // The event and the time-out pass or fail together, so half of their sum is 1 when both
        // were recorded and 0 when neither was.
        EXPECT_EQ(b->stats().pull_timeouts_seek_floor, c.events / 2);
    }
}

TEST(NativeHapInputPerfBatch, BufferSnapshotsCountBoundariesAndHighWaterAcrossFlushes) {
    Fixture f;
    auto b = f.batch(0);
    // The same snapshot is reused and changed between calls, so a field set once counts in each
    // later call as well: the full-by-time flag, the span and the missing downstream span reach 3.
    NativeHapInputBufferSnapshot s;
    s.upstream = NativeHapBoundaryLevel{3, true, 3};  // full
    s.downstream = NativeHapBoundaryLevel{0, false, 0};
    s.upstream_high_water = 3;
    // A level of zero does not exceed the starting maximum of zero, so it adds no high water.
    s.downstream_high_water = 0;
    s.upstream_span = Duration::from_millis(40);
    s.downstream_span_unavailable = true;
    s.upstream_full_time = true;
    b->record_buffer(s);
    s.upstream = NativeHapBoundaryLevel{2, true, 0};  // a zero limit is unbounded
    s.upstream_high_water = 2;
    // Set before the second of three calls, so it is added twice: 4 + 4 = 8.
    s.abandoned = 4;
    b->record_buffer(s);
    b->flush();
    // Below its limit of 8, so it is not full; the first snapshot, with 3 of 3, is the only one
    // that is.
    s.upstream = NativeHapBoundaryLevel{5, true, 8};
    s.upstream_high_water = 5;  // only the rise above 3 counts, across the flush
    b->record_buffer(s);
    b->flush();
    struct Case {
        std::string_view key;
        uint64_t count;
    };
    // Upstream units are 3 + 2 + 5 = 10. High water is 3 + 0 + 2 = 5, the highest level seen,
    // although the values came through two merges. Downstream is at level 0 each time: three times
    // empty, with no units.
    const Case cases[] = {
        {"video.gstreamer.native_hap.input.buffer.upstream.samples", 3},
        {"video.gstreamer.native_hap.input.buffer.upstream.units", 10},
        {"video.gstreamer.native_hap.input.buffer.upstream.full", 1},
        {"video.gstreamer.native_hap.input.buffer.upstream.high_water", 5},
        {"video.gstreamer.native_hap.input.buffer.upstream.empty", 0},
        {"video.gstreamer.native_hap.input.buffer.downstream.empty", 3},
        {"video.gstreamer.native_hap.input.buffer.downstream.units", 0},
        {"video.gstreamer.native_hap.input.buffer.upstream.full.time", 3},
        {"video.gstreamer.native_hap.input.buffer.upstream.buffered_span", 3},
        {"video.gstreamer.native_hap.input.buffer.downstream.span_unavailable", 3},
        {"video.gstreamer.native_hap.input.buffer.abandoned_occupancy", 8},
        {"video.gstreamer.native_hap.input.slot.1.upstream.high_water", 5},
        {"video.gstreamer.native_hap.input.slot.1.downstream.empty", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(f.count(c.key), c.count) << c.key;
}

TEST(NativeHapInputPerfBatch, ChunkTimingsAndBufferEventsMergeUnderTheirOwnKeys) {
    Fixture f;
    {
        auto b = f.batch();
        // The braces hold count, total and maximum, already summed over several chunks: here two
        // chunks with 6 ms in total, the longer taking 4 ms.
        b->record_chunk_timings({2, Duration::from_millis(1), Duration::from_micros(700)},
                                {2, Duration::from_millis(6), Duration::from_millis(4)});
        b->record_chunk_timings({1, Duration::from_millis(1), Duration::from_millis(1)},
                                {1, Duration::from_millis(3), Duration::from_millis(3)});
        // The zero for allocated must not create a record, as the count of 0 below shows; the
        // other two amounts go under keys of their own.
        b->record_buffer_events(2, 0, 1);
    }
    const PerfSampleStats total = f.stats("video.native_hap.chunk_decode.total");
    EXPECT_EQ(total.count, 3u);
    EXPECT_EQ(total.total, Duration::from_millis(9));
    // The larger of the two maxima, 4 ms and 3 ms, not their sum.
    EXPECT_EQ(total.max, Duration::from_millis(4));
    // The second group's 1 ms beats the first group's 700 microseconds, so the maximum comes from
    // the later call.
    EXPECT_EQ(f.stats("video.native_hap.chunk_decode.wake").max, Duration::from_millis(1));
    EXPECT_EQ(f.count("video.native_hap.frame_buffer.reused"), 2u);
    EXPECT_EQ(f.count("video.native_hap.frame_buffer.allocated"), 0u);
    EXPECT_EQ(f.count("video.native_hap.frame_buffer.evicted"), 1u);
}

}  // namespace
}  // namespace vantrel::base::perf
