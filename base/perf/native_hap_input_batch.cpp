/*
 * Collects one decode worker's packet, buffer and event measurements in plain counters and merges
 * them in bulk into the runtime's shared accumulator. A recorded value passes a gate, is added to
 * stats_, and is followed by flush_if_due(), which hands a full or old enough batch to flush_at().
 * That swaps the batch out, takes the accumulator lock and writes the totals under the global keys
 * and, if the worker has a slot, under that slot's keys as well. The key tables are built once,
 * and a position in them, named by Pos, ties a counter to its text.
 */
#include "base/perf/native_hap_input_batch.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include "base/perf/accumulator.h"
#include "base/perf/native_hap_benchmark.h"
#include "base/perf/perf.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {

namespace {

// The order is a contract: Pos indexes this table, and build_keys() picks prefixes and leaves gaps
// by position. An entry inserted in the middle shifts the ones after it, so Pos, the ranges in
// build_keys() and the key counts have to move with it. The last two entries, 45 and 46, lie past
// the global count of 45 and so exist in slot groups alone.
constexpr std::array<std::string_view, NATIVE_HAP_INPUT_SLOT_KEYS> SUFFIXES = {
    "packet_wait",
    "packet_parse",
    "batch_merge.lock_wait",
    "batch_merge.total",
    "batch_event_overflow",
    "packet",
    "packet.parsed",
    "packet.parse_error",
    "packet.unsupported",
    "packet.dropped_before_parse",
    "packet_bytes",
    "packet_wait.over_5ms",
    "packet_wait.over_16ms",
    "pull_timeout",
    "pull_timeout.seek_floor",
    "sample",
    "accepted",
    "parse_error",
    "unsupported",
    "caps_changed",
    "upstream.samples",
    "upstream.units",
    "upstream.empty",
    "upstream.full",
    "upstream.high_water",
    "downstream.samples",
    "downstream.units",
    "downstream.empty",
    "downstream.full",
    "downstream.high_water",
    "upstream.full.bytes",
    "upstream.full.time",
    "downstream.full.bytes",
    "downstream.full.time",
    "upstream.buffered_span",
    "downstream.buffered_span",
    "consumer.lead",
    "consumer.deficit",
    "blocked",
    "upstream.level_unavailable",
    "downstream.level_unavailable",
    "upstream.span_unavailable",
    "downstream.span_unavailable",
    "occupancy_underflow",
    "abandoned_occupancy",
    "acquired",
    "released",
};

// Positions in SUFFIXES. Each of the two BOUNDARY values is the first of five consecutive
// positions (samples, units, empty, full, high_water), which is why the numbering jumps from 20 to
// 25 and from 25 to 30.
enum Pos : size_t {
    PACKET_WAIT = 0,
    PACKET_PARSE = 1,
    MERGE_LOCK_WAIT = 2,
    MERGE_TOTAL = 3,
    EVENT_OVERFLOW = 4,
    PACKET = 5,
    PARSED = 6,
    PARSE_ERROR = 7,
    UNSUPPORTED = 8,
    DROPPED = 9,
    PACKET_BYTES = 10,
    WAIT_OVER_5 = 11,
    WAIT_OVER_16 = 12,
    PULL_TIMEOUT = 13,
    PULL_TIMEOUT_FLOOR = 14,
    SAMPLE = 15,
    ACCEPTED = 16,
    SAMPLE_PARSE_ERROR = 17,
    SAMPLE_UNSUPPORTED = 18,
    CAPS_CHANGED = 19,
    UPSTREAM_BOUNDARY = 20,
    DOWNSTREAM_BOUNDARY = 25,
    UPSTREAM_FULL_BYTES = 30,
    UPSTREAM_FULL_TIME = 31,
    DOWNSTREAM_FULL_BYTES = 32,
    DOWNSTREAM_FULL_TIME = 33,
    UPSTREAM_SPAN = 34,
    DOWNSTREAM_SPAN = 35,
    CONSUMER_LEAD = 36,
    CONSUMER_DEFICIT = 37,
    BLOCKED = 38,
    UPSTREAM_LEVEL_UNAVAILABLE = 39,
    DOWNSTREAM_LEVEL_UNAVAILABLE = 40,
    UPSTREAM_SPAN_UNAVAILABLE = 41,
    DOWNSTREAM_SPAN_UNAVAILABLE = 42,
    OCCUPANCY_UNDERFLOW = 43,
    ABANDONED_OCCUPANCY = 44,
};

// Joins prefixes and suffixes into the full key texts. It runs once, from the static in
// native_hap_input_keys(); a further run would append a second set of texts to the storage.
NativeHapInputKeys build_keys() {
    // The texts live as long as the process: the accumulator keeps the views.
    static std::deque<std::string> storage;
    auto keep = [](std::string s) -> std::string_view {
        // A deque leaves its elements in place when it grows at the end, so views handed out
        // earlier stay valid. In a vector, growth would move the strings, and the text of a short
        // one moves with its object.
        return storage.emplace_back(std::move(s));
    };
    NativeHapInputKeys keys{};
    for (size_t i = 0; i < NATIVE_HAP_INPUT_GLOBAL_KEYS; ++i) {
        // Positions 0 to 14 describe the input, 15 to 19 the samples, and 20 to 44 the buffers, so
        // position 19 becomes "video.gstreamer.native_hap.caps_changed" and 20 becomes
        // "video.gstreamer.native_hap.input.buffer.upstream.samples".
        std::string_view prefix = i < 15   ? "video.gstreamer.native_hap.input."
                                  : i < 20 ? "video.gstreamer.native_hap."
                                           : "video.gstreamer.native_hap.input.buffer.";
        keys.global[i] = keep(std::string(prefix) + std::string(SUFFIXES[i]));
    }
    for (size_t slot = 0; slot < 4; ++slot) {
        // Slots count from 0 in code and from 1 in key texts: slot 0 reports as "slot.1".
        const std::string prefix =
            "video.gstreamer.native_hap.input.slot." + std::to_string(slot + 1) + ".";
        for (size_t i = 0; i < NATIVE_HAP_INPUT_SLOT_KEYS; ++i) {
            // Leaves these five views empty, so merges into a slot group must pass
            // with_sample_keys as false. That makes 47 - 5 = 42 keys for a slot.
            if (i >= SAMPLE && i <= CAPS_CHANGED) continue;
            keys.slots[slot][i] = keep(prefix + std::string(SUFFIXES[i]));
        }
    }
    return keys;
}

// Adds but stops at UINT64_MAX instead of wrapping to a small number. The test subtracts first
// because a + b could itself overflow: with a = UINT64_MAX - 1 and b = 3, a is above UINT64_MAX -
// 3, so the result is UINT64_MAX.
uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Folds one duration into a running count, sum and maximum. Zero durations count too.
void add_sample(PerfSampleStats& s, Duration d) {
    s.count = sat_add(s.count, 1);
    s.total = s.total.saturating_add(d);
    s.max = std::max(s.max, d);
}

// Folds in a whole group of samples, with the same result as adding them singly, short of
// saturation: {2, 6 ms, 4 ms} and {1, 3 ms, 3 ms} give {3, 9 ms, 4 ms}.
void merge_into(PerfSampleStats& s, const PerfSampleStats& o) {
    s.count = sat_add(s.count, o.count);
    s.total = s.total.saturating_add(o.total);
    s.max = std::max(s.max, o.max);
}

// Writes one batch under one key group; the caller holds the accumulator lock. N lets the same
// code serve the 45 global keys and the 47 slot keys. Every position used here is below 45, so it
// fits both.
template <size_t N>
void merge_projected(PerfAccumulator& acc, const NativeHapInputBatchStats& st,
                     const std::array<std::string_view, N>& keys, bool with_sample_keys) {
    auto count = [&](size_t pos, uint64_t n) {
        // Zero counters are left out, so an event that did not happen adds no record to the
        // accumulator.
        if (n != 0) acc.record_count(keys[pos], Duration::zero(), n);
    };
    auto stats = [&](size_t pos, const PerfSampleStats& s) { acc.merge_stats(keys[pos], s); };
    // Relies on the five boundary positions being consecutive and in this order, for upstream and
    // downstream alike.
    auto boundary = [&](size_t first, const NativeHapBoundaryStats& b) {
        count(first, b.samples);
        count(first + 1, b.units);
        count(first + 2, b.empty);
        count(first + 3, b.full);
        count(first + 4, b.high_water);
    };
    stats(PACKET_WAIT, st.packet_wait);
    stats(PACKET_PARSE, st.packet_parse);
    count(EVENT_OVERFLOW, st.event_overflow);
    count(PACKET, st.packets);
    count(PARSED, st.parsed);
    count(PARSE_ERROR, st.parse_errors);
    count(UNSUPPORTED, st.unsupported);
    count(DROPPED, st.dropped_before_parse);
    count(PACKET_BYTES, st.packet_bytes);
    count(WAIT_OVER_5, st.waits_over_5ms);
    count(WAIT_OVER_16, st.waits_over_16ms);
    count(PULL_TIMEOUT, st.pull_timeouts);
    count(PULL_TIMEOUT_FLOOR, st.pull_timeouts_seek_floor);
    if (with_sample_keys) {
        // Dropped packets are not samples. With 2 parsed, 1 parse error, 1 unsupported and 1
        // dropped, PACKET gets 5 and SAMPLE gets 4.
        count(SAMPLE, sat_add(sat_add(st.parsed, st.parse_errors), st.unsupported));
        count(ACCEPTED, st.parsed);
        count(SAMPLE_PARSE_ERROR, st.parse_errors);
        count(SAMPLE_UNSUPPORTED, st.unsupported);
        count(CAPS_CHANGED, st.caps_changes);
    }
    boundary(UPSTREAM_BOUNDARY, st.upstream);
    boundary(DOWNSTREAM_BOUNDARY, st.downstream);
    count(UPSTREAM_FULL_BYTES, st.upstream.full_bytes);
    count(UPSTREAM_FULL_TIME, st.upstream.full_time);
    count(DOWNSTREAM_FULL_BYTES, st.downstream.full_bytes);
    count(DOWNSTREAM_FULL_TIME, st.downstream.full_time);
    stats(UPSTREAM_SPAN, st.upstream.span);
    stats(DOWNSTREAM_SPAN, st.downstream.span);
    stats(CONSUMER_LEAD, st.consumer_lead);
    stats(CONSUMER_DEFICIT, st.consumer_deficit);
    stats(BLOCKED, st.blocked);
    count(UPSTREAM_LEVEL_UNAVAILABLE, st.upstream.level_unavailable);
    count(DOWNSTREAM_LEVEL_UNAVAILABLE, st.downstream.level_unavailable);
    count(UPSTREAM_SPAN_UNAVAILABLE, st.upstream.span_unavailable);
    count(DOWNSTREAM_SPAN_UNAVAILABLE, st.downstream.span_unavailable);
    count(OCCUPANCY_UNDERFLOW, st.occupancy_underflow);
    count(ABANDONED_OCCUPANCY, st.abandoned_occupancy);
}

// Records an earlier merge's two durations as one sample each, so the keys' counts tell how many
// merge costs were published.
template <size_t N>
void record_merge_cost(PerfAccumulator& acc, const std::array<std::string_view, N>& keys,
                       const NativeHapInputMergeCost& cost) {
    acc.record_count(keys[MERGE_LOCK_WAIT], cost.lock_wait, 1);
    acc.record_count(keys[MERGE_TOTAL], cost.total, 1);
}

// High-water tracking: how far a level rose above the highest seen so far.
uint64_t high_water_increment(std::optional<uint64_t> level, uint64_t& max) {
    // An unknown level, or one at or below the maximum, adds nothing. Levels 3, 2, 5 yield 3, 0,
    // 2, and the sum of 5 is the highest level seen, which lets the accumulator add up increments
    // from separate merges.
    if (!level || *level <= max) return 0;
    const uint64_t inc = *level - max;
    max = *level;
    return inc;
}

// Takes one reading of a boundary. Without a level nothing is counted, not even a sample, so units
// divided by samples stays the mean of the known levels.
void record_boundary(NativeHapBoundaryStats& b, const std::optional<NativeHapBoundaryLevel>& level,
                     uint64_t increment) {
    if (!level) return;
    b.samples = sat_add(b.samples, 1);
    b.units = sat_add(b.units, level->level);
    if (level->level == 0) b.empty = sat_add(b.empty, 1);
    // A limit of 0 means no limit. Without that test, any level would be at or above it and count
    // as full.
    if (level->bounded && level->limit != 0 && level->level >= level->limit)
        b.full = sat_add(b.full, 1);
    b.high_water = sat_add(b.high_water, increment);
}

}  // namespace

