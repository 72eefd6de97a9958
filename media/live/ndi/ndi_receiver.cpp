/*
 * Runs a capture thread for each receiver and passes its frames to the layer through a shared
 * state guarded by a mutex. try_start_with_source_factory starts the thread and blocks on a
 * Startup until the worker reports its connection or ends without one. The worker then loops:
 * capture, convert, store under the lock, deliver after it. Scope guards publish the lifecycle on
 * each way out, and the destructor sets the stop flag and joins.
 */
#include "media/live/ndi/ndi_receiver.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/named_thread.h"
#include "base/runtime_wake.h"

namespace vantrel::media::live::ndi {

video::VideoSnapshotPayload shown_ndi_frame(const NdiLiveFrame& f) {
    return video::VideoSnapshotPayload::Rgba(f.frame);
}

namespace {

constexpr const char* kTarget = "vantrel_media::video::ndi::receiver";

using Shared = NdiSharedState;
using Guard = video::LifecycleOnDrop<NdiLiveFrame>;

// One message from the thread to the connecting side, and whether the thread ended.
struct Startup {
    std::mutex mutex;
    std::condition_variable cv;
    // Empty until the worker reports; once set it holds either success or the reason for the
    // failure.
    std::optional<std::expected<void, NdiConnectError>> result;
    bool finished = false;
};

// Paces a capture that came back early with nothing, so the loop does not spin: 5 ms spent of 33
// leaves a sleep of 28.
void sleep_rest(base::Instant t0, base::Duration period) {
    const auto spent = base::Instant::now().saturating_duration_since(t0);
    // sleep_for resumes after a signal with the time left.
    if (spent < period)
        std::this_thread::sleep_for(std::chrono::nanoseconds((period - spent).as_nanos_u64()));
}

void ingest_video_frame(OwnedNdiFrame owned, uint64_t number, Shared& shared, void (*wake)()) {
    const int64_t rate_n = owned.rate_n;
    const int64_t rate_d = owned.rate_d;
    auto rgba = to_rgba_video_frame(std::move(owned));
    // The dropped frame has already used its number, so pts can skip: if frame 3 fails here, 2 is
    // followed by 4.
    if (!rgba) {
        VLOG_DEBUG(kTarget, "NDI frame dropped ({})", debug_name(rgba.error()));
        return;
    }
    NdiLiveFrame f;
    // The frame's number, not a clock: strictly increasing whatever the sender stamps.
    f.frame.pts = base::Duration::from_nanos(number);
    f.frame.width = rgba->width;
    f.frame.height = rgba->height;
    f.frame.pixels = video::SharedBytes::from_vector(std::move(rgba->bytes));
    video::LivePublished out;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.poisoned) return;
        out = shared.state.store(std::move(f), std::pair{rate_n, rate_d}, shown_ndi_frame,
                                 base::Instant::now());
    }
    // Runs after the lock above is released, so the wake callback is not called with the shared
    // state locked.
    std::move(out).finish([wake] {
        if (wake) wake();
    });
}

void run_worker(const NdiSourceFactory& factory, base::Duration timeout,
                std::shared_ptr<Shared> shared, void (*wake)(),
                std::shared_ptr<std::atomic<bool>> stop, Startup& startup) {
    auto report = [&](std::expected<void, NdiConnectError> r) {
        std::lock_guard lock(startup.mutex);
        startup.result = std::move(r);
        startup.cv.notify_all();
    };
    // Built first and so destroyed last, after a failed factory, an exception or any exit from the
    // loop.
    Guard ended(shared, wake, video::LiveLifecycle::Ended);
    auto source = factory();
    if (!source) {
        report(std::unexpected(std::move(source.error())));
        return;
    }
    // Declared after the source, so the lifecycle reads "ending" while the
    // runtime receiver is destroyed and "ended" only after.
    Guard ending(shared, wake, video::LiveLifecycle::Ending);
    const base::Instant connected_at = base::Instant::now();
    report({});
    uint64_t number = 0;
    // The flag is read between captures, so a stop waits for the capture and sleep in progress.
    while (!stop->load()) {
        const base::Instant t0 = base::Instant::now();
        auto got = (*source)->capture(timeout);
        if (std::holds_alternative<CaptureLost>(got)) break;
        if (std::holds_alternative<CaptureNothing>(got)) {
            sleep_rest(t0, timeout);
        } else {
            ingest_video_frame(std::move(std::get<OwnedNdiFrame>(got)), ++number, *shared, wake);
        }
        if (video::worker_stalled(*shared, connected_at, base::Instant::now())) break;
    }
}

}  // namespace

