#pragma once
// Test failures show durations in their debug form.

#include <ostream>

#include "base/time.h"

namespace vantrel::base {

inline void PrintTo(const Duration& d, std::ostream* os) {
    *os << debug_duration(d);
}

}  // namespace vantrel::base
