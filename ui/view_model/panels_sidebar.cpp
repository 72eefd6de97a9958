// The Output Setup panel: output controls, display choice, present policy,
// composition canvas analysis against the chosen output, debug rows.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "ui/output/output_monitors.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

namespace {

// Limit for one canvas side, shared by the clamp in sanitize_side and by the check of typed input,
// so the warning and the applied limit agree. At this limit on both sides a canvas has 67,108,864
// pixels.
constexpr uint32_t CANVAS_MAX = 8192;

struct Preset {
    std::string_view label;
    uint32_t width, height;
};
// Rows are matched by exact width and height and shown in this order. Keep the sizes distinct: a
// repeated size would mark two presets as selected while the template label took the first.
constexpr Preset PRESETS[] = {
    {"720p", 1280, 720},           {"1080p", 1920, 1080},       {"Square 1080", 1080, 1080},
    {"Portrait 1080", 1080, 1920}, {"XGA 4:3", 1024, 768},      {"WUXGA 16:10", 1920, 1200},
    {"Cinema 21:9", 2560, 1080},   {"Dual 1080", 3840, 1080},   {"Stacked 1080", 1920, 2160},
    {"Dual Portrait", 2160, 1920}, {"Triple 1080", 5760, 1080}, {"4K", 3840, 2160},
};

// Gives a side of at least 1 as long as the fallback is not zero, which the divisions in
// composition_canvas_view_data rely on. With fallback 1920, 0 becomes 1920, 9000 becomes 8192 and
// 1280 stays.
uint32_t sanitize_side(uint32_t v, uint32_t fallback) {
    return v == 0 ? fallback : std::min(v, CANVAS_MAX);
}

std::string size_text(uint32_t w, uint32_t h) {
    return fmt::format("{}\u00d7{}", w, h);
}

// The order of the tests matters. Square goes first so that 0.995 is not called portrait, and
// "wide" is what remains from 1.6 up to 2.3. So 1.33 is standard, 1.78 wide and 2.37 ultrawide.
std::string_view aspect_family(float r) {
    if (std::fabs(r - 1.0f) <= 0.01f) return "square";
    if (r < 1.0f) return "portrait";
    if (r >= 2.3f) return "ultrawide";
    if (r < 1.6f) return "standard";
    return "wide";
}

// Reduces the sides by their greatest common divisor: 2560 by 1080 share 40, giving "64:27
// (2.37:1, ultrawide)". The height must not be zero, and both callers pass sides that have been
// made or tested nonzero.
std::string aspect_text(std::string_view name, uint32_t w, uint32_t h) {
    const uint32_t g = std::max<uint32_t>(1, std::gcd(w, h));
    const float r = static_cast<float>(w) / static_cast<float>(h);
    return fmt::format("{}: {}:{} ({:.2f}:1, {})", name, w / g, h / g, r, aspect_family(r));
}

// A third of a one-pixel side is 0.33, which would round to 0; it is lifted to 1 so a grid cell
// never reads as empty.
uint32_t round_at_least_one(float v) {
    const float r = std::round(v);
    return r < 1.0f ? 1u : static_cast<uint32_t>(std::min(r, 4294967295.0f));
}

// Rounded in 32-bit floats, saturated into u32, capped at the target side, at least 1.
uint32_t fitted_side(uint32_t side, float scale, uint32_t target) {
    const float v = std::round(static_cast<float>(side) * scale);
    // Zero, NaN and too large values are sorted out before the cast, because converting a float
    // outside the integer's range is undefined behaviour.
    uint32_t out = v <= 0.0f || std::isnan(v) ? 0u
                   : v >= 4294967295.0f       ? std::numeric_limits<uint32_t>::max()
                                              : static_cast<uint32_t>(v);
    // Capping at the target keeps the later gap between target and fitted side from going
    // negative. The lower limit comes last, so for a nonzero target the result lies between 1 and
    // the target, even for a very thin canvas whose scaled side rounds to 0.
    out = std::min(out, target);
    return out == 0 ? 1u : out;
}

// An odd gap cannot be split evenly, so the two bars are then named apart: 96 and 96 read "x 96px
// each", 2 and 3 read "x 2px / 3px".
std::string bar_pair(std::string_view axis, uint32_t first, uint32_t second) {
    if (first == second) return fmt::format("{} {}px each", axis, first);
    return fmt::format("{} {}px / {}px", axis, first, second);
}

// The unsigned decimal of a trimmed text, with an optional leading plus.
std::optional<uint32_t> parse_u32_field(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\n\r\f\v");
    if (begin == std::string_view::npos) return std::nullopt;
    text = text.substr(begin, text.find_last_not_of(" \t\n\r\f\v") - begin + 1);
    // One plus is dropped. A second one fails the digit test below, and a lone plus leaves empty
    // text, which is rejected.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The sum is held in 64 bits and checked after each digit, so it is at most 4294967295 before
    // the next multiplication and cannot wrap, however long the text is.
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// The selected display when one is chosen (unknown when it is gone), else the first known.
std::optional<std::pair<uint32_t, uint32_t>> canvas_target_size(const values::UiState& ui) {
    // The discovered monitors are copied into the option type that the lookup takes. The target
    // pointer below may point into this vector, so it must stay alive and unchanged until the
    // geometry has been read.
    std::vector<output::OutputMonitorOption> options;
    options.reserve(ui.output_discovery.monitors.size());
    for (const auto& m : ui.output_discovery.monitors) options.push_back({m.id, m.label});
    const output::OutputMonitorOption* target = nullptr;
    if (ui.selected_output_monitor) {
        target = output::selected_output_monitor_option(options, *ui.selected_output_monitor);
    } else if (!options.empty()) {
        target = &options.front();
    }
    if (!target) return std::nullopt;
    // The size is read out of the monitor id. An id that yields no geometry, or one with a zero
    // side, gives no target, so a returned pair has two nonzero sides.
    const auto geometry = output::output_monitor_geometry_from_id(target->id);
    if (!geometry || geometry->width == 0 || geometry->height == 0) return std::nullopt;
    return std::pair{geometry->width, geometry->height};
}

}  // namespace

// Judges the typed text before it is applied. Invalid is tested first, so "0" with "9000" is
// Invalid, while "9000" with "1080" clamps and "8192" is still Ready. A number too large for 32
// bits does not parse and counts as Invalid.
values::CompositionCanvasInputStatus classify_composition_canvas_input_status(
    std::string_view width, std::string_view height) {
    const auto w = parse_u32_field(width);
    const auto h = parse_u32_field(height);
    if (!w || !h || *w == 0 || *h == 0) return values::CompositionCanvasInputStatus::Invalid;
    if (*w > CANVAS_MAX || *h > CANVAS_MAX)
        return values::CompositionCanvasInputStatus::ClampsToMax;
    return values::CompositionCanvasInputStatus::Ready;
}

std::string composition_canvas_input_status_label(values::CompositionCanvasInputStatus status) {
    switch (status) {
        case values::CompositionCanvasInputStatus::Invalid:
            return "Enter positive width \u00d7 height";
        case values::CompositionCanvasInputStatus::ClampsToMax:
            return fmt::format("Clamp: {}px max per axis", CANVAS_MAX);
        // Ready leaves the switch for the text after it, so the function returns a string on every
        // path.
        case values::CompositionCanvasInputStatus::Ready:
            break;
    }
    return "Custom canvas ready to apply";
}

// Cleans the canvas size, compares shapes, fits the canvas into the target, then writes the labels
// from those results. A 1920 by 1200 canvas on a 1920 by 1080 target has ratio 1.6 against 1.78,
// so it is taller and pillarboxed. Scale 0.9 gives 1728 by 1080, with bars of 96 on the left and
// right and 90% coverage.
CompositionCanvasViewData composition_canvas_view_data(
    uint32_t canvas_width, uint32_t canvas_height,
    std::optional<std::pair<uint32_t, uint32_t>> target) {
    using Fit = CompositionCanvasOutputFit;
    using Relation = CompositionCanvasOutputAspectRelation;
    using Scale = CompositionCanvasScaleMode;
    using Bars = CompositionCanvasOutputBars;
    using Coverage = CompositionCanvasOutputCoverage;

    const uint32_t cw = sanitize_side(canvas_width, 1920);
    const uint32_t ch = sanitize_side(canvas_height, 1080);
    // A target with a zero side is no target: every output text says unknown.
    const bool known = target && target->first != 0 && target->second != 0;
    const uint32_t tw = known ? target->first : 0;
    const uint32_t th = known ? target->second : 0;
    const float canvas_ratio = static_cast<float>(cw) / static_cast<float>(ch);

    CompositionCanvasViewData v;
    v.output_target_known = known;
    v.label = size_text(cw, ch);
    v.orientation = cw > ch   ? CompositionCanvasOrientation::Landscape
                    : cw < ch ? CompositionCanvasOrientation::Portrait
                              : CompositionCanvasOrientation::Square;
    v.orientation_label = cw > ch ? "Landscape" : cw < ch ? "Portrait" : "Square";

    if (known) {
        const float target_ratio = static_cast<float>(tw) / static_cast<float>(th);
        // Ratios within 0.01 count as equal, so 1366 by 768 matches 1920 by 1080. The fit word
        // follows this ratio while the bars follow whole pixels: that canvas at 1920 by 1080 fits
        // as 1365 by 768, which "fills" yet leaves a one-pixel bar.
        v.output_aspect_relation = std::fabs(canvas_ratio - target_ratio) <= 0.01f
                                       ? Relation::Matches
                                   : canvas_ratio > target_ratio ? Relation::CanvasWider
                                                                 : Relation::CanvasTaller;
    }
    // Without a target nothing above has set the relation, so the field's own default picks the
    // case.
    switch (v.output_aspect_relation) {
        case Relation::Matches:
            v.output_fit = Fit::Fills;
            break;
        case Relation::CanvasWider:
            v.output_fit = Fit::Letterbox;
            break;
        case Relation::CanvasTaller:
            v.output_fit = Fit::Pillarbox;
            break;
        case Relation::Unavailable:
            v.output_fit = Fit::Unavailable;
            break;
    }

    uint32_t fw = 0, fh = 0, x = 0, y = 0;
    if (known) {
        const float sx = static_cast<float>(tw) / static_cast<float>(cw);
        const float sy = static_cast<float>(th) / static_cast<float>(ch);
        // The smaller of the two scales makes both sides fit inside the target and keeps the
        // canvas's shape.
        const float s = std::isnan(sx) ? sy : std::min(sx, sy);
        fw = fitted_side(cw, s, tw);
        fh = fitted_side(ch, s, th);
        // Integer halving gives the left and top the smaller part of an odd gap: a gap of 5 puts 2
        // before the canvas and 3 after it.
        x = (tw > fw ? tw - fw : 0) / 2;
        y = (th > fh ? th - fh : 0) / 2;
        const uint32_t gap_w = tw > fw ? tw - fw : 0;
        const uint32_t gap_h = th > fh ? th - fh : 0;
        // The far bar is the gap minus the near one, not half again, so the two bars and the
        // fitted side add up to the target exactly.
        Bars bars{Bars::Kind::None, x, gap_w - x, y, gap_h - y};
        if (gap_w > 0 && gap_h > 0)
            bars.kind = Bars::Kind::Both;
        else if (gap_w > 0)
            bars = {Bars::Kind::Horizontal, x, gap_w - x, 0, 0};
        else if (gap_h > 0)
            bars = {Bars::Kind::Vertical, 0, 0, y, gap_h - y};
        else
            bars = {Bars::Kind::None, 0, 0, 0, 0};
        v.output_bars = bars;

        // One shrunken side is enough for Downscale, so Upscale is left for a fit where neither
        // side is smaller than the canvas and at least one is larger.
        v.output_scale_mode = fw == cw && fh == ch   ? Scale::Native
                              : (cw > fw || ch > fh) ? Scale::Downscale
                                                     : Scale::Upscale;
        // The factors become floats before multiplying, which avoids wrapping the 32-bit product
        // for very large targets.
        const float pct = static_cast<float>(fw) * static_cast<float>(fh) /
                          (static_cast<float>(tw) * static_cast<float>(th)) * 100.0f;
        // The limit sits where rounding would reach 100, so a Partial result prints at most 99%.
        if (pct >= 99.5f)
            v.output_coverage = {Coverage::Kind::Full, 0};
        else
            v.output_coverage = {Coverage::Kind::Partial,
                                 static_cast<uint8_t>(std::clamp(std::round(pct), 0.0f, 100.0f))};
    }

    // Widening one factor makes the whole multiplication run in 64 bits.
    const uint64_t p = uint64_t{cw} * ch;
    const auto* preset = std::find_if(std::begin(PRESETS), std::end(PRESETS), [&](const Preset& q) {
        return q.width == cw && q.height == ch;
    });
    const bool is_preset = preset != std::end(PRESETS);
    // A preset wins over a match with the output: a 1920 by 1080 canvas on a target of that size
    // is Preset, not MatchOutput.
    v.template_kind = is_preset                         ? CompositionCanvasTemplateKind::Preset
                      : (known && tw == cw && th == ch) ? CompositionCanvasTemplateKind::MatchOutput
                                                        : CompositionCanvasTemplateKind::Custom;
    // Only a preset names the template; a canvas that merely matches the output reads Custom.
    v.template_label =
        fmt::format("Template: {}", is_preset ? preset->label : std::string_view("Custom"));
    // The limits themselves belong to the lower class. 3840 by 2160 has 8,294,400 pixels and is
    // High, while 5760 by 1080 has 6,220,800 and is Standard.
    v.pixel_budget = p > 16'000'000  ? CompositionCanvasPixelBudget::Extreme
                     : p > 8'000'000 ? CompositionCanvasPixelBudget::High
                                     : CompositionCanvasPixelBudget::Standard;
    for (const auto& q : PRESETS)
        v.presets.push_back(
            {std::string(q.label), q.width, q.height, q.width == cw && q.height == ch});
    // Takes the target's size as it stands, without the canvas limit. A target side above 8192
    // cannot equal the clamped canvas side, so the entry then stays unselected.
    if (known)
        v.match_output_preset =
            CompositionCanvasPresetViewData{"Match Output", tw, th, tw == cw && th == ch};

    v.aspect_label = aspect_text("Aspect", cw, ch);
    // The label gives the size of one cell, not the number of cells: 1920 by 1080 yields 640 by
    // 360 here and 960 by 540 for halves.
    v.anchor_thirds_label = fmt::format("Third grid: {}\u00d7{}", round_at_least_one(cw / 3.0f),
                                        round_at_least_one(ch / 3.0f));
    v.anchor_halves_label = fmt::format("Half grid: {}\u00d7{}", round_at_least_one(cw * 0.5f),
                                        round_at_least_one(ch * 0.5f));
    const std::string_view budget =
        v.pixel_budget == CompositionCanvasPixelBudget::Extreme ? "Extreme"
        : v.pixel_budget == CompositionCanvasPixelBudget::High  ? "High"
                                                                : "Standard";
    // Counts four bytes per pixel. A 1920 by 1080 canvas takes 7.9 MiB a frame, and sixty of those
    // frames a second make about 0.5 GiB/s.
    const double mib = static_cast<double>(p) * 4.0 / 1048576.0;
    v.pixel_count_label =
        fmt::format("{} \u00b7 {:.1f} MP", budget, static_cast<double>(p) / 1'000'000.0);
    v.frame_bytes_label = fmt::format("Frame RGBA: {:.1f} MiB", mib);
    v.frame_bandwidth_label = fmt::format("60fps RGBA: {:.1f} GiB/s", mib * 60.0 / 1024.0);

    // Leaves before the code below divides by the target's sides, which are zero here. A new
    // output label needs a text in this branch as well as one below.
    if (!known) {
        v.output_fit_label = "Output fit: select output to preview canvas fit";
        v.output_target_label = "Output target unknown";
        v.output_target_aspect_label = "Output aspect unknown";
        v.output_aspect_relation_label = "Aspect relation unknown";
        v.fitted_size_label = "Fitted canvas size unknown";
        v.output_scale_mode_label = "Scale: unknown";
        v.output_scale_label = "Fit scale unknown";
        v.output_resolution_delta_label = "Pixel ratio unknown";
        v.output_bars_label = "Output bars: unknown";
        v.output_offset_label = "Offset unknown";
        v.output_canvas_coverage_label = "Coverage unknown";
        return v;
    }
    const std::string target_text = size_text(tw, th);
    // Unavailable cannot reach this point, so the last branch stands for Pillarbox alone.
    const std::string_view fit_word = v.output_fit == Fit::Fills       ? "fills"
                                      : v.output_fit == Fit::Letterbox ? "letterbox inside"
                                                                       : "pillarbox inside";
    v.output_fit_label = fmt::format("Output fit: {} {}", fit_word, target_text);
    v.output_target_label = fmt::format("Output target: {}", target_text);
    v.output_target_aspect_label = aspect_text("Output aspect", tw, th);
    v.output_aspect_relation_label = v.output_aspect_relation == Relation::Matches
                                         ? "Aspect relation: matches output"
                                     : v.output_aspect_relation == Relation::CanvasWider
                                         ? "Aspect relation: canvas wider \u2192 letterbox"
                                         : "Aspect relation: canvas taller \u2192 pillarbox";
    v.fitted_size_label = fmt::format("Fitted canvas: {} on output", size_text(fw, fh));
    v.output_scale_mode_label = v.output_scale_mode == Scale::Native      ? "Scale: native pixels"
                                : v.output_scale_mode == Scale::Downscale ? "Scale: downsample"
                                                                          : "Scale: upscale";
    // Unrounded, so a fit one pixel short of native reads 100% rather than native.
    const float q = (static_cast<float>(fw) / static_cast<float>(cw) +
                     static_cast<float>(fh) / static_cast<float>(ch)) /
                    2.0f * 100.0f;
    // Floats near 100 lie further apart than this epsilon, so in effect q has to be exactly 100 to
    // read as native size.
    v.output_scale_label = std::fabs(q - 100.0f) <= std::numeric_limits<float>::epsilon()
                               ? "Fit scale: native size"
                               : fmt::format("Fit scale: {:.0f}%", q);
    // Compares pixel counts, not shapes, and a difference of up to 5% reads as native. 1920 by
    // 1200 on 1920 by 1080 gives 1.11 and prints "1.1×", while 1080 by 1920 on that target has an
    // equal count and reads as native.
    const double ratio = static_cast<double>(p) / (static_cast<double>(tw) * th);
    v.output_resolution_delta_label = std::fabs(ratio - 1.0) <= 0.05
                                          ? "Pixel ratio: native output"
                                          : fmt::format("Pixel ratio: {:.1f}\u00d7 output", ratio);
    const auto& bars = v.output_bars;
    switch (bars.kind) {
        case Bars::Kind::None:
            v.output_bars_label = "Output bars: none";
            break;
        case Bars::Kind::Horizontal:
            v.output_bars_label =
                fmt::format("Output bars: {}", bar_pair("x", bars.left, bars.right));
            break;
        case Bars::Kind::Vertical:
            v.output_bars_label =
                fmt::format("Output bars: {}", bar_pair("y", bars.top, bars.bottom));
            break;
        case Bars::Kind::Both:
            v.output_bars_label =
                fmt::format("Output bars: {}, {}", bar_pair("x", bars.left, bars.right),
                            bar_pair("y", bars.top, bars.bottom));
            break;
        case Bars::Kind::Unknown:
            v.output_bars_label = "Output bars: unknown";
            break;
    }
    // The offset is the top left corner of the fitted canvas within the output, so it equals the
    // left and top bars.
    v.output_offset_label = fmt::format("Offset: x {}px, y {}px", x, y);
    v.output_canvas_coverage_label =
        v.output_coverage.kind == Coverage::Kind::Full
            ? "Coverage: full output"
            : fmt::format("Coverage: {}% of output", v.output_coverage.percent);
    return v;
}

// Gathers the panel from three places: the applied canvas and mirror flags come from the model,
// typed text and display choice from the UI state, and the on or off state from the output_enabled
// argument.
IcedSidebarState IcedSidebarState::from_runtime_with_context(const core::app::AppModel& model,
                                                             const values::UiState& ui,
                                                             bool output_enabled) {
    IcedSidebarState s;
    const auto& monitors = ui.output_discovery.monitors;
    // Stays null when no display is chosen or the chosen id is not listed, and the label then
    // reads "Auto". Otherwise it points into the discovery list held by ui.
    const values::OutputMonitorOption* selected = nullptr;
    if (ui.selected_output_monitor) {
        for (const auto& m : monitors)
            if (m.id == *ui.selected_output_monitor) selected = &m;
    }
    s.selected_output_label = selected ? selected->label : "Auto";
    s.output_enabled = output_enabled;
    s.output_available = ui.output_discovery.any_found;
    s.enable_button_label = output_enabled ? "Disable output" : "Enable output";
    s.enable_action = output_enabled ? values::OutputAction::Disable : values::OutputAction::Enable;
    // Running output can be switched off even when no display is found any more, whereas reopening
    // below needs one to be available.
    s.enable_button_enabled = s.output_available || output_enabled;
    s.reopen_button_enabled = s.output_available;
    s.output_status_label = ui.output.status;
    static constexpr std::string_view POLICIES[] = {"Default", "Low latency", "Smooth"};
    // The position in POLICIES is the policy value itself, compared with ui.output_present_policy.
    // Reordering the names would attach them to other policies.
    for (uint8_t i = 0; i < std::size(POLICIES); ++i)
        s.present_policy_options.push_back(
            {std::string(POLICIES[i]), i, ui.output_present_policy == i});
    for (const auto& m : monitors)
        s.output_monitors.push_back({m.id, m.label, selected && m.id == selected->id});

    // The analysis uses the canvas size applied in the model. The two input fields and their
    // status below follow the text being typed, so they can differ from it until that text is
    // applied.
    s.composition_canvas = composition_canvas_view_data(
        model.composition_canvas.width, model.composition_canvas.height, canvas_target_size(ui));
    s.composition_canvas_width_input = ui.canvas_width_input;
    s.composition_canvas_height_input = ui.canvas_height_input;
    s.composition_canvas_input_status =
        classify_composition_canvas_input_status(ui.canvas_width_input, ui.canvas_height_input);
    // The namespace qualifier is needed: inside this member function the plain name would find the
    // data member of the same name and hide the free function.
    s.composition_canvas_input_status_label =
        view_model::composition_canvas_input_status_label(s.composition_canvas_input_status);
    s.overall_mirror = {model.overall_mirror_h, model.overall_mirror_v};
    s.show_calibration_overlay = ui.show_calibration_overlay;
    s.output_black_level_pattern = ui.output_black_level_pattern;
    // Adds one row per layer in index order. A layer without a transport note still gets a row
    // with the placeholder text, so rows and layers stay lined up.
    for (size_t i = 0; i < ui.layers.size(); ++i) {
        const auto& note = ui.layers[i].transport_note;
        s.debug_rows.push_back(
            {std::string(layer_title(base::LayerIndex(i))), note ? note->text : "No debug info"});
    }
    return s;
}

}  // namespace vantrel::ui::view_model
