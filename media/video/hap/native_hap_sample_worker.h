#pragma once
// The sample thread "vantrel-hap-samples" of one native HAP decoder: pulls raw
// HAP samples, judges them against the publication gate, the frame generation
// and the seek floor, parses them, paces them on a wall-clock anchor and hands
// them to the worker handoff. It never changes the pipeline's state.

#include <memory>
#include <mutex>
#include <optional>

#include "base/named_thread.h"
#include "base/time.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/native_hap_handoff.h"
#include "media/video/hap/native_hap_pressure.h"

namespace vantrel::media::video::hap {

// The target of a seek in flight: samples before it are tail evidence, not the
// landing.
class NativeHapSeekFloor {
  public:
    std::optional<base::Duration> target() const;
    void set(std::optional<base::Duration> target);

  private:
    mutable std::mutex mutex_;
    std::optional<base::Duration> target_;
};

inline constexpr base::Duration NATIVE_HAP_PULL_WAIT = base::Duration::from_millis(100);
inline constexpr base::Duration NATIVE_HAP_BACK_OFF_THRESHOLD = base::Duration::from_millis(95);
inline constexpr base::Duration NATIVE_HAP_WORKER_SLEEP = base::Duration::from_millis(5);
inline constexpr base::Duration NATIVE_HAP_PACING_RESET_JUMP = base::Duration::from_secs(2);
inline constexpr base::Duration NATIVE_HAP_LATENESS_THRESHOLD = base::Duration::from_millis(1);

enum class NativeHapSampleDecision : uint8_t { Publish, TailEvidence };

bool native_hap_worker_should_back_off(base::Duration elapsed);
bool native_hap_pull_timeout_context(base::Duration elapsed);
bool native_hap_seek_landing_matches(base::Duration floor, base::Duration time);
std::optional<NativeHapSampleDecision> native_hap_sample_publish_decision(
    bool publish_enabled, std::optional<base::Duration> floor, base::Duration media_time);

// A sample pulled while a seek moved the generation or closed publication: it
// is kept only when it belongs to that seek (its time is the floor, or its
// segment starts at the floor, the seek's target), as landing or tail
// evidence; none means it is dropped.
std::optional<NativeHapSampleDecision> native_hap_cross_dispatch_decision(
    std::optional<base::Duration> floor, base::Duration media_time,
    std::optional<base::Duration> segment_start);

struct NativeHapPacingAnchor {
    base::Instant instant;
    std::optional<base::Duration> time;
    uint64_t generation = 0;
};
bool native_hap_worker_pacing_should_reset(const NativeHapPacingAnchor& anchor, uint64_t generation,
                                           std::optional<base::Duration> previous,
                                           base::Duration time);
// Late when the frame is more than 1 ms behind its deadline.
NativeHapFrameLateness native_hap_lateness_class(std::optional<base::Duration> lateness);

enum class NativeHapPacketParseKind : uint8_t { Frame, Unsupported, ParseFailed };
struct NativeHapPacketParseOutcome {
    NativeHapPacketParseKind kind = NativeHapPacketParseKind::Frame;
    std::optional<HapFrame> frame;
    std::optional<NativeHapWorkerFailure> failure;
};
NativeHapPacketParseOutcome classify_native_hap_frame_for_handoff(Result<HapFrame> parsed);

class NativeHapSampleWorker {
  public:
    // Starts the thread over the appsink (a held reference) and the shared
    // state; while performance recording is on the thread also gets a pressure
    // probe over the packet queue and the appsink.
    static base::Result<NativeHapSampleWorker> start(
        GstElement* packet_queue, GstElement* appsink, GstreamerHapSampleParser parser,
        std::shared_ptr<NativeHapWorkerHandoff> handoff, std::shared_ptr<NativeHapSeekFloor> floor,
        std::shared_ptr<NativeHapPublicationGate> gate,
        std::optional<uint8_t> perf_slot = std::nullopt);
    NativeHapSampleWorker(NativeHapSampleWorker&&) noexcept = default;
    NativeHapSampleWorker& operator=(NativeHapSampleWorker&&) noexcept = default;
    // Shuts the gate down and joins the thread.
    ~NativeHapSampleWorker();

  private:
    NativeHapSampleWorker() = default;
    std::shared_ptr<NativeHapPublicationGate> gate_;
    std::optional<base::NamedThread<void>> thread_;
};

}  // namespace vantrel::media::video::hap
