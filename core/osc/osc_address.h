#pragma once
// The receive address table: which OSC address and arguments make which clock
// or control message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "core/app/control_target.h"
#include "core/osc/osc_packet.h"

namespace vantrel::core::osc {

namespace clock_message {
struct Control {
    app::ControlTarget target;
    float value = 0.0f;  // 0..1
    bool operator==(const Control&) const = default;
};
struct Tempo {
    float bpm = 0.0f;  // not yet validated
    bool operator==(const Tempo&) const = default;
};
struct Beat {
    bool operator==(const Beat&) const = default;
};
struct Transport {
    bool playing = false;
    bool operator==(const Transport&) const = default;
};
}  // namespace clock_message

using Ipv4 = std::array<uint8_t, 4>;

using OscClockMessage = std::variant<clock_message::Control, clock_message::Tempo,
                                     clock_message::Beat, clock_message::Transport>;

std::string_view perf_key(const OscClockMessage& message);

inline constexpr size_t OSC_LAYER_COUNT = 4;
inline constexpr size_t OSC_SCENE_COUNT = 4;
inline constexpr size_t OSC_SLOT_COUNT = 8;

// Digits only, no leading zero, 1..=count; the zero-based index.
std::optional<size_t> display_index(std::string_view text, size_t count);

std::optional<app::ControlTarget> control_target_from_address(std::string_view address);
std::optional<OscClockMessage> clock_message_from_osc(const OscMessage& message);

// One queued message; all messages of a datagram share its receive time.
struct OscReceivedMessage {
    OscClockMessage message;
    base::Instant received_at;
    Ipv4 sender{};
    bool operator==(const OscReceivedMessage&) const = default;
};

// Drain order kept; tempo and same-flag transport bursts from one sender collapse
// to their newest entry.
std::vector<OscReceivedMessage> coalesce_clock_messages(std::vector<OscReceivedMessage> messages);

// One datagram as the receive thread handles it: the header limit, the decode,
// the flattening and the address table.
struct DatagramOutcome {
    std::vector<OscClockMessage> messages;
    bool bundle_limit_dropped = false;
};
DatagramOutcome clock_messages_from_datagram(std::span<const uint8_t> datagram);

// The effect word of a layer target ("opacity", "rgb_split", ...).
std::string_view layer_effect_word(app::ControlTarget::Kind kind);

}  // namespace vantrel::core::osc
