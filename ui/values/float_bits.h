#pragma once
// Float equality by bit pattern for view-model records: a value that did not
// change compares equal even when it is NaN, so publish-on-change and the heal
// check settle instead of repairing forever.

#include <bit>
#include <cstdint>
#include <optional>

namespace vantrel::ui::values {

inline bool same_bits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
inline bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
template <class F>
bool same_bits(const std::optional<F>& a, const std::optional<F>& b) {
    return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

}  // namespace vantrel::ui::values