// Built on the first call. C++ runs the initialisation of a local static once even when several
// threads arrive together, so workers need no lock of their own here.
const NativeHapInputKeys& native_hap_input_keys() {
    static const NativeHapInputKeys keys = build_keys();
    return keys;
}

NativeHapInputBatchContext NativeHapInputBatchContext::process() {
    NativeHapInputBatchContext c;
    c.runtime = &process_perf();
    c.benchmark_configured = native_hap_benchmark_configured();
    // Asked anew at each check, because the epoch can start or end during the batch's life.
    c.correlated = [] { return native_hap_benchmark_records_correlated_metrics(); };
    return c;
}

// The slot becomes an index into the four slot groups, so a value outside them is dropped here and
// later code can index without a check. The clock is read through context_, since the parameter
// has been moved from by then; context_ is declared before last_flush_ and is therefore ready. The
// runtime pointer must not be null and must outlive the batch.
NativeHapInputPerfBatch::NativeHapInputPerfBatch(std::optional<uint8_t> slot,
                                                 NativeHapInputBatchContext context)
    : context_(std::move(context)),
      slot_(slot && *slot < 4 ? slot : std::nullopt),
      last_flush_(context_.runtime->clock().now()) {}

NativeHapInputPerfBatch::~NativeHapInputPerfBatch() {
    flush_all();
}

