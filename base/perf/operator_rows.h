#pragma once
// The policy of the operator's performance monitor rows: the tone of a timing
// row, the short form of a count, and each layer row's label, detail and tone.
// Pure functions; the shell builds its snapshot from them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace vantrel::base::perf {

// Tones 0 to 6; the monitor view gives each a colour. Timing rows use 0
// (normal), 1 (informational count), 3 (warning) and 4 (over budget); layer rows
// use all seven.
struct TelemetryTone {
    uint8_t value = 0;
    constexpr auto operator<=>(const TelemetryTone&) const = default;
};

struct LayerTelemetryRow {
    std::string label;
    std::string detail;
    TelemetryTone tone;
    bool operator==(const LayerTelemetryRow&) const = default;
};

// What the rows read of a layer's UI state.
struct LayerTelemetryInput {
    std::optional<std::string> error;  // the video status's error text
    bool native_hap_unsupported = false;
    bool loading = false;
    bool loading_path = false;  // a path is being loaded
    std::optional<Duration> media_duration;
    bool hap_source = false;
    bool yuv_source = false;
    bool gpu_source = false;
    bool rgba_source = false;
    bool still_image = false;
};

inline constexpr std::array<std::string_view, 27> OPERATOR_TELEMETRY_PERF_KEYS = {
    "frame.view.control",
    "frame.layout.control",
    "frame.interact.control",
    "frame.draw.control",
    "frame.present.control",
    "frame.present.output",
    "frame.prepare.text",
    "frame.prepare.shader",
    "frame.render.shader",
    "shell.update.total",
    "gpu.iced_present.total",
    "gpu.program_output_preview.mesh_warp_prepass",
    "program_output_preview.iced_shader_prepare_upload",
    "source_preview.iced_shader_prepare_upload",
    "program_output_preview.texture_pool.reuse",
    "runtime_sync.layer.1.total",
    "runtime_sync.layer.2.total",
    "runtime_sync.layer.3.total",
    "runtime_sync.layer.4.total",
    "frame_pacing.layer.1.drift.over_100ms",
    "frame_pacing.layer.2.drift.over_100ms",
    "frame_pacing.layer.3.drift.over_100ms",
    "frame_pacing.layer.4.drift.over_100ms",
    "frame_pacing.layer.1.hold.over_3",
    "frame_pacing.layer.2.hold.over_3",
    "frame_pacing.layer.3.hold.over_3",
    "frame_pacing.layer.4.hold.over_3",
};

TelemetryTone perf_row_tone(std::string_view key, Duration value, float budget_ms);
std::string format_count(uint64_t count);
std::string layer_detail(const LayerTelemetryInput& layer);
// The row of layer `index` (0 to 3); an empty layer gives no row and increases
// the caller's empty-layer counter.
std::optional<LayerTelemetryRow> layer_telemetry_row(size_t index, const LayerTelemetryInput& layer,
                                                     size_t& empty_layers);

}  // namespace vantrel::base::perf
