/*
 * Recycles frame buffers under a byte budget. A buffer leaves through acquire, is wrapped as
 * shared bytes by into_bytes, and goes back to its pool when its destructor runs. One mutex guards
 * the retained list and its running total, which must change together. Reuse, allocation and
 * eviction counts go to perf, or to a per-thread tally while a telemetry scope is open.
 */
#include "media/video/hap/hap_buffer_pool.h"

#include <atomic>

#include "base/perf/perf.h"

namespace vantrel::media::video::hap {

namespace {

thread_local bool t_scope_open = false;
thread_local HapBufferEvents t_events;

// Counts belong to the calling thread, so a buffer released on another thread is not tallied in
// this thread's scope.
void count_events(uint64_t reused, uint64_t allocated, uint64_t evicted) {
    if (t_scope_open) {
        t_events.reused += reused;
        t_events.allocated += allocated;
        t_events.evicted += evicted;
        return;
    }
    if (reused) base::perf::record_event_count("video.native_hap.frame_buffer.reused", reused);
    if (allocated) {
        base::perf::record_event_count("video.native_hap.frame_buffer.allocated", allocated);
    }
    if (evicted) base::perf::record_event_count("video.native_hap.frame_buffer.evicted", evicted);
}

// Starts at 1, so 0 is not handed out unless the counter wraps.
std::atomic<uint64_t> g_next_identity{1};

}  // namespace

uint64_t next_hap_frame_identity() {
    return g_next_identity.fetch_add(1);
}

HapFrame hap_frame_with_pts(const HapFrame& frame, base::Duration pts) {
    HapFrame copy = frame;
    copy.pts = pts;
    return copy;
}

PooledHapFrameBuffer::~PooledHapFrameBuffer() {
    // A buffer without storage, such as a fresh one of length 0, is not handed back.
    if (pool_ && bytes_.capacity() > 0) pool_->release(std::move(bytes_));
}

SharedBytes PooledHapFrameBuffer::into_bytes(PooledHapFrameBuffer buffer) {
    auto owned = std::make_shared<PooledHapFrameBuffer>(std::move(buffer));
    // Read before owned is moved below, since the evaluation order of call arguments is
    // unspecified.
    const uint8_t* data = owned->bytes_.data();
    size_t size = owned->bytes_.size();
    return SharedBytes(std::move(owned), data, size);
}

const std::shared_ptr<HapFrameBufferPool>& HapFrameBufferPool::global() {
    static const std::shared_ptr<HapFrameBufferPool> pool = std::make_shared<HapFrameBufferPool>();
    return pool;
}

// Best fit: with capacities 100, 400 and 250, a request for 200 takes the 250. A fresh buffer is
// zeroed, but a reused one can still hold old bytes, so callers must overwrite it. The pool must
// be owned by a shared_ptr for shared_from_this.
PooledHapFrameBuffer HapFrameBufferPool::acquire(size_t len) {
    std::vector<uint8_t> chosen;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        auto best = retained_.end();
        for (auto it = retained_.begin(); it != retained_.end(); ++it) {
            if (it->capacity() < len) continue;
            if (best == retained_.end() || it->capacity() < best->capacity()) best = it;
        }
        if (best != retained_.end()) {
            // Subtract first, because the move takes the capacity away.
            retained_total_ -= best->capacity();
            chosen = std::move(*best);
            retained_.erase(best);
            found = true;
        }
    }
    if (found) {
        chosen.resize(len);
        count_events(1, 0, 0);
    } else {
        count_events(0, 1, 0);
        chosen.assign(len, 0);
    }
    return PooledHapFrameBuffer(std::move(chosen), shared_from_this());
}

void HapFrameBufferPool::release(std::vector<uint8_t> buffer) {
    uint64_t evicted = 0;
    {
        std::lock_guard lock(mutex_);
        size_t cap = buffer.capacity();
        if (cap > budget_) {
            evicted = 1;
        } else {
            // Drops the oldest first: with budget 100 and 40 then 50 retained, releasing 30 drops
            // the 40 and leaves 80. As cap fits the budget, an empty list always has room.
            while (retained_total_ + cap > budget_ && !retained_.empty()) {
                retained_total_ -= retained_.front().capacity();
                retained_.pop_front();
                ++evicted;
            }
            retained_total_ += cap;
            retained_.push_back(std::move(buffer));
        }
    }
    // Reported after the lock is gone, so perf calls don't hold up other users of the pool.
    if (evicted) count_events(0, 0, evicted);
}

std::vector<size_t> HapFrameBufferPool::retained_capacities() const {
    std::lock_guard lock(mutex_);
    std::vector<size_t> caps;
    for (const auto& b : retained_) caps.push_back(b.capacity());
    return caps;
}

size_t HapFrameBufferPool::retained_total() const {
    std::lock_guard lock(mutex_);
    return retained_total_;
}

// Remembers the previous state, so closing a nested scope leaves the outer one open.
NativeHapParseTelemetryScope::NativeHapParseTelemetryScope() : was_open_(t_scope_open) {
    t_scope_open = true;
}

NativeHapParseTelemetryScope::~NativeHapParseTelemetryScope() {
    t_scope_open = was_open_;
}

// Reading resets the tally. Closing a scope does not, so counts left unread carry over into the
// next read on this thread.
HapBufferEvents take_thread_hap_buffer_events() {
    HapBufferEvents e = t_events;
    t_events = {};
    return e;
}

}  // namespace vantrel::media::video::hap
