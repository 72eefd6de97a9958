/*
 * Converts between the running show and its stored record in both directions. Capture reads the
 * model and the scene grid and fills the current tables plus some older path tables. Restore runs
 * in two steps: `prepare_restore` builds the grid, names, looks and layer records without touching
 * the model, then `apply_prepared_restore` writes the model and works out which cell each live
 * layer came from. Within the first step the slots are built before sequences are laid on top,
 * because building a slot replaces it whole. Stored numbers are clamped or dropped on the way in,
 * since the slot accessors dereference without checking.
 */
#include "core/preset/show_state.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/preset/mask_rules.h"

namespace vantrel::core::preset {

namespace fs = std::filesystem;
using base::LayerIndex;

namespace {

constexpr size_t SCENES = app::SCENE_COUNT;
constexpr size_t SLOTS = app::SLOTS_PER_SCENE;
constexpr size_t LAYERS = app::DECK_LAYER_COUNT;
constexpr uint32_t MAX_CANVAS = 8192;

// Tests for finiteness first because `std::clamp` hands NaN straight back. An infinity also takes
// the fallback and not the nearer limit: a tempo of +inf with limits 30 to 300 and fallback 120
// becomes 120, while 1000 becomes 300.
float finite_clamp(float v, float lo, float hi, float fallback) {
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

// Treats each side on its own: zero means the default for that side and a large value is cut to
// the maximum. A stored 0 by 10000 becomes 1920 by 8192. Capture and restore both pass through
// here, so they agree on the limits.
app::CompositionCanvas canvas_for_template(uint32_t width, uint32_t height) {
    return {width == 0 ? 1920u : std::min(width, MAX_CANVAS),
            height == 0 ? 1080u : std::min(height, MAX_CANVAS)};
}

// Dereferences the lookup without a null check, so both indices must already be in range. Callers
// either loop up to `SCENES` and `SLOTS` or test the stored numbers first.
const app::ClipSlot& slot_at(const app::ClipScenes& grid, size_t scene, size_t slot) {
    return *grid.slot(app::ClipCellRef{app::SceneIndex(scene), app::SlotIndex(slot)});
}

app::ClipSlot& slot_at(app::ClipScenes& grid, size_t scene, size_t slot) {
    return *grid.slot_mut(app::ClipCellRef{app::SceneIndex(scene), app::SlotIndex(slot)});
}

std::optional<fs::path> shared_path(const app::ClipSlot& slot) {
    if (const fs::path* p = slot.shared_absolute_reference_or_path()) return *p;
    return std::nullopt;
}

uint64_t whole_millis(base::Duration d) {
    // Saturates rather than wrapping for durations beyond the counter.
    auto ms = d.as_millis();
    return ms > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                     : static_cast<uint64_t>(ms);
}

base::Duration millis(uint64_t ms) {
    return base::Duration::from_millis(ms);
}

// Bounds-checked lookup for stored cubes, whose rows may differ in length. The null result means
// the position is not in the table; a found cell can still hold an empty optional, so callers test
// the pointer and then the value. The pointer leads into the cube itself and lasts only as long as
// the cube is left unchanged.
template <class T>
const T* at3(const Cube<T>& cube, size_t scene, size_t layer, size_t slot) {
    if (scene >= cube.size() || layer >= cube[scene].size() || slot >= cube[scene][layer].size())
        return nullptr;
    return &cube[scene][layer][slot];
}

template <class T>
const T* at2(const Matrix<T>& m, size_t scene, size_t slot) {
    if (scene >= m.size() || slot >= m[scene].size()) return nullptr;
    return &m[scene][slot];
}

}  // namespace

float sanitize_crossfader_value(float value) {
    return finite_clamp(value, 0.0f, 1.0f, 0.0f);
}

// Takes the minimum while still in 64 bits, so a huge stored number is cut to the last scene
// before the cast can narrow it. With the negative case handled first, the result is a valid scene
// index for any input.
size_t saved_active_clip_scene_for_restore(int64_t active) {
    if (active < 0) return 0;
    return static_cast<size_t>(std::min<int64_t>(active, static_cast<int64_t>(SCENES - 1)));
}

// Copies a look layer by layer, keeping however many layers it holds.
// `scene_mix_snapshot_preset_to_runtime` is the mirror image, so a setting added to one has to be
// added to the other.
SceneMixSnapshotPreset scene_mix_snapshot_preset_from_runtime(const app::SceneMixSnapshot& look) {
    SceneMixSnapshotPreset out;
    for (const auto& l : look.layers) {
        LayerMixSnapshotPreset p;
        // Copies as many values as the runtime layer has, with no check on the destination; the
        // runtime array must not be longer than `EFFECT_PARAM_COUNT`.
        std::copy(l.effects.begin(), l.effects.end(), p.effects.begin());
        p.look_pulses = look_pulses_to_preset(l.look_pulses);
        p.mirror_h = l.mirror_h;
        p.mirror_v = l.mirror_v;
        // Carries the number of the enumerator across, not its name. The stored and runtime enums
        // have to keep equal values for equal meanings, or a look would come back with another
        // blend mode.
        p.blend_mode = static_cast<BlendModePreset>(l.blend_mode);
        p.bypassed = l.bypassed;
        p.crossfader_bus = static_cast<CrossfaderBusPreset>(l.crossfader_bus);
        out.layers.push_back(std::move(p));
    }
    if (look.solo_layer) out.solo_layer = look.solo_layer->get();
    out.crossfader = look.crossfader;
    return out;
}

app::SceneMixSnapshot scene_mix_snapshot_preset_to_runtime(const SceneMixSnapshotPreset& look) {
    app::SceneMixSnapshot out;
    for (const auto& p : look.layers) {
        app::LayerMixSnapshot l;
        // Writes all `EFFECT_PARAM_COUNT` values, so here it is the runtime array that must have
        // room for them.
        std::copy(p.effects.begin(), p.effects.end(), l.effects.begin());
        l.look_pulses = look_pulses_from_preset(p.look_pulses);
        l.mirror_h = p.mirror_h;
        l.mirror_v = p.mirror_v;
        l.blend_mode = static_cast<app::BlendMode>(p.blend_mode);
        l.bypassed = p.bypassed;
        l.crossfader_bus = static_cast<app::CrossfaderBusAssignment>(p.crossfader_bus);
        out.layers.push_back(std::move(l));
    }
    if (look.solo_layer) out.solo_layer = LayerIndex(static_cast<size_t>(*look.solo_layer));
    out.crossfader = look.crossfader;
    return out;
}

// Builds the record from const inputs and changes nothing in the running show. The tables
// `clip_layer_scenes_v3` and `clip_cell_references_v4` stay empty; per-layer media goes into v6.
// The slot-level paths are written in three forms, and restore prefers the positioned one.
PresetWireV2 capture_preset_wire(const app::AppModel& model, const ShowScenes& scenes,
                                 const std::vector<MidiMappingPreset>& midi_mappings) {
    // An empty list handed to the reference helpers below, so capture offers them no library to
    // work with.
    const std::vector<app::MediaLibrary> no_libraries;
    const auto& grid = scenes.clip_scenes;
    PresetWireV2 w;
    w.crossfader = sanitize_crossfader_value(model.crossfader);
    w.bpm = finite_clamp(model.bpm, 30.0f, 300.0f, 120.0f);
    w.overall_mirror_h = model.overall_mirror_h;
    w.overall_mirror_v = model.overall_mirror_v;
    w.output_blur = model.output_blur;
    w.output_bloom = model.output_bloom;
    w.output_masks = sanitized_output_masks(model.output_masks);
    w.clip_fade_seconds = model.clip_fade_seconds;
    auto canvas =
        canvas_for_template(model.composition_canvas.width, model.composition_canvas.height);
    w.composition_canvas = {canvas.width, canvas.height};
    // A solo pointing past the existing layers is left out, so the record then says that no layer
    // is soloed.
    if (model.solo_layer && model.solo_layer->get() < model.layers.size())
        w.solo_layer = model.solo_layer->get();
    for (size_t i = 0; i < model.layers.size() && i < LAYERS; ++i)
        w.bypassed_layers.push_back(model.layers[i].bypassed);
    w.scene_launch_mode = static_cast<ClipLaunchModePreset>(model.scene_launch_mode);

    // Clamped before use because `slot_at` would otherwise dereference a scene that does not
    // exist. The same clamped number is stored as the active scene further down, so it agrees with
    // the scene that `clip_bank` was taken from.
    size_t active = std::min(scenes.active_scene, SCENES - 1);
    for (size_t slot = 0; slot < SLOTS; ++slot) {
        if (auto p = shared_path(slot_at(grid, active, slot))) w.clip_bank.push_back(std::move(*p));
    }
    for (size_t scene = 0; scene < SCENES; ++scene) {
        std::vector<fs::path> compact;
        std::vector<std::optional<fs::path>> positioned;
        std::vector<std::optional<uint64_t>> targets;
        std::vector<std::string> labels;
        for (size_t slot = 0; slot < SLOTS; ++slot) {
            const auto& s = slot_at(grid, scene, slot);
            auto p = shared_path(s);
            // The copy into the packed list has to come before the next line, which moves the path
            // out of `p`. With paths in slots 0 and 2 only, `compact` ends with two entries, while
            // `positioned` gets one entry per slot with empty ones between.
            if (p) compact.push_back(*p);
            positioned.push_back(std::move(p));
            targets.push_back(s.shared_layer ? std::optional<uint64_t>(s.shared_layer->get())
                                             : std::nullopt);
            labels.push_back(s.shared_detail_label);
        }
        w.clip_scenes.push_back(std::move(compact));
        w.clip_scenes_v2.push_back(std::move(positioned));
        w.clip_scene_layers_v2.push_back(std::move(targets));
        w.clip_cell_detail_labels.push_back(std::move(labels));
    }

    for (size_t scene = 0; scene < SCENES; ++scene) {
        std::vector<std::vector<std::optional<app::MediaReference>>> refs;
        std::vector<std::vector<std::optional<app::LiveInputSource>>> lives;
        std::vector<std::vector<std::string>> layer_labels;
        // References and live sources run over the show's own layer count, while the labels below
        // run over `LAYERS`. The cubes can thus differ in their middle dimension, which the
        // checked lookups on restore allow for.
        for (size_t layer = 0; layer < scenes.layer_slots; ++layer) {
            std::vector<std::optional<app::MediaReference>> ref_row;
            std::vector<std::optional<app::LiveInputSource>> live_row;
            for (size_t slot = 0; slot < SLOTS; ++slot) {
                const auto& s = slot_at(grid, scene, slot);
                ref_row.push_back(
                    media_reference_for_clip_slot_layer(s, LayerIndex(layer), no_libraries));
                const auto* live = s.live_source_for_layer(LayerIndex(layer));
                live_row.push_back(live ? std::optional<app::LiveInputSource>(*live)
                                        : std::nullopt);
            }
            refs.push_back(std::move(ref_row));
            lives.push_back(std::move(live_row));
        }
        for (size_t layer = 0; layer < LAYERS; ++layer) {
            std::vector<std::string> row;
            for (size_t slot = 0; slot < SLOTS; ++slot) {
                const auto* state = slot_at(grid, scene, slot).layer_state(LayerIndex(layer));
                // A layer without state still adds an empty string, which keeps the position in
                // the row equal to the slot number.
                row.push_back(state ? state->detail_label : std::string());
            }
            layer_labels.push_back(std::move(row));
        }
        w.clip_cell_references_v6.push_back(std::move(refs));
        w.clip_cell_live_sources_v7.push_back(std::move(lives));
        w.clip_cell_layer_detail_labels_v3.push_back(std::move(layer_labels));
    }

    // Three sequences are indexed by the same layer number below, so the loop stops at the
    // shortest.
    size_t origins = std::min({scenes.loaded_cells.size(), LAYERS, model.layers.size()});
    for (size_t layer = 0; layer < origins; ++layer) {
        std::optional<ClipCellRefPreset> entry;
        const auto& live = model.layers[layer].live_source;
        const auto& cell = scenes.loaded_cells[layer];
        // The range tests have to come before the grid lookup, whose result is dereferenced at
        // once.
        if (live && cell && cell->scene.is_within() && cell->slot.is_within()) {
            const auto* cell_live = grid.slot(*cell)->live_source_for_layer(LayerIndex(layer));
            // An origin is recorded only while the cell still holds the very source the layer is
            // playing. If the cell has since been given another source, the entry stays empty and
            // restore searches the grid instead.
            if (cell_live && *cell_live == *live)
                entry = ClipCellRefPreset{cell->scene.get(), cell->slot.get()};
        }
        w.clip_cell_live_loaded_origins_v8.push_back(entry);
    }

    for (size_t scene = 0; scene < SCENES; ++scene) {
        for (size_t slot = 0; slot < SLOTS; ++slot) {
            const auto& s = slot_at(grid, scene, slot);
            // Looks past the usual layers so that a sequence on a higher one is still written.
            // With a shared target of layer 5, for example, the loop covers at least layers 0 to
            // 5. Restore ignores entries at or beyond `LAYERS`.
            size_t layer_count =
                std::max(s.layers.len(), s.shared_layer ? s.shared_layer->get() + 1 : 0);
            layer_count = std::max(layer_count, LAYERS);
            for (size_t layer = 0; layer < layer_count; ++layer) {
                auto sequence = s.sequence_for_layer(LayerIndex(layer));
                if (!sequence) continue;
                SequencePreset seq{scene, layer, slot, {}};
                for (const auto& clip : sequence->clips()) {
                    SequenceClipPreset c;
                    c.media = retained_media_reference_with_libraries(clip.media, no_libraries);
                    c.path = clip.path;
                    c.source_in_ms = whole_millis(clip.source_in);
                    c.length_ms = whole_millis(clip.length);
                    c.fade_ms = whole_millis(clip.fade);
                    for (auto h : clip.holds) c.holds_ms.push_back(whole_millis(h));
                    seq.clips.push_back(std::move(c));
                }
                w.clip_cell_sequences_v9.push_back(std::move(seq));
            }
        }
    }

    // One name and one look entry go in per scene, empty where the scene has none, so the position
    // in both lists is the scene number.
    for (size_t scene = 0; scene < SCENES; ++scene) {
        const auto* name = scenes.scene_names.get(app::SceneIndex(scene));
        w.clip_scene_names.push_back(name ? *name : std::string());
        const auto* look = scenes.scene_looks.get(app::SceneIndex(scene));
        w.scene_mix_snapshots_v1.push_back(
            look ? std::optional(scene_mix_snapshot_preset_from_runtime(*look)) : std::nullopt);
    }
    w.active_clip_scene = static_cast<int64_t>(active);
    w.midi_mappings = midi_mappings;
    for (size_t i = 0; i < model.layers.size() && i < LAYERS; ++i) {
        w.layers.push_back(LayerPreset::capture(model.layers[i]));
    }
    return w;
}

Preset preset_from_state(const app::AppModel& model, const ShowScenes& scenes,
                         const std::vector<MidiMappingPreset>& midi_mappings) {
    return Preset(capture_preset_wire(model, scenes, midi_mappings));
}

namespace {

// Rebuilds each slot from the stored tables in a fixed order: shared target, label and path first,
// then the layers one by one. The layer pass depends on the shared part being set, because it may
// attach a reference to it or borrow its label.
void restore_clip_scenes(const PresetWireV2& w, size_t active, const RelocationRule& relocate,
                         app::ClipScenes& grid) {
    // The slot-level paths: generation 2, else 1, else 0.
    Matrix<std::optional<fs::path>> slot_paths(SCENES, std::vector<std::optional<fs::path>>(SLOTS));
    // The choice is made once for the whole grid, not per slot. A `clip_scenes_v2` that has rows
    // but holds no paths still wins, and the older tables are then not looked at.
    if (!w.clip_scenes_v2.empty()) {
        slot_paths = w.clip_scenes_v2;
    } else if (!w.clip_scenes.empty()) {
        // Starts each scene as an empty row so that the packed paths fill it from slot 0. Rows can
        // end up shorter or longer than `SLOTS`; the lookup with `at2` below covers the first case
        // and the loop bounds the second.
        slot_paths.assign(w.clip_scenes.size(), {});
        for (size_t scene = 0; scene < w.clip_scenes.size(); ++scene) {
            for (const auto& p : w.clip_scenes[scene]) slot_paths[scene].push_back(p);
        }
    } else {
        // This form knows one scene only, so its paths go to the scene being restored as active
        // and entries past the last slot are ignored.
        for (size_t i = 0; i < w.clip_bank.size() && i < SLOTS; ++i)
            slot_paths[active][i] = w.clip_bank[i];
    }

    for (size_t scene = 0; scene < SCENES; ++scene) {
        for (size_t slot = 0; slot < SLOTS; ++slot) {
            // Each slot begins blank and is moved over the old one at the end of the pass, so
            // nothing that was in the grid before carries through.
            app::ClipSlot s;
            // Tests in order that the position is in the table, that it holds a number and that
            // the number is a real layer. Failing any of these, the slot keeps no target.
            if (const auto* target = at2(w.clip_scene_layers_v2, scene, slot);
                target && *target && **target < LAYERS) {
                s.shared_layer = LayerIndex(static_cast<size_t>(**target));
            }
            if (const auto* label = at2(w.clip_cell_detail_labels, scene, slot))
                s.shared_detail_label = *label;
            if (const auto* p = at2(slot_paths, scene, slot); p && *p) {
                s.set_shared_media_path_and_optional_reference(relocated(**p, relocate),
                                                               std::nullopt);
            }
            for (size_t layer = 0; layer < LAYERS; ++layer) {
                LayerIndex li(layer);
                // A live source takes the cell outright: the `continue` skips the media
                // references, the v3 path and the layer label, so stored file media for the same
                // cell is not applied over it.
                if (const auto* live = at3(w.clip_cell_live_sources_v7, scene, layer, slot);
                    live && *live) {
                    s.set_layer_live_source(li, **live);
                    continue;
                }
                auto v6 =
                    reference_from_reference_cube(w.clip_cell_references_v6, scene, layer, slot);
                auto v4 =
                    reference_from_reference_cube(w.clip_cell_references_v4, scene, layer, slot);
                std::optional<fs::path> path;
                // Path and reference are picked separately. If v6 holds a reference without a path
                // and v4 holds one with a path, the cell gets the v4 path together with the v6
                // reference.
                if (v6) path = path_from_media_reference_without_libraries(*v6);
                if (!path && v4) path = path_from_media_reference_without_libraries(*v4);
                std::optional<app::MediaReference> reference = v6 ? v6 : v4;
                if (!path) {
                    // The oldest per-layer table is asked only when neither reference gave a path.
                    // It stores bare paths, so a cell filled from it can have a path and no
                    // reference.
                    if (const auto* legacy = at3(w.clip_layer_scenes_v3, scene, layer, slot)) {
                        path = relocated_cell(*legacy, relocate);
                    }
                }
                if (path) {
                    s.set_layer_media_path_and_optional_reference(li, *path, reference);
                } else if (reference) {
                    // Reached when a reference exists but no path could be found; the cell then
                    // keeps the reference alone.
                    s.set_layer_media_reference(li, *reference);
                }
                // Gives the slot's shared file a reference taken from a layer, since it was set
                // above with a path only. It happens once at most for a target layer; without a
                // target, the lowest layer that has a reference supplies it, and
                // `has_shared_media_reference` holds off the later ones.
                if (reference && s.shared && !s.shared->is_live() &&
                    !s.has_shared_media_reference() && (!s.shared_layer || *s.shared_layer == li)) {
                    s.set_shared_media_reference(*reference);
                }
                const auto* state = s.layer_state(li);
                const app::ClipCellMedia* own =
                    state && state->content ? state->content->media() : nullptr;
                // Labels go only to layers with media content of their own. A non-empty stored
                // layer label comes first, then the slot's shared label, and if both are empty
                // none is set.
                if (own && own->has_truth()) {
                    const auto* label = at3(w.clip_cell_layer_detail_labels_v3, scene, layer, slot);
                    if (label && !label->empty()) {
                        s.set_layer_detail_label(li, *label);
                    } else if (!s.shared_detail_label.empty()) {
                        s.set_layer_detail_label(li, s.shared_detail_label);
                    }
                }
            }
            slot_at(grid, scene, slot) = std::move(s);
        }
    }
}

// Lays the stored sequences onto a grid that `restore_clip_scenes` has already filled. Run
// earlier, its work would be lost when the slots are replaced.
void restore_sequences(const PresetWireV2& w, const RelocationRule& relocate,
                       app::ClipScenes& grid) {
    for (const auto& entry : w.clip_cell_sequences_v9) {
        // The entry's numbers come straight from the record, so this test has to precede the
        // `slot_at` call below. An entry out of range is skipped whole and the rest still load.
        if (entry.scene >= SCENES || entry.slot >= SLOTS || entry.layer >= LAYERS) continue;
        std::vector<app::SequenceClip> clips;
        for (const auto& c : entry.clips) {
            fs::path stored = path_from_media_reference_without_libraries(c.media).value_or(c.path);
            fs::path moved = relocated(stored, relocate);
            app::SequenceClip clip;
            // If relocation changed the path, the stored reference would still name the old place,
            // so a new absolute one is made from the moved path. This must run before the next
            // line, which empties `moved`.
            clip.media = moved == stored ? c.media : app::absolute_media_reference(moved);
            clip.path = std::move(moved);
            clip.source_in = millis(c.source_in_ms);
            clip.length = millis(c.length_ms);
            clip.fade = millis(c.fade_ms);
            for (auto h : c.holds_ms) clip.holds.push_back(millis(h));
            clips.push_back(std::move(clip));
        }
        auto sequence = app::Sequence::create(std::move(clips));
        // When the clips do not make a sequence, the cell keeps whatever the slot pass gave it.
        if (!sequence) continue;
        slot_at(grid, entry.scene, entry.slot)
            .set_sequence_for_layer(LayerIndex(entry.layer), app::share(std::move(*sequence)));
    }
}

// Finds the cell a live layer was loaded from. The recorded origin is accepted only if it is in
// range and the restored cell holds the same source. Otherwise the grid is searched scene by scene
// and the first match wins: a source in scene 1 slot 4 and in scene 2 slot 0 gives scene 1. No
// match gives an empty result.
std::optional<app::ClipCellRef> loaded_cell_for_layer(const PresetWireV2& w,
                                                      const app::ClipScenes& grid,
                                                      const app::LiveInputSource& live,
                                                      size_t layer) {
    if (layer < w.clip_cell_live_loaded_origins_v8.size()) {
        if (const auto& o = w.clip_cell_live_loaded_origins_v8[layer];
            o && o->scene < SCENES && o->slot < SLOTS) {
            app::ClipCellRef cell{app::SceneIndex(o->scene), app::SlotIndex(o->slot)};
            const auto* cell_live = grid.slot(cell)->live_source_for_layer(LayerIndex(layer));
            if (cell_live && *cell_live == live) return cell;
        }
    }
    for (size_t scene = 0; scene < SCENES; ++scene) {
        for (size_t slot = 0; slot < SLOTS; ++slot) {
            const auto* cell_live =
                slot_at(grid, scene, slot).live_source_for_layer(LayerIndex(layer));
            if (cell_live && *cell_live == live)
                return app::ClipCellRef{app::SceneIndex(scene), app::SlotIndex(slot)};
        }
    }
    return std::nullopt;
}

}  // namespace

// Does the part of restore that needs no model. The result holds exactly `LAYERS` layer records,
// which the apply step relies on when it indexes them.
PreparedRestore prepare_restore(const PresetWireV2& w, const RelocationRule& relocate) {
    PreparedRestore out;
    auto& show = out.show;
    show.active_scene = saved_active_clip_scene_for_restore(w.active_clip_scene);
    for (size_t scene = 0; scene < SCENES; ++scene) {
        // Names are made up only for scenes beyond the end of the stored list, counting from one,
        // so index 2 becomes "Scene 3". A stored empty name is kept as it is.
        show.scene_names.set(app::SceneIndex(scene), scene < w.clip_scene_names.size()
                                                         ? w.clip_scene_names[scene]
                                                         : fmt::format("Scene {}", scene + 1));
        if (scene < w.scene_mix_snapshots_v1.size() && w.scene_mix_snapshots_v1[scene]) {
            show.scene_looks.set(app::SceneIndex(scene), scene_mix_snapshot_preset_to_runtime(
                                                             *w.scene_mix_snapshots_v1[scene]));
        }
    }
    restore_clip_scenes(w, show.active_scene, relocate, show.clip_scenes);
    restore_sequences(w, relocate, show.clip_scenes);

    // Layers missing from the record get the captured state of a freshly made layer, so they are
    // reset and do not keep the settings of the previous show.
    const LayerPreset default_record = LayerPreset::capture(app::LayerModel{});
    for (size_t i = 0; i < LAYERS; ++i) {
        LayerPreset record = i < w.layers.size() ? w.layers[i] : default_record;
        if (record.video_path) record.video_path = relocated(*record.video_path, relocate);
        out.layers.push_back(std::move(record));
    }
    return out;
}

// Reads `w` again for the global values, bypass flags and live origins, so it has to be the same
// record that `prepared` was built from. Blur, bloom and fade are clamped here because capture
// stores them as they are.
RestoredShow apply_prepared_restore(const PresetWireV2& w, PreparedRestore prepared,
                                    app::AppModel& model) {
    model.crossfader = sanitize_crossfader_value(w.crossfader);
    model.bpm = finite_clamp(w.bpm, 30.0f, 300.0f, 120.0f);
    model.overall_mirror_h = w.overall_mirror_h;
    model.overall_mirror_v = w.overall_mirror_v;
    model.output_blur = finite_clamp(w.output_blur, 0.0f, 1.0f, 0.0f);
    model.output_bloom = finite_clamp(w.output_bloom, 0.0f, 1.0f, 0.0f);
    model.output_masks = sanitized_output_masks(w.output_masks);
    model.clip_fade_seconds = finite_clamp(w.clip_fade_seconds, 0.0f, 2.0f, 0.0f);
    // Set before the layer loop, which passes the cleaned canvas size on to each layer.
    model.composition_canvas =
        canvas_for_template(w.composition_canvas.width, w.composition_canvas.height);
    model.solo_layer =
        w.solo_layer && *w.solo_layer < LAYERS
            ? std::optional<LayerIndex>(LayerIndex(static_cast<size_t>(*w.solo_layer)))
            : std::nullopt;
    model.scene_launch_mode = static_cast<app::ClipLaunchMode>(w.scene_launch_mode);

    // Moves out only the `show` member; `prepared.layers` is still intact and is used in the loop
    // below.
    RestoredShow out = std::move(prepared.show);
    // Brings the model to the fixed deck size, dropping surplus layers and adding new ones, so
    // that the loops below can index it freely.
    model.layers.resize(LAYERS);
    for (size_t i = 0; i < LAYERS; ++i) {
        model.layers[i].bypassed = i < w.bypassed_layers.size() ? w.bypassed_layers[i] : false;
        prepared.layers[i].apply_to_layer(model.layers[i], i, model.composition_canvas.width,
                                          model.composition_canvas.height);
    }

    out.loaded_cells.assign(LAYERS, std::nullopt);
    // Runs after the layer records are applied, because it needs each layer's restored live
    // source, and on a grid that is already filled. Layers without a live source keep an empty
    // entry.
    for (size_t layer = 0; layer < LAYERS; ++layer) {
        const auto& live = model.layers[layer].live_source;
        if (live) out.loaded_cells[layer] = loaded_cell_for_layer(w, out.clip_scenes, *live, layer);
    }
    out.layer_count = LAYERS;
    return out;
}

// Runs both steps in one call. The prepared part is complete before the apply step starts, so the
// model is not changed while the grid is still being built.
RestoredShow restore_preset_wire(const PresetWireV2& w, app::AppModel& model,
                                 const RelocationRule& relocate) {
    return apply_prepared_restore(w, prepare_restore(w, relocate), model);
}

}  // namespace vantrel::core::preset
