/*
 * Turns received OSC datagrams into typed clock and control messages. A datagram has to pass the
 * bundle nesting check before it is decoded; its elements are then flattened, and each message is
 * looked up by address and dropped if the address or its arguments do not fit. Control addresses
 * are split at slashes and matched against a table of rows, with numbers that count from one in
 * the address and from zero in the result. A separate step merges neighbouring tempo and transport
 * messages. Nothing is kept between calls.
 */
#include "core/osc/osc_address.h"
#include "core/app/layer_effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace vantrel::core::osc {

namespace {

using app::ControlTarget;
using K = ControlTarget::Kind;

// What the parts after "/control/" must be: a fixed word or a bounded number.
enum class Part : uint8_t { Word, Layer, Slot, Scene, Effect };

// `words` runs parallel to `parts`, and only entries at a Word part are read. Both are valid up to
// `count`.
struct ControlRow {
    std::array<Part, 3> parts;
    std::array<std::string_view, 3> words;  // for Part::Word
    size_t count;
    K kind;  // Effect rows take the kind from the word
};

constexpr Part W = Part::Word;
// The order of the rows does not matter, because no address can fit two of them.
constexpr std::array<ControlRow, 9> CONTROL_ROWS = {{
    {{W}, {"crossfader"}, 1, K::Crossfader},
    {{W, Part::Layer, Part::Effect}, {"layer"}, 3, K::LayerOpacity},
    {{W, Part::Layer, Part::Slot}, {"clip"}, 3, K::ClipSlotTrigger},
    {{W, Part::Scene}, {"scene"}, 2, K::ClipSceneTrigger},
    {{W, W}, {"output", "blackout"}, 2, K::OutputBlackout},
    {{W, W}, {"output", "freeze"}, 2, K::OutputFreeze},
    {{W, W}, {"output", "blur"}, 2, K::OutputBlur},
    {{W, W}, {"output", "bloom"}, 2, K::OutputBloom},
    {{W, W}, {"sequence", "go"}, 2, K::SequenceGo},
}};

// Empty pieces are kept, so "scene/2/" and "scene//2" both give three parts and miss the two-part
// scene row. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t slash = s.find('/');
        out.push_back(s.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        s.remove_prefix(slash + 1);
    }
}

std::optional<ControlTarget> match_row(const ControlRow& row,
                                       const std::vector<std::string_view>& parts) {
    // Has to come first: the loop indexes `parts` up to row.count.
    if (parts.size() != row.count) return std::nullopt;
    size_t layer = 0, index = 0;
    K kind = row.kind;
    for (size_t i = 0; i < row.count; ++i) {
        std::optional<size_t> n;
        switch (row.parts[i]) {
            case Part::Word:
                if (parts[i] != row.words[i]) return std::nullopt;
                continue;
            case Part::Layer:
                if (!(n = display_index(parts[i], OSC_LAYER_COUNT))) return std::nullopt;
                layer = *n;
                continue;
            case Part::Slot:
                if (!(n = display_index(parts[i], OSC_SLOT_COUNT))) return std::nullopt;
                index = *n;
                continue;
            case Part::Scene:
                if (!(n = display_index(parts[i], OSC_SCENE_COUNT))) return std::nullopt;
                index = *n;
                continue;
            case Part::Effect: {
                const auto e =
                    std::ranges::find(app::LAYER_EFFECTS, parts[i], &app::LayerEffect::word);
                if (e == app::LAYER_EFFECTS.end()) return std::nullopt;
                kind = e->target;
                continue;
            }
        }
    }
    // Tested after the loop because an Effect part may have replaced the row's kind. The final
    // kind decides which of the collected indices are used.
    if (app::is_layer_effect_kind(kind))
        return ControlTarget::layer_target(kind, base::LayerIndex(layer));
    if (kind == K::ClipSlotTrigger)
        return ControlTarget::clip_slot_trigger(base::LayerIndex(layer), index);
    if (kind == K::ClipSceneTrigger) return ControlTarget::clip_scene_trigger(index);
    return ControlTarget::plain(kind);
}

// A boolean gives none here, and control_value relies on that to treat it separately.
std::optional<float> number_as_f32(const OscArg& arg) {
    if (auto* v = std::get_if<int32_t>(&arg)) return static_cast<float>(*v);
    if (auto* v = std::get_if<float>(&arg)) return *v;
    if (auto* v = std::get_if<int64_t>(&arg)) return static_cast<float>(*v);
    if (auto* v = std::get_if<double>(&arg)) return static_cast<float>(*v);
    return std::nullopt;
}

