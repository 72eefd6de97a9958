/*
 * Checks how a live show becomes a template document and comes back. One fixture builds a richly
 * filled show, which is captured to a wire struct, written to bytes, parsed, restored into a
 * second model and captured again, with equality expected at each stage. Other tests feed small
 * hand-written documents through the parser and the restore to pin down clamping, precedence
 * between older and newer clip grids, and path relocation. A few call the media path helpers
 * directly. A change to what capture writes or restore accepts usually has to be matched here in
 * both the fixture and the literal documents.
 */
#include "core/preset/show_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

#include "core/app/layer_geometry.h"
#include "core/app/mesh_warp.h"

namespace vantrel::core::preset {
namespace {

namespace fs = std::filesystem;
using app::ClipCellRef;
using app::SceneIndex;
using app::SlotIndex;
using base::LayerIndex;

// The lookup result is dereferenced unchecked, so scene and slot must name a cell that exists in
// the grid.
app::ClipSlot& slot(ShowScenes& s, size_t scene, size_t slot) {
    return *s.clip_scenes.slot_mut(ClipCellRef{SceneIndex(scene), SlotIndex(slot)});
}

// The content depends on stem alone, so a second call with the same stem gives an equal sequence,
// which the round-trip test uses as its expected value. Sequence::create is dereferenced
// unchecked, so the clips must stay valid if these numbers are edited.
app::SharedSequence two_clip_sequence(const std::string& stem) {
    auto a = app::SequenceClip::create("/media/" + stem + "-a.mp4");
    a.length = base::Duration::from_millis(4000);
    a.fade = base::Duration::from_millis(250);
    a.holds = {base::Duration::from_millis(1000), base::Duration::from_millis(3000)};
    auto b = app::SequenceClip::create("/media/" + stem + "-b.mp4");
    // Path and reference differ on purpose here: for stem "s1-2" the path is /media/s1-2-b.mp4
    // while the library reference holds s1-2/b.mp4. Both must survive the round trip, so neither
    // can be rebuilt from the other.
    b.media = app::library_relative_media_reference("main", stem + "/b.mp4");
    b.source_in = base::Duration::from_millis(500);
    // An uneven number of milliseconds, so rounding to a coarser unit would show up as something
    // other than 1999.
    b.length = base::Duration::from_millis(1999);
    return app::share(*app::Sequence::create({a, b}));
}

// A show that uses every feature a template carries.
struct FullShow {
    app::AppModel model;
    ShowScenes scenes;
    std::vector<MidiMappingPreset> midi;

