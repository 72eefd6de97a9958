/*
 * Receives OSC datagrams on a worker thread and hands the decoded messages to the main thread
 * through a bounded queue. The worker waits for a predecessor if there is one, binds the port,
 * publishes the startup result, then reads and queues in batches and wakes the runtime when
 * something was queued. The main thread polls for the startup result, drains the queue and sends
 * control values through the latch. Both sides hold the shared state by reference count, so the
 * worker can outlive its OscClock. Stopping sets a flag and closes the queue, which the worker
 * notices at its next check.
 */
#include "core/osc/osc_clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"
#include "base/runtime_wake.h"

namespace vantrel::core::osc {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_core::osc";

Ipv4 ip_of(const sockaddr_in& a) {
    Ipv4 ip;
    std::memcpy(ip.data(), &a.sin_addr.s_addr, 4);
    return ip;
}

sockaddr_in sockaddr_of(Ipv4 ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr.s_addr, ip.data(), 4);
    return a;
}

// Has to run right after the failed call, before another call can overwrite errno. In a return
// statement it is evaluated before the local descriptor closes.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// The address other devices reach us on: the route towards a documentation
// address, without sending anything.
std::optional<Ipv4> lan_address() {
    base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    sockaddr_in any = sockaddr_of({0, 0, 0, 0}, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    // Connecting a UDP socket only makes the kernel choose a route and a local address, which
    // getsockname then reads back.
    sockaddr_in probe = sockaddr_of({192, 0, 2, 1}, 9);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0)
        return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        return std::nullopt;
    const Ipv4 ip = ip_of(local);
    if (ip == Ipv4{0, 0, 0, 0}) return std::nullopt;
    return ip;
}

// Called from the worker and, through drain, from the thread that drains, so a custom hook must
// cope with both.
void wake(const OscClockHooks& hooks) {
    if (hooks.wake)
        hooks.wake();
    else
        base::runtime_wake::wake();
}

}  // namespace

std::string OscBound::local_address_text() const {
    return fmt::format("{}.{}.{}.{}:{}", local_ip[0], local_ip[1], local_ip[2], local_ip[3],
                       local_port);
}

std::expected<std::pair<base::UniqueFd, OscBound>, std::error_code> bind_socket(uint16_t port,
                                                                                bool network) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_error());
    sockaddr_in addr = sockaddr_of(network ? Ipv4{0, 0, 0, 0} : Ipv4{127, 0, 0, 1}, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(last_error());
    // tv_sec is fixed at zero, so the timeout has to stay below one second to fit the microseconds
    // field. Without a timeout an idle worker would block in the receive call and never look at
    // its stop flag.
    timeval tv{0, static_cast<suseconds_t>(RECEIVE_TIMEOUT.as_micros())};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected(last_error());
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return std::unexpected(last_error());
    // The port is read back from the socket because binding port 0 lets the kernel pick one. A LAN
    // address that can't be found leaves the field empty and does not fail the bind.
    OscBound bound{ip_of(local), ntohs(local.sin_port), network ? lan_address() : std::nullopt};
    return std::pair{std::move(fd), bound};
}

std::string bind_failure_text(uint16_t port, const std::error_code& error) {
    if (error == std::errc::permission_denied)
        return fmt::format("Port {} needs administrator rights. Use a port above 1023.", port);
    if (error == std::errc::address_in_use) return fmt::format("Port {} is in use.", port);
    return fmt::format("Couldn't open port {}: {}", port, error.message());
}

namespace {
// The port sits above the 32 address bits, so each address and port pair has its own key; two
// programs on one host count as two senders.
uint64_t sender_key(Ipv4 ip, uint16_t port) {
    uint64_t key = port;
    for (uint8_t b : ip) key = key << 8 | b;
    return key;
}
}  // namespace

bool OscQueue::refuses(Ipv4 ip, uint16_t sender_port) const {
    const uint64_t sender = sender_key(ip, sender_port);
    std::lock_guard lock(mutex_);
    if (items_.size() < QUEUE_CAPACITY) return false;
    const auto mine = held_.find(sender);
    const size_t holds = mine == held_.end() ? 0 : mine->second;
    // True when no sender holds at least two more than this one, the same rule try_push applies.
    // With A at 512 and B at 0, B is accepted (512 > 1) and A is refused.
    return std::none_of(held_.begin(), held_.end(),
                        [&](const auto& h) { return h.second > holds + 1; });
}

