/*
 * Turns actions and their payloads into diagnostic text, and holds the one explicit instantiation
 * of the action variant that the header declares extern. A call to debug on an action visits the
 * active alternative, reads its shape at compile time and lets the alternative's own field visitor
 * hand each name and value to a callback. The callback picks a dbg overload by the field's type,
 * and some overloads lead on to the debug functions of the payload types. No state is kept between
 * calls.
 */
#include "core/app/app_action.h"

#include <cmath>

#include <fmt/format.h>

#include "base/debug_format.h"
#include "base/json_write.h"
#include "base/sealed_variant_impl.h"

// Copy, move and destruction of every alternative, compiled here once.
template class vantrel::base::SealedVariant<VANTREL_APP_ACTION_TYPES>;

namespace vantrel::core::app {

// The special values are settled before the shortest-form formatter is reached. NaN comes first
// because it compares false with everything, and its sign is not printed.
std::string debug_f32(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Both zeros compare equal to 0.0f, so the sign bit is what tells "-0.0" from "0.0".
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
    // Laid out as Rust prints floats: plain decimals between 1e-4 and 1e16.
    return base::format_shortest(value, base::DecimalLayout{-4, 15, false});
}

std::string debug(const MaskParam& param) {
    return std::visit(
        [](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            // These are separate branches with no final else, so each alternative of MaskParam
            // needs one of its own.
            if constexpr (std::is_same_v<P, MaskParamEnabled>)
                return fmt::format("Enabled({})", p.value);
            if constexpr (std::is_same_v<P, MaskParamInvert>)
                return fmt::format("Invert({})", p.value);
            if constexpr (std::is_same_v<P, MaskParamFeather>)
                return "Feather(" + debug_f32(p.value) + ")";
        },
        param);
}

std::string debug(const SequenceEdit& edit) {
    using base::debug_duration;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SequenceEditInsertClip>) {
                return fmt::format(
                    "InsertClip {{ at: {}, path: {}, length: {} }}", e.at, base::debug_path(e.path),
                    base::debug_option(e.length,
                                       [](base::Duration d) { return debug_duration(d); }));
            } else if constexpr (std::is_same_v<E, SequenceEditRemoveClip>) {
                return fmt::format("RemoveClip {{ clip: {} }}", e.clip);
            } else if constexpr (std::is_same_v<E, SequenceEditMoveClip>) {
                return fmt::format("MoveClip {{ from: {}, to: {} }}", e.from, e.to);
            } else if constexpr (std::is_same_v<E, SequenceEditSetLength>) {
                return fmt::format("SetLength {{ clip: {}, length: {} }}", e.clip,
                                   debug_duration(e.length));
            } else if constexpr (std::is_same_v<E, SequenceEditSetSourceIn>) {
                return fmt::format("SetSourceIn {{ clip: {}, source_in: {} }}", e.clip,
                                   debug_duration(e.source_in));
            } else if constexpr (std::is_same_v<E, SequenceEditSetFade>) {
                return fmt::format("SetFade {{ clip: {}, fade: {} }}", e.clip,
                                   debug_duration(e.fade));
            } else if constexpr (std::is_same_v<E, SequenceEditAddHold>) {
                return fmt::format("AddHold {{ at: {} }}", debug_duration(e.at));
            } else {
                // Any alternative not named above lands here. A new edit needs its own branch
                // before this one, or it prints as RemoveHold, or fails to compile if it has no
                // clip or hold.
                return fmt::format("RemoveHold {{ clip: {}, hold: {} }}", e.clip, e.hold);
            }
        },
        edit);
}

