#pragma once
// When the input behind the message being handled happened, for the effects
// timed by the operator's hand (tap tempo). A busy loop handles queued input
// late and all at once: timed by its own clock, taps 300 ms apart would read
// as a burst.

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace vantrel::ui::shell {

// A stamp further back than this is taken as wrong, not as late.
inline constexpr base::Duration MAX_INPUT_LAG = base::Duration::from_secs(2);

// Maps the window system's event stamps (milliseconds on its own clock) to
// instants. The offset is the smallest gap seen between a stamp and its
// arrival: the event that waited least.
class InputStampClock {
  public:
    base::Instant instant_of(uint64_t stamp_ms, base::Instant arrived);

  private:
    std::optional<int64_t> offset_ns_;  // arrival minus stamp
    uint64_t last_stamp_ms_ = 0;
};

// The instant of the input being handled on this thread, while a scope holds one.
std::optional<base::Instant> handled_input_instant();

class HandledInputScope {
  public:
    explicit HandledInputScope(std::optional<base::Instant> at);
    ~HandledInputScope();
    HandledInputScope(const HandledInputScope&) = delete;
    HandledInputScope& operator=(const HandledInputScope&) = delete;

  private:
    std::optional<base::Instant> outer_;
};

// What an effect timed by hand takes as its instant: the input's when one is
// held, never after `now` and never more than MAX_INPUT_LAG before it.
base::Instant hand_timed_instant(base::Instant now);

}  // namespace vantrel::ui::shell
