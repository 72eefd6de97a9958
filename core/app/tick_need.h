#pragma once
// When the update loop must run its next tick: now, or at a monotonic instant.
// A need to tick now orders before every instant.

#include <compare>
#include <optional>

#include "base/time.h"

namespace vantrel::core::app {

class TickNeed {
  public:
    static constexpr TickNeed now() { return TickNeed(false, base::Instant()); }
    static constexpr TickNeed at(base::Instant when) { return TickNeed(true, when); }

    constexpr bool is_now() const { return !timed_; }
    constexpr std::optional<base::Instant> instant() const {
        return timed_ ? std::optional<base::Instant>(at_) : std::nullopt;
    }

    constexpr auto operator<=>(const TickNeed&) const = default;
    constexpr bool operator==(const TickNeed&) const = default;

  private:
    constexpr TickNeed(bool timed, base::Instant at) : timed_(timed), at_(at) {}
    bool timed_;
    base::Instant at_;
};

// The earlier of two optional needs; none when both are none.
constexpr std::optional<TickNeed> earliest(std::optional<TickNeed> a, std::optional<TickNeed> b) {
    if (!a) return b;
    if (!b) return a;
    return *b < *a ? b : a;
}

}  // namespace vantrel::core::app
