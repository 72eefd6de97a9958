#pragma once
// A warning that a condition keeps giving on every retry (no sequencer, no
// NDI runtime) is said when it starts or changes, then at a slow rate with the
// count of the times it was held back, so a long show's log does not fill
// with one line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace vantrel::base {

class RepeatedLine {
  public:
    explicit constexpr RepeatedLine(Duration every) : every_(every) {}

    // None: hold this one back. Otherwise say it now, with how many times the
    // same text was held back since it was last said.
    std::optional<uint64_t> admit(std::string_view text, Instant now) {
        if (last_said_ && text == text_ && now.saturating_duration_since(*last_said_) < every_) {
            ++held_back_;
            return std::nullopt;
        }
        const uint64_t held = text == text_ ? held_back_ : 0;
        text_ = text;
        last_said_ = now;
        held_back_ = 0;
        return held;
    }
    // The condition has ended: its next start is said at once.
    void clear() {
        text_.clear();
        last_said_.reset();
        held_back_ = 0;
    }

  private:
    Duration every_;
    std::string text_;
    std::optional<Instant> last_said_;
    uint64_t held_back_ = 0;
};

// The suffix a line said again carries: empty the first time.
inline std::string repeated_suffix(uint64_t held_back) {
    if (held_back == 0) return {};
    return " (held back " + std::to_string(held_back) + " times since it was last logged)";
}

// How often a repeating warning is said again.
inline constexpr Duration REPEATED_WARNING_INTERVAL = Duration::from_secs(600);

}  // namespace vantrel::base
