#pragma once
// Everything the control window has promised to do later: the quantized launch
// waiting on each layer, a quantized scene switch, quantized restarts, and the
// rate limit and slider display of scrubbing.

#include <optional>
#include <string_view>
#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_index.h"
#include "core/app/deck_types.h"
#include "core/app/sequence.h"
#include "core/app/tempo_engine.h"
#include "core/app/tick_need.h"

namespace vantrel::core::app {

enum class PendingTriggerKind { Launch, AutopilotLaunch, SequencePreload, SequenceCut };

struct PendingLayerTrigger {
    PendingTriggerKind kind = PendingTriggerKind::Launch;
    SequenceCue cue;
    ResolvedCellSource source;
    base::Instant due;
    ClipCellRef cell;

    bool is_sequence() const {
        return kind == PendingTriggerKind::SequencePreload ||
               kind == PendingTriggerKind::SequenceCut;
    }
    // Operator and autopilot launches follow the tempo clock; sequence cuts do not.
    bool follows_tempo() const { return !is_sequence(); }
    bool operator==(const PendingLayerTrigger&) const = default;
};

struct PendingSceneSwitch {
    base::Instant due;
    SceneIndex scene;
    // Dismiss the queued status notice when the switch fires.
    bool dismiss_notice = false;
    bool operator==(const PendingSceneSwitch&) const = default;
};

struct PendingRestart {
    std::optional<base::Instant> due;
    QuantizedRestart quantization = QuantizedRestart::Beat;
    bool operator==(const PendingRestart&) const = default;
};

inline constexpr base::Duration SCRUB_LANDED_TOLERANCE = base::Duration::from_millis(100);
inline constexpr base::Duration SCRUB_LANDED_HOLD = base::Duration::from_millis(150);
inline constexpr base::Duration SCRUB_TIMEOUT = base::Duration::from_secs(1);
inline constexpr base::Duration SCRUB_INTERVAL_NATIVE_HAP = base::Duration::from_millis(33);
inline constexpr base::Duration SCRUB_INTERVAL_DEFAULT = base::Duration::from_millis(50);

// |landed - target| <= 100 ms; never without a landed position.
bool target_landed(std::optional<base::Duration> landed, base::Duration target);

// The seek pacing: the override when set, else 33 ms when native HAP scrubbing is
// in force (mode Forced, or Auto with renderer support), else 50 ms.
base::Duration scrub_dispatch_interval(std::optional<base::Duration> override_interval,
                                       bool native_hap_scrubbing);
// The override's text form: trimmed unsigned milliseconds with an optional "+",
// clamped to 16..100; nothing when missing or unreadable.
std::optional<base::Duration> parse_scrub_interval_override(std::optional<std::string_view> text);

struct ScrubDisplaySession {
    std::optional<base::Duration> target;
    std::optional<base::Instant> requested_at;
    bool landed = false;
    bool hold = false;

    void observe_position(std::optional<base::Duration> position);
    bool clears_on_landing() const { return !hold; }
    base::Duration hold_duration() const;
    void reset() { *this = ScrubDisplaySession{}; }
    bool operator==(const ScrubDisplaySession&) const = default;
};

struct ScrubDisplayDecision {
    enum class Kind { OverrideApplied, ClearedLanded, ClearedTimeout };
    Kind kind;
    base::Duration difference;
    bool operator==(const ScrubDisplayDecision&) const = default;
};

std::optional<base::Instant> display_deadline(ScrubDisplaySession& session,
                                              std::optional<base::Duration> position);
std::optional<ScrubDisplayDecision> classify_scrub_display_decision(
    ScrubDisplaySession& session, std::optional<base::Duration> position, base::Instant now);
std::optional<ScrubDisplayDecision> advance_scrub_display(ScrubDisplaySession& session,
                                                          std::optional<base::Duration> position,
                                                          base::Instant now);

struct ScrubIntent {
    // The target was already reached: the session cleared and nothing is sent.
    bool already_landed = false;
    // For diagnostics: time since the previous request and jump from its target.
    std::optional<base::Duration> since_previous;
    std::optional<base::Duration> jump;
    bool operator==(const ScrubIntent&) const = default;
};

// When a launch of this mode is due: none for Immediate, else the next beat or bar.
std::optional<base::Instant> launch_due_time(const TempoEngine& tempo, ClipLaunchMode mode,
                                             base::Instant now, float bpm);
// A quantized restart's due instant: the next beat or the next bar.
base::Instant restart_due_time(const TempoEngine& tempo, QuantizedRestart quantization,
                               base::Instant now, float bpm);

class LaunchSchedule {
  public:
    explicit LaunchSchedule(size_t layer_count = 4);

