#pragma once
// Keeps the main thread free when a queued launch's beat arrives. Each kind of
// main-thread work (an update, a view refresh, a layout or a paint pass) keeps an estimate of
// how long it runs; work that could still be running at the beat waits, and
// the launch runs first, once the beat has come. The launch never runs early.

#include <array>
#include <cstddef>
#include <optional>

#include "base/time.h"

namespace vantrel::ui::effects {

enum class MainThreadWork : size_t { Update, View, Layout, Paint };

class LaunchPacer {
  public:
    // How far ahead of a beat the idle loop wakes to wait out the rest.
    static constexpr base::Duration WAKE_LEAD = base::Duration::from_millis(3);
    // Longer work is rare (a dialog, a first layout) and is not waited for.
    static constexpr base::Duration ESTIMATE_CAP = base::Duration::from_millis(100);

    // One run of `work` took `took`; the estimate follows the longest recent run.
    void record(MainThreadWork work, base::Duration took);
    base::Duration estimate(MainThreadWork work) const {
        return estimates_[static_cast<size_t>(work)];
    }

    // The launch deadline the loop waits for, or none.
    void set_next_launch(std::optional<base::Instant> due);
    std::optional<base::Instant> next_launch() const { return due_; }
    // True when `work` started at `now` could still run at the pending launch:
    // the launch runs first. A deadline already passed counts once only, so a
    // launch the due work could not fire does not hold every later work back.
    bool launch_first(MainThreadWork work, base::Instant now) const;
    // The pending launch was run (at or after its beat).
    void launched();
    // When the idle loop should wake for the pending launch.
    std::optional<base::Instant> wake_at() const;

  private:
    std::array<base::Duration, 4> estimates_{};
    std::optional<base::Instant> due_;
    std::optional<base::Instant> launched_due_;
};

// Blocks until the monotonic clock reads `due` or later: a sleep for most of
// the wait, a spin for the last `spin`, so a scheduler that wakes the thread
// late costs little and nothing returns before `due`.
inline constexpr base::Duration LAUNCH_WAIT_SPIN = base::Duration::from_millis(2);
void wait_until(base::Instant due, base::Duration spin = LAUNCH_WAIT_SPIN);

}  // namespace vantrel::ui::effects
