/*
 * Feeds one mixed list of good and bad records through import, then checks which bindings survive.
 * The resulting table is exported and imported again, first as a whole and then record by record.
 */
#include "core/midi/midi_mapping_presets.h"

#include <gtest/gtest.h>

namespace vantrel::core::midi {

using app::ControlTarget;
namespace {

using preset::MidiMappingPreset;
using K = MidiBinding::Kind;

// Most bad records break a single rule, so a rule that stopped working would change the final
// count or displace a binding checked below.
TEST(MidiMappingPresets, ImportSkipsWhatCannotBeReachedAndLaterRecordsTakeOver) {
    const std::vector<MidiMappingPreset> records = {
        {0, 10, "cc", "crossfader", 0, std::nullopt},
        {1, 20, "cc", "opacity", 2, std::nullopt},
        {1, 21, "note", "clip_slot_trigger_v2", 3, 7},
        {2, 22, "note", "clip_slot_trigger", 105, std::nullopt},  // older key: layer 1, slot 5
        {3, 23, "cc", "clip_scene_trigger", 2, std::nullopt},
        {16, 1, "cc", "crossfader", 0, std::nullopt},           // channel out of range
        {0, 128, "cc", "crossfader", 0, std::nullopt},          // control out of range
        {0, 1, "cc", "opacity", 4, std::nullopt},               // layer unreachable
        {0, 2, "cc", "clip_slot_trigger_v2", 0, std::nullopt},  // slot missing
        {0, 3, "note", "opacity", 0, std::nullopt},             // notes drive triggers only
        {0, 4, "pitch", "crossfader", 0, std::nullopt},         // unknown kind
        {0, 5, "cc", "no_such_target", 0, std::nullopt},
        {1, 20, "cc", "brightness", 0, std::nullopt},  // takes over channel 1 / CC 20
    };
    // The table starts with a pending learn and an unrelated binding, to show that import removes
    // both.
    MidiMappings table;
    table.start_learn(ControlTarget::crossfader());
    table.bind(ControlTarget::plain(ControlTarget::Kind::OutputBlur), {K::ControlChange, 9, 9});
    import_preset(table, records);
    EXPECT_FALSE(table.learn_target());
    // Six records pass the checks: crossfader, opacity, two slot triggers, the scene trigger and
    // brightness. Brightness then takes channel 1, CC 20 from opacity, which leaves five.
    EXPECT_EQ(table.mapped_count(), 5u);
    EXPECT_FALSE(table.get_binding_for(ControlTarget::plain(ControlTarget::Kind::OutputBlur)))
        << "the old table is gone";
    EXPECT_FALSE(table.get_binding_for(
        ControlTarget::layer_target(ControlTarget::Kind::LayerOpacity, base::LayerIndex(2))));
    EXPECT_EQ(table.get_binding_for(ControlTarget::layer_target(
                  ControlTarget::Kind::LayerBrightness, base::LayerIndex(0))),
              (MidiBinding{K::ControlChange, 1, 20}));
    EXPECT_EQ(table.get_binding_for(ControlTarget::clip_slot_trigger(base::LayerIndex(1), 5)),
              (MidiBinding{K::Note, 2, 22}));

    // Export and import again give the same table.
    MidiMappings again;
    import_preset(again, export_preset(table));
    EXPECT_EQ(again.mapped_count(), table.mapped_count());
    // Importing each record into its own empty table shows that it is valid by itself; the total
    // above would not name the record at fault.
    for (const auto& r : export_preset(table)) {
        SCOPED_TRACE(r.target);
        MidiMappings one;
        import_preset(one, {r});
        EXPECT_EQ(one.mapped_count(), 1u);
    }
}

}  // namespace
}  // namespace vantrel::core::midi
