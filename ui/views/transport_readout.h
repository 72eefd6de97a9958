#pragma once
// Transport readouts that follow playback without a view rebuild: the time
// label and the scrub slider read the layer's shared transport slot when
// they are drawn.

#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

// "--:--.--" without a position; "mm:ss.hh" (minutes not wrapped into hours,
// hundredths truncated); "{} / {}" with a duration.
using view_model::transport_time_label;

// What a slot reads at draw time: the scrub target first, else the position
// the decoder reported with the frame last published, else the published
// position; with the published duration. The slot's lock is released before
// the frame slot's is taken.
struct TransportPositionReading {
    std::optional<base::Duration> position;
    std::optional<base::Duration> duration;
};
TransportPositionReading read_transport(const shell::TransportSlot& slot);

// The label a `TransportTime` draws.
std::string transport_time_text(const shell::TransportSlot& slot, const std::string& fallback,
                                bool compact);

element::Element transport_time(std::shared_ptr<const shell::TransportSlot> slot,
                                std::string fallback_label, bool compact);

// The slider's value and range end in seconds: the slot's when it holds both
// a position and a duration, else the fallbacks; the value clamped into range.
std::pair<double, double> transport_scrubber_value(const shell::TransportSlot& slot,
                                                   double fallback_position,
                                                   double fallback_duration);
element::Element transport_scrubber(base::LayerIndex layer,
                                    std::shared_ptr<const shell::TransportSlot> slot,
                                    double fallback_position, double fallback_duration);

}  // namespace vantrel::ui::views
