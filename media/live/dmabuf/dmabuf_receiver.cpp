// The receive worker of one DMA-BUF socket, the receiver handles layers hold,
// and the registry that shares one worker per socket path.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <list>

#include <fmt/format.h>

#include "base/crash_context.h"
#include "base/log.h"
#include "base/named_thread.h"
#include "base/perf/perf.h"
#include "base/runtime_wake.h"
#include "media/live/dmabuf/dmabuf_socket.h"

namespace vantrel::media::live::dmabuf {
namespace {

// A worker thread binds the socket path, takes in at most one message per period, turns it into a
// GPU frame and publishes it to a state shared with the handles. Handles read the latest frame and
// their deliveries under live_mutex, while stop, closed and waiting_for_sender are atomics outside
// it. Work handed out by the delivery list is finished after the lock is released. The registry
// reuses a worker that is still open, or starts one and waits for its bind result. When the last
// handle goes, the worker is stopped and joined; one that overruns its startup is kept aside as an
// orphan until it can be joined.
constexpr const char* kTarget = "vantrel_media::video::dmabuf";
// Serves both as the receive timeout and as the shortest time per loop pass, which limits the
// worker to about 62 messages a second.
constexpr base::Duration PERIOD = base::Duration::from_millis(16);
constexpr base::Duration SENDER_TIMEOUT = base::Duration::from_secs(2);

// Idle covers timeouts and rejected messages, after which the worker goes on; Closed ends it.
enum class Outcome { Frame, Idle, Closed };

struct FrameSource {
    BoundDmabufSocket bound;
    base::Instant bound_at;
    // Not owned. The worker's inputs hold the state for as long as the source exists.
    DmabufSharedState* shared = nullptr;
    // Empty until the first valid frame; until then the sender timeout counts from the bind.
    std::optional<base::Instant> last_valid;

    // A producer that has not sent for a while leaves the socket bound: the
    // path that producers connect to must not come and go while a layer wants
    // the input, or one that starts in a gap finds nothing there. The input
    // reads as waiting for its sender until a valid frame comes.
    Outcome idle_or_timeout() const {
        const auto ref = last_valid.value_or(bound_at);
        // The time test comes first, so the flag is not touched before two seconds have passed.
        // The exchange then returns false once per gap, which keeps the warning, the event and the
        // wake from repeating every 16 ms.
        if (base::Instant::now().saturating_duration_since(ref) >= SENDER_TIMEOUT &&
            !shared->waiting_for_sender.exchange(true)) {
            base::perf::record_event("video.dmabuf.socket.sender_timeout");
            VLOG_WARN(kTarget,
                      "DMA-BUF socket receive saw no valid frame for {}; waiting for sender",
                      base::debug_duration(SENDER_TIMEOUT));
            // No frame arrives to prompt a new look at the input, so the change to waiting has to
            // wake the runtime itself.
            if (shared->wake) shared->wake();
        }
        return Outcome::Idle;
    }

    // Called after a message has passed the checks and become a frame, so malformed messages do
    // not restart the sender timeout.
    void note_valid_frame() {
        last_valid = base::Instant::now();
        if (shared->waiting_for_sender.exchange(false))
            VLOG_INFO(kTarget, "DMA-BUF socket sender is back: {}", bound.path->path().string());
    }