    // Order matters: the layers are completed before the scene looks are captured from the model.
    // Values must also stay inside the ranges that capture and restore enforce, such as 0 to 1 for
    // the crossfader and 30 to 300 for the tempo, or the restored model would differ from this
    // one.
    FullShow() {
        model.crossfader = 0.25f;
        model.bpm = 128.0f;
        model.overall_mirror_h = true;
        model.output_blur = 0.1f;
        model.output_bloom = 0.3f;
        model.clip_fade_seconds = 0.5f;
        model.composition_canvas = {3840, 2160};
        // Within the four layers, so it is kept; an index of 4 would be dropped by capture.
        model.solo_layer = LayerIndex(2);
        model.scene_launch_mode = app::ClipLaunchMode::NextBar;
        model.output_masks = {
            app::PolygonMask{{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}}, true, true, 0.1f}};
        // Most values vary with i so that layers swapped or copied by mistake compare unequal.
        // Indexing is unguarded and relies on a default model having at least four layers.
        for (size_t i = 0; i < 4; ++i) {
            auto& l = model.layers[i];
            l.playing = false;  // a restored layer is paused
            l.video_path = "/media/layer" + std::to_string(i) + ".mp4";
            l.blend_mode = static_cast<app::BlendMode>(i + 1);
            // Gives 0.5, 0.6, 0.7 and 0.8 for the four layers. Most of these have no exact binary
            // form, so the later equality check also requires that floats lose no precision in the
            // written text.
            l.uniforms.opacity = 0.5f + 0.1f * static_cast<float>(i);
            l.uniforms.contrast = 2.0f;
            l.uniforms.glitch_amount = 0.25f;
            l.transform.position = {0.1f * static_cast<float>(i), -0.2f};
            l.transform.scale = {1.5f, 0.5f};
            l.transform.rotation_degrees = -45.0f;
            l.loop_enabled = i % 2 == 0;
            l.autopilot = {app::AutopilotOrder::Random, app::AutopilotAfter::Bars8};
            l.clip_launch_mode = app::ClipLaunchMode::NextBeat;
            // Yields 0, 1, 2, 0, so three assignments are covered by four layers.
            l.crossfader_bus = static_cast<app::CrossfaderBusAssignment>(i % 3);
            l.bypassed = i == 3;
            l.beat_pulse_opacity = 0.5f;
            l.audio_pulse_brightness = 3.0f;
            l.look_pulses.beat[i] = 0.75f;
            l.look_pulses.audio[9] = 1.5f;
            l.fit_mode = static_cast<app::LayerFitMode>(i % 3);
            l.mesh_warp = app::identity_mesh(3, 3);
            l.mesh_warp.offsets[4] = {0.125f, -0.25f};
            l.masks = {
                app::PolygonMask{{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}}, i != 1, false, 0.05f}};
        }
        model.layers[0].corner_pin = std::array<app::Point2, 4>{
            app::Point2{-0.9f, 0.8f}, {0.7f, 0.9f}, {-1.0f, -0.6f}, {0.95f, -1.0f}};
        // The loop above gave this layer a file path; it is cleared so that the live input is the
        // layer's one source.
        model.layers[1].video_path.reset();
        model.layers[1].live_source = app::LiveInputSource::ndi("Stage Cam");
        // Runs after the transforms and the corner pin are set, with the same size as
        // composition_canvas. The restored model is compared as a whole, so the corners stored
        // here have to agree with those a restore leaves behind.
        for (auto& l : model.layers) app::model::refresh_layer_corners(l, 3840, 2160);

        // With eight slots and four kinds of cell, each kind occurs twice per scene: slots 0 and
        // 4, 1 and 5, 2 and 6, 3 and 7. The sequence cells therefore number 4 x 2 = 8, a count the
        // capture test relies on.
        for (size_t scene = 0; scene < 4; ++scene) {
            // Produces "Scene A" to "Scene D". The default names end in a digit, as in "Scene 4",
            // so a restore that fell back to defaults would be noticed.
            scenes.scene_names.set(SceneIndex(scene),
                                   "Scene " + std::string(1, static_cast<char>('A' + scene)));
            for (size_t s = 0; s < 8; ++s) {
                auto& sl = slot(scenes, scene, s);
                std::string stem = "s" + std::to_string(scene) + "-" + std::to_string(s);
                switch (s % 4) {
                    case 0:  // a shared cell serving every layer, as a restore leaves it
                        sl.set_shared_media_path_and_optional_reference("/media/" + stem + ".mp4",
                                                                        std::nullopt);
                        for (size_t l = 0; l < 4; ++l) {
                            sl.set_layer_media_path_and_optional_reference(
                                LayerIndex(l), "/media/" + stem + ".mp4",
                                app::absolute_media_reference("/media/" + stem + ".mp4"));
                        }
                        break;
                    case 1:  // a shared cell bound to one layer
                        sl.shared_layer = LayerIndex(2);
                        sl.set_shared_media_path_and_optional_reference("/media/" + stem + ".mov",
                                                                        std::nullopt);
                        sl.set_layer_media_path_and_optional_reference(
                            LayerIndex(2), "/media/" + stem + ".mov",
                            app::absolute_media_reference("/media/" + stem + ".mov"));
                        sl.shared_detail_label = "bound";
                        sl.set_layer_detail_label(LayerIndex(2), "bound");
                        break;
                    case 2:  // per-layer cells: media, a library reference, a live source, a
                             // sequence
                        sl.set_layer_media_path_and_optional_reference(
                            LayerIndex(0), "clips/" + stem + ".mp4", std::nullopt);
                        sl.set_layer_detail_label(LayerIndex(0), "relative");
                        // This layer gets a reference without a path, unlike layer 0, which gets a
                        // path without a reference.
                        sl.set_layer_media_reference(
                            LayerIndex(1),
                            app::library_relative_media_reference("main", stem + ".mp4"));
                        sl.set_layer_live_source(LayerIndex(2),
                                                 app::LiveInputSource::camera("/dev/video0"));
                        sl.set_sequence_for_layer(LayerIndex(3), two_clip_sequence(stem));
                        break;
                    default:
                        sl.set_layer_live_source(LayerIndex(1),
                                                 app::LiveInputSource::ndi("Stage Cam"));
                        break;
                }
            }
            // Taken from the finished model, then given its own crossfader of 0, 0.2, 0.4 or 0.6,
            // so the four looks are distinct and none equals the model's 0.25.
            app::SceneMixSnapshot look = app::SceneMixSnapshot::capture(model);
            look.crossfader = 0.2f * static_cast<float>(scene);
            scenes.scene_looks.set(SceneIndex(scene), look);
        }
        // Cell (2, 3) really holds layer 1's live source, because slot 3 takes the default branch
        // above. Scene 0 has the same source in slot 3, so a restore that ignored the stored
        // origin and searched from the start would report (0, 3) instead.
        scenes.loaded_cells = {std::nullopt, ClipCellRef{SceneIndex(2), SlotIndex(3)}, std::nullopt,
                               std::nullopt};
        scenes.active_scene = 2;
        // One mapping leaves the last member empty and the other fills it, so both forms are
        // written and read.
        midi = {MidiMappingPreset{0, 21, "cc", "crossfader", 0, std::nullopt},
                MidiMappingPreset{1, 36, "note", "clip_slot_trigger_v2", 2, 5}};
    }
};

