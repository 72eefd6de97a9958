#pragma once
// The Performance Monitor's digest of the process-wide timing metrics: status
// word and tone, the "UI update" headline, one row per sampled metric, badges
// and one line per busy layer. Built by a pure function from what it reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/perf/operator_rows.h"
#include "base/perf/stats.h"
#include "base/time.h"
#include "ui/values/layer_ui_state.h"
#include "ui/values/status.h"

namespace vantrel::ui::view_model {

enum class StatusBadgeTone : uint8_t { Neutral, Good, Active, Warning, Critical };
// Neutral and good rank equally lowest.
int severity(StatusBadgeTone tone);

struct TelemetryBadge {
    std::string label;
    StatusBadgeTone tone = StatusBadgeTone::Neutral;
    bool operator==(const TelemetryBadge&) const = default;
};
struct TelemetryRow {
    std::string label, value;
    StatusBadgeTone tone = StatusBadgeTone::Neutral;
    bool operator==(const TelemetryRow&) const = default;
};

struct OperatorTelemetrySnapshot {
    std::string status;
    StatusBadgeTone tone = StatusBadgeTone::Neutral;
    std::string window_label;
    std::vector<TelemetryBadge> badges;
    std::vector<TelemetryRow> summary_rows;
    std::vector<TelemetryRow> perf_rows;
    std::vector<base::perf::LayerTelemetryRow> layer_rows;
    std::string message;
    uint32_t idle_layer_count = 0;
    bool operator==(const OperatorTelemetrySnapshot&) const = default;
};

OperatorTelemetrySnapshot empty_operator_telemetry_snapshot();

// The control window's present-rate sampler.
struct PresentRateSampler {
    struct Sample {
        uint64_t window = 0;
        uint64_t presents = 0;
        base::Instant at;
    };
    std::optional<Sample> last;
    // The badge text: "Control {:.0}fps" or "Control —fps".
    std::string sample_at(std::optional<uint64_t> control_window,
                          std::optional<uint64_t> telemetry_window, uint64_t presents,
                          base::Instant now);
};

struct OperatorTelemetryInputs {
    std::string fps_label;
    base::Duration sample_window;
    std::span<const std::pair<std::string_view, base::perf::PerfSampleStats>> stats;
    values::FrameHealth frame_health;
    std::span<const values::LayerUiState> layers;
};

OperatorTelemetrySnapshot operator_telemetry_snapshot(const OperatorTelemetryInputs& in);

std::string_view operator_perf_row_label(std::string_view key);
std::string format_ms(double ms);
std::string sample_window_label(base::Duration window);
base::perf::LayerTelemetryInput layer_telemetry_input(const values::LayerUiState& layer);

}  // namespace vantrel::ui::view_model
