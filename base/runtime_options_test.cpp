#include "base/runtime_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrel::base {
namespace {

// The cells are process-wide, so the unset defaults, a resolution and the
// first-set-wins rule are checked in one sequence, in a child process that
// leaves the cells of this test program untouched.
void check_cells_sequence() {
    EXPECT_EQ(linux_hw_decode_dmabuf_mode(), LinuxHwDecodeDmabufMode::Disabled);
    EXPECT_EQ(native_hap_mode(), NativeHapMode::Auto);
    EXPECT_EQ(autosave_interval(), Duration::from_secs(30));
    EXPECT_EQ(live_input_args(), LiveInputArgs{});
    EXPECT_EQ(decode_args(), DecodeArgs{});
    EXPECT_EQ(dmabuf_args(), DmabufArgs{});

    // A launch without options.
    DiagnosticsArgs diag;
    diag.autosave_interval = Duration::from_millis(1500);
    LiveInputArgs live;
    live.pipewire_dmabuf = true;
    live.pipewire_dmabuf_target = "node-7";
    live.camera_autostart = true;
    resolve_autosave_interval(diag);
    resolve_live_input_args(live);
    resolve_platform_args({});
    resolve_decode_args({});
    resolve_native_hap_mode(std::nullopt);
    resolve_diagnostics_args(diag);
    resolve_dmabuf_args({});

    EXPECT_EQ(linux_hw_decode_dmabuf_mode(), LinuxHwDecodeDmabufMode::Auto);
    EXPECT_EQ(native_hap_mode(), NativeHapMode::Auto);
    EXPECT_EQ(autosave_interval(), Duration::from_millis(1500));
    EXPECT_EQ(live_input_args(), live);
    EXPECT_EQ(capture_plan(diagnostics_args()), std::nullopt);

    // A second set leaves the first value.
    resolve_native_hap_mode(NativeHapMode::Forced);
    DiagnosticsArgs other;
    other.autosave_interval = Duration::from_secs(1);
    resolve_autosave_interval(other);
    EXPECT_EQ(native_hap_mode(), NativeHapMode::Auto);
    EXPECT_EQ(autosave_interval(), Duration::from_millis(1500));
}

TEST(RuntimeOptionCells, UnsetDefaultsThenResolvedValues) {
    EXPECT_EXIT(
        {
            check_cells_sequence();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CapturePlanTest, FromDiagnostics) {
    DiagnosticsArgs d;
    d.capture_layers = 2;
    EXPECT_EQ(capture_plan(d), std::nullopt);
    d.capture_seconds = Duration::from_secs(40);
    auto p = capture_plan(d);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->layers, 2);
    EXPECT_EQ(p->seconds, Duration::from_secs(40));
    EXPECT_EQ(p->warmup, Duration::zero());
    EXPECT_EQ(p->readiness, Duration::from_secs(60));
    EXPECT_FALSE(p->output);
    EXPECT_EQ(p->preview_layer, std::nullopt);

    d.capture_preview_layer = 1;
    d.capture_output_monitor = "DP-2";
    p = capture_plan(d);
    EXPECT_EQ(p->preview_layer, std::optional<LayerIndex>(LayerIndex(0)));
    EXPECT_TRUE(p->output);
    EXPECT_EQ(p->output_monitor, std::optional<std::string>("DP-2"));
}

TEST(EnvOptIn, Values) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"  yes ", true}, {"TRUE", true},     {"1", true}, {"on", true},
                          {"2", false},     {"enabled", false}, {"", false}, {"\xff", false}};
    for (const auto& c : cases) {
        ::setenv("VANTREL_TEST_OPT_IN", c.value, 1);
        EXPECT_EQ(env_opt_in("VANTREL_TEST_OPT_IN"), c.on) << "'" << c.value << "'";
    }
    ::unsetenv("VANTREL_TEST_OPT_IN");
    EXPECT_FALSE(env_opt_in("VANTREL_TEST_OPT_IN"));
}

// Intervals from the command line may be as large as u64 milliseconds; a timer
// that adds one to an instant must saturate instead of wrapping.
TEST(RuntimeOptionIntervals, HugeIntervalSaturatesOnAnInstant) {
    Duration huge = Duration::from_millis(UINT64_MAX);
    Instant now = Instant::from_offset(Duration::from_secs(1000));
    Instant due = now + huge;
    EXPECT_GT(due, now);
    EXPECT_GE(due + huge, due);
}

}  // namespace
}  // namespace vantrel::base