bool NativeHapInputPerfBatch::perf_on() const {
    return context_.runtime->enabled();
}

// With no benchmark configured, or no callback given, recording is open; otherwise it follows the
// epoch's current state.
bool NativeHapInputPerfBatch::correlated() const {
    return !context_.benchmark_configured || !context_.correlated || context_.correlated();
}

void NativeHapInputPerfBatch::record_event(std::string_view key) {
    record_event_count(key, 1);
}

// The key is stored as a view, so its text must outlive the batch and the accumulator's use of it.
void NativeHapInputPerfBatch::record_event_count(std::string_view key, uint64_t count) {
    if (!perf_on()) {
        // Reaches only the quiet benchmark's forbidden-call counter.
        context_.runtime->record_event_count(key, count);
        return;
    }
    if (!correlated()) return;
    record_event_count_unchecked(key, count);
    flush_if_due();
}

// Adds to the event table with no gate and no flush check, which callers do around it. Entries
// fill from the front and are not removed singly, so the first free one ends the search: the key
// cannot appear behind it.
void NativeHapInputPerfBatch::record_event_count_unchecked(std::string_view key, uint64_t count) {
    stats_.events_total = sat_add(stats_.events_total, count);
    for (auto& e : stats_.events) {
        if (e.key == key) {
            e.count = sat_add(e.count, count);
            return;
        }
        if (e.key.empty()) {
            e.key = key;
            e.count = count;
            return;
        }
    }
    // Reached when all 32 entries hold other keys. The amount is kept, but no longer which event
    // it belonged to.
    stats_.event_overflow = sat_add(stats_.event_overflow, count);
}

