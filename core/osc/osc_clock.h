#pragma once
// The OSC receiver: the UDP socket and its receive thread, the bounded queue to
// the main thread, the per-tick drain with its coalescing, the OSC press latch
// and the status the receiver shows.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/host_process.h"
#include "base/time.h"
#include "core/midi/runtime_policy.h"
#include "core/osc/osc_address.h"
#include "core/osc/osc_clock_status.h"

namespace vantrel::core::osc {

inline constexpr size_t QUEUE_CAPACITY = 512;
inline constexpr size_t DRAIN_LIMIT = 128;
inline constexpr size_t RECEIVE_BUFFER_BYTES = 65535;
inline constexpr size_t RECEIVE_BATCH = 16;
inline constexpr base::Duration RECEIVE_TIMEOUT = base::Duration::from_millis(200);
inline constexpr base::Duration IN_USE_RETRY_FOR = base::Duration::from_millis(500);

struct OscBound {
    Ipv4 local_ip{};
    uint16_t local_port = 0;
    std::optional<Ipv4> lan_address;
    std::string local_address_text() const;  // 127.0.0.1:9000
    bool operator==(const OscBound&) const = default;
};
using OscStartup = std::variant<OscBound, std::string>;

// A bound receive socket: 127.0.0.1, or every IPv4 interface when other devices
// are accepted; 200 ms receive timeout.
std::expected<std::pair<base::UniqueFd, OscBound>, std::error_code> bind_socket(uint16_t port,
                                                                                bool network);

// The operator's text for a failed bind.
std::string bind_failure_text(uint16_t port, const std::error_code& error);

// The bounded queue between the receive thread and the main thread. Senders
// (address and port) share it: a full queue takes a message from a sender
// that holds fewer than the largest holder by dropping that holder's oldest,
// so a flooding sender loses its own messages, not another's.
class OscQueue {
  public:
    // Displaced: queued, and an older message of the largest holder dropped.
    enum class Push : uint8_t { Queued, Displaced, Full, Closed };
    Push try_push(OscReceivedMessage message, uint16_t sender_port);
    // Whether every message of this sender would be refused now (the queue is
    // full and it holds the most): its datagram need not even be decoded.
    bool refuses(Ipv4 sender, uint16_t sender_port) const;
    std::vector<OscReceivedMessage> take(size_t limit);
    void close_receiver();
    size_t size() const;

  private:
    struct Item {
        OscReceivedMessage message;
        uint64_t sender;
    };
    mutable std::mutex mutex_;
    std::deque<Item> items_;
    std::unordered_map<uint64_t, size_t> held_;
    bool receiver_gone_ = false;
};

// A stopped receive thread. The next receiver joins it before it binds the
// port; dropping the last reference detaches it (it ends by itself).
class OscWorker {
  public:
    explicit OscWorker(std::thread t) : thread_(std::move(t)) {}
    OscWorker(const OscWorker&) = delete;
    OscWorker& operator=(const OscWorker&) = delete;
    ~OscWorker();
    void join();

  private:
    std::thread thread_;
};
using OscWorkerHandle = std::shared_ptr<OscWorker>;

struct OscClockHooks {
    std::function<base::Instant()> now = [] { return base::Instant::now(); };
    std::function<void()> wake;  // default: the runtime wake
};

class OscClock {
  public:
    static std::unique_ptr<OscClock> start(uint16_t port, bool network, OscWorkerHandle previous,
                                           OscClockHooks hooks = {});
    OscClock(const OscClock&) = delete;
    OscClock& operator=(const OscClock&) = delete;
    // Sets the stop flag and joins, unless stop() handed the thread on.
    ~OscClock();

    // The bind result once it has arrived; afterwards none.
    std::optional<OscStartup> take_startup();
    // This tick's messages: at most DRAIN_LIMIT, coalesced.
    std::vector<OscReceivedMessage> drain();
    // Messages waiting in the queue.
    size_t pending() const;
    // Stops the thread without waiting and gives its handle to the successor.
    OscWorkerHandle stop();

    // Scaled to the target's range, then through the OSC press latch (separate
    // from MIDI's) against the deck's layer count.
    std::optional<midi::MidiMappedEvent> control_event(const app::ControlTarget& target,
                                                       float value, size_t layer_count);

    struct Shared;

  private:
    OscClock() = default;
    std::shared_ptr<Shared> shared_;
    OscWorkerHandle worker_;
    midi::TriggerState triggers_;
};

// Tick with no receiver.
OscClockStatus osc_unavailable(OscClockStatus s);
// A clock message heard (controls leave the status alone).
OscClockStatus heard_clock(OscClockStatus s, const OscClockMessage& message);
// End of a tick's drain while a receiver exists.
OscClockStatus osc_drain_finished(OscClockStatus s, bool tempo_paused);
inline OscClockStatus osc_start_failed() {
    return OscClockStatus::Error;
}
inline OscClockStatus osc_restarted(bool started) {
    return started ? OscClockStatus::Listening : OscClockStatus::Off;
}

}  // namespace vantrel::core::osc