std::expected<std::unique_ptr<NdiReceiver>, NdiConnectError>
NdiReceiver::try_start_with_source_factory(NdiSourceFactory factory, base::Duration timeout,
                                           void (*wake)()) {
    auto shared = std::make_shared<Shared>();
    const uint64_t delivery = shared->state.deliveries.register_delivery();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto startup = std::make_shared<Startup>();
    std::thread thread;
    try {
        // The thread keeps its own shared pointers to the state, the flag and the startup record,
        // so they stay alive whichever side finishes first.
        thread = std::thread([factory = std::move(factory), timeout, shared, wake, stop, startup] {
            base::set_current_thread_name("ndi-receiver");
            // An exception leaving a thread function would end the process. Catching it here also
            // lets finished be set, which releases the waiting caller.
            try {
                run_worker(factory, timeout, shared, wake, stop, *startup);
            } catch (const std::exception& e) {
                VLOG_ERROR(kTarget, "NDI receiver worker failed: {}", e.what());
            }
            std::lock_guard lock(startup->mutex);
            startup->finished = true;
            startup->cv.notify_all();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(NdiConnectError{
            NdiConnectError::Kind::Failed, fmt::format("spawn NDI receiver worker: {}", e.what())});
    }
    std::unique_lock lock(startup->mutex);
    startup->cv.wait(lock, [&] { return startup->result || startup->finished; });
    // finished without a result means the worker threw before reporting. A worker that reported
    // success and has since ended still yields a receiver, which shows the loss through its
    // lifecycle.
    if (!startup->result || !*startup->result) {
        auto error = startup->result ? startup->result->error()
                                     : NdiConnectError{NdiConnectError::Kind::Failed,
                                                       "NDI receiver worker exited before startup "
                                                       "completed"};
        // The worker takes this mutex once more to set finished, so joining while holding it would
        // deadlock.
        lock.unlock();
        thread.join();
        return std::unexpected(std::move(error));
    }
    lock.unlock();
    std::unique_ptr<NdiReceiver> r(new NdiReceiver(std::move(shared), delivery));
    r->worker_ = std::move(thread);
    r->stop_ = std::move(stop);
    return r;
}

NdiReceiver::~NdiReceiver() {
    release_delivery();
    // Joining after the flag is set means the capture source is gone once the destructor returns.
    stop_->store(true);
    if (worker_.joinable()) worker_.join();
}

std::expected<std::unique_ptr<NdiReceiver>, NdiConnectError> connect_with_lib(
    const NdiLib* lib, const std::string& name) {
    return NdiReceiver::try_start_with_source_factory(
        [lib, name]() -> std::expected<std::unique_ptr<NdiFrameSource>, NdiConnectError> {
            auto s = create_sdk_source(lib, name);
            if (!s) return std::unexpected(std::move(s.error()));
            return std::unique_ptr<NdiFrameSource>(std::move(*s));
        },
        NDI_CAPTURE_TIMEOUT, &base::runtime_wake::wake);
}

std::expected<std::unique_ptr<NdiReceiver>, NdiConnectError> connect(const std::string& name) {
    auto lib = ndi_lib();
    // The loader's own error is not passed on: the caller gets the kind with an empty message.
    if (!lib)
        return std::unexpected(NdiConnectError{NdiConnectError::Kind::RuntimeUnavailable, {}});
    return connect_with_lib(*lib, name);
}

}  // namespace vantrel::media::live::ndi