// Uses the eligibility noted when the packet was pulled instead of correlated(), so a packet
// pulled inside the epoch still counts if parsing ends after it. Without a benchmark the flag is
// ignored.
void NativeHapInputPerfBatch::record_if_epoch_eligible(const NativeHapPacketSample& sample,
                                                       uint64_t bytes, bool caps_changed,
                                                       bool eligible) {
    if (!perf_on()) return;
    if (!eligible && context_.benchmark_configured) return;
    add_sample(stats_.packet_wait, sample.wait);
    stats_.packets = sat_add(stats_.packets, 1);
    stats_.packet_bytes = sat_add(stats_.packet_bytes, bytes);
    if (caps_changed) stats_.caps_changes = sat_add(stats_.caps_changes, 1);
    switch (sample.kind) {
        case NativeHapPacketKind::Parsed:
            stats_.parsed = sat_add(stats_.parsed, 1);
            add_sample(stats_.packet_parse, sample.parse);
            break;
        case NativeHapPacketKind::ParseError:
            stats_.parse_errors = sat_add(stats_.parse_errors, 1);
            add_sample(stats_.packet_parse, sample.parse);
            break;
        case NativeHapPacketKind::Unsupported:
            stats_.unsupported = sat_add(stats_.unsupported, 1);
            add_sample(stats_.packet_parse, sample.parse);
            break;
        // A dropped packet was not parsed, so its parse duration is left out and cannot distort
        // the parse statistics. Its wait has already been counted above.
        default:
            stats_.dropped_before_parse = sat_add(stats_.dropped_before_parse, 1);
            break;
    }
    // Both limits are exclusive and overlap: a wait of exactly 5 ms counts in neither, 6 ms in the
    // first, 17 ms in both.
    if (sample.wait > Duration::from_millis(5))
        stats_.waits_over_5ms = sat_add(stats_.waits_over_5ms, 1);
    if (sample.wait > Duration::from_millis(16))
        stats_.waits_over_16ms = sat_add(stats_.waits_over_16ms, 1);
    flush_if_due();
}

