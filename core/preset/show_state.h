#pragma once
// Capture of the live show into a template document, and its restore.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/app/clip_bank.h"
#include "core/app/clip_index.h"
#include "core/app/deck_model.h"
#include "core/app/scene_mix.h"
#include "core/preset/layer.h"
#include "core/preset/media.h"
#include "core/preset/show.h"
#include "core/preset/template_file.h"

namespace vantrel::core::preset {

// The scene data that the control window keeps beside the deck model.
struct ShowScenes {
    app::ClipScenes clip_scenes;
    app::ClipSceneNames scene_names;
    app::SceneMixSnapshots scene_looks;
    // Per layer: the grid cell its current source was launched from.
    std::vector<std::optional<app::ClipCellRef>> loaded_cells;
    size_t active_scene = 0;
    // The number of per-layer UI states: the layer dimension of the cubes.
    size_t layer_slots = app::DECK_LAYER_COUNT;
};

// What a restore hands to the control window.
struct RestoredShow {
    app::ClipScenes clip_scenes;
    app::SceneMixSnapshots scene_looks;
    app::ClipSceneNames scene_names;
    std::vector<std::optional<app::ClipCellRef>> loaded_cells;
    size_t layer_count = app::DECK_LAYER_COUNT;
    size_t active_scene = 0;
};

// Pure: reads the show, changes nothing, touches no file.
PresetWireV2 capture_preset_wire(const app::AppModel& model, const ShowScenes& scenes,
                                 const std::vector<MidiMappingPreset>& midi_mappings);
Preset preset_from_state(const app::AppModel& model, const ShowScenes& scenes,
                         const std::vector<MidiMappingPreset>& midi_mappings);
// The half of a restore that asks `relocate` (which may probe the disk): the
// scene data and the layer records with every stored path already relocated.
struct PreparedRestore {
    RestoredShow show;  // without the loaded cells, which follow the model's layers
    std::vector<LayerPreset> layers;
};
PreparedRestore prepare_restore(const PresetWireV2& wire, const RelocationRule& relocate);
// The other half: writes the settings and layers into the model; touches no file.
RestoredShow apply_prepared_restore(const PresetWireV2& wire, PreparedRestore prepared,
                                    app::AppModel& model);
// Both halves: writes the settings and layers into the model and rebuilds the
// scene data; never fails. `relocate` maps a stored path to a replacement (or nothing).
RestoredShow restore_preset_wire(const PresetWireV2& wire, app::AppModel& model,
                                 const RelocationRule& relocate);

SceneMixSnapshotPreset scene_mix_snapshot_preset_from_runtime(const app::SceneMixSnapshot& look);
app::SceneMixSnapshot scene_mix_snapshot_preset_to_runtime(const SceneMixSnapshotPreset& look);
float sanitize_crossfader_value(float value);
size_t saved_active_clip_scene_for_restore(int64_t active_clip_scene);

}  // namespace vantrel::core::preset
