#pragma once
// What the application loop keeps between messages beside the control-window
// state: the crash-recovery state the launch installed, the autosave's dirty
// state, the frame timing, the frozen-layer watch, the settle instant and the
// window facts the subscriptions read. Main thread only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/app_action.h"
#include "core/app/tick_need.h"
#include "core/diagnostics/autosave.h"
#include "core/diagnostics/recovery_store.h"
#include "core/settings/settings_save_queue.h"
#include "core/update/update_check.h"
#include "media/prep/prepared_use.h"
#include "ui/effects/capture_run.h"
#include "ui/effects/help_controls.h"
#include "ui/output/output_state.h"
#include "ui/runtime/device_nodes.h"
#include "ui/values/message.h"

namespace vantrel::ui::effects {

// How the crash-recovery claim left the shell: a blocked workspace while a
// problem waits for the operator, else the active store lease.
class ShellRecoveryState {
  public:
    struct Blocked {
        core::diagnostics::RecoveryProblem problem;
        std::optional<core::diagnostics::RecoveryStoreLease> lease;
    };
    struct Active {
        core::diagnostics::RecoveryStoreLease lease;
        std::optional<core::diagnostics::RecoveryStoreLease>
            restored_claim;  // a restored session only
        bool restored_notice = false;
        bool kept_at_exit = false;
    };
    struct None {};

    ShellRecoveryState() = default;
    ShellRecoveryState(Blocked b) : value_(std::move(b)) {}
    ShellRecoveryState(Active a) : value_(std::move(a)) {}

    bool is_blocked() const { return std::holds_alternative<Blocked>(value_); }
    bool show_restored_notice() const {
        const auto* a = std::get_if<Active>(&value_);
        return a && a->restored_notice;
    }
    const Active* active() const { return std::get_if<Active>(&value_); }
    bool kept_at_exit() const {
        const auto* a = std::get_if<Active>(&value_);
        return a && a->kept_at_exit;
    }
    // The restore marker is gone: later snapshots carry no claim.
    void spend_claim() {
        if (auto* a = std::get_if<Active>(&value_)) a->restored_claim.reset();
    }
    void dismiss_restored_notice() {
        if (auto* a = std::get_if<Active>(&value_)) a->restored_notice = false;
    }
    const Blocked* blocked() const { return std::get_if<Blocked>(&value_); }

  private:
    std::variant<None, Blocked, Active> value_;
};

// The crash-recovery autosave's dirty state.
struct AutosaveRuntime {
    bool dirty = false;
    uint64_t generation = 0;
    bool in_flight = false;
    uint64_t admitted_generation = 0;
    base::Duration interval = base::Duration::from_secs(30);
    std::optional<base::Instant> last_attempt;

