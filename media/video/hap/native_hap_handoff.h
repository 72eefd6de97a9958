#pragma once
// How the native HAP decoder, its operation worker and its sample thread meet:
// the publication gate (a switch that parks the sample thread, and a frame
// generation that every seek, pause and flush advances) and the worker handoff
// (where the sample thread leaves frames, end of stream and failures, and from
// where frames reach the decoder's poll or, directly, the layer's frame sink).
// Work stamped with an older generation is dropped wherever it is met, so
// nothing pulled before a seek or pause is shown after it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/time.h"
#include "media/video/decoder.h"
#include "media/video/hap_frame.h"

namespace vantrel::media::video::hap {

struct NativeHapPublicationGateState {
    std::optional<uint64_t> seek_reopen_token;
    bool publish_enabled = true;
    bool shut_down = false;
};

class NativeHapPublicationGate {
  public:
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    void reset_for_seek();
    void set_publish_enabled(bool enabled);
    void arm_seek_reopen(uint64_t token);
    // Reopens only for the token that armed it; the operation worker calls it
    // when that seek command completes.
    void reopen_after_seek(uint64_t token);
    void revoke_seek_reopen();
    bool publish_enabled() const;
    bool publication_active() const;
    bool is_shut_down() const;
    void shut_down();
    // Parks while publication is off; `on_park` runs before the first wait.
    // Returns whether the gate is shut down.
    bool await_publication_with(const std::function<void()>& on_park);

    NativeHapPublicationGateState state() const;
    // Under the gate lock: when publication is active in `generation`, turns it
    // off, clears the token and runs `under_lock` (which may take the handoff
    // lock). Returns whether it did.
    bool close_if_current(uint64_t generation, const std::function<void()>& under_lock);

  private:
    friend struct NativeHapGateAccess;
    mutable std::mutex mutex_;
    NativeHapPublicationGateState state_;
    std::atomic<uint64_t> generation_{0};
    std::condition_variable cv_;
};

struct NativeHapWorkerFailure {
    std::string message;
    bool requires_reopen = false;
    static NativeHapWorkerFailure packet(std::string m) { return {std::move(m), false}; }
    static NativeHapWorkerFailure worker_unavailable(std::string m) { return {std::move(m), true}; }
    bool operator==(const NativeHapWorkerFailure&) const = default;
};

struct NativeHapPictureIdentity {
    uint64_t identity = 0;
    base::Duration pts;
    bool operator==(const NativeHapPictureIdentity&) const = default;
};

enum class NativeHapFrameLateness : uint8_t { Unpaced = 0, OnTime = 1, Late = 2 };

struct NativeHapPublishedFrame {
    HapFrame frame;
    uint64_t generation = 0;
    NativeHapFrameLateness lateness = NativeHapFrameLateness::Unpaced;
};

struct NativeHapSinkPublication {
    HapFrame frame;
    std::shared_ptr<DecodedFrameSink> sink;
    uint64_t sequence = 0;
    // None: not counted; some(flag): counted, flag = inside the benchmark epoch.
    std::optional<bool> count;
};

enum class NativeHapHandoffOutcome : uint8_t {
    Vacant,
    SupersededStaleGeneration,
    SupersededLate,
    SupersededOnTime,
    SupersededUnpaced,
};

struct NativeHapPublishRejected {};
struct NativeHapPublishQueued {
    NativeHapHandoffOutcome outcome;
    bool wake;
};
struct NativeHapPublishDirect {
    std::optional<NativeHapSinkPublication> publication;
    bool wake;
};
using NativeHapPublishResult =
    std::variant<NativeHapPublishRejected, NativeHapPublishQueued, NativeHapPublishDirect>;

struct NativeHapPresentation {
    std::optional<HapFrame> frame;
    std::optional<base::Instant> playback_start;
    uint32_t queued_laps = 0;
};

struct NativeHapTerminalOutput {
    NativeHapWorkerFailure failure;
    std::optional<NativeHapPublishedFrame> latest;
};

// The frame a HAP publication hands the sink: the handoff's frame unchanged.
VideoSnapshotPayload hap_snapshot_payload(const HapFrame& frame);

// Now minus the pts, or now itself when that would underflow the clock.
base::Instant native_hap_playback_start_for_visible_pts(base::Instant now, base::Duration pts);

class NativeHapWorkerHandoff {
  public:
    using Wake = std::function<void()>;
    using RecordDelivery = std::function<void(bool slot_present, uint8_t slot, bool epoch)>;

