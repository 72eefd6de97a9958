#pragma once
// The control window's MIDI: the connection kept alive through the
// "midi-probe" worker, the per-tick drain of the input queue into actions,
// the status line and the lights of a recognised pad controller. Main thread
// only; nothing here waits on the sequencer.

#include <memory>
#include <optional>
#include <vector>

#include "base/repeated_line.h"
#include "base/time.h"
#include "core/app/app_action.h"
#include "core/app/clip_bank.h"
#include "core/app/tick_need.h"
#include "core/midi/controller_layouts.h"
#include "core/midi/devices.h"
#include "core/midi/midi_mappings.h"
#include "core/midi/probe.h"
#include "core/midi/runtime_policy.h"
#include "ui/runtime/device_nodes.h"
#include "ui/values/presentation.h"

namespace vantrel::ui::runtime {

inline constexpr base::Duration MIDI_PROBE_INTERVAL = base::Duration::from_secs(2);

// The lights of the deck: scene buttons and the active scene's cells.
core::midi::ControllerLights controller_grid_lights(const core::app::ClipScenes& scenes,
                                                    core::app::SceneIndex active_scene,
                                                    size_t layer_count);

class IcedMidiRuntime {
  public:
    // The process's device access, as the entry granted it before the first runtime.
    IcedMidiRuntime();
    // Without device access no probe thread starts and the sequencer is never asked.
    IcedMidiRuntime(std::shared_ptr<core::midi::MidiSequencer> sequencer, base::Instant now,
                    core::midi::MidiWake wake, bool device_access = true);
    IcedMidiRuntime(IcedMidiRuntime&&) noexcept;
    IcedMidiRuntime& operator=(IcedMidiRuntime&&) noexcept;
    ~IcedMidiRuntime();

    // Once per update cycle: settles the probe in flight, launches the due
    // one, publishes the status. True when the status changed.
    bool refresh_midi_connection(values::MidiStatus& status, core::midi::MidiMappings& mappings,
                                 base::Instant now);
    // After the connection refresh: the controller's lights, changes only.
    void refresh_controller_lights(const core::app::ClipScenes& scenes,
                                   core::app::SceneIndex active_scene, size_t layer_count);
    // The tick drain: at most 256 messages into actions; the status line's
    // heard text follows the last message.
    std::vector<core::app::AppAction> process_midi_messages(size_t layer_count,
                                                            core::midi::MidiMappings& mappings,
                                                            values::MidiStatus& status);

    bool has_midi_connection() const { return controller_ != nullptr; }
    const core::midi::MidiController* controller() const { return controller_.get(); }
    bool has_pending_input() const;
    bool has_controller_output() const { return output_ != nullptr; }
    bool probe_in_flight() const { return probe_.has_value(); }
    std::optional<core::app::TickNeed> tick_need(bool window_focused, size_t mapping_count,
                                                 bool learning) const;

    // The kernel's device nodes, when they can be watched: without the
    // sequencer's node no connect can succeed, so none is tried (and no tick
    // asked for) until it comes; a sound node that comes or goes is looked at
    // at once.
    void watch_device_nodes(std::shared_ptr<const DeviceNodeWatch> nodes) {
        nodes_ = std::move(nodes);
    }
    void device_nodes_changed(base::Instant now);
    // Whether the sequencer's port watch tells of new and lost ports, so that
    // neither the reconnect nor the presence check runs on the 2 s timer.
    bool watching_ports() const;

    void load_layout_if_unmapped(core::app::ControllerModel model, values::MidiStatus& status,
                                 core::midi::MidiMappings& mappings);
    void clear_midi_trigger_state_after_authoritative_mapping_replace() { triggers_.clear(); }
    const core::midi::TriggerState& trigger_state() const { return triggers_; }
    // The last drain took messages but dispatched nothing; read once.
    bool take_handled_without_dispatch() { return std::exchange(handled_without_dispatch_, false); }

  private:
    void settle(core::midi::MidiProbeOutcome outcome, values::MidiStatus& status,
                core::midi::MidiMappings& mappings, base::Instant now);
    void launch_due(base::Instant now);
    bool waits_for_sequencer() const;
    void start_port_watch();
    bool ports_changed() const;
    bool waits_for_port_news() const;

    std::shared_ptr<core::midi::MidiSequencer> sequencer_;
    bool device_access_ = false;
    core::midi::MidiWake wake_ = nullptr;
    std::unique_ptr<core::midi::MidiController> controller_;
    std::unique_ptr<core::midi::ControllerOutput> output_;
    std::optional<core::midi::PendingMidiProbe> probe_;
    std::optional<core::midi::RetiredPorts> retired_;
    base::Instant next_connect_;
    bool reconnect_pending_ = false;
    bool connect_tried_ = false;
    std::shared_ptr<const DeviceNodeWatch> nodes_;
    std::unique_ptr<core::midi::MidiPortWatch> ports_;
    // The watch's generation when the last probe was launched.
    uint64_t ports_seen_ = 0;
    // The last probe failed: it is tried again on the timer, news or not.
    bool probe_failed_ = false;
    base::Instant next_presence_;
    std::optional<std::pair<bool, size_t>> published_;
    core::midi::TriggerState triggers_;
    bool handled_without_dispatch_ = false;
    // Without a sequencer every reconnect fails alike.
    base::RepeatedLine reconnect_log_{base::REPEATED_WARNING_INTERVAL};
};

}  // namespace vantrel::ui::runtime
