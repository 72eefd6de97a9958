/*
 * Turns raw timing data into the text, tones and rows of the operator's performance panel.
 * operator_telemetry_snapshot reads layer states, frame health and per-key statistics, and folds
 * their timing tones into one overall tone that picks the status and message. PresentRateSampler
 * stands apart: it keeps the last present count between calls and derives a frame rate from the
 * difference. The small formatting helpers keep units and rounding the same across rows.
 */
#include "ui/view_model/operator_telemetry.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::ui::view_model {

namespace {

// Values outside 1 to 4, zero included, become Neutral.
StatusBadgeTone badge_tone(base::perf::TelemetryTone t) {
    switch (t.value) {
        case 1:
            return StatusBadgeTone::Good;
        case 2:
            return StatusBadgeTone::Active;
        case 3:
            return StatusBadgeTone::Warning;
        case 4:
            return StatusBadgeTone::Critical;
        default:
            return StatusBadgeTone::Neutral;
    }
}

// Only a strictly higher severity replaces the kept tone. Neutral and Good share severity 0, so
// whichever came first stays: a Neutral start is not turned into Good by good rows.
StatusBadgeTone worse(StatusBadgeTone kept, StatusBadgeTone next) {
    return severity(next) > severity(kept) ? next : kept;
}

StatusBadgeTone frame_health_tone(const values::FrameHealth& h) {
    // Written as !(x > 0) so that a NaN budget is refused along with zero and negative ones,
    // before the division.
    if (!h.update_max_ms || !(h.frame_budget_ms > 0.0f)) return StatusBadgeTone::Neutral;
    // Judges the peak, not the average. With a 16 ms budget a peak of 4 gives 0.25 and Good, 10
    // gives 0.625 and Warning, 15 gives about 0.94 and Critical.
    const float ratio = *h.update_max_ms / h.frame_budget_ms;
    if (ratio >= 0.9f) return StatusBadgeTone::Critical;
    if (ratio >= 0.5f) return StatusBadgeTone::Warning;
    return StatusBadgeTone::Good;
}

double ms_of(base::Duration d) {
    return d.as_secs_f64() * 1000.0;
}

}  // namespace

// The ranking used by worse(). Neutral and Good tie on purpose of that comparison, so changing
// either number changes how the overall tone is chosen.
int severity(StatusBadgeTone tone) {
    switch (tone) {
        case StatusBadgeTone::Neutral:
        case StatusBadgeTone::Good:
            return 0;
        case StatusBadgeTone::Active:
            return 1;
        case StatusBadgeTone::Warning:
            return 2;
        case StatusBadgeTone::Critical:
            return 3;
    }
    return 0;
}

// Uses the same status and message as the fallback branch of operator_telemetry_snapshot; keep the
// two in step.
OperatorTelemetrySnapshot empty_operator_telemetry_snapshot() {
    OperatorTelemetrySnapshot s;
    s.status = "Waiting";
    s.window_label = "CURRENT \u2014";
    s.message = "Waiting for enough timing samples.";
    return s;
}

// Gives the rate between two successive samples of the same window, so the first call for a window
// has no rate yet. For example, 120 presents and then 150 half a second later give 30 / 0.5, shown
// as 60fps.
std::string PresentRateSampler::sample_at(std::optional<uint64_t> control_window,
                                          std::optional<uint64_t> telemetry_window,
                                          uint64_t presents, base::Instant now) {
    static const std::string NO_RATE = "Control \u2014fps";
    // Counts are usable only while telemetry refers to the control window. Otherwise the stored
    // sample is dropped, so a later rate cannot span the gap.
    if (!control_window || telemetry_window != control_window) {
        last.reset();
        return NO_RATE;
    }
    // Without time having passed there is nothing to divide by. The stored sample is kept, so the
    // next later call still measures from it.
    if (last && last->window == *control_window && last->at >= now) return NO_RATE;
    // Copied before last is overwritten. The new sample is stored even when no rate results, which
    // makes it the baseline for the next call.
    const auto previous = last;
    last = Sample{*control_window, presents, now};
    // A count lower than before would wrap around in the unsigned subtraction below, so it is
    // treated as a fresh start.
    if (!previous || previous->window != *control_window || presents < previous->presents)
        return NO_RATE;
    const double secs = (now - previous->at).as_secs_f64();
    return fmt::format("Control {:.0f}fps",
                       static_cast<double>(presents - previous->presents) / secs);
}

// Labels are matched to keys by position. An unknown key gets a generic label instead of failing.
std::string_view operator_perf_row_label(std::string_view key) {
    static constexpr std::string_view LABELS[] = {
        "View (control)",
        "Layout (control)",
        "Interact (control)",
        "Draw (control)",
        "Present (control)",
        "Present (output)",
        "Text prepare",
        "Shader prepare",
        "Shader render",
        "UI update",
        "GPU present (all windows)",
        "GPU warp (output)",
        "Program shader",
        "Source shader",
        "Texture pool reuse",
        "Layer 1 sync",
        "Layer 2 sync",
        "Layer 3 sync",
        "Layer 4 sync",
        "L1 drift >100ms",
        "L2 drift >100ms",
        "L3 drift >100ms",
        "L4 drift >100ms",
        "L1 hold >3 ticks",
        "L2 hold >3 ticks",
        "L3 hold >3 ticks",
        "L4 hold >3 ticks",
    };
    // This catches a missing or extra label but not a wrong order; a key inserted in the middle
    // needs its label at the same position.
    static_assert(std::size(LABELS) == base::perf::OPERATOR_TELEMETRY_PERF_KEYS.size());
    const auto& keys = base::perf::OPERATOR_TELEMETRY_PERF_KEYS;
    const auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? std::string_view("Perf sample") : LABELS[it - keys.begin()];
}

