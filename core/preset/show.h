/*
 * Plain value records stand between the JSON text of a saved show and the running app:
 * `read_preset_wire` fills a `PresetWireV2` from a parsed value and `write_preset_wire` sends one
 * back out. The clip grid is held several times over, in tables that differ in shape and
 * generation, so a reader of the record has to pick which table wins. Grid tables are nested
 * vectors with no fixed size, and rows may be short or absent. Indices are raw 64-bit numbers
 * here, so a range check is due before one of them is used on the live grid.
 */
#pragma once
// The template document `PresetWireV2`: show-wide settings, every generation
// of the clip grid, scene looks, sequences, MIDI mappings and layers; with its
// lenient reader and its writer.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_write.h"
#include "core/app/live_input.h"
#include "core/app/mapping_records.h"
#include "core/app/media_reference.h"
#include "core/preset/layer.h"
#include "core/preset/midi_mapping.h"
#include "core/preset/values.h"

namespace vantrel::core::preset {

template <class T>
using Matrix = std::vector<std::vector<T>>;  // [scene][slot]
template <class T>
using Cube = std::vector<std::vector<std::vector<T>>>;  // [scene][layer][slot]

struct CompositionCanvasPreset {
    uint32_t width = 1920;
    uint32_t height = 1080;
    bool operator==(const CompositionCanvasPreset&) const = default;
};

// A grid position as stored, not yet checked against the real scene and slot counts. Restore
// compares both numbers with those counts before it builds a runtime cell from them.
struct ClipCellRefPreset {
    uint64_t scene = 0;
    uint64_t slot = 0;
    bool operator==(const ClipCellRefPreset&) const = default;
};

// Length of the stored effect array. The look conversions copy whole arrays between this one and
// the runtime one without a bounds check, so the two lengths have to change together.
inline constexpr size_t EFFECT_PARAM_COUNT = 16;
// Scene looks name the bus by the model's own words.
inline constexpr std::array<std::string_view, 3> SCENE_BUS_WORDS = {"A", "B", "Through"};

struct LayerMixSnapshotPreset {
    std::array<float, EFFECT_PARAM_COUNT> effects{};
    LookPulsesPreset look_pulses;
    bool mirror_h = false;
    bool mirror_v = false;
    BlendModePreset blend_mode = BlendModePreset::Normal;
    bool bypassed = false;
    CrossfaderBusPreset crossfader_bus = CrossfaderBusPreset::A;
    bool operator==(const LayerMixSnapshotPreset&) const = default;
};

struct SceneMixSnapshotPreset {
    std::vector<LayerMixSnapshotPreset> layers;
    std::optional<uint64_t> solo_layer;
    float crossfader = 0.0f;