// Two round trips are chained: wire to bytes and back, then wire to model and back to wire.
// Checking them separately tells a serialisation loss from a loss in capture or restore.
TEST(ShowTemplate, CaptureRestoreCaptureGivesTheSameShowAndBytes) {
    FullShow show;
    PresetWireV2 captured = capture_preset_wire(show.model, show.scenes, show.midi);
    auto bytes = serialize_current_preset_file(captured);
    ASSERT_TRUE(bytes.has_value());
    auto read = parse_supported_preset_file(*bytes);
    ASSERT_TRUE(read.has_value()) << read.error().alternate();
    EXPECT_EQ(*read, captured);

    app::AppModel restored_model;
    // Starts with the wrong number of layers, so the restore must set the count itself and not
    // just fill what is there.
    restored_model.layers.resize(2);
    // A null rule means no relocation, so stored paths come back as they were captured.
    RestoredShow restored = restore_preset_wire(*read, restored_model, nullptr);
    // Whole-model equality: a new model field that the template does not carry breaks this as soon
    // as the fixture gives it a non-default value.
    EXPECT_EQ(restored_model, show.model);
    EXPECT_EQ(restored.scene_looks, show.scenes.scene_looks);
    EXPECT_EQ(restored.active_scene, 2u);
    EXPECT_EQ(restored.loaded_cells, show.scenes.loaded_cells);
    for (size_t scene = 0; scene < 4; ++scene) {
        EXPECT_EQ(*restored.scene_names.get(SceneIndex(scene)),
                  *show.scenes.scene_names.get(SceneIndex(scene)));
    }
    auto* seq_slot = restored.clip_scenes.slot(ClipCellRef{SceneIndex(1), SlotIndex(2)});
    ASSERT_TRUE(seq_slot->sequence_for_layer(LayerIndex(3)));
    EXPECT_EQ(*seq_slot->sequence_for_layer(LayerIndex(3)), *two_clip_sequence("s1-2"));

    // Initialisation is positional, and ShowScenes puts the names before the looks while
    // RestoredShow declares them the other way round. The final 4 is layer_slots.
    ShowScenes again{restored.clip_scenes,  restored.scene_names,  restored.scene_looks,
                     restored.loaded_cells, restored.active_scene, 4};
    // The MIDI mappings are passed in from the original show because RestoredShow does not carry
    // them.
    PresetWireV2 recaptured = capture_preset_wire(restored_model, again, show.midi);
    EXPECT_EQ(recaptured, captured);
    EXPECT_TRUE(*serialize_current_preset_file(recaptured) == *bytes);
    // Saving the same show twice gives the same bytes.
    EXPECT_TRUE(*serialize_current_preset_file(
                    capture_preset_wire(show.model, show.scenes, show.midi)) == *bytes);
}

