#pragma once
// The process-wide store behind the metric recorders: count, total and maximum
// per static dotted key since the last summary, drained into a PerfSummary once
// the summary interval has passed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/perf/stats.h"
#include "base/perf/windows.h"
#include "base/time.h"

namespace vantrel::base::perf {

inline constexpr std::string_view PERF_LOG_TARGET = "vantrel_base::perf";

struct PerfSummary {
    unsigned __int128 instance_ns = 0;
    unsigned __int128 start_ns = 0;
    unsigned __int128 end_ns = 0;
    uint64_t sequence = 0;  // 0 once the sequence has run out
    std::vector<std::pair<std::string_view, PerfSampleStats>> entries;  // ascending byte order
    uint32_t pid = 0;
};

class PerfAccumulator {
  public:
    PerfAccumulator(Instant now, Instant boot, unsigned __int128 instance_ns, uint32_t pid);

    // Keys must be static texts: they are kept, never copied.
    void record_count(std::string_view key, Duration duration, uint64_t count);
    void merge_stats(std::string_view key, const PerfSampleStats& stats);
    PerfSummary drain_summary(Instant now);

    bool empty() const { return live_ == 0; }
    std::optional<PerfSampleStats> stats(std::string_view key) const;
    Instant last_drain() const { return last_drain_; }
    Instant window_start() const { return window_start_; }
    Instant boot() const { return boot_; }
    KeyWindows& windows() { return windows_; }

  private:
    // Entries stay in the map across drains (marked not live), so a key costs an
    // allocation only the first time it is ever recorded.
    struct Slot {
        PerfSampleStats stats;
        bool live = false;
    };
    Slot& slot(std::string_view key);

    std::optional<uint64_t> next_sequence_ = 1;
    Instant window_start_;
    Instant last_drain_;
    Instant boot_;
    std::unordered_map<std::string_view, Slot> stats_;
    size_t live_ = 0;
    unsigned __int128 instance_ns_;
    KeyWindows windows_;
    uint32_t pid_;
};

// Milliseconds as the log lines show them.
double duration_millis(Duration d);
// "perf {key}: count={}, avg={:.2}ms, max={:.2}ms, total={:.2}ms"
std::string format_perf_entry(std::string_view key, const PerfSampleStats& stats);
// The lines of a summary without a native-HAP benchmark: one self-contained line
// per entry, or a lone header for an empty summary.
std::vector<std::string> format_summary_lines(const PerfSummary& summary, std::string_view cause);
// Keys that a native-HAP benchmark turns into hashed metric records.
bool native_hap_metric_key(std::string_view key);

}  // namespace vantrel::base::perf
