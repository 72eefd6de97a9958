/*
 * Checks the Output Setup dialog by building its element trees from hand-set data, finding
 * controls by label or widget id, and unpacking the message that a press, edit or submit carries.
 * The tab tests take a shell from make_shell, overwrite the sidebar fields they depend on and pass
 * that sidebar to a tab builder; the size parser and the range block are called directly without a
 * shell. After changing the data a test builds a new tree before looking again. A disabled button
 * is one that is found but has an empty on_press, which differs from a button that is not in the
 * tree.
 */
#include "ui/views/output_setup.h"

#include "ui/kit/widgets.h"
#include "ui/views/menu_bar.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace act = core::app::action;

// Collects, in walk order, the rows whose direct children are all buttons. Rows are copied into
// the result because callers pass a temporary tree, which is gone once the call's full expression
// ends.
std::vector<Row> rows_of_buttons(const Element& tree) {
    std::vector<Row> out;
    walk(tree, [&](const Element& e) {
        // An empty row has to be ruled out here: with no children the loop below would leave all
        // true and count it as a row of buttons.
        if (auto* r = e.as<Row>(); r && !r->children.empty()) {
            bool all = true;
            for (const auto& c : r->children) all &= c.as<Button>() != nullptr;
            if (all) out.push_back(*r);
        }
        // False keeps the walk going after a match; the twelve-preset case depends on this to see
        // both of its rows.
        return false;
    });
    return out;
}

view_model::CompositionCanvasPresetViewData preset(std::string name, uint32_t w, uint32_t h,
                                                   bool selected = false) {
    return {std::move(name), w, h, selected};
}

