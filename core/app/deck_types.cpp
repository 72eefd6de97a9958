#include "core/app/deck_types.h"

#include <array>

namespace vantrel::core::app {

namespace {
template <class E, size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, E v) {
    const auto i = static_cast<size_t>(v);
    return i < N ? names[i] : std::string_view{};
}
}  // namespace

std::string_view debug_name(AutopilotOrder v) {
    static constexpr std::array<std::string_view, 3> n{"Off", "Next", "Random"};
    return pick(n, v);
}
std::string_view debug_name(AutopilotAfter v) {
    static constexpr std::array<std::string_view, 5> n{"ClipEnd", "Bars4", "Bars8", "Bars16", "Bars32"};
    return pick(n, v);
}
std::string_view debug_name(ClipLaunchMode v) {
    static constexpr std::array<std::string_view, 3> n{"Immediate", "NextBeat", "NextBar"};
    return pick(n, v);
}
std::string_view debug_name(BlendMode v) {
    static constexpr std::array<std::string_view, 8> n{"Normal",  "Additive",   "Screen", "Multiply",
                                                       "Overlay", "Difference", "Mask",   "LumaKey"};
    return pick(n, v);
}
std::string_view debug_name(CrossfaderBusAssignment v) {
    static constexpr std::array<std::string_view, 3> n{"A", "B", "Through"};
    return pick(n, v);
}
std::string_view debug_name(LayerFitMode v) {
    static constexpr std::array<std::string_view, 3> n{"Stretch", "Contain", "Cover"};
    return pick(n, v);
}
std::string_view debug_name(OutputEffectParam v) {
    static constexpr std::array<std::string_view, 2> n{"Blur", "Bloom"};
    return pick(n, v);
}
std::string_view debug_name(PulsedLook v) {
    static constexpr std::array<std::string_view, 10> n{"Contrast", "Saturation", "HueShift", "Invert",
                                                        "Edge",     "Strobe",     "Glitch",   "Pixelate",
                                                        "RgbSplit", "Kaleidoscope"};
    return pick(n, v);
}
std::string_view debug_name(LookPulseSource v) {
    static constexpr std::array<std::string_view, 2> n{"Beat", "Audio"};
    return pick(n, v);
}
std::string_view debug_name(LayerAnchor v) {
    static constexpr std::array<std::string_view, 24> n{
        "TopLeft",         "TopCenter",        "TopRight",           "CenterLeft",
        "Center",          "CenterRight",      "BottomLeft",         "BottomCenter",
        "BottomRight",     "LeftColumn",       "CenterColumn",       "RightColumn",
        "TopRow",          "MiddleRow",        "BottomRow",          "TopLeftQuadrant",
        "TopRightQuadrant", "BottomLeftQuadrant", "BottomRightQuadrant", "LeftHalf",
        "RightHalf",       "TopHalf",          "BottomHalf",         "FullBleed"};
    return pick(n, v);
}
std::string_view debug_name(LayerTransformParam v) {
    static constexpr std::array<std::string_view, 5> n{"PositionX", "PositionY", "ScaleX", "ScaleY",
                                                       "RotationDegrees"};
    return pick(n, v);
}

std::string_view template_word(AutopilotOrder v) {
    static constexpr std::array<std::string_view, 3> n{"off", "next", "random"};
    return pick(n, v);
}
std::string_view template_word(AutopilotAfter v) {
    static constexpr std::array<std::string_view, 5> n{"clip_end", "bars4", "bars8", "bars16", "bars32"};
    return pick(n, v);
}
std::string_view template_word(ClipLaunchMode v) {
    static constexpr std::array<std::string_view, 3> n{"immediate", "next_beat", "next_bar"};
    return pick(n, v);
}
std::string_view template_word(BlendMode v) {
    static constexpr std::array<std::string_view, 8> n{"normal",  "additive",   "screen", "multiply",
                                                       "overlay", "difference", "mask",   "luma_key"};
    return pick(n, v);
}
std::string_view template_word(PulsedLook v) {
    static constexpr std::array<std::string_view, 10> n{"contrast", "saturation", "hue_shift", "invert",
                                                        "edge",     "strobe",     "glitch",    "pixelate",
                                                        "rgb_split", "kaleidoscope"};
    return pick(n, v);
}

}  // namespace vantrel::core::app
