#pragma once
// What the bench programs report of their repeated runs.

#include <algorithm>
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

}  // namespace vantrel::bench
