/*
 * Feeds small JSON documents through parse_supported_preset_file and checks the resulting
 * PresetWireV2, the warnings logged on the way and the text that serialize_current_preset_file
 * writes back. The fixture wraps a preset body in a version 3 envelope and collects warnings in
 * one sink shared by its tests. Warnings pile up over successive reads until a test takes them, so
 * the order of read and take calls matters. Most cases pin how bad input degrades: to a default,
 * an empty slot, a dropped entry or, for a few fields, a failed document.
 */
#include "core/preset/show.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "base/log.h"
#include "core/preset/template_file.h"

namespace vantrel::core::preset {
namespace {

namespace fs = std::filesystem;

// Collects warnings of the template reader.
class CapturingSink : public base::log::Sink {
  public:
    // Accepts Warn and the levels that compare lower, so less severe chatter doesn't disturb the
    // exact warning counts below.
    bool enabled(base::log::Level level, std::string_view) const override {
        return level <= base::log::Level::Warn;
    }
    void write(base::log::Level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines.push_back(std::string(target) + ": " + std::string(message));
    }
    // Hands over the collected lines and leaves the list empty, so each check sees just the
    // warnings logged since the previous take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines, {});
    }
    std::vector<std::string> lines;

  private:
    // Held by both write and take while they touch the lines.
    std::mutex mutex_;
};

class DocumentReader : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installed by address, so the sink must outlive the fixture object, which GoogleTest
        // creates anew for each test; hence the static member.
        base::log::install(&sink_);
        // Drops lines left over from an earlier test that did not take them.
        sink_.take();
    }
    // Takes the preset body alone and adds the envelope. A failed parse is recorded as a non-fatal
    // failure and yields a default wire, so the test goes on with default values.
    PresetWireV2 read(const std::string& preset) {
        auto w = parse_supported_preset_file(R"({"version":3,"preset":)" + preset + "}");
        EXPECT_TRUE(w.has_value()) << preset << ": " << (w ? "" : w.error().alternate());
        return w ? *w : PresetWireV2{};
    }
    static CapturingSink sink_;
};
CapturingSink DocumentReader::sink_;