    // Sets `out` only together with Outcome::Frame. Bad messages are dropped and the socket stays;
    // a socket error other than a timeout returns Closed.
    Outcome capture(std::optional<video::GpuResidentFrame>& out) {
        // The timeout lets the loop look at the stop flag again; a receive without one could block
        // the join in the destructor for good. The period goes in as 16000 microseconds, and this
        // field must stay below one million, so a period of a second or more would need tv_sec as
        // well.
        timeval tv{0, suseconds_t(PERIOD.as_micros_u64())};
        if (::setsockopt(bound.socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
            base::perf::record_event("video.dmabuf.socket.receive_error");
            VLOG_WARN(kTarget, "DMA-BUF socket receive failed to set timeout: {}",
                      base::Error::from_errno(errno).message());
            return Outcome::Closed;
        }
        auto message = receive_dmabuf_frame_message(bound.socket.get());
        if (!message) {
            const auto os = message.error().os_error();
            // These codes mean that nothing came within the period. An error without an OS code,
            // handled further down, means that a message came but could not be read.
            if (os == EAGAIN || os == EWOULDBLOCK || os == ETIMEDOUT) return idle_or_timeout();
            if (os) {
                base::perf::record_event("video.dmabuf.socket.receive_error");
                VLOG_WARN(kTarget, "DMA-BUF socket receive failed: {}", message.error().message());
                return Outcome::Closed;
            }
            base::perf::record_event("video.dmabuf.socket.rejected_frame");
            VLOG_WARN(kTarget,
                      "DMA-BUF socket receive rejected malformed frame; keeping receiver alive: {}",
                      message.error().message());
            return idle_or_timeout();
        }
        // The fence policy is checked first because the conversion takes the message by move. A
        // refusal is put into the same result type, so both kinds of failure share the branch
        // below.
        auto policy = validate_dmabuf_acquire_fence_policy(message->metadata, bound.strict_sync);
        base::Result<video::GpuResidentFrame> frame =
            policy ? dmabuf_frame_from_received_frame(std::move(*message))
                   : base::Result<video::GpuResidentFrame>(std::unexpected(policy.error()));
        if (!frame) {
            base::perf::record_event("video.dmabuf.socket.rejected_frame");
            VLOG_WARN(kTarget,
                      "DMA-BUF socket receive rejected frame metadata/fds; keeping receiver alive: "
                      "{}",
                      frame.error().message());
            // Counts as idle time, so a sender of nothing but bad frames reads as missing after
            // two seconds.
            return idle_or_timeout();
        }
        note_valid_frame();
        out = std::move(*frame);
        return Outcome::Frame;
    }
};

// Moved whole into the thread. `started` carries the bind result to the waiting caller, and
// `finished` is set when the worker's body ends, whichever way it returns.
struct WorkerInputs {
    std::filesystem::path path;
    std::promise<base::Result<void>> started;
    std::shared_ptr<std::promise<void>> finished;
    std::shared_ptr<DmabufSharedState> shared;
    uint64_t source_id = 0;
};

// Replaces the latest frame and passes the new one to the deliveries under one lock, so a handle
// that takes the lock sees both changes or neither.
void publish(DmabufSharedState& s, video::GpuResidentFrame frame) {
    std::optional<video::GpuResidentFrame> previous;
    video::LivePublished published;
    {
        std::lock_guard lock(s.live_mutex);
        // Must come before the exchange below, which moves the frame away.
        published = s.live.deliveries.publish(frame, [](const video::GpuResidentFrame& f) {
            return video::VideoSnapshotPayload::Gpu(f);
        });
        // The first frame wakes the runtime even if no delivery asked for it; later wakes are left
        // to what publish returned.
        if (!s.live.first_frame_published) published.wake = true;
        s.live.first_frame_published = true;
        previous = std::exchange(s.live.latest_frame, std::move(frame));
    }
    base::perf::record_event("video.dmabuf.receiver.frame_received");
    if (previous) base::perf::record_event("video.dmabuf.receiver.frame_replaced");
    // Lets go of the replaced frame outside the lock, so releasing its GPU resources does not hold
    // up the handles.
    previous.reset();
    std::move(published).finish(s.wake);
}

void run_capture_loop(FrameSource& source, DmabufSharedState& s, uint64_t source_id) {
    // Checked once per pass, and a receive waits 16 ms at most, so a stop is normally noticed
    // within about one period.
    while (!s.stop.load()) {
        const auto started = base::Instant::now();
        std::optional<video::GpuResidentFrame> frame;
        const auto outcome = source.capture(frame);
        if (outcome == Outcome::Frame) {
            // Feedback and source id go on before publishing, because afterwards other threads can
            // read the frame.
            frame->set_import_feedback(s.feedback);
            frame->set_source_id(source_id);
            publish(s, std::move(*frame));
        } else if (outcome == Outcome::Idle) {
            base::perf::record_event("video.dmabuf.receiver.capture_idle");
        } else {
            base::perf::record_event("video.dmabuf.receiver.capture_closed");
            return;
        }
        const auto spent = base::Instant::now().saturating_duration_since(started);
        // A frame received after 5 ms leaves 11 ms to sleep. A pass that took the whole period or
        // longer saturates to zero and goes straight on.
        const auto rest = PERIOD.saturating_sub(spent);
        if (rest > base::Duration::zero()) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(rest.as_nanos_u64()));
        }
    }
}

void worker_body(WorkerInputs in) {
    // Signals the end on every way out, including a failed bind. Being declared first, it is
    // destroyed after the other locals, so the socket is already released when `finished` becomes
    // ready.
    struct Done {
        std::shared_ptr<std::promise<void>> p;
        ~Done() { p->set_value(); }
    } done{in.finished};
    auto& s = *in.shared;
    auto bound = bind_dmabuf_socket(in.path);
    if (!bound) {
        // Set before the result is handed over, so whoever receives the bind error also finds the
        // state closed.
        s.closed = true;
        in.started.set_value(std::unexpected(bound.error()));
        return;
    }
    // Optional, so that the socket can be destroyed at a chosen point below rather than at the end
    // of the function.
    std::optional<FrameSource> source(FrameSource{std::move(*bound), base::Instant::now(), &s, {}});
    in.started.set_value({});
    {
        auto guard = base::RecoverablePanicGuard::enter();
        // An exception leaving a thread function would terminate the program. Here it ends this
        // worker like a closed socket.
        try {
            run_capture_loop(*source, s, in.source_id);
        } catch (const std::exception& e) {
            VLOG_ERROR(
                kTarget,
                "DMA-BUF receiver worker '{}' panicked in capture; closing for reconnect: {}",
                "socket", e.what());
        } catch (...) {
            VLOG_ERROR(kTarget,
                       "DMA-BUF receiver worker '{}' panicked in capture; closing for reconnect",
                       "socket");
        }
    }
    // The socket goes before `closed` is set: a connect that sees `closed` starts a new worker at
    // the same path, and that one must not meet this binding.
    source.reset();
    s.closed = true;
    // Prompts the layers to poll and find the input no longer playing.
    if (s.wake) s.wake();
}

std::atomic<uint64_t>& next_source_id() {
    return video::NEXT_DMABUF_SOURCE_ID();
}

// A worker that did not report in time and did not stop within the grace period. Destroying a
// joinable std::thread terminates the program, so entries leave the list by way of join_all.
struct Orphan {
    std::string target;
    std::thread thread;
    std::shared_future<void> finished;
    // A wait of zero seconds only asks whether the worker is done, without blocking.
    bool done() const {
        return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
};
std::mutex& orphans_lock() {
    static std::mutex m;
    return m;
}
std::list<Orphan>& orphans() {
    static std::list<Orphan> l;
    return l;
}

// Blocks until the threads end, so callers first move the entries out and release the orphan lock.
void join_all(std::list<Orphan> list) {
    for (auto& o : list) {
        if (o.thread.joinable()) o.thread.join();
    }
}

// Reaps finished orphans; true when one for `target` is still running.
bool target_has_running_worker(const std::string& target) {
    std::list<Orphan> finished;
    bool running = false;
    {
        std::lock_guard lock(orphans_lock());
        for (auto it = orphans().begin(); it != orphans().end();) {
            if (it->done()) {
                // Taken before the splice, after which `it` belongs to the other list and stepping
                // it would walk that one.
                auto next = std::next(it);
                finished.splice(finished.end(), orphans(), it);
                it = next;
            } else {
                running = running || it->target == target;
                ++it;
            }
        }
    }
    join_all(std::move(finished));
    return running;
}

}  // namespace

// The stop flag comes before the join, or the worker would never leave its loop. The worker holds
// the state but not this object, so it does not keep itself alive.
DmabufReceiverInner::~DmabufReceiverInner() {
    state->stop = true;
    if (worker.joinable()) worker.join();
}

std::unique_ptr<DmabufReceiver> DmabufReceiver::from_inner(
    std::shared_ptr<DmabufReceiverInner> inner) {
    std::unique_ptr<DmabufReceiver> r(new DmabufReceiver(std::move(inner)));
    // Declared after the handle so that it is released first if registering throws; the handle's
    // destructor takes the same mutex.
    std::lock_guard lock(r->s().live_mutex);
    r->delivery_key_ = r->s().live.deliveries.register_delivery();
    return r;
}

DmabufReceiver::~DmabufReceiver() {
    std::optional<video::LiveDelivery> released;
    {
        std::lock_guard lock(s().live_mutex);
        // The delivery is moved out under the lock and destroyed after it, so whatever its
        // destruction runs does not run under live_mutex.
        released = s().live.deliveries.release(delivery_key_);
    }
    released.reset();
}

bool DmabufReceiver::attach_frame_sink(std::shared_ptr<video::DecodedFrameSink> sink) {
    video::LiveAttachment attachment;
    {
        std::lock_guard lock(s().live_mutex);
        std::optional<video::VideoSnapshotPayload> current;
        if (s().live.latest_frame)
            current = video::VideoSnapshotPayload::Gpu(*s().live.latest_frame);
        // The sink and the current frame go in under one lock, so the worker cannot publish a
        // frame between reading the latest one and attaching.
        attachment = s().live.deliveries.attach(delivery_key_, std::move(sink), current);
    }
    std::move(attachment).finish();
    return true;
}

bool DmabufReceiver::delivers_frames_directly() const {
    if (failure_ || s().closed.load()) return false;
    std::lock_guard lock(s().live_mutex);
    return s().live.deliveries.delivers(delivery_key_);
}

// The flag belongs to the worker, not to the handle: a handle that joins after the first frame
// gets false at once.
bool DmabufReceiver::wakes_for_first_frame() const {
    if (failure_ || s().closed.load()) return false;
    std::lock_guard lock(s().live_mutex);
    return !s().live.first_frame_published &&
           s().live.deliveries.waits_for_first_frame(delivery_key_);
}

bool DmabufReceiver::is_playing() const {
    return !failure_ && !s().closed.load() && !s().waiting_for_sender.load();
}

std::optional<video::VideoDebugInfo> DmabufReceiver::debug_from(
    const std::optional<video::GpuResidentFrame>& f, bool playing) const {
    if (!f || !f->descriptor) return std::nullopt;
    video::VideoDebugInfo d;
    d.position = f->pts;
    // A live input has no length, so the duration follows the position: at a pts of 5 s both read
    // 5 s.
    d.duration = f->pts;
    d.width = f->descriptor->width();
    d.height = f->descriptor->height();
    d.looping = loop_;
    d.playing = playing;
    return d;
}

std::optional<video::VideoDebugInfo> DmabufReceiver::debug_info() const {
    std::optional<video::GpuResidentFrame> f;
    {
        std::lock_guard lock(s().live_mutex);
        // Copies the frame under the lock and builds the report from the copy afterwards.
        f = s().live.latest_frame;
    }
    return debug_from(f, is_playing());
}

std::optional<video::GpuResidentFrame> DmabufReceiver::latest_gpu_frame() {
    std::lock_guard lock(s().live_mutex);
    return s().live.latest_frame;
}

video::VideoDecoderSnapshot DmabufReceiver::poll() {
    // The socket stays bound through an import failure: a producer that
    // keeps sending must not find the path gone, and the frames it sends keep
    // being offered to the GPU. The layer reads as failed until one imports.
    if (auto f = s().feedback.failure_after(reported_generation_)) {
        // Remembers the failure's generation per handle, so each handle reports a given failure
        // once, whatever the others have seen.
        reported_generation_ = f->first;
        failure_ = Failure{fmt::format("DMA-BUF texture import failed repeatedly: {}", f->second)};
    } else if (failure_ && !failure_->pending && !s().feedback.failed()) {
        // Cleared once the failure has been reported and the feedback has recovered. A failure
        // that is over before the next poll therefore still produces its event.
        failure_.reset();
    }
    video::VideoDecoderSnapshot out;
    if (failure_ && failure_->pending) {
        // The event goes out in a single poll. Later polls still read as not playing, because
        // failure_ stays set until the import recovers.
        failure_->pending = false;
        out.terminal_event = video::VideoDecoderTerminalEvent(failure_->message);
        out.playing = false;
    } else {
        out.playing = is_playing();
    }
    std::optional<video::GpuResidentFrame> frame;
    std::optional<video::LiveHandoff> handoff;
    {
        std::lock_guard lock(s().live_mutex);
        frame = s().live.latest_frame;
        if (frame)
            handoff =
                s().live.deliveries.admit(delivery_key_, video::VideoSnapshotPayload::Gpu(*frame));
    }
    // Delivered after the lock is released, so the receiving side may call back into this handle.
    if (handoff) std::move(*handoff).deliver();
    // Has to precede the next line, which moves the frame out.
    out.debug = debug_from(frame, out.playing);
    if (frame) out.payload = video::VideoSnapshotPayload::Gpu(std::move(*frame));
    return out;
}

base::Result<std::unique_ptr<DmabufReceiver>> DmabufSocketRegistry::connect_socket_receiver(
    const std::filesystem::path& socket_path) {
    auto key = dmabuf_socket_active_path_key(socket_path);
    if (!key) return std::unexpected(key.error());
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            // A count above one means that another connect call is using the slot. Copies are made
            // under mutex_, so a count of one cannot grow during this sweep, and locking the slot
            // below does not wait.
            bool keep = it->second.use_count() > 1;
            if (!keep) {
                std::lock_guard sl(it->second->mutex);
                keep = !it->second->inner.expired();
            }
            it = keep ? std::next(it) : slots_.erase(it);
        }
        auto& s = slots_[key->string()];
        if (!s) s = std::make_shared<Slot>();
        // The copy keeps the slot alive once mutex_ is released. A slow start then holds up
        // callers for the same path, but not those for others.
        slot = s;
    }
    std::lock_guard sl(slot->mutex);
    // A second caller for the path waits on the slot's mutex and then finds the first one's worker
    // here. A closed worker is not reused, although older handles may still hold it.
    if (auto inner = slot->inner.lock(); inner && !inner->state->closed.load()) {
        return DmabufReceiver::from_inner(std::move(inner));
    }
    auto started = start(socket_path);
    if (!started) return std::unexpected(started.error());
    // The slot's reference does not own the worker, so the worker ends with its last handle and
    // not with the registry.
    slot->inner = (*started)->shared_inner();
    return started;
}