TEST(ShowTemplate, CaptureFillsEveryGridGeneration) {
    FullShow show;
    auto w = capture_preset_wire(show.model, show.scenes, show.midi);
    // The two older per-layer grids are left empty on capture; a restore still reads them from
    // older documents.
    EXPECT_TRUE(w.clip_layer_scenes_v3.empty());
    EXPECT_TRUE(w.clip_cell_references_v4.empty());
    // Active scene 2: its shared paths, compacted.
    EXPECT_EQ(w.clip_bank, (std::vector<fs::path>{"/media/s2-0.mp4", "/media/s2-1.mov",
                                                  "/media/s2-4.mp4", "/media/s2-5.mov"}));
    // Unlike clip_bank, this grid keeps positions: slot 2 of scene 0 has per-layer content and no
    // shared path, so it is an empty entry and not skipped.
    ASSERT_EQ(w.clip_scenes_v2.size(), 4u);
    EXPECT_EQ(w.clip_scenes_v2[0][2], std::nullopt);
    EXPECT_EQ(w.clip_scene_layers_v2[0][1], 2u);
    // A shared cell bound to layer 2 only appears in layer 2's row.
    EXPECT_EQ(w.clip_cell_references_v6[0][0][1], std::nullopt);
    EXPECT_EQ(w.clip_cell_references_v6[0][2][1], app::absolute_media_reference("/media/s0-1.mov"));
    // A plain relative path is captured as an absolute reference holding it unchanged.
    EXPECT_EQ(w.clip_cell_references_v6[0][0][2], app::absolute_media_reference("clips/s0-2.mp4"));
    EXPECT_EQ(w.clip_cell_references_v6[0][1][2],
              app::library_relative_media_reference("main", "s0-2.mp4"));
    EXPECT_EQ(w.clip_cell_references_v6[0][2][2], std::nullopt);  // a live source
    EXPECT_EQ(w.clip_cell_live_loaded_origins_v8,
              (std::vector<std::optional<ClipCellRefPreset>>{std::nullopt, ClipCellRefPreset{2, 3},
                                                             std::nullopt, std::nullopt}));
    // Two sequence cells in each of four scenes. The fixture gives every sequence the same
    // timings, so entry 0 can be inspected without depending on the order of the list.
    ASSERT_EQ(w.clip_cell_sequences_v9.size(), 8u);
    EXPECT_EQ(w.clip_cell_sequences_v9[0].clips[1].length_ms, 1999u);
    EXPECT_EQ(w.clip_cell_sequences_v9[0].clips[0].holds_ms, (std::vector<uint64_t>{1000, 3000}));
}

