#pragma once
// The control-input records kept in the per-machine settings: OSC, audio
// input and the saved form of the rebound keyboard shortcuts.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantrel::core::control_inputs {

using Ipv4Address = std::array<uint8_t, 4>;

// Strict dotted quad: four decimal octets, no leading zeros, nothing else.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);
std::string ipv4_text(const Ipv4Address& addr);

struct OscSettings {
    bool enabled = false;
    uint16_t port = 9000;
    bool network = false;
    bool feedback = false;
    std::optional<Ipv4Address> feedback_host;
    uint16_t feedback_port = 9001;
    bool operator==(const OscSettings&) const = default;
};

struct AudioInputDevice {
    std::string id;
    std::string name;
    bool operator==(const AudioInputDevice&) const = default;
};

struct AudioInputSettings {
    bool enabled = false;
    std::optional<AudioInputDevice> device;
    float gain = 4.0f;
    // Gain compared as a float (so NaN never equals itself).
    bool operator==(const AudioInputSettings&) const = default;
};

// Command id to chord name, absent when the command's key was cleared;
// kept in ascending byte order of the ids.
using SavedKeymap = std::map<std::string, std::optional<std::string>>;

}  // namespace vantrel::core::control_inputs
