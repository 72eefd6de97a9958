/*
 * Forwards slot and cadence events into the capture run's traces through one process-wide recorder
 * pointer. install_capture_frame_trace publishes the forwarding recorder only when the capture
 * traces windows or cadence. Slots then fetch it with frame_trace and call it through the
 * interface. Until a recorder is installed the pointer is null, so callers have to check it.
 */
#include "render/program/frame_trace.h"

#include <atomic>
#include <limits>

#include "base/perf/capture.h"

namespace vantrel::render::program {

namespace {
std::atomic<FrameTraceRecorder*> g_recorder{nullptr};

namespace capture = base::perf::capture;
namespace wt = capture::window_trace;

// The slots' rows into the capture run's own traces.
class CaptureFrameTrace final : public FrameTraceRecorder {
  public:
    std::optional<base::Instant> window_clock() override { return wt::clock(); }
    void window_record(std::optional<uint64_t> window, const WindowTraceEvent& e) override {
        // One instant serves as both start and end, so each event is a point in time. An event
        // without a window is recorded under id 0.
        const auto now = base::Instant::now();
        const uint64_t id = window.value_or(0);
        switch (e.kind) {
            case WindowTraceKind::SlotArmed:
                wt::record(id, wt::SlotArmed{e.slot, e.revision}, now, now);
                break;
            case WindowTraceKind::SlotPublished:
                wt::record(id, wt::SlotPublished{e.slot, e.revision}, now, now);
                break;
            case WindowTraceKind::SlotWake:
                wt::record(id, wt::SlotWake{e.slot, e.revision}, now, now);
                break;
            case WindowTraceKind::WakeChecked:
                wt::record(id, wt::WakeChecked{e.changed}, now, now);
                break;
        }
    }
    uint64_t allocate_slot() override {
        // A compare-exchange loop instead of fetch_add, which would wrap past the maximum and hand
        // out old identities again. A failed exchange reloads `current`, so the limit is checked
        // anew on each try.
        uint64_t current = next_.load(std::memory_order_relaxed);
        do {
            if (current == std::numeric_limits<uint64_t>::max()) {
                wt::invalidate("slot_identity_exhausted");
                return 0;
            }
        } while (!next_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
        return current;
    }
    std::optional<base::Instant> cadence_clock() override {
        return capture::cadence_trace::clock();
    }
    void cadence_record(std::string_view stage, const CadenceFrameId& frame, base::Instant started,
                        base::Instant ended) override {
        // Source goes before producer, the reverse of their order in CadenceFrameId. Both are
        // uint64_t, so the compiler would not notice a swap.
        capture::cadence_trace::record(stage, frame.source, frame.producer, frame.ordinal, started,
                                       ended);
    }

  private:
    std::atomic<uint64_t> next_{1};
};
}  // namespace

void install_frame_trace(FrameTraceRecorder* recorder) {
    // Release pairs with the acquire load in frame_trace, so a thread that sees the pointer also
    // sees the constructed recorder.
    g_recorder.store(recorder, std::memory_order_release);
}

FrameTraceRecorder* frame_trace() {
    return g_recorder.load(std::memory_order_acquire);
}

void install_capture_frame_trace() {
    auto* c = capture::process_capture();
    if (!c || (!c->window_trace_on() && !c->cadence_trace_on())) return;
    // Static storage keeps the recorder alive until exit. A repeated call installs the same
    // object, so slot identities carry on instead of restarting at 1.
    static CaptureFrameTrace recorder;
    install_frame_trace(&recorder);
}

}  // namespace vantrel::render::program
