/*
 * Checks that view-model records compare by value down to nested elements, and that building,
 * refreshing and projecting them change just the parts they should. The first tests compare
 * records directly. The later ones share a fixture whose app model, UI state and MIDI mappings
 * feed a full build; a test then alters the state, runs refreshes or projections on the built
 * result and compares it with a copy taken beforehand. Those copies rely on the comparison rules
 * that the first tests pin down.
 */
#include "ui/view_model/view_model.h"

#include <gtest/gtest.h>

#include "core/midi/midi_mappings.h"
#include "ui/values/layer_ui_state.h"

#include <limits>

namespace vantrel::ui::view_model {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(ViewModelRecords, FloatsCompareByBitPattern) {
    // An unchanged non-finite value is no difference, so the heal check settles.
    IcedCrossfaderState a;
    a.output_blur = NaN;
    IcedCrossfaderState b = a;
    // NaN is unequal to itself under ==, so a plain float comparison would report these identical
    // copies as different.
    EXPECT_EQ(a, b);
    b.output_blur = 0.0f;
    EXPECT_NE(a, b);

    IcedDeckMixFxState m;
    m.look_pulses.beat[0] = NaN;
    m.looks[2].value = std::numeric_limits<float>::infinity();
    EXPECT_EQ(m, IcedDeckMixFxState(m));
    // Negative zero equals positive zero under ==, but its sign bit differs, so a comparison of
    // bits sees a change.
    IcedDeckMixFxState signed_zero = m;
    signed_zero.brightness = -0.0f;
    EXPECT_NE(m, signed_zero);

    IcedDeckTransportState t;
    t.scrub_position_seconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(t, IcedDeckTransportState(t));

