/*
 * Turns an OSC datagram into a flat list of bundle marks and messages, and one float into a
 * datagram. decode_packet walks the bundle framing with its own stack of byte ranges and passes
 * each element that is not a bundle to decode_message, which has liblo validate and split it.
 * flatten_elements then drops the marks. count_bundle_headers is a separate raw scan;
 * decode_packet does not apply its limit.
 */
#include "core/osc/osc_packet.h"

#include <lo/lo_lowlevel.h>

#include <cstring>
#include <memory>

namespace vantrel::core::osc {

namespace {

constexpr uint8_t BUNDLE_HEADER[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
constexpr size_t BUNDLE_PREFIX = 16;  // header and time tag

// unique_ptr does not call its deleter on null, so a failed deserialise needs no special case.
struct LoMessageFree {
    void operator()(lo_message m) const { lo_message_free(m); }
};
using LoMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageFree>;

bool starts_with_bundle(std::span<const uint8_t> d) {
    return d.size() >= sizeof BUNDLE_HEADER &&
           std::memcmp(d.data(), BUNDLE_HEADER, sizeof BUNDLE_HEADER) == 0;
}

// Needs four readable bytes. The casts precede the shifts because a byte promoted to int could
// shift into the sign bit.
uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// liblo's argument pointers point into its packed copy of the datagram, so
// they need not be aligned for lo_arg: read the bytes, never the union.
template <class T>
T read_arg(const lo_arg* a) {
    T v;
    std::memcpy(&v, a, sizeof v);
    return v;
}

OscArg arg_of(char tag, const lo_arg* a) {
    switch (tag) {
        case LO_INT32:
            return read_arg<int32_t>(a);
        case LO_FLOAT:
            return read_arg<float>(a);
        case LO_INT64:
            return read_arg<int64_t>(a);
        case LO_DOUBLE:
            return read_arg<double>(a);
        case LO_TRUE:
            return true;
        case LO_FALSE:
            return false;
        // Other types keep their place as a tag, so the indexes of the arguments after them do not
        // shift.
        default:
            return OscOtherArg{tag};
    }
}

std::optional<OscMessage> decode_message(std::span<const uint8_t> d) {
    if (d.empty() || d[0] != '/') return std::nullopt;
    int result = 0;
    // liblo only reads the buffer; its signature predates const.
    LoMessage m(lo_message_deserialise(const_cast<uint8_t*>(d.data()), d.size(), &result));
    if (!m || result != 0) return std::nullopt;
    // The address is the NUL-terminated text at the start (checked by liblo).
    OscMessage out{std::string(reinterpret_cast<const char*>(d.data())), {}};
    const char* types = lo_message_get_types(m.get());
    const int argc = lo_message_get_argc(m.get());
    lo_arg** argv = lo_message_get_argv(m.get());
    out.args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) out.args.push_back(arg_of(types[i], argv[i]));
    return out;
}

}  // namespace

size_t count_bundle_headers(std::span<const uint8_t> d) {
    size_t count = 0;
    for (size_t i = 0; i + sizeof BUNDLE_HEADER <= d.size(); ++i) {
        if (std::memcmp(d.data() + i, BUNDLE_HEADER, sizeof BUNDLE_HEADER) == 0) ++count;
    }
    return count;
}

std::optional<std::vector<OscElement>> decode_packet(std::span<const uint8_t> datagram) {
    std::vector<OscElement> out;
    // Byte ranges still to read, innermost bundle's contents on top; an element
    // that is a bundle replaces its range's rest by its contents, then the rest.
    struct Range {
        size_t at, end;
        bool bundle_contents;
    };
    // The datagram itself has no size prefix, so the first range is one element. For a 48-byte
    // bundle of one 28-byte message, {0,48} becomes contents {16,48}; the size at 16 reads 28, the
    // element is 20 to 48, and the rest {48,48} ends the walk.
    std::vector<Range> stack{{0, datagram.size(), false}};
    while (!stack.empty()) {
        Range r = stack.back();
        stack.pop_back();
        std::span<const uint8_t> element;
        if (r.bundle_contents) {
            if (r.at == r.end) continue;
            if (r.end - r.at < 4) return std::nullopt;
            const uint32_t size = read_be32(datagram.data() + r.at);
            // The check above leaves at least 4 bytes, so the subtraction cannot wrap.
            if (size == 0 || size % 4 != 0 || size > r.end - r.at - 4) return std::nullopt;
            element = datagram.subspan(r.at + 4, size);
            // The rest goes on before the element's own contents, so a nested bundle is read in
            // full before its later siblings.
            stack.push_back({r.at + 4 + size, r.end, true});
        } else {
            element = datagram.subspan(r.at, r.end - r.at);
        }
        if (starts_with_bundle(element)) {
            // Exactly 16 bytes is an empty bundle: one mark and no messages.
            if (element.size() < BUNDLE_PREFIX) return std::nullopt;
            out.emplace_back(OscBundleMark{});
            const size_t base = static_cast<size_t>(element.data() - datagram.data());
            stack.push_back({base + BUNDLE_PREFIX, base + element.size(), true});
        } else {
            auto message = decode_message(element);
            if (!message) return std::nullopt;
            out.emplace_back(std::move(*message));
        }
    }
    return out;
}

std::vector<OscMessage> flatten_elements(std::vector<OscElement> elements) {
    std::vector<OscMessage> out;
    // Marks spend budget too: a bundle of 200 messages yields 127.
    const size_t taken = std::min(elements.size(), FLATTEN_BUDGET);
    for (size_t i = 0; i < taken; ++i) {
        if (auto* m = std::get_if<OscMessage>(&elements[i])) out.push_back(std::move(*m));
    }
    return out;
}

std::vector<uint8_t> encode_float_message(const std::string& address, float value) {
    LoMessage m(lo_message_new());
    lo_message_add_float(m.get(), value);
    size_t size = lo_message_length(m.get(), address.c_str());
    std::vector<uint8_t> out(size);
    lo_message_serialise(m.get(), address.c_str(), out.data(), &size);
    out.resize(size);
    return out;
}

}  // namespace vantrel::core::osc
