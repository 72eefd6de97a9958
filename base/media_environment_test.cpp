/*
 * Checks the window backend rules through a table and the environment changes through death tests.
 * Each death test body sets up its variables, calls the function and turns its verdict into the
 * exit code, 0 for success. The child process also keeps the seeded flag and the resolved decode
 * options, which are process-wide, from leaking into other tests.
 */
#include "base/media_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/runtime_options.h"

namespace vantrel::base {
namespace {

TEST(WindowBackend, Plan) {
    struct Case {
        bool wayland, x;
        std::optional<std::string> backend;
        WindowBackendPlan plan;
    };
    using P = WindowBackendPlan;
    // An explicit Wayland request wins over both displays, while an unknown word such as
    // "wayland-please" falls back to the rule for no request, which prefers X11 when both displays
    // exist.
    const Case cases[] = {
        {true, true, std::nullopt, P::PreferX11},
        {true, true, "Wayland", P::Keep},
        {true, false, "x11", P::Keep},  // no X display: nothing to prefer
        {false, true, "X11", P::PreferX11},
        {false, true, std::nullopt, P::Keep},
        {true, true, "wayland-please", P::PreferX11},
    };
    // The inputs are filled by position, so this order has to follow the member order of
    // WindowBackendInputs.
    for (const auto& c : cases)
        EXPECT_EQ(linux_window_backend_plan({c.wayland, c.x, c.backend}), c.plan)
            << c.backend.value_or("-");
}

// These change the process environment, so each runs in a child process.
TEST(DecoderRanks, SeedOnlyWhenAllowedAndUnset) {
    // _Exit ends the child at once with the given code, skipping exit handlers and static
    // destructors. The empty pattern accepts whatever the child prints to standard error.
    EXPECT_EXIT(
        {
            ::unsetenv("GST_PLUGIN_FEATURE_RANK");
            prefer_gstreamer_hardware_decoders();
            const char* v = std::getenv("GST_PLUGIN_FEATURE_RANK");
            std::_Exit(v && std::string_view(v) == GST_DECODER_RANK_PREFERENCE &&
                               HARDWARE_DECODER_RANKS_SEEDED
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // An empty value must survive; a check for non-empty text instead of presence would overwrite
    // it. The flag has to stay false too, as nothing was seeded.
    EXPECT_EXIT(
        {
            ::setenv("GST_PLUGIN_FEATURE_RANK", "", 1);
            prefer_gstreamer_hardware_decoders();
            std::_Exit(std::string_view(std::getenv("GST_PLUGIN_FEATURE_RANK")).empty() &&
                               !HARDWARE_DECODER_RANKS_SEEDED
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The variable is unset so that the option is the only thing left to prevent seeding. Options
    // are resolved before the call because the seed function reads them through decode_args().
    EXPECT_EXIT(
        {
            ::unsetenv("GST_PLUGIN_FEATURE_RANK");
            DecodeArgs d;
            d.no_gstreamer_hardware_decoders = true;
            resolve_decode_args(d);
            prefer_gstreamer_hardware_decoders();
            std::_Exit(std::getenv("GST_PLUGIN_FEATURE_RANK") == nullptr &&
                               !HARDWARE_DECODER_RANKS_SEEDED
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(V4l2Captures, DrainOnStopUnlessTheOperatorSaidOtherwise) {
    struct Case {
        const char* before;  // null: unset
        const char* after;
    };
    // An unset variable becomes "1", while "0" and the empty string stay as they are. The null
    // case unsets the variable explicitly, since the child would otherwise inherit a value from
    // the environment the tests run in.
    for (const Case c : {Case{nullptr, "1"}, Case{"0", "0"}, Case{"", ""}}) {
        EXPECT_EXIT(
            {
                if (c.before) {
                    ::setenv(GST_V4L2_FORCE_DRAIN, c.before, 1);
                } else {
                    ::unsetenv(GST_V4L2_FORCE_DRAIN);
                }
                release_v4l2_captures_on_stop();
                const char* v = std::getenv(GST_V4L2_FORCE_DRAIN);
                std::_Exit(v && std::string_view(v) == c.after ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.before ? c.before : "unset");
    }
}

TEST(WindowBackend, PreferringX11RemovesBothWaylandVariables) {
    // DISPLAY must be set, or the plan would be to keep Wayland. The last argument is matched
    // against the child's standard error, so this also relies on the info line reaching it, as it
    // does through the fallback log sink.
    EXPECT_EXIT(
        {
            ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
            ::setenv("WAYLAND_SOCKET", "5", 1);
            ::setenv("DISPLAY", ":0", 1);
            ::unsetenv("VANTREL_WINDOW_BACKEND");
            prepare_linux_window_backend_for_file_drop();
            std::_Exit(!std::getenv("WAYLAND_DISPLAY") && !std::getenv("WAYLAND_SOCKET") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "preferring X11/XWayland");
}

}  // namespace
}  // namespace vantrel::base
