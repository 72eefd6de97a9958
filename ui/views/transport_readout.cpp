/*
 * Turns a layer's transport slot into a time label and a scrub slider that stay current while they
 * are on screen. Both go through read_transport, which settles on one position per call, and both
 * give their element a closure that repeats the read later. Those closures share ownership of the
 * slot, so it stays alive as long as they do. Moving the slider only produces messages; nothing
 * here writes to the slot.
 */
#include "ui/views/transport_readout.h"

#include <algorithm>
#include <cstdio>

namespace vantrel::ui::views {

using namespace element;

namespace {

double seconds(base::Duration d) {
    // Dividing by the double 1e9 keeps the fraction: 3 s and 500,000,000 ns give 3.5.
    return static_cast<double>(d.as_secs()) + d.subsec_nanos() / 1e9;
}

}  // namespace

TransportPositionReading read_transport(const shell::TransportSlot& slot) {
    shell::TransportReading r = slot.read();  // copies under the slot's lock, then releases it
    TransportPositionReading out{.duration = r.duration};
    // Returns before the frame slot is asked, so neither the decoder's position nor the published
    // one can replace a scrub target.
    if (r.scrub_target) {
        out.position = r.scrub_target;
        return out;
    }
    std::optional<base::Duration> decoded;
    if (r.frame_slot) decoded = r.frame_slot->decoder_position();
    // A frame slot may have no decoder position to give; a published 3 s is then still read as 3
    // s.
    out.position = decoded ? decoded : r.position;
    return out;
}

std::string transport_time_text(const shell::TransportSlot& slot, const std::string& fallback,
                                bool compact) {
    const auto reading = read_transport(slot);
    if (!reading.position) return fallback;
    std::string text = transport_time_label(reading.position, reading.duration);
    if (compact) return text;
    if (text == "--:--.--") return {};
    return "TIME " + text;
}

Element transport_time(std::shared_ptr<const shell::TransportSlot> slot, std::string fallback_label,
                       bool compact) {
    // The label is copied here because the closure below moves from it; swapping the two would
    // leave this fallback moved-from.
    LiveText t{.fallback = fallback_label,
               .size = compact ? 12.0f : 11.0f,
               .line_height = compact ? std::nullopt : std::optional<float>(13.0f),
               .font = FontKind::Monospace};
    if (slot)
        t.live = [slot, fallback = std::move(fallback_label),
                  compact]() -> std::optional<std::string> {
            return transport_time_text(*slot, fallback, compact);
        };
    return t;
}

std::pair<double, double> transport_scrubber_value(const shell::TransportSlot& slot,
                                                   double fallback_position,
                                                   double fallback_duration) {
    const auto r = read_transport(slot);
    double value = fallback_position, end = fallback_duration;
    if (r.position && r.duration) {
        value = seconds(*r.position);
        end = seconds(*r.duration);
    }
    // The end is floored at zero first because std::clamp needs its lower bound not to exceed its
    // upper one. A fallback of 9 s in an 8 s range gives {8, 8}.
    end = std::max(0.0, end);
    return {std::clamp(value, 0.0, end), end};
}

Element transport_scrubber(base::LayerIndex layer, std::shared_ptr<const shell::TransportSlot> slot,
                           double fallback_position, double fallback_duration) {
    auto [value, end] =
        slot ? transport_scrubber_value(*slot, fallback_position, fallback_duration)
             : std::pair{std::clamp(fallback_position, 0.0, std::max(0.0, fallback_duration)),
                         std::max(0.0, fallback_duration)};
    Slider s{
        .min = 0,
        .max = static_cast<float>(end),
        .value = static_cast<float>(value),
        .step = 0.01f,
        .on_change =
            [layer](float v) {
                return Message(
                    values::IcedMessage(values::message::Dispatch{core::app::action::ScrubLayer{
                        .layer = layer,
                        .position = base::Duration::from_secs_f64_saturating(std::max(0.0f, v))}}));
            },
        .on_release =
            Message(values::IcedMessage(values::message::ScrubLayerReleased{.layer = layer})),
        .width = fill(),
        .height = 16};
    if (slot)
        s.follow = [slot, fallback_position]() -> std::optional<float> {
            // Read afresh on each call, so a position published after the slider was built still
            // moves it.
            const auto r = read_transport(*slot);
            if (!r.position) return static_cast<float>(fallback_position);
            return static_cast<float>(seconds(*r.position));
        };
    return s;
}

}  // namespace vantrel::ui::views