TEST_F(DocumentReader, ShowWideMembers) {
    EXPECT_EQ(read(R"({"bpm":"140"})").bpm, 140.0f);
    // A non-numeric string, null or boolean falls back to the default tempo of 120 instead of
    // failing the document.
    for (const char* v : {R"("fast")", "null", "true"}) {
        EXPECT_EQ(read(std::string(R"({"bpm":)") + v + "}").bpm, 120.0f) << v;
    }
    EXPECT_EQ(read(R"({"crossfader":"0.75"})").crossfader, 0.75f);
    // Keys are case-sensitive: "BPM" is ignored and the default stays.
    EXPECT_EQ(read(R"({"BPM":90})").bpm, 120.0f);

    struct Canvas {
        const char* json;
        CompositionCanvasPreset expected;
    };
    // A missing member keeps its own default, so a width of 1280 alone gives 1280x1080. One bad
    // member resets both: width -1 with height 5 gives 1920x1080, not 1920x5. 4294967296 is 2^32,
    // one more than 32 unsigned bits hold. Zero is accepted, 1280.0 is not, and an array needs
    // exactly two numbers.
    for (const Canvas& c :
         {Canvas{R"({"width":1280})", {1280, 1080}}, Canvas{R"({"width":1280.0})", {1920, 1080}},
          Canvas{"[1280,720]", {1280, 720}}, Canvas{"[1280,720,1]", {1920, 1080}},
          Canvas{R"({"width":-1,"height":5})", {1920, 1080}},
          Canvas{R"({"width":4294967296})", {1920, 1080}}, Canvas{R"({"width":0})", {0, 1080}},
          Canvas{R"("big")", {1920, 1080}}}) {
        EXPECT_EQ(read(std::string(R"({"composition_canvas":)") + c.json + "}").composition_canvas,
                  c.expected)
            << c.json;
    }
    EXPECT_EQ(read(R"({"solo_layer":1})").solo_layer, 1u);
    // The index isn't checked against the layers present: 7 survives although this preset has
    // none. Saved looks are stricter, as a later test shows.
    EXPECT_EQ(read(R"({"solo_layer":7})").solo_layer, 7u);
    for (const char* v : {R"("1")", "-1", "1.0", "true"}) {
        EXPECT_EQ(read(std::string(R"({"solo_layer":)") + v + "}").solo_layer, std::nullopt) << v;
    }
    // Bad elements become false rather than vanish, so each flag stays at its layer's index. The
    // string "TRUE" counts as true, the number 1 does not.
    EXPECT_EQ(read(R"({"bypassed_layers":[true,"TRUE",1,null]})").bypassed_layers,
              (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(read(R"({"scene_launch_mode":"next_bar"})").scene_launch_mode,
              ClipLaunchModePreset::NextBar);
    // The mode may also come as an object whose single key is the mode name. Repeating that key is
    // tolerated, but a second, different key makes the value fall back to Immediate.
    EXPECT_EQ(read(R"({"scene_launch_mode":{"next_bar":null}})").scene_launch_mode,
              ClipLaunchModePreset::NextBar);
    EXPECT_EQ(read(R"({"scene_launch_mode":{"next_bar":null,"next_bar":null}})").scene_launch_mode,
              ClipLaunchModePreset::NextBar);
    EXPECT_EQ(read(R"({"scene_launch_mode":{"next_bar":null,"x":null}})").scene_launch_mode,
              ClipLaunchModePreset::Immediate);
    EXPECT_EQ(read(R"({"scene_launch_mode":"Next_Bar"})").scene_launch_mode,
              ClipLaunchModePreset::Immediate);
    EXPECT_EQ(read(R"({"scene_launch_mode":2})").scene_launch_mode,
              ClipLaunchModePreset::Immediate);
    // A name that isn't a string is replaced by one built from its one-based position: index 1
    // becomes "Scene 2". An empty string is a valid name and stays empty.
    EXPECT_EQ(read(R"({"clip_scene_names":["Intro",7,null,""]})").clip_scene_names,
              (std::vector<std::string>{"Intro", "Scene 2", "Scene 3", ""}));
    EXPECT_EQ(read(R"({"active_clip_scene":"2"})").active_clip_scene, 2);
    EXPECT_EQ(read(R"({"active_clip_scene":2.5})").active_clip_scene, 0);
    // Negative scene numbers pass through the reader unchanged, so code using this value can't
    // assume a valid index.
    EXPECT_EQ(read(R"({"active_clip_scene":-5})").active_clip_scene, -5);
    EXPECT_EQ(read(R"({"active_clip_scene":"two"})").active_clip_scene, 0);

    EXPECT_TRUE(read(R"({"output_masks":{"points":[]}})").output_masks.empty());
    std::string six = "[";
    // Builds six masks with feathers 0 to 5 to exercise three limits at once: the list is cut to
    // its first four, the x coordinate -2 is clamped to -1, and feather 1 is capped at 0.2.
    for (int i = 0; i < 6; ++i)
        six += std::string(i ? "," : "") + R"({"points":[[-2,0],[1,0],[0,1]],"feather":)" +
               std::to_string(i) + "}";
    six += "]";
    auto masks = read(R"({"output_masks":)" + six + "}").output_masks;
    ASSERT_EQ(masks.size(), 4u);
    EXPECT_EQ(masks[0].points[0][0], -1.0f);
    EXPECT_EQ(masks[0].feather, 0.0f);
    EXPECT_EQ(masks[1].feather, 0.2f);
}

TEST_F(DocumentReader, GridShapesDegradeWithWarnings) {
    // The same row is read two ways. clip_scenes drops unusable entries, so "/b" moves from index
    // 3 to 1; clip_scenes_v2 puts nullopt in their place, so "/b" keeps its slot.
    auto w = read(
        R"({"clip_scenes":[["/a",5,null,"/b"]],"clip_scenes_v2":[["/a",5,null,"/b"],"x",[]]})");
    EXPECT_EQ(w.clip_scenes, (Matrix<fs::path>{{"/a", "/b"}}));
    ASSERT_EQ(w.clip_scenes_v2.size(), 3u);
    EXPECT_EQ(w.clip_scenes_v2[0],
              (std::vector<std::optional<fs::path>>{"/a", std::nullopt, std::nullopt, "/b"}));
    EXPECT_TRUE(w.clip_scenes_v2[1].empty());
    // Just the "x" row warns. The unusable slots inside a row and the empty row pass silently.
    EXPECT_EQ(
        sink_.take(),
        (std::vector<std::string>{
            "vantrel_core::preset: preset scene 1: expected an array of slots but got non-array "
            "shape; substituting empty scene"}));

    // A scene that isn't an array becomes an empty row, which keeps the later scenes at their
    // indexes. The second scene keeps both of its entries and adds a single warning.
    auto refs = read(R"({"clip_cell_references_v6":[5,[null,"x"]]})").clip_cell_references_v6;
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_TRUE(refs[0].empty());
    EXPECT_EQ(refs[1].size(), 2u);
    auto warnings = sink_.take();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("preset scene 0:"), std::string::npos);
    EXPECT_NE(warnings[1].find("preset scene 1:"), std::string::npos);

    // Only non-negative integers count as layer numbers here. Unlike bpm, the string "3" isn't
    // converted, and 2.0 is refused for being a float.
    EXPECT_EQ(
        read(R"({"clip_scene_layers_v2":[[0,-1,2.0,"3",3]]})").clip_scene_layers_v2,
        (Matrix<std::optional<uint64_t>>{{0u, std::nullopt, std::nullopt, std::nullopt, 3u}}));

    // Three spellings of a reference are understood: an object keyed by variant name, an object
    // with kind and value, and a two-element array. An unknown kind, a bare path string and a
    // number each leave an empty slot, so all seven positions survive.
    auto cells = read(R"({"clip_cell_references_v4":[[[{"Absolute":"/abs.mp4"},
        {"LibraryRelative":{"library_id":"lib","relative_path":"r.mp4"}},
        {"kind":"absolute","value":"/new.mp4"},{"kind":"other","value":"/x"},"/bare.mp4",3,
        ["absolute","/pair.mp4"]]]]})")
                     .clip_cell_references_v4[0][0];
    EXPECT_EQ(cells, (std::vector<std::optional<app::MediaReference>>{
                         app::absolute_media_reference("/abs.mp4"),
                         app::library_relative_media_reference("lib", "r.mp4"),
                         app::absolute_media_reference("/new.mp4"), std::nullopt, std::nullopt,
                         std::nullopt, app::absolute_media_reference("/pair.mp4")}));

    // Unusable sources keep their slots, which puts the camera at index 2. The unsupported address
    // warns, the number 5 does not.
    auto live = read(R"({"clip_cell_live_sources_v7":[[["bogus://x",5,"ndi://Cam"]]]})")
                    .clip_cell_live_sources_v7;
    EXPECT_EQ(live[0][0][2], app::LiveInputSource::ndi("Cam"));
    warnings = sink_.take();
    ASSERT_EQ(warnings.size(), 1u);
    // The reason is taken from parse_uri itself, so this check follows that function's wording.
    EXPECT_EQ(warnings[0],
              "vantrel_core::preset: ignoring unsupported live input source \"bogus://x\": " +
                  app::LiveInputSource::parse_uri("bogus://x").error().message());
    EXPECT_EQ(read(R"({"clip_cell_detail_labels":[[1,"Kick"]]})").clip_cell_detail_labels,
              (Matrix<std::string>{{"", "Kick"}}));
}

