#include "media/live/camera/camera_receiver.h"

#include <condition_variable>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/named_thread.h"
#include "base/runtime_wake.h"

namespace vantrel::media::live::camera {
namespace {

constexpr const char* kTarget = "vantrel_media::video::camera";
constexpr const char* kTimeoutText = "camera receiver worker did not start within 5s";

// The start-up answer and the thread's end, as the starter waits for them.
struct Startup {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<base::Result<void>> result;
    bool abandoned = false;
    bool finished = false;
};

struct Orphan {
    std::string key;
    std::shared_ptr<Startup> startup;
    std::thread thread;
};
std::mutex& orphans_mutex() {
    static std::mutex m;
    return m;
}
std::vector<Orphan>& orphans() {
    static std::vector<Orphan> list;
    return list;
}

bool finished(const Startup& s) {
    return s.finished;
}

// Takes out the ended orphans (under the lock) and says whether `key` still runs one.
std::vector<std::thread> sweep_orphans(const std::string* key, bool* key_running) {
    std::vector<std::thread> ended;
    std::lock_guard lock(orphans_mutex());
    auto& list = orphans();
    for (auto it = list.begin(); it != list.end();) {
        bool done;
        {
            std::lock_guard s(it->startup->mutex);
            done = finished(*it->startup);
        }
        if (done || !key) {
            ended.push_back(std::move(it->thread));
            it = list.erase(it);
        } else {
            if (key_running && it->key == *key) *key_running = true;
            ++it;
        }
    }
    return ended;
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

std::string canonical_or(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    return ec ? path : c.string();
}

}  // namespace

base::Error camera_startup_timeout_error() {
    return base::Error(kTimeoutText);
}

bool camera_error_is_startup_timeout(const base::Error& error) {
    return error.message() == kTimeoutText;
}

base::Result<std::pair<std::string, std::string>> camera_registry_key_and_target(
    const std::string& target, const V4l2Roots& roots) {
    auto parsed = parse_non_empty_camera_target(target, roots);
    if (!parsed) return std::unexpected(parsed.error());
    switch (parsed->kind) {
        case CameraCaptureTarget::Kind::PipeWireDmabuf:
            return base::fail(CAMERA_DMABUF_REFUSED);
        case CameraCaptureTarget::Kind::PipeWire: {
            const std::string key = "pipewire:" + parsed->text;
            return std::pair{key, key};
        }
        case CameraCaptureTarget::Kind::V4l2:
            break;
    }
    const auto resolver = V4l2StableTargetResolver::from_roots(roots);
    std::error_code ec;
    const fs::path canonical = fs::canonical(parsed->text, ec);
    // A link under /dev/v4l must lead to a video node in /dev, nowhere else.
    if (!ec && (canonical.parent_path() != fs::canonical(roots.dev, ec) ||
                !v4l2_resolved_device_is_video_node(canonical))) {
        return base::fail(
            fmt::format("camera V4L2 device path {} does not lead to a video node in {}",
                        parsed->text, roots.dev.string()));
    }
    const std::string device = canonical_or(parsed->text);
    auto key = v4l2_stable_target_from_resolved_links(device, {}, resolver.by_path)
                   .value_or("v4l2:" + device);
    return std::pair{std::move(key), v4l2_target_for_device_path(parsed->text, &resolver)};
}

CameraWorker::~CameraWorker() {
    stop->store(true);
    std::lock_guard lock(thread_mutex);
    if (thread.joinable()) thread.join();
}

video::LiveStatus CameraWorker::locked_status(base::Instant now) {
    std::lock_guard lock(shared->mutex);
    return shared->state.status(started_at, now);
}

std::unique_ptr<CameraReceiver> CameraReceiver::sharing(std::shared_ptr<CameraWorker> worker) {
    return std::unique_ptr<CameraReceiver>(new CameraReceiver(std::move(worker)));
}

CameraReceiverRegistry::CameraReceiverRegistry(CameraSourceOpener open, V4l2Roots roots,
                                               std::function<base::Result<void>()> prepare)
    : open_(std::move(open)), prepare_(std::move(prepare)), roots_(std::move(roots)) {
    if (!open_) {
        open_ = [](const std::string& target, const std::atomic<bool>& cancel) {
            return GstreamerCameraFrameSource::open_target(target, cancel);
        };
        if (!prepare_) prepare_ = init_gstreamer_for_camera_capture;
    }
}

void CameraReceiverRegistry::join_orphaned_startup_workers() {
    auto all = sweep_orphans(nullptr, nullptr);
    join_all(all);
}

base::Result<std::unique_ptr<CameraReceiver>> CameraReceiverRegistry::connect_target_receiver(
    const std::string& target) {
    auto names = camera_registry_key_and_target(target, roots_);
    if (!names) return std::unexpected(names.error());
    const auto& [key, worker_target] = *names;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (it->second.use_count() == 1 && it->second->worker.expired()) {
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
        auto& s = slots_[key];
        if (!s) s = std::make_shared<Slot>();
        slot = s;
    }
    std::lock_guard slot_lock(slot->mutex);
    bool still_running = false;
    auto ended = sweep_orphans(&key, &still_running);
    join_all(ended);
    if (still_running) return std::unexpected(camera_startup_timeout_error());
    if (auto live = slot->worker.lock()) {
        if (live->locked_status(base::Instant::now()).lifecycle != video::LiveLifecycle::Ended)
            return CameraReceiver::sharing(std::move(live));
    }
    if (prepare_) {
        if (auto ready = prepare_(); !ready) return std::unexpected(ready.error());
    }
    auto worker = start(key, worker_target);
    if (!worker) return std::unexpected(worker.error());
    slot->worker = *worker;
    return CameraReceiver::sharing(std::move(*worker));
}

base::Result<std::shared_ptr<CameraWorker>> CameraReceiverRegistry::start(
    const std::string& key, const std::string& target) {
    auto shared = std::make_shared<CameraSharedState>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto startup = std::make_shared<Startup>();
    std::thread thread;
    try {
        thread = std::thread([target, open = open_, shared, stop, startup] {
            base::set_current_thread_name("camera-receiver");
            auto started = [startup](base::Result<void> r) {
                std::lock_guard lock(startup->mutex);
                startup->result = std::move(r);
                startup->cv.notify_all();
                return !startup->abandoned;
            };
            try {
                run_camera_capture_thread(target, open, shared, stop, started,
                                          &base::runtime_wake::wake);
            } catch (const std::exception& e) {
                VLOG_ERROR(kTarget, "camera receiver worker panicked: {}", e.what());
            }
            std::lock_guard lock(startup->mutex);
            startup->finished = true;
            startup->cv.notify_all();
        });
    } catch (const std::system_error& e) {
        return base::fail(fmt::format("failed to spawn camera receiver worker: {}", e.what()));
    }
    std::unique_lock lock(startup->mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(startup_limit.as_nanos_u64());
    startup->cv.wait_until(lock, deadline, [&] { return startup->result || startup->finished; });
    if (startup->result && *startup->result) {
        lock.unlock();
        auto w = std::make_shared<CameraWorker>();
        w->shared = shared;
        w->stop = stop;
        w->started_at = base::Instant::now();
        w->thread = std::move(thread);
        return w;
    }
    if (startup->result) {
        auto error = startup->result->error();
        lock.unlock();
        thread.join();
        return std::unexpected(std::move(error));
    }
    if (startup->finished) {
        lock.unlock();
        thread.join();
        return base::fail("camera receiver worker exited before startup completed");
    }
    // Timed out: cancel, give it a moment to stop, else park it.
    startup->abandoned = true;
    stop->store(true);
    const auto grace =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(stop_grace.as_nanos_u64());
    startup->cv.wait_until(lock, grace, [&] { return startup->finished; });
    const bool done = startup->finished;
    lock.unlock();
    if (done) {
        thread.join();
    } else {
        std::vector<std::thread> ended;
        {
            ended = sweep_orphans(&key, nullptr);
            std::lock_guard o(orphans_mutex());
            orphans().push_back({key, startup, std::move(thread)});
        }
        join_all(ended);
    }
    return std::unexpected(camera_startup_timeout_error());
}

}  // namespace vantrel::media::live::camera