    NativeHapWorkerHandoff(HapFrame first_frame, base::Instant playback_start, Wake wake,
                           RecordDelivery record_delivery, std::optional<uint8_t> perf_slot,
                           const base::Clock& clock = base::SystemClock::instance());

    // Used by the sample thread.
    friend NativeHapPublishResult publish_timed_frame(NativeHapPublicationGate& gate,
                                                      NativeHapWorkerHandoff& handoff,
                                                      uint64_t generation, HapFrame frame,
                                                      NativeHapFrameLateness lateness);
    void deliver(NativeHapSinkPublication publication);
    void mark_end_of_stream(uint64_t generation);
    bool queue_terminal_failure(NativeHapWorkerFailure failure);
    void publish_terminal_failure(NativeHapWorkerFailure failure);
    void wake() const;

    // Used by the decoder.
    NativeHapPresentation presentation() const;
    void retain_frame(HapFrame frame);
    void rebase_playback(std::optional<base::Instant> start);
    void attach_sink(std::shared_ptr<DecodedFrameSink> sink);
    bool admits_directly(uint64_t generation) const;
    bool accounts_deliveries() const;
    bool close_direct_with_queued_lap();
    std::optional<NativeHapTerminalOutput> take_terminal_output();
    std::optional<NativeHapPublishedFrame> take_latest();
    bool clear_latest();
    bool reached_end_of_stream(uint64_t generation) const;
    void rearm_frame_wake();
    void adopt_frame(HapFrame frame, bool seek_pending);
    void queue_lap();
    base::Result<void> dispatch_with_reserved_lap(
        const std::function<base::Result<void>()>& dispatch);
    void retire_queued_laps();
    void offer_presentation(uint64_t generation, bool direct_admission, bool epoch_active);

  private:
    struct DirectWindow {
        uint64_t generation = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    struct State {
        std::optional<uint64_t> publication_generation;
        std::optional<uint64_t> publication_producer;
        uint64_t publication_ordinal = 0;
        std::optional<uint64_t> published_generation;
        std::optional<uint64_t> end_of_stream;
        std::optional<DirectWindow> direct_window;
        std::optional<NativeHapPictureIdentity> last_direct_picture;
        std::shared_ptr<DecodedFrameSink> sink;
        uint64_t sink_sequence = 0;
        std::optional<NativeHapPublishedFrame> latest;
        std::optional<HapFrame> retained;
        std::optional<base::Instant> playback_start;
        uint32_t queued_laps = 0;
        std::optional<NativeHapWorkerFailure> terminal_failure;
    };
    struct SinkOrder {
        uint64_t last_sequence = 0;
        std::optional<std::pair<NativeHapPictureIdentity, uint64_t>> counted_pending;
    };

    // Under the state lock; returns the displaced retained frame.
    std::optional<HapFrame> accept_locked(HapFrame frame);
    NativeHapSinkPublication publication_locked(const HapFrame& frame, std::optional<bool> count);

    mutable std::mutex state_mutex_;
    State state_;
    std::mutex order_mutex_;
    SinkOrder order_;
    Wake wake_;
    RecordDelivery record_delivery_;
    std::optional<uint8_t> perf_slot_;
    const base::Clock& clock_;
};

// A new producer id from the process-wide counter; none once it is exhausted.
std::optional<uint64_t> draw_native_hap_producer();

}  // namespace vantrel::media::video::hap
