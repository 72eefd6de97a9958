/*
 * Checks the telemetry digest from empty input up to mixed layers, and the present-rate sampler
 * beside it. The digest tests feed hand-made stats and frame health through one helper, whose
 * fixed label and five-second window leave the case's own numbers as what varies. The sampler test
 * is one sequence on one object: the result of a call depends on the sample the call before it
 * left, so its steps cannot be reordered.
 */
#include "ui/view_model/operator_telemetry.h"

#include <gtest/gtest.h>

namespace vantrel::ui::view_model {
namespace {

using base::Duration;
using base::perf::PerfSampleStats;
using Stats = std::vector<std::pair<std::string_view, PerfSampleStats>>;

OperatorTelemetrySnapshot snapshot(const Stats& stats, values::FrameHealth health,
                                   std::span<const values::LayerUiState> layers = {}) {
    return operator_telemetry_snapshot(
        {"Control \u2014fps", Duration::from_secs(5), stats, health, layers});
}

// The total is peak times count, so the average equals the peak: timed(4, 2.0) holds 8ms over 4
// samples and prints 2.0ms for both.
PerfSampleStats timed(uint64_t count, double peak_ms) {
    return {count, Duration::from_secs_f64_saturating(peak_ms * count / 1000.0),
            Duration::from_secs_f64_saturating(peak_ms / 1000.0)};
}

TEST(OperatorTelemetry, NothingSampledWaits) {
    const auto s = snapshot({}, {});
    EXPECT_EQ(s.status, "Waiting");
    EXPECT_TRUE(s.perf_rows.empty());
    ASSERT_EQ(s.summary_rows.size(), 1u);
    EXPECT_EQ(s.summary_rows[0].value, "waiting for samples");
    EXPECT_EQ(s.idle_layer_count, 0u);
    EXPECT_EQ(empty_operator_telemetry_snapshot().window_label, "CURRENT \u2014");
}

TEST(OperatorTelemetry, StatusFollowsTheWorstTone) {
    // The update peaks sit on both sides of the limits for a 16.7ms budget: 16 is about 96% of it,
    // 9 about 54% and 8 about 48%. The later cases hold the peak at 1ms, so the sampled metric
    // alone sets the status.
    const struct {
        const char* name;
        float update_peak;
        Stats stats;
        const char* status;
    } cases[] = {
        {"peak 16 of 16.7", 16.0f, {}, "Check"},
        {"peak 9", 9.0f, {}, "Watch"},
        {"peak 8", 8.0f, {}, "Healthy"},
        {"present 25ms is 1.25x", 1.0f, {{"frame.present.control", timed(3, 25.0)}}, "Watch"},
        {"present 34ms is 2x", 1.0f, {{"frame.present.control", timed(3, 34.0)}}, "Check"},
        {"drift counter", 1.0f, {{"frame_pacing.layer.2.drift.over_100ms", {4, {}, {}}}}, "Watch"},
        {"texture reuse stays good",
         1.0f,
         {{"program_output_preview.texture_pool.reuse", {1234, {}, {}}}},
         "Healthy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapshot(c.stats, {0.5f, c.update_peak, 16.7f}).status, c.status);
    }
}

TEST(OperatorTelemetry, RowsAndBadges) {
    const Stats stats = {
        {"frame.view.control", timed(4, 2.0)},
        {"shell.update.total", timed(9, 3.0)},
        {"program_output_preview.texture_pool.reuse", {1234, {}, {}}},
    };
    // The layer at index 3 keeps its defaults and counts as idle, so four layers give three rows
    // and an idle count of one.
    std::vector<values::LayerUiState> layers(4);
    layers[0].ui_image = std::make_shared<const core::app::UiImage>();
    layers[1].loading = true;
    layers[2].video_status.fault = "Decoder failed";
    const auto s = snapshot(stats, {12.0f, 14.0f, 16.7f}, layers);
    EXPECT_EQ(s.summary_rows[0].value, "avg 12ms / peak 14ms / 17ms budget");
    ASSERT_EQ(s.perf_rows.size(), 2u);  // no row for the update total
    EXPECT_EQ(s.perf_rows[0].label, "View (control)");
    EXPECT_EQ(s.perf_rows[0].value, "avg 2.0ms / peak 2.0ms / samples 4");
    // A pure counter has zero durations, so its row shows the shortened count, 1234 as 1.2k, in
    // place of milliseconds.
    EXPECT_EQ(s.perf_rows[1].value, "1.2k hits");
    const std::vector<TelemetryBadge> badges = {
        {"Control \u2014fps", StatusBadgeTone::Neutral},
        {"Active 1", StatusBadgeTone::Good},
        {"Loading 1", StatusBadgeTone::Active},
        {"Error 1", StatusBadgeTone::Critical},
    };
    EXPECT_EQ(s.badges, badges);
    ASSERT_EQ(s.layer_rows.size(), 3u);
    // Rows number layers from one, so index 2 reads L3.
    EXPECT_EQ(s.layer_rows[2].label, "L3");
    EXPECT_EQ(s.layer_rows[2].detail, "Decoder failed");
    EXPECT_EQ(s.idle_layer_count, 1u);
}

TEST(OperatorTelemetry, WindowLabelsAndLabelsOfKeys) {
    EXPECT_EQ(sample_window_label(Duration::from_millis(2500)), "CURRENT 2.5s");
    EXPECT_EQ(sample_window_label(Duration::from_secs(5)), "CURRENT 5s");
    EXPECT_EQ(sample_window_label(Duration::from_millis(500)), "CURRENT 500ms");
    EXPECT_EQ(operator_perf_row_label("frame_pacing.layer.4.hold.over_3"), "L4 hold >3 ticks");
    EXPECT_EQ(operator_perf_row_label("runtime_sync.layer.1.total"), "Layer 1 sync");
    EXPECT_EQ(operator_perf_row_label("something.else"), "Perf sample");
}

TEST(PresentRateSampler, RateBetweenTwoSamplesOfOneWindow) {
    PresentRateSampler p;
    const auto t0 = base::Instant::now();
    EXPECT_EQ(p.sample_at(7, 7, 100, t0), "Control \u2014fps");
    // 15 presents in 0.25s make 60 per second.
    EXPECT_EQ(p.sample_at(7, 7, 115, t0 + Duration::from_millis(250)), "Control 60fps");
    EXPECT_EQ(p.sample_at(7, 7, 130, t0 + Duration::from_millis(250)),
              "Control \u2014fps");  // not later
    EXPECT_EQ(p.sample_at(7, 7, 10, t0 + Duration::from_millis(500)),
              "Control \u2014fps");  // went back
    // The telemetry belongs to window 8 while the control window is 7, so there is no rate and the
    // kept sample is dropped as well.
    EXPECT_EQ(p.sample_at(7, 8, 20, t0 + Duration::from_millis(750)), "Control \u2014fps");
    EXPECT_FALSE(p.last);
}

}  // namespace
}  // namespace vantrel::ui::view_model
