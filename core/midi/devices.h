#pragma once
// The connected MIDI ports and the controller's light output, over a device
// layer the program supplies (the ALSA sequencer; tests give their own). The
// device layer is used only on the "midi-probe" worker; what it opens is
// handed to the main thread whole.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/midi/controller_layouts.h"
#include "core/midi/queue_policy.h"

namespace vantrel::core::midi {

// A sequencer port: "client:port" and its display name.
struct MidiPortIdentity {
    std::string id;
    std::string name;
    bool operator==(const MidiPortIdentity&) const = default;
};

struct MidiPresenceQuery {
    std::vector<std::string> connected_ids;
    // This program's own controller output, which is no input device.
    std::optional<MidiPortIdentity> own_output;
};

// True when the present input ports are exactly the connected ones, not
// counting our own output port.
bool midi_presence_unchanged(const MidiPresenceQuery& query,
                             const std::vector<MidiPortIdentity>& present);

// Open input: closing it (the destructor) stops its input thread.
class MidiInputConnection {
  public:
    virtual ~MidiInputConnection() = default;
};

class MidiOutputConnection {
  public:
    virtual ~MidiOutputConnection() = default;
    virtual std::expected<void, std::string> send(std::span<const uint8_t> message) = 0;
};

class MidiController {
  public:
    explicit MidiController(std::shared_ptr<SharedMidiQueue> queue) : queue_(std::move(queue)) {}
    void add(std::unique_ptr<MidiInputConnection> connection, MidiPortIdentity port);

    std::optional<MidiMessage> poll() { return queue_->pop(); }
    bool has_pending_messages() const { return !queue_->empty(); }
    // One port: its name; more: "{first} +{others}".
    std::string port_name() const;
    std::vector<std::string> port_names() const;
    const std::vector<MidiPortIdentity>& ports() const { return ports_; }
    size_t connection_count() const { return connections_.size(); }
    MidiPresenceQuery presence_query() const;
    const std::shared_ptr<SharedMidiQueue>& queue() const { return queue_; }

  private:
    std::shared_ptr<SharedMidiQueue> queue_;
    std::vector<std::unique_ptr<MidiInputConnection>> connections_;
    std::vector<MidiPortIdentity> ports_;
};

// The open output of a recognised controller. Dropping it sends the release
// messages.
class ControllerOutput {
  public:
    ControllerOutput(std::unique_ptr<MidiOutputConnection> connection, app::ControllerModel model,
                     MidiPortIdentity own_port);
    ~ControllerOutput();
    ControllerOutput(const ControllerOutput&) = delete;
    ControllerOutput& operator=(const ControllerOutput&) = delete;

    app::ControllerModel model() const { return model_; }
    const MidiPortIdentity& own_port() const { return own_port_; }
    // Sends the lights that changed since the last frame (all on the first).
    void show(const ControllerLights& lights);
    void send_all(const std::vector<ControllerMessage>& messages);

  private:
    std::unique_ptr<MidiOutputConnection> connection_;
    app::ControllerModel model_;
    MidiPortIdentity own_port_;
    std::optional<std::vector<ControllerMessage>> last_frame_;
};

struct MidiDevices {
    std::unique_ptr<MidiController> controller;
    std::unique_ptr<ControllerOutput> output;
    std::optional<app::ControllerModel> model;
};

// Input ports of other programs and devices that come or go, told as they
// happen, so that the connection is looked at then rather than on a timer.
// Its thread calls the `changed` it was given after each change.
class MidiPortWatch {
  public:
    enum class State { Starting, Watching, Failed };
    virtual ~MidiPortWatch() = default;
    virtual State state() const = 0;
    // Counts the changes; it becomes 1 when watching begins, since what came
    // before the watch is not known.
    virtual uint64_t generation() const = 0;
};

// The device layer.
class MidiSequencer {
  public:
    virtual ~MidiSequencer() = default;
    // None when this layer cannot watch its ports: the caller looks on its timer.
    virtual std::unique_ptr<MidiPortWatch> watch_ports(std::function<void()> changed) {
        (void)changed;
        return nullptr;
    }
    // Connects every input port to one queue (which calls `wake` per message),
    // and, for a recognised controller, its output. None: no input port.
    virtual std::expected<std::optional<MidiDevices>, std::string> open_devices(
        SharedMidiQueue::Wake wake) = 0;
    virtual std::expected<bool, std::string> check_presence(const MidiPresenceQuery& query) = 0;
};

// The output port to drive for a model among output ports: the best rank,
// the last listed among equals.
std::optional<size_t> choose_output_port(app::ControllerModel model,
                                         std::span<const MidiPortIdentity> ports);

// Device access for this process: the entry installs the sequencer once
// before the control window is built; without it no sequencer call is made.
void grant_device_access(std::shared_ptr<MidiSequencer> sequencer);
bool device_access_granted();
std::shared_ptr<MidiSequencer> granted_sequencer();

}  // namespace vantrel::core::midi