    bool is_valid() const;
    bool operator==(const SceneMixSnapshotPreset&) const = default;
};

// One clip of a sequence, with its times in whole milliseconds. Restore asks `media` for a path
// first and uses `path` only when the reference yields none.
struct SequenceClipPreset {
    app::MediaReference media;
    std::filesystem::path path;
    uint64_t source_in_ms = 0;
    uint64_t length_ms = 0;
    uint64_t fade_ms = 0;
    std::vector<uint64_t> holds_ms;
    bool operator==(const SequenceClipPreset&) const = default;
};

// Sequences form a flat list in which each entry carries its own scene, layer and slot. Cells
// without a sequence therefore cost nothing, and the order of entries does not decide where they
// land.
struct SequencePreset {
    uint64_t scene = 0;
    uint64_t layer = 0;
    uint64_t slot = 0;
    std::vector<SequenceClipPreset> clips;
    bool operator==(const SequencePreset&) const = default;
};

// Equals the number of members in `PresetWireV2` below, so adding or removing a member means
// changing this too.
inline constexpr size_t PRESET_WIRE_FIELD_COUNT = 29;

struct PresetWireV2 {
    float crossfader = 0.0f;
    float bpm = 120.0f;
    bool overall_mirror_h = false;
    bool overall_mirror_v = false;
    float output_blur = 0.0f;
    float output_bloom = 0.0f;
    app::MaskSet output_masks;
    float clip_fade_seconds = 0.0f;
    CompositionCanvasPreset composition_canvas;
    std::optional<uint64_t> solo_layer;
    std::vector<bool> bypassed_layers;
    ClipLaunchModePreset scene_launch_mode = ClipLaunchModePreset::Immediate;
    // Paths of the active scene alone, packed without gaps. Restore turns to it only when both
    // `clip_scenes_v2` and `clip_scenes` are empty.
    std::vector<std::filesystem::path> clip_bank;
    // Packed per scene, so slot positions are lost: paths in slots 0 and 3 are stored as entries 0
    // and 1. The `clip_scenes_v2` table keeps the gaps as empty optionals.
    Matrix<std::filesystem::path> clip_scenes;
    Matrix<std::optional<std::filesystem::path>> clip_scenes_v2;
    // The layer a slot's shared clip is aimed at, or empty when it has no target. A number at or
    // beyond the deck's layer count is dropped on restore.
    Matrix<std::optional<uint64_t>> clip_scene_layers_v2;
    Cube<std::optional<std::filesystem::path>> clip_layer_scenes_v3;
    // Consulted on restore when the v6 cell gives no reference, or gives one that yields no path.
    Cube<std::optional<app::MediaReference>> clip_cell_references_v4;
    Cube<std::optional<app::MediaReference>> clip_cell_references_v6;
    Cube<std::optional<app::LiveInputSource>> clip_cell_live_sources_v7;
    // Indexed by layer, not by scene: entry 2 names the cell that layer 2's live source was loaded
    // from. Empty entries hold the place of layers without such a cell.
    std::vector<std::optional<ClipCellRefPreset>> clip_cell_live_loaded_origins_v8;
    std::vector<SequencePreset> clip_cell_sequences_v9;
    Matrix<std::string> clip_cell_detail_labels;
    Cube<std::string> clip_cell_layer_detail_labels_v3;
    std::vector<std::string> clip_scene_names;
    std::vector<std::optional<SceneMixSnapshotPreset>> scene_mix_snapshots_v1;
    // Signed, so a negative number in a file survives reading;
    // `saved_active_clip_scene_for_restore` turns it into scene 0.
    int64_t active_clip_scene = 0;
    std::vector<MidiMappingPreset> midi_mappings;
    std::vector<LayerPreset> layers;

    bool operator==(const PresetWireV2&) const = default;
};

// Fails only for the record's shape and the strictly read live-loaded origins.
Read<PresetWireV2> read_preset_wire(const JsonValue& value);
// Fails only for a stored path that is not valid UTF-8.
base::Result<void> write_preset_wire(base::JsonWriter& w, const PresetWireV2& wire);

// Member readers with rules of their own.
CompositionCanvasPreset deserialize_composition_canvas_preset(const JsonValue& value);
std::optional<uint64_t> deserialize_solo_layer_default_none(const JsonValue& value);
std::vector<bool> deserialize_bool_vec_default_empty(const JsonValue& value);
std::vector<std::string> deserialize_string_vec(const JsonValue& value);
int64_t deserialize_active_clip_scene(const JsonValue& value);
app::MaskSet deserialize_mask_set(const JsonValue& value);
std::vector<std::filesystem::path> deserialize_path_vec(const JsonValue& value);
Matrix<std::filesystem::path> deserialize_path_matrix(const JsonValue& value);
Matrix<std::optional<std::filesystem::path>> deserialize_optional_path_matrix(
    const JsonValue& value);
Matrix<std::optional<uint64_t>> deserialize_optional_usize_matrix(const JsonValue& value);
Cube<std::optional<std::filesystem::path>> deserialize_optional_path_cube(const JsonValue& value);
Cube<std::optional<app::MediaReference>> deserialize_optional_media_reference_cube(
    const JsonValue& value);
Cube<std::optional<app::LiveInputSource>> deserialize_optional_live_source_cube(
    const JsonValue& value);
Matrix<std::string> deserialize_string_matrix(const JsonValue& value);
Cube<std::string> deserialize_string_cube(const JsonValue& value);
Read<std::vector<std::optional<ClipCellRefPreset>>> deserialize_live_loaded_origins(
    const JsonValue& value);
std::vector<std::optional<SceneMixSnapshotPreset>> deserialize_scene_mix_snapshots(
    const JsonValue& value);
Read<SceneMixSnapshotPreset> read_scene_mix_snapshot_preset(const JsonValue& value);
std::vector<SequencePreset> deserialize_lenient_sequences(const JsonValue& value);
Read<SequencePreset> read_sequence_preset(const JsonValue& value);
bool live_source_cube_is_empty(const Cube<std::optional<app::LiveInputSource>>& cube);
// The lenient cell reader: the kind/value form, else the older keyed form.
std::optional<app::MediaReference> media_reference_from_json_value(const JsonValue& value);

}  // namespace vantrel::core::preset
