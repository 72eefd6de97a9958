/*
 * Formats deck values as short texts. The number readouts scale a float to the unit shown, round
 * it to a whole number through `round_readout` and add the unit, so the sign is decided after
 * rounding. The visible-stack line filters first and formats only a layer that contributes to the
 * picture.
 */
#include "ui/views/deck_readouts.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/text_checks.h"

namespace vantrel::ui::views {

namespace {

// The `+` format would print zero as "+0", so zero is handled apart: 25 gives "+25%", 0 gives
// "0%".
std::string signed_or_zero(int32_t n, std::string_view unit) {
    if (n == 0) return fmt::format("0{}", unit);
    return fmt::format("{:+}{}", n, unit);
}

}  // namespace

std::string percent_readout(float v) {
    return fmt::format("{}%", round_readout(v * 100.0f));
}
std::string signed_percent_readout(float v) {
    return signed_or_zero(round_readout(v * 100.0f), "%");
}
std::string hue_degrees_readout(float v) {
    return signed_or_zero(round_readout(v * 360.0f), "\u00b0");
}
std::string degrees_readout(float v) {
    return fmt::format("{}\u00b0", round_readout(v));
}
// A value of 1 is half the canvas, so -2 gives "-100%".
std::string canvas_offset_readout(float v) {
    return signed_or_zero(round_readout(v * 50.0f), "%");
}
std::string canvas_x_readout(float v) {
    return fmt::format("{}%", round_readout((v + 1.0f) * 50.0f));
}
// The vertical axis is flipped against the horizontal one: 1 reads 0%, 0.5 reads 25% and -1 reads
// 100%.
std::string canvas_y_readout(float v) {
    return fmt::format("{}%", round_readout((1.0f - v) * 50.0f));
}

std::string plain_readout(float v) {
    // Through an integer, so a tiny negative value never shows "-0.00".
    const float hundredths = static_cast<float>(round_readout(v * 100.0f)) / 100.0f;
    return fmt::format("{:.2f}", hundredths);
}

std::string live_input_status_label(
    const core::app::LayerModel& layer, const std::optional<values::LiveInputStatus>& status,
    const std::optional<std::pair<uint32_t, uint32_t>>& frame_size) {
    return view_model::live_input_status_label(
        layer.live_source ? layer.live_source->text() : std::string("live input"), status,
        frame_size);
}

std::string_view crossfader_bus_label(core::app::CrossfaderBusAssignment bus) {
    switch (bus) {
        case core::app::CrossfaderBusAssignment::A:
            return "A";
        case core::app::CrossfaderBusAssignment::B:
            return "B";
        case core::app::CrossfaderBusAssignment::Through:
            return "THRU";
    }
    // Reached only by a value outside the enum, which is shown as unassigned to A or B.
    return "THRU";
}

std::optional<std::string> visible_stack_line(
    const core::app::AppModel& model,
    const std::vector<view_model::IcedDeckTransportState>& transports, base::LayerIndex layer,
    core::app::CrossfaderBusAssignment bus) {
    const auto* l = model.layer(layer);
    if (!l || l->bypassed) return std::nullopt;
    if (model.solo_layer && *model.solo_layer != layer) return std::nullopt;
    float opacity = l->uniforms.opacity;
    // With opacity 0.8 and the crossfader at 0.25, bus A keeps 0.6, bus B 0.2, and `Through` the
    // full 0.8.
    if (bus == core::app::CrossfaderBusAssignment::A) opacity *= 1.0f - model.crossfader;
    if (bus == core::app::CrossfaderBusAssignment::B) opacity *= model.crossfader;
    // Written as a negated comparison so that NaN also yields no line.
    if (!(opacity > std::numeric_limits<float>::epsilon())) return std::nullopt;
    const view_model::IcedDeckTransportState* transport = nullptr;
    for (const auto& t : transports)
        if (t.layer_index == layer) transport = &t;
    if (!transport || !transport->live_badge) return std::nullopt;
    std::string_view clip = transport->clip_label;
    // Six is the length of the "Clip: " prefix.
    if (clip.starts_with("Clip: ")) clip.remove_prefix(6);
    const int32_t rounded = round_readout(opacity * 100.0f);
    const uint32_t percent = rounded < 0 ? 0u : static_cast<uint32_t>(rounded);
    return fmt::format("XF {}: {} {}% {}", crossfader_bus_label(bus), transport->title, percent,
                       clipped_text(clip, 18));
}

}  // namespace vantrel::ui::views