// Unlike the lenient fields above, one malformed origin here fails the whole document.
TEST_F(DocumentReader, LiveLoadedOriginsAreReadStrictly) {
    // Null stands for a cell without an origin, unknown keys such as "x" are ignored, and a pair
    // is read as scene, then slot.
    auto ok =
        read(R"({"clip_cell_live_loaded_origins_v8":[null,{"scene":1,"slot":2,"x":0},[3,4]]})");
    EXPECT_EQ(ok.clip_cell_live_loaded_origins_v8,
              (std::vector<std::optional<ClipCellRefPreset>>{std::nullopt, ClipCellRefPreset{1, 2},
                                                             ClipCellRefPreset{3, 4}}));
    // A list holding nothing but nulls is left out of the written text entirely.
    auto only_null = read(R"({"clip_cell_live_loaded_origins_v8":[null,null]})");
    EXPECT_EQ(serialize_current_preset_file(only_null)->find("origins"), std::string::npos);
    // Null is allowed as an element but not as the field's value, and a pair must have exactly two
    // numbers.
    for (const char* bad : {R"([{"scene":1}])", R"(["x"])", "null", "5", R"({"scene":1,"slot":2})",
                            R"([{"scene":-1,"slot":2}])", "[[1]]", "[[1,2,3]]"}) {
        auto r = parse_supported_preset_file(
            std::string(R"({"version":3,"preset":{"clip_cell_live_loaded_origins_v8":)") + bad +
            "}}");
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message(), "failed to parse versioned preset file") << bad;
    }
}

