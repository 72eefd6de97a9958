#include "ui/effects/launch_pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vantrel::ui::effects {

namespace {

// An estimate falls by this share per run, so one slow run is waited for over
// roughly the next hundred runs, about two seconds of playback.
constexpr double DECAY = 0.98;
// Covers the sleep's own lateness and the few steps between a check and the work.
constexpr base::Duration MARGIN = base::Duration::from_millis(1);

}  // namespace

void LaunchPacer::record(MainThreadWork work, base::Duration took) {
    auto& e = estimates_[static_cast<size_t>(work)];
    const base::Duration decayed = e.mul_f64(DECAY);
    e = std::min(std::max(took, decayed), ESTIMATE_CAP);
}

void LaunchPacer::set_next_launch(std::optional<base::Instant> due) {
    due_ = due;
}

bool LaunchPacer::launch_first(MainThreadWork work, base::Instant now) const {
    if (!due_ || (launched_due_ && *launched_due_ == *due_)) return false;
    return now + estimate(work) + MARGIN >= *due_;
}

void LaunchPacer::launched() {
    launched_due_ = due_;
}

std::optional<base::Instant> LaunchPacer::wake_at() const {
    if (!due_ || (launched_due_ && *launched_due_ == *due_)) return std::nullopt;
    return *due_ - WAKE_LEAD;
}

void wait_until(base::Instant due, base::Duration spin) {
    for (;;) {
        const base::Instant now = base::Instant::now();
        if (now >= due) return;
        const base::Duration left = due - now;
        // A yield on a busy machine can hand the core away for a whole slice.
        if (left > spin)
            std::this_thread::sleep_for(std::chrono::nanoseconds((left - spin).as_nanos_u64()));
    }
}

}  // namespace vantrel::ui::effects