// Pins the accepted text for a canvas size. 4294967295 is the largest uint32_t and passes, while
// 4294967296 is one too many and must give no action instead of wrapping to 0. One leading plus is
// allowed but not two, and white space is trimmed only at the ends, so "1920 1080" in one field
// fails.
TEST(OutputSetup, CustomCanvasSizeParsesPositiveWholeNumbersOnly) {
    struct Case {
        std::string w, h;
        std::optional<std::pair<uint32_t, uint32_t>> size;
    };
    const Case cases[] = {
        {" 1920\t", "+1080", std::pair{1920u, 1080u}},
        {"\u00a01280\u3000", "720", std::pair{1280u, 720u}},  // Unicode white space
        {"9000", "1000", std::pair{9000u, 1000u}},            // no upper bound here
        {"4294967295", "1", std::pair{4294967295u, 1u}},
        {"0", "1080", std::nullopt},
        {"-1920", "1080", std::nullopt},
        {"", "1080", std::nullopt},
        {"+", "1080", std::nullopt},
        {"1e3", "1080", std::nullopt},
        {"4294967296", "1080", std::nullopt},
        {"1920 1080", "1080", std::nullopt},
        {"1920", "++1080", std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = submit_composition_canvas_action(c.w, c.h);
        // Has to be an ASSERT: the block below dereferences a whenever a size is expected, so a
        // mismatch must end the test first.
        ASSERT_EQ(a.has_value(), c.size.has_value()) << c.w << " x " << c.h;
        if (c.size) {
            auto canvas = std::get<act::SetCompositionCanvas>(*a).value;
            EXPECT_EQ(std::pair(canvas.width, canvas.height), *c.size);
        }
    }
}

// Apply and Enter in either field must lead to the same action, built from both texts together.
// With 2560 and 1440 typed, all three carry the canvas 2560 x 1440.
TEST(OutputSetup, CanvasTabApplyAndEnterCarryTheTypedSize) {
    auto shell = make_shell();
    auto& d = shell->prototype.sidebar;
    d.composition_canvas_width_input = "2560";
    d.composition_canvas_height_input = "1440";
    Element tab = output_setup_canvas_tab(d);
    auto apply = action_of(find_button(tab, "Apply")->on_press);
    ASSERT_TRUE(apply);
    EXPECT_EQ(std::get<act::SetCompositionCanvas>(*apply).value,
              (core::app::CompositionCanvas{2560, 1440}));
    for (const char* id : {"canvas-width-input", "canvas-height-input"}) {
        const auto found = find_by_id(tab, id);
        const auto& input = *found->as<TextInput>();
        const auto* submit =
            std::get_if<values::message::TextInputSubmitted>(iced_of(input.on_submit));
        ASSERT_TRUE(submit && submit->action) << id;
        EXPECT_EQ(*submit->action, *apply);
    }
    const auto width = find_by_id(tab, "canvas-width-input");
    // An edit passes the raw text on as a string, together with the field it came from. Parsing
    // waits for Apply or Enter, so a half-typed number such as "30" is still reported as it
    // stands.
    const Message typed = width->as<TextInput>()->on_input("30");
    const auto* edited = std::get_if<values::message::TextInputEdited>(iced_of(typed));
    EXPECT_EQ(std::get<act::SetCompositionCanvasWidthInput>(edited->action).value, "30");
    EXPECT_EQ(edited->input.kind, values::ActiveTextInput::Kind::CanvasWidth);

    // One bad field is enough to block the pair, here a height of 0 beside a valid width. The two
    // routes show it differently: Apply loses its on_press, while the input still sends
    // TextInputSubmitted but with an empty action.
    d.composition_canvas_height_input = "0";
    Element invalid = output_setup_canvas_tab(d);
    EXPECT_FALSE(find_button(invalid, "Apply")->on_press);
    const auto height = find_by_id(invalid, "canvas-height-input");
    EXPECT_FALSE(
        std::get<values::message::TextInputSubmitted>(*iced_of(height->as<TextInput>()->on_submit))
            .action);
}

// The match-output preset counts as one more entry after the ordinary ones, not as a row of its
// own: 12 presets plus the match make 13, laid out as 7 and 6. Exactly 7 presets give one full row
// with no empty row after it, and none at all give no row.
TEST(OutputSetup, PresetsComeInRowsOfSevenWithMatchOutputLast) {
    struct Case {
        size_t presets;
        bool match;
        std::vector<size_t> rows;
    };
    const Case cases[] = {{0, false, {}}, {7, false, {7}}, {12, false, {7, 5}}, {12, true, {7, 6}}};
    for (const auto& c : cases) {
        auto shell = make_shell();
        auto& canvas = shell->prototype.sidebar.composition_canvas;
        // Presets that make_shell may have supplied are dropped so that the counts depend on the
        // case alone.
        canvas.presets.clear();
        for (size_t i = 0; i < c.presets; ++i)
            canvas.presets.push_back(
                preset("P" + std::to_string(i), static_cast<uint32_t>(100 + i), 100));
        canvas.match_output_preset.reset();
        if (c.match) canvas.match_output_preset = preset("Match Output", 1280, 800);
        std::vector<size_t> sizes;
        std::vector<Row> rows = rows_of_buttons(output_setup_canvas_tab(shell->prototype.sidebar));
        // Picks the preset rows out from any other rows of buttons in the tab: P0 opens the first
        // row and P7 the second. A case with more than 14 presets would also need P14 here, or its
        // third row could go uncounted.
        for (const auto& r : rows)
            if (find_button(r, "P0") || find_button(r, "P7") || find_button(r, "Match Output"))
                sizes.push_back(r.children.size());
        EXPECT_EQ(sizes, c.rows) << c.presets;
        if (c.match) {
            // Relies on the preset rows being the last all-button rows in the tab, since rows is
            // not filtered.
            const Row& last = rows.back();
            EXPECT_EQ(texts(last.children.back()), (std::vector<std::string>{"Match Output"}));
            auto a = action_of(last.children.back().as<Button>()->on_press);
            EXPECT_EQ(std::get<act::SetCompositionCanvas>(*a).value,
                      (core::app::CompositionCanvas{1280, 800}));
        }
    }
}

TEST(OutputSetup, CanvasTonesFollowTheirClasses) {
    using B = view_model::CompositionCanvasPixelBudget;
    EXPECT_EQ(composition_canvas_pixel_budget_tone(B::Standard), tone::NEUTRAL);
    EXPECT_EQ(composition_canvas_pixel_budget_tone(B::High), tone::ACCENT);
    EXPECT_EQ(composition_canvas_pixel_budget_tone(B::Extreme), tone::BAD);
    // The view data classifies 4000 × 2000 (8,000,000 pixels) as standard.
    EXPECT_EQ(view_model::composition_canvas_view_data(4000, 2000, std::nullopt).pixel_budget,
              B::Standard);
    // One more column gives 8,002,000 pixels, which already leaves the standard class.
    EXPECT_EQ(view_model::composition_canvas_view_data(4001, 2000, std::nullopt).pixel_budget,
              B::High);
    // 4000 x 4001 is 16,004,000 pixels.
    EXPECT_EQ(view_model::composition_canvas_view_data(4000, 4001, std::nullopt).pixel_budget,
              B::Extreme);

    using S = values::CompositionCanvasInputStatus;
    EXPECT_EQ(composition_canvas_input_status_short_label(S::ClampsToMax), "Clamp");
    // Clamping is shown as a notice, not an error: the accent tone, where Invalid gets the bad
    // one.
    EXPECT_EQ(composition_canvas_input_status_tone(S::ClampsToMax), tone::ACCENT);
    EXPECT_EQ(composition_canvas_input_status_tone(S::Invalid), tone::BAD);

    auto shell = make_shell();
    auto& d = shell->prototype.sidebar;
    d.composition_canvas.output_target_known = false;
    EXPECT_TRUE(has_text(output_setup_canvas_tab(d),
                         "Fit, scale and bar facts appear once a display is detected."));
    // Passing an output size makes the target known, so the hint gives way to the facts. The
    // expected bar label is taken from the computed kind, so this checks that the tab shows it,
    // not which kind these sizes give.
    d.composition_canvas =
        view_model::composition_canvas_view_data(1920, 1080, std::pair{1280u, 1024u});
    Element known = output_setup_canvas_tab(d);
    EXPECT_FALSE(has_text(known, "Fit, scale and bar facts appear once a display is detected."));
    EXPECT_TRUE(has_text(known, std::string(composition_canvas_output_bars_short_label(
                                    d.composition_canvas.output_bars.kind))));
}

TEST(OutputSetup, OutputTabControlsFollowTheViewData) {
    auto shell = make_shell();
    auto& d = shell->prototype.sidebar;
    d.selected_output_label = "Auto";
    d.output_monitors = {};
    d.enable_button_enabled = false;
    Element tab = output_setup_output_tab(d);
    EXPECT_FALSE(find_button(tab, "Enable output")->on_press) << "drawn disabled, not hidden";
    // Passes if the Auto press has no action or selects a monitor with an empty id. The && also
    // keeps std::get from running on an empty action.
    EXPECT_FALSE(action_of(find_button(tab, "Auto")->on_press).has_value() &&
                 std::get<act::SelectOutputMonitor>(*action_of(find_button(tab, "Auto")->on_press))
                     .monitor_id);
    // Selection shows only in the style, so it is compared with a reference button built with the
    // wanted state; the label "x" plays no part.
    EXPECT_EQ(find_button(tab, "Auto")->style(ButtonStatus::Active),
              kit::selectable_button("x", true).style(ButtonStatus::Active));
    EXPECT_TRUE(has_text(tab, "Selected: Auto"));

    d.selected_output_label = "DP-1";
    // The id and the label differ in case on purpose of the check below: the button is found as
    // "DP-1" but must send "dp-1".
    d.output_monitors = {{"dp-1", "DP-1", true}};
    d.enable_button_enabled = true;
    d.present_policy_options = {
        {"Default", 0, true}, {"Low latency", 1, false}, {"Smooth", 2, false}};
    tab = output_setup_output_tab(d);
    EXPECT_EQ(find_button(tab, "Auto")->style(ButtonStatus::Active),
              kit::selectable_button("x", false).style(ButtonStatus::Active));
    EXPECT_EQ(
        std::get<act::SetOutput>(*action_of(find_button(tab, "Enable output")->on_press)).value,
        core::app::OutputAction::Enable);
    EXPECT_EQ(
        std::get<act::SelectOutputPresentPolicy>(*action_of(find_button(tab, "Smooth")->on_press))
            .policy,
        core::app::OutputPresentPolicy::Smooth);
    EXPECT_EQ(std::get<act::SelectOutputMonitor>(*action_of(find_button(tab, "DP-1")->on_press))
                  .monitor_id,
              "dp-1");
}

// Labels and messages both come from the current state. The overlay is on, so its button reads
// Hide and sends false; the pattern is off, so its button reads Show and sends true.
TEST(OutputSetup, CalibrationTabTogglesSendTheOppositeState) {
    auto shell = make_shell();
    auto& d = shell->prototype.sidebar;
    d.show_calibration_overlay = true;
    d.output_black_level_pattern = false;
    d.overall_mirror = {true, false};
    Element tab = output_setup_calibration_tab(d, OutputRangeStatus{});
    EXPECT_FALSE(std::get<act::SetCalibrationOverlay>(
                     *action_of(find_button(tab, "Hide calibration overlay")->on_press))
                     .enabled);
    EXPECT_TRUE(std::get<act::SetOutputBlackLevelPattern>(
                    *action_of(find_button(tab, "Show black-level pattern")->on_press))
                    .enabled);
    EXPECT_TRUE(has_text(tab, "Grid/crosshair/safe-area/active marker/border visible on output"));
    auto h = std::get<act::SetOverallMirror>(
        *action_of(find_button(within(tab, "overall-mirror-h"), "Mirror H on")->on_press));
    // The first member names the axis, true for horizontal, and the second is the new state. H is
    // on, so its press sends {true, false}; V is off, so its press sends {false, true}.
    EXPECT_EQ(h, (act::SetOverallMirror{true, false}));
    auto v = std::get<act::SetOverallMirror>(
        *action_of(find_button(within(tab, "overall-mirror-v"), "Mirror V")->on_press));
    EXPECT_EQ(v, (act::SetOverallMirror{false, true}));
    EXPECT_FALSE(has_text(tab, "Output range")) << "no range status: the block is left out";
}

// A range button can be pressed only while the phase is IDLE and its value is not the one
// observed. With Limited seen, only Full is enabled; with no value reported, both are, and the
// block says "Driver default".
TEST(OutputSetup, RangeBlockEnablesOnlyAChangeWhileIdle) {
    struct Case {
        std::optional<OutputRangeValue> current;
        uint8_t phase;
        bool full_enabled, limited_enabled;
        bool driver_default;
    };
    using V = OutputRangeValue;
    const Case cases[] = {
        {V::Limited, OutputRangeStatus::IDLE, true, false, false},
        {V::Limited, OutputRangeStatus::SWITCHING_TO_FULL, false, false, false},
        {std::nullopt, OutputRangeStatus::IDLE, true, true, true},
        {std::nullopt, OutputRangeStatus::CHECKING, false, false, true},
    };
    for (const auto& c : cases) {
        OutputRangeStatus s{
            .display = "DP-1", .observed = OutputRangeObserved{c.current}, .phase = c.phase};
        Element block = output_range_view(s);
        EXPECT_EQ(find_button(block, "Full")->on_press.has_value(), c.full_enabled);
        EXPECT_EQ(find_button(block, "Limited")->on_press.has_value(), c.limited_enabled);
        EXPECT_EQ(has_text(block, "Driver default"), c.driver_default);
        // Outside IDLE the block must show the pending text for its phase; in IDLE that text must
        // not be found.
        EXPECT_EQ(has_text(block, std::string(output_range_pending_copy(c.phase))),
                  c.phase != OutputRangeStatus::IDLE);
    }
    OutputRangeStatus s{
        .display = "DP-1",
        .observed = OutputRangeObserved{V::Full},
        .last_change_error = OutputRangeErrorView{OutputRangeErrorView::Kind::Driver, "bad"},
        .phase = OutputRangeStatus::IDLE};
    auto full = find_button(output_range_view(s), "Limited");
    // Here full holds the Limited button, and 1 is the number of OutputRangeValue::Limited. An
    // earlier failed change does not disable it, so the user can try again.
    EXPECT_EQ(sent_as<values::message::ApplyOutputRange>(full)->range, 1);
    EXPECT_TRUE(has_text(output_range_view(s), "Couldn't change it. NVIDIA driver error: bad"));
    // Another display's observation is not handed in: title and name only.
    OutputRangeStatus other{.display = "HDMI-1", .phase = OutputRangeStatus::IDLE};
    EXPECT_EQ(texts(output_range_view(other)),
              (std::vector<std::string>{"Output range", "HDMI-1"}));
    // When the observation itself is an error the buttons are left out of the block, not drawn
    // disabled as they are during a change.
    s.observed = OutputRangeErrorView{OutputRangeErrorView::Kind::OtherGpu, {}};
    EXPECT_FALSE(find_button(output_range_view(s), "Full"));
}

}  // namespace
}  // namespace vantrel::ui::views
