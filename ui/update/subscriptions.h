#pragma once
// Which timers and event streams the loop needs now. A periodic tick runs only
// while playback moves (16 ms) or a live input must be polled every cycle
// (50 ms); every other tick need folds into one deadline timer; slow duties
// keep their own coarse timers. Idle, only the event listener and the runtime
// wake stream remain.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "core/app/tick_need.h"
#include "ui/effects/loop_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

namespace source {
struct Events {
    bool operator==(const Events&) const = default;
};
struct Tick {
    uint64_t period_ms = 16;
    bool operator==(const Tick&) const = default;
};
struct Deadline {
    base::Instant at;
    bool operator==(const Deadline&) const = default;
};
struct RediscoverOutputMonitors {
    uint64_t period_ms = 2000;
    bool operator==(const RediscoverOutputMonitors&) const = default;
};
struct RefreshLiveSources {
    uint64_t period_ms = 2000;
    bool operator==(const RefreshLiveSources&) const = default;
};
struct CaptureTick {
    uint64_t period_ms = 250;
    bool operator==(const CaptureTick&) const = default;
};
struct LaunchShowTick {
    uint64_t period_ms = 250;
    bool operator==(const LaunchShowTick&) const = default;
};
struct HealCheck {
    uint64_t period_ms = 1000;
    bool operator==(const HealCheck&) const = default;
};
}  // namespace source

// Identical sources (same kind and period, or same deadline) are the same
// subscription: the host keeps it; any other replaces it.
using SubscriptionSource =
    std::variant<source::Events, source::Tick, source::Deadline, source::RediscoverOutputMonitors,
                 source::RefreshLiveSources, source::CaptureTick, source::LaunchShowTick,
                 source::HealCheck>;

struct StandaloneLifecycleExecutionPlan {
    std::string runtime_mode_label;
    bool polling = false;
    std::vector<SubscriptionSource> sources;
    std::string_view subscription_label;
    view_model::RuntimeLifecycleDisplayFacts display;
};

inline constexpr uint64_t MOVING_TICK_MILLIS = 16;
inline constexpr uint64_t POLLING_TICK_MILLIS = 50;

inline constexpr size_t TICK_NEED_COUNT = 20;
// The sources of the tick needs, in collection order.
inline constexpr std::array<std::string_view, TICK_NEED_COUNT> TICK_NEED_LABELS = {
    "due_launches", "decoder_poll",        "clip_fade",           "still_recheck", "loading",
    "media_prep",   "performance_monitor", "sequences",           "midi",          "osc_feedback",
    "audio_stale",  "live_inputs",         "autopilot",           "scrub_display", "scrub_dispatch",
    "autosave",     "thumbnail_cache",     "output_presentation", "output_grace",  "hap_benchmark",
};
using TickNeeds = std::array<std::optional<core::app::TickNeed>, TICK_NEED_COUNT>;
inline size_t tick_need_index(std::string_view label) {
    for (size_t i = 0; i < TICK_NEED_COUNT; ++i)
        if (TICK_NEED_LABELS[i] == label) return i;
    return TICK_NEED_COUNT;
}

TickNeeds tick_needs(const shell::IcedShell& shell, const effects::LoopState& loop,
                     base::Instant now);

struct FoldedTickNeeds {
    std::optional<base::Instant> earliest_deadline;
    bool immediate = false;
};
FoldedTickNeeds fold_tick_needs(const TickNeeds& needs);
// The earliest deadline, or the settle instant when some need is immediate.
std::optional<base::Instant> next_tick_deadline(const FoldedTickNeeds& folded,
                                                std::optional<base::Instant> settle);

// What the plan is built from; gathered from the shell by the overload below.
struct LifecycleFacts {
    uint64_t tick_ms = POLLING_TICK_MILLIS;
    bool blocked = false;
    bool moving_playback = false;
    bool live_input_polling = false;
    FoldedTickNeeds needs;
    std::optional<base::Instant> settle_instant;
    bool rediscovery_wanted = false;
    bool live_source_refresh = false;
    bool capture_running = false;
    bool launch_show = false;
    bool heal_planned = false;
    std::optional<std::string> last_cycle_label;
    view_model::RuntimeLifecycleDisplayFacts display;
};
StandaloneLifecycleExecutionPlan standalone_lifecycle_execution_plan(const LifecycleFacts& facts);
StandaloneLifecycleExecutionPlan standalone_lifecycle_execution_plan(const shell::IcedShell& shell,
                                                                     const effects::LoopState& loop,
                                                                     uint64_t tick_ms,
                                                                     base::Instant now);
std::string_view standalone_subscription_label(const std::vector<SubscriptionSource>& sources);

bool standalone_has_moving_playback(const shell::IcedShell& shell);
// Layers that play media which wakes the loop itself and is visible.
std::vector<base::LayerIndex> self_waking_visible_playback(const shell::IcedShell& shell);
bool heal_check_planned(const shell::IcedShell& shell, const effects::LoopState& loop);
uint64_t standalone_shell_tick_millis(const shell::IcedShell& shell);

// While output is on, or a lost or selected display is missing from the list.
bool standalone_should_rediscover_output_monitors(const shell::IcedShell& shell);

// The subscription the host realises after every update.
StandaloneLifecycleExecutionPlan standalone_shell_subscription(const shell::IcedShell& shell,
                                                               const effects::LoopState& loop,
                                                               base::Instant now);
// Writes the mode and subscription labels and the display facts into the view
// model; notes the first label and its first change as boot milestones.
void refresh_standalone_runtime_mode_label(shell::IcedShell& shell, const effects::LoopState& loop,
                                           base::Instant now);

}  // namespace vantrel::ui::update
