/*
 * Keeps an owner object alive for a frame lease and counts the renderers reading it. A lease is
 * published first, then acquire_read hands out tickets, and a ticket's destructor gives its read
 * back. The per-lease state changes under the inner mutex, while the atomic counts are shared by
 * whichever leases were built on them.
 */
#include "media/video/producer_lease.h"

#include <fmt/format.h>

namespace vantrel::media::video {

LeaseInner::LeaseInner(std::shared_ptr<LeaseCounts> c, std::shared_ptr<void> owner)
    : counts(std::move(c)) {
    counts->leases.fetch_add(1);
    state.retained = std::move(owner);
}

// The last holder (a frame copy or a ticket) is gone.
LeaseInner::~LeaseInner() {
    counts->leases.fetch_sub(1);
    // Already null if a ticket released the owner earlier.
    std::shared_ptr<void> owner = std::move(state.retained);
    owner.reset();
}

ProducerLease::ProducerLease(std::shared_ptr<LeaseCounts> counts, std::shared_ptr<void> owner)
    : inner_(std::make_shared<LeaseInner>(std::move(counts), std::move(owner))) {}

void ProducerLease::publish() const {
    std::lock_guard lock(inner_->mutex);
    if (!inner_->poisoned) inner_->state.published = true;
}

std::optional<ReadTicket> ProducerLease::acquire_read() const {
    std::lock_guard lock(inner_->mutex);
    if (inner_->poisoned) return std::nullopt;
    if (!inner_->state.published || !inner_->state.authority) return std::nullopt;
    inner_->state.reads += 1;
    inner_->counts->reads.fetch_add(1);
    return ReadTicket(inner_);
}

ReadTicket::~ReadTicket() {
    // A moved-from ticket holds a null pointer and gives nothing back, so its read is not returned
    // twice.
    if (!inner_) return;
    inner_->counts->reads.fetch_sub(1);
    // Carries the owner out of the locked block so that its deleter does not run under the mutex;
    // it stays null while reads remain or authority is set.
    std::shared_ptr<void> releasable;
    {
        std::lock_guard lock(inner_->mutex);
        if (!inner_->poisoned) {
            if (inner_->state.reads > 0) inner_->state.reads -= 1;
            if (inner_->state.reads == 0 && !inner_->state.authority) {
                releasable = std::move(inner_->state.retained);
            }
        }
    }
    releasable.reset();  // outside the lock
}

std::string debug_string(const LeaseState& s) {
    return fmt::format("LeaseState {{ retained: {}, published: {}, authority: {}, reads: {} }}",
                       s.retained != nullptr, s.published, s.authority, s.reads);
}

std::string debug_string(const LeaseCounts& c) {
    return fmt::format("LeaseCounts {{ leases: {}, reads: {} }}", c.leases.load(),
                       c.reads.load());
}

std::string debug_string(const ProducerLease& l) {
    std::string state;
    {
        std::lock_guard lock(l.inner()->mutex);
        state = debug_string(l.inner()->state);
    }
    // The counts are read after the lock is dropped, so they may be newer than the state beside
    // them.
    return fmt::format("ProducerLease {{ inner: LeaseInner {{ state: {}, counts: {} }} }}", state,
                       debug_string(*l.inner()->counts));
}

}  // namespace vantrel::media::video