void NativeHapInputPerfBatch::record_buffer(const NativeHapInputBufferSnapshot& s) {
    if (!perf_on() || !correlated()) return;
    // The maxima live outside stats_, so a flush does not reset them and a level already reported
    // is not counted again in the next batch.
    const uint64_t up_inc = high_water_increment(s.upstream_high_water, upstream_max_);
    const uint64_t down_inc = high_water_increment(s.downstream_high_water, downstream_max_);
    stats_.buffer_samples = sat_add(stats_.buffer_samples, 1);
    record_boundary(stats_.upstream, s.upstream, up_inc);
    record_boundary(stats_.downstream, s.downstream, down_inc);
    auto flag = [](uint64_t& n, bool set) {
        if (set) n = sat_add(n, 1);
    };
    flag(stats_.upstream.full_bytes, s.upstream_full_bytes);
    flag(stats_.upstream.full_time, s.upstream_full_time);
    flag(stats_.downstream.full_bytes, s.downstream_full_bytes);
    flag(stats_.downstream.full_time, s.downstream_full_time);
    if (s.upstream_span) add_sample(stats_.upstream.span, *s.upstream_span);
    if (s.downstream_span) add_sample(stats_.downstream.span, *s.downstream_span);
    if (s.consumer_lead) add_sample(stats_.consumer_lead, *s.consumer_lead);
    if (s.consumer_deficit) add_sample(stats_.consumer_deficit, *s.consumer_deficit);
    if (s.blocked) add_sample(stats_.blocked, *s.blocked);
    flag(stats_.upstream.level_unavailable, s.upstream_level_unavailable);
    flag(stats_.downstream.level_unavailable, s.downstream_level_unavailable);
    flag(stats_.upstream.span_unavailable, s.upstream_span_unavailable);
    flag(stats_.downstream.span_unavailable, s.downstream_span_unavailable);
    flag(stats_.occupancy_underflow, s.occupancy_underflow);
    // An amount, not a flag: the snapshot's number is added whole.
    stats_.abandoned_occupancy = sat_add(stats_.abandoned_occupancy, s.abandoned);
    flush_if_due();
}

void NativeHapInputPerfBatch::record_pull_timeout(bool at_seek_floor) {
    if (!perf_on() || !correlated()) return;
    stats_.pull_timeouts = sat_add(stats_.pull_timeouts, 1);
    if (at_seek_floor)
        stats_.pull_timeouts_seek_floor = sat_add(stats_.pull_timeouts_seek_floor, 1);
    // Makes the time-out count towards the 64 pending items without taking an entry in the event
    // table.
    stats_.events_total = sat_add(stats_.events_total, 1);
    flush_if_due();
}

// Takes timings already summed by the caller. They do not count towards the 64 items, so a batch
// holding nothing else becomes due by time alone.
void NativeHapInputPerfBatch::record_chunk_timings(const PerfSampleStats& wake,
                                                   const PerfSampleStats& total) {
    if (!perf_on() || !correlated()) return;
    merge_into(stats_.chunk_wake, wake);
    merge_into(stats_.chunk_total, total);
    flush_if_due();
}

void NativeHapInputPerfBatch::record_buffer_events(uint64_t reused, uint64_t allocated,
                                                   uint64_t evicted) {
    if (!perf_on() || !correlated()) return;
    // Zero amounts are skipped so they don't use up entries in the event table. The gate and the
    // flush check each run once for all three amounts.
    if (reused) record_event_count_unchecked("video.native_hap.frame_buffer.reused", reused);
    if (allocated)
        record_event_count_unchecked("video.native_hap.frame_buffer.allocated", allocated);
    if (evicted) record_event_count_unchecked("video.native_hap.frame_buffer.evicted", evicted);
    flush_if_due();
}