// Out-of-range values are corrected in three ways: numbers are clamped, non-finite numbers are
// replaced by a default, and a layer index that does not exist is dropped.
TEST(ShowTemplate, CaptureClampsShowWideValues) {
    app::AppModel model;
    ShowScenes scenes;
    struct Case {
        float crossfader, bpm, expected_crossfader, expected_bpm;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity for the tempo becomes 120, not the upper limit of 300, and NaN for the crossfader
    // becomes 0. A plain clamp would not do, since comparisons with NaN are false and it would
    // pass through.
    for (const Case& c : {Case{nan, 500.0f, 0.0f, 300.0f}, Case{1.7f, inf, 1.0f, 120.0f},
                          Case{-1.0f, 10.0f, 0.0f, 30.0f}}) {
        model.crossfader = c.crossfader;
        model.bpm = c.bpm;
        auto w = capture_preset_wire(model, scenes, {});
        EXPECT_EQ(w.crossfader, c.expected_crossfader);
        EXPECT_EQ(w.bpm, c.expected_bpm);
    }
    model.composition_canvas = {0, 0};
    EXPECT_EQ(capture_preset_wire(model, scenes, {}).composition_canvas,
              (CompositionCanvasPreset{1920, 1080}));
    // Each side is limited on its own: 10000 becomes 8192 while 600 stays, so the aspect ratio is
    // not preserved.
    model.composition_canvas = {10000, 600};
    EXPECT_EQ(capture_preset_wire(model, scenes, {}).composition_canvas,
              (CompositionCanvasPreset{8192, 600}));
    // Index 4 is one past the last of four layers. It is dropped and not clamped to 3, which would
    // solo a layer nobody chose; the active scene below is clamped from 7 to 3, since some scene
    // must be active.
    model.solo_layer = LayerIndex(4);
    EXPECT_EQ(capture_preset_wire(model, scenes, {}).solo_layer, std::nullopt);
    scenes.active_scene = 7;
    EXPECT_EQ(capture_preset_wire(model, scenes, {}).active_clip_scene, 3);
    // Surplus layers are cut, and the bypass list is cut to the same length so that both stay
    // parallel.
    model.layers.resize(6);
    auto w = capture_preset_wire(model, scenes, {});
    EXPECT_EQ(w.layers.size(), 4u);
    EXPECT_EQ(w.bypassed_layers.size(), 4u);
    // Nothing optional in the show: the five optional members are not written.
    auto text =
        *serialize_current_preset_file(capture_preset_wire(app::AppModel{}, ShowScenes{}, {}));
    // Searches the raw text because the point is whether the key is written; an absent member and
    // an empty one need not differ once parsed.
    for (const char* key :
         {"output_masks", "clip_cell_live_sources_v7", "clip_cell_live_loaded_origins_v8",
          "clip_cell_sequences_v9", "scene_mix_snapshots_v1"}) {
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
}

// Wraps the preset in a version 3 envelope and sends it through the real parser. A parse failure
// is recorded without stopping the test, and an empty wire is restored in its place so that the
// missing value is not dereferenced.
RestoredShow restore_text(const std::string& preset, app::AppModel& model,
                          const RelocationRule& rule = nullptr) {
    auto wire = parse_supported_preset_file(R"({"version":3,"preset":)" + preset + "}");
    EXPECT_TRUE(wire.has_value()) << preset;
    return restore_preset_wire(wire ? *wire : PresetWireV2{}, model, rule);
}

// Requires a cell that exists. The result refers into r, so the restored show has to stay in a
// named variable while it is used.
const app::ClipSlot& at(const RestoredShow& r, size_t scene, size_t s) {
    return *r.clip_scenes.slot(ClipCellRef{SceneIndex(scene), SlotIndex(s)});
}

TEST(ShowTemplate, RestoreMigratesOlderGridGenerations) {
    app::AppModel model;
    // The flat bank fills the active scene, here 2, in order. Ten entries meet eight slots, so
    // slot 7 gets "h" and "i" and "j" have no place; scene 0 stays empty.
    auto bank = restore_text(
        R"({"clip_bank":["a","b","c","d","e","f","g","h","i","j"],"active_clip_scene":2})", model);
    EXPECT_EQ(bank.active_scene, 2u);
    EXPECT_EQ(*at(bank, 2, 7).shared_absolute_reference_or_path(), "h");
    EXPECT_EQ(at(bank, 0, 0).shared, std::nullopt);

    // A non-empty clip_scenes_v2 replaces the older grid as a whole: its null in slot 0 stays
    // empty and is not filled with "old". When the newer grid is empty, as in the next case, the
    // older one is used.
    auto both = restore_text(R"({"clip_scenes":[["old"]],"clip_scenes_v2":[[null,"new"]]})", model);
    EXPECT_EQ(both.clip_scenes.slot({SceneIndex(0), SlotIndex(0)})->shared, std::nullopt);
    EXPECT_EQ(*at(both, 0, 1).shared_absolute_reference_or_path(), "new");
    auto v1 = restore_text(R"({"clip_scenes":[["x","y"]],"clip_scenes_v2":[]})", model);
    EXPECT_EQ(*at(v1, 0, 1).shared_absolute_reference_or_path(), "y");

    // An empty stored name counts as a name and is kept, whereas a scene with no entry gets a
    // default numbered from one. The active scene is clamped at both ends: -5 gives 0 and 9 gives
    // 3.
    auto names = restore_text(R"({"clip_scene_names":["Intro",""],"active_clip_scene":-5})", model);
    EXPECT_EQ(*names.scene_names.get(SceneIndex(1)), "");
    EXPECT_EQ(*names.scene_names.get(SceneIndex(3)), "Scene 4");
    EXPECT_EQ(names.active_scene, 0u);
    EXPECT_EQ(restore_text(R"({"active_clip_scene":9})", model).active_scene, 3u);

    // Target 4 is beyond the last layer, so the first cell loses its binding; target 1 is valid
    // and stays.
    auto targets =
        restore_text(R"({"clip_scenes_v2":[["a","b"]],"clip_scene_layers_v2":[[4,1]]})", model);
    EXPECT_EQ(at(targets, 0, 0).shared_layer, std::nullopt);
    EXPECT_EQ(at(targets, 0, 1).shared_layer, LayerIndex(1));

    // The per-layer grids are indexed scene, layer, slot and are merged cell by cell, unlike the
    // shared grids above. Layer 0, slot 1 takes its path from v3 and its reference from v6, and
    // slot 2 has a v6 reference that gives way to the live source. Layer 1, slot 0 appears in v3
    // alone and still comes through.
    auto cells = restore_text(R"({
        "clip_layer_scenes_v3":[[[null,"/legacy/lib.mp4"],["/legacy/only.mp4"]]],
        "clip_cell_references_v4":[[[{"Absolute":"/v4.mp4"}]]],
        "clip_cell_references_v6":[[[{"kind":"absolute","value":"/gone/v6.mp4"},
            {"kind":"library_relative","value":{"library_id":"main","relative_path":"x.mp4"}},
            {"kind":"library_relative","value":{"library_id":"main","relative_path":"y.mp4"}}]]],
        "clip_cell_live_sources_v7":[[[null,null,"ndi://Cam"]]]})",
                              model);
    const auto& s0 = at(cells, 0, 0);
    EXPECT_EQ(*s0.layer_state(LayerIndex(0))->content->media()->path,
              "/gone/v6.mp4");  // v6 wins over v4
    const auto* lib = s0.layer_state(LayerIndex(0));
    (void)lib;
    const auto& s1 = at(cells, 0, 1);
    const auto* rel = s1.layer_state(LayerIndex(0))->content->media();
    EXPECT_EQ(rel->path, fs::path("/legacy/lib.mp4"));
    EXPECT_EQ(rel->reference, app::library_relative_media_reference("main", "x.mp4"));
    EXPECT_TRUE(at(cells, 0, 2).layer_state(LayerIndex(0))->content->is_live());  // live wins
    EXPECT_EQ(*at(cells, 0, 0).layer_state(LayerIndex(1))->content->media()->path,
              "/legacy/only.mp4");
}

