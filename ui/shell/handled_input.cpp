/*
 * Turns event stamps into instants and keeps, per thread, the instant of the input being handled.
 * A scope saves the previous value and puts it back when destroyed, so scopes can nest.
 */
#include "ui/shell/handled_input.h"

#include <algorithm>

namespace vantrel::ui::shell {

namespace {

thread_local std::optional<base::Instant> HANDLED_INPUT;

int64_t ns_of(base::Instant t) {
    return static_cast<int64_t>(t.offset().as_nanos());
}

}  // namespace

base::Instant InputStampClock::instant_of(uint64_t stamp_ms, base::Instant arrived) {
    // A stamp that runs backwards is a wrapped or another clock: start over.
    if (stamp_ms < last_stamp_ms_) offset_ns_.reset();
    last_stamp_ms_ = stamp_ms;
    const int64_t stamp_ns = static_cast<int64_t>(stamp_ms) * 1'000'000;
    const int64_t gap = ns_of(arrived) - stamp_ns;
    // Say stamp 10,000 arrives at 0 ms and stamp 10,300 at 900 ms. The second gap is 600 ms
    // larger, so the first is kept and the event is placed at 300 ms.
    offset_ns_ = offset_ns_ ? std::min(*offset_ns_, gap) : gap;
    const int64_t at = stamp_ns + *offset_ns_;
    const int64_t lag = ns_of(arrived) - at;
    if (lag < 0 || lag > static_cast<int64_t>(MAX_INPUT_LAG.as_nanos())) return arrived;
    return base::Instant::from_offset(base::Duration::from_nanos(static_cast<uint64_t>(at)));
}

std::optional<base::Instant> handled_input_instant() {
    return HANDLED_INPUT;
}

HandledInputScope::HandledInputScope(std::optional<base::Instant> at) : outer_(HANDLED_INPUT) {
    HANDLED_INPUT = at;
}

HandledInputScope::~HandledInputScope() {
    HANDLED_INPUT = outer_;
}

base::Instant hand_timed_instant(base::Instant now) {
    // The future case is tested before the subtraction, so the difference is never negative.
    if (!HANDLED_INPUT || *HANDLED_INPUT > now || now - *HANDLED_INPUT > MAX_INPUT_LAG) return now;
    return *HANDLED_INPUT;
}

}  // namespace vantrel::ui::shell
