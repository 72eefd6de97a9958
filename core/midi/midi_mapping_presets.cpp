/*
 * Translates between the live MIDI binding table and the flat records kept in a preset. Import
 * turns each record into a target and a binding, drops what fails a check, and gathers the rest in
 * a local list before it touches the table's bindings. Export goes the other way: it asks the
 * table about each target within 4 layers, 8 slots and 4 scenes, then writes the bound ones as
 * records. Both directions use the same limits and the same template keys, so an exported record
 * can be imported again.
 */
#include "core/midi/midi_mapping_presets.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"

namespace vantrel::core::midi {

using app::ControlTarget;

namespace {

using preset::MidiMappingPreset;

// The record's `layer` number has several readings, chosen by the target key: a layer index, a
// scene index, or a layer and slot packed together. Gives none for a negative layer, an unknown
// key or a missing or negative slot; upper limits are left to `reachable`.
std::optional<ControlTarget> target_from_serializable(const MidiMappingPreset& r) {
    // Tested before the cast, because a negative number would become a huge size_t. This also
    // rejects targets that otherwise ignore the layer.
    if (r.layer < 0) return std::nullopt;
    const auto layer = static_cast<size_t>(r.layer);
    // This key packs both indices into one number, layer * 100 + slot: 105 gives layer 1, slot 5.
    // It is handled ahead of the loop, where the slot comes from its own field.
    if (r.target == "clip_slot_trigger")
        return ControlTarget::clip_slot_trigger(base::LayerIndex(layer / 100), layer % 100);
    for (size_t k = 0; k < ControlTarget::KIND_COUNT; ++k) {
        const auto kind = static_cast<ControlTarget::Kind>(k);
        if (ControlTarget::plain(kind).template_key() != r.target) continue;
        if (kind == ControlTarget::Kind::ClipSlotTrigger) {
            if (!r.slot || *r.slot < 0) return std::nullopt;
            return ControlTarget::clip_slot_trigger(base::LayerIndex(layer),
                                                    static_cast<size_t>(*r.slot));
        }
        if (kind == ControlTarget::Kind::ClipSceneTrigger)
            return ControlTarget::clip_scene_trigger(layer);
        if (ControlTarget::plain(kind).is_layer_target())
            return ControlTarget::layer_target(kind, base::LayerIndex(layer));
        return ControlTarget::plain(kind);
    }
    return std::nullopt;
}

// Layers and scenes run from 0 to 3 and slots from 0 to 7. A packed 108 decodes to layer 1, slot 8
// and is turned away here.
bool reachable(const ControlTarget& t) {
    if (t.is_layer_target()) return t.layer().get() < 4;
    if (t.kind() == ControlTarget::Kind::ClipSlotTrigger)
        return t.layer().get() < 4 && t.slot() < 8;
    if (t.kind() == ControlTarget::Kind::ClipSceneTrigger) return t.scene() < 4;
    return true;
}

}  // namespace

void import_preset(MidiMappings& mappings, const std::vector<MidiMappingPreset>& records) {
    mappings.cancel_learn();
    std::vector<std::pair<ControlTarget, MidiBinding>> accepted;
    for (const auto& r : records) {
        const auto target = target_from_serializable(r);
        if (!target) {
            VLOG_WARN(MIDI_MAPPING_LOG_TARGET,
                      "Skipping invalid or unknown MIDI mapping target '{}' for layer {}", r.target,
                      r.layer);
            continue;
        }
        if (!reachable(*target)) {
            VLOG_WARN(MIDI_MAPPING_LOG_TARGET, "Skipping unreachable MIDI mapping target: {}",
                      target->debug());
            continue;
        }
        // The range check must precede the narrowing below: a channel of 256 cast to uint8_t would
        // become 0 and pass for a real one.
        if (r.channel < 0 || r.channel > 15 || r.control < 0 || r.control > 127) {
            VLOG_WARN(MIDI_MAPPING_LOG_TARGET,
                      "Skipping unreachable MIDI mapping binding: channel={} control={}", r.channel,
                      r.control);
            continue;
        }
        MidiBinding binding{MidiBinding::Kind::ControlChange, static_cast<uint8_t>(r.channel),
                            static_cast<uint8_t>(r.control)};
        if (r.binding_kind == "note") {
            if (!target->supports_note_binding()) {
                VLOG_WARN(MIDI_MAPPING_LOG_TARGET,
                          "Skipping unsupported note mapping target '{}' for layer {}", r.target,
                          r.layer);
                continue;
            }
            binding.kind = MidiBinding::Kind::Note;
        } else if (r.binding_kind != "cc") {
            VLOG_WARN(MIDI_MAPPING_LOG_TARGET, "Skipping unknown MIDI binding kind '{}'",
                      r.binding_kind);
            continue;
        }
        // A later record takes over a binding or a target an earlier one held.
        std::erase_if(accepted,
                      [&](const auto& p) { return p.first == *target || p.second == binding; });
        // After the erase, no target or binding occurs twice in the list, so the binds below
        // cannot displace one another. One record may push out two earlier ones, one by target and
        // one by binding.
        accepted.emplace_back(*target, binding);
    }
    // The old bindings go even when no record was accepted, so an empty preset leaves an empty
    // table.
    mappings.clear();
    for (const auto& [t, b] : accepted) mappings.bind(t, b);
}

// Walks the targets by kind, then layer, then slot, instead of iterating the table's hash map,
// whose order is unspecified.
std::vector<MidiMappingPreset> export_preset(const MidiMappings& mappings) {
    std::vector<std::pair<ControlTarget, MidiBinding>> pairs;
    for (size_t k = 0; k < ControlTarget::KIND_COUNT; ++k) {
        const auto kind = static_cast<ControlTarget::Kind>(k);
        auto consider = [&](ControlTarget t) {
            if (auto b = mappings.get_binding_for(t)) pairs.emplace_back(t, *b);
        };
        if (kind == ControlTarget::Kind::ClipSlotTrigger) {
            for (size_t l = 0; l < 4; ++l)
                for (size_t s = 0; s < 8; ++s)
                    consider(ControlTarget::clip_slot_trigger(base::LayerIndex(l), s));
        } else if (kind == ControlTarget::Kind::ClipSceneTrigger) {
            for (size_t s = 0; s < 4; ++s) consider(ControlTarget::clip_scene_trigger(s));
        } else if (ControlTarget::plain(kind).is_layer_target()) {
            for (size_t l = 0; l < 4; ++l)
                consider(ControlTarget::layer_target(kind, base::LayerIndex(l)));
        } else {
            consider(ControlTarget::plain(kind));
        }
    }
    std::vector<MidiMappingPreset> out;
    for (const auto& [t, b] : pairs) {
        MidiMappingPreset r;
        r.channel = b.channel;
        r.control = b.number;
        r.binding_kind = b.kind == MidiBinding::Kind::Note ? "note" : "cc";
        r.target = std::string(t.template_key());
        // Scene triggers reuse the layer field for their scene index, matching how import reads
        // it. Other targets without a layer keep the record's default.
        if (t.is_layer_target() || t.kind() == ControlTarget::Kind::ClipSlotTrigger)
            r.layer = static_cast<int64_t>(t.layer().get());
        if (t.kind() == ControlTarget::Kind::ClipSceneTrigger)
            r.layer = static_cast<int64_t>(t.scene());
        // Import refuses a slot trigger under this key without a slot, so it has to be written.
        if (t.kind() == ControlTarget::Kind::ClipSlotTrigger)
            r.slot = static_cast<int64_t>(t.slot());
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vantrel::core::midi
