/*
 * Updates the state the interface shows for MIDI, the output window, clean exit and background
 * discovery, and builds the texts that go with it. The MIDI connection methods report whether the
 * flag or status label changed. Discovery works as a pair: a refresh is admitted with a token, and
 * its completion counts only if it brings that token back.
 */
#include "ui/values/presentation.h"

#include <fmt/format.h>

#include "base/log.h"

namespace vantrel::ui::values {

std::string MidiMessage::describe() const {
    switch (kind) {
        case Kind::NoteOn:
            return fmt::format("Note On ch{} note {} vel {}", channel, number, value);
        case Kind::NoteOff:
            return fmt::format("Note Off ch{} note {} vel {}", channel, number, value);
        case Kind::ControlChange:
            return fmt::format("CC ch{} #{} = {}", channel, number, value);
        case Kind::PitchBend:
            return fmt::format("Pitch Bend ch{} value {}", channel, value);
    }
    // Reached only when kind holds none of the listed values; the description is then empty.
    return {};
}

namespace {
// "Pad" with 12 targets becomes "Pad • 12 mapped", so a new count alone changes the label.
std::string mapped_label(const std::string& text, uint64_t mapped) {
    return fmt::format("{} \u2022 {} mapped", text, mapped);
}
}  // namespace

bool MidiStatus::connected_to(const std::string& device,
                              std::optional<core::app::ControllerModel> model,
                              uint64_t mapped_targets) {
    // Must be read before the flag is overwritten on the next line.
    const bool flag_changed = !device_connected;
    device_connected = true;
    controller_model = model;
    // publish_label stands on the left so that it always runs; after the || a changed flag would
    // short-circuit it and leave the old label in place.
    return publish_label(mapped_label(device, mapped_targets)) || flag_changed;
}

// Leaves the activity text and controller model alone; disconnected() clears both before coming
// here.
bool MidiStatus::awaiting_connection(const std::string& text, uint64_t mapped_targets) {
    const bool flag_changed = device_connected;
    device_connected = false;
    return publish_label(mapped_label(text, mapped_targets)) || flag_changed;
}

bool MidiStatus::disconnected(uint64_t mapped_targets) {
    activity_label.reset();
    controller_model.reset();
    return awaiting_connection("MIDI disconnected", mapped_targets);
}

// Stores the label only when it differs, so repeating the same status returns false.
bool MidiStatus::publish_label(std::string label) {
    if (label == status_label) return false;
    status_label = std::move(label);
    return true;
}

void MidiStatus::layout_loaded(const std::string& layout_name) {
    activity_label = fmt::format("{} layout loaded", layout_name);
}

void MidiStatus::heard(const MidiMessage& message) {
    activity_label = message.describe();
}

void OutputLive::disable_retaining_lost_monitor(std::string status_text) {
    enabled = false;
    render_confirmed_flag = false;
    confirmed_override_generation.reset();
    // Nothing active means nothing to retain: an earlier lost id stays as it was.
    if (active_monitor) lost_monitor_id = std::move(active_monitor);
    // Still needed after the move above: a moved-from optional keeps holding a value until it is
    // reset.
    active_monitor.reset();
    applied_present_policy.reset();
    status = std::move(status_text);
}

void OutputLive::reopened(std::string monitor) {
    lost_monitor_id.reset();
    active_monitor = std::move(monitor);
    enabled = true;
}

// Unlike reopened(), this records the present policy and keeps any lost monitor id.
void OutputLive::attach_active_target(std::string monitor, uint8_t present_policy) {
    active_monitor = std::move(monitor);
    applied_present_policy = present_policy;
    enabled = true;
}

void OutputLive::detach_active_target() {
    active_monitor.reset();
    applied_present_policy.reset();
    reset_render_confirmation();
}

void OutputDiscovery::record_monitors(std::vector<OutputMonitorOption> found) {
    // Taken before the move, which may leave found empty.
    any_found = !found.empty();
    monitors = std::move(found);
}

std::string CleanExitFailure::log_text() const {
    switch (kind) {
        case Kind::ThumbnailCache:
            return fmt::format("Exit blocked while persisting thumbnail cache: {}", error);
        case Kind::RecoveryMarker:
            return fmt::format("Exit blocked while removing crash-recovery marker: {}", error);
        case Kind::Settings:
            break;
    }
    // Serves Settings and any kind value not listed above.
    return fmt::format("Exit blocked: {}", error);
}

void CleanExitState::fail(CleanExitFailure f) {
    in_progress = false;
    phase = FAILED;
    failure = std::move(f);
}

// Allows one request at a time, returning nothing while another is pending. Tokens skip 0: when
// the counter wraps, the next one is 1.
std::optional<uint64_t> DiscoveryRequest::admit() {
    if (pending) return std::nullopt;
    ++last_token;
    if (last_token == 0) last_token = 1;
    pending = last_token;
    return pending;
}

bool DiscoveryRequest::complete(uint64_t token) {
    // An empty pending never equals a token, so a late or repeated completion is refused. With 4
    // pending, token 3 returns false and 4 stays pending.
    if (pending != token) return false;
    pending.reset();
    return true;
}

std::optional<uint64_t> LiveSourceDiscovery::begin_refresh() {
    auto token = request.admit();
    // Only the very first refresh shows as running; later ones keep the previous Finished or
    // Degraded status until they complete.
    if (token && status.kind == LiveSourceDiscoveryStatus::Kind::NotYet)
        status.kind = LiveSourceDiscoveryStatus::Kind::FirstRunning;
    return token;
}

bool LiveSourceDiscovery::apply_completion(uint64_t token, const std::vector<std::string>& notices,
                                           base::Instant now) {
    // Comes first so that a stale completion changes neither the status nor the log state.
    if (!request.complete(token)) return false;
    if (notices.empty()) {
        status = {LiveSourceDiscoveryStatus::Kind::Finished, {}};
        degraded_log.clear();
        return true;
    }
    std::string joined;
    for (const auto& n : notices) {
        if (!joined.empty()) joined += "; ";
        joined += n;
    }
    // The log gate decides only whether a warning is written; the status below is updated either
    // way.
    if (auto held = degraded_log.admit(joined, now))
        VLOG_WARN("vantrel_ui::ui::iced_shell_types", "Live-source discovery degraded: {}{}",
                  joined, base::repeated_suffix(*held));
    // joined is moved only here because the warning above still reads it.
    status = {LiveSourceDiscoveryStatus::Kind::Degraded, std::move(joined)};
    return true;
}

}  // namespace vantrel::ui::values
