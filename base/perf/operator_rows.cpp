/*
 * Turns timings, counts and layer state into the tones and texts of the monitor rows. Both tone
 * choices are ordered checks in which the first match wins, so moving a check changes the result.
 * The caller's empty-layer counter is the only state changed.
 */
#include "base/perf/operator_rows.h"

#include <fmt/format.h>

namespace vantrel::base::perf {

TelemetryTone perf_row_tone(std::string_view key, Duration value, float budget) {
    if (key.find("drift") != std::string_view::npos || key.find("hold") != std::string_view::npos) {
        return {3};
    }
    if (key == "program_output_preview.texture_pool.reuse") return {1};
    float ms =
        (static_cast<float>(value.as_secs()) + static_cast<float>(value.subsec_nanos()) / 1e9f) *
        1000.0f;
    // Written as a negation so that a NaN budget, for which every comparison is false, ends here
    // along with zero and negative ones.
    if (!(budget > 0.0f)) return {0};
    if (key.starts_with("frame.present.")) {
        // With a budget of 16 ms, 20 ms is a warning and 32 ms is over budget.
        if (ms >= 2.0f * budget) return {4};
        if (ms >= 1.25f * budget) return {3};
        return {0};
    }
    if (ms >= 0.9f * budget) return {4};
    if (ms >= 0.5f * budget) return {3};
    return {0};
}

std::string format_count(uint64_t count) {
    if (count <= 999) return fmt::format("{}", count);
    return fmt::format("{:.1f}k", static_cast<float>(count) / 1000.0f);
}

std::string layer_detail(const LayerTelemetryInput& l) {
    if (l.error) return *l.error;
    if (l.native_hap_unsupported) {
        return "Native HAP GPU upload unsupported on this renderer; output cleared";
    }
    if (l.media_duration) {
        return fmt::format("duration {:.1f}s", static_cast<float>(l.media_duration->as_secs_f64()));
    }
    if (l.loading || l.loading_path) return "opening media";
    if (!l.still_image && !l.rgba_source && !l.yuv_source && !l.hap_source && !l.gpu_source) {
        return "no media";
    }
    return "frame ready";
}

std::optional<LayerTelemetryRow> layer_telemetry_row(size_t index, const LayerTelemetryInput& l,
                                                     size_t& empty_layers) {
    bool loading = l.loading || l.loading_path;
    uint8_t tone;
    if (l.error || l.native_hap_unsupported) {
        tone = 1;
    } else if (l.hap_source) {
        tone = 2;
    } else if (l.yuv_source) {
        tone = 3;
    } else if (l.gpu_source) {
        tone = 4;
    } else if (l.rgba_source) {
        tone = 5;
    } else if (l.still_image) {
        tone = 6;
    } else if (loading) {
        tone = 0;
    } else {
        ++empty_layers;
        return std::nullopt;
    }
    std::string detail = layer_detail(l);
    // A source that is replaced while it still shows keeps its own tone and gets the suffix.
    // Without a known duration the detail is already "opening media", giving "opening media +
    // load".
    if (tone != 0 && loading) detail = fmt::format("{} + load", detail);
    return LayerTelemetryRow{fmt::format("L{}", index + 1), std::move(detail), {tone}};
}

}  // namespace vantrel::base::perf
