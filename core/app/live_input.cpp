#include "core/app/live_input.h"

#include "base/debug_format.h"
#include "base/text_checks.h"

namespace vantrel::core::app {

namespace {

constexpr std::string_view SEPARATOR = "://";

using K = LiveInputBackendKind;
constexpr LiveInputKindFacts KINDS[] = {
    {K::Ndi, "ndi", "NDI", "Ndi", "source_name"},
    {K::Spout, "spout", "Spout", "Spout", "sender_name"},
    {K::DmabufSocket, "dmabuf-socket", "DMA-BUF Socket", "DmabufSocket", "socket_path"},
    {K::Camera, "camera", "Camera", "Camera", "target"},
};
static_assert(std::size(KINDS) == LIVE_INPUT_KIND_COUNT);
// facts() uses the enumerator's value as the row index, so row i must hold kind i. Two swapped
// rows would stop the build here instead of giving a source the other kind's names.
static_assert([] {
    for (size_t i = 0; i < std::size(KINDS); ++i)
        if (size_t(KINDS[i].kind) != i) return false;
    return true;
}());

}  // namespace

std::span<const LiveInputKindFacts> live_input_kinds() {
    return KINDS;
}

const LiveInputKindFacts& facts(LiveInputBackendKind kind) {
    // A value no enumerator names reads as no kind at all.
    static constexpr LiveInputKindFacts NONE{};
    // The cast to size_t turns a negative value into a huge one, so this single comparison guards
    // both ends of the table.
    return size_t(kind) < std::size(KINDS) ? KINDS[size_t(kind)] : NONE;
}

// The match is exact, including case and spaces: "ndi" is found, "NDI" is not.
std::optional<LiveInputBackendKind> live_input_kind_from_scheme(std::string_view s) {
    for (const auto& k : KINDS)
        if (k.scheme == s) return k.kind;
    return std::nullopt;
}

std::string_view scheme(LiveInputBackendKind kind) {
    return facts(kind).scheme;
}

std::string_view label(LiveInputBackendKind kind) {
    return facts(kind).label;
}

std::string_view debug_name(LiveInputBackendKind kind) {
    return facts(kind).debug_name;
}

std::string LiveInputUriError::message() const {
    switch (kind) {
        case Kind::MissingSchemePrefix:
            return "live input URI has no `<scheme>://` prefix: " + base::debug_str(text);
        case Kind::UnsupportedScheme:
            return "unsupported live input backend scheme: " + base::debug_str(text);
        case Kind::EmptySourceName:
            return "live input " + base::debug_str(text) + " URI has an empty source name";
    }
    // Reached when kind holds a value outside the three enumerators, since each case above
    // returns.
    return {};
}

std::string LiveInputUriError::debug() const {
    const char* name = kind == Kind::MissingSchemePrefix ? "MissingSchemePrefix"
                       : kind == Kind::UnsupportedScheme ? "UnsupportedScheme"
                                                         : "EmptySourceName";
    return std::string(name) + "(" + base::debug_str(text) + ")";
}

std::expected<LiveInputSource, LiveInputUriError> LiveInputSource::parse_uri(
    std::string_view text) {
    const size_t at = text.find(SEPARATOR);
    if (at == std::string_view::npos) {
        return std::unexpected(
            LiveInputUriError{LiveInputUriError::Kind::MissingSchemePrefix, std::string(text)});
    }
    const std::string_view s = text.substr(0, at);
    const std::string_view value = text.substr(at + SEPARATOR.size());
    const auto kind = live_input_kind_from_scheme(s);
    if (!kind) {
        return std::unexpected(
            LiveInputUriError{LiveInputUriError::Kind::UnsupportedScheme, std::string(s)});
    }
    if (value.empty()) {
        return std::unexpected(
            LiveInputUriError{LiveInputUriError::Kind::EmptySourceName, std::string(s)});
    }
    return LiveInputSource(*kind, std::string(value));
}

std::string LiveInputSource::to_uri() const {
    std::string out(scheme(kind_));
    out += SEPARATOR;
    out += text_;
    return out;
}

std::string_view LiveInputSource::field_name() const {
    return facts(kind_).field_name;
}

base::Result<void> LiveInputSource::serialize(base::JsonWriter& w) const {
    // The check comes before any write, so on failure nothing has been added to the writer.
    auto uri = to_uri();
    if (!base::text::is_valid_utf8(uri))
        return base::fail(std::string(base::text::INVALID_UTF8_PATH));
    w.string_value(uri);
    return {};
}

std::string LiveInputSource::debug() const {
    std::string out(debug_name(kind_));
    out += " { ";
    out += field_name();
    out += ": ";
    out += base::debug_str(text_);
    out += " }";
    return out;
}

}  // namespace vantrel::core::app
