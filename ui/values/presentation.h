#pragma once
// Presentation records of the control window: MIDI status line, program output
// state, discovered displays, the clean-exit flow and the discovery tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/repeated_line.h"
#include "core/app/control_target.h"

namespace vantrel::ui::values {

// A heard MIDI message, described in the status line.
struct MidiMessage {
    enum class Kind : uint8_t { NoteOn, NoteOff, ControlChange, PitchBend };
    Kind kind = Kind::NoteOn;
    uint8_t channel = 0;  // 1-based as shown
    uint8_t number = 0;   // note or controller
    int32_t value = 0;    // velocity, control value or bend
    std::string describe() const;
};

struct MidiStatus {
    std::string status_label;
    std::optional<std::string> activity_label;
    bool device_connected = false;
    std::optional<core::app::ControllerModel> controller_model;
    bool operator==(const MidiStatus&) const = default;

    bool is_connected() const { return device_connected; }
    // Each setter reports whether the visible state changed.
    bool connected_to(const std::string& device, std::optional<core::app::ControllerModel> model,
                      uint64_t mapped_targets);
    bool awaiting_connection(const std::string& text, uint64_t mapped_targets);
    bool disconnected(uint64_t mapped_targets);
    bool publish_label(std::string label);
    void layout_loaded(const std::string& layout_name);
    void heard(const MidiMessage& message);
};

// Program output: on, live on a monitor, or lost with the monitor kept for reopening.
struct OutputLive {
    std::optional<uint64_t> confirmed_override_generation;
    std::string status;
    std::optional<std::string> active_monitor;
    std::optional<std::string> lost_monitor_id;
    bool enabled = false;
    bool render_confirmed_flag = false;
    std::optional<uint8_t> applied_present_policy;
    bool operator==(const OutputLive&) const = default;

    void disable_retaining_lost_monitor(std::string status_text);
    bool render_confirmed() const { return render_confirmed_flag; }
    void mark_render_confirmed() { render_confirmed_flag = true; }
    void reset_render_confirmation() {
        render_confirmed_flag = false;
        confirmed_override_generation.reset();
    }
    const std::optional<std::string>& lost_monitor() const { return lost_monitor_id; }
    // Output came back on `monitor`: the lost id is forgotten.
    void reopened(std::string monitor);
    void clear_lost_monitor() { lost_monitor_id.reset(); }
    void rebind_active_monitor(std::string monitor) { active_monitor = std::move(monitor); }
    void show_status(std::string text) { status = std::move(text); }
    void attach_active_target(std::string monitor, uint8_t present_policy);
    void detach_active_target();
};

struct OutputMonitorOption {
    std::string id;
    std::string label;
    bool operator==(const OutputMonitorOption&) const = default;
};

struct OutputDiscovery {
    std::vector<OutputMonitorOption> monitors;
    bool any_found = false;
    uint32_t loss_strikes = 0;

    void record_monitors(std::vector<OutputMonitorOption> found);
    void record_loss_strike() { ++loss_strikes; }
    void clear_loss_strikes() { loss_strikes = 0; }
};

struct CleanExitFailure {
    // Settings: a settings save of the exit failed.
    enum class Kind : uint8_t { ThumbnailCache, RecoveryMarker, Settings };
    Kind kind = Kind::Settings;
    std::string error;
    bool operator==(const CleanExitFailure&) const = default;
    // The log line of the failure.
    std::string log_text() const;
};

struct CleanExitState {
    static constexpr uint8_t IDLE = 0, SAVING = 1, FAILED = 2, PREPARING = 3, PREPARED = 4;
    std::optional<CleanExitFailure> failure;
    bool in_progress = false;
    uint8_t phase = IDLE;

    void begin() {
        in_progress = true;
        phase = SAVING;
    }
    bool wait_for_saves() const { return in_progress && phase == SAVING; }
    void begin_preparation() { phase = PREPARING; }
    void prepared() { phase = PREPARED; }
    void fail(CleanExitFailure f);
    bool is_blocked() const { return phase == FAILED && failure.has_value(); }
};

// Token scheme of the two discoveries: one pending request, 64-bit tokens that
// skip zero when they wrap; a completion with another token is stale.
struct DiscoveryRequest {
    std::optional<uint64_t> pending;
    uint64_t last_token = 0;

    // The new token, or none while a request is pending.
    std::optional<uint64_t> admit();
    // True when `token` is the pending one; the request is then finished.
    bool complete(uint64_t token);
};

struct LiveSourceDiscoveryStatus {
    enum class Kind : uint8_t { NotYet, FirstRunning, Finished, Degraded };
    Kind kind = Kind::NotYet;
    std::string notice;  // Degraded
    bool operator==(const LiveSourceDiscoveryStatus&) const = default;
};

struct LiveSourceDiscovery {
    DiscoveryRequest request;
    LiveSourceDiscoveryStatus status;
    // A backend that is missing (no NDI runtime) fails every pass alike.
    base::RepeatedLine degraded_log{base::REPEATED_WARNING_INTERVAL};

    // Admits a refresh; the caller starts one discovery worker with the token.
    std::optional<uint64_t> begin_refresh();
    // Applies a completion when its token is the pending one; the backends'
    // notices are joined with "; ".
    bool apply_completion(uint64_t token, const std::vector<std::string>& notices,
                          base::Instant now = base::Instant::now());
};

}  // namespace vantrel::ui::values