// Decides again under its own lock, since the queue may have changed after refuses, and one
// datagram can carry several messages. held_ must match the number of items per sender, without
// zero entries.
OscQueue::Push OscQueue::try_push(OscReceivedMessage message, uint16_t sender_port) {
    const uint64_t sender = sender_key(message.sender, sender_port);
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return Push::Closed;
    Push pushed = Push::Queued;
    if (items_.size() >= QUEUE_CAPACITY) {
        const auto largest =
            std::max_element(held_.begin(), held_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto mine = held_.find(sender);
        const size_t holds = mine == held_.end() ? 0 : mine->second;
        // A swap must not leave the newcomer holding more than the victim. At 257 and 255 the
        // smaller sender gets a place and both end at 256; at 256 and 256 nobody displaces
        // anybody, which prevents endless trading.
        if (largest == held_.end() || largest->second <= holds + 1) return Push::Full;
        const uint64_t victim = largest->first;
        // New items go to the back, so the first match from the front is the victim's oldest
        // message.
        items_.erase(std::find_if(items_.begin(), items_.end(),
                                  [&](const Item& i) { return i.sender == victim; }));
        // The iterator has to be finished with before the insertion below, which may rehash the
        // map and invalidate it.
        if (--largest->second == 0) held_.erase(largest);
        pushed = Push::Displaced;
    }
    items_.push_back({std::move(message), sender});
    ++held_[sender];
    return pushed;
}

std::vector<OscReceivedMessage> OscQueue::take(size_t limit) {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(limit, items_.size());
    std::vector<OscReceivedMessage> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto& item = items_.front();
        // Dropping a sender's entry at zero keeps the map no larger than the queue, however many
        // senders come and go.
        if (auto it = held_.find(item.sender); it != held_.end() && --it->second == 0)
            held_.erase(it);
        out.push_back(std::move(item.message));
        items_.pop_front();
    }
    return out;
}

// From here on try_push returns Closed, which ends the worker. Waiting messages are discarded, so
// a later take returns nothing.
void OscQueue::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
    held_.clear();
}

size_t OscQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

OscWorker::~OscWorker() {
    // Destroying a joinable std::thread would terminate the program. The detached worker keeps
    // running on its own reference to the shared state.
    if (thread_.joinable()) thread_.detach();
}

void OscWorker::join() {
    if (thread_.joinable()) thread_.join();
}

// Owned jointly by the OscClock and its worker. The hooks are set before the thread starts and not
// changed afterwards; the other members are atomic or guarded by a mutex.
struct OscClock::Shared {
    OscClockHooks hooks;
    std::atomic<bool> stop{false};
    OscQueue queue;
    std::mutex startup_mutex;
    std::optional<OscStartup> startup;
    bool startup_taken = false;

    void report(OscStartup s) {
        {
            std::lock_guard lock(startup_mutex);
            startup = std::move(s);
        }
        // Called after the lock is released, so a hook that leads straight to take_startup does
        // not block on the same mutex.
        wake(hooks);
    }
};

