#pragma once
// The "midi-probe" worker: every sequencer call that can block (connecting,
// listing, presence checks, closing retired ports) runs on it, one job at a
// time, and hands its outcome back through a one-shot channel that the main
// thread reads without waiting.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/midi/devices.h"

namespace vantrel::core::midi {

// Ports taken out of service; the next connect job closes them on its worker.
struct RetiredPorts {
    std::unique_ptr<ControllerOutput> output;
    std::unique_ptr<MidiController> controller;
};

struct MidiProbeOutcome {
    struct Connect {
        std::expected<std::optional<MidiDevices>, std::string> result;
    };
    struct Presence {
        std::expected<bool, std::string> unchanged;
    };
    std::variant<Connect, Presence> value;
};

class PendingMidiProbe {
  public:
    struct Slot;
    enum class State : uint8_t { Pending, Finished, Ended };

    explicit PendingMidiProbe(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    static PendingMidiProbe finished(MidiProbeOutcome outcome);

    // Never waits: a worker that is storing its outcome right now reads as
    // pending until the next look.
    State state() const;
    // The outcome, once finished; taken once.
    std::optional<MidiProbeOutcome> take();

  private:
    std::shared_ptr<Slot> slot_;
};

using MidiWake = void (*)();

// Starts the worker. With no sequencer (no device access) nothing starts: the
// probe is already finished, a connect with no devices, a presence check
// unchanged.
std::expected<PendingMidiProbe, std::string> spawn_connect(std::shared_ptr<MidiSequencer> sequencer,
                                                           RetiredPorts retired, MidiWake wake);
std::expected<PendingMidiProbe, std::string> spawn_presence(
    std::shared_ptr<MidiSequencer> sequencer, MidiPresenceQuery query, MidiWake wake);

}  // namespace vantrel::core::midi
