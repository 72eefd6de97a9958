/*
 * Checks the deck's view records against hand-built slots, models and UI states. Each test makes
 * its own state, so none depends on another's order. Collector results are flat lists in layer
 * order with eight slots to a layer, so a cell is read at layer * 8 + slot. Badges are compared as
 * label and tone pairs in sequence, which pins their order as well as their text.
 */
#include "ui/view_model/deck_view_data.h"

#include <gtest/gtest.h>

#include "core/app/sequence.h"

namespace vantrel::ui::view_model {
namespace {

namespace act = core::app;
using base::LayerIndex;

// Gives the slot room for `n` layers by naming the last index, so `n` must be at least 1: zero
// would wrap around in the subtraction.
act::ClipSlot slot_with_layers(size_t n = 4) {
    act::ClipSlot slot;
    slot.ensure_layer_capacity(LayerIndex(n - 1));
    return slot;
}

// Builds clips with distinct paths, "/clip0.mp4" onwards, of two seconds each. When the sequence
// can't be created the result is null, which a caller can assert on.
act::SharedSequence sequence_of(size_t clips) {
    std::vector<act::SequenceClip> list;
    for (size_t i = 0; i < clips; ++i) {
        const std::filesystem::path p = "/clip" + std::to_string(i) + ".mp4";
        list.push_back({.path = p,
                        .media = act::absolute_media_reference(p),
                        .length = base::Duration::from_secs(2)});
    }
    auto made = act::Sequence::create(std::move(list));
    return made ? std::make_shared<const act::Sequence>(*made) : nullptr;
}

// The tone becomes a plain number so that expectations can be written as pairs. The layer matters
// for "Missing", which concerns the asked layer alone.
std::vector<std::pair<std::string, uint8_t>> badges_of(const act::ClipSlot& slot,
                                                       LayerIndex layer = LayerIndex(0)) {
    std::vector<std::pair<std::string, uint8_t>> out;
    for (const auto& b : clip_slot_status_badges(slot, layer))
        out.emplace_back(b.label, static_cast<uint8_t>(b.tone));
    return out;
}

TEST(DeckViewData, EmptySlotIsEmptyUnboundAndUnbadged) {
    const auto slot = slot_with_layers();
    const auto s = clip_slot_view_data(slot, LayerIndex(0), act::SlotIndex(3), unbound_midi_button);
    EXPECT_EQ(s.label, "Empty");
    EXPECT_FALSE(s.has_clip);
    EXPECT_FALSE(s.detail_label);
    EXPECT_EQ(s.midi_button_label, "M");
    EXPECT_TRUE(s.status_badges.empty());
    // A cell without media has no path to build a cache key from, so the key is absent rather than
    // an empty string.
    EXPECT_FALSE(s.thumbnail_cache_key);
    EXPECT_EQ(s.thumbnail_status_label, "No thumb");
}

TEST(DeckViewData, BadgesComeMissingSequenceThenPerLayerInOrder) {
    auto slot = slot_with_layers();
    slot.set_layer_media_path_and_optional_reference(LayerIndex(0), "/show/a.mp4", std::nullopt);
    slot.set_loaded_on(LayerIndex(0), true);
    // Queued sits between two live layers on purpose: the expected order follows the layer number,
    // and grouping by state would fail here.
    slot.set_scheduled_on(LayerIndex(1), true);
    slot.set_loaded_on(LayerIndex(2), true);
    EXPECT_EQ(
        badges_of(slot),
        (std::vector<std::pair<std::string, uint8_t>>{
            {"Live \u00b7 Layer 1", 1}, {"Queued \u00b7 Layer 2", 2}, {"Live \u00b7 Layer 3", 1}}));
    // Layer indices count from zero while labels count from one, so index 3 is the fourth layer.
    // The badges are asked for that same layer below, otherwise "Missing" would not appear.
    slot.set_path_missing_on(LayerIndex(3), true);
    auto three = sequence_of(3);
    ASSERT_TRUE(three);
    // The sequence is set on layer index 1 but read through index 3, which shows that its badge
    // belongs to the whole slot.
    slot.set_sequence_for_layer(LayerIndex(1), three);
    const auto all = badges_of(slot, LayerIndex(3));
    // Five is one missing, one sequence and the three layer badges from above. The assertion stops
    // the test before the indexing below could run past a shorter list.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], (std::pair<std::string, uint8_t>{"Missing", 3}));
    EXPECT_EQ(all[1], (std::pair<std::string, uint8_t>{"Sequence \u00b7 3 clips", 0}));
    // A fresh slot leaves the earlier badges out and checks the singular "1 clip".
    auto single = slot_with_layers();
    single.set_sequence_for_layer(LayerIndex(2), sequence_of(1));
    EXPECT_EQ(badges_of(single),
              (std::vector<std::pair<std::string, uint8_t>>{{"Sequence \u00b7 1 clip", 0}}));
}

TEST(DeckViewData, LabelsFollowTheCellsContent) {
    // Just the last extension is cut, so "Night Drive.final.mov" keeps ".final", and a leading dot
    // starts a name rather than an extension. The byte \xe9 alone is not valid UTF-8, which leads
    // to the fallback "Media".
    struct Case {
        std::filesystem::path path;
        const char* label;
    } cases[] = {{"/show/Night Drive.final.mov", "Night Drive.final"},
                 {"/show/.hidden", ".hidden"},
                 {"/show/noext", "noext"},
                 {std::string("/show/caf\xe9.mp4"), "Media"}};
    for (const auto& c : cases) {
        auto slot = slot_with_layers();
        slot.set_layer_media_path_and_optional_reference(LayerIndex(1), c.path, std::nullopt);
        EXPECT_EQ(clip_slot_label(slot, LayerIndex(1)), c.label) << c.path;
    }
    auto live = slot_with_layers();
    live.set_layer_live_source(LayerIndex(0), act::LiveInputSource::ndi("STAGE"));
    const auto s = clip_slot_view_data(live, LayerIndex(0), act::SlotIndex(0), unbound_midi_button);
    EXPECT_EQ(s.label, "STAGE");
    EXPECT_TRUE(s.is_live);
    EXPECT_EQ(s.detail_label, "LIVE");
    // A live source has no media file, so there is no thumbnail to look up.
    EXPECT_FALSE(s.thumbnail_cache_key);
    // A shared cell serves layers without their own content.
    auto shared = slot_with_layers();
    shared.set_shared_media_path_and_optional_reference("/show/shared clip.mp4", std::nullopt);
    EXPECT_EQ(clip_slot_label(shared, LayerIndex(3)), "shared clip");
    // The key is a fixed prefix followed by the path as written, spaces included. Neither the
    // layer nor the slot enters it.
    EXPECT_EQ(clip_slot_view_data(shared, LayerIndex(3), act::SlotIndex(0), unbound_midi_button)
                  .thumbnail_cache_key,
              "clip_slot_thumb:/show/shared clip.mp4");
}

TEST(DeckViewData, ThumbnailStatusByDimensionsThenDetail) {
    // Four bytes for each pixel of an 8 by 6 image make 192 bytes.
    const act::UiImage ready{std::make_shared<const std::vector<uint8_t>>(4 * 8 * 6), 8, 6};
    // A ready image wins over the detail text, and the size shown is the image's own, 8 by 6, not
    // the video's.
    EXPECT_EQ(clip_slot_thumbnail_status_label(ready, "1920\u00d71080"),
              "Thumb ready \u00b7 8\u00d76");
    EXPECT_EQ(clip_slot_thumbnail_status_label(std::nullopt, std::string("1920\u00d71080")),
              "Video metadata \u00b7 1920\u00d71080");
    // Dimensions count with a plain "x" as well as with the multiplication sign, and the text is
    // repeated as it was given.
    EXPECT_EQ(clip_slot_thumbnail_status_label(std::nullopt, std::string("1280x720")),
              "Video metadata \u00b7 1280x720");
    // A detail that isn't a pair of dimensions says nothing about a thumbnail, and an image
    // without a size counts as no image.
    EXPECT_EQ(clip_slot_thumbnail_status_label(std::nullopt, std::string("HAP Q")), "No thumb");
    EXPECT_EQ(clip_slot_thumbnail_status_label(act::UiImage{}, std::nullopt), "No thumb");
}

TEST(DeckViewData, CollectorWalksLayersTimesSlotsForAValidScene) {
    act::AppModel model;
    values::UiState ui;
    // Shared media serves every layer, so slot 5 must hold a clip in all four rows.
    ui.clip_scenes.slot_mut({act::SceneIndex(1), act::SlotIndex(5)})
        ->set_shared_media_path_and_optional_reference("/show/x.mp4", std::nullopt);
    const auto cells = collect_clip_slot_view_data(model, ui, 1);
    // Four default layers times eight slots.
    ASSERT_EQ(cells.size(), 32u);
    for (size_t i = 0; i < cells.size(); ++i) {
        // For example, i = 13 is layer 1, slot 5.
        EXPECT_EQ(cells[i].layer_index, LayerIndex(i / 8));
        EXPECT_EQ(cells[i].slot_index, act::SlotIndex(i % 8));
        EXPECT_EQ(cells[i].has_clip, i % 8 == 5);
    }
    // The model still has four layers here; the walk ends with the shorter UI list, giving 2 * 8 =
    // 16 cells.
    ui.layers.resize(2);
    EXPECT_EQ(collect_clip_slot_view_data(model, ui, 1).size(), 16u);
    // Scene index 4 lies outside the grid, which gives an empty list rather than blank cells.
    EXPECT_TRUE(collect_clip_slot_view_data(model, ui, 4).empty());
}

// The badge is the preloading layer's, on the cell it preloaded in the viewed scene.
TEST(DeckViewData, PreloadedBadgeOnlyOnThePreloadedCellAfterSequenceBeforeLayers) {
    act::AppModel model;
    values::UiState ui;
    const act::ClipCellRef cell{act::SceneIndex(1), act::SlotIndex(5)};
    auto* slot = ui.clip_scenes.slot_mut(cell);
    slot->ensure_layer_capacity(LayerIndex(3));
    slot->set_layer_media_path_and_optional_reference(LayerIndex(1), "/show/x.mp4", std::nullopt);
    slot->set_sequence_for_layer(LayerIndex(2), sequence_of(2));
    slot->set_loaded_on(LayerIndex(0), true);
    slot->set_scheduled_on(LayerIndex(1), true);
    // The preload is recorded in the layer's UI state, not in the slot, so the collector has to
    // match the cell reference against the viewed scene and slot.
    ui.layers[1].preloaded_cell = cell;
    // Reads the badges from the collected cell, since calling the badge builder directly would
    // bypass the collector's choice of the preloaded flag.
    auto badges = [](const IcedClipSlotState& s) {
        std::vector<std::pair<std::string, uint8_t>> out;
        for (const auto& b : s.status_badges)
            out.emplace_back(b.label, static_cast<uint8_t>(b.tone));
        return out;
    };
    const auto cells = collect_clip_slot_view_data(model, ui, 1);
    // Index 13 is layer 1, slot 5, the cell that was preloaded.
    EXPECT_EQ(badges(cells[8 + 5]),
              (std::vector<std::pair<std::string, uint8_t>>{{"Sequence \u00b7 2 clips", 0},
                                                            {"Preloaded", 0},
                                                            {"Live \u00b7 Layer 1", 1},
                                                            {"Queued \u00b7 Layer 2", 2}}));
    // These are the same slot on layers 0 and 2, and the neighbouring slot 4 on layer 1, so a
    // match on slot alone or on layer alone would be caught.
    for (size_t i : {size_t(5), size_t(16 + 5), size_t(8 + 4)}) {
        for (const auto& b : cells[i].status_badges)
            EXPECT_NE(b.label, "Preloaded") << "cell " << i;
    }
    EXPECT_TRUE(collect_clip_slot_view_data(model, ui, 0)[8 + 5].status_badges.empty())
        << "the same slot of another scene";
}

// A live cell whose input its layer cannot show says why, on the cell; while
// the input connects or plays, or once the layer has another source, it does not.
TEST(DeckViewData, ALiveCellSaysWhyItsLayerShowsNothing) {
    using K = values::LiveInputStatus::Kind;
    const auto camera = act::LiveInputSource::camera("v4l2:/dev/video7");
    // `layer_has_it` tells whether the layer was given the cell's camera or another input, and an
    // absent `shown` means that the cell stays silent.
    struct Case {
        const char* name;
        std::optional<K> status;
        bool layer_has_it;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"no sender", K::WaitingForSender, true, "No sender"},
        {"unavailable", K::Unavailable, true, "Unavailable"},
        {"error", K::Error, true, "Live error"},
        {"connecting", K::Connecting, true, std::nullopt},
        {"live", K::Live, true, std::nullopt},
        {"nothing known yet", std::nullopt, true, std::nullopt},
        {"the layer plays another input", K::WaitingForSender, false, std::nullopt},
    };
    for (const auto& c : cases) {
        act::AppModel model;
        values::UiState ui;
        ui.clip_scenes.slot_mut({act::SceneIndex(0), act::SlotIndex(2)})
            ->set_layer_live_source(LayerIndex(1), camera);
        // With another input on the layer, its status describes that input, so the cell must not
        // show it as its own problem.
        model.layers[1].set_live_source(c.layer_has_it ? camera
                                                       : act::LiveInputSource::ndi("OTHER"));
        // The detail "busy" appears in none of the expected texts: the cell shows a short label
        // chosen by the status kind.
        if (c.status) ui.layers[1].live_status = values::LiveInputStatus{*c.status, "busy"};
        const auto cells = collect_clip_slot_view_data(model, ui, 0);
        EXPECT_EQ(cells[8 + 2].live_problem, c.shown) << c.name;
        EXPECT_FALSE(cells[8 + 3].live_problem) << c.name << ": an empty cell";
    }
}

TEST(DeckViewData, TransportRowsForLiveMediaAndNothing) {
    act::AppModel model;
    values::UiState ui;
    model.layers[0].set_live_source(act::LiveInputSource::ndi("CAM"));
    ui.layers[0].live_status =
        values::LiveInputStatus{values::LiveInputStatus::Kind::Connecting, {}};
    // This layer gets a source but no position or duration, and its row is expected to read "Clip:
    // none" and "Paused". The next layer has both times and reads as playing.
    model.layers[1].set_media_source("/show/clip.mp4");
    model.layers[2].set_media_source("/show/playing.mp4");
    // The fraction is 0.129999999 s and must show as .12, so hundredths are cut off, not rounded.
    // Minutes run past 59 without turning into hours: 7505 s is 125:05.00.
    ui.layers[2].position =
        base::Duration::from_secs(125 * 60) + base::Duration::from_nanos(129'999'999);
    ui.layers[2].duration = base::Duration::from_secs(7505);
    model.layers[2].autopilot = {act::AutopilotOrder::Next, act::AutopilotAfter::ClipEnd};
    // A fault reaches the row even though the layer has no clip.
    ui.layers[3].video_status.fault = "Load failed: gone";
    const auto rows = collect_transport_view_data(model, ui, LayerIndex(2));
    ASSERT_EQ(rows.size(), 4u);
    struct Expect {
        const char* clip;
        const char* status;
        const char* button;
        const char* time;
        bool badge;
    } expected[] = {{"Connecting to CAM\u2026", "Armed", "Connect", "--:--.--", false},
                    {"Clip: none", "Paused", "Play", "--:--.--", false},
                    {"Clip: playing.mp4", "Playing", "Pause", "125:00.12 / 125:05.00", true},
                    {"Clip: none", "Paused", "Play", "--:--.--", false}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].clip_label, expected[i].clip);
        EXPECT_EQ(rows[i].playback_label, expected[i].status);
        EXPECT_EQ(rows[i].play_pause_button_label, expected[i].button);
        EXPECT_EQ(rows[i].time_label, expected[i].time);
        EXPECT_EQ(rows[i].live_badge, expected[i].badge);
        EXPECT_EQ(rows[i].selected_target, i == 2);
    }
    EXPECT_FALSE(rows[2].loop_enabled);  // the autopilot waits for each clip's end
    EXPECT_EQ(rows[3].error_label, "Load failed: gone");
    // Changing the status from Connecting to Live is enough to turn on the badge and to replace
    // both "Armed" and "Connect" with "Live".
    ui.layers[0].live_status = values::LiveInputStatus{values::LiveInputStatus::Kind::Live, {}};
    const auto live = collect_transport_view_data(model, ui, LayerIndex(0));
    EXPECT_EQ(live[0].playback_label, "Live");
    EXPECT_EQ(live[0].play_pause_button_label, "Live");
    EXPECT_TRUE(live[0].live_badge);
    // The last argument says that the renderer can't upload HAP. Row 1 has no message of its own,
    // so this fault fills its error label.
    EXPECT_EQ(collect_transport_view_data(model, ui, LayerIndex(0), true)[1].error_label,
              HAP_UPLOAD_UNSUPPORTED_FAULT);
    // Index 4 is one past the last of the four layers.
    EXPECT_EQ(layer_title(LayerIndex(4)), "Unknown Layer");
}

