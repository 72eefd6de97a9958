/*
 * Keeps one MIDI controller connected through probes that run on a worker, and turns its queued
 * input into actions. Each refresh takes a finished probe's outcome, applies it in `settle`, and
 * then lets `launch_due` start the next one: a connect while there is no controller, a presence
 * check while there is one. Only one probe is in flight at a time, held in `probe_`. `tick_need`
 * asks the same waiting questions as `launch_due`, so the two must change together, or the loop
 * ticks for nothing or misses a due probe.
 */
#include "ui/runtime/iced_midi_runtime.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"
#include "base/runtime_wake.h"

namespace vantrel::ui::runtime {

namespace midi = core::midi;
using core::app::SceneIndex;
using core::app::SlotIndex;

namespace {
constexpr std::string_view LOG_TARGET = "vantrel_ui::ui::iced_midi_runtime_actions";
}

// Lights stay at their default unless something sets them, so a missing scene or slot leaves its
// button or pad dark.
midi::ControllerLights controller_grid_lights(const core::app::ClipScenes& scenes,
                                              SceneIndex active_scene, size_t layer_count) {
    midi::ControllerLights lights;
    for (size_t s = 0; s < midi::CONTROLLER_SCENES; ++s) {
        const auto* bank = scenes.scene(SceneIndex(s));
        if (s == active_scene.get()) {
            lights.scenes[s] = midi::PadLight::Queued;
        } else if (bank &&
                   std::any_of(bank->slots().begin(), bank->slots().end(),
                               [](const auto& slot) { return slot.has_any_cell_source(); })) {
            lights.scenes[s] = midi::PadLight::Filled;
        }
    }
    const auto* bank = scenes.scene(active_scene);
    // An active scene past the controller's own scene buttons shows no cells: with scene 5 active,
    // only buttons of filled scenes light.
    if (!bank || active_scene.get() >= midi::CONTROLLER_SCENES) return lights;
    // Layers beyond the controller's rows are not shown, and rows beyond the layer count stay
    // dark.
    const size_t rows = std::min(layer_count, midi::CONTROLLER_LAYER_ROWS);
    for (size_t layer = 0; layer < rows; ++layer) {
        const base::LayerIndex l(layer);
        for (size_t col = 0; col < midi::CONTROLLER_COLUMNS; ++col) {
            const auto* slot = bank->slot(SlotIndex(col));
            if (!slot) continue;
            auto& light = lights.pads[layer][col];
            // The order is the priority: a cell that is loaded and also scheduled shows as
            // Playing, and Filled is left for a cell with a source that is neither. An empty
            // optional counts as no.
            if (slot->loaded_on_opt(l).value_or(false))
                light = midi::PadLight::Playing;
            else if (slot->scheduled_on_opt(l).value_or(false))
                light = midi::PadLight::Queued;
            else if (slot->has_source_truth_for_layer(l))
                light = midi::PadLight::Filled;
        }
    }
    return lights;
}

IcedMidiRuntime::IcedMidiRuntime()
    : IcedMidiRuntime(midi::granted_sequencer(), base::Instant::now(), &base::runtime_wake::wake,
                      midi::device_access_granted()) {}

// `device_access_` tests the member `sequencer_`, not the parameter, which has been moved from by
// then; this relies on `sequencer_` being declared first. Both deadlines start at `now`, so the
// first refresh may connect at once.
IcedMidiRuntime::IcedMidiRuntime(std::shared_ptr<midi::MidiSequencer> sequencer, base::Instant now,
                                 midi::MidiWake wake, bool device_access)
    : sequencer_(std::move(sequencer)),
      device_access_(device_access && sequencer_ != nullptr),
      wake_(wake),
      next_connect_(now),
      next_presence_(now) {
    start_port_watch();
}

// Without device access `ports_` stays null, which the other methods read as no watch, leaving
// probes to the timer.
void IcedMidiRuntime::start_port_watch() {
    if (!device_access_) return;
    std::function<void()> changed;
    if (wake_) changed = wake_;
    ports_ = sequencer_->watch_ports(std::move(changed));
    // Generations are counted per watch, so a replaced watch starts from zero again; any other
    // generation it reports then counts as news.
    ports_seen_ = 0;
}

bool IcedMidiRuntime::watching_ports() const {
    return ports_ && ports_->state() == midi::MidiPortWatch::State::Watching;
}

bool IcedMidiRuntime::ports_changed() const {
    return ports_ && ports_->generation() != ports_seen_;
}

// Nothing came or went since the last probe: a controller is still there, and
// a connect would find what the last one found. A failed probe, and the
// connect that closes a lost device's ports, still run on the timer.
bool IcedMidiRuntime::waits_for_port_news() const {
    if (!watching_ports() || ports_changed() || probe_failed_) return false;
    return controller_ || !reconnect_pending_;
}

IcedMidiRuntime::IcedMidiRuntime(IcedMidiRuntime&&) noexcept = default;
IcedMidiRuntime& IcedMidiRuntime::operator=(IcedMidiRuntime&&) noexcept = default;
IcedMidiRuntime::~IcedMidiRuntime() = default;

bool IcedMidiRuntime::has_pending_input() const {
    return controller_ && controller_->has_pending_messages();
}

// Fills in a recognised controller's default bindings only when there are none, so learned
// mappings survive a connect. A model without bindings returns before the trigger state and the
// status are touched.
void IcedMidiRuntime::load_layout_if_unmapped(core::app::ControllerModel model,
                                              values::MidiStatus& status,
                                              midi::MidiMappings& mappings) {
    if (mappings.mapping_count() > 0) return;
    mappings.replace_with_bindings(midi::controller_layout_bindings(model));
    if (mappings.mapping_count() == 0) return;
    triggers_.clear();
    status.layout_loaded(std::string(core::app::label(model)));
}

// Applies one probe outcome on the main thread. A presence outcome may retire the controller, and
// a connect outcome may install one.
void IcedMidiRuntime::settle(midi::MidiProbeOutcome outcome, values::MidiStatus& status,
                             midi::MidiMappings& mappings, base::Instant now) {
    if (auto* p = std::get_if<midi::MidiProbeOutcome::Presence>(&outcome.value)) {
        // `unchanged` carries either an error or a yes/no answer. An error says nothing about the
        // device, so the controller is kept and the check is repeated on the timer.
        probe_failed_ = !p->unchanged;
        if (!p->unchanged) {
            VLOG_WARN(LOG_TARGET, "Failed to check MIDI connection state: {}",
                      p->unchanged.error());
            return;
        }
        if (*p->unchanged) return;
        VLOG_WARN(LOG_TARGET, "MIDI device disconnected");
        // Moving both pointers out leaves them null, which marks the runtime as disconnected. The
        // ports are kept here until the next connect job takes them to be closed on the worker.
        retired_ = midi::RetiredPorts{std::move(output_), std::move(controller_)};
        // Makes the connect due now and exempt from waiting for port news. As
        // `refresh_midi_connection` calls `launch_due` after settling, it starts in the same
        // cycle.
        reconnect_pending_ = true;
        next_connect_ = now;
        triggers_.clear();
        mappings.cancel_learn();
        status.disconnected(mappings.mapping_count());
        published_ = std::pair(false, mappings.mapping_count());
        return;
    }
    auto& c = std::get<midi::MidiProbeOutcome::Connect>(outcome.value);
    probe_failed_ = !c.result;
    if (!c.result) {
        if (auto held = reconnect_log_.admit(c.result.error(), now))
            VLOG_WARN(LOG_TARGET, "MIDI reconnect failed: {}{}", c.result.error(),
                      base::repeated_suffix(*held));
        return;
    }
    reconnect_log_.clear();
    // A connect can succeed and still find no device. That is not a failure, so with a port watch
    // the next try waits for news.
    if (!*c.result) return;
    midi::MidiDevices devices = std::move(**c.result);
    VLOG_INFO(LOG_TARGET, "Connected to MIDI input device(s): {}", devices.controller->port_name());
    // Loaded before the status is published below, so that the mapping count shown already
    // includes the layout's bindings.
    if (devices.model) load_layout_if_unmapped(*devices.model, status, mappings);
    output_ = std::move(devices.output);
    // Input may have queued up before the controller is installed here; the wake brings the loop
    // back to drain it.
    if (devices.controller->has_pending_messages() && wake_) wake_();
    controller_ = std::move(devices.controller);
    next_presence_ = now + MIDI_PROBE_INTERVAL;
    published_ = std::pair(true, mappings.mapping_count());
    status.connected_to(controller_->port_name(), devices.model, mappings.mapping_count());
}

// Waiting for the sequencer's node to come, once the first connect found none.
// Ports of a lost device still to close are closed by a connect job first.
bool IcedMidiRuntime::waits_for_sequencer() const {
    // Without a node watch nothing is known about the sequencer, so this is false and the timer
    // keeps trying.
    return !controller_ && connect_tried_ && !retired_ && nodes_ && !nodes_->sequencer_present();
}

void IcedMidiRuntime::device_nodes_changed(base::Instant now) {
    // Only ever moves the deadline forward: a connect due in 1.5 s becomes due now, while one
    // already due stays as it is. With a controller present the presence timer is left alone.
    if (!controller_ && now < next_connect_) next_connect_ = now;
    // A watch that found no sequencer may find the one whose node just came.
    if (ports_ && ports_->state() == midi::MidiPortWatch::State::Failed) start_port_watch();
}

void IcedMidiRuntime::launch_due(base::Instant now) {
    std::expected<midi::PendingMidiProbe, std::string> launched = std::unexpected(std::string());
    if (!controller_) {
        if (now < next_connect_ || waits_for_sequencer() || waits_for_port_news()) return;
        // Noted before the worker starts, so a port change during the probe still differs
        // afterwards and leads to another look.
        if (ports_) ports_seen_ = ports_->generation();
        // The deadline moves before the launch is known to have worked, so a probe that cannot
        // start is retried after an interval instead of in every cycle.
        next_connect_ = now + MIDI_PROBE_INTERVAL;
        reconnect_pending_ = false;
        // From now on a missing sequencer node holds back further connects; the first one is tried
        // regardless.
        connect_tried_ = true;
        midi::RetiredPorts retired = retired_ ? std::move(*retired_) : midi::RetiredPorts{};
        retired_.reset();
        launched =
            midi::spawn_connect(device_access_ ? sequencer_ : nullptr, std::move(retired), wake_);
    } else {
        if (now < next_presence_ || waits_for_port_news()) return;
        if (ports_) ports_seen_ = ports_->generation();
        next_presence_ = now + MIDI_PROBE_INTERVAL;
        auto query = controller_->presence_query();
        if (output_) query.own_output = output_->own_port();
        launched =
            midi::spawn_presence(device_access_ ? sequencer_ : nullptr, std::move(query), wake_);
    }
    if (launched)
        probe_ = std::move(*launched);
    else
        VLOG_WARN(LOG_TARGET, "MIDI probe could not start: {}", launched.error());
}

bool IcedMidiRuntime::refresh_midi_connection(values::MidiStatus& status,
                                              midi::MidiMappings& mappings, base::Instant now) {
    // Quick exit while connected with nothing due. The published pair includes the mapping count,
    // so a newly learned binding still gets through to update the label.
    const size_t count = mappings.mapping_count();
    if (controller_ && !probe_ && now < next_presence_ && published_ == std::pair(true, count))
        return false;
    bool changed = false;
    if (probe_) {
        switch (probe_->state()) {
            case midi::PendingMidiProbe::State::Pending:
                break;
            case midi::PendingMidiProbe::State::Ended:
                probe_.reset();
                VLOG_WARN(LOG_TARGET, "MIDI probe ended without a result");
                break;
            case midi::PendingMidiProbe::State::Finished: {
                // The worker may hold the slot for an instant after storing its
                // outcome (closing its end): then the outcome is taken at the
                // next look, never dropped with the probe.
                auto outcome = probe_->take();
                if (!outcome) break;
                probe_.reset();
                // Settling can change several status fields along different paths, so the whole
                // status is compared with a copy.
                const values::MidiStatus before = status;
                settle(std::move(*outcome), status, mappings, now);
                changed = status != before;
                break;
            }
        }
    }
    if (!probe_) launch_due(now);
    const size_t after = mappings.mapping_count();
    // `|=` does not short-circuit, so the status is brought up to date even when settling has
    // already changed it.
    if (controller_)
        changed |= status.connected_to(controller_->port_name(), status.controller_model, after);
    else
        changed |= status.awaiting_connection("MIDI disconnected", after);
    published_ = std::pair(controller_ != nullptr, after);
    return changed;
}

void IcedMidiRuntime::refresh_controller_lights(const core::app::ClipScenes& scenes,
                                                SceneIndex active_scene, size_t layer_count) {
    // A controller can be connected without an output, as an unrecognised one is, and then there
    // are no lights to send.
    if (!output_) return;
    output_->show(controller_grid_lights(scenes, active_scene, layer_count));
}

std::vector<core::app::AppAction> IcedMidiRuntime::process_midi_messages(
    size_t layer_count, midi::MidiMappings& mappings, values::MidiStatus& status) {
    if (!controller_) return {};
    std::vector<midi::MidiMessage> taken;
    taken.reserve(midi::MIDI_DRAIN_PER_TICK);
    // The cap bounds the work of one tick: 1000 queued messages drain as 256, 256, 256 and 232.
    while (taken.size() < midi::MIDI_DRAIN_PER_TICK) {
        auto m = controller_->poll();
        if (!m) break;
        taken.push_back(*m);
    }
    if (taken.empty()) return {};
    auto outcome = midi::process_midi_messages_from_iter(taken, mappings, layer_count, triggers_);
    if (outcome.heard) status.activity_label = std::move(outcome.heard);
    // A burst larger than one drain spreads over the following ticks.
    if (has_pending_input() && wake_) wake_();
    if (!outcome.actions.empty() && base::perf::enabled()) {
        base::perf::record_event_count("midi.tick.actions", outcome.actions.size());
        base::perf::record_event("midi.tick.update_cycles");
    }
    // Set only when messages were taken; the early returns above leave the flag as it was. It must
    // be read before the actions are moved out.
    handled_without_dispatch_ = outcome.actions.empty();
    return std::move(outcome.actions);
}

// Tells the loop when to tick next for MIDI, or that it need not. A probe in flight needs no tick,
// since its worker was handed `wake_`.
std::optional<core::app::TickNeed> IcedMidiRuntime::tick_need(bool window_focused,
                                                              size_t mapping_count,
                                                              bool learning) const {
    // Without device access nothing can ever connect: an idle window stays idle.
    if (probe_ || !device_access_ || waits_for_sequencer() || waits_for_port_news())
        return std::nullopt;
    if (controller_) return core::app::TickNeed::at(next_presence_);
    // Without a controller, a timed reconnect needs a reason: a device just lost, existing
    // mappings, a learn under way or a focused window. An unfocused window with none of these asks
    // for no tick.
    if (reconnect_pending_ || mapping_count > 0 || learning || window_focused)
        return core::app::TickNeed::at(next_connect_);
    return std::nullopt;
}

}  // namespace vantrel::ui::runtime
