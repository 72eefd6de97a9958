#pragma once
// The lifetime rule for GPU-resident frame memory: a producer lease keeps the
// owner (for example the decoder's sample) alive while any frame copy or any
// renderer read ticket still holds the lease.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::media::video {

struct LeaseCounts {
    std::atomic<uint64_t> leases{0};
    std::atomic<uint64_t> reads{0};
};

struct LeaseState {
    std::shared_ptr<void> retained;  // the owner keeping the memory alive
    uint64_t reads = 0;
    bool published = false;
    bool authority = true;
};

class LeaseInner {
public:
    LeaseInner(std::shared_ptr<LeaseCounts> counts, std::shared_ptr<void> owner);
    ~LeaseInner();
    LeaseInner(const LeaseInner&) = delete;
    LeaseInner& operator=(const LeaseInner&) = delete;

    const std::shared_ptr<LeaseCounts> counts;
    mutable std::mutex mutex;
    LeaseState state;
    // Set when a holder panicked while holding the lock (tests only).
    bool poisoned = false;
};

class ReadTicket {
public:
    explicit ReadTicket(std::shared_ptr<LeaseInner> inner) : inner_(std::move(inner)) {}
    ReadTicket(ReadTicket&&) noexcept = default;
    ReadTicket& operator=(ReadTicket&&) noexcept = default;
    ReadTicket(const ReadTicket&) = delete;
    ReadTicket& operator=(const ReadTicket&) = delete;
    ~ReadTicket();

private:
    std::shared_ptr<LeaseInner> inner_;
};

// Copies share one lease; the owner goes when the last copy and ticket go.
class ProducerLease {
public:
    ProducerLease(std::shared_ptr<LeaseCounts> counts, std::shared_ptr<void> owner);

    void publish() const;
    std::optional<ReadTicket> acquire_read() const;
    const std::shared_ptr<LeaseInner>& inner() const { return inner_; }

private:
    std::shared_ptr<LeaseInner> inner_;
};

// Record forms: "LeaseState { retained: true, published: true, authority: true, reads: 0 }".
std::string debug_string(const LeaseState& s);
std::string debug_string(const LeaseCounts& c);
std::string debug_string(const ProducerLease& l);

}  // namespace vantrel::media::video
