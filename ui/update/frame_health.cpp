/*
 * Compares what the shell shows with what the runtime says now, and derives the timing figures
 * that go with it. The heal pass rebuilds the retained view model and reports differences, the
 * frozen-layer pass carries its watch list in the loop state from one call to the next, and the
 * measured tick interval feeds display_dt, which both the heal and the frame budget read. The
 * functions that decide, such as observe_frozen_layers and settled_instant, get their inputs as
 * arguments, while thin wrappers fetch those from the shell and the loop and store the result.
 */
#include "ui/update/frame_health.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/perf/perf.h"
#include "render/program/gpu_timing.h"
#include "ui/effects/off_executor.h"
#include "ui/shell/shell.h"
#include "ui/update/subscriptions.h"

namespace vantrel::ui::update {

namespace {

// Indexed by the position of a field in the fields() tuple, so the order here must follow that
// tuple. A field inserted there but not here would shift the names after it.
constexpr std::array<std::string_view, 12> PROTOTYPE_SECTIONS = {
    "top_bar",     "crossfader",      "media_browser",     "preset_controls",
    "sidebar",     "deck_transports", "clip_launch_modes", "clip_slots",
    "deck_mix_fx", "deck_transforms", "deck_warps",        "deck_previews",
};

template <class T>
std::string summary(const T& value) {
    // Containers are reported by length, so two of equal length but different contents show the
    // same text on both sides. The line still appears, because the caller compares the values
    // themselves.
    if constexpr (requires { value.size(); }) {
        return fmt::format("{} entries", value.size());
    } else {
        return "changed";
    }
}

template <size_t... I>
void compare_sections(const view_model::IcedPrototypeState& a,
                      const view_model::IcedPrototypeState& b, std::vector<std::string>& out,
                      std::index_sequence<I...>) {
    const auto fa = a.fields();
    const auto fb = b.fields();
    (
        [&] {
            // This return leaves only the lambda of one field. The fold still visits the remaining
            // fields, and each returns here at once while the list is full.
            if (out.size() >= MAX_STALE_LINES) return;
            if (!(std::get<I>(fa) == std::get<I>(fb)))
                out.push_back(fmt::format("{}: {} != {}", PROTOTYPE_SECTIONS[I],
                                          summary(std::get<I>(fa)), summary(std::get<I>(fb))));
        }(),
        ...);
}

}  // namespace

std::vector<std::string> stale_lines(const view_model::IcedPrototypeState& old_state,
                                     const view_model::IcedPrototypeState& new_state) {
    std::vector<std::string> out;
    compare_sections(old_state, new_state, out,
                     std::make_index_sequence<std::tuple_size_v<decltype(old_state.fields())>>());
    return out;
}

bool heal_retained_state(shell::IcedShell& shell, const effects::LoopState& loop,
                         base::Instant now) {
    // A copy taken before the rebuild overwrites shell.prototype; without it there would be
    // nothing to compare with.
    view_model::IcedPrototypeState retained = shell.prototype;
    shell.display_dt = display_dt(loop);
    shell.rebuild_prototype_state(shell.display_dt);
    refresh_standalone_runtime_mode_label(shell, loop, now);
    // The rebuilt state stays in place either way; the result only tells whether it differed.
    if (retained == shell.prototype) return false;
    base::perf::record_event("shell.heal.diff");
    // The section diff is worked out only when the warning would be written, while the perf event
    // is recorded regardless.
    if (base::log::enabled(base::log::Level::Warn, effects::LOOP_LOG_TARGET)) {
        const auto lines = stale_lines(retained, shell.prototype);
        VLOG_WARN(effects::LOOP_LOG_TARGET,
                  "Retained state drifted from a full collect; healing: {}",
                  fmt::join(lines, "; "));
    }
    return true;
}

// The new watch is built from the observations alone, so a layer missing from one pass loses its
// entry and starts afresh when it returns.
FrozenWatchResult observe_frozen_layers(
    std::vector<effects::LayerProgress> previous,
    const std::vector<std::pair<base::LayerIndex, uint64_t>>& observations, base::Instant now) {
    FrozenWatchResult out;
    for (const auto& [layer, revision] : observations) {
        auto old = std::find_if(previous.begin(), previous.end(),
                                [&](const effects::LayerProgress& p) { return p.layer == layer; });
        if (old != previous.end() && old->revision == revision) {
            // The copy keeps the original since, so the standing time adds up across passes
            // instead of restarting at each one.
            effects::LayerProgress kept = *old;
            const auto still = (now - kept.since).as_secs();
            if (!kept.reported && still >= FROZEN_LAYER_THRESHOLD.as_secs()) {
                // Stays set until the revision moves, which limits the report to one per
                // standstill.
                kept.reported = true;
                out.newly_frozen.push_back(layer);
            }
            out.watch.push_back(kept);
        } else {
            out.watch.push_back({layer, now, revision, false});
        }
    }
    return out;
}

void watch_frozen_layers(shell::IcedShell& shell, effects::LoopState& loop, base::Instant now) {
    std::vector<std::pair<base::LayerIndex, uint64_t>> observations;
    for (const auto layer : self_waking_visible_playback(shell)) {
        // A layer without a frame slot is not observed, which also drops the watch entry it may
        // have had.
        if (layer.get() >= shell.frame_slots.size()) continue;
        observations.emplace_back(layer, shell.frame_slots[layer.get()].revision());
    }
    // The old watch is moved out here and replaced just below, so loop.frozen_watch must not be
    // read in between.
    auto result = observe_frozen_layers(std::move(loop.frozen_watch), observations, now);
    loop.frozen_watch = std::move(result.watch);
    for (const auto layer : result.newly_frozen) {
        base::perf::record_event("shell.heal.frozen_layer");
        VLOG_WARN(
            effects::LOOP_LOG_TARGET,
            "Layer {} is playing but its frame has not moved for {}s: its playback lost a wake",
            layer.get() + 1, FROZEN_LAYER_THRESHOLD.as_secs());
    }
}

void forget_unwatched_frozen_layers(const shell::IcedShell& shell, effects::LoopState& loop) {
    // Clearing the entries while no heal check is planned keeps unwatched time from counting as
    // standstill when the checks resume.
    if (!heal_check_planned(shell, loop)) loop.frozen_watch.clear();
}

void update_measured_frame_interval(effects::MeasuredFrameInterval& measured, base::Instant now) {
    if (measured.last_interval_tick) {
        const auto dt = now - *measured.last_interval_tick;
        // A skipped gap still moves last_interval_tick below, so a pause costs one sample and the
        // next interval is measured from the tick that ended it.
        if (!dt.is_zero() && dt <= base::Duration::from_millis(500)) {
            const float secs = dt.as_secs_f32();
            // The first sample is taken whole; later ones move the estimate a tenth of the way, so
            // a 0.016 s tick turns 0.04 s into 0.0376 s.
            measured.estimate =
                measured.estimate ? *measured.estimate + (secs - *measured.estimate) * 0.1f : secs;
        }
    }
    measured.last_interval_tick = now;
}

float display_dt(const effects::LoopState& loop) {
    return loop.frame_interval.estimate.value_or(loop.nominal_frame_interval);
}

values::FrameHealth frame_health_from_window(std::optional<base::perf::PerfSampleStats> window,
                                             bool current, float display_dt_secs) {
    values::FrameHealth health;
    // The count is the divisor of the average, so a window without samples must not get past this
    // test.
    if (window && current && window->count != 0) {
        health.update_avg_ms = static_cast<float>(window->total.as_secs_f64() * 1000.0 /
                                                  static_cast<double>(window->count));
        health.update_max_ms = static_cast<float>(window->max.as_secs_f64() * 1000.0);
    }
    health.frame_budget_ms = display_dt_secs * 1000.0f;
    return health;
}

void frame_health_at(shell::IcedShell& shell, const effects::LoopState& loop, base::Instant now) {
    constexpr std::array<std::string_view, 1> keys = {"shell.update.total"};
    const auto peeked = base::perf::peek_window(keys);
    std::optional<base::perf::PerfSampleStats> stats;
    bool current = false;
    if (peeked) {
        // Once the due instant is reached the window is stale, and its figures are withheld
        // further on.
        current = now < peeked->window_due;
        for (const auto& [key, s] : peeked->stats)
            if (key == keys[0]) stats = s;
    }
    shell.ui.frame_health = frame_health_from_window(stats, current, display_dt(loop));
}

void record_present_gpu_time() {
    const uint64_t nanos = render::program::take_present_gpu_time();
    // Zero means no new measurement and must not enter the statistics as a present that took no
    // time.
    if (nanos == 0) return;
    base::perf::record_live_duration(render::program::PRESENT_GPU_KEY,
                                     base::Duration::from_nanos(nanos));
}

void retire_unpaced_frame_health(shell::IcedShell& shell, const effects::LoopState& loop) {
    const values::FrameHealth retired{};
    if (shell.ui.frame_health == retired) return;
    const bool paced = !loop.recovery.is_blocked() && standalone_has_moving_playback(shell);
    if (paced) return;
    shell.ui.frame_health = retired;
    // The retained view model gets the same value directly, since no rebuild follows here.
    shell.prototype.top_bar.frame_health = retired;
}

std::optional<base::Instant> settled_instant(std::optional<base::Instant> current,
                                             bool immediate_need, bool was_tick,
                                             base::Instant start) {
    if (!immediate_need) return std::nullopt;
    if (was_tick) return start + base::Duration::from_secs(1);
    // A standing instant is kept: replacing it with start would let every message bring a prompt
    // tick and break the one-second pace.
    return current ? current : std::optional(start);
}

void record_settle_tick(const shell::IcedShell& shell, effects::LoopState& loop,
                        base::Instant start, bool was_tick) {
    const auto folded = fold_tick_needs(tick_needs(shell, loop, start));
    loop.settle_instant = settled_instant(loop.settle_instant, folded.immediate, was_tick, start);
}

}  // namespace vantrel::ui::update