// Exactly one argument; booleans only for triggers; finite and within 0..1.
std::optional<float> control_value(const ControlTarget& target, const std::vector<OscArg>& args) {
    if (args.size() != 1) return std::nullopt;
    std::optional<float> v = number_as_f32(args[0]);
    if (!v) {
        const bool* b = std::get_if<bool>(&args[0]);
        if (!b || !target.is_trigger()) return std::nullopt;
        v = *b ? 1.0f : 0.0f;
    }
    // The finite test is needed for NaN, which would pass both comparisons.
    if (!std::isfinite(*v) || *v < 0.0f || *v > 1.0f) return std::nullopt;
    return v;
}

constexpr std::string_view CONTROL_PREFIX = "/control/";

}  // namespace

std::string_view perf_key(const OscClockMessage& message) {
    using namespace clock_message;
    if (std::holds_alternative<Control>(message)) return "osc.control.received";
    if (std::holds_alternative<Tempo>(message)) return "osc.clock.tempo";
    if (std::holds_alternative<Beat>(message)) return "osc.clock.beat";
    // Transport is the only kind left at this point. A new kind needs its own test above, or
    // std::get throws.
    return std::get<Transport>(message).playing ? "osc.clock.transport_play"
                                                : "osc.clock.transport_stop";
}

std::optional<size_t> display_index(std::string_view text, size_t count) {
    // Refusing a leading zero gives each number a single spelling: "2" is accepted, "02" and "0"
    // are not.
    if (text.empty() || text[0] == '0') return std::nullopt;
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const size_t digit = static_cast<size_t>(c - '0');
        // Checked before multiplying: value * 10 + digit fits exactly when this comparison is
        // false. Without it a long run of digits could wrap round into the valid range.
        if (value > (std::numeric_limits<size_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // With a count of 4, "4" gives 3 and "5" gives none.
    if (value < 1 || value > count) return std::nullopt;
    return value - 1;
}

std::optional<ControlTarget> control_target_from_address(std::string_view address) {
    if (!address.starts_with(CONTROL_PREFIX)) return std::nullopt;
    const auto parts = split(address.substr(CONTROL_PREFIX.size()));
    for (const auto& row : CONTROL_ROWS) {
        if (auto t = match_row(row, parts)) return t;
    }
    return std::nullopt;
}

std::optional<OscClockMessage> clock_message_from_osc(const OscMessage& message) {
    using namespace clock_message;
    const std::string_view a = message.address;
    if (a == "/tempo") {
        if (message.args.empty()) return std::nullopt;
        // Further arguments are ignored here, while a control address demands exactly one. Beat
        // and transport do not look at their arguments at all.
        if (auto bpm = number_as_f32(message.args[0])) return Tempo{*bpm};
        return std::nullopt;
    }
    if (a == "/beat") return Beat{};
    if (a == "/transport/play") return Transport{true};
    if (a == "/transport/stop") return Transport{false};
    const auto target = control_target_from_address(a);
    if (!target) return std::nullopt;
    if (auto v = control_value(*target, message.args)) return Control{*target, *v};
    return std::nullopt;
}

// Only direct neighbours merge, so the order between kinds is kept: tempo 120, tempo 121, beat,
// tempo 122 becomes 121, beat, 122. Play after play collapses, play after stop does not, and beats
// and controls are never merged.
std::vector<OscReceivedMessage> coalesce_clock_messages(std::vector<OscReceivedMessage> messages) {
    using namespace clock_message;
    std::vector<OscReceivedMessage> out;
    out.reserve(messages.size());
    for (auto& m : messages) {
        if (!out.empty() && out.back().sender == m.sender) {
            const auto& last = out.back().message;
            const bool tempo =
                std::holds_alternative<Tempo>(m.message) && std::holds_alternative<Tempo>(last);
            const auto* t = std::get_if<Transport>(&m.message);
            const auto* lt = std::get_if<Transport>(&last);
            if (tempo || (t && lt && t->playing == lt->playing)) {
                // The newer entry replaces the older one whole, so the fields beside the message
                // still belong to the value that is kept.
                out.back() = std::move(m);
                continue;
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

DatagramOutcome clock_messages_from_datagram(std::span<const uint8_t> datagram) {
    DatagramOutcome out;
    // Works on the raw bytes and must precede decoding, so that a bundle nested too deeply never
    // reaches the decoder. Only this drop sets the flag; a packet that fails to decode just yields
    // no messages.
    if (!bundle_nesting_within_limit(datagram)) {
        out.bundle_limit_dropped = true;
        return out;
    }
    auto elements = decode_packet(datagram);
    if (!elements) return out;
    for (const auto& m : flatten_elements(std::move(*elements))) {
        // A message that maps to nothing is skipped alone; the rest of its bundle still counts.
        if (auto c = clock_message_from_osc(m)) out.messages.push_back(std::move(*c));
    }
    return out;
}

// The reverse of the Effect lookup in match_row, from kind back to address word; the view is empty
// for any other kind.
std::string_view layer_effect_word(K kind) {
    return app::is_layer_effect_kind(kind) ? app::layer_effect(kind).word : std::string_view{};
}

}  // namespace vantrel::core::osc