TEST_F(DocumentReader, SceneLooksKeepOnlyPlausibleEntries) {
    // The baseline layer that the bad variants below are cut from; it has exactly sixteen effect
    // values.
    const std::string layer =
        R"({"effects":[1,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0],"mirror_h":true,"mirror_v":false,"blend_mode":"normal","bypassed":false,"crossfader_bus":"A"})";
    auto look = [&](const std::string& layers, const std::string& rest) {
        return "{\"layers\":[" + layers + "]" + rest + "}";
    };
    auto entries = [&](const std::vector<std::string>& looks) {
        std::string s = R"({"scene_mix_snapshots_v1":[)";
        for (size_t i = 0; i < looks.size(); ++i) s += (i ? "," : "") + looks[i];
        return read(s + "]}").scene_mix_snapshots_v1;
    };
    std::string valid = look(layer, R"(,"crossfader":1.5)");
    // Five valid looks go in and the first four are kept.
    EXPECT_EQ(entries({valid, valid, valid, valid, valid}).size(), 4u);
    auto read_one = entries({valid})[0];
    ASSERT_TRUE(read_one.has_value());
    EXPECT_EQ(read_one->crossfader, 1.5f);
    EXPECT_EQ(read_one->solo_layer, std::nullopt);
    EXPECT_TRUE(read_one->layers[0].look_pulses.empty());

    std::string bad_bus = layer;
    // Same length, other case: the bus letter must match exactly.
    bad_bus.replace(bad_bus.find("\"A\""), 3, "\"a\"");
    std::string fifteen = layer;
    // Removing the two characters "1," leaves fifteen effects.
    fifteen.replace(fifteen.find("1,0,1,1,"), 2, "");
    std::string null_effect = layer;
    null_effect.replace(null_effect.find("1,0,1,1,"), 1, "null");
    // In order: five layers, one over the limit; solo layer 2 when two layers allow 0 and 1;
    // fifteen effects; a null effect; a lower-case bus; a missing crossfader; a null crossfader.
    // Any of these empties the look but keeps its place in the list.
    for (const std::string& bad :
         {look(layer + "," + layer + "," + layer + "," + layer + "," + layer, R"(,"crossfader":0)"),
          look(layer + "," + layer, R"(,"solo_layer":2,"crossfader":0)"),
          look(fifteen, R"(,"crossfader":0)"), look(null_effect, R"(,"crossfader":0)"),
          look(bad_bus, R"(,"crossfader":0)"), look(layer, ""),
          look(layer, R"(,"crossfader":null)")}) {
        EXPECT_EQ(entries({bad})[0], std::nullopt) << bad;
    }
    // Refused looks are dropped without a warning, unlike the sequences in the next test.
    EXPECT_TRUE(sink_.take().empty());

    // A show with one saved look on scene 2 writes four entries.
    PresetWireV2 w;
    w.scene_mix_snapshots_v1 = {std::nullopt, std::nullopt, *read_one, std::nullopt};
    auto text = *serialize_current_preset_file(w);
    // The leading nulls must be written, since a look belongs to a scene by its position alone.
    EXPECT_NE(text.find("\"scene_mix_snapshots_v1\": [\n      null,\n      null,\n      {"),
              std::string::npos);
}

TEST_F(DocumentReader, SequencesSkipUnreadableEntriesWithAWarning) {
    // The first entry has slot -1 and no clips, the second names its media with the "Absolute" key
    // that the v4 references accept, and the third has no length_ms. The fourth alone is kept, and
    // the list closes up around it.
    auto w = read(R"({"clip_cell_sequences_v9":[
        {"scene":0,"layer":0,"slot":-1,"clips":[]},
        {"scene":0,"layer":0,"slot":1,"clips":[{"media":{"Absolute":"/a.mp4"},"path":"/a.mp4","length_ms":1}]},
        {"scene":0,"layer":0,"slot":1,"clips":[{"media":{"kind":"absolute","value":"/a.mp4"},"path":"/a.mp4"}]},
        {"scene":1,"layer":2,"slot":3,"clips":[{"media":{"kind":"absolute","value":"/a.mp4"},"path":"/a.mp4","length_ms":1000}]}]})");
    ASSERT_EQ(w.clip_cell_sequences_v9.size(), 1u);
    const auto& clip = w.clip_cell_sequences_v9[0].clips[0];
    EXPECT_EQ(clip.source_in_ms, 0u);
    EXPECT_EQ(clip.fade_ms, 0u);
    EXPECT_TRUE(clip.holds_ms.empty());
    auto warnings = sink_.take();
    ASSERT_EQ(warnings.size(), 3u);
    for (const auto& line : warnings) {
        EXPECT_TRUE(line.starts_with(
            "vantrel_core::preset: Skipping an unreadable sequence in this template: "))
            << line;
    }
    // Warnings follow input order, so the third one belongs to the entry without length_ms and
    // names that field.
    EXPECT_NE(warnings[2].find("length_ms"), std::string::npos);
    auto text = *serialize_current_preset_file(w);
    // Zero and empty values are omitted on writing, which matches how absent members are read
    // above.
    EXPECT_EQ(text.find("source_in_ms"), std::string::npos);
    EXPECT_EQ(text.find("holds_ms"), std::string::npos);
    EXPECT_NE(text.find("\"length_ms\": 1000"), std::string::npos);
}

