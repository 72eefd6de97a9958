#pragma once
// What the bench programs report of their repeated runs.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vantrel::bench {

// The middle of the runs (the mean of the two middle ones for an even count); 0
// for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value `fraction` of the runs lie at or below (nearest rank: p99 of fewer
// than a hundred runs is the worst); 0 for none.
inline double percentile(std::vector<double> v, double fraction) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double rank = fraction * static_cast<double>(v.size());
    size_t at = static_cast<size_t>(rank);
    if (static_cast<double>(at) < rank) ++at;
    return v[std::clamp<size_t>(at, 1, v.size()) - 1];
}

// The machine's load averages (1, 5 and 15 minutes) on one line: the figures
// of a run on a busy machine are read beside them.
inline void print_load(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    }
}

}  // namespace vantrel::bench