// Restore and capture carry a library reference as data and do not resolve it, so its path stays
// unset and the relative part is neither normalised nor dropped. Resolving is the separate step
// tested next.
TEST(ShowTemplate, RestoreReferenceOnlyCellTravelsUnchanged) {
    app::AppModel model;
    auto r = restore_text(
        R"({"clip_cell_references_v6":[[[{"kind":"library_relative","value":{"library_id":"main","relative_path":"../../etc/passwd"}}]]]})",
        model);
    const auto* media = at(r, 0, 0).layer_state(LayerIndex(0))->content->media();
    EXPECT_EQ(media->path, std::nullopt);
    ShowScenes scenes{r.clip_scenes,  r.scene_names,  r.scene_looks,
                      r.loaded_cells, r.active_scene, 4};
    auto w = capture_preset_wire(model, scenes, {});
    EXPECT_EQ(w.clip_cell_references_v6[0][0][0],
              app::library_relative_media_reference("main", "../../etc/passwd"));
}

// Resolving yields nothing when the relative part is absolute or climbs above the library root. In
// "a/../../x.mp4" the first ".." cancels "a" and the second leaves the root. Backslashes count as
// separators here too, although POSIX paths treat them as ordinary characters.
TEST(ShowTemplate, LibraryReferencesStayInsideTheirRoot) {
    std::vector<app::MediaLibrary> libs{{"main", "/srv/lib", {}}};
    auto resolve = [&](const char* rel) {
        return path_from_media_reference_with_libraries(
            app::library_relative_media_reference("main", rel), libs);
    };
    EXPECT_EQ(resolve("a/b.mp4"), fs::path("/srv/lib/a/b.mp4"));
    EXPECT_EQ(resolve("../../etc/passwd"), std::nullopt);
    EXPECT_EQ(resolve("a/../../x.mp4"), std::nullopt);
    EXPECT_EQ(resolve("/etc/passwd"), std::nullopt);
    EXPECT_EQ(resolve("..\\..\\x.mp4"), std::nullopt);
    EXPECT_EQ(path_from_media_reference_with_libraries(
                  app::library_relative_media_reference("other", "a.mp4"), libs),
              std::nullopt);
    // With no libraries to consult, a library reference has no path, while an absolute one is
    // handed back as stored.
    EXPECT_EQ(path_from_media_reference_without_libraries(
                  app::library_relative_media_reference("main", "a.mp4")),
              std::nullopt);
    EXPECT_EQ(
        path_from_media_reference_without_libraries(app::absolute_media_reference("/missing.mp4")),
        fs::path("/missing.mp4"));
}