TEST_F(DocumentReader, MidiMappingsRefuseRepeatedKeysPerEntry) {
    // Entries 1, 4 and 5 are dropped: a repeated "channel" key, a plain string and an array of
    // seven elements. Entries 0, 2 and 3 remain and become indexes 0 to 2.
    auto w = read(R"({"midi_mappings":[
        {"channel":0,"control":21,"target":"crossfader"},
        {"channel":0,"channel":1,"target":"opacity"},
        [9,40,"note","clip_scene_trigger",3],
        {"channel":1.5,"control":"+7","target":7,"slot":"x"},
        "junk", [1,2,3,4,5,6,7]]})");
    ASSERT_EQ(w.midi_mappings.size(), 3u);
    EXPECT_EQ(w.midi_mappings[0].binding_kind, "cc");
    EXPECT_EQ(w.midi_mappings[1].binding_kind, "note");
    EXPECT_EQ(w.midi_mappings[1].layer, 3);
    // Wrongly typed members don't drop the entry: numbers become the INVALID_MIDI_MAPPING_I64
    // marker and the target becomes empty. A numeric string such as "+7" is still read as 7.
    EXPECT_EQ(w.midi_mappings[2].channel, INVALID_MIDI_MAPPING_I64);
    EXPECT_EQ(w.midi_mappings[2].control, 7);
    EXPECT_EQ(w.midi_mappings[2].target, "");
    EXPECT_EQ(w.midi_mappings[2].slot, INVALID_MIDI_MAPPING_I64);
    auto warnings = sink_.take();
    ASSERT_EQ(warnings.size(), 3u);
    // The number in the message is the position in the input, not among the kept mappings.
    EXPECT_TRUE(warnings[0].starts_with(
        "vantrel_core::preset: preset MIDI mapping 1: failed to deserialize ("));
    EXPECT_TRUE(warnings[0].ends_with("); dropping entry"));
}

TEST_F(DocumentReader, WriterOrderAndOmissions) {
    auto text = *serialize_current_preset_file(PresetWireV2{});
    std::vector<std::string> always = {"crossfader",
                                       "bpm",
                                       "overall_mirror_h",
                                       "overall_mirror_v",
                                       "output_blur",
                                       "output_bloom",
                                       "clip_fade_seconds",
                                       "composition_canvas",
                                       "solo_layer",
                                       "bypassed_layers",
                                       "scene_launch_mode",
                                       "clip_bank",
                                       "clip_scenes",
                                       "clip_scenes_v2",
                                       "clip_scene_layers_v2",
                                       "clip_layer_scenes_v3",
                                       "clip_cell_references_v4",
                                       "clip_cell_references_v6",
                                       "clip_cell_detail_labels",
                                       "clip_cell_layer_detail_labels_v3",
                                       "clip_scene_names",
                                       "active_clip_scene",
                                       "midi_mappings",
                                       "layers"};
    size_t at = 0;
    for (const auto& k : always) {
        // The newline and four spaces match keys directly inside "preset", and the closing quote
        // keeps "clip_scenes" from matching "clip_scenes_v2". Searching onward from the previous
        // hit is what proves the order.
        auto found = text.find("\n    \"" + k + "\": ", at);
        ASSERT_NE(found, std::string::npos) << k;
        at = found;
    }
    EXPECT_NE(text.find("\"solo_layer\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"layers\": []\n  }\n}"), std::string::npos);
    PresetWireV2 w;
    w.clip_scene_names = {"Tab\there \"q\" \x1b caf\xc3\xa9"};
    EXPECT_NE(serialize_current_preset_file(w)->find(R"("Tab\there \"q\" \u001b café")"),
              std::string::npos);
    // The byte 0xff can't occur in UTF-8, yet a POSIX path may hold it. Such a path fails the
    // whole serialization instead of being altered.
    w.clip_cell_references_v6 = {{{app::absolute_media_reference("bad\xff.mp4")}}};
    auto bad = serialize_current_preset_file(w);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace vantrel::core::preset
