/*
 * Defines small one-byte enumerations and a few constant functions that turn bar and beat modes
 * into beat counts. The numbers index the name tables behind debug_name and template_word, so
 * adding or moving an enumerator means changing the matching table too.
 */
#pragma once
// The deck's small enumerations, in their declared order (discriminants are
// interfaces: blend codes, template words, action payloads).

#include <cstdint>
#include <string_view>

namespace vantrel::core::app {

enum class AutopilotOrder : uint8_t { Off, Next, Random };
enum class AutopilotAfter : uint8_t { ClipEnd, Bars4, Bars8, Bars16, Bars32 };

// The default is off but already has ClipEnd as its moment, so plays_to_end() is true even for an
// autopilot that is not running. Callers that care must ask is_on() as well.
struct LayerAutopilot {
    AutopilotOrder order = AutopilotOrder::Off;
    AutopilotAfter after = AutopilotAfter::ClipEnd;

    bool is_on() const { return order != AutopilotOrder::Off; }
    bool plays_to_end() const { return after == AutopilotAfter::ClipEnd; }
    bool operator==(const LayerAutopilot&) const = default;
};

// Beats between autopilot changes for the bar modes; 0 for ClipEnd.
constexpr uint32_t autopilot_period_beats(AutopilotAfter after) {
    // A bar counts as four beats, so Bars8 gives 8 * 4 = 32. ClipEnd has no fixed period, and its
    // 0 must not be used as a divisor or a step.
    switch (after) {
        case AutopilotAfter::ClipEnd:
            return 0;
        case AutopilotAfter::Bars4:
            return 16;
        case AutopilotAfter::Bars8:
            return 32;
        case AutopilotAfter::Bars16:
            return 64;
        case AutopilotAfter::Bars32:
            return 128;
    }
    // Reached only by a number outside the enumeration, since each enumerator returns above.
    return 0;
}

enum class ClipLaunchMode : uint8_t { Immediate, NextBeat, NextBar };

// How many beats ahead a launch of this mode has to be decided.
constexpr uint32_t launch_lead_beats(ClipLaunchMode mode) {
    switch (mode) {
        case ClipLaunchMode::Immediate:
            return 0;
        case ClipLaunchMode::NextBeat:
            return 1;
        case ClipLaunchMode::NextBar:
            // One bar of four beats, the same bar length that autopilot_period_beats uses.
            return 4;
    }
    return 0;
}

enum class BlendMode : uint8_t {
    Normal,
    Additive,
    Screen,
    Multiply,
    Overlay,
    Difference,
    Mask,
    LumaKey
};
enum class CrossfaderBusAssignment : uint8_t { A, B, Through };
enum class LayerFitMode : uint8_t { Stretch, Contain, Cover };
enum class OutputEffectParam : uint8_t { Blur, Bloom };
enum class PulsedLook : uint8_t {
    Contrast,
    Saturation,
    HueShift,
    Invert,
    Edge,
    Strobe,
    Glitch,
    Pixelate,
    RgbSplit,
    Kaleidoscope
};
// Must equal the number of PulsedLook enumerators. It sizes the pulse arrays in the deck model and
// bounds the name lookup.
inline constexpr size_t PULSED_LOOK_COUNT = 10;
enum class LookPulseSource : uint8_t { Beat, Audio };
enum class LayerAnchor : uint8_t {
    TopLeft,
    TopCenter,
    TopRight,
    CenterLeft,
    Center,
    CenterRight,
    BottomLeft,
    BottomCenter,
    BottomRight,
    LeftColumn,
    CenterColumn,
    RightColumn,
    TopRow,
    MiddleRow,
    BottomRow,
    TopLeftQuadrant,
    TopRightQuadrant,
    BottomLeftQuadrant,
    BottomRightQuadrant,
    LeftHalf,
    RightHalf,
    TopHalf,
    BottomHalf,
    FullBleed
};
enum class LayerTransformParam : uint8_t { PositionX, PositionY, ScaleX, ScaleY, RotationDegrees };

// Variant names, as debug forms print them.
std::string_view debug_name(AutopilotOrder v);
// An empty view means the number belongs to no enumerator.
std::string_view debug_name(AutopilotAfter v);
std::string_view debug_name(ClipLaunchMode v);
std::string_view debug_name(BlendMode v);
std::string_view debug_name(CrossfaderBusAssignment v);
std::string_view debug_name(LayerFitMode v);
std::string_view debug_name(OutputEffectParam v);
std::string_view debug_name(PulsedLook v);
std::string_view debug_name(LookPulseSource v);
std::string_view debug_name(LayerAnchor v);
std::string_view debug_name(LayerTransformParam v);

// Template words.
std::string_view template_word(AutopilotOrder v);
// Only these five enumerations have template words; the others have debug names alone.
std::string_view template_word(AutopilotAfter v);
std::string_view template_word(ClipLaunchMode v);
std::string_view template_word(BlendMode v);
std::string_view template_word(PulsedLook v);

}  // namespace vantrel::core::app
