#pragma once
// A camera turns on when a layer plays it and two layers that play it share
// one capture: the registry hands out receivers of a running capture worker,
// or starts one and waits a bounded time for its pipeline. A start-up that
// outlives that wait is parked, not cancelled: the next connect to the camera
// waits for it again and takes over the worker once it has started, so a slow
// device is late rather than lost, and a stuck one can neither block the
// caller nor be opened twice. A late start that nobody comes for within the
// adoption window closes the camera again.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "media/live/camera/camera_capture.h"
#include "media/live/camera/camera_target.h"
#include "media/live/live_receiver.h"
#include "media/video/decoder.h"

namespace vantrel::media::live::camera {

inline constexpr base::Duration CAMERA_STARTUP_LIMIT = base::Duration::from_secs(5);
inline constexpr base::Duration CAMERA_ADOPT_WINDOW = base::Duration::from_secs(5);

base::Error camera_startup_timeout_error();
bool camera_error_is_startup_timeout(const base::Error& error);

struct CameraWorker {
    std::shared_ptr<CameraSharedState> shared;
    std::shared_ptr<std::atomic<bool>> stop;
    base::Instant started_at;
    std::mutex thread_mutex;
    std::thread thread;
    ~CameraWorker();
    video::LiveStatus locked_status(base::Instant now);
};

class CameraReceiver final : public SharedFrameReceiver<LivePreviewFrame, shown_payload> {
  public:
    static std::unique_ptr<CameraReceiver> sharing(std::shared_ptr<CameraWorker> worker);

    const std::shared_ptr<CameraWorker>& worker() const { return worker_; }

  private:
    explicit CameraReceiver(std::shared_ptr<CameraWorker> w)
        : SharedFrameReceiver(w->shared, w->started_at), worker_(std::move(w)) {}
    std::shared_ptr<CameraWorker> worker_;
};

class CameraReceiverRegistry {
  public:
    // Tests feed a source of their own; the default opens the target's pipeline.
    // `prepare` runs before a start-up is timed (the default source's: GStreamer's
    // one-time set-up), so a slow first use of the toolkit is not taken for a
    // stuck camera; its error ends the connect before any thread starts.
    explicit CameraReceiverRegistry(CameraSourceOpener open = {}, V4l2Roots roots = {},
                                    std::function<base::Result<void>()> prepare = {});
    base::Result<std::unique_ptr<CameraReceiver>> connect_target_receiver(
        const std::string& target);
    // Cancels and joins start-up threads that outlived their limit; the runtime's
    // teardown calls it.
    static void join_orphaned_startup_workers();

    base::Duration startup_limit = CAMERA_STARTUP_LIMIT;
    // How long a worker that started after its limit waits for a connect to take it.
    base::Duration adopt_window = CAMERA_ADOPT_WINDOW;

  private:
    struct Slot {
        std::mutex mutex;
        std::weak_ptr<CameraWorker> worker;
    };
    base::Result<std::shared_ptr<CameraWorker>> start(const std::string& key,
                                                      const std::string& target);
    CameraSourceOpener open_;
    std::function<base::Result<void>()> prepare_;
    V4l2Roots roots_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;
};

// The registry key (one per device) and the target its worker opens.
base::Result<std::pair<std::string, std::string>> camera_registry_key_and_target(
    const std::string& target, const V4l2Roots& roots);

}  // namespace vantrel::media::live::camera