    void mark_dirty() {
        dirty = true;
        if (generation < std::numeric_limits<uint64_t>::max()) ++generation;
    }
    // None unless dirty and idle; then now when never attempted, else one
    // interval after the last attempt.
    std::optional<core::app::TickNeed> next_due() const;
    bool due_at(base::Instant now) const;
    void admit(base::Instant now) {
        in_flight = true;
        admitted_generation = generation;
        last_attempt = now;
    }
    // The answer for the admitted generation; dirty clears only after a
    // write that no later change overtook.
    void complete(uint64_t generation_answered, bool succeeded);
};

// One layer the frozen-layer watch follows between heal checks.
struct LayerProgress {
    base::LayerIndex layer{};
    base::Instant since;
    uint64_t revision = 0;
    bool reported = false;
    bool operator==(const LayerProgress&) const = default;
};

struct MeasuredFrameInterval {
    std::optional<float> estimate;  // seconds
    std::optional<base::Instant> last_interval_tick;
};

// The clean exit: why the last attempt stopped, and where it stands.
struct CleanExitLoopState {
    enum class FailureKind : uint8_t { ThumbnailCache, Preparation, Settings };
    struct Failure {
        FailureKind kind = FailureKind::Preparation;
        std::string message;
        bool operator==(const Failure&) const = default;
    };
    std::optional<Failure> failure;
    bool preparing = false;
    // Present while the exit waits for running saves: the skip-previews choice.
    std::optional<bool> awaiting_saves;
};

// What `--template`, `--play` and `--open-output` still have to do.
struct LaunchShowRun {
    struct Output {
        std::optional<std::string> display;  // none: the usual display
        bool operator==(const Output&) const = default;
    };
    std::optional<std::filesystem::path> template_path;
    // The token of the template open the run waits for.
    std::optional<uint64_t> opening;
    std::optional<Output> output;
    bool play = false;
    std::optional<base::Instant> started_at;
    std::optional<base::Instant> display_retry_at;
    std::optional<base::Instant> open_retry_at;
};

struct LoopState {
    ShellRecoveryState recovery;
    AutosaveRuntime autosave;
    // Orders this session's autosaves against its clean exit; the program runs
    // one session, so the process's gate. Must outlive the loop's workers.
    core::diagnostics::AutosaveGate* autosave_gate = &core::diagnostics::autosave_gate();
    MeasuredFrameInterval frame_interval;
    float nominal_frame_interval = 1.0f / 60.0f;
    std::vector<LayerProgress> frozen_watch;
    // Set by a background pass that found nothing new (a heal check that
    // repaired nothing, a live-source discovery that found the same list): the
    // message changed nothing the views show, so no view is built for it. Each
    // update clears it first.
    bool shown_unchanged = false;
    std::optional<base::Instant> settle_instant;
    bool window_focused = false;
    bool monitor_discovery_pending = false;
    bool live_source_refresh = false;
    // The kernel's device nodes, when inotify can watch them: a camera's node
    // that comes or goes starts a live-source pass, so the passes need no 2 s
    // timer once the first has answered, unless it listed sources that only a
    // pass finds (NDI senders). Absent, the timer runs as long as the refresh.
    std::shared_ptr<runtime::DeviceNodeWatch> device_nodes;
    bool live_source_passes_answered = false;
    bool live_sources_found_only_by_passes = false;
    // Some message other than a heal check ran since the last check: only
    // then can the retained state have drifted from what a rebuild gives.
    bool ran_since_heal_check = true;
    std::optional<std::string> last_dispatch_cycle_label;
    // The clean exit under way: its worker runs, then the loop ends.
    bool clean_exit_requested = false;
    CleanExitLoopState clean_exit;
    output::OutputLoopState output;
    std::optional<LaunchShowRun> launch_show;
    // The VIDEO argument of a start that recovery blocked, for when it is settled.
    std::optional<std::filesystem::path> deferred_video;
    // The legal acceptance on its worker.
    bool legal_accept_in_flight = false;
    // What the OSC clock intake of this tick asked for; the tick work runs it.
    std::vector<core::app::AppAction> tick_actions;
    // The output display the control window must be checked to be off, once.
    std::optional<std::string> control_window_check_owed;
    // What runs the update check on its worker (the program wires the HTTPS
    // check; absent, no check can start). The check gives up once `stopping`
    // is set, so the exit never waits on the network.
    std::function<core::update::UpdateCheckOutcome(const std::atomic<bool>& stopping)> update_check;
    // Set when the loop ends, before its workers are joined.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    // Checks prepared files against their receipts, on a worker (the program
    // wires the real check; absent, every check answers as interrupted).
    std::function<std::vector<media::prep::PreparedMediaVerification>(
        const std::vector<media::prep::PreparedMediaCheck>&)>
        verify_prepared_media;
    // The unattended capture run, when the launch admitted one.
    std::optional<CaptureRun> capture;
    // Drains the MIDI input into actions on each tick, when a MIDI input runs.
    std::function<std::vector<core::app::AppAction>(base::Instant)> midi_tick;
    // One live-source discovery pass, run on a worker (the program wires the
    // real pass; absent, no pass starts), and whether the only camera found
    // goes onto an empty first layer.
    std::function<values::LiveSourceDiscoveryOutcome()> live_source_discovery;
    bool camera_autostart = false;
    // Where the guide and the legal documents are written and what opens them
    // and the sample folder (the program wires the desktop's opener).
    HelpServices help;
};

}  // namespace vantrel::ui::effects
