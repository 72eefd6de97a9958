#pragma once
// The frame-delivery core of live inputs: which consumers of a live source may
// get new frames pushed straight from the receiving thread, the deliveries
// decided under the receiver's lock and carried out after it is released, and
// the state a live worker thread shares with its receiver.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/time.h"
#include "media/video/decoder.h"
#include "media/video/producer_lease.h"

namespace vantrel::media::video {

using FrameSize = std::pair<uint32_t, uint32_t>;

// Sequence number of the last frame published into one sink.
struct DeliveredSeq {
    std::mutex mutex;
    uint64_t value = 0;
};

struct LiveSink {
    std::shared_ptr<DecodedFrameSink> sink;
    std::shared_ptr<DeliveredSeq> delivered;
};

struct LiveHandoff {
    VideoSnapshotPayload frame;
    std::shared_ptr<DecodedFrameSink> sink;
    std::shared_ptr<DeliveredSeq> delivered;
    uint64_t seq = 0;

    // Publishes unless a newer frame was already published into the sink.
    void deliver() &&;
};

struct LiveDelivery {
    std::optional<LiveSink> sink;
    uint64_t seq = 0;
    std::optional<FrameSize> admitted_size;

    std::optional<LiveHandoff> decide(const VideoSnapshotPayload& frame);
};

struct LivePublished {
    std::vector<LiveHandoff> handoffs;
    bool wake = false;
    void finish(const std::function<void()>& wake_fn) &&;
};

struct LiveAttachment {
    std::optional<LiveHandoff> handoff;
    std::shared_ptr<DecodedFrameSink> previous;
    void finish() &&;
};

// One per live source; every operation runs under the receiver's lock.
class LiveDeliveries {
  public:
    uint64_t register_delivery();
    std::optional<LiveDelivery> release(uint64_t id);
    LiveAttachment attach(uint64_t id, std::shared_ptr<DecodedFrameSink> sink,
                          const std::optional<VideoSnapshotPayload>& current);
    std::optional<LiveHandoff> admit(uint64_t id, const VideoSnapshotPayload& frame);
    bool delivers(uint64_t id) const;
    bool waits_for_first_frame(uint64_t id) const;

    template <class Frame, class Builder>
    LivePublished publish(const Frame& frame, Builder&& build) {
        LivePublished out;
        bool resized = false;
        if (!deliveries_.empty()) {
            VideoSnapshotPayload snapshot = build(frame);
            FrameSize size = snapshot.frame_size();
            for (auto& [id, d] : deliveries_) {
                if (d.admitted_size && *d.admitted_size != size) {
                    d.admitted_size.reset();
                    resized = true;
                }
                if (auto h = d.decide(snapshot)) out.handoffs.push_back(std::move(*h));
            }
        }
        bool first = !first_frame_published_;
        first_frame_published_ = true;
        out.wake = resized || first;
        return out;
    }

    size_t size() const { return deliveries_.size(); }

  private:
    std::unordered_map<uint64_t, LiveDelivery> deliveries_;
    uint64_t next_id_ = 0;
    bool first_frame_published_ = false;
};

enum class LiveLifecycle : uint8_t { Running = 0, Ending = 1, Ended = 2 };

struct LiveStatus {
    LiveLifecycle lifecycle = LiveLifecycle::Running;
    bool stalled = false;
};

// Thirty frame periods, clamped to 5 s .. 30 s; none for a rate that is not positive.
std::optional<base::Duration> adaptive_stall_window(int64_t numerator, int64_t denominator);

inline constexpr base::Duration DEFAULT_STALL_WINDOW = base::Duration::from_secs(5);

template <class Frame>
struct LiveFrameState {
    std::optional<Frame> latest;
    base::Duration stall_window = DEFAULT_STALL_WINDOW;
    std::optional<base::Instant> last_frame_at;
    LiveDeliveries deliveries;
    LiveLifecycle lifecycle = LiveLifecycle::Running;

    template <class Builder>
    LivePublished store(Frame frame, std::optional<std::pair<int64_t, int64_t>> rate,
                        Builder&& build, base::Instant now) {
        latest = std::move(frame);
        last_frame_at = now;
        if (rate) {
            if (auto w = adaptive_stall_window(rate->first, rate->second)) stall_window = *w;
        }
        return deliveries.publish(*latest, std::forward<Builder>(build));
    }

    base::Instant silent_since(base::Instant start) const { return last_frame_at.value_or(start); }
    base::Duration silence(base::Instant start, base::Instant now) const {
        return now.saturating_duration_since(silent_since(start));
    }
    LiveStatus status(base::Instant start, base::Instant now) const {
        return {lifecycle,
                lifecycle == LiveLifecycle::Ending || silence(start, now) > stall_window};
    }
    bool live(base::Instant start, base::Instant now) const {
        return lifecycle == LiveLifecycle::Running && silence(start, now) <= stall_window;
    }
    std::optional<base::Instant> stall_check_at(base::Instant start) const {
        if (lifecycle != LiveLifecycle::Running) return std::nullopt;
        return silent_since(start) + stall_window;
    }
};

// The state behind the receiver's one lock.
template <class Frame>
struct SharedLiveFrameState {
    std::mutex mutex;
    LiveFrameState<Frame> state;
    bool poisoned = false;
    // Why the source cannot be captured at all, set before its thread ends:
    // the layer fails with it instead of reconnecting to the same fault.
    std::optional<std::string> failure;
};

template <class Frame>
bool worker_stalled(SharedLiveFrameState<Frame>& shared, base::Instant start, base::Instant now) {
    std::lock_guard lock(shared.mutex);
    if (shared.poisoned) return true;
    return shared.state.silence(start, now) > shared.state.stall_window;
}

// Held by a live worker thread; stores its lifecycle value and wakes when dropped.
template <class Frame>
class LifecycleOnDrop {
  public:
    using WakeFn = void (*)();
    LifecycleOnDrop(std::shared_ptr<SharedLiveFrameState<Frame>> state, WakeFn wake,
                    LiveLifecycle value)
        : state_(std::move(state)), wake_(wake), value_(value) {}
    LifecycleOnDrop(const LifecycleOnDrop&) = delete;
    LifecycleOnDrop& operator=(const LifecycleOnDrop&) = delete;
    ~LifecycleOnDrop() {
        {
            std::lock_guard lock(state_->mutex);
            state_->state.lifecycle = value_;
        }
        if (wake_) wake_();
    }

  private:
    std::shared_ptr<SharedLiveFrameState<Frame>> state_;
    WakeFn wake_;
    LiveLifecycle value_;
};

}  // namespace vantrel::media::video
