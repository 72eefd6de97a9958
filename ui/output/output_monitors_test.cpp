#include "ui/output/output_monitors.h"

#include <gtest/gtest.h>

namespace vantrel::ui::output {
namespace {

// A three-head desktop: a rotated panel left of the origin, the primary
// laptop panel, a projector above; a disconnected port and a plugged one
// without a mode; the mode lines and CRLF endings a redirected run can have.
constexpr std::string_view kMultiHead =
    "Screen 0: minimum 320 x 200, current 4480 x 2160, maximum 16384 x 16384\r\n"
    "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 344mm x "
    "193mm\r\n"
    "   1920x1080     60.02*+  59.93\r\n"
    "HDMI-2 connected 1080x1920-1080+0 left (normal left inverted right x axis y axis) 527mm x "
    "296mm\n"
    "   1920x1080     60.00*+\n"
    "DP-1 disconnected (normal left inverted right x axis y axis)\n"
    "DP-2 connected (normal left inverted right x axis y axis)\n"
    "   1280x720      60.00 +\n"
    "DP-3 connected 1280x720+0-720 (normal left inverted right x axis y axis) 0mm x 0mm\n"
    "  DP-4   connected   800x600+1920+0\n"
    "VIRTUAL1 disconnected\n";

TEST(XrandrQueryParse, MultiHeadDesktopGivesConnectedOutputsWithModesInOrder) {
    const auto monitors = output_monitors_from_xrandr_query(kMultiHead);
    const std::vector<OutputMonitorInfo> expected = {
        {"eDP-1|1920x1080|0,0", "eDP-1 primary (1920x1080 @ 0,0)", true},
        {"HDMI-2|1080x1920|-1080,0", "HDMI-2 (1080x1920 @ -1080,0)", false},
        {"DP-3|1280x720|0,-720", "DP-3 (1280x720 @ 0,-720)", false},
        {"DP-4|800x600|1920,0", "DP-4 (800x600 @ 1920,0)", false},
    };
    EXPECT_EQ(monitors, expected);
}

TEST(XrandrQueryParse, LinesThatAreNotConnectedOutputsWithAModeGiveNothing) {
    for (std::string_view line : {
             "DP-1 disconnected (normal left inverted right x axis y axis)",
             "DP-2 connected (normal left inverted right x axis y axis)",
             "DP-2 connected primary (normal left inverted right x axis y axis)",
             "connected",
             "Screen 0: minimum 8 x 8, current 1920 x 1080, maximum 32767 x 32767",
             "HDMI-1 Connected 1920x1080+0+0",
             "HDMI-1 connected 1920x1080+0",
             "HDMI-1 connected 1920x1080+-5+0",
             "HDMI-1 connected x1080+0+0",
             "HDMI-1 connected 19a0x1080+0+0",
             "HDMI-1 connected 4294967296x1080+0+0",
             "HDMI-1 connected 1920x1080+2147483648+0",
         }) {
        EXPECT_TRUE(output_monitors_from_xrandr_query(line).empty()) << line;
    }
}

TEST(XrandrQueryParse, GeometryTokens) {
    struct Case {
        std::string_view token;
        std::optional<OutputMonitorGeometry> geometry;
    } cases[] = {
        {"1280x1024-1280+0", OutputMonitorGeometry{-1280, 0, 1280, 1024}},
        {"1920x1080+0-1080", OutputMonitorGeometry{0, -1080, 1920, 1080}},
        {"+1920x1080+0+0", OutputMonitorGeometry{0, 0, 1920, 1080}},
        {"1x1-2147483648-2147483648", OutputMonitorGeometry{-2147483648, -2147483648, 1, 1}},
        {"4294967295x1+0+0", OutputMonitorGeometry{0, 0, 4294967295u, 1}},
        {"1920x1080+0+", std::nullopt},
        {"1920x+0+0", std::nullopt},
        {"-1920x1080+0+0", std::nullopt},
        {"1920x1080", std::nullopt},
        {"(normal", std::nullopt},
        {"1920x1080+0+0x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_xrandr_geometry_token(c.token), c.geometry) << c.token;
}

TEST(OutputMonitorOptions, NonPrimaryFirstAndDuplicatesDropped) {
    const std::vector<OutputMonitorInfo> monitors = {
        {"eDP-1|1920x1080|0,0", "eDP-1 primary (1920x1080 @ 0,0)", true},
        {"HDMI-1|1920x1080|1920,0", "HDMI-1 (1920x1080 @ 1920,0)", false},
        {"HDMI-1|1920x1080|1920,0", "HDMI-1 again", false},
        {"DP-1|800x600|0,1080", "DP-1 (800x600 @ 0,1080)", false},
    };
    const std::vector<OutputMonitorOption> expected = {
        {"HDMI-1|1920x1080|1920,0", "HDMI-1 (1920x1080 @ 1920,0)"},
        {"DP-1|800x600|0,1080", "DP-1 (800x600 @ 0,1080)"},
        {"eDP-1|1920x1080|0,0", "eDP-1 primary (1920x1080 @ 0,0)"},
    };
    EXPECT_EQ(output_monitor_options(monitors), expected);
}

TEST(OutputMonitorIds, GeometryFromIds) {
    struct Case {
        std::string_view id;
        std::optional<OutputMonitorGeometry> geometry;
    } cases[] = {
        {"HDMI-1|1920x1080|0,0", OutputMonitorGeometry{0, 0, 1920, 1080}},
        {"HDMI-2|1280x1024|-1280,-5", OutputMonitorGeometry{-1280, -5, 1280, 1024}},
        {"odd|name|2x3|4,5", std::nullopt},
        {"A|1x1", std::nullopt},
        {"A|1x1|5", std::nullopt},
        {"A|1x|5,5", std::nullopt},
        {"A|1x1|5,", std::nullopt},
        {"|0x0|0,0", OutputMonitorGeometry{0, 0, 0, 0}},
        {"HDMI-1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_monitor_geometry_from_id(c.id), c.geometry) << c.id;
    EXPECT_EQ(output_monitor_name_from_id("HDMI-1|1920x1080|0,0"), "HDMI-1");
    EXPECT_EQ(output_monitor_name_from_id("HDMI-1"), "HDMI-1");
}

TEST(OutputMonitorIds, MatchKinds) {
    const std::vector<std::string> ids = {"HDMI-1|1920x1080|0,0", "HDMI-1|1280x720|1920,0",
                                          "DP-1|800x600|0,0"};
    struct Case {
        std::vector<std::string> ids;
        std::string_view wanted;
        OutputMonitorIdMatchKind kind;
    } cases[] = {
        {ids, "HDMI-1|1280x720|1920,0", OutputMonitorIdMatchKind::Exact},
        {ids, "HDMI-1", OutputMonitorIdMatchKind::AmbiguousName},
        {ids, "HDMI-1|3840x2160|0,0", OutputMonitorIdMatchKind::AmbiguousName},
        {ids, "DP-1", OutputMonitorIdMatchKind::UniqueName},
        {ids, "DP-1|1024x768|5,5", OutputMonitorIdMatchKind::UniqueName},
        {ids, "DP-2", OutputMonitorIdMatchKind::None},
        {{}, "DP-1", OutputMonitorIdMatchKind::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output_monitor_id_match_kind(c.ids, c.wanted), c.kind) << c.wanted;
        const bool available = c.kind == OutputMonitorIdMatchKind::Exact ||
                               c.kind == OutputMonitorIdMatchKind::UniqueName;
        EXPECT_EQ(output_monitor_id_is_available(c.ids, c.wanted), available) << c.wanted;
    }
}

TEST(OutputSelection, SavedSelectionsResolveCanonicaliseOrFallBack) {
    const std::vector<OutputMonitorOption> one = {
        {"HDMI-1|1920x1080|0,0", "HDMI-1 (1920x1080 @ 0,0)"}};
    const std::vector<OutputMonitorOption> twins = {{"HDMI-1|1920x1080|0,0", "a"},
                                                    {"HDMI-1|1280x720|1920,0", "b"}};
    struct Case {
        std::string_view what;
        std::vector<OutputMonitorOption> options;
        std::optional<std::string> saved;
        std::optional<std::string> canonical;
        std::optional<StandaloneOutputTarget> target;
    } cases[] = {
        {"bare name", one, "HDMI-1", "HDMI-1|1920x1080|0,0",
         StandaloneOutputTarget{"HDMI-1|1920x1080|0,0", "HDMI-1 (1920x1080 @ 0,0)", false}},
        {"changed geometry, unique name", one, "HDMI-1|3840x2160|0,0", "HDMI-1|1920x1080|0,0",
         StandaloneOutputTarget{"HDMI-1|1920x1080|0,0", "HDMI-1 (1920x1080 @ 0,0)", false}},
        {"ambiguous name", twins, "HDMI-1", "HDMI-1",
         StandaloneOutputTarget{"HDMI-1|1920x1080|0,0", "a", true}},
        {"exact among twins", twins, "HDMI-1|1280x720|1920,0", "HDMI-1|1280x720|1920,0",
         StandaloneOutputTarget{"HDMI-1|1280x720|1920,0", "b", false}},
        {"missing display", one, "DP-9", "DP-9",
         StandaloneOutputTarget{"HDMI-1|1920x1080|0,0", "HDMI-1 (1920x1080 @ 0,0)", true}},
        {"nothing saved", one, std::nullopt, std::nullopt,
         StandaloneOutputTarget{"HDMI-1|1920x1080|0,0", "HDMI-1 (1920x1080 @ 0,0)", false}},
        {"no displays", {}, "HDMI-1", "HDMI-1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto saved = c.saved;
        canonicalize_selection(saved, c.options);
        EXPECT_EQ(saved, c.canonical) << c.what;
        const auto selected = c.saved ? std::optional<std::string_view>(*c.saved) : std::nullopt;
        EXPECT_EQ(standalone_output_target_from_parts(c.options, selected), c.target) << c.what;
    }
}

TEST(OutputSelection, SetsMatchIgnoresOrderAndLabels) {
    const std::vector<OutputMonitorOption> a = {{"A|1x1|0,0", "a"}, {"B|1x1|1,0", "b"}};
    const std::vector<OutputMonitorOption> reordered = {{"B|1x1|1,0", "other label"},
                                                        {"A|1x1|0,0", "a"}};
    const std::vector<OutputMonitorOption> fewer = {{"A|1x1|0,0", "a"}};
    const std::vector<OutputMonitorOption> doubled = {{"A|1x1|0,0", "a"}, {"A|1x1|0,0", "a"}};
    EXPECT_TRUE(output_monitor_sets_match(a, reordered));
    EXPECT_FALSE(output_monitor_sets_match(a, fewer));
    EXPECT_FALSE(output_monitor_sets_match(a, doubled));
}

}  // namespace
}  // namespace vantrel::ui::output
