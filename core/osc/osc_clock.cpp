#include "core/osc/osc_clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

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
    timeval tv{0, static_cast<suseconds_t>(RECEIVE_TIMEOUT.as_micros())};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected(last_error());
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return std::unexpected(last_error());
    OscBound bound{ip_of(local), ntohs(local.sin_port), network ? lan_address() : std::nullopt};
    return std::pair{std::move(fd), bound};
}

std::string bind_failure_text(uint16_t port, const std::error_code& error) {
    if (error == std::errc::permission_denied)
        return fmt::format("Port {} needs administrator rights. Use a port above 1023.", port);
    if (error == std::errc::address_in_use) return fmt::format("Port {} is in use.", port);
    return fmt::format("Couldn't open port {}: {}", port, error.message());
}

OscQueue::Push OscQueue::try_push(OscReceivedMessage message) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return Push::Closed;
    if (items_.size() >= QUEUE_CAPACITY) return Push::Full;
    items_.push_back(std::move(message));
    return Push::Queued;
}

std::vector<OscReceivedMessage> OscQueue::take(size_t limit) {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(limit, items_.size());
    std::vector<OscReceivedMessage> out(
        std::make_move_iterator(items_.begin()),
        std::make_move_iterator(items_.begin() + static_cast<ptrdiff_t>(n)));
    items_.erase(items_.begin(), items_.begin() + static_cast<ptrdiff_t>(n));
    return out;
}

void OscQueue::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
}

size_t OscQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

OscWorker::~OscWorker() {
    if (thread_.joinable()) thread_.detach();
}

void OscWorker::join() {
    if (thread_.joinable()) thread_.join();
}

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
        wake(hooks);
    }
};

namespace {

// Joins the predecessor, then binds, retrying an address still in use for a while.
std::expected<std::pair<base::UniqueFd, OscBound>, std::error_code> bind_after_release(
    uint16_t port, bool network, OscWorkerHandle previous, const std::atomic<bool>& stop,
    const OscClockHooks& hooks) {
    if (!previous) return bind_socket(port, network);
    previous->join();
    previous.reset();
    const base::Instant joined = hooks.now();
    for (;;) {
        auto bound = bind_socket(port, network);
        if (bound || bound.error() != std::errc::address_in_use || stop.load()) return bound;
        if (hooks.now().saturating_duration_since(joined) >= IN_USE_RETRY_FOR) return bound;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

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
    std::vector<uint8_t> buffer(RECEIVE_BUFFER_BYTES, 0);
    while (!shared->stop.load()) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd.get(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            base::perf::record_event("osc.clock.recv_error");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        if (from.ss_family != AF_INET) continue;
        const Ipv4 sender = ip_of(reinterpret_cast<const sockaddr_in&>(from));
        const base::Instant received_at = shared->hooks.now();
        auto outcome =
            clock_messages_from_datagram(std::span(buffer.data(), static_cast<size_t>(n)));
        if (outcome.bundle_limit_dropped) base::perf::record_event("osc.clock.bundle_limit_drop");
        bool queued = false;
        for (auto& m : outcome.messages) {
            switch (shared->queue.try_push({std::move(m), received_at, sender})) {
                case OscQueue::Push::Queued:
                    queued = true;
                    break;
                case OscQueue::Push::Full:
                    base::perf::record_event("osc.clock.queue_full_drop");
                    break;
                case OscQueue::Push::Closed:
                    return;
            }
        }
        if (queued) wake(shared->hooks);
    }
}

}  // namespace

std::unique_ptr<OscClock> OscClock::start(uint16_t port, bool network, OscWorkerHandle previous,
                                          OscClockHooks hooks) {
    std::unique_ptr<OscClock> clock(new OscClock());
    clock->shared_ = std::make_shared<Shared>();
    clock->shared_->hooks = std::move(hooks);
    clock->worker_ = std::make_shared<OscWorker>(
        std::thread(receiver_loop, clock->shared_, port, network, std::move(previous)));
    return clock;
}

OscClock::~OscClock() {
    if (!shared_) return;
    shared_->stop.store(true);
    shared_->queue.close_receiver();
    if (worker_) worker_->join();
}

std::optional<OscStartup> OscClock::take_startup() {
    std::lock_guard lock(shared_->startup_mutex);
    if (shared_->startup_taken || !shared_->startup) return std::nullopt;
    shared_->startup_taken = true;
    return std::exchange(shared_->startup, std::nullopt);
}

std::vector<OscReceivedMessage> OscClock::drain() {
    auto raw = shared_->queue.take(DRAIN_LIMIT);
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

std::optional<midi::MidiMappedEvent> OscClock::control_event(const midi::MidiTarget& target,
                                                             float value, size_t layer_count) {
    if (!std::isfinite(value)) return std::nullopt;
    const auto [min, max] = target.range();
    const float scaled = min + value * (max - min);
    return midi::mapped_target_event_after_latch(target, scaled, layer_count, triggers_);
}

OscClockStatus osc_unavailable(OscClockStatus s) {
    return s == OscClockStatus::Error ? s : OscClockStatus::Off;
}

OscClockStatus heard_clock(OscClockStatus s, const OscClockMessage& message) {
    using namespace clock_message;
    if (std::holds_alternative<Control>(message)) return s;
    if (const auto* t = std::get_if<Transport>(&message))
        return t->playing ? OscClockStatus::Running : OscClockStatus::Stopped;
    return s == OscClockStatus::Stopped ? s : OscClockStatus::Running;
}

OscClockStatus osc_drain_finished(OscClockStatus s, bool tempo_paused) {
    switch (s) {
        case OscClockStatus::Off:
        case OscClockStatus::Error:
            return OscClockStatus::Listening;
        case OscClockStatus::Stopped:
            return tempo_paused ? s : OscClockStatus::Running;
        default:
            return s;
    }
}

}  // namespace vantrel::core::osc