base::Result<std::unique_ptr<DmabufReceiver>> DmabufSocketRegistry::start(
    const std::filesystem::path& path) {
    const std::string target = fmt::format("socket:{}", path.string());
    // An earlier start that timed out may still be binding this path, so a second worker is
    // refused until that one has finished.
    if (target_has_running_worker(target)) {
        return base::fail(
            fmt::format("DMA-BUF receiver startup is still in progress for target '{}'", target));
    }
    auto state = std::make_shared<DmabufSharedState>();
    state->wake = [] { base::runtime_wake::wake(); };
    state->feedback = video::DmabufImportFeedback::with_wake(state->wake);
    WorkerInputs in;
    in.path = path;
    in.shared = state;
    in.source_id = next_source_id().fetch_add(1);
    // Both futures are taken before the inputs move into the thread.
    auto started = in.started.get_future();
    in.finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = in.finished->get_future().share();
    std::thread worker;
    try {
        // The lambda is mutable because the inputs, which hold a move-only promise, are moved out
        // of it again.
        worker = std::thread([in = std::move(in)]() mutable {
            base::set_current_thread_name("kx-dmabuf-socket");
            worker_body(std::move(in));
        });
    } catch (const std::system_error& e) {
        return base::fail(fmt::format("could not start the DMA-BUF receiver thread: {}", e.what()));
    }
    const auto limit = std::chrono::nanoseconds(startup_limit.as_nanos_u64());
    if (started.wait_for(limit) == std::future_status::ready) {
        auto result = started.get();
        if (!result) {
            // After a failed bind the worker returns at once, so this join is short; without it
            // the thread's destructor would terminate the program.
            worker.join();
            return std::unexpected(result.error());
        }
        auto inner = std::make_shared<DmabufReceiverInner>();
        inner->state = std::move(state);
        inner->worker = std::move(worker);
        return DmabufReceiver::from_inner(std::move(inner));
    }
    // If the bind completes after all, the loop tests this flag before its first receive and the
    // worker unbinds again.
    state->stop = true;
    if (finished.wait_for(std::chrono::nanoseconds(stop_grace.as_nanos_u64())) ==
        std::future_status::ready) {
        worker.join();
    } else {
        std::list<Orphan> reaped;
        {
            std::lock_guard lock(orphans_lock());
            for (auto it = orphans().begin(); it != orphans().end();) {
                auto next = std::next(it);
                if (it->done()) reaped.splice(reaped.end(), orphans(), it);
                it = next;
            }
            // Kept under its target name, which makes later starts for the same path fail until
            // the worker is done.
            orphans().push_back(Orphan{target, std::move(worker), finished});
        }
        join_all(std::move(reaped));
    }
    return base::fail("DMA-BUF receiver worker did not initialize: timed out waiting on channel");
}

void DmabufSocketRegistry::join_orphaned_startup_workers() {
    std::list<Orphan> all;
    {
        std::lock_guard lock(orphans_lock());
        // Swapping empties the shared list under the lock, and the joins happen outside it. They
        // have no time limit, so a worker stuck in its bind holds this call up.
        all.swap(orphans());
    }
    join_all(std::move(all));
}

}  // namespace vantrel::media::live::dmabuf
