#pragma once
// What every live receiver (camera, NDI, DMA-BUF socket) does with the
// transport a layer drives its decoder by: a live source has no timeline, so
// play, pause, seeking and looping change nothing and never fail.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/time.h"
#include "media/video/decoder.h"
#include "media/video/live_delivery.h"

namespace vantrel::media::live {

class LiveReceiverBackend : public video::VideoDecoderBackend {
  public:
    void set_loop_enabled(bool) override {}
    base::Result<void> play() override { return {}; }
    base::Result<void> pause() override { return {}; }
    base::Result<void> seek(base::Duration, bool) override { return {}; }
};

// A receiver reading the frame state a capture thread fills: the layer's sink
// gets each frame from that thread, and polls and queries read the newest one.
// `Shown` makes the picture of a stored frame. A source stands still when it
// stalls or ends; it counts as lost only once its thread has ended.
template <class Frame, video::VideoSnapshotPayload (*Shown)(const Frame&)>
class SharedFrameReceiver : public LiveReceiverBackend {
  public:
    using Shared = video::SharedLiveFrameState<Frame>;

    ~SharedFrameReceiver() override { release_delivery(); }

    bool attach_frame_sink(std::shared_ptr<video::DecodedFrameSink> sink) override {
        video::LiveAttachment a;
        {
            std::lock_guard lock(shared_->mutex);
            std::optional<video::VideoSnapshotPayload> current;
            if (shared_->state.latest) current = Shown(*shared_->state.latest);
            a = shared_->state.deliveries.attach(delivery_, std::move(sink), current);
        }
        std::move(a).finish();
        return true;
    }
    bool delivers_frames_directly() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->state.deliveries.delivers(delivery_) && moving(status_now());
    }
    bool wakes_for_first_frame() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->state.deliveries.waits_for_first_frame(delivery_) && moving(status_now());
    }
    bool is_playing() const override { return moving(locked_status()); }
    bool live_connection_lost() const override {
        return locked_status().lifecycle == video::LiveLifecycle::Ended;
    }
    std::optional<video::VideoFrame> latest_frame() override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->poisoned || !shared_->state.latest) return std::nullopt;
        return shared_->state.latest->frame;
    }
    std::optional<video::VideoDebugInfo> debug_info() const override {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->state.latest) return std::nullopt;
        const bool playing = moving(status_now());
        const video::VideoFrame& f = shared_->state.latest->frame;
        return video::VideoDebugInfo{f.pts,    f.pts, std::nullopt, 0,      f.width,
                                     f.height, false, false,        playing};
    }
    std::optional<base::Instant> poll_deadline() const override { return poll_deadline_; }
    std::optional<video::VideoDecoderTerminalEvent> take_terminal_event() override {
        std::lock_guard lock(shared_->mutex);
        return take_failure();
    }
    video::VideoDecoderSnapshot poll() override {
        video::VideoDecoderSnapshot out;
        std::optional<video::LiveHandoff> handoff;
        {
            std::lock_guard lock(shared_->mutex);
            out.terminal_event = take_failure();
            const video::LiveStatus st = status_now();
            poll_deadline_ = shared_->state.stall_check_at(started_at_);
            if (shared_->state.latest) {
                video::VideoSnapshotPayload payload = Shown(*shared_->state.latest);
                handoff = shared_->state.deliveries.admit(delivery_, payload);
                out.payload = std::move(payload);
            }
            out.playing = moving(st);
        }
        // Published outside the lock: the sink may wake the renderer.
        if (handoff) std::move(*handoff).deliver();
        out.debug = debug_info();
        return out;
    }

  protected:
    SharedFrameReceiver(std::shared_ptr<Shared> shared, base::Instant started_at)
        : shared_(std::move(shared)), started_at_(started_at) {
        std::lock_guard lock(shared_->mutex);
        delivery_ = shared_->state.deliveries.register_delivery();
    }
    // Takes over a delivery registered before the capture thread started.
    SharedFrameReceiver(std::shared_ptr<Shared> shared, base::Instant started_at, uint64_t delivery)
        : shared_(std::move(shared)), started_at_(started_at), delivery_(delivery) {}
    // Stops deliveries into the layer's sink; a receiver whose thread must end
    // first calls it before stopping that thread.
    void release_delivery() {
        if (released_) return;
        released_ = true;
        std::optional<video::LiveDelivery> released;
        {
            std::lock_guard lock(shared_->mutex);
            released = shared_->state.deliveries.release(delivery_);
        }
        // The sink is dropped outside the lock.
        released.reset();
    }

  private:
    // Under the lock; each receiver tells the failure once.
    std::optional<video::VideoDecoderTerminalEvent> take_failure() {
        if (!shared_->failure || failure_told_) return std::nullopt;
        failure_told_ = true;
        return video::VideoDecoderTerminalEvent(*shared_->failure);
    }
    video::LiveStatus locked_status() const {
        std::lock_guard lock(shared_->mutex);
        return status_now();
    }
    static bool moving(const video::LiveStatus& st) {
        return st.lifecycle != video::LiveLifecycle::Ended && !st.stalled;
    }
    // Under the lock.
    video::LiveStatus status_now() const {
        return shared_->state.status(started_at_, base::Instant::now());
    }

    std::shared_ptr<Shared> shared_;
    base::Instant started_at_;
    uint64_t delivery_ = 0;
    bool released_ = false;
    bool failure_told_ = false;
    std::optional<base::Instant> poll_deadline_;
};

}  // namespace vantrel::media::live
