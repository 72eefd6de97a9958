/*
 * Decides which consumers of a live source get a frame pushed, and returns objects that carry out
 * the pushes and the wake later, outside the receiver's lock. A push needs both a sink and an
 * admitted size equal to the frame's. Each decision takes the next number of its delivery, and
 * delivering checks it against a counter kept beside the sink, so a late handoff cannot replace a
 * newer frame.
 */
#include "media/video/live_delivery.h"

namespace vantrel::media::video {

void LiveHandoff::deliver() && {
    // The lock is held across publish so that checking and pushing are one step. A handoff
    // numbered 5 that runs after number 6 is dropped.
    std::lock_guard lock(delivered->mutex);
    if (seq > delivered->value) {
        delivered->value = seq;
        sink->publish(std::move(frame));
    }
}

std::optional<LiveHandoff> LiveDelivery::decide(const VideoSnapshotPayload& frame) {
    if (!sink || admitted_size != frame.frame_size()) return std::nullopt;
    seq += 1;
    return LiveHandoff{frame, sink->sink, sink->delivered, seq};
}

void LivePublished::finish(const std::function<void()>& wake_fn) && {
    for (auto& h : handoffs) std::move(h).deliver();
    handoffs.clear();
    if (wake && wake_fn) wake_fn();
}

void LiveAttachment::finish() && {
    // The replaced sink is let go here, not in attach, so its destructor can run after the
    // receiver's lock is released.
    previous.reset();
    if (handoff) std::move(*handoff).deliver();
    handoff.reset();
}

uint64_t LiveDeliveries::register_delivery() {
    uint64_t id = next_id_++;
    deliveries_[id] = LiveDelivery{};
    return id;
}

std::optional<LiveDelivery> LiveDeliveries::release(uint64_t id) {
    auto node = deliveries_.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

LiveAttachment LiveDeliveries::attach(uint64_t id, std::shared_ptr<DecodedFrameSink> sink,
                                      const std::optional<VideoSnapshotPayload>& current) {
    LiveDelivery& d = deliveries_[id];
    LiveAttachment out;
    if (d.sink) out.previous = std::move(d.sink->sink);
    // A fresh counter goes with the restarted numbering; handoffs already decided keep the old
    // sink and its old counter.
    d.sink = LiveSink{std::move(sink), std::make_shared<DeliveredSeq>()};
    d.seq = 0;
    if (current) out.handoff = d.decide(*current);
    return out;
}

std::optional<LiveHandoff> LiveDeliveries::admit(uint64_t id, const VideoSnapshotPayload& frame) {
    LiveDelivery& d = deliveries_[id];
    FrameSize size = frame.frame_size();
    if (d.admitted_size == size) return std::nullopt;
    d.admitted_size = size;
    return d.decide(frame);
}

bool LiveDeliveries::delivers(uint64_t id) const {
    auto it = deliveries_.find(id);
    return it != deliveries_.end() && it->second.sink && it->second.admitted_size;
}

bool LiveDeliveries::waits_for_first_frame(uint64_t id) const {
    if (first_frame_published_ || deliveries_.empty()) return false;
    auto it = deliveries_.find(id);
    return it != deliveries_.end() && it->second.sink.has_value();
}

std::optional<base::Duration> adaptive_stall_window(int64_t numerator, int64_t denominator) {
    if (numerator <= 0 || denominator <= 0) return std::nullopt;
    // The product can pass 64 bits before the division. A rate of 2/1 gives 15 s; 30/1 gives 1 s,
    // raised to 5 s.
    unsigned __int128 ns = static_cast<unsigned __int128>(30'000'000'000ULL) *
                           static_cast<uint64_t>(denominator) / static_cast<uint64_t>(numerator);
    const unsigned __int128 lo = 5'000'000'000ULL, hi = 30'000'000'000ULL;
    if (ns < lo) ns = lo;
    if (ns > hi) ns = hi;
    return base::Duration::from_nanos(static_cast<uint64_t>(ns));
}

}  // namespace vantrel::media::video
