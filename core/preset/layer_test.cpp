/*
 * Checks the layer record in both directions: JSON text to record, record to live layer, live
 * layer back to record, and record to text. The two helpers do the text conversions, and the tests
 * chain them with apply_to_layer and LayerPreset::capture. Reading is mostly lenient and keeps
 * out-of-range numbers as they are; several expectations pin down that limits take effect later,
 * when the record is applied to a layer.
 */
#include "core/preset/layer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "core/app/deck_model.h"
#include "core/app/mesh_warp.h"

namespace vantrel::core::preset {
namespace {

// Goes through the reader that substitutes a default record, so a test sees what a template load
// would put in position 0.
LayerPreset read(const char* text) {
    return layer_preset_or_logged_default(0, JsonValue::parse(text));
}

// The expectation is non-fatal, so after a failed write the partial text is still returned and the
// caller's own checks report as well.
std::string written(const LayerPreset& layer) {
    base::JsonWriter w;
    EXPECT_TRUE(write_layer_preset(w, layer).has_value());
    return w.take();
}

// One bad fit_mode is enough to lose the whole element, but its position survives: six inputs give
// six records. The substituted record has bus A, unlike a record read from an empty object, which
// has no bus.
TEST(LayerRecord, UnreadableElementsBecomeTheDefaultRecord) {
    auto layers = deserialize_layer_presets(JsonValue::parse(
        R"([null, 5, "x", {"fit_mode":"contain"}, {"fit_mode":null}, [null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]])"));
    ASSERT_EQ(layers.size(), 6u);
    for (const auto& l : layers) {
        EXPECT_EQ(l, LayerPreset{});
        EXPECT_EQ(l.crossfader_bus, CrossfaderBusPreset::A);
    }
    // When the list itself is not an array there are no positions to keep, so the result is empty
    // rather than one default record.
    EXPECT_TRUE(deserialize_layer_presets(JsonValue::parse(R"({"a":1})")).empty());
    EXPECT_TRUE(deserialize_layer_presets(JsonValue()).empty());
}

TEST(LayerRecord, EmptyObjectReadsDefaultsWithoutABus) {
    auto l = read("{}");
    LayerPreset expected;
    // A default-constructed record holds bus A, while a readable object without the key holds
    // none, so the bus must be cleared before the two compare equal.
    expected.crossfader_bus = std::nullopt;
    EXPECT_EQ(l, expected);
    app::LayerModel second, third;
    // A missing bus is settled on apply from the layer index: index 1 gets B and index 2 gets A.
    l.apply_to_layer(second, 1, 1920, 1080);
    l.apply_to_layer(third, 2, 1920, 1080);
    EXPECT_EQ(second.crossfader_bus, app::CrossfaderBusAssignment::B);
    EXPECT_EQ(third.crossfader_bus, app::CrossfaderBusAssignment::A);
    EXPECT_FALSE(second.playing);
    // Capture records the bus the layer really has, so the missing state does not survive an apply
    // followed by a capture.
    EXPECT_EQ(LayerPreset::capture(second).crossfader_bus, CrossfaderBusPreset::B);
}

TEST(LayerRecord, LenientKeys) {
    // Enum words are case-sensitive, so "Screen" falls back to Normal. An object whose single key
    // is the word, with a null value, also counts as that word.
    EXPECT_EQ(read(R"({"blend_mode":"Screen"})").blend_mode, BlendModePreset::Normal);
    EXPECT_EQ(read(R"({"blend_mode":{"luma_key":null}})").blend_mode, BlendModePreset::LumaKey);
    // Text matches false in any letter case tried here, but 0 and "no" are not read as false and
    // leave the default of true.
    EXPECT_FALSE(read(R"({"loop_enabled":"FALSE"})").loop_enabled);
    EXPECT_TRUE(read(R"({"loop_enabled":0})").loop_enabled);
    EXPECT_TRUE(read(R"({"loop_enabled":"no"})").loop_enabled);
    // An absent field takes its own default, while a bad word in one field resets the pair:
    // "bars3" also discards the valid "next".
    auto a = read(R"({"autopilot":{"order":"next"}})").autopilot;
    EXPECT_EQ(a.order, AutopilotOrderPreset::Next);
    EXPECT_EQ(a.after, AutopilotAfterPreset::ClipEnd);
    EXPECT_EQ(read(R"({"autopilot":{"order":"next","after":"bars3"}})").autopilot,
              AutopilotPreset{});
    EXPECT_EQ(read(R"({"autopilot":["random","bars16"]})").autopilot,
              (AutopilotPreset{AutopilotOrderPreset::Random, AutopilotAfterPreset::Bars16}));
    EXPECT_EQ(read(R"({"autopilot":"next"})").autopilot, AutopilotPreset{});
    // An explicit null means no bus, just as an absent key does; it does not select bus A.
    EXPECT_EQ(read(R"({"crossfader_bus":null})").crossfader_bus, std::nullopt);
    EXPECT_EQ(read(R"({"crossfader_bus":"through"})").crossfader_bus, CrossfaderBusPreset::Through);
    // An unsupported live source is dropped alone, and the path beside it is still read.
    EXPECT_EQ(read(R"({"live_source":"bogus://x","video_path":"a.mp4"})").video_path, "a.mp4");
    EXPECT_EQ(read(R"({"live_source":"bogus://x"})").live_source, std::nullopt);
    EXPECT_EQ(read(R"({"live_source":"ndi://Cam 1"})").live_source,
              app::LiveInputSource::ndi("Cam 1"));
    // Elements fall back one by one: the missing y of position stays 0, "x" in scale leaves 1, and
    // the third scale number is ignored. Numbers held in strings are accepted.
    auto t = read(R"({"transform":{"position":["0.5"],"scale":[2,"x",9],"rotation_degrees":"45"}})")
                 .transform;
    EXPECT_EQ(t.position, (std::array<float, 2>{0.5f, 0.0f}));
    EXPECT_EQ(t.scale, (std::array<float, 2>{2.0f, 1.0f}));
    EXPECT_EQ(t.rotation_degrees, 45.0f);
    // Positional form.
    auto p = read(R"([null, null, "additive", null, null, false])");
    // Slot 2 of the array is blend_mode and slot 5 is loop_enabled, so inserting a key in the
    // middle of the record's order would change what such arrays mean.
    EXPECT_EQ(p.blend_mode, BlendModePreset::Additive);
    EXPECT_FALSE(p.loop_enabled);
}

TEST(LayerRecord, UniformsAndPulses) {
    auto u =
        read(
            R"({"uniforms":{"opacity":"0.5","contrast":7,"hue_shift":true,"corners_01":[-0.5,0.5,0.5]}})")
            .uniforms;
    // Indexes 0, 2 and 4 of amounts are opacity, contrast and hue_shift. Contrast keeps 7 because
    // reading does not clamp, and true reads as 0 rather than 1.
    EXPECT_EQ(u.amounts[0], 0.5f);
    EXPECT_EQ(u.amounts[2], 7.0f);
    EXPECT_EQ(u.amounts[4], 0.0f);
    // Three of four corner numbers are given, so the last one keeps its default of 1.
    EXPECT_EQ(u.corners_01, (std::array<float, 4>{-0.5f, 0.5f, 0.5f, 1.0f}));
    // A leading space makes the text unreadable as a number, so opacity keeps its default of 1.
    // Uniforms also have no positional form, unlike the record around them.
    EXPECT_EQ(read(R"({"uniforms":{"opacity":" 0.5"}})").uniforms.amounts[0], 1.0f);
    EXPECT_EQ(read(R"({"uniforms":[1,2]})").uniforms, UniformsPreset{});
    EXPECT_EQ(read(R"({"uniforms":{"corners_23":{"a":1}}})").uniforms, UniformsPreset{});

    auto applied = read(
        R"({"uniforms":{"opacity":"inf","brightness":2,"contrast":7,"corners_01":["nan",1,1,1]},
        "beat_pulse_opacity":1.5,"audio_pulse_brightness":9,"beat_pulse_brightness":"abc",
        "look_pulses":{"contrast":{"beat":0.5,"audio":2},"Contrast":{"beat":1},"edge":{"beat":2,"audio":-1}}})");
    // The value is still 1.5 after reading; the limit of 1 shows only after apply_to_layer.
    EXPECT_EQ(applied.beat_pulse_opacity, 1.5f);
    app::LayerModel layer;
    applied.apply_to_layer(layer, 0, 1920, 1080);
    // After apply, "inf" has become 1, brightness 2 is cut to 1, contrast 7 to 3, the brightness
    // pulse 9 to 4, and the unreadable "abc" counts as 0.
    EXPECT_EQ(layer.uniforms.opacity, 1.0f);
    EXPECT_EQ(layer.uniforms.brightness, 1.0f);
    EXPECT_EQ(layer.uniforms.contrast, 3.0f);
    EXPECT_EQ(layer.beat_pulse_opacity, 1.0f);
    EXPECT_EQ(layer.audio_pulse_brightness, 4.0f);
    EXPECT_EQ(layer.beat_pulse_brightness, 0.0f);
    // Index 0 is contrast and index 4 is edge. The capitalised "Contrast" entry changes nothing,
    // since beat stays 0.5 instead of 1. Beat is limited to 1 while audio may reach 2, and the
    // negative audio value becomes 0.
    EXPECT_EQ(layer.look_pulses.beat[0], 0.5f);
    EXPECT_EQ(layer.look_pulses.audio[0], 2.0f);
    EXPECT_EQ(layer.look_pulses.beat[4], 1.0f);
    EXPECT_EQ(layer.look_pulses.audio[4], 0.0f);

    // A single malformed entry empties the whole pulse map, including the valid contrast entry
    // before it.
    EXPECT_TRUE(read(R"({"look_pulses":{"contrast":{"beat":0.5},"edge":3}})").look_pulses.empty());
}

TEST(LayerRecord, LookPulsesWrittenOnlyWhenPositive) {
    app::LayerModel layer;
    // One positive value is enough to write an entry with both numbers, so index 9 appears with
    // beat 0.0. Index 1 has only a negative value and gets no entry.
    layer.look_pulses.audio[9] = 0.25f;
    layer.look_pulses.beat[1] = -1.0f;
    auto text = written(LayerPreset::capture(layer));
    EXPECT_NE(text.find(R"("look_pulses": {
    "kaleidoscope": {
      "beat": 0.0,
      "audio": 0.25
    }
  },)"),
              std::string::npos)
        << text;
    // With only the negative beat left, no entry qualifies and the key itself disappears.
    layer.look_pulses.audio[9] = 0.0f;
    EXPECT_EQ(written(LayerPreset::capture(layer)).find("look_pulses"), std::string::npos);

    // Infinity counts as positive, so the entry is kept, but JSON has no such number and it is
    // written as null. Null then reads back as 0, so this value does not survive a round trip.
    layer.look_pulses.beat[3] = std::numeric_limits<float>::infinity();
    auto inf = LayerPreset::capture(layer);
    EXPECT_NE(written(inf).find(R"("beat": null)"), std::string::npos);
    auto back = read_layer_preset(JsonValue::parse(written(inf)));
    EXPECT_EQ(back->look_pulses.at("invert").beat, 0.0f);
}

TEST(LayerRecord, CornerPinMeshAndMasks) {
    // A pin needs exactly four points of exactly two numbers; three points, or one point with
    // three numbers, give no pin at all.
    EXPECT_EQ(read(R"({"corner_pin":[[0,0],[1,0],[0,1]]})").corner_pin, std::nullopt);
    EXPECT_EQ(read(R"({"corner_pin":[[0,0,0],[1,0],[0,1],[1,1]]})").corner_pin, std::nullopt);
    auto pin = read(R"({"corner_pin":[[-1,1],[1,1],[-1,-1],[1,-1]]})");
    ASSERT_TRUE(pin.corner_pin.has_value());
    app::LayerModel layer;
    pin.apply_to_layer(layer, 0, 1920, 1080);
    EXPECT_TRUE(layer.corner_pin.has_value());

    // The text has uniforms and a transform but no corner_pin key, so a pin on the layer
    // afterwards can only have been derived from the uniform corners.
    auto legacy = [](const char* corners, const char* transform) {
        std::string text = std::string(R"({"uniforms":)") + corners + "," + transform + "}";
        app::LayerModel l;
        read(text.c_str()).apply_to_layer(l, 0, 1920, 1080);
        return l.corner_pin;
    };
    // A half-size centred quad with an untouched transform becomes a pin, with its corners taken
    // over in order.
    auto half = legacy(R"({"corners_01":[-0.5,0.5,0.5,0.5],"corners_23":[-0.5,-0.5,0.5,-0.5]})",
                       R"("transform":{})");
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ((*half)[1], (app::Point2{0.5f, 0.5f}));
    // Corners that span the full canvas width give no pin here, and neither do the half-size
    // corners once the transform has a rotation.
    EXPECT_FALSE(legacy(R"({"corners_01":[-1,0.5,1,0.5],"corners_23":[-1,-0.5,1,-0.5]})",
                        R"("transform":{})"));
    EXPECT_FALSE(legacy(R"({"corners_01":[-0.5,0.5,0.5,0.5],"corners_23":[-0.5,-0.5,0.5,-0.5]})",
                        R"("transform":{"rotation_degrees":10})"));

    auto mesh = read(R"({"mesh_warp":{"enabled":true,"columns":1,"rows":12}})").mesh_warp;
    // The grid is brought into range, columns 1 to 2 and rows 12 to 8, and the offsets follow the
    // repaired size: 2 times 8 is 16.
    EXPECT_TRUE(mesh.enabled);
    EXPECT_EQ(mesh.columns, 2);
    EXPECT_EQ(mesh.rows, 8);
    EXPECT_EQ(mesh.offsets.size(), 16u);
    // A count written as 3.0 is not an integer, and it resets the whole mesh, including the
    // enabled flag.
    EXPECT_EQ(read(R"({"mesh_warp":{"enabled":true,"columns":3.0}})").mesh_warp,
              app::LayerMeshWarp{});
    // Builds 25 offsets, exactly what a 5 by 5 grid needs, so the enabled flag is the only reason
    // left for dropping the mesh.
    std::string offsets(R"([[0.1,0.1])");
    for (int i = 1; i < 25; ++i) offsets += ",[0.1,0.1]";
    offsets += "]";
    auto disabled =
        read((R"({"mesh_warp":{"enabled":false,"columns":5,"rows":5,"offsets":)" + offsets + "}}")
                 .c_str());
    // A disabled mesh is reduced to the default one, so its offsets are lost on read and the key
    // is left out on write.
    EXPECT_EQ(disabled.mesh_warp, app::LayerMeshWarp{});
    EXPECT_EQ(written(disabled).find("mesh_warp"), std::string::npos);

    const char* tri = R"({"points":[[0,0],[1,0],[0.5,2]]})";
    // Six masks go in. The two-point one is dropped before the limit of four is counted, so three
    // triangles and the feathered mask remain and the last triangle is cut off.
    std::string masks = std::string(R"({"masks":[{"points":[[0,0],[1,0]]},)") + tri + "," + tri +
                        "," + tri + "," +
                        R"({"points":[[0,0],[1,0],[1,1]],"feather":9,"invert":true},)" + tri + "]}";
    auto m = read(masks.c_str()).masks;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_TRUE(m[0].enabled);
    // The y of 2 is clamped to 1 for a layer mask, and feather 9 to 0.2.
    EXPECT_EQ(m[0].points[2], (app::Point2{0.5f, 1.0f}));
    EXPECT_EQ(m[3].feather, 0.2f);
    EXPECT_TRUE(m[3].invert);
}

TEST(LayerRecord, SourcesOnApply) {
    app::LayerModel layer;
    layer.video_path = "old.mp4";
    read(R"({"live_source":"ndi://Cam","video_path":"a.mp4"})").apply_to_layer(layer, 0, 0, 0);
    EXPECT_EQ(layer.live_source, app::LiveInputSource::ndi("Cam"));
    // Applying replaces the sources instead of merging them: a record naming neither clears both
    // from the layer.
    read("{}").apply_to_layer(layer, 0, 0, 0);
    EXPECT_FALSE(layer.live_source.has_value());
    EXPECT_FALSE(layer.video_path.has_value());
}

TEST(LayerRecord, WriterKeyOrderAndRoundTrip) {
    app::LayerModel layer;
    layer.video_path = "clips/intro.mp4";
    layer.blend_mode = app::BlendMode::Screen;
    layer.uniforms.opacity = 0.75f;
    layer.transform.position = {0.25f, -0.5f};
    // Out of range on purpose: capture clamps 400 to 180, where wrapping would have given 40.
    layer.transform.rotation_degrees = 400.0f;
    layer.crossfader_bus = app::CrossfaderBusAssignment::Through;
    layer.fit_mode = app::LayerFitMode::Cover;
    layer.corner_pin = std::array<app::Point2, 4>{
        app::Point2{-0.9f, 0.9f}, {0.9f, 0.9f}, {-0.9f, -0.9f}, {0.9f, -0.9f}};
    layer.look_pulses.beat[0] = 0.5f;
    layer.mesh_warp = app::identity_mesh(3, 2);
    layer.masks = {
        app::PolygonMask{{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}}, true, false, 0.05f}};
    auto captured = LayerPreset::capture(layer);
    EXPECT_EQ(captured.transform.rotation_degrees, 180.0f);
    auto text = written(captured);
    std::vector<std::string> keys = {"video_path",
                                     "blend_mode",
                                     "uniforms",
                                     "transform",
                                     "loop_enabled",
                                     "autopilot",
                                     "clip_launch_mode",
                                     "crossfader_bus",
                                     "beat_pulse_opacity",
                                     "beat_pulse_brightness",
                                     "audio_pulse_opacity",
                                     "audio_pulse_brightness",
                                     "look_pulses",
                                     "fit_mode",
                                     "corner_pin",
                                     "mesh_warp",
                                     "masks"};
    size_t at = 0;
    for (const auto& k : keys) {
        // The line break and two spaces match keys at the top level only, so a nested key of the
        // same name cannot satisfy the search. Starting from the previous match is what enforces
        // the order.
        auto found = text.find("\n  \"" + k + "\":", at);
        ASSERT_NE(found, std::string::npos) << k;
        at = found;
    }
    auto back = read_layer_preset(JsonValue::parse(text));
    ASSERT_TRUE(back.has_value());
    // The comparison is with the captured record, not the layer's raw values, because capture has
    // already changed the rotation.
    EXPECT_EQ(*back, captured);
}

}  // namespace
}  // namespace vantrel::core::preset