TEST(DeckViewData, MixRecordsCopyTheLayerAndAskForEachMidiButton) {
    act::AppModel model;
    values::UiState ui;
    model.layers[1].uniforms.opacity = 0.4f;
    // The uniform is a float but the record holds a switch: 0.75 must read as on, while the
    // untouched vertical mirror reads as off.
    model.layers[1].uniforms.mirror_h = 0.75f;
    model.layers[1].uniforms.kaleidoscope_amount = 0.3f;
    model.layers[1].blend_mode = act::BlendMode::Screen;
    size_t asked = 0;
    // The lookup counts its calls and binds two targets of layer 1. Any other target gets a
    // default record, whose label is "M".
    const auto mixes = collect_mix_fx_view_data(model, ui, [&](const core::app::ControlTarget& t) {
        ++asked;
        MidiButtonViewData b;
        if (t == core::app::ControlTarget::layer_target(
                     core::app::ControlTarget::Kind::LayerOpacity, LayerIndex(1)))
            b = {"CC7", false, true};
        if (t == core::app::ControlTarget::layer_target(
                     core::app::ControlTarget::Kind::LayerKaleidoscope, LayerIndex(1)))
            b = {"N60", false, true};
        return b;
    });
    ASSERT_EQ(mixes.size(), 4u);
    // Each of the four layers asks for twelve targets, 48 calls in all. A control added to or
    // taken from the record changes this number.
    EXPECT_EQ(asked, 4u * 12);
    EXPECT_EQ(mixes[1].opacity, 0.4f);
    EXPECT_EQ(mixes[1].blend_mode, act::BlendMode::Screen);
    EXPECT_TRUE(mixes[1].mirror_h);
    EXPECT_FALSE(mixes[1].mirror_v);
    // The looks have fixed places, with Edge at 0 and Kaleidoscope at 5, so reordering them breaks
    // these checks.
    EXPECT_EQ(mixes[1].looks[5].value, 0.3f);
    EXPECT_EQ(mixes[1].looks[5].look, LayerLook::Kaleidoscope);
    EXPECT_EQ(mixes[1].looks[5].midi.button_label, "N60");
    EXPECT_EQ(mixes[1].looks[0].look, LayerLook::Edge);
    EXPECT_EQ(mixes[1].looks[0].midi.button_label, "M");
    EXPECT_EQ(mixes[1].opacity_midi.button_label, "CC7");
    // Layer 0 stays unbound, which shows that the lookup is asked with the row's own layer.
    EXPECT_EQ(mixes[0].opacity_midi.button_label, "M");
}

}  // namespace
}  // namespace vantrel::ui::view_model
