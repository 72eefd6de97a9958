#pragma once
// The safety nets and frame telemetry around the update: the once-a-second
// heal of the retained view model, the frozen-layer watch, the measured frame
// interval, the frame health of the runtime bar and the settle instant that
// paces immediate tick needs.

#include <optional>
#include <string>
#include <vector>

#include "base/perf/stats.h"
#include "base/time.h"
#include "ui/effects/loop_state.h"
#include "ui/values/status.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

inline constexpr base::Duration FROZEN_LAYER_THRESHOLD = base::Duration::from_secs(3);
inline constexpr size_t MAX_STALE_LINES = 20;

// "{section}: {old} != {new}" for each differing top-level part of the
// retained record, at most twenty.
std::vector<std::string> stale_lines(const view_model::IcedPrototypeState& old_state,
                                     const view_model::IcedPrototypeState& new_state);
// Replaces the retained view model by a full collect when they differ; true
// when it did.
bool heal_retained_state(shell::IcedShell& shell, const effects::LoopState& loop,
                         base::Instant now);

struct FrozenWatchResult {
    std::vector<effects::LayerProgress> watch;
    std::vector<base::LayerIndex> newly_frozen;
};
// One observation pass over (layer, frame-slot revision) pairs in layer order.
FrozenWatchResult observe_frozen_layers(
    std::vector<effects::LayerProgress> previous,
    const std::vector<std::pair<base::LayerIndex, uint64_t>>& observations, base::Instant now);
void watch_frozen_layers(shell::IcedShell& shell, effects::LoopState& loop, base::Instant now);
void forget_unwatched_frozen_layers(const shell::IcedShell& shell, effects::LoopState& loop);

// On `Interval` ticks only.
void update_measured_frame_interval(effects::MeasuredFrameInterval& measured, base::Instant now);
float display_dt(const effects::LoopState& loop);
// The update-time window of "shell.update.total" against the frame budget.
// Figures only from a current window with samples.
values::FrameHealth frame_health_from_window(std::optional<base::perf::PerfSampleStats> window,
                                             bool current, float display_dt_secs);
void frame_health_at(shell::IcedShell& shell, const effects::LoopState& loop, base::Instant now);
// On every `Tick`: the GPU time of the last present the renderer published
// since, recorded whether or not perf logging is on.
void record_present_gpu_time();
void retire_unpaced_frame_health(shell::IcedShell& shell, const effects::LoopState& loop);

// After every update: an immediate need gets one prompt tick after a non-tick
// message, then one a second.
std::optional<base::Instant> settled_instant(std::optional<base::Instant> current,
                                             bool immediate_need, bool was_tick,
                                             base::Instant start);
void record_settle_tick(const shell::IcedShell& shell, effects::LoopState& loop,
                        base::Instant start, bool was_tick);

}  // namespace vantrel::ui::update