namespace {

// Joins the predecessor, then binds, retrying an address still in use for a while.
std::expected<std::pair<base::UniqueFd, OscBound>, std::error_code> bind_after_release(
    uint16_t port, bool network, OscWorkerHandle previous, const std::atomic<bool>& stop,
    const OscClockHooks& hooks) {
    // Without a predecessor nothing is about to release the port, so one attempt is enough.
    if (!previous) return bind_socket(port, network);
    previous->join();
    previous.reset();
    // The retry period starts after the join, so a slow predecessor does not use it up.
    const base::Instant joined = hooks.now();
    for (;;) {
        auto bound = bind_socket(port, network);
        // The order matters: error() may only be read when there is no value. Failures other than
        // an address in use return at once, because waiting is not expected to cure them.
        if (bound || bound.error() != std::errc::address_in_use || stop.load()) return bound;
        if (hooks.now().saturating_duration_since(joined) >= IN_USE_RETRY_FOR) return bound;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// One datagram's messages into the queue; false when the queue's receiver is
// gone (the thread ends).
bool queue_datagram(OscClock::Shared& shared, std::span<const uint8_t> bytes, Ipv4 sender,
                    uint16_t sender_port, bool& queued) {
    // Taken before decoding, so the time spent on a large bundle does not shift the stamp.
    const base::Instant received_at = shared.hooks.now();
    auto outcome = clock_messages_from_datagram(bytes);
    if (outcome.bundle_limit_dropped) base::perf::record_event("osc.clock.bundle_limit_drop");
    for (auto& m : outcome.messages) {
        switch (shared.queue.try_push({std::move(m), received_at, sender}, sender_port)) {
            case OscQueue::Push::Queued:
                queued = true;
                break;
            case OscQueue::Push::Displaced:
                queued = true;
                base::perf::record_event("osc.clock.queue_full_drop");
                break;
            case OscQueue::Push::Full:
                base::perf::record_event("osc.clock.queue_full_drop");
                break;
            case OscQueue::Push::Closed:
                return false;
        }
    }
    return true;
}

// Takes the shared state by value, which keeps it alive until the thread returns, even after the
// OscClock is gone.
void receiver_loop(std::shared_ptr<OscClock::Shared> shared, uint16_t port, bool network,
                   OscWorkerHandle previous) {
    auto bound =
        bind_after_release(port, network, std::move(previous), shared->stop, shared->hooks);
    if (!bound) {
        VLOG_ERROR(LOG_TARGET, "OSC failed to bind UDP port {}: {}", port, bound.error().message());
        shared->report(bind_failure_text(port, bound.error()));
        return;
    }
    auto [fd, info] = std::move(*bound);
    VLOG_INFO(LOG_TARGET, "OSC listening on {}", info.local_address_text());
    shared->report(info);
    // Datagrams are taken in batches: under a flood the thread must read the
    // socket faster than any one sender fills it, or the kernel drops the
    // other senders' datagrams before they are seen.
    std::vector<uint8_t> buffer(RECEIVE_BUFFER_BYTES * RECEIVE_BATCH, 0);
    std::array<sockaddr_storage, RECEIVE_BATCH> from{};
    std::array<iovec, RECEIVE_BATCH> iov{};
    std::array<mmsghdr, RECEIVE_BATCH> batch{};
    // Each slot owns a fixed stretch of the buffer: slot 2 starts at byte 131070. The headers
    // point into the arrays beside them, so none of these may move while the loop runs.
    for (size_t i = 0; i < RECEIVE_BATCH; ++i) {
        iov[i] = {buffer.data() + i * RECEIVE_BUFFER_BYTES, RECEIVE_BUFFER_BYTES};
        batch[i].msg_hdr.msg_iov = &iov[i];
        batch[i].msg_hdr.msg_iovlen = 1;
        batch[i].msg_hdr.msg_name = &from[i];
    }
    while (!shared->stop.load()) {
        // The kernel overwrites this length with the size of the address it stored, so it has to
        // be reset before every call.
        for (size_t i = 0; i < RECEIVE_BATCH; ++i) batch[i].msg_hdr.msg_namelen = sizeof from[i];
        // The first datagram waits (up to the receive timeout); the rest of
        // the batch is only what is already there.
        const int got = ::recvmmsg(fd.get(), batch.data(), RECEIVE_BATCH, MSG_WAITFORONE, nullptr);
        if (got < 0) {
            // A timeout or a signal is no failure; going round again checks the stop flag.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            base::perf::record_event("osc.clock.recv_error");
            // Keeps a persistent socket error from turning into a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        bool queued = false;
        uint64_t refused = 0;
        for (size_t d = 0; d < static_cast<size_t>(got); ++d) {
            if (from[d].ss_family != AF_INET) continue;
            const auto& address = reinterpret_cast<const sockaddr_in&>(from[d]);
            const Ipv4 sender = ip_of(address);
            const uint16_t sender_port = ntohs(address.sin_port);
            // A flooding sender's datagram would only be dropped: not decoded,
            // so the thread keeps up with the socket.
            if (shared->queue.refuses(sender, sender_port)) {
                ++refused;
                continue;
            }
            const auto bytes = std::span(buffer.data() + d * RECEIVE_BUFFER_BYTES,
                                         static_cast<size_t>(batch[d].msg_len));
            if (!queue_datagram(*shared, bytes, sender, sender_port, queued)) return;
        }
        // Counts whole datagrams, since refused ones are never decoded into messages.
        if (refused) base::perf::record_event_count("osc.clock.queue_full_drop", refused);
        // One wake covers the whole batch; a batch that queued nothing leaves the main thread
        // alone.
        if (queued) wake(shared->hooks);
    }
}

}  // namespace

std::unique_ptr<OscClock> OscClock::start(uint16_t port, bool network, OscWorkerHandle previous,
                                          OscClockHooks hooks) {
    std::unique_ptr<OscClock> clock(new OscClock());
    clock->shared_ = std::make_shared<Shared>();
    clock->shared_->hooks = std::move(hooks);
    // The worker gets its own reference to the shared state and takes over the predecessor's
    // handle, so waiting for the old thread happens there and not in the caller.
    clock->worker_ = std::make_shared<OscWorker>(
        std::thread(receiver_loop, clock->shared_, port, network, std::move(previous)));
    return clock;
}

OscClock::~OscClock() {
    if (!shared_) return;
    shared_->stop.store(true);
    shared_->queue.close_receiver();
    // After stop() the handle is empty and nothing is waited for. Otherwise this blocks until the
    // worker has seen the flag, which can take a receive timeout.
    if (worker_) worker_->join();
}

std::optional<OscStartup> OscClock::take_startup() {
    std::lock_guard lock(shared_->startup_mutex);
    // A call before the result arrives leaves the taken flag unset, so the caller can keep
    // polling.
    if (shared_->startup_taken || !shared_->startup) return std::nullopt;
    shared_->startup_taken = true;
    return std::exchange(shared_->startup, std::nullopt);
}

std::vector<OscReceivedMessage> OscClock::drain() {
    auto raw = shared_->queue.take(DRAIN_LIMIT);
    // A full take may have left messages behind, and the worker wakes only for new ones. The check
    // uses the raw count because coalescing can shrink it. A queue of 512 empties over four
    // drains.
    if (raw.size() == DRAIN_LIMIT) wake(shared_->hooks);
    return coalesce_clock_messages(std::move(raw));
}

size_t OscClock::pending() const {
    return shared_->queue.size();
}

OscWorkerHandle OscClock::stop() {
    shared_->stop.store(true);
    shared_->queue.close_receiver();
    return std::exchange(worker_, nullptr);
}

std::optional<midi::MidiMappedEvent> OscClock::control_event(const app::ControlTarget& target,
                                                             float value, size_t layer_count) {
    // NaN or infinity would pass through the scaling and reach the latch. For a range of -1..1, a
    // value of 0.5 scales to 0.0.
    if (!std::isfinite(value)) return std::nullopt;
    const auto [min, max] = target.range();
    const float scaled = min + value * (max - min);
    return midi::mapped_target_event_after_latch(target, scaled, layer_count, triggers_);
}

OscClockStatus osc_unavailable(OscClockStatus s) {
    // An error stays visible until a receiver works again; any other status falls back to Off.
    return s == OscClockStatus::Error ? s : OscClockStatus::Off;
}

OscClockStatus heard_clock(OscClockStatus s, const OscClockMessage& message) {
    using namespace clock_message;
    if (std::holds_alternative<Control>(message)) return s;
    if (const auto* t = std::get_if<Transport>(&message))
        return t->playing ? OscClockStatus::Running : OscClockStatus::Stopped;
    // Tempo and beat don't lift a stop; here only a transport message with playing set does.
    return s == OscClockStatus::Stopped ? s : OscClockStatus::Running;
}

OscClockStatus osc_drain_finished(OscClockStatus s, bool tempo_paused) {
    switch (s) {
        case OscClockStatus::Off:
        case OscClockStatus::Error:
            return OscClockStatus::Listening;
        case OscClockStatus::Stopped:
            // Stopped lasts only while the tempo is paused; once it runs again, the status follows
            // without a transport message.
            return tempo_paused ? s : OscClockStatus::Running;
        default:
            return s;
    }
}

}  // namespace vantrel::core::osc