namespace {

// The dbg overloads must stay above debug(const AppAction&): its generic lambda finds them by
// ordinary lookup at the place where it is written. An action field of a new type needs an
// overload here.
std::string dbg(const std::string& v) {
    return base::debug_str(v);
}
std::string dbg(const std::filesystem::path& v) {
    return base::debug_path(v);
}
std::string dbg(const std::vector<std::filesystem::path>& v) {
    std::string out = "[";
    // The separator goes before each path but the first, so an empty list gives "[]" and one path
    // gives no comma.
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + base::debug_path(v[i]);
    return out + "]";
}
std::string dbg(float v) {
    return debug_f32(v);
}
std::string dbg(bool v) {
    return v ? "true" : "false";
}
std::string dbg(size_t v) {
    return std::to_string(v);
}
// std::to_string takes the byte as an int, so 4 prints as the digit "4" and not as a character.
std::string dbg(uint8_t v) {
    return std::to_string(v);
}
std::string dbg(base::Duration v) {
    return base::debug_duration(v);
}
std::string dbg(base::LayerIndex v) {
    return v.debug();
}
std::string dbg(SlotIndex v) {
    return v.debug();
}
std::string dbg(SceneIndex v) {
    return v.debug();
}
std::string dbg(const ClipCellRef& v) {
    return v.debug();
}
std::string dbg(const std::optional<std::string>& v) {
    return base::debug_option_str(v);
}
std::string dbg(const Point2& v) {
    return fmt::format("[{}, {}]", debug_f32(v[0]), debug_f32(v[1]));
}
std::string dbg(base::MediaPrepFormat v) {
    return std::string(base::debug_name(v));
}
std::string dbg(const app::ControlTarget& v) {
    return v.debug();
}
std::string dbg(app::ControllerModel v) {
    return std::string(app::debug_name(v));
}
std::string dbg(const LiveInputSource& v) {
    return v.debug();
}
std::string dbg(const LayerAutopilot& v) {
    return fmt::format("LayerAutopilot {{ order: {}, after: {} }}", debug_name(v.order),
                       debug_name(v.after));
}
std::string dbg(const LayerEffectParam& v) {
    return v.debug();
}
std::string dbg(const CompositionCanvas& v) {
    return v.debug();
}
std::string dbg(const MaskOwner& v) {
    return debug(v);
}
std::string dbg(const MaskParam& v) {
    return debug(v);
}
std::string dbg(const SequenceEdit& v) {
    return debug(v);
}
// Two-way choice: a value other than Beat prints as "Bar".
std::string dbg(QuantizedRestart v) {
    return v == QuantizedRestart::Beat ? "Beat" : "Bar";
}
std::string dbg(OutputAction v) {
    return std::string(debug_name(v));
}
std::string dbg(OutputPresentPolicy v) {
    return std::string(debug_name(v));
}
std::string dbg(ClipLaunchMode v) {
    return std::string(debug_name(v));
}
std::string dbg(OutputEffectParam v) {
    return std::string(debug_name(v));
}
std::string dbg(BlendMode v) {
    return std::string(debug_name(v));
}
std::string dbg(CrossfaderBusAssignment v) {
    return std::string(debug_name(v));
}
std::string dbg(LayerTransformParam v) {
    return std::string(debug_name(v));
}
std::string dbg(LayerFitMode v) {
    return std::string(debug_name(v));
}
std::string dbg(LayerAnchor v) {
    return std::string(debug_name(v));
}

}  // namespace

// The view points at the string literal behind NAME, so it stays valid after the action is gone.
std::string_view action_name(const AppAction& action) {
    return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::NAME; }, action);
}

std::string debug(const AppAction& action) {
    return std::visit(
        [](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            std::string out(A::NAME);
            // A tuple action prints its one value bare, as `SetBpm(120.0)`.
            if constexpr (A::SHAPE == ActionShape::Tuple) {
                // The parentheses are added per field, so this relies on a tuple action visiting
                // exactly one; a second field would print as "(a)(b)".
                a.for_each_field([&](std::string_view, const auto& v) {
                    out += '(';
                    out += dbg(v);
                    out += ')';
                });
            } else if constexpr (A::SHAPE == ActionShape::Struct) {
                out += " { ";
                bool first = true;
                // SetOverallMirror with horizontal true and enabled false becomes
                // "SetOverallMirror { horizontal: true, enabled: false }". The captured flag keeps
                // the comma away from the first field.
                a.for_each_field([&](std::string_view name, const auto& v) {
                    if (!first) out += ", ";
                    first = false;
                    out += name;
                    out += ": ";
                    out += dbg(v);
                });
                out += " }";
            }
            // A unit action matches neither branch and returns its bare name.
            return out;
        },
        action);
}

}  // namespace vantrel::core::app
