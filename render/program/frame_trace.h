#pragma once
// The window and cadence traces the frame slots report into. The telemetry run
// installs a recorder while it traces; without one every clock reads "no time"
// and nothing is recorded, so the slots pay one atomic load.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time.h"

namespace vantrel::render::program {

enum class WindowTraceKind : uint8_t { SlotArmed, SlotPublished, SlotWake, WakeChecked };

struct WindowTraceEvent {
    WindowTraceKind kind = WindowTraceKind::SlotPublished;
    uint64_t slot = 0;
    uint64_t revision = 0;
    bool changed = false;  // WakeChecked only
    bool operator==(const WindowTraceEvent&) const = default;
};

struct CadenceFrameId {
    uint64_t producer = 0;
    uint64_t source = 0;
    unsigned __int128 ordinal = 0;
    bool operator==(const CadenceFrameId&) const = default;
};

class FrameTraceRecorder {
  public:
    virtual ~FrameTraceRecorder() = default;
    virtual std::optional<base::Instant> window_clock() = 0;
    virtual void window_record(std::optional<uint64_t> window, const WindowTraceEvent& event) = 0;
    // The next slot identity, from 1; 0 once exhausted (the recorder then
    // invalidates its trace with "slot_identity_exhausted").
    virtual uint64_t allocate_slot() = 0;
    virtual std::optional<base::Instant> cadence_clock() = 0;
    virtual void cadence_record(std::string_view stage, const CadenceFrameId& frame,
                                base::Instant started, base::Instant ended) = 0;
};

// The recorder must outlive every slot operation that may still read it.
void install_frame_trace(FrameTraceRecorder* recorder);
FrameTraceRecorder* frame_trace();
// Installs the recorder into the capture run's traces when the run traces.
void install_capture_frame_trace();

}  // namespace vantrel::render::program
