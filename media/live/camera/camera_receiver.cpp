/*
 * Turns a camera target into a registry key and hands out receivers of the one capture worker
 * behind that key. A connect takes the camera's slot lock, picks up a parked start-up if there is
 * one, otherwise shares the live worker or spawns a thread, and lets settle wait for the answer.
 * Thread and waiter talk through a Startup: the thread posts its result, then holds on until it is
 * adopted or abandoned. Parked launches sit in one process-wide list. Where both are needed, the
 * list's lock is taken before a Startup's, and joins happen with neither held.
 */
#include "media/live/camera/camera_receiver.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/named_thread.h"
#include "base/runtime_wake.h"
#include "media/live/camera/camera_process.h"

namespace vantrel::media::live::camera {
namespace {

constexpr const char* kTarget = "vantrel_media::video::camera";
// The text doubles as the error's identity: camera_error_is_startup_timeout compares messages
// against it, so the maker and the test must keep using this one constant.
constexpr const char* kTimeoutText = "camera receiver worker did not start within 5s";

// The start-up answer and the thread's end, as the starter waits for them, and
// the hand-over: a worker that started runs on only once a connect adopted it.
struct Startup {
    // Guards the fields below; cv is notified after a change to them that a waiter tests for.
    std::mutex mutex;
    std::condition_variable cv;
    // Empty until the worker has answered, which is how a thread that died early is told from one
    // that failed with an error.
    std::optional<base::Result<void>> result;
    bool adopted = false;
    // Set by the worker when its window runs out, or by teardown. Once set, settle refuses the
    // worker even though its result was a success.
    bool abandoned = false;
    bool finished = false;
};

// One start-up's thread and what its worker is made of, until a connect takes it.
struct Launch {
    std::string key;
    std::shared_ptr<Startup> startup;
    std::shared_ptr<CameraSharedState> shared;
    std::shared_ptr<std::atomic<bool>> stop;
    // Must be joined or moved out before the Launch is destroyed, since destroying a joinable
    // std::thread terminates the process.
    std::thread thread;
};

// Start-ups that outlived their limit, by camera; each lives until adopted or ended.
std::mutex& parked_mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::shared_ptr<Launch>>& parked() {
    // Shared by the whole process, not held per registry, so the static teardown can reach
    // start-ups from any registry.
    static std::vector<std::shared_ptr<Launch>> list;
    return list;
}

std::chrono::steady_clock::time_point after(base::Duration d) {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(d.as_nanos_u64());
}

// Takes out the ended start-ups (under the lock) into `ended` and returns the
// one `key` still has parked, if any.
std::shared_ptr<Launch> sweep_parked(const std::string& key, std::vector<std::thread>& ended) {
    std::shared_ptr<Launch> found;
    // The list lock stays held while each Startup is locked briefly inside it. Code that holds a
    // Startup's mutex must therefore release it before taking this one, as settle does.
    std::lock_guard lock(parked_mutex());
    auto& list = parked();
    for (auto it = list.begin(); it != list.end();) {
        bool done;
        {
            std::lock_guard s((*it)->startup->mutex);
            done = (*it)->startup->finished;
        }
        if (done) {
            // Moved out rather than joined here, so that other cameras' connects don't wait on the
            // list lock; the caller joins after it is released.
            ended.push_back(std::move((*it)->thread));
            it = list.erase(it);
        } else {
            if ((*it)->key == key) found = *it;
            ++it;
        }
    }
    return found;
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

// Waits up to `limit` for a start-up's answer. A worker that started is
// adopted; one still starting is parked (or stays so) for the next connect.
base::Result<std::shared_ptr<CameraWorker>> settle(const std::shared_ptr<Launch>& launch,
                                                   bool is_parked, base::Duration limit) {
    Startup& s = *launch->startup;
    {
        std::unique_lock lock(s.mutex);
        // `finished` counts as an answer too: a worker that threw before reporting would otherwise
        // keep the caller here for the full limit.
        s.cv.wait_until(lock, after(limit), [&] { return s.result || s.finished; });
        if (!s.result && !s.finished) {
            // Released before the list lock is taken, to keep the order used in sweep_parked. If
            // the worker answers in this gap nothing is lost: the next connect finds the result
            // already set.
            lock.unlock();
            if (!is_parked) {
                std::lock_guard o(parked_mutex());
                parked().push_back(launch);
            }
            return std::unexpected(camera_startup_timeout_error());
        }
    }
    std::thread thread;
    if (is_parked) {
        // Teardown or a sweep may have taken it meanwhile: then only its answer is left.
        std::lock_guard o(parked_mutex());
        auto& list = parked();
        if (auto it = std::find(list.begin(), list.end(), launch); it != list.end()) {
            thread = std::move(launch->thread);
            list.erase(it);
        }
    } else {
        thread = std::move(launch->thread);
    }
    std::unique_lock lock(s.mutex);
    // Checked afresh because the lock was dropped after the wait. Without the thread handle
    // somebody else is ending this worker, and an abandoned one is already closing its camera.
    if (thread.joinable() && s.result && *s.result && !s.abandoned) {
        // Set under the same mutex as the worker's own `abandoned`, so exactly one side wins:
        // either the worker runs on or this connect reports an error.
        s.adopted = true;
        s.cv.notify_all();
        lock.unlock();
        auto w = std::make_shared<CameraWorker>();
        w->shared = launch->shared;
        w->stop = launch->stop;
        // Counted from the adoption, not the spawn, so time spent opening a slow device is not
        // charged to the worker's status.
        w->started_at = base::Instant::now();
        w->thread = std::move(thread);
        return w;
    }
    // Stays the answer when the start succeeded but the worker was abandoned or its thread taken.
    // The caller then sees the same error as for a slow start.
    base::Error error = camera_startup_timeout_error();
    if (s.result && !*s.result)
        error = s.result->error();
    else if (!s.result)
        error = base::Error("camera receiver worker exited before startup completed");
    lock.unlock();
    // The lock must be gone by now: the ending thread needs it to set `finished`, and joining with
    // it held would deadlock.
    if (thread.joinable()) thread.join();
    return std::unexpected(std::move(error));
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

// Gives two names for one camera. The key uses the by-path link alone, so /dev/video0 and a by-id
// link to it meet in the same slot, while the worker's target prefers the by-id name. With no
// by-path link the key is "v4l2:/dev/video0".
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
    // A path that can't be resolved, such as an unplugged camera's, skips the check below and is
    // keyed by its own text.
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
    // Must come before the join, or the destructor would wait for a capture that has not been told
    // to end.
    stop->store(true);
    std::lock_guard lock(thread_mutex);
    if (thread.joinable()) thread.join();
}

video::LiveStatus CameraWorker::locked_status(base::Instant now) {
    // The capture thread shares this state, so it is read under the state's own mutex.
    std::lock_guard lock(shared->mutex);
    return shared->state.status(started_at, now);
}

std::unique_ptr<CameraReceiver> CameraReceiver::sharing(std::shared_ptr<CameraWorker> worker) {
    return std::unique_ptr<CameraReceiver>(new CameraReceiver(std::move(worker)));
}

// A caller's opener is used as it is, without GStreamer set-up unless `prepare` was passed too;
// the default set-up goes with the default opener.
CameraReceiverRegistry::CameraReceiverRegistry(CameraSourceOpener open, V4l2Roots roots,
                                               std::function<base::Result<void>()> prepare)
    : open_(std::move(open)), prepare_(std::move(prepare)), roots_(std::move(roots)) {
    if (!open_) {
        // In a process of its own: a fault in the capture code ends that
        // process and this camera's layers, not the show.
        open_ = [](const std::string& target, const std::atomic<bool>& cancel) {
            return open_camera_process(camera_capture_helper(), target, cancel);
        };
        if (!prepare_) prepare_ = init_gstreamer_for_camera_capture;
    }
}

// Empties the list first, then cancels, then joins. Cancelling the whole batch before the first
// join lets the workers wind down side by side, so the wait is nearer the slowest one than their
// sum.
void CameraReceiverRegistry::join_orphaned_startup_workers() {
    std::vector<std::shared_ptr<Launch>> all;
    {
        std::lock_guard lock(parked_mutex());
        all.swap(parked());
    }
    for (auto& launch : all) {
        {
            std::lock_guard s(launch->startup->mutex);
            // Wakes a worker that has started and sits in its adoption window; the stop flag below
            // is for one still opening its device.
            launch->startup->abandoned = true;
            launch->startup->cv.notify_all();
        }
        launch->stop->store(true);
    }
    for (auto& launch : all) {
        if (launch->thread.joinable()) launch->thread.join();
    }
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
            // A count of one means the map holds the sole reference, so no connect is using the
            // slot. It can't gain a user meanwhile, as slots are copied out under mutex_.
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
    // Held through the whole start-up. A second connect to this camera waits here and then shares
    // the worker, while other cameras have slots of their own and go ahead.
    std::lock_guard slot_lock(slot->mutex);
    std::vector<std::thread> ended;
    auto late = sweep_parked(key, ended);
    join_all(ended);
    base::Result<std::shared_ptr<CameraWorker>> worker;
    if (late) {
        // A start-up that outlived its limit is this camera's only opening until it ends.
        worker = settle(late, true, startup_limit);
    } else {
        // The slot's reference is weak, so it doesn't keep a camera on: once the last receiver
        // lets go, the worker's destructor stops the capture. An ended worker is replaced by a new
        // start.
        if (auto live = slot->worker.lock()) {
            if (live->locked_status(base::Instant::now()).lifecycle != video::LiveLifecycle::Ended)
                return CameraReceiver::sharing(std::move(live));
        }
        if (prepare_) {
            if (auto ready = prepare_(); !ready) return std::unexpected(ready.error());
        }
        worker = start(key, worker_target);
    }
    if (!worker) return std::unexpected(worker.error());
    slot->worker = *worker;
    return CameraReceiver::sharing(std::move(*worker));
}

base::Result<std::shared_ptr<CameraWorker>> CameraReceiverRegistry::start(
    const std::string& key, const std::string& target) {
    auto launch = std::make_shared<Launch>();
    launch->key = key;
    launch->startup = std::make_shared<Startup>();
    launch->shared = std::make_shared<CameraSharedState>();
    launch->stop = std::make_shared<std::atomic<bool>>(false);
    try {
        launch->thread =
            std::thread([target, open = open_, shared = launch->shared, stop = launch->stop,
                         startup = launch->startup, window = adopt_window] {
                base::set_current_thread_name("camera-receiver");
                // Posts the start-up answer and returns whether to run on. With both limits at 5
                // s, a device ready after 7 s has missed its first connect and waits until 12 s; a
                // connect at 10 s adopts it at once.
                auto started = [startup, window](base::Result<void> r) {
                    std::unique_lock lock(startup->mutex);
                    const bool ok = r.has_value();
                    startup->result = std::move(r);
                    startup->cv.notify_all();
                    if (!ok) return false;
                    startup->cv.wait_until(lock, after(window),
                                           [&] { return startup->adopted || startup->abandoned; });
                    // Nobody came: the camera closes again rather than run for no one.
                    if (!startup->adopted) startup->abandoned = true;
                    return startup->adopted;
                };
                try {
                    run_camera_capture_thread(target, open, shared, stop, started,
                                              &base::runtime_wake::wake);
                } catch (const std::exception& e) {
                    // Caught here because an exception leaving a thread function would terminate
                    // the process. Execution goes on to set `finished`, which releases a waiting
                    // connect.
                    VLOG_ERROR(kTarget, "camera receiver worker panicked: {}", e.what());
                }
                std::lock_guard lock(startup->mutex);
                startup->finished = true;
                startup->cv.notify_all();
            });
    } catch (const std::system_error& e) {
        // No thread exists in this case, so nothing needs joining or parking.
        return base::fail(fmt::format("failed to spawn camera receiver worker: {}", e.what()));
    }
    return settle(launch, false, startup_limit);
}

}  // namespace vantrel::media::live::camera
