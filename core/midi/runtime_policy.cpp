#include "core/midi/runtime_policy.h"

#include <array>

namespace vantrel::core::midi {

namespace {

using K = MidiTarget::Kind;
using PK = app::LayerEffectParam::Kind;

// Layer target kinds in MidiTarget order, and the parameter each drives.
constexpr std::array<PK, 12> LAYER_PARAMS = {
    PK::Opacity, PK::Brightness, PK::Contrast, PK::Saturation, PK::HueShift, PK::Invert,
    PK::Edge,    PK::Strobe,     PK::Glitch,   PK::Pixelate,   PK::RgbSplit, PK::Kaleidoscope,
};

bool is_invalid_trigger(const MidiTarget& t, size_t layer_count) {
    if (t.kind() == K::ClipSlotTrigger)
        return t.layer().get() >= layer_count || t.slot() >= RUNTIME_SLOT_COUNT;
    if (t.kind() == K::ClipSceneTrigger) return t.scene() >= RUNTIME_SCENE_COUNT;
    return false;
}

}  // namespace

bool midi_target_within_runtime_bounds(const MidiTarget& target, size_t layer_count) {
    if (target.is_layer_target()) return target.layer().get() < layer_count;
    return !is_invalid_trigger(target, layer_count);
}

std::optional<MidiMappedEvent> mapped_target_event_after_latch(const MidiTarget& target,
                                                               float value, size_t layer_count,
                                                               TriggerState& triggers) {
    if (target.is_layer_target() && target.layer().get() >= layer_count) return std::nullopt;
    if (is_invalid_trigger(target, layer_count)) {
        if (!midi_trigger_is_active(value)) triggers.erase(target);
        return std::nullopt;
    }
    if (!target.is_trigger()) return MidiMappedEvent{target, value};
    const bool now = midi_trigger_is_active(value);
    auto [it, inserted] = triggers.try_emplace(target, false);
    const bool before = inserted ? false : it->second;
    it->second = now;
    if (!before && now) return MidiMappedEvent{target, value};
    return std::nullopt;
}

app::AppAction midi_target_action(const MidiTarget& target, float value) {
    namespace a = app::action;
    if (target.is_layer_target()) {
        const size_t i = static_cast<size_t>(target.kind()) - static_cast<size_t>(K::LayerOpacity);
        return a::SetLayerEffectParam{target.layer(), app::LayerEffectParam::plain(LAYER_PARAMS[i]),
                                      value};
    }
    switch (target.kind()) {
        case K::Crossfader:
            return a::SetCrossfader{value};
        case K::ClipSlotTrigger:
            return a::TriggerClipSlot{target.layer(), app::SlotIndex(target.slot())};
        case K::ClipSceneTrigger:
            return a::TriggerClipScene{app::SceneIndex(target.scene())};
        case K::OutputBlackout:
            return a::ToggleOutputBlackout{};
        case K::OutputFreeze:
            return a::ToggleOutputFreeze{};
        case K::OutputBlur:
            return a::SetOutputEffect{app::OutputEffectParam::Blur, value};
        case K::OutputBloom:
            return a::SetOutputEffect{app::OutputEffectParam::Bloom, value};
        default:
            return a::SequenceGo{};
    }
}

}  // namespace vantrel::core::midi