    // Pending launches.
    const std::optional<PendingLayerTrigger>* trigger(base::LayerIndex layer) const {
        return triggers_.get(layer);
    }
    void queue_trigger(base::LayerIndex layer, PendingLayerTrigger trigger);
    void cancel_trigger(base::LayerIndex layer);
    void cancel_sequence_cue(base::LayerIndex layer);
    void cancel_autopilot_trigger(base::LayerIndex layer);
    void claim_autopilot_trigger(base::LayerIndex layer);
    std::optional<ClipCellRef> replace_matched_trigger_source(
        base::LayerIndex layer, const std::filesystem::path& new_path);

    // Scene switch.
    std::optional<PendingSceneSwitch> scene_switch() const { return scene_switch_; }
    std::optional<PendingSceneSwitch> valid_scene_switch() const;
    void queue_scene(PendingSceneSwitch sw) { scene_switch_ = sw; }
    void cancel_scene() { scene_switch_.reset(); }

    // Restarts.
    const PendingRestart* restart(base::LayerIndex layer) const { return restarts_.get(layer); }
    void queue_restart(base::LayerIndex layer, base::Instant due, QuantizedRestart quantization);
    void cancel_restart(base::LayerIndex layer);

    void schedule_clip_launch(base::LayerIndex layer, PendingLayerTrigger trigger);
    void schedule_quantized_restart(base::LayerIndex layer, base::Instant due,
                                    QuantizedRestart quantization);
    void clear_layer_conflicts(base::LayerIndex layer);
    void clear_launches();

    // Tempo moves.
    void shift_deadlines(const NearestBeat& shift);
    void reschedule_for_bpm_change(std::optional<base::Instant> paused_at, base::Instant now,
                                   float old_bpm, float new_bpm);
    std::optional<base::Instant> next_launch_deadline(bool paused) const;

    // Scrubbing. The interval is the caller's pacing (scrub_dispatch_interval).
    void set_scrub_interval(base::Duration interval) { scrub_interval_ = interval; }
    base::Duration scrub_interval() const { return scrub_interval_; }
    ScrubIntent record_scrub_intent(base::LayerIndex layer, base::Duration target,
                                    std::optional<base::Duration> landed, bool hold,
                                    base::Instant now);
    bool dispatch_scrub_or_defer(base::LayerIndex layer, base::Duration target, base::Instant now);
    std::optional<base::Duration> take_due_scrub(base::LayerIndex layer, base::Instant now);
    void note_scrub_dispatched(base::LayerIndex layer, base::Instant now);
    std::optional<TickNeed> pending_scrub_dispatch_deadline() const;
    std::optional<base::Duration> release_scrub(base::LayerIndex layer, base::Instant now);
    void discard_stale_scrub(base::LayerIndex layer);

    std::optional<base::Duration> pending_scrub(base::LayerIndex layer) const;
    // How many layers the scrub records cover.
    size_t scrub_tracking_len() const { return pending_scrubs_.size(); }
    std::optional<base::Instant> last_scrub_dispatch(base::LayerIndex layer) const;
    ScrubDisplaySession* scrub_display(base::LayerIndex layer);
    const ScrubDisplaySession* scrub_display(base::LayerIndex layer) const;

  private:
    void cover_scrub_layer(base::LayerIndex layer);
    template <class F>
    void for_each_tempo_deadline(F&& f);

    base::LayerValues<std::optional<PendingLayerTrigger>> triggers_;
    std::optional<PendingSceneSwitch> scene_switch_;
    base::LayerValues<PendingRestart> restarts_;
    std::vector<std::optional<base::Duration>> pending_scrubs_;
    std::vector<std::optional<base::Instant>> last_scrub_dispatch_;
    std::vector<ScrubDisplaySession> scrub_sessions_;
    base::Duration scrub_interval_ = SCRUB_INTERVAL_DEFAULT;
};

}  // namespace vantrel::core::app
