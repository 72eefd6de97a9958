/*
 * Converts IPv4 addresses between dotted text and four octets; the parser takes only the spelling
 * the formatter writes.
 */
#include "core/control_inputs/control_settings.h"

#include <fmt/format.h>

namespace vantrel::core::control_inputs {

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
    Ipv4Address out{};
    size_t part = 0;
    size_t i = 0;
    while (part < 4) {
        size_t start = i;
        unsigned value = 0;
        // The three-digit cap keeps value at 999 or less. In "1234.0.0.1" the 4 stays unread and
        // then fails the dot check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        size_t len = i - start;
        if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
        out[part++] = static_cast<uint8_t>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    // Rejects leftovers such as a fourth digit in the last octet.
    if (i != text.size()) return std::nullopt;
    return out;
}

std::string ipv4_text(const Ipv4Address& a) {
    return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

}  // namespace vantrel::core::control_inputs
