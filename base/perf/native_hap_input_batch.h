#pragma once
// What a native-HAP decode worker measures, collected in memory of its own and
// merged into the shared accumulator at most every 64 items or 250 ms, so the
// worker stays off the accumulator lock between merges. Each merge times its
// own lock wait and length; that cost is recorded by the next merge.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/perf/stats.h"
#include "base/time.h"

namespace vantrel::base::perf {

class PerfRuntime;

inline constexpr size_t NATIVE_HAP_INPUT_GLOBAL_KEYS = 45;
inline constexpr size_t NATIVE_HAP_INPUT_SLOT_KEYS = 47;
inline constexpr size_t NATIVE_HAP_INPUT_BATCH_EVENTS = 32;
inline constexpr uint64_t NATIVE_HAP_INPUT_FLUSH_ITEMS = 64;
inline constexpr Duration NATIVE_HAP_INPUT_FLUSH_INTERVAL = Duration::from_millis(250);

// One global group of keys and one group per perf slot; slot groups have no
// sample keys (positions 15 to 19 are empty there).
struct NativeHapInputKeys {
    std::array<std::string_view, NATIVE_HAP_INPUT_GLOBAL_KEYS> global;
    std::array<std::array<std::string_view, NATIVE_HAP_INPUT_SLOT_KEYS>, 4> slots;
};
const NativeHapInputKeys& native_hap_input_keys();

enum class NativeHapPacketKind : uint8_t {
    Dropped = 0,
    Parsed = 1,
    ParseError = 2,
    Unsupported = 3
};

struct NativeHapPacketSample {
    NativeHapPacketKind kind = NativeHapPacketKind::Dropped;
    Duration wait;
    Duration parse;
};

struct NativeHapBoundaryLevel {
    uint64_t level = 0;
    bool bounded = false;
    uint64_t limit = 0;
};

// One look at the two buffering boundaries around the worker: upstream (the
// packet queue) and downstream (the sink it pulls from).
struct NativeHapInputBufferSnapshot {
    std::optional<NativeHapBoundaryLevel> upstream;
    std::optional<NativeHapBoundaryLevel> downstream;
    std::optional<uint64_t> upstream_high_water;
    std::optional<uint64_t> downstream_high_water;
    bool upstream_full_bytes = false;
    bool upstream_full_time = false;
    bool downstream_full_bytes = false;
    bool downstream_full_time = false;
    bool upstream_level_unavailable = false;
    bool downstream_level_unavailable = false;
    bool upstream_span_unavailable = false;
    bool downstream_span_unavailable = false;
    std::optional<Duration> upstream_span;
    std::optional<Duration> downstream_span;
    std::optional<Duration> consumer_lead;
    std::optional<Duration> consumer_deficit;
    std::optional<Duration> blocked;
    bool occupancy_underflow = false;
    uint64_t abandoned = 0;
};

struct NativeHapInputBatchedEvent {
    std::string_view key;  // empty while free
    uint64_t count = 0;
};

struct NativeHapBoundaryStats {
    uint64_t samples = 0;
    uint64_t units = 0;
    uint64_t empty = 0;
    uint64_t full = 0;
    uint64_t high_water = 0;
    uint64_t full_bytes = 0;
    uint64_t full_time = 0;
    uint64_t level_unavailable = 0;
    uint64_t span_unavailable = 0;
    PerfSampleStats span;
};

struct NativeHapInputBatchStats {
    std::array<NativeHapInputBatchedEvent, NATIVE_HAP_INPUT_BATCH_EVENTS> events{};
    uint64_t packets = 0;
    uint64_t parsed = 0;
    uint64_t parse_errors = 0;
    uint64_t unsupported = 0;
    uint64_t dropped_before_parse = 0;
    uint64_t packet_bytes = 0;
    uint64_t waits_over_5ms = 0;
    uint64_t waits_over_16ms = 0;
    uint64_t pull_timeouts = 0;
    uint64_t pull_timeouts_seek_floor = 0;
    uint64_t caps_changes = 0;
    uint64_t events_total = 0;
    uint64_t event_overflow = 0;
    uint64_t buffer_samples = 0;
    PerfSampleStats packet_wait;
    PerfSampleStats packet_parse;
    PerfSampleStats chunk_wake;
    PerfSampleStats chunk_total;
    PerfSampleStats consumer_lead;
    PerfSampleStats consumer_deficit;
    PerfSampleStats blocked;
    NativeHapBoundaryStats upstream;
    NativeHapBoundaryStats downstream;
    uint64_t occupancy_underflow = 0;
    uint64_t abandoned_occupancy = 0;
};

struct NativeHapInputMergeCost {
    Duration lock_wait;
    Duration total;
};

// Where a batch merges and how a running benchmark gates it. The benchmark is
// configured before any worker starts, so `benchmark_configured` is fixed;
// `correlated` says whether the benchmark's epoch is running now.
struct NativeHapInputBatchContext {
    PerfRuntime* runtime = nullptr;
    bool benchmark_configured = false;
    std::function<bool()> correlated;
    // The process's runtime and benchmark.
    static NativeHapInputBatchContext process();
};

// Owned by one decode worker, never shared. Ending it merges what is left and
// records the last merge's cost.
class NativeHapInputPerfBatch {
  public:
    // A slot of 4 or more counts as none.
    explicit NativeHapInputPerfBatch(
        std::optional<uint8_t> slot,
        NativeHapInputBatchContext context = NativeHapInputBatchContext::process());
    NativeHapInputPerfBatch(const NativeHapInputPerfBatch&) = delete;
    NativeHapInputPerfBatch& operator=(const NativeHapInputPerfBatch&) = delete;
    ~NativeHapInputPerfBatch();

    void record_event(std::string_view key);
    void record_event_count(std::string_view key, uint64_t count);
    // `eligible`: the packet was pulled while the benchmark's epoch ran.
    void record_if_epoch_eligible(const NativeHapPacketSample& sample, uint64_t bytes,
                                  bool caps_changed, bool eligible);
    void record_buffer(const NativeHapInputBufferSnapshot& snapshot);
    void record_pull_timeout(bool at_seek_floor);
    void record_chunk_timings(const PerfSampleStats& wake, const PerfSampleStats& total);
    void record_buffer_events(uint64_t reused, uint64_t allocated, uint64_t evicted);

    bool should_flush(Instant now) const;
    void flush_at(Instant now);
    void flush();
    void flush_all();
    void publish_pending_merge_cost();

    const NativeHapInputBatchStats& stats() const { return stats_; }
    std::optional<uint8_t> slot() const { return slot_; }
    bool has_pending_merge_cost() const { return pending_cost_.has_value(); }

  private:
    bool perf_on() const;
    bool correlated() const;
    void record_event_count_unchecked(std::string_view key, uint64_t count);
    void flush_if_due();
    bool nothing_pending() const;

    NativeHapInputBatchContext context_;
    std::optional<uint8_t> slot_;
    Instant last_flush_;
    NativeHapInputBatchStats stats_;
    std::optional<NativeHapInputMergeCost> pending_cost_;
    uint64_t upstream_max_ = 0;
    uint64_t downstream_max_ = 0;
};

}  // namespace vantrel::base::perf