TEST(ShowTemplate, RestoreSequencesLayersAndSettings) {
    app::AppModel model;
    model.layers.resize(6);
    // Slot 8 is past the last slot and is ignored. Two entries name scene 0, layer 0, slot 1, and
    // the later one wins. An entry without clips creates no sequence.
    auto r = restore_text(R"({
        "bpm":0,"clip_fade_seconds":5.0,"output_blur":-1,"solo_layer":7,"bypassed_layers":[false,true],
        "clip_cell_sequences_v9":[
          {"scene":0,"layer":0,"slot":8,"clips":[{"media":{"kind":"absolute","value":"/a.mp4"},"path":"/a.mp4","length_ms":1000}]},
          {"scene":0,"layer":0,"slot":1,"clips":[{"media":{"kind":"absolute","value":"/first.mp4"},"path":"/first.mp4","length_ms":1000}]},
          {"scene":0,"layer":0,"slot":1,"clips":[{"media":{"kind":"absolute","value":"/second.mp4"},"path":"/x.mp4","length_ms":1000}]},
          {"scene":0,"layer":1,"slot":1,"clips":[]}],
        "layers":[{"video_path":"/one.mp4"},{"blend_mode":"screen"}]})",
                          model);
    EXPECT_EQ(model.bpm, 30.0f);
    EXPECT_EQ(model.clip_fade_seconds, 2.0f);
    EXPECT_EQ(model.output_blur, 0.0f);
    EXPECT_EQ(model.solo_layer, std::nullopt);
    ASSERT_EQ(model.layers.size(), 4u);
    EXPECT_TRUE(model.layers[1].bypassed);
    EXPECT_EQ(model.layers[1].blend_mode, app::BlendMode::Screen);
    // The document has two layer records, so layers 2 and 3 are reset to paused defaults instead
    // of keeping what the model held before.
    app::LayerModel paused_default;
    paused_default.playing = false;
    EXPECT_EQ(model.layers[2], paused_default);
    EXPECT_EQ(model.layers[0].video_path, fs::path("/one.mp4"));
    auto seq = at(r, 0, 1).sequence_for_layer(LayerIndex(0));
    ASSERT_TRUE(seq);
    // The second entry stores /second.mp4 as its absolute reference but /x.mp4 as its path; the
    // reference decides.
    EXPECT_EQ(seq->clips()[0].path, "/second.mp4");
    EXPECT_FALSE(at(r, 0, 1).sequence_for_layer(LayerIndex(1)));
}

