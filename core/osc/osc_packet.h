#pragma once
// OSC 1.0 datagrams: the bundle-header count, the decoder (messages through
// liblo, bundle framing here) and the flattening of bundles into messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::core::osc {

inline constexpr size_t MAX_BUNDLE_HEADERS = 64;
// Elements (bundles and messages alike) taken from one datagram.
inline constexpr size_t FLATTEN_BUDGET = 128;

// An argument the address table can use; every other OSC type is Other.
struct OscOtherArg {
    char tag = 0;
    bool operator==(const OscOtherArg&) const = default;
};
using OscArg = std::variant<int32_t, float, int64_t, double, bool, OscOtherArg>;

struct OscMessage {
    std::string address;
    std::vector<OscArg> args;
    bool operator==(const OscMessage&) const = default;
};

// "#bundle\0" at every byte offset, overlapping windows included.
size_t count_bundle_headers(std::span<const uint8_t> datagram);
inline bool bundle_nesting_within_limit(std::span<const uint8_t> datagram) {
    return count_bundle_headers(datagram) <= MAX_BUNDLE_HEADERS;
}

// One decoded element, in the order a depth-first walk meets it.
struct OscBundleMark {
    bool operator==(const OscBundleMark&) const = default;
};
using OscElement = std::variant<OscBundleMark, OscMessage>;

// The whole packet or nothing: any malformed part refuses the datagram.
std::optional<std::vector<OscElement>> decode_packet(std::span<const uint8_t> datagram);

// The messages among the first FLATTEN_BUDGET elements; time tags ignored.
std::vector<OscMessage> flatten_elements(std::vector<OscElement> elements);

// One message with one float argument, as sent by the feedback.
std::vector<uint8_t> encode_float_message(const std::string& address, float value);

}  // namespace vantrel::core::osc
