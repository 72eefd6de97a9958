#pragma once
// The identity of a live source (NDI, Spout, DMA-BUF socket, camera) and its
// one-text URI form "scheme://value", as templates store it.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json_write.h"

namespace vantrel::core::app {

// Declaration order is fixed: it is the order of the backends everywhere.
enum class LiveInputBackendKind { Ndi, Spout, DmabufSocket, Camera };
inline constexpr size_t LIVE_INPUT_KIND_COUNT = 4;

// What the show model knows of a kind. One row per kind, in declaration order:
// a new kind is one enumerator and one row here, and one descriptor where the
// program wires its receivers (ui/wiring/live_kinds.cpp).
struct LiveInputKindFacts {
    LiveInputBackendKind kind;
    std::string_view scheme;      // the URI's "scheme://"
    std::string_view label;       // what the operator reads
    std::string_view debug_name;  // the enumerator's name
    std::string_view field_name;  // the name of the one text it carries
};
std::span<const LiveInputKindFacts> live_input_kinds();
const LiveInputKindFacts& facts(LiveInputBackendKind kind);

std::optional<LiveInputBackendKind> live_input_kind_from_scheme(std::string_view scheme);
std::string_view scheme(LiveInputBackendKind kind);
std::string_view label(LiveInputBackendKind kind);
std::string_view debug_name(LiveInputBackendKind kind);

struct LiveInputUriError {
    enum class Kind { MissingSchemePrefix, UnsupportedScheme, EmptySourceName };
    Kind kind;
    // The whole input, the scheme as written, or the scheme, by kind.
    std::string text;

    std::string message() const;
    std::string debug() const;
    bool operator==(const LiveInputUriError&) const = default;
};

class LiveInputSource {
  public:
    using Kind = LiveInputBackendKind;

    LiveInputSource(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    static LiveInputSource ndi(std::string source_name) {
        return {Kind::Ndi, std::move(source_name)};
    }
    static LiveInputSource spout(std::string sender_name) {
        return {Kind::Spout, std::move(sender_name)};
    }
    static LiveInputSource dmabuf_socket(std::string socket_path) {
        return {Kind::DmabufSocket, std::move(socket_path)};
    }
    static LiveInputSource camera(std::string target) { return {Kind::Camera, std::move(target)}; }

    static std::expected<LiveInputSource, LiveInputUriError> parse_uri(std::string_view text);
    std::string to_uri() const;
    Kind backend_kind() const { return kind_; }
    // The member's one text: source name, sender name, socket path or camera target.
    const std::string& text() const { return text_; }
    // The member's field name ("source_name", "sender_name", "socket_path", "target").
    std::string_view field_name() const;

    // The template's JSON form: the URI as a string. A text that is not valid
    // UTF-8 cannot be written.
    base::Result<void> serialize(base::JsonWriter& w) const;
    // Ndi { source_name: "..." }
    std::string debug() const;

    bool operator==(const LiveInputSource&) const = default;

  private:
    Kind kind_;
    std::string text_;
};

}  // namespace vantrel::core::app
