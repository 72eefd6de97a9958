/*
 * Checks the row policy with tables of inputs and expected results, chosen to sit on the
 * thresholds and to set several fields at once so that the order of the checks shows. Separate
 * cases cover the short counts and the empty-layer counter.
 */
#include "base/perf/operator_rows.h"

#include <gtest/gtest.h>

namespace vantrel::base::perf {
namespace {

Duration ms_f(double v) {
    return Duration::from_secs_f64_saturating(v / 1000.0);
}

TEST(PerfRowTone, BudgetsPerKeyKind) {
    struct Case {
        std::string_view key;
        double value_ms;
        float budget;
        uint8_t tone;
    };
    // For a budget of 16 the present keys change tone at 20 and 32 ms, so 19.9 is normal and 30.4
    // still a warning. The draw key with a budget of 10 changes at 5 and 9. The last rows show
    // that a zero, negative or NaN budget gives tone 0 even for 100 ms.
    for (Case c :
         {Case{"frame_pacing.layer.2.hold.over_3", 0, 0, 3},
          Case{"frame_pacing.layer.1.drift.over_100ms", 50, 16, 3},
          Case{"program_output_preview.texture_pool.reuse", 500, 16, 1},
          Case{"frame.present.control", 32, 16, 4}, Case{"frame.present.control", 30.4, 16, 3},
          Case{"frame.present.control", 19.9, 16, 0}, Case{"frame.present.control", 20, 16, 3},
          Case{"frame.draw.control", 9, 10, 4}, Case{"frame.draw.control", 5, 10, 3},
          Case{"frame.draw.control", 4.9, 10, 0}, Case{"frame.draw.control", 100, 0, 0},
          Case{"frame.present.output", 100, -1, 0},
          Case{"shell.update.total", 100, std::numeric_limits<float>::quiet_NaN(), 0}}) {
        EXPECT_EQ(perf_row_tone(c.key, ms_f(c.value_ms), c.budget).value, c.tone)
            << c.key << " " << c.value_ms << " / " << c.budget;
    }
}

TEST(FormatCount, ShortFormAboveNineHundredNinetyNine) {
    EXPECT_EQ(format_count(0), "0");
    EXPECT_EQ(format_count(999), "999");
    EXPECT_EQ(format_count(1000), "1.0k");
    EXPECT_EQ(format_count(1500), "1.5k");
    EXPECT_EQ(format_count(25000), "25.0k");
}

TEST(LayerTelemetryRow, ToneDetailAndLabel) {
    struct Case {
        const char* name;
        LayerTelemetryInput layer;
        std::optional<LayerTelemetryRow> row;
    };
    // Both fields are set to show that the error text wins over the duration.
    LayerTelemetryInput error_with_duration;
    error_with_duration.error = "decoder failed";
    error_with_duration.media_duration = Duration::from_millis(12'500);
    LayerTelemetryInput first_load;
    first_load.loading_path = true;
    // A source that is loading again keeps the source's tone 2, and the load shows only in the
    // detail.
    LayerTelemetryInput hap_reloading;
    hap_reloading.hap_source = true;
    hap_reloading.loading = true;
    LayerTelemetryInput hap_unsupported;
    hap_unsupported.native_hap_unsupported = true;
    // With two sources set, yuv is tested before rgba, hence tone 3 and not 5.
    LayerTelemetryInput yuv_with_duration;
    yuv_with_duration.yuv_source = true;
    yuv_with_duration.rgba_source = true;
    yuv_with_duration.media_duration = Duration::from_millis(12'500);
    LayerTelemetryInput still;
    still.still_image = true;
    LayerTelemetryInput gpu;
    gpu.gpu_source = true;
    LayerTelemetryInput rgba;
    rgba.rgba_source = true;

    const Case cases[] = {
        {"error", error_with_duration, LayerTelemetryRow{"L1", "decoder failed", {1}}},
        {"first load", first_load, LayerTelemetryRow{"L1", "opening media", {0}}},
        {"hap reload", hap_reloading, LayerTelemetryRow{"L1", "opening media + load", {2}}},
        {"hap unsupported", hap_unsupported,
         LayerTelemetryRow{
             "L1", "Native HAP GPU upload unsupported on this renderer; output cleared", {1}}},
        {"yuv", yuv_with_duration, LayerTelemetryRow{"L1", "duration 12.5s", {3}}},
        {"gpu", gpu, LayerTelemetryRow{"L1", "frame ready", {4}}},
        {"rgba", rgba, LayerTelemetryRow{"L1", "frame ready", {5}}},
        {"still", still, LayerTelemetryRow{"L1", "frame ready", {6}}},
    };
    for (const Case& c : cases) {
        // A fresh counter for each case proves that a layer with a row leaves it alone.
        size_t empty = 0;
        EXPECT_EQ(layer_telemetry_row(0, c.layer, empty), c.row) << c.name;
        EXPECT_EQ(empty, 0u);
    }
    size_t empty = 0;
    auto row = layer_telemetry_row(3, still, empty);
    EXPECT_EQ(row->label, "L4");
    // The detail is asked for directly, because the row function returns for an empty layer before
    // it builds one.
    EXPECT_EQ(layer_detail(LayerTelemetryInput{}), "no media");
}

TEST(LayerTelemetryRow, EmptyLayersAreCountedNotShown) {
    // One counter runs through all four calls, which shows that it is increased and not
    // overwritten.
    size_t empty = 0;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(layer_telemetry_row(i, LayerTelemetryInput{}, empty));
    EXPECT_EQ(empty, 4u);
}

}  // namespace
}  // namespace vantrel::base::perf