// One decimal below 10 ms, none from there on: 9.5 gives 9.5ms and 12.4 gives 12ms.
std::string format_ms(double ms) {
    return ms >= 10.0 ? fmt::format("{:.0f}ms", ms) : fmt::format("{:.1f}ms", ms);
}

// Whole seconds lose the decimal: 500 ms reads 500ms, 2000 reads 2s and 1500 reads 1.5s.
std::string sample_window_label(base::Duration window) {
    const uint64_t ms = window.as_millis_u64();
    if (ms < 1000) return fmt::format("CURRENT {}ms", ms);
    if (ms % 1000 == 0) return fmt::format("CURRENT {}s", ms / 1000);
    return fmt::format("CURRENT {:.1f}s", static_cast<double>(ms) / 1000.0);
}

base::perf::LayerTelemetryInput layer_telemetry_input(const values::LayerUiState& l) {
    base::perf::LayerTelemetryInput in;
    in.error = l.video_status.fault;
    in.native_hap_unsupported = l.video_status.native_hap_renderer_warning;
    in.loading = l.loading;
    in.loading_path = l.loading_path.has_value();
    in.media_duration = l.duration;
    // The held frame is a variant, so at most one of the four source flags below is true.
    const auto& held = l.retained.frame;
    in.hap_source = std::holds_alternative<render::program::UiHapFrameSource>(held);
    in.yuv_source = std::holds_alternative<render::program::UiYuvFrameSource>(held);
    in.gpu_source = std::holds_alternative<render::program::UiGpuFrameSource>(held);
    in.rgba_source = std::holds_alternative<render::program::UiFrameSource>(held);
    in.still_image = l.ui_image != nullptr;
    return in;
}

OperatorTelemetrySnapshot operator_telemetry_snapshot(const OperatorTelemetryInputs& in) {
    OperatorTelemetrySnapshot s;
    const auto& health = in.frame_health;
    const float budget = health.frame_budget_ms;

    uint32_t loading = 0, failing = 0, active = 0;
    size_t idle = 0;
    for (size_t i = 0; i < in.layers.size(); ++i) {
        const auto input = layer_telemetry_input(in.layers[i]);
        // A layer with both the flag and a path set is counted once.
        if (input.loading || input.loading_path) ++loading;
        if (auto row = base::perf::layer_telemetry_row(i, input, idle)) {
            if (row->tone.value == 1) ++failing;
            if (row->tone.value >= 2) ++active;
            s.layer_rows.push_back(std::move(*row));
        }
    }
    s.idle_layer_count = static_cast<uint32_t>(idle);

    // Kept apart from overall because the UI update row shows the tone of frame health alone,
    // while overall also absorbs the statistics.
    const StatusBadgeTone headline = frame_health_tone(health);
    StatusBadgeTone overall = headline;
    // Takes in every key, including the one that gets no row of its own further down.
    for (const auto& [key, stats] : in.stats)
        overall = worse(overall, badge_tone(base::perf::perf_row_tone(key, stats.max, budget)));

    s.badges.push_back({in.fps_label, StatusBadgeTone::Neutral});
    s.badges.push_back({fmt::format("Active {}", active),
                        active > 0 ? StatusBadgeTone::Good : StatusBadgeTone::Neutral});
    // Left out at zero, unlike the Active badge, which is shown even with a count of 0.
    if (loading > 0)
        s.badges.push_back({fmt::format("Loading {}", loading), StatusBadgeTone::Active});
    if (failing > 0)
        s.badges.push_back({fmt::format("Error {}", failing), StatusBadgeTone::Critical});

    std::string summary = "waiting for samples";
    // Average and peak are needed together; if either is missing the waiting text stays. The
    // budget is added only when it is positive.
    if (health.update_avg_ms && health.update_max_ms) {
        summary = budget > 0.0f ? fmt::format("avg {} / peak {} / {} budget",
                                              format_ms(*health.update_avg_ms),
                                              format_ms(*health.update_max_ms), format_ms(budget))
                                : fmt::format("avg {} / peak {}", format_ms(*health.update_avg_ms),
                                              format_ms(*health.update_max_ms));
    }
    s.summary_rows.push_back({"UI update", std::move(summary), headline});

    for (const auto& [key, stats] : in.stats) {
        // Already covered by the UI update summary row, so it is not listed again.
        if (key == "shell.update.total") continue;
        std::string value =
            stats.total.is_zero()
                ? fmt::format("{} hits", base::perf::format_count(stats.count))
                : fmt::format("avg {} / peak {} / samples {}",
                              format_ms(ms_of(stats.total) /
                                        static_cast<double>(std::max<uint64_t>(stats.count, 1))),
                              format_ms(ms_of(stats.max)), base::perf::format_count(stats.count));
        s.perf_rows.push_back({std::string(operator_perf_row_label(key)), std::move(value),
                               badge_tone(base::perf::perf_row_tone(key, stats.max, budget))});
    }

    s.window_label = sample_window_label(in.sample_window);
    s.tone = overall;
    switch (overall) {
        case StatusBadgeTone::Good:
            s.status = "Healthy";
            s.message = "No sampled performance signal needs attention.";
            break;
        case StatusBadgeTone::Warning:
            s.status = "Watch";
            s.message = "At least one sampled performance signal is nearing its limit.";
            break;
        case StatusBadgeTone::Critical:
            s.status = "Check";
            s.message = "At least one sampled performance signal needs attention.";
            break;
        default:
            s.status = "Waiting";
            s.message = "Waiting for enough timing samples.";
    }
    return s;
}

}  // namespace vantrel::ui::view_model
