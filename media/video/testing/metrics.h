#pragma once
// Reads metric counts recorded by the code under test: collection is switched
// on for the test process with an interval long enough that no window drains.

#include <string_view>

#include "base/perf/perf.h"

namespace vantrel::media::video::testing {

inline base::perf::PerfSampleStats metric_stats(std::string_view key) {
    static const bool enabled = [] {
        base::perf::resolve_perf_logging(true, base::Duration::from_secs(24 * 3600));
        return true;
    }();
    (void)enabled;
    std::string_view keys[] = {key};
    auto window = base::perf::peek_window(keys);
    if (!window) return {};
    for (const auto& [k, stats] : window->stats) {
        if (k == key) return stats;
    }
    return {};
}

inline uint64_t metric_count(std::string_view key) {
    return metric_stats(key).count;
}

// Counts recorded under `key` from now on.
class MetricDelta {
  public:
    explicit MetricDelta(std::string_view key) : key_(key), start_(metric_count(key)) {}
    uint64_t operator()() const { return metric_count(key_) - start_; }

  private:
    std::string_view key_;
    uint64_t start_;
};

}  // namespace vantrel::media::video::testing
