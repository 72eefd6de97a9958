#pragma once
// The statistics of one metric key in one summary window.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"

namespace vantrel::base::perf {

struct PerfSampleStats {
    uint64_t count = 0;
    Duration total;
    Duration max;

    // Zero without samples, else total / count.
    Duration avg() const;
    bool operator==(const PerfSampleStats&) const = default;
};

struct PeekedWindow {
    std::vector<std::pair<std::string_view, PerfSampleStats>> stats;
    Instant window_due;
};

}  // namespace vantrel::base::perf