TEST(ShowTemplate, RestoreRelocatesStoredPathsButNotReferences) {
    app::AppModel model;
    // Moves files directly inside /old and returns nothing for others, which leaves those paths as
    // stored.
    RelocationRule rule = [](const fs::path& p) -> std::optional<fs::path> {
        if (p.parent_path() == "/old") return fs::path("/new") / p.filename();
        return std::nullopt;
    };
    auto r = restore_text(
        R"({"clip_scenes_v2":[["/old/a.mp4"]],"clip_cell_references_v6":[[[null,{"kind":"absolute","value":"/old/r.mp4"}]]],
        "clip_cell_sequences_v9":[{"scene":1,"layer":0,"slot":0,"clips":[{"media":{"kind":"absolute","value":"/old/s.mp4"},"path":"/old/s.mp4","length_ms":1000}]}],
        "layers":[{"video_path":"/old/l.mp4"}]})",
        model, rule);
    EXPECT_EQ(*at(r, 0, 0).shared_absolute_reference_or_path(), "/new/a.mp4");
    // A grid cell known just by its absolute reference keeps the old location, because the rule is
    // applied to stored paths.
    EXPECT_EQ(*at(r, 0, 1).layer_state(LayerIndex(0))->content->media()->path, "/old/r.mp4");
    const auto& clip = at(r, 1, 0).sequence_for_layer(LayerIndex(0))->clips()[0];
    EXPECT_EQ(clip.path, "/new/s.mp4");
    // For a sequence clip the absolute reference is rewritten along with the path. As a reference
    // takes precedence over a path, leaving it alone would undo the relocation.
    EXPECT_EQ(clip.media, app::absolute_media_reference("/new/s.mp4"));
    EXPECT_EQ(model.layers[0].video_path, fs::path("/new/l.mp4"));
}

TEST(ShowTemplate, LiveLoadedOriginFallsBackToTheFirstMatchingCell) {
    app::AppModel model;
    auto r = restore_text(R"({
        "clip_cell_live_sources_v7":[[[],[null,null,"ndi://Other","ndi://Cam"]],[[],["ndi://Cam"]]],
        "clip_cell_live_loaded_origins_v8":[null,{"scene":0,"slot":2}],
        "layers":[{},{"live_source":"ndi://Cam"}]})",
                          model);
    EXPECT_EQ(r.loaded_cells[1], (ClipCellRef{SceneIndex(0), SlotIndex(3)}));
    EXPECT_EQ(r.loaded_cells[0], std::nullopt);
}

TEST(ShowTemplate, SampleRelocation) {
    // Both entries end in samples/intro.mp4, so the first check also shows that the earlier entry
    // wins.
    std::vector<fs::path> catalogue{"/opt/local/samples/intro.mp4", "/elsewhere/samples/intro.mp4"};
    EXPECT_EQ(relocated_bundled_sample_path("/show/samples/intro.mp4", catalogue),
              fs::path("/opt/local/samples/intro.mp4"));
    // The folder name is matched with case, so "Samples" finds nothing.
    EXPECT_EQ(relocated_bundled_sample_path("/show/Samples/intro.mp4", catalogue), std::nullopt);
    // Path comparison treats repeated separators as one, so this already names the catalogue entry
    // and there is nothing to relocate.
    EXPECT_EQ(relocated_bundled_sample_path("/opt/local//samples/intro.mp4", catalogue),
              std::nullopt);
    EXPECT_EQ(relocated_bundled_sample_path("/show/samples/outro.mp4", catalogue), std::nullopt);
    EXPECT_EQ(relocated_bundled_sample_path("/show/samples/intro.mp4", {}), std::nullopt);
    auto existing = fs::temp_directory_path() / "samples";
    fs::create_directories(existing);
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the next check. A path that exists is left alone even though its name matches the catalogue,
    // which is also why the /show paths above must not exist on the test machine.
    std::ofstream(existing / "intro.mp4") << "x";
    EXPECT_EQ(relocated_bundled_sample_path(existing / "intro.mp4", catalogue), std::nullopt);
    fs::remove(existing / "intro.mp4");
}

}  // namespace
}  // namespace vantrel::core::preset
