#pragma once
// The hand-off cell between whatever produces a layer's pictures and the
// compositor: one slot per layer, shared by the views, the compositor element
// and the decoders' sinks. Decoders publish through a claimed sink from their
// own threads; windows arm a one-shot watch and are woken at the next
// publication by the holder.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/time.h"
#include "media/video/decoder.h"
#include "render/program/shader_image.h"

namespace vantrel::render::program {

// Wakes one window from any thread; cloneable.
using FrameWaker = std::function<void()>;

// Identity of one watch's registrations in the slots' watcher lists.
struct SlotWatchToken {};

struct FrameWatcher {
    std::weak_ptr<const SlotWatchToken> token;
    FrameWaker waker;
    uint64_t window = 0;
};

struct FrameSlotState;
class DecoderFrameSink;
class FrameSourcePool;

class LayerFrameSlot {
  public:
    LayerFrameSlot();

    std::shared_ptr<DecoderFrameSink> claim(video::VideoOrientation orientation,
                                            uint64_t source_id) const;
    // The UI cycle's own picture, taken only while no decoder holds the slot;
    // wakes nobody.
    void publish(std::optional<LayerPicture> frame) const;
    std::optional<LayerPicture> current() const;
    // Frees the slot; the last picture stays until a new one replaces it, so a
    // clip change never blanks the layer.
    void release() const;
    bool shows_its_holders_picture() const;
    std::optional<base::Duration> decoder_position() const;
    bool is(const LayerFrameSlot& other) const { return state_ == other.state_; }
    uint64_t revision() const;
    // Registers a one-shot watcher (once per token) and returns the revision.
    uint64_t watch(const std::shared_ptr<const SlotWatchToken>& token, const FrameWaker& waker,
                   uint64_t window) const;

    // Test and diagnostic reads.
    uint64_t claims() const;
    std::optional<uint64_t> holder() const;
    size_t watcher_count() const;

  private:
    friend class DecoderFrameSink;
    std::shared_ptr<FrameSlotState> state_;
};

// The one DecodedFrameSink: converts on the decoder's thread, then publishes
// under the slot lock only while its claim still holds the slot.
class DecoderFrameSink final : public video::DecodedFrameSink {
  public:
    DecoderFrameSink(LayerFrameSlot slot, uint64_t claim, uint64_t source_id,
                     video::VideoOrientation orientation);
    // True when the frame became the slot's picture; false when it was not
    // taken (stale sink, unchanged picture, or not drawable).
    bool publish(video::VideoSnapshotPayload frame) override;

    const LayerFrameSlot& slot() const { return slot_; }
    uint64_t claim() const { return claim_; }
    uint64_t source_id() const { return source_id_; }
    video::VideoOrientation orientation() const { return orientation_; }

  private:
    LayerFrameSlot slot_;
    uint64_t claim_;
    uint64_t source_id_;
    video::VideoOrientation orientation_;
    std::shared_ptr<FrameSourcePool> pool_;
};

// The toolkit state of one watch.
struct SlotWatch {
    std::vector<uint64_t> revisions;
    std::shared_ptr<const SlotWatchToken> token = std::make_shared<const SlotWatchToken>();
};

// Turns a moved slot into a redraw of one window. The toolkit adapter keeps
// a SlotWatch per window, arms it on every redraw request and checks it on
// every wake; events always go on to the window's content.
class FrameSlotWatch {
  public:
    FrameSlotWatch(std::vector<LayerFrameSlot> slots, uint64_t window)
        : slots_(std::move(slots)), window_(window) {}

    void arm(SlotWatch& state, const FrameWaker& waker) const;
    // True when a slot moved since arming: the window must redraw now.
    bool check(const SlotWatch& state) const;

    const std::vector<LayerFrameSlot>& slots() const { return slots_; }
    uint64_t window() const { return window_; }

  private:
    std::vector<LayerFrameSlot> slots_;
    uint64_t window_;
};

}  // namespace vantrel::render::program