bool NativeHapInputPerfBatch::should_flush(Instant now) const {
    const uint64_t pending =
        sat_add(sat_add(stats_.packets, stats_.events_total), stats_.buffer_samples);
    if (pending >= NATIVE_HAP_INPUT_FLUSH_ITEMS) return true;
    // The first comparison covers a clock reading earlier than the last flush, where the
    // difference would not be a real elapsed time.
    return now >= last_flush_ && now - last_flush_ >= NATIVE_HAP_INPUT_FLUSH_INTERVAL;
}

void NativeHapInputPerfBatch::flush_if_due() {
    const Instant now = context_.runtime->clock().now();
    if (should_flush(now)) flush_at(now);
}

// Tells flush_at() whether a merge is worth the lock. A pending merge cost doesn't count: if it
// did, each merge would leave a reason for another one.
bool NativeHapInputPerfBatch::nothing_pending() const {
    return stats_.packets == 0 && stats_.events_total == 0 && stats_.buffer_samples == 0 &&
           stats_.chunk_total.count == 0 && stats_.pull_timeouts == 0;
}

void NativeHapInputPerfBatch::flush_at(Instant now) {
    (void)now;
    if (nothing_pending()) return;
    // Emptying the batch up front leaves fresh counters for what comes next; the local copies are
    // what gets merged.
    NativeHapInputBatchStats stats = std::exchange(stats_, NativeHapInputBatchStats{});
    std::optional<NativeHapInputMergeCost> cost = std::exchange(pending_cost_, std::nullopt);
    PerfRuntime& rt = *context_.runtime;
    const Clock& clock = rt.clock();
    const Instant t0 = clock.now();
    auto lock = rt.lock_accumulator();
    if (!lock) {
        // Puts everything back so that a later flush can retry. last_flush_ is left alone, so a
        // batch that was due by time is still due at the next recording.
        stats_ = stats;
        pending_cost_ = cost;
        return;
    }
    const Duration lock_wait = clock.now() - t0;
    const NativeHapInputKeys& keys = native_hap_input_keys();
    PerfAccumulator& acc = **lock;
    merge_projected(acc, stats, keys.global, true);
    // Chunk timings and named events have no position in the key tables, so they are merged once,
    // globally, and not for the slot.
    acc.merge_stats("video.native_hap.chunk_decode.wake", stats.chunk_wake);
    acc.merge_stats("video.native_hap.chunk_decode.total", stats.chunk_total);
    for (const auto& e : stats.events) {
        if (!e.key.empty() && e.count != 0) acc.record_count(e.key, Duration::zero(), e.count);
    }
    if (slot_) merge_projected(acc, stats, keys.slots[*slot_], false);
    // This is the cost of the previous merge. It goes in under the lock already held, which saves
    // taking the lock just for it.
    if (cost) {
        record_merge_cost(acc, keys.global, *cost);
        if (slot_) record_merge_cost(acc, keys.slots[*slot_], *cost);
    }
    // A due summary drains with this merge in it; its lock is released there.
    rt.drain_summary_if_due(std::move(*lock), clock.now());
    const Instant done = clock.now();
    // The total starts before the lock was requested, so it includes the wait, the merge and any
    // summary drain. A wait of 2 ms and 3 ms of work are stored as 2 ms and 5 ms.
    pending_cost_ = NativeHapInputMergeCost{lock_wait, done - t0};
    // The interval runs from the end of this merge, so a slow one does not make the next due
    // early.
    last_flush_ = done;
}

// Merges now, however little is pending. With perf logging off the batch stays as it is.
void NativeHapInputPerfBatch::flush() {
    if (perf_on()) flush_at(context_.runtime->clock().now());
}

// The order matters: the flush may produce a new merge cost, and publishing afterwards picks it
// up. Reversed, the last merge's cost would stay pending.
void NativeHapInputPerfBatch::flush_all() {
    flush();
    publish_pending_merge_cost();
}

void NativeHapInputPerfBatch::publish_pending_merge_cost() {
    if (!perf_on() || !pending_cost_) return;
    // Clears the member first, so one merge's cost cannot be published twice.
    const NativeHapInputMergeCost cost = *std::exchange(pending_cost_, std::nullopt);
    PerfRuntime& rt = *context_.runtime;
    auto lock = rt.lock_accumulator();
    if (!lock) return;
    const NativeHapInputKeys& keys = native_hap_input_keys();
    record_merge_cost(**lock, keys.global, cost);
    if (slot_) record_merge_cost(**lock, keys.slots[*slot_], cost);
    rt.drain_summary_if_due(std::move(*lock), rt.clock().now());
}

}  // namespace vantrel::base::perf
