#pragma once
// Which cameras can be captured right now, as target keys: the GStreamer
// device monitor first, the stable V4L2 links when it finds nothing. Every
// pass runs inside a budget that its owner can also cancel.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "media/live/camera/camera_target.h"

namespace vantrel::media::live::camera {

struct DiscoverySignal {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> cancelled{false};
    // Sets the flag and wakes every waiter at once.
    void cancel();
};

enum class DiscoveryStop : uint8_t { Cancelled, DeadlineElapsed };
std::string_view discovery_stop_text(DiscoveryStop stop);

class DiscoveryBudget {
  public:
    using Clock = std::chrono::steady_clock;
    explicit DiscoveryBudget(base::Duration timeout);
    DiscoveryBudget(std::shared_ptr<DiscoverySignal> signal, Clock::time_point deadline)
        : signal_(std::move(signal)), deadline_(deadline) {}

    std::optional<DiscoveryStop> check() const;
    // Sleeps at most `at_most` (never past the deadline), waking on a cancel; then checks.
    std::optional<DiscoveryStop> wait(base::Duration at_most) const;
    const std::shared_ptr<DiscoverySignal>& signal() const { return signal_; }

  private:
    std::shared_ptr<DiscoverySignal> signal_;
    Clock::time_point deadline_;
};

inline constexpr base::Duration CAMERA_MONITOR_SETTLE = base::Duration::from_millis(250);
inline constexpr base::Duration CAMERA_MONITOR_POLL = base::Duration::from_millis(50);

// Polls `current_keys` until it gives a key or the settle window ends; a stop
// of the budget ends it with that stop's text.
base::Result<std::vector<std::string>> camera_discovery_targets_after_settle(
    const DiscoveryBudget& budget, const std::function<std::vector<std::string>()>& current_keys);

// The sorted, duplicate-free keys of what the monitor reported, in device order.
std::vector<std::string> camera_targets_from_identities(
    const std::vector<CameraTargetIdentity>& identities, const V4l2Roots& roots = {});

base::Result<std::vector<std::string>> discover_camera_targets_with_budget(
    const DiscoveryBudget& budget, const V4l2Roots& roots = {});

}  // namespace vantrel::media::live::camera
