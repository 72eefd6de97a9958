/*
 * Checks how model, UI state and MIDI mappings turn into the view data behind the sidebar, top
 * bar, crossfader, template panel and media browser, by comparing finished texts and enums with
 * literals. Many tests walk a table of cases, fill a state, call a from_runtime function and
 * compare the result. The canvas geometry is tested directly through composition_canvas_view_data
 * with an optional output size, and again through the sidebar, where the output comes from the
 * selected monitor. No state is shared between tests. Inside several tests, though, one UI state
 * is changed step by step, so later expectations depend on the earlier assignments.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/midi/midi_mappings.h"
#include "ui/output/output_monitors.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {
namespace {

using Fit = CompositionCanvasOutputFit;
using Relation = CompositionCanvasOutputAspectRelation;
using Scale = CompositionCanvasScaleMode;
using Bars = CompositionCanvasOutputBars;
using Coverage = CompositionCanvasOutputCoverage;
using core::app::ControlTarget;
using core::midi::MidiBinding;
using core::midi::MidiMappings;

// Builds an id in the format the sidebar expects, for a monitor at position 0,0. The size is part
// of the id, so tests that need a known output size pass it here.
std::string monitor_id(uint32_t w, uint32_t h) {
    return output::output_monitor_id("HDMI-1", w, h, 0, 0);
}

// The canvas is scaled to fit inside the output with its aspect kept, and the rest follows from
// that one scale. For 1920x1080 on 1920x1200 the smaller of 1920/1920 and 1200/1080 is 1, so the
// fitted size stays 1920x1080. That leaves 120 rows, 60 above and 60 below, a coverage of
// 1080/1200 = 90%, and a pixel ratio of 2073600/2304000 = 0.9.
TEST(CompositionCanvasAnalysis, FitBarsCoverageAndScaleAgainstTheOutput) {
    const struct {
        const char* name;
        // Canvas width and height come first, then those of the output. All four are uint32_t, so
        // swapped values would still compile.
        uint32_t cw, ch, tw, th;
        // The relation has a tolerance: 1921x1080 and 1920x1080 count as matching, and so do
        // 1920x1080 and 1927x1080. An exact comparison of the sides would turn these near misses
        // into letterbox or pillarbox.
        Relation relation;
        Fit fit;
        // The numbers after the kind are left, right, top and bottom in pixels. For 1921x1080 on
        // 1920x1200 the height becomes 1080 * 1920/1921 = 1079.4, cut to 1079, which leaves 121
        // rows: 60 on top and 61 at the bottom.
        Bars bars;
        // The percentage matters for Partial only, so the Full rows carry 0. Full goes with a fit
        // that fills, even if a pixel row stays empty: 1079 of 1080 rows still reads as full
        // output. Partial values are rounded, as in 1080/1920 = 56.25%, shown as 56%.
        Coverage coverage;
        // The mode comes from the unrounded scale, the label from the rounded one. For a canvas
        // 1921 wide on an output 1920 wide the scale is 0.9995, so the mode is Downscale while the
        // text says 100% and not "native size".
        Scale scale;
        // The ratio label compares canvas pixels with output pixels and not the fitted size:
        // 1280x720 on 1920x1080 gives 921600/2073600 = 0.44, shown as 0.4, although the fitted
        // picture fills the output. Ratios very close to 1, such as 1921/1920, read "native
        // output".
        const char *fitted, *bars_label, *offset, *coverage_label, *scale_label, *ratio_label;
    } cases[] = {
        {"1080p on 16:10",
         1920,
         1080,
         1920,
         1200,
         Relation::CanvasWider,
         Fit::Letterbox,
         {Bars::Kind::Vertical, 0, 0, 60, 60},
         {Coverage::Kind::Partial, 90},
         Scale::Native,
         "Fitted canvas: 1920\u00d71080 on output",
         "Output bars: y 60px each",
         "Offset: x 0px, y 60px",
         "Coverage: 90% of output",
         "Fit scale: native size",
         "Pixel ratio: 0.9\u00d7 output"},
        {"720p on 1080p",
         1280,
         720,
         1920,
         1080,
         Relation::Matches,
         Fit::Fills,
         {Bars::Kind::None},
         {Coverage::Kind::Full, 0},
         Scale::Upscale,
         "Fitted canvas: 1920\u00d71080 on output",
         "Output bars: none",
         "Offset: x 0px, y 0px",
         "Coverage: full output",
         "Fit scale: 150%",
         "Pixel ratio: 0.4\u00d7 output"},
        // One pixel too wide: the aspect still matches, the fit drops a row.
        {"1921x1080 on 1080p",
         1921,
         1080,
         1920,
         1080,
         Relation::Matches,
         Fit::Fills,
         {Bars::Kind::Vertical, 0, 0, 0, 1},
         {Coverage::Kind::Full, 0},
         Scale::Downscale,
         "Fitted canvas: 1920\u00d71079 on output",
         "Output bars: y 0px / 1px",
         "Offset: x 0px, y 0px",
         "Coverage: full output",
         "Fit scale: 100%",
         "Pixel ratio: native output"},
        {"1921x1080 on 16:10",
         1921,
         1080,
         1920,
         1200,
         Relation::CanvasWider,
         Fit::Letterbox,
         {Bars::Kind::Vertical, 0, 0, 60, 61},
         {Coverage::Kind::Partial, 90},
         Scale::Downscale,
         "Fitted canvas: 1920\u00d71079 on output",
         "Output bars: y 60px / 61px",
         "Offset: x 0px, y 60px",
         "Coverage: 90% of output",
         "Fit scale: 100%",
         "Pixel ratio: 0.9\u00d7 output"},
        // An odd gap puts the extra pixel on the right.
        {"odd width gap",
         1920,
         1080,
         1927,
         1080,
         Relation::Matches,
         Fit::Fills,
         {Bars::Kind::Horizontal, 3, 4, 0, 0},
         {Coverage::Kind::Full, 0},
         Scale::Native,
         "Fitted canvas: 1920\u00d71080 on output",
         "Output bars: x 3px / 4px",
         "Offset: x 3px, y 0px",
         "Coverage: full output",
         "Fit scale: native size",
         "Pixel ratio: native output"},
        {"square on 1080p",
         1080,
         1080,
         1920,
         1080,
         Relation::CanvasTaller,
         Fit::Pillarbox,
         {Bars::Kind::Horizontal, 420, 420, 0, 0},
         {Coverage::Kind::Partial, 56},
         Scale::Native,
         "Fitted canvas: 1080\u00d71080 on output",
         "Output bars: x 420px each",
         "Offset: x 420px, y 0px",
         "Coverage: 56% of output",
         "Fit scale: native size",
         "Pixel ratio: 0.6\u00d7 output"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to each failure message below. The checks are EXPECT and not ASSERT,
        // so one wrong field hides neither the other fields nor the later rows.
        SCOPED_TRACE(c.name);
        const auto v = composition_canvas_view_data(c.cw, c.ch, std::pair{c.tw, c.th});
        EXPECT_TRUE(v.output_target_known);
        EXPECT_EQ(v.output_aspect_relation, c.relation);
        EXPECT_EQ(v.output_fit, c.fit);
        // Compares the pixel counts together with the kind, so an extra pixel on the wrong side
        // fails here too.
        EXPECT_EQ(v.output_bars, c.bars);
        EXPECT_EQ(v.output_coverage, c.coverage);
        EXPECT_EQ(v.output_scale_mode, c.scale);
        EXPECT_EQ(v.fitted_size_label, c.fitted);
        EXPECT_EQ(v.output_bars_label, c.bars_label);
        EXPECT_EQ(v.output_offset_label, c.offset);
        EXPECT_EQ(v.output_canvas_coverage_label, c.coverage_label);
        EXPECT_EQ(v.output_scale_label, c.scale_label);
        EXPECT_EQ(v.output_resolution_delta_label, c.ratio_label);
    }
}

// Covers texts that depend on the canvas or the output alone, with the arithmetic chosen so that
// rounding and reduction of ratios show.
TEST(CompositionCanvasAnalysis, TextsOfTheCanvasItself) {
    // The u suffixes make this a pair of unsigned values, matching the unsigned sizes used for
    // outputs in this file.
    const auto v = composition_canvas_view_data(1920, 1080, std::pair{1920u, 1200u});
    EXPECT_EQ(v.label, "1920\u00d71080");
    EXPECT_EQ(v.template_kind, CompositionCanvasTemplateKind::Preset);
    EXPECT_EQ(v.template_label, "Template: 1080p");
    // The ratio is reduced by the greatest common divisor, here 120, which gives 16:9. The decimal
    // form is 1920/1080 = 1.777, rounded to 1.78.
    EXPECT_EQ(v.aspect_label, "Aspect: 16:9 (1.78:1, wide)");
    EXPECT_EQ(v.orientation_label, "Landscape");
    EXPECT_EQ(v.anchor_thirds_label, "Third grid: 640\u00d7360");
    EXPECT_EQ(v.anchor_halves_label, "Half grid: 960\u00d7540");
    EXPECT_EQ(v.output_fit_label, "Output fit: letterbox inside 1920\u00d71200");
    EXPECT_EQ(v.output_target_label, "Output target: 1920\u00d71200");
    // The output aspect is reduced fully as well: 1920 and 1200 share 240, so the text is 8:5 and
    // not the familiar 16:10.
    EXPECT_EQ(v.output_target_aspect_label, "Output aspect: 8:5 (1.60:1, wide)");
    EXPECT_EQ(v.output_aspect_relation_label, "Aspect relation: canvas wider \u2192 letterbox");
    EXPECT_EQ(v.output_scale_mode_label, "Scale: native pixels");
    EXPECT_EQ(v.pixel_count_label, "Standard \u00b7 2.1 MP");
    // Four bytes per pixel: 1920 * 1080 * 4 = 8294400 bytes, and divided by 1048576 that is 7.91
    // MiB.
    EXPECT_EQ(v.frame_bytes_label, "Frame RGBA: 7.9 MiB");
    // The same 8294400 bytes times 60 frames are 497664000 bytes per second, or 0.46 GiB, rounded
    // to 0.5. The label uses binary units, while the megapixel label above counts in decimal
    // millions.
    EXPECT_EQ(v.frame_bandwidth_label, "60fps RGBA: 0.5 GiB/s");
    // Must stop the test on failure, because the next lines index up to entry 11.
    ASSERT_EQ(v.presets.size(), 12u);
    EXPECT_TRUE(v.presets[1].selected);
    EXPECT_EQ(v.presets[11].label, "4K");
    // An ASSERT because the optional is dereferenced right below.
    ASSERT_TRUE(v.match_output_preset);
    // The offer to match the output is present with a known target, but it isn't selected here,
    // since the canvas is 1080 high and the output 1200.
    EXPECT_EQ(*v.match_output_preset,
              (CompositionCanvasPresetViewData{"Match Output", 1920, 1200, false}));

    const auto portrait = composition_canvas_view_data(1000, 3000, std::nullopt);
    EXPECT_EQ(portrait.orientation, CompositionCanvasOrientation::Portrait);
    EXPECT_EQ(portrait.aspect_label, "Aspect: 1:3 (0.33:1, portrait)");
    // Thirds are whole pixels: 1000/3 = 333.3 gives 333.
    EXPECT_EQ(portrait.anchor_thirds_label, "Third grid: 333\u00d71000");
    // Odd sizes get an exact reduced ratio instead of the nearest common one: 2560 and 1000 share
    // 40, which gives 64:25.
    EXPECT_EQ(composition_canvas_view_data(2560, 1000, std::nullopt).aspect_label,
              "Aspect: 64:25 (2.56:1, ultrawide)");
    EXPECT_EQ(composition_canvas_view_data(1024, 768, std::nullopt).aspect_label,
              "Aspect: 4:3 (1.33:1, standard)");
}

// Sizes are made usable before anything is derived from them, and the template kind is then picked
// in the order preset, output size, custom.
TEST(CompositionCanvasAnalysis, SanitizedSizesAndTemplates) {
    // A zero canvas falls back to 1920x1080 instead of producing an empty size.
    const auto zero = composition_canvas_view_data(0, 0, std::nullopt);
    EXPECT_EQ(zero.label, "1920\u00d71080");
    // Each axis is limited to 8192. The two axes are equal here, so the result stays square, and
    // its 67 million pixels reach the top budget.
    const auto huge = composition_canvas_view_data(10000, 10000, std::nullopt);
    EXPECT_EQ(huge.label, "8192\u00d78192");
    EXPECT_EQ(huge.pixel_budget, CompositionCanvasPixelBudget::Extreme);
    EXPECT_EQ(huge.orientation_label, "Square");
    EXPECT_EQ(composition_canvas_view_data(3840, 2160, std::nullopt).pixel_budget,
              CompositionCanvasPixelBudget::High);

    // Equal to a preset and to the output: the preset wins.
    EXPECT_EQ(composition_canvas_view_data(1920, 1200, std::pair{1920u, 1200u}).template_kind,
              CompositionCanvasTemplateKind::Preset);
    // 1366x768 is the size of no preset, so only the output can explain it. The same size without
    // an output, checked below, is Custom.
    const auto match = composition_canvas_view_data(1366, 768, std::pair{1366u, 768u});
    EXPECT_EQ(match.template_kind, CompositionCanvasTemplateKind::MatchOutput);
    // Only a preset names the template.
    EXPECT_EQ(match.template_label, "Template: Custom");
    EXPECT_TRUE(match.match_output_preset->selected);
    const auto custom = composition_canvas_view_data(1366, 768, std::nullopt);
    EXPECT_EQ(custom.template_kind, CompositionCanvasTemplateKind::Custom);
    EXPECT_EQ(custom.template_label, "Template: Custom");
}

// Collects the borders of the canvas texts: half-missing targets, a zero canvas, plain halving, a
// one-pixel gap and the limits of the input check.
TEST(CompositionCanvasAnalysis, ZeroSidedTargetAndEdgesOfTheTexts) {
    // A target with a zero side counts as no target, not as a division by zero.
    for (const auto& target : {std::pair{0u, 1080u}, std::pair{1920u, 0u}}) {
        // Each target has one valid side, which shows that a zero on either side alone is enough
        // to drop the target.
        const auto v = composition_canvas_view_data(1920, 1080, target);
        EXPECT_FALSE(v.output_target_known);
        EXPECT_FALSE(v.match_output_preset);
        EXPECT_EQ(v.output_bars.kind, Bars::Kind::Unknown);
        EXPECT_EQ(v.output_scale_label, "Fit scale unknown");
        EXPECT_EQ(v.output_target_label, "Output target unknown");
    }
    const auto zero = composition_canvas_view_data(0, 0, std::nullopt);
    // The template is found from the replaced size, not from the raw zeros, so an empty canvas is
    // labelled like the 1080p preset.
    EXPECT_EQ(zero.template_kind, CompositionCanvasTemplateKind::Preset);
    EXPECT_EQ(zero.template_label, "Template: 1080p");
    // A 4K canvas on 1080p is halved: downscale at 50%, four times the pixels.
    const auto uhd = composition_canvas_view_data(3840, 2160, std::pair{1920u, 1080u});
    EXPECT_EQ(uhd.output_scale_mode, Scale::Downscale);
    EXPECT_EQ(uhd.output_scale_label, "Fit scale: 50%");
    EXPECT_EQ(uhd.output_resolution_delta_label, "Pixel ratio: 4.0\u00d7 output");
    // 3840 * 2160 * 4 bytes * 60 frames = 1990656000 bytes per second, which is 1.85 GiB and
    // rounds to 1.9.
    EXPECT_EQ(uhd.frame_bandwidth_label, "60fps RGBA: 1.9 GiB/s");
    EXPECT_EQ(uhd.pixel_count_label, "High \u00b7 8.3 MP");
    // One spare pixel goes to the right-hand bar.
    const auto near = composition_canvas_view_data(1280, 720, std::pair{1281u, 720u});
    // The height limits the fit: the smaller of 1281/1280 and 720/720 is 1, so nothing is scaled
    // although the output is wider.
    EXPECT_EQ(near.output_scale_mode, Scale::Native);
    EXPECT_EQ(near.output_scale_label, "Fit scale: native size");
    // Half of one spare pixel is 0 in whole numbers, so the left bar gets 0 and the right one the
    // remainder.
    EXPECT_EQ(near.output_bars_label, "Output bars: x 0px / 1px");
    using S = values::CompositionCanvasInputStatus;
    EXPECT_EQ(composition_canvas_input_status_label(S::Invalid),
              "Enter positive width \u00d7 height");
    EXPECT_EQ(composition_canvas_input_status_label(S::Ready), "Custom canvas ready to apply");
    EXPECT_EQ(composition_canvas_input_status_label(S::ClampsToMax), "Clamp: 8192px max per axis");
    // The limit itself is still accepted, and spaces around the digits don't count. One more,
    // 8193, is reported as a clamp and not as an error.
    EXPECT_EQ(classify_composition_canvas_input_status(" 8192 ", "1"), S::Ready);
    EXPECT_EQ(classify_composition_canvas_input_status("8193", "1"), S::ClampsToMax);
}

// Three different causes must lead to the same unknown state: an empty monitor list, a selection
// that matches no listed monitor, and an id from which no size can be read.
TEST(SidebarPanel, UnknownTargetShowsUnknownTexts) {
    const struct {
        const char* name;
        std::vector<std::string> monitors;
        // In the second row a valid monitor is listed but another one is selected. The view must
        // not borrow the listed monitor's size, or it would describe an output the user did not
        // choose.
        std::optional<std::string> selected;
    } cases[] = {
        {"no monitors", {}, std::nullopt},
        {"selected monitor gone", {monitor_id(1920, 1080)}, "DP-9|1920x1080|0,0"},
        {"unreadable id", {"HDMI-1"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per row keeps the monitors and the selection of one case out of the next.
        values::UiState ui;
        for (const auto& id : c.monitors) ui.output_discovery.monitors.push_back({id, "Monitor"});
        ui.selected_output_monitor = c.selected;
        // The last argument says whether the output is enabled. It is false here, and the unknown
        // texts don't depend on it being on.
        const auto s =
            IcedSidebarState::from_runtime_with_context(core::app::AppModel{}, ui, false);
        const auto& v = s.composition_canvas;
        EXPECT_FALSE(v.output_target_known);
        EXPECT_FALSE(v.match_output_preset);
        EXPECT_EQ(v.output_fit, Fit::Unavailable);
        EXPECT_EQ(v.output_bars.kind, Bars::Kind::Unknown);
        EXPECT_EQ(v.output_coverage.kind, Coverage::Kind::Unknown);
        EXPECT_EQ(v.output_fit_label, "Output fit: select output to preview canvas fit");
        EXPECT_EQ(v.output_target_label, "Output target unknown");
        EXPECT_EQ(v.output_target_aspect_label, "Output aspect unknown");
        EXPECT_EQ(v.output_aspect_relation_label, "Aspect relation unknown");
        EXPECT_EQ(v.fitted_size_label, "Fitted canvas size unknown");
        EXPECT_EQ(v.output_scale_mode_label, "Scale: unknown");
        EXPECT_EQ(v.output_scale_label, "Fit scale unknown");
        EXPECT_EQ(v.output_resolution_delta_label, "Pixel ratio unknown");
        EXPECT_EQ(v.output_bars_label, "Output bars: unknown");
        EXPECT_EQ(v.output_offset_label, "Offset unknown");
        EXPECT_EQ(v.output_canvas_coverage_label, "Coverage unknown");
        // A stale selection reads "Auto" just like no selection at all, so the label doesn't show
        // an id that is no longer listed.
        EXPECT_EQ(s.selected_output_label, "Auto");
    }
}

// Follows the selected second monitor through the controls, then repeats the buttons with no
// monitor at all.
TEST(SidebarPanel, OutputControlsMonitorsAndDebugRows) {
    values::UiState ui;
    // The second monitor sits at x 1920, directly right of the first. Its size and name differ
    // too, so using the wrong entry would show in the labels.
    const std::string a = monitor_id(1920, 1200),
                      b = output::output_monitor_id("DP-2", 1280, 720, 1920, 0);
    ui.output_discovery.record_monitors({{a, "HDMI-1 1920x1200"}, {b, "DP-2 1280x720"}});
    ui.selected_output_monitor = b;
    ui.output_present_policy = 2;
    ui.output.status = "Output live";
    // Layers are counted from 0 in the state and from 1 in the texts, so this note has to appear
    // in the row "Layer 2".
    ui.layers[1].transport_note = "seek pending";
    core::app::AppModel model;
    model.overall_mirror_v = true;

    // The button state follows the boolean argument: ui.output.enabled is not set in this test,
    // yet the button offers to disable the output.
    const auto on = IcedSidebarState::from_runtime_with_context(model, ui, true);
    EXPECT_EQ(on.selected_output_label, "DP-2 1280x720");
    EXPECT_EQ(on.enable_button_label, "Disable output");
    EXPECT_EQ(on.enable_action, values::OutputAction::Disable);
    EXPECT_TRUE(on.enable_button_enabled);
    EXPECT_TRUE(on.reopen_button_enabled);
    EXPECT_EQ(on.output_status_label, "Output live");
    ASSERT_EQ(on.output_monitors.size(), 2u);
    EXPECT_FALSE(on.output_monitors[0].selected);
    EXPECT_TRUE(on.output_monitors[1].selected);
    // Each entry holds label, value and selected flag. Exactly the entry whose value equals
    // output_present_policy, here 2, is marked.
    const std::vector<OutputPresentPolicyOptionViewData> policies = {
        {"Default", 0, false}, {"Low latency", 1, false}, {"Smooth", 2, true}};
    EXPECT_EQ(on.present_policy_options, policies);
    // Shows that the canvas preview takes its target from the selected monitor, 1280x720, and not
    // from the first in the list, which is 1920x1200.
    EXPECT_EQ(on.composition_canvas.output_target_label, "Output target: 1280\u00d7720");
    // Only the vertical flag was set in the model, so this also fixes the order of the pair:
    // horizontal first, vertical second.
    EXPECT_EQ(on.overall_mirror, std::pair(false, true));
    ASSERT_EQ(on.debug_rows.size(), 4u);
    EXPECT_EQ(on.debug_rows[0], (IcedDebugRowState{"Layer 1", "No debug info"}));
    EXPECT_EQ(on.debug_rows[1], (IcedDebugRowState{"Layer 2", "seek pending"}));

    // No display: enabling is refused, but an enabled output can still be turned off.
    values::UiState none;
    // An empty state has no monitors, and with the output disabled neither opening nor reopening
    // is possible.
    const auto off = IcedSidebarState::from_runtime_with_context(model, none, false);
    EXPECT_EQ(off.enable_button_label, "Enable output");
    EXPECT_FALSE(off.enable_button_enabled);
    EXPECT_FALSE(off.reopen_button_enabled);
    EXPECT_TRUE(
        IcedSidebarState::from_runtime_with_context(model, none, true).enable_button_enabled);
}

// Each side may have surrounding spaces and a leading plus, and must then be a positive whole
// number. Both sides have to be valid before the size limit is looked at, so "9000" with "x" is
// Invalid and not ClampsToMax. 4294967296 is 2^32, one more than a 32-bit unsigned value holds,
// and counts as Invalid instead of being clamped.
TEST(SidebarPanel, CanvasInputStatus) {
    using S = values::CompositionCanvasInputStatus;
    const struct {
        const char* width;
        const char* height;
        S want;
    } cases[] = {
        {" 1920 ", "+1080", S::Ready},    {"8192", "8192", S::Ready},
        {"0", "1080", S::Invalid},        {"1920", "-5", S::Invalid},
        {"12a", "1080", S::Invalid},      {"", "1080", S::Invalid},
        {"+", "1080", S::Invalid},        {"4294967296", "1", S::Invalid},
        {"9000", "1080", S::ClampsToMax}, {"9000", "x", S::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        EXPECT_EQ(classify_composition_canvas_input_status(c.width, c.height), c.want);
    }
    // This state is reused for all labels. That works because both inputs are written again in
    // each round.
    values::UiState ui;
    const struct {
        const char* w;
        const char* label;
    } labels[] = {{"9000", "Clamp: 8192px max per axis"},
                  {"1280", "Custom canvas ready to apply"},
                  {"no", "Enter positive width \u00d7 height"}};
    for (const auto& l : labels) {
        ui.canvas_width_input = l.w;
        ui.canvas_height_input = "720";
        const auto s =
            IcedSidebarState::from_runtime_with_context(core::app::AppModel{}, ui, false);
        EXPECT_EQ(s.composition_canvas_input_status_label, l.label);
        // The field gets back exactly what was typed, even "no". Replacing it with a cleaned
        // number would change the text under the user's cursor.
        EXPECT_EQ(s.composition_canvas_width_input, l.w);
    }
}

// The badge is decided in steps. A disabled output is Off or Unavailable depending on the
// displays. An enabled one is Starting until a render is confirmed, then Updating until the
// current overrides have been presented. Only after that do blackout, pattern and freeze count, in
// this order, with Live as the rest. Two rows set blackout while off or starting to show that the
// earlier steps win.
TEST(TopBarPanel, OutputBadgePrecedence) {
    const struct {
        const char* name;
        // The order of these flags is the order of the values in each row. All are bool, so a new
        // flag in the middle would silently shift the meaning of the rows.
        bool enabled, displays, confirmed, presented_current, blackout, pattern, frozen;
        values::OutputBadge want;
    } cases[] = {
        {"off with a display", false, true, false, false, false, false, false,
         values::OutputBadge::Off},
        {"off without a display", false, false, false, false, true, false, false,
         values::OutputBadge::Unavailable},
        {"starting", true, true, false, false, false, false, false, values::OutputBadge::Starting},
        {"override not presented yet", true, true, true, false, false, false, false,
         values::OutputBadge::Updating},
        {"blackout beats freeze", true, true, true, true, true, false, true,
         values::OutputBadge::Blackout},
        {"pattern beats freeze", true, true, true, true, false, true, true,
         values::OutputBadge::Pattern},
        {"frozen", true, true, true, true, false, false, true, values::OutputBadge::Frozen},
        {"live", true, true, true, true, false, false, false, values::OutputBadge::Live},
        // Without a display list the output presents at the default position.
        {"live without a display list", true, false, true, true, false, false, false,
         values::OutputBadge::Live},
        {"starting without a display list", true, false, false, false, true, false, false,
         values::OutputBadge::Starting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        values::UiState ui;
        ui.output.enabled = c.enabled;
        if (c.displays) ui.output_discovery.record_monitors({{monitor_id(1920, 1080), "HDMI-1"}});
        if (c.confirmed) ui.output.mark_render_confirmed();
        // The override state has a generation number. Rows without presented_current leave the
        // confirmed one at another value than 3, which is what makes the badge read Updating once
        // a render is confirmed.
        ui.override_generation = 3;
        // Comes after mark_render_confirmed so that the confirmed generation is 3 in the end,
        // whatever that call stores.
        if (c.presented_current) ui.output.confirmed_override_generation = 3;
        ui.output_blackout = c.blackout;
        ui.output_black_level_pattern = c.pattern;
        ui.output_frozen = c.frozen;
        EXPECT_EQ(output_badge(ui), c.want);
        // Checks that the top bar reports the same badge as the free function, so the two can't
        // drift apart.
        EXPECT_EQ(IcedTopBarState::from_runtime_with_context({}, ui, {}, base::LayerIndex(0),
                                                             1 / 60.0f, 0)
                      .output_badge,
                  c.want);
    }
}

// Starts from a plain state and then adds typed tempo, a fifth layer and MIDI learn, rebuilding
// the top bar after each change.
TEST(TopBarPanel, FieldsFromModelUiAndMappings) {
    // The rate is 1/dt, limited to the range of a 32-bit unsigned number: 1/0.0166 = 60.2 gives
    // 60, a zero dt gives the largest value 4294967295, and negative or NaN input gives 0. The
    // limits matter because converting an out-of-range float to an integer is undefined in C++.
    const struct {
        float dt;
        const char* want;
    } rates[] = {{1.0f / 60.0f, "60fps"}, {0.0166f, "60fps"},
                 {0.5f, "2fps"},          {0.0f, "4294967295fps"},
                 {-0.01f, "0fps"},        {std::numeric_limits<float>::quiet_NaN(), "0fps"}};
    for (const auto& r : rates) EXPECT_EQ(fps_label(r.dt), r.want) << r.dt;

    core::app::AppModel model;
    model.bpm = 120.0f;
    values::UiState ui;
    ui.midi_status.activity_label = "CC ch1 #7 = 64";
    core::midi::MidiMappings midi;
    // The layer index picks the highlighted target button, and the last argument is passed through
    // as the beat of the bar.
    auto t = IcedTopBarState::from_runtime_with_context(model, ui, midi, base::LayerIndex(2),
                                                        1 / 60.0f, 3);
    EXPECT_EQ(t.title, "Vantrel");
    // Without typed text the field shows the model's tempo with two decimals. Once bpm_input is
    // filled, as further down, the typed text is shown unchanged: "128" and not "128.00".
    EXPECT_EQ(t.bpm_input_value, "120.00");
    EXPECT_EQ(t.beat_of_bar, 3);
    EXPECT_FALSE(t.midi_learn_message);
    EXPECT_EQ(t.midi_activity_label, "CC ch1 #7 = 64");
    EXPECT_FALSE(t.runtime_mode_label);
    ASSERT_EQ(t.targets.size(), 4u);
    EXPECT_EQ(t.targets[0], (IcedTargetButton{base::LayerIndex(0), "1", false}));
    EXPECT_EQ(t.targets[2], (IcedTargetButton{base::LayerIndex(2), "3", true}));

    // The target buttons follow the number of layers in the model. The fifth has no name of its
    // own and falls back to "Unknown Layer", without an index past the known names.
    model.layers.resize(5);
    ui.bpm_input = "128";
    midi.start_learn(ControlTarget::crossfader());
    t = IcedTopBarState::from_runtime_with_context(model, ui, midi, base::LayerIndex(0), 1 / 60.0f,
                                                   0);
    EXPECT_EQ(t.bpm_input_value, "128");
    EXPECT_EQ(t.targets[4].label, "Unknown Layer");
    // The crossfader is a continuous value, so the message asks for a CC control only. The
    // blackout below is a switch and may also be learned from a note.
    EXPECT_EQ(t.midi_learn_message,
              "MIDI Learn: move a CC control for " + ControlTarget::crossfader().label());
    const auto blackout = ControlTarget::plain(ControlTarget::Kind::OutputBlackout);
    // Starts a second learn without ending the first. The message must name the new target, so the
    // latest request replaces the one before.
    midi.start_learn(blackout);
    t = IcedTopBarState::from_runtime_with_context(model, ui, midi, base::LayerIndex(0), 1 / 60.0f,
                                                   0);
    EXPECT_EQ(t.midi_learn_message,
              "MIDI Learn: press a note pad or move a CC control for " + blackout.label());
}

TEST(CrossfaderPanel, BusLevels) {
    using Bus = core::app::CrossfaderBusAssignment;
    struct Layer {
        Bus bus;
        float opacity;
        bool bypassed;
    };
    const struct {
        const char* name;
        std::vector<Layer> layers;
        float crossfader;
        // An empty value means no solo. The row with 0 solos the first layer, which is different
        // from having none.
        std::optional<size_t> solo;
        const char *left, *right;
    } cases[] = {
        {"two full A layers clamp",
         {{Bus::A, 1, false}, {Bus::A, 1, false}},
         0.0f,
         {},
         "A 100%",
         "B 0%"},
        {"weights by position",
         {{Bus::A, 0.75f, false}, {Bus::B, 1, false}},
         0.5f,
         {},
         "A 37.5%",
         "B 50%"},
        {"bypassed adds nothing",
         {{Bus::A, 1, true}, {Bus::B, 0.25f, false}},
         1.0f,
         {},
         "A 0%",
         "B 25%"},
        {"solo ignores the fader",
         {{Bus::A, 0.5f, false}, {Bus::B, 1, false}},
         1.0f,
         0,
         "A 50%",
         "B 0%"},
        {"through counts for neither", {{Bus::Through, 1, false}}, 0.5f, {}, "A 0%", "B 0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::app::AppModel model;
        // Sets the model to exactly the layers of the row, so that no default layer adds to a
        // level.
        model.layers.resize(c.layers.size());
        for (size_t i = 0; i < c.layers.size(); ++i) {
            model.layers[i].crossfader_bus = c.layers[i].bus;
            model.layers[i].uniforms.opacity = c.layers[i].opacity;
            model.layers[i].bypassed = c.layers[i].bypassed;
        }
        model.crossfader = c.crossfader;
        if (c.solo) model.solo_layer = base::LayerIndex(*c.solo);
        const auto x = IcedCrossfaderState::from_runtime_with_context(model, values::UiState{}, {},
                                                                      base::LayerIndex(0));
        EXPECT_EQ(x.left_level_label, c.left);
        EXPECT_EQ(x.right_level_label, c.right);
    }
}

// Checks the three looks of a MIDI button: bound, unbound and learning.
TEST(CrossfaderPanel, SummaryOverridesAndMidiButtons) {
    core::app::AppModel model;
    model.output_blur = 0.25f;
    model.clip_fade_seconds = 1.5f;
    values::UiState ui;
    ui.output_frozen = true;
    core::midi::MidiMappings midi;
    // The button shows the kind and the last number of the binding: this one becomes "CC7" and the
    // note below "N36". The middle number, 1, doesn't appear in the label.
    midi.bind(ControlTarget::crossfader(), {core::midi::MidiBinding::Kind::ControlChange, 1, 7});
    midi.bind(ControlTarget::plain(ControlTarget::Kind::OutputBlackout),
              {core::midi::MidiBinding::Kind::Note, 1, 36});

    auto x = IcedCrossfaderState::from_runtime_with_context(model, ui, midi, base::LayerIndex(1));
    EXPECT_EQ(x.title, "Crossfader");
    EXPECT_EQ(x.summary_label, "A/B bus crossfader active \u2022 performance target: Layer 2");
    EXPECT_EQ(x.midi_button_label, "CC7");
    // The flags are learning first, then bound. The freeze button has neither and shows the plain
    // "M".
    EXPECT_EQ(x.blackout_midi, (MidiButtonViewData{"N36", false, true}));
    EXPECT_EQ(x.freeze_midi, (MidiButtonViewData{"M", false, false}));
    EXPECT_TRUE(x.output_frozen);
    EXPECT_FALSE(x.output_blackout);
    // Exact comparison of floats is fine here, because 0.25 and 1.5 have exact binary forms and
    // are handed on unchanged.
    EXPECT_EQ(x.output_blur, 0.25f);
    EXPECT_EQ(x.clip_fade_seconds, 1.5f);

    // Learning changes the label to "..." but leaves the old binding in place, so both flags are
    // true at the same time.
    midi.start_learn(ControlTarget::crossfader());
    // Index 4 lies past the four named layers, and the summary has to use the fallback name.
    x = IcedCrossfaderState::from_runtime_with_context(model, ui, midi, base::LayerIndex(4));
    EXPECT_EQ(x.midi_button_label, "...");
    EXPECT_TRUE(x.midi_is_learning);
    EXPECT_TRUE(x.midi_has_binding);
    EXPECT_EQ(x.summary_label,
              "A/B bus crossfader active \u2022 performance target: Unknown Layer");
}

// The line is made of the status, the missing part and the unverified part, joined by a middle
// dot. The notice kind decides which parts appear, so counts under K::None are ignored. Numbers
// choose between "clip" and "clips".
TEST(TemplatePanel, StatusJoinsTheUnresolvedNotice) {
    using K = values::UnresolvedMediaNotice::Kind;
    const struct {
        const char* name;
        std::optional<std::string> status;
        values::UnresolvedMediaNotice notice;
        // No line and an empty line are different results: without a status there is nothing to
        // show, while an empty status without a notice is kept as an empty string.
        std::optional<std::string> want;
        // Defaults to false, so only the failure row has to name it. A failed status suppresses
        // the notice, which belongs to the show that is still open.
        bool failed = false;
    } cases[] = {
        {"status, missing with folder, unverified",
         "Template loaded",
         {K::MissingWithFolder, 1, 2, "Shows"},
         "Template loaded \u00b7 1 clip missing \u2014 try Locate folder for Shows \u00b7 2 clips "
         "unverified "
         "\u2014 reconnect the drive or folder to check them"},
        {"empty status line is dropped",
         "",
         {K::MissingWithoutSuggestion, 3, 0, ""},
         "3 clips missing \u2014 relink each file individually"},
        {"no notice whatever the counts",
         "Template loaded",
         {K::None, 4, 4, "x"},
         "Template loaded"},
        {"unverified only",
         std::nullopt,
         {K::UnverifiedOnly, 0, 1, ""},
         "1 clip unverified \u2014 reconnect the drive or folder to check them"},
        {"nothing at all", std::nullopt, {K::None, 0, 0, ""}, std::nullopt},
        {"empty status alone stays", "", {K::None, 0, 0, ""}, ""},
        // The show that could not be opened is not the one whose clips are missing.
        {"a failure stands alone",
         "Load failed: not a template",
         {K::MissingWithFolder, 2, 1, "Shows"},
         "Load failed: not a template",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        values::UiState ui;
        ui.preset.status = c.status;
        ui.preset.unresolved = c.notice;
        ui.preset.status_failed = c.failed;
        EXPECT_EQ(IcedPresetState::from_runtime(ui).status_label, c.want);
    }
}

// Runs one state through three stages: relinking possible, blocked by an enabled output, and
// hidden because nothing is missing.
TEST(TemplatePanel, RelinkActionAndReview) {
    values::UiState ui;
    ui.preset.path_input = "/shows/a.vantrel";
    ui.preset.unresolved = {values::UnresolvedMediaNotice::Kind::MissingWithFolder, 2, 0, "Clips"};
    // The first file has no candidates and the second has two, so the count of ambiguous files and
    // the list of review items must differ.
    ui.preset.pending_relink_review = values::PendingMissingMediaRelinkReview{
        "/media",
        {{"/old/one.mov", {}}, {"/old/two.mov", {"/media/a/two.mov", "/media/b/two.mov"}}}};
    auto p = IcedPresetState::from_runtime(ui);
    EXPECT_EQ(p.title, "Templates");
    EXPECT_EQ(p.path_value, "/shows/a.vantrel");
    EXPECT_TRUE(p.relink_missing_folder_visible);
    EXPECT_TRUE(p.relink_missing_folder_enabled);
    EXPECT_FALSE(p.relink_library_root_id);
    // The count covers both files, and the name is that of the first one, even though it has no
    // candidates to choose from.
    EXPECT_EQ(p.pending_relink_ambiguity_label, "2 ambiguous \u00b7 one.mov");
    // A file without candidates counts but gets no review item.
    ASSERT_EQ(p.bulk_relink_ambiguity_items.size(), 1u);
    EXPECT_EQ(p.bulk_relink_ambiguity_items[0].missing_label, "two.mov");
    ASSERT_EQ(p.bulk_relink_ambiguity_items[0].candidates.size(), 2u);
    // Candidates keep their full path. Both are called two.mov, so file names alone could not be
    // told apart.
    EXPECT_EQ(p.bulk_relink_ambiguity_items[0].candidates[1].label, "/media/b/two.mov");
    EXPECT_EQ(p.pending_relink_review, ui.preset.pending_relink_review);

    // An enabled output disables the relink action but leaves it visible, so the two flags need
    // separate checks.
    ui.output.enabled = true;
    p = IcedPresetState::from_runtime(ui);
    EXPECT_TRUE(p.relink_missing_folder_visible);
    EXPECT_FALSE(p.relink_missing_folder_enabled);

    ui.preset.unresolved.kind = values::UnresolvedMediaNotice::Kind::UnverifiedOnly;
    // The path "/" has no file name. The summary then leaves the name out, and the review item
    // falls back to the whole path.
    ui.preset.pending_relink_review->ambiguous = {{"/", {"/media/x"}}};
    p = IcedPresetState::from_runtime(ui);
    EXPECT_FALSE(p.relink_missing_folder_visible);
    EXPECT_EQ(p.pending_relink_ambiguity_label, "1 ambiguous");
    EXPECT_EQ(p.bulk_relink_ambiguity_items[0].missing_label, "/");
}

// A job, if there is one, decides the row, and the file's metadata counts only without a job. A
// HapQ file is not offered for preparation, but with a running job it still shows as Encoding.
// Without a job only the ShortGopH264 row is offered; unknown or empty probe results are not.
TEST(MediaBrowserPanel, PreparationRows) {
    using P = MediaPrepRowView::Kind;
    using base::MediaPrepKind;
    using base::MediaPrepMetadata;
    values::UiState ui;
    // The offered row must carry this chosen format. The first Prepared row carries HapQ, the
    // format stored in its job, so a later change of the setting doesn't relabel finished files.
    ui.prep_format = base::MediaPrepFormat::HapR;
    const struct {
        const char* path;
        MediaPrepMetadata meta;
        std::optional<values::MediaPrepJobState> job;
        // Designated initializers leave the other fields at their defaults, and the comparison
        // below covers them too. The output label keeps at most the last folder and the file name:
        // "/m/prepared/f.mov" becomes "prepared/f.mov", while "/f2.hapr.mov" has no folder to
        // show.
        MediaPrepRowView want;
    } cases[] = {
        {"/m/a.mov", MediaPrepMetadata::probed(MediaPrepKind::HapQ), {}, {.kind = P::NotOffered}},
        {"/m/b.mp4",
         MediaPrepMetadata::probed(MediaPrepKind::ShortGopH264),
         {},
         {.kind = P::Offered, .format = base::MediaPrepFormat::HapR}},
        {"/m/c.mp4", MediaPrepMetadata::unknown(), {}, {.kind = P::NotOffered}},
        {"/m/d.png", MediaPrepMetadata::probed(std::nullopt), {}, {.kind = P::NotOffered}},
        {"/m/e.mov",
         MediaPrepMetadata::probed(MediaPrepKind::HapQ),
         values::MediaPrepJobState{.kind = values::MediaPrepJobState::Kind::Encoding,
                                   .fraction = 0.25f},
         {.kind = P::Encoding, .fraction = 0.25f}},
        {"/m/f.mp4",
         MediaPrepMetadata::probed(std::nullopt),
         values::MediaPrepJobState{.kind = values::MediaPrepJobState::Kind::Prepared,
                                   .format = base::MediaPrepFormat::HapQ,
                                   .output = "/m/prepared/f.mov"},
         {.kind = P::Prepared,
          .format = base::MediaPrepFormat::HapQ,
          .output_label = "prepared/f.mov"}},
        {"/m/e2.mov",
         MediaPrepMetadata::probed(MediaPrepKind::HapQ),
         values::MediaPrepJobState{.kind = values::MediaPrepJobState::Kind::Encoding},
         {.kind = P::Encoding}},
        {"/m/f2.mp4",
         MediaPrepMetadata::probed(std::nullopt),
         values::MediaPrepJobState{.kind = values::MediaPrepJobState::Kind::Prepared,
                                   .output = "/f2.hapr.mov"},
         {.kind = P::Prepared, .output_label = "f2.hapr.mov"}},
        {"/m/g.mp4",
         MediaPrepMetadata::probed(std::nullopt),
         values::MediaPrepJobState{.kind = values::MediaPrepJobState::Kind::MissingOutput},
         {.kind = P::MissingOutput, .can_prepare = true}},
        {"/m/h.mp4",
         MediaPrepMetadata::probed(std::nullopt),
         values::MediaPrepJobState{.kind = values::MediaPrepJobState::Kind::Failed,
                                   .message = "disk full"},
         {.kind = P::Failed, .message = "disk full"}},
    };
    for (const auto& c : cases) {
        // Jobs are stored by path apart from the browser entries, and the view brings the two
        // together. Rows without a job insert nothing.
        if (c.job) ui.prep_jobs.insert(c.path, *c.job);
        ui.browser.entries.push_back({c.path, "", c.meta, std::nullopt});
    }
    // The registry matches a doubled separator.
    ui.prep_jobs.insert("/m//h.mp4",
                        {.kind = values::MediaPrepJobState::Kind::Failed, .message = "disk full"});
    const auto b =
        IcedMediaBrowserState::from_runtime_with_context({}, ui, {}, base::LayerIndex(1));
    // Must hold before the loop, which uses the same index for the entries and the cases. The view
    // therefore has to keep the order of the browser list.
    ASSERT_EQ(b.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(b.entries[i].prep, cases[i].want) << cases[i].path;
}

TEST(MediaBrowserPanel, FolderEntriesLiveSourcesAndScenes) {
    values::UiState ui;
    // The spaces are trimmed before the path is used. The last folder is called "prepared", so the
    // toggle leads back to its parent, /media/show.
    ui.browser.directory_input = "  /media/show/prepared ";
    // The last value is the thumbnail status. A decode error is shown as "Preview unavailable"
    // without its details, while the loading text of the next entry passes through as it is.
    ui.browser.entries.push_back(
        {"/media/show/a.mov", "1920\u00d71080", {}, "decode error: bad header"});
    ui.browser.entries.push_back({"/media/show/b.mov", "", {}, "Loading preview\u2026"});
    ui.browser.report("Scanned 2 files");
    ui.scene_names.set(core::app::SceneIndex(2), "Finale");
    ui.active_scene = core::app::SceneIndex(2);
    const auto cam = core::app::LiveInputSource::camera("/dev/video0");
    // Only the NDI source is in the discovered list. The camera is assigned to a layer further
    // down, so it can reach the view only through the model.
    ui.live_sources = {core::app::LiveInputSource::ndi("Stage")};
    core::app::AppModel model;
    model.layers[1].set_live_source(cam);

    auto b = IcedMediaBrowserState::from_runtime_with_context(model, ui, {}, base::LayerIndex(1));
    EXPECT_EQ(b.folder_label, "Media folder");
    EXPECT_EQ(b.status_label, "Scanned 2 files");
    ASSERT_TRUE(b.folder_toggle);
    EXPECT_EQ(*b.folder_toggle,
              (PreparedFolderToggle{"/media/show", "/media/show/prepared", true}));
    EXPECT_EQ(b.entries[0].file_label, "a.mov");
    EXPECT_EQ(b.entries[0].thumbnail_status_label, "Preview unavailable");
    EXPECT_EQ(b.entries[1].thumbnail_status_label, "Loading preview\u2026");
    // The key is built from the full path, so files with the same name in different folders don't
    // share a thumbnail.
    EXPECT_EQ(b.entries[0].thumbnail_cache_key, "media_browser_thumb:/media/show/a.mov");
    // The labels name the target layer passed in, index 1, counted from 1 for the user.
    EXPECT_EQ(b.entries[0].target_play_label, "Play on Layer 2");
    EXPECT_EQ(b.entries[0].target_bank_label, "Bank to Layer 2");
    // The camera left discovery but still plays on layer 2.
    ASSERT_EQ(b.live_inputs.size(), 2u);
    EXPECT_EQ(b.live_inputs[0].backend_label, "NDI");
    EXPECT_TRUE(b.live_inputs[0].assigned_layers.empty());
    // Assigned sources that were not discovered come after the discovered ones. Without them the
    // user could not see what layer 2 is playing.
    EXPECT_EQ(b.live_inputs[1].source, cam);
    EXPECT_EQ(b.live_inputs[1].backend_label, "Camera");
    EXPECT_EQ(b.live_inputs[1].assigned_layers, std::vector{base::LayerIndex(1)});
    ASSERT_EQ(b.scene_buttons.size(), 4u);
    for (const auto& s : b.scene_buttons) EXPECT_EQ(s.midi_button_label, "M");
    EXPECT_EQ(b.scene_buttons[2].scene_name, "Finale");
    EXPECT_TRUE(b.scene_buttons[2].is_active);
    EXPECT_FALSE(b.scene_buttons[0].is_active);
    ASSERT_EQ(b.scene_launch_modes.size(), 3u);
    EXPECT_EQ(b.scene_launch_modes[0],
              (IcedLaunchModeButtonState{core::app::ClipLaunchMode::Immediate, "Immediate", true}));

    // A listed folder with a known prepared folder offers the way in.
    ui.browser.directory_input = "/media/show";
    ui.browser.prepared_folder = "/media/show/prepared";
    b = IcedMediaBrowserState::from_runtime_with_context(model, ui, {}, base::LayerIndex(1));
    // The folders are the same as before, but the flag is false: the listing now shows the parent,
    // and the toggle leads into the prepared folder.
    EXPECT_EQ(*b.folder_toggle,
              (PreparedFolderToggle{"/media/show", "/media/show/prepared", false}));
    ui.browser.prepared_folder.reset();
    // The folder name is compared with case, so "Prepared" isn't taken for the prepared folder.
    // With no known prepared folder either, there is nothing to toggle.
    ui.browser.directory_input = "/media/Prepared";
    EXPECT_FALSE(
        IcedMediaBrowserState::from_runtime_with_context(model, ui, {}, base::LayerIndex(1))
            .folder_toggle);
}

// Numbers use the fewest digits that still identify the float, with no exponent and no trailing
// zeros: 0.1f reads "0.1" and 1e-7f is written out in full.
TEST(ViewModelHelpers, Formats) {
    EXPECT_EQ(shortest_f32(100.0f), "100");
    EXPECT_EQ(shortest_f32(37.5f), "37.5");
    EXPECT_EQ(shortest_f32(0.1f), "0.1");
    EXPECT_EQ(shortest_f32(1e-7f), "0.0000001");
    // Without a position the dashes stand alone, even though a total length is given.
    EXPECT_EQ(transport_time_label(std::nullopt, base::Duration::from_secs(3)), "--:--.--");
    // 65432 ms are 1 minute, 5 seconds and 432 ms, shown as hundredths: 01:05.43. Without a total
    // length the slash and the second time are left out.
    EXPECT_EQ(transport_time_label(base::Duration::from_millis(65'432), std::nullopt), "01:05.43");
    EXPECT_EQ(
        transport_time_label(base::Duration::from_millis(1'500), base::Duration::from_secs(600)),
        "00:01.50 / 10:00.00");
}

}  // namespace
}  // namespace vantrel::ui::view_model
