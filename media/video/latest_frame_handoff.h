#pragma once
// The single-slot mailbox between a playback decoder and its streaming
// thread: the newest frame replaces an untaken older one; a generation makes
// frames decoded before a seek stale; each frame gets a publication stamp; and
// an optional direct path pushes frames straight into the renderer's sink.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "base/error.h"
#include "base/poison_mutex.h"
#include "base/time.h"
#include "media/video/decoder.h"
#include "media/video/frame.h"
#include "media/video/shared_bytes.h"

namespace vantrel::media::video {

// What a GStreamer decoder delivers: "RGBA", "NV12" (also P010), "NV12-DMABUF".
enum class GstreamerDecodedFormat : uint8_t { Rgba, Nv12, Nv12Dmabuf };
std::string_view format_label(GstreamerDecodedFormat f);

struct GstreamerDecodedFrame {
    std::variant<VideoFrame, YuvFrame, GpuResidentFrame> value;

    GstreamerDecodedFormat format() const;
    std::pair<uint32_t, uint32_t> dimensions() const;
    base::Duration pts() const;
    VideoSnapshotPayload to_payload() const;
};

// Same kind and the same payload identity (storage, layout, colour, time).
bool same_publication(const GstreamerDecodedFrame& a, const GstreamerDecodedFrame& b);

// Process-wide producer ids for frame stamps; ids start at 1.
std::atomic<uint64_t>& LAST_PRODUCER();

struct FramePublicationSource {
    std::optional<uint64_t> producer;
    uint64_t last_ordinal = 0;

    // Takes a new producer id from `LAST_PRODUCER` (none once it is exhausted).
    static FramePublicationSource create();
    std::optional<FramePublication> next();
};

struct HandoffFrame {
    GstreamerDecodedFrame frame;
    bool presented = false;
    std::optional<GstreamerDecodedFrame> into_unpresented() &&;
};

// What the viewer is taken to be seeing; playback pacing is computed from it.
struct FramePresentation {
    std::optional<GstreamerDecodedFrame> frame;
    base::Duration position;
    base::Instant anchor_instant;
    base::Duration anchor_position;
    uint32_t pending_loop_wraps = 0;

    void accept(GstreamerDecodedFrame f, base::Instant now);
};

// GStreamer flow returns the appsink callback passes on.
enum class HandoffFlow : int { Ok = 0, Error = -5 };

// The delivery-trace hook of one sample; told the stamp a store assigned.
class HandoffTraceSample {
  public:
    virtual ~HandoffTraceSample() = default;
    virtual void accepted(std::optional<FramePublication> stamp) = 0;
};

inline constexpr std::string_view HANDOFF_LOCK_POISONED = "decoder frame handoff lock poisoned";

class LatestFrameHandoff {
  public:
    using WakeFn = std::function<void()>;

    static std::shared_ptr<LatestFrameHandoff> create(WakeFn wake,
                                                      const base::Clock* clock = nullptr);
    LatestFrameHandoff(WakeFn wake, const base::Clock* clock);

    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    const FramePlanePool& pool() const { return pool_; }

    HandoffFlow store(uint64_t generation, GstreamerDecodedFrame frame) {
        return store_measured(generation, std::move(frame), nullptr);
    }
    HandoffFlow store_measured(uint64_t generation, GstreamerDecodedFrame frame,
                               HandoffTraceSample* trace);

    template <class F>
    auto with_presentation(F&& action) {
        std::unique_lock lock(mutex_);
        base::PoisonFlag::Scope guard{poisoned_};
        return std::forward<F>(action)(state_.presentation);
    }

    base::Result<void> attach_sink(std::shared_ptr<DecodedFrameSink> sink);
    base::Result<void> land_current(GstreamerDecodedFormat expected, bool consider_presented,
                                    bool want_direct);
    bool delivers_directly() const { return direct_active_.load(); }
    void close_direct();
    std::optional<base::Duration> loop_off_position();

    base::Result<std::optional<GstreamerDecodedFrame>> take_latest();
    base::Result<std::optional<HandoffFrame>> try_take_latest();
    base::Result<std::optional<GstreamerDecodedFrame>> recv_latest_timeout(base::Duration timeout);
    base::Result<void> rearm_frame_wake(bool wake_if_pending);
    base::Result<void> clear();
    void clear_before_seek();

    bool frame_pending() const { return frame_pending_.load(); }
    bool publish_pixels() const { return publish_pixels_.load(); }
    void set_publish_pixels(bool v) { publish_pixels_.store(v); }

    // What a test needs to see of the state without racing it.
    struct Inspect {
        std::optional<uint64_t> woken_generation;
        bool has_frame = false;
        bool frame_presented = false;
        std::optional<std::tuple<GstreamerDecodedFormat, uint32_t, uint32_t>> direct_format;
        bool has_last_published = false;
        bool has_sink = false;
    };
    Inspect inspect() const;
    // Marks the state lock as left by a panicking holder.
    void poison_for_test() { poisoned_.set(); }

  private:
    struct HandoffState {
        FramePublicationSource publication;
        std::optional<uint64_t> woken_generation;
        std::optional<HandoffFrame> frame;
        FramePresentation presentation;
        std::optional<GstreamerDecodedFrame> last_published;
        std::shared_ptr<DecodedFrameSink> sink;
        std::optional<std::tuple<GstreamerDecodedFormat, uint32_t, uint32_t>> direct_format;
    };

    base::Instant now() const;
    base::Error poisoned_error() const;

    WakeFn wake_;
    const base::Clock* clock_;
    FramePlanePool pool_;
    mutable std::mutex mutex_;
    HandoffState state_;
    std::atomic<uint64_t> generation_{0};
    std::condition_variable ready_;
    std::atomic<bool> frame_pending_{false};
    std::atomic<bool> direct_active_{false};
    std::atomic<bool> publish_pixels_{true};
    base::PoisonFlag poisoned_;
};

}  // namespace vantrel::media::video
