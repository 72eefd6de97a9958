#include "core/app/live_input.h"

#include <nlohmann/json.hpp>

#include "base/debug_format.h"

namespace vantrel::core::app {

namespace {
constexpr std::string_view SEPARATOR = "://";
}

std::optional<LiveInputBackendKind> live_input_kind_from_scheme(std::string_view s) {
    if (s == "ndi") return LiveInputBackendKind::Ndi;
    if (s == "spout") return LiveInputBackendKind::Spout;
    if (s == "dmabuf-socket") return LiveInputBackendKind::DmabufSocket;
    if (s == "camera") return LiveInputBackendKind::Camera;
    return std::nullopt;
}

std::string_view scheme(LiveInputBackendKind kind) {
    switch (kind) {
        case LiveInputBackendKind::Ndi:
            return "ndi";
        case LiveInputBackendKind::Spout:
            return "spout";
        case LiveInputBackendKind::DmabufSocket:
            return "dmabuf-socket";
        case LiveInputBackendKind::Camera:
            return "camera";
    }
    return "";
}

std::string_view label(LiveInputBackendKind kind) {
    switch (kind) {
        case LiveInputBackendKind::Ndi:
            return "NDI";
        case LiveInputBackendKind::Spout:
            return "Spout";
        case LiveInputBackendKind::DmabufSocket:
            return "DMA-BUF Socket";
        case LiveInputBackendKind::Camera:
            return "Camera";
    }
    return "";
}

std::string_view debug_name(LiveInputBackendKind kind) {
    switch (kind) {
        case LiveInputBackendKind::Ndi:
            return "Ndi";
        case LiveInputBackendKind::Spout:
            return "Spout";
        case LiveInputBackendKind::DmabufSocket:
            return "DmabufSocket";
        case LiveInputBackendKind::Camera:
            return "Camera";
    }
    return "";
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
    switch (kind_) {
        case Kind::Ndi:
            return "source_name";
        case Kind::Spout:
            return "sender_name";
        case Kind::DmabufSocket:
            return "socket_path";
        case Kind::Camera:
            return "target";
    }
    return "";
}

nlohmann::ordered_json LiveInputSource::serialize() const {
    return to_uri();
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
