/*
 * Decides whether the connected ports still match those present, picks and drives a controller's
 * light output, and holds the process-wide sequencer. Lights pass from show() through led_frame
 * and changed_leds to send_all, with the last frame kept so that unchanged lights are not sent
 * again. The sequencer sits behind a mutex and is handed out as a shared pointer.
 */
#include "core/midi/devices.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/perf.h"

namespace vantrel::core::midi {

using app::ControllerModel;

namespace {
constexpr std::string_view OUTPUT_LOG_TARGET = "vantrel_core::midi::output";

// Guards access_cell; the three functions at the end of the file take it for each read or write.
std::mutex access_mutex;
std::shared_ptr<MidiSequencer> access_cell;
}  // namespace

bool midi_presence_unchanged(const MidiPresenceQuery& q,
                             const std::vector<MidiPortIdentity>& present) {
    const auto connected = [&](const std::string& id) {
        return std::find(q.connected_ids.begin(), q.connected_ids.end(), id) !=
               q.connected_ids.end();
    };
    std::vector<std::string> ids;
    for (const auto& p : present) {
        // Both id and name must match before a port is left out as our own, and a port we are
        // connected to as an input is counted in any case.
        const bool own = q.own_output && p.id == q.own_output->id && !connected(p.id) &&
                         p.name == q.own_output->name;
        if (!own) ids.push_back(p.id);
    }
    if (q.connected_ids.empty() || ids.empty() || ids.size() != q.connected_ids.size())
        return false;
    for (const auto& id : q.connected_ids)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return false;
    // The reverse check matters when ids repeat: connected {a, a} against present {a, b} passes
    // the size test and the loop above, and fails here on b.
    return std::all_of(ids.begin(), ids.end(), connected);
}

void MidiController::add(std::unique_ptr<MidiInputConnection> connection, MidiPortIdentity port) {
    connections_.push_back(std::move(connection));
    ports_.push_back(std::move(port));
}

std::string MidiController::port_name() const {
    if (ports_.empty()) return {};
    if (ports_.size() == 1) return ports_.front().name;
    return fmt::format("{} +{}", ports_.front().name, ports_.size() - 1);
}

std::vector<std::string> MidiController::port_names() const {
    std::vector<std::string> out;
    for (const auto& p : ports_) out.push_back(p.name);
    return out;
}

// `own_output` stays unset, as the controller knows just its inputs; the caller has to fill it in
// if an output is open.
MidiPresenceQuery MidiController::presence_query() const {
    MidiPresenceQuery q;
    for (const auto& p : ports_) q.connected_ids.push_back(p.id);
    return q;
}

ControllerOutput::ControllerOutput(std::unique_ptr<MidiOutputConnection> connection,
                                   ControllerModel model, MidiPortIdentity own_port)
    : connection_(std::move(connection)), model_(model), own_port_(std::move(own_port)) {}

ControllerOutput::~ControllerOutput() {
    // Runs before the members are destroyed, so the connection is still open for these last
    // messages.
    if (connection_) send_all(release_messages(model_));
}

void ControllerOutput::send_all(const std::vector<ControllerMessage>& messages) {
    for (const auto& m : messages) {
        // A failed send is logged and the remaining messages are still tried.
        if (auto sent = connection_->send(m); !sent)
            VLOG_WARN(OUTPUT_LOG_TARGET, "MIDI output send to {} failed: {}", label(model_),
                      sent.error());
    }
}

void ControllerOutput::show(const ControllerLights& lights) {
    auto frame = led_frame(model_, lights);
    const auto changed = changed_leds(last_frame_, frame);
    if (!changed.empty()) {
        const auto started = std::chrono::steady_clock::now();
        send_all(changed);
        if (base::perf::enabled())
            base::perf::record_duration_count(
                "midi.lights.send",
                base::Duration::from_nanos(
                    static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count())),
                changed.size());
    }
    // Moved last, because the comparison above needs the old frame; `changed` holds copies and
    // does not depend on it.
    last_frame_ = std::move(frame);
}

std::optional<size_t> choose_output_port(ControllerModel model,
                                         std::span<const MidiPortIdentity> ports) {
    std::optional<size_t> best;
    uint8_t best_rank = 0;
    for (size_t i = 0; i < ports.size(); ++i) {
        const auto rank = output_port_rank(model, ports[i].name);
        // `>=` makes the later port win a tie: ranks 1 and 1 choose index 1. Ports without a rank
        // are passed over.
        if (rank && (!best || *rank >= best_rank)) {
            best = i;
            best_rank = *rank;
        }
    }
    return best;
}

void grant_device_access(std::shared_ptr<MidiSequencer> sequencer) {
    std::lock_guard lock(access_mutex);
    // The first sequencer stays; a later call changes nothing.
    if (!access_cell) access_cell = std::move(sequencer);
}

bool device_access_granted() {
    std::lock_guard lock(access_mutex);
    return access_cell != nullptr;
}

std::shared_ptr<MidiSequencer> granted_sequencer() {
    std::lock_guard lock(access_mutex);
    // The copy is made under the lock and keeps the sequencer alive for the caller after the lock
    // is released.
    return access_cell;
}

}  // namespace vantrel::core::midi