    IcedPrototypeState p;
    p.deck_warps.resize(2);
    // The NaN sits in a handle inside a list inside the second warp, so the bit comparison has to
    // reach through nested records and vectors.
    p.deck_warps[1].mesh.handles = {{0, 0, {NaN, 0.5f}}};
    p.deck_warps[1].layer_outline = {{0.5f, NaN}};
    p.top_bar.audio_analysis = values::AudioAnalysisFrame{NaN, 0, 0, 0, 0, 0};
    EXPECT_EQ(p, IcedPrototypeState(p));
}

TEST(ViewModelRecords, ListsAndBadgesCompareElementByElement) {
    IcedClipSlotState a;
    a.status_badges = {{ClipSlotStatusBadge::Tone::Info, "HAP"},
                       {ClipSlotStatusBadge::Tone::Playing, "Ready"}};
    IcedClipSlotState b = a;
    EXPECT_EQ(a, b);
    b.status_badges[1].tone = ClipSlotStatusBadge::Tone::Queued;
    EXPECT_NE(a, b);
    b = a;
    // Here b is a strict prefix of a, so the remaining badge matches and the difference in length
    // alone must make the records unequal.
    b.status_badges.pop_back();
    EXPECT_NE(a, b);
}

TEST(ViewModelRecords, PathsCompareByComponents) {
    IcedMediaBrowserEntryState a;
    a.path = "/media/clips/a.mov";
    IcedMediaBrowserEntryState b = a;
    // The doubled separator makes the text different but yields the same path components, which a
    // string comparison would miss.
    b.path = "/media//clips/a.mov";
    EXPECT_EQ(a, b);
    b.path = "/media/clips/b.mov";
    EXPECT_NE(a, b);
}

TEST(ViewModelRecords, LayerTitles) {
    // Titles count from one while indices count from zero; index 4 lies past the four layers and
    // gets the fallback text.
    EXPECT_EQ(layer_title(base::LayerIndex(0)), "Layer 1");
    EXPECT_EQ(layer_title(base::LayerIndex(3)), "Layer 4");
    EXPECT_EQ(layer_title(base::LayerIndex(4)), "Unknown Layer");
}

struct BuildFixture : ::testing::Test {
    core::app::AppModel model;
    values::UiState ui;
    core::midi::MidiMappings midi;
    // The view context is worked out on each call from the current layer count and output flag, so
    // a test that changes the state asks for fresh inputs afterwards.
    ViewModelInputs inputs(std::optional<base::LayerIndex> selected = std::nullopt) const {
        return {model, ui, midi,
                iced_shell_view_context(selected, model.layers.size(), ui.output.enabled)};
    }
    IcedPrototypeState build(std::optional<base::LayerIndex> selected = std::nullopt) const {
        const auto in = inputs(selected);
        // The crossfader gets the layer from the context, not the raw argument, so both parts of
        // the build agree on the selection after an out-of-range index has been limited.
        return build_prototype_state_with_crossfader(
            in, IcedCrossfaderState::from_runtime_with_context(model, ui, midi,
                                                               in.context.selected_layer));
    }
};

TEST_F(BuildFixture, FullBuildOneRecordPerLayer) {
    // Index 7 with four layers is limited to index 3, which is why the checks below look for the
    // selection there.
    const auto p = build(base::LayerIndex(7));
    EXPECT_EQ(p.deck_transports.size(), 4u);
    EXPECT_EQ(p.clip_launch_modes.size(), 4u);
    EXPECT_EQ(p.deck_mix_fx.size(), 4u);
    EXPECT_EQ(p.deck_transforms.size(), 4u);
    EXPECT_EQ(p.deck_warps.size(), 4u);
    EXPECT_EQ(p.deck_previews.size(), 4u);
    EXPECT_EQ(p.clip_slots.size(), 4u * core::app::SLOTS_PER_SCENE);
    EXPECT_EQ(p.sidebar.debug_rows.size(), 4u);
    // A target beyond the layers is the last layer.
    EXPECT_TRUE(p.top_bar.targets[3].selected);
    EXPECT_TRUE(p.deck_transports[3].selected_target);
    EXPECT_EQ(p.media_browser.scene_buttons.size(), 4u);
    // With no layers there is no last index to limit to, so the result is index 0 instead of count
    // minus one wrapping around.
    EXPECT_EQ(iced_shell_view_context(base::LayerIndex(2), 0, false).selected_layer,
              base::LayerIndex(0));

    // A layer missing on the UI side ends the per-layer lists.
    ui.layers.resize(2);
    // The model still has four layers here, so the shorter UI list decides the count.
    EXPECT_EQ(build().deck_transports.size(), 2u);
}

TEST_F(BuildFixture, SceneOutsideTheGridLeavesOtherPanels) {
    auto p = build();
    const auto before = p;
    // Valid scenes are 0 to 3, so 4 is the first one outside. The clip slots must end up empty
    // rather than keep the rows of the previous scene.
    ui.active_scene = core::app::SceneIndex(4);
    p.refresh_clip_slots(inputs());
    EXPECT_TRUE(p.clip_slots.empty());
    EXPECT_EQ(p.deck_transports, before.deck_transports);
    EXPECT_EQ(p.media_browser, before.media_browser);
}

TEST_F(BuildFixture, RefreshesWithNothingChangedKeepEveryPanel) {
    ui.browser.entries.push_back({"/m/a.mov", "", {}, std::nullopt});
    auto p = build();
    // The lifecycle texts come from these arguments and not from the inputs, so they are set
    // before the copy is taken to show that later refreshes leave them alone.
    p.refresh_lifecycle("Idle", "tick", {.loading = true});
    const auto before = p;
    const auto in = inputs();
    p.refresh_top_bar(in);
    p.refresh_crossfader(in);
    p.refresh_media_browser(in);
    p.refresh_preset_controls(ui);
    p.refresh_sidebar(in);
    p.refresh_deck_transports(in);
    p.refresh_clip_launch_modes(in);
    p.refresh_clip_slots(in);
    p.refresh_deck_mix_fx(in);
    p.refresh_deck_transforms(in);
    p.refresh_deck_warps(in);
    p.refresh_deck_previews(in);
    EXPECT_EQ(p, before);
    EXPECT_EQ(p.top_bar.runtime_mode_label, "Idle");
    EXPECT_TRUE(p.top_bar.runtime_lifecycle->loading);

    // The loop writes its facts only on a change, so a full rebuild keeps them too.
    p.refresh_all_with_crossfader(in, before.crossfader);
    EXPECT_EQ(p, before);
    // A fresh build has no mode label, which shows that the label in p was kept through the
    // rebuild and not produced by it.
    EXPECT_FALSE(build().top_bar.runtime_mode_label);
}

TEST_F(BuildFixture, PendingRestartProjection) {
    using core::app::QuantizedRestart;
    ui.layers[0].transport_note = "Restart failed: no clip loaded";
    ui.layers[2].transport_note = "seek pending";
    auto p = build();
    // Entries match layers by position: layers 0 and 2 wait for a bar and a beat, and the pending
    // text must cover the notes they already have.
    const std::vector<std::optional<QuantizedRestart>> pending = {
        QuantizedRestart::Bar, std::nullopt, QuantizedRestart::Beat, std::nullopt};
    p.project_pending_restart_status(pending, ui);
    EXPECT_EQ(p.deck_mix_fx[0].debug_status, "q-restart: next bar");
    EXPECT_EQ(p.sidebar.debug_rows[0].debug_label, "q-restart: next bar");
    EXPECT_EQ(p.deck_mix_fx[2].debug_status, "q-restart: next beat");
    // With neither a restart nor a note, the deck status stays empty while the sidebar row shows
    // its placeholder text.
    EXPECT_FALSE(p.deck_mix_fx[1].debug_status);
    EXPECT_EQ(p.sidebar.debug_rows[1].debug_label, "No debug info");

    // The restart fired: the layers' own texts come back.
    ui.layers[0].transport_note.reset();
    // Four empty entries clear the projection for every layer. The texts are then taken from the
    // UI state again, so layer 0, whose note was just reset, ends with none and layer 2 gets "seek
    // pending" back.
    const std::vector<std::optional<QuantizedRestart>> none(4);
    p.project_pending_restart_status(none, ui);
    EXPECT_FALSE(p.deck_mix_fx[0].debug_status);
    EXPECT_EQ(p.sidebar.debug_rows[0].debug_label, "No debug info");
    EXPECT_EQ(p.deck_mix_fx[2].debug_status, "seek pending");
    EXPECT_EQ(p.sidebar.debug_rows[2].debug_label, "seek pending");
}

TEST_F(BuildFixture, ScrubDisplayProjection) {
    model.layers[0].set_media_source("/m/a.mov");
    model.layers[1].set_live_source(core::app::LiveInputSource::ndi("Stage"));
    ui.layers[0].position = base::Duration::from_secs(1);
    ui.layers[0].duration = base::Duration::from_secs(90);
    ui.layers[0].paused = true;
    auto p = build();
    ASSERT_EQ(p.deck_transports[0].playback_label, "Paused");
    const auto live_before = p.deck_transports[1];
    const auto untouched = p.deck_transports[3];
    // The flag in an override means playing, and it wins over the UI state: layer 0 is paused
    // there but must read "Playing".
    const std::vector<std::optional<ScrubDisplayOverride>> overrides = {
        ScrubDisplayOverride{base::Duration::from_millis(61'250), true},
        ScrubDisplayOverride{base::Duration::from_secs(5), true},
        ScrubDisplayOverride{base::Duration::from_secs(2), false}, std::nullopt};
    p.project_scrub_display(overrides, model.layers);
    EXPECT_EQ(p.deck_transports[0].playback_label, "Playing");
    EXPECT_EQ(p.deck_transports[0].play_pause_button_label, "Pause");
    // 61,250 ms is 61.25 s, which a double holds exactly, so a strict comparison works. The label
    // splits it into 1 minute and 1.25 seconds.
    EXPECT_EQ(p.deck_transports[0].scrub_position_seconds, 61.25);
    EXPECT_EQ(p.deck_transports[0].time_label, "01:01.25 / 01:30.00");
    // Layer 1 has a live source, so its override must have no effect even though one was given.
    EXPECT_EQ(p.deck_transports[1], live_before);
    // No known duration: still a position and a time label.
    EXPECT_EQ(p.deck_transports[2].scrub_position_seconds, 2.0);
    EXPECT_EQ(p.deck_transports[2].time_label, "00:02.00");
    EXPECT_EQ(p.deck_transports[2].playback_label, "Paused");
    EXPECT_EQ(p.deck_transports[3], untouched);
}

}  // namespace
}  // namespace vantrel::ui::view_model
