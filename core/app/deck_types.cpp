/*
 * Turns the deck's enumerations into text through constant tables indexed by the enumerator's
 * number. The debug_name and template_word overloads pass their table to debug_of or word_of,
 * which share one bounds check in row. PulsedLook has no table here; its names come from the layer
 * effect records. A number outside an enumeration gives an empty view instead of a read past the
 * table.
 */
#include "core/app/deck_types.h"
#include "core/app/layer_effects.h"

#include <array>

namespace vantrel::core::app {

namespace {
// One row a variant: its debug name and, for enums that templates store, its
// word there, so the two columns cannot drift apart.
struct Names {
    std::string_view debug;
    std::string_view word;
};

template <class E, size_t N>
const Names* row(const std::array<Names, N>& names, E v) {
    // The number is the position in the table, so the order of rows must follow the order of
    // enumerators. With three rows, a value of 3 or more gives null.
    const auto i = static_cast<size_t>(v);
    return i < N ? &names[i] : nullptr;
}
template <class E, size_t N>
std::string_view debug_of(const std::array<Names, N>& names, E v) {
    const Names* r = row(names, v);
    return r ? r->debug : std::string_view{};
}
// Also empty for a valid value whose row leaves the word blank, so an empty result does not by
// itself mean a bad value.
template <class E, size_t N>
std::string_view word_of(const std::array<Names, N>& names, E v) {
    const Names* r = row(names, v);
    return r ? r->word : std::string_view{};
}

// The compiler rejects a row too many but not a row too few: a missing one would be filled with
// empty names. Swapped rows would compile as well and exchange the names.
constexpr std::array<Names, 3> AUTOPILOT_ORDER{{
    {"Off", "off"},
    {"Next", "next"},
    {"Random", "random"},
}};
constexpr std::array<Names, 5> AUTOPILOT_AFTER{{
    {"ClipEnd", "clip_end"},
    {"Bars4", "bars4"},
    {"Bars8", "bars8"},
    {"Bars16", "bars16"},
    {"Bars32", "bars32"},
}};
constexpr std::array<Names, 3> CLIP_LAUNCH_MODE{{
    {"Immediate", "immediate"},
    {"NextBeat", "next_beat"},
    {"NextBar", "next_bar"},
}};
constexpr std::array<Names, 8> BLEND_MODE{{
    {"Normal", "normal"},
    {"Additive", "additive"},
    {"Screen", "screen"},
    {"Multiply", "multiply"},
    {"Overlay", "overlay"},
    {"Difference", "difference"},
    {"Mask", "mask"},
    {"LumaKey", "luma_key"},
}};
// The words stay blank because no template_word overload reads this table. The same holds for the
// other tables with empty second columns.
constexpr std::array<Names, 3> CROSSFADER_BUS_ASSIGNMENT{{
    {"A", {}},
    {"B", {}},
    {"Through", {}},
}};
constexpr std::array<Names, 3> LAYER_FIT_MODE{{
    {"Stretch", {}},
    {"Contain", {}},
    {"Cover", {}},
}};
constexpr std::array<Names, 2> OUTPUT_EFFECT_PARAM{{
    {"Blur", {}},
    {"Bloom", {}},
}};
constexpr std::array<Names, 2> LOOK_PULSE_SOURCE{{
    {"Beat", {}},
    {"Audio", {}},
}};
// Twenty-four rows for numbers 0 to 23, from TopLeft to FullBleed.
constexpr std::array<Names, 24> LAYER_ANCHOR{{
    {"TopLeft", {}},
    {"TopCenter", {}},
    {"TopRight", {}},
    {"CenterLeft", {}},
    {"Center", {}},
    {"CenterRight", {}},
    {"BottomLeft", {}},
    {"BottomCenter", {}},
    {"BottomRight", {}},
    {"LeftColumn", {}},
    {"CenterColumn", {}},
    {"RightColumn", {}},
    {"TopRow", {}},
    {"MiddleRow", {}},
    {"BottomRow", {}},
    {"TopLeftQuadrant", {}},
    {"TopRightQuadrant", {}},
    {"BottomLeftQuadrant", {}},
    {"BottomRightQuadrant", {}},
    {"LeftHalf", {}},
    {"RightHalf", {}},
    {"TopHalf", {}},
    {"BottomHalf", {}},
    {"FullBleed", {}},
}};
constexpr std::array<Names, 5> LAYER_TRANSFORM_PARAM{{
    {"PositionX", {}},
    {"PositionY", {}},
    {"ScaleX", {}},
    {"ScaleY", {}},
    {"RotationDegrees", {}},
}};

// Checks the number before calling layer_effect, so that the lookup is made only for the ten known
// looks. Callers test for null and return an empty view.
const LayerEffect* pulsed_effect(PulsedLook v) {
    return static_cast<size_t>(v) < PULSED_LOOK_COUNT ? &layer_effect(v) : nullptr;
}
}  // namespace

std::string_view debug_name(AutopilotOrder v) {
    return debug_of(AUTOPILOT_ORDER, v);
}
std::string_view debug_name(AutopilotAfter v) {
    return debug_of(AUTOPILOT_AFTER, v);
}
std::string_view debug_name(ClipLaunchMode v) {
    return debug_of(CLIP_LAUNCH_MODE, v);
}
std::string_view debug_name(BlendMode v) {
    return debug_of(BLEND_MODE, v);
}
std::string_view debug_name(CrossfaderBusAssignment v) {
    return debug_of(CROSSFADER_BUS_ASSIGNMENT, v);
}
std::string_view debug_name(LayerFitMode v) {
    return debug_of(LAYER_FIT_MODE, v);
}
std::string_view debug_name(OutputEffectParam v) {
    return debug_of(OUTPUT_EFFECT_PARAM, v);
}
// Reads the record that template_word(PulsedLook) also reads, so a look's two names are kept in
// one place.
std::string_view debug_name(PulsedLook v) {
    const auto* effect = pulsed_effect(v);
    return effect ? effect->name : std::string_view{};
}
std::string_view debug_name(LookPulseSource v) {
    return debug_of(LOOK_PULSE_SOURCE, v);
}
std::string_view debug_name(LayerAnchor v) {
    return debug_of(LAYER_ANCHOR, v);
}
std::string_view debug_name(LayerTransformParam v) {
    return debug_of(LAYER_TRANSFORM_PARAM, v);
}

std::string_view template_word(AutopilotOrder v) {
    return word_of(AUTOPILOT_ORDER, v);
}
std::string_view template_word(AutopilotAfter v) {
    return word_of(AUTOPILOT_AFTER, v);
}
std::string_view template_word(ClipLaunchMode v) {
    return word_of(CLIP_LAUNCH_MODE, v);
}
// For example, LumaKey has number 7 and picks the eighth row, which gives luma_key.
std::string_view template_word(BlendMode v) {
    return word_of(BLEND_MODE, v);
}
std::string_view template_word(PulsedLook v) {
    const auto* effect = pulsed_effect(v);
    return effect ? effect->word : std::string_view{};
}

}  // namespace vantrel::core::app
