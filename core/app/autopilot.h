#pragma once
// Autopilot: a layer changes cells by itself after each clip ends or every 4 to
// 32 bars, through the operator's launch path. The decision per layer is a pure
// state machine; the runtime keeps one state and one failure record per layer.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_bank.h"
#include "core/app/clip_index.h"
#include "core/app/deck_types.h"
#include "core/app/tempo_engine.h"
#include "core/app/tick_need.h"

namespace vantrel::core::app {

inline constexpr base::Duration AUTOPILOT_HOLD = base::Duration::from_secs(10);
inline constexpr base::Duration AUTOPILOT_RETRY = base::Duration::from_secs(10);

// Taken once per tick.
struct AutopilotClock {
    base::Instant now;
    base::Instant next_bar;
    base::Duration beat;
    bool paused = false;

    static AutopilotClock from_tempo(const TempoEngine& tempo, base::Instant now, float bpm) {
        return AutopilotClock{now, tempo.schedule_time(now, true, bpm), beat_duration(bpm),
                              tempo.is_paused()};
    }
    bool operator==(const AutopilotClock&) const = default;
};

// What the layer plays: its cell and a digest of that cell's source, so that a
// new cell or new content in the same cell counts as a change.
struct AutopilotCellId {
    ClipCellRef cell;
    uint64_t source_digest = 0;
    bool operator==(const AutopilotCellId&) const = default;
};

struct AutopilotFacts {
    std::optional<AutopilotCellId> current;
    bool enabled = false;
    AutopilotAfter after = AutopilotAfter::ClipEnd;
    AutopilotClock clock;
    bool playing = false;
    bool busy = false;
    bool clip_ended = false;
    bool holds = false;
    uint32_t lead_beats = 0;
};

struct AutopilotLayerState {
    std::optional<AutopilotCellId> watched_cell;
    // None is the reset marker.
    std::optional<AutopilotAfter> watched_after;
    std::optional<base::Instant> next_deadline;
    std::optional<base::Instant> hold_since;

    bool is_reset() const { return !watched_after.has_value(); }
    void reset() { *this = AutopilotLayerState{}; }
    // Whether to launch the next cell now.
    bool advance_due(const AutopilotFacts& facts);
    // When the loop must tick for this layer.
    std::optional<TickNeed> next_deadline_need(const AutopilotFacts& facts) const;

    bool operator==(const AutopilotLayerState&) const = default;
};

// A cell that failed to open, with the source it failed on.
struct FailedCell {
    ClipCellRef cell;
    ResolvedCellSource source;
};

struct LayerFailures {
    std::vector<FailedCell> cells;
    std::optional<base::Instant> retry_at;
    bool noted = false;

    bool contains(const ClipCellRef& cell, const ResolvedCellSource& source) const;
    void note(const ClipCellRef& cell, const ResolvedCellSource& source);
};

// Gathers one layer's facts. The caller supplies what the control window knows.
AutopilotFacts layer_tick(const LayerAutopilot& setting, ClipLaunchMode launch_mode,
                          std::optional<AutopilotCellId> current, bool playing,
                          bool trigger_pending, bool loading, bool stopped_at_end, bool holds,
                          const AutopilotClock& clock);

std::optional<SlotIndex> autopilot_next_slot(AutopilotOrder order,
                                             std::span<const SlotIndex> candidates,
                                             std::optional<SlotIndex> current, uint64_t random);

// One xorshift step.
uint64_t next_random(uint64_t x);
// The wall-clock seed: nanoseconds since the epoch with bit 0 set, 1 before it.
uint64_t autopilot_seed_from_wall_clock();

struct LaunchCandidate {
    SlotIndex slot;
    ResolvedCellSource source;
};

// The identity of what plays on a layer from a slot: the cell and a digest of its
// source (paths digested as paths), computed without allocating.
std::optional<AutopilotCellId> autopilot_cell_id(ClipCellRef cell, const ClipSlot& slot,
                                                 base::LayerIndex layer);

// Slots of a scene, ascending, whose cell for the layer offers content that is
// not marked missing, with the source it would open.
std::vector<LaunchCandidate> launchable_cells(const ClipBank& scene, base::LayerIndex layer,
                                              const MediaResolver& resolve);

class AutopilotRuntime {
  public:
    AutopilotRuntime(size_t layer_count, uint64_t seed);
    explicit AutopilotRuntime(size_t layer_count)
        : AutopilotRuntime(layer_count, autopilot_seed_from_wall_clock()) {}

    AutopilotLayerState* state(base::LayerIndex layer) { return states_.get_mut(layer); }
    LayerFailures* failures(base::LayerIndex layer) { return failures_.get_mut(layer); }
    uint64_t random_state() const { return random_; }
    uint64_t take_random();

    void shift_deadlines(const NearestBeat& shift);
    void reschedule_for_bpm_change(std::optional<base::Instant> paused_at, base::Instant now,
                                   float old_bpm, float new_bpm);
    // The least need over the layers; `facts` holds one entry per layer.
    std::optional<TickNeed> next_autopilot_deadline(std::span<const AutopilotFacts> facts) const;

    // The slot to launch after advance_due said so: launchable cells of the active
    // scene minus known failures; with none left, the retry back-off (nothing is
    // launched). Draws one random value for every decision.
    std::optional<SlotIndex> choose_next_slot(base::LayerIndex layer, AutopilotOrder order,
                                              std::span<const LaunchCandidate> launchable,
                                              std::optional<SlotIndex> current_slot,
                                              SceneIndex scene, base::Instant now);

  private:
    base::LayerValues<AutopilotLayerState> states_;
    base::LayerValues<LayerFailures> failures_;
    uint64_t random_;
    // Reused between decisions so a decision does not allocate once warmed.
    std::vector<SlotIndex> scratch_;
};

}  // namespace vantrel::core::app
