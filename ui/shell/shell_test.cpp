/*
 * Checks the control-window shell against scripted decoders, from construction over a restored
 * show to tempo, menus and the performance monitor. Tests build a shell, change its `model`, `ui`
 * or `prototype` in place, then run the step under test and read the result from its public state.
 * `rebuild_from_runtime_at` derives the panel state in `prototype`, and
 * `refresh_lazy_view_snapshots` publishes versioned rows and slots from the state it finds. Times
 * are passed in as offsets from a start instant, so no test has to wait. The telemetry flag and
 * frame recorder outlive a single test.
 */
#include "ui/shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/perf/frame_telemetry.h"
#include "ui/runtime/fake_decoder_opener.h"

namespace vantrel::ui::shell {
namespace {

using base::Duration;
using base::Instant;
using base::LayerIndex;

// The fixture and the shell share `opener`, so a test can script a path or release a held open
// after `build`. A script must be in place before the load that uses it, which for a layer's
// restored source means before `build`.
struct ShellFixture : ::testing::Test {
    std::shared_ptr<runtime::testing::FakeDecoderOpener> opener =
        std::make_shared<runtime::testing::FakeDecoderOpener>();
    Instant t0 = Instant::now();

    std::unique_ptr<IcedShell> build(const core::app::AppModel& model, values::UiState ui = {},
                                     core::settings::AppSettings settings = {}) {
        ShellEnvironment env;
        env.opener = opener;
        // Both factories return null, so a shell built here runs without an OSC receiver or audio
        // capture.
        env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                              [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
        return IcedShell::construct_shell_from_runtime_at(model, ui, std::move(settings),
                                                          std::move(env), t0);
    }
};

TEST_F(ShellFixture, ConstructionOverARestoredShowInstallsBothLayers) {
    core::app::AppModel model;
    model.layers[0].set_media_source("/show/still.png");
    model.layers[2].set_media_source("/show/clip.mp4");
    const auto shell = build(model);

    ASSERT_EQ(shell->frame_slots.size(), 4u);
    ASSERT_EQ(shell->transport_slots.size(), 4u);
    ASSERT_EQ(shell->matrix_rows.size(), 4u);
    // Construction leaves the rows at version 0. The first refresh that finds a change raises it
    // to 1, which is what later tests count from.
    for (const auto& row : shell->matrix_rows) EXPECT_EQ(row.version(), 0u);
    EXPECT_EQ(shell->browser_rows->version(), 0u);
    // Checked straight after construction, with no rebuild in between: the opens have settled by
    // the time it returns. Layer 1 has no source and stays uninstalled.
    EXPECT_TRUE(shell->standalone->layers()[0].installed);
    EXPECT_TRUE(shell->standalone->layers()[2].installed);
    EXPECT_FALSE(shell->standalone->layers()[1].installed);
    EXPECT_FALSE(shell->ui.any_layer_has_loading_work());
    EXPECT_EQ(shell->prototype.deck_transports.size(), 4u);
    EXPECT_EQ(shell->menu, values::IcedMenuState{});
    EXPECT_EQ(shell->operator_telemetry, view_model::empty_operator_telemetry_snapshot());
}

// A restored show's layers open at construction, before any action ran: the
// cells whose clips they play are marked on the deck from that first open.
TEST_F(ShellFixture, ConstructionMarksTheCellsTheRestoredLayersPlay) {
    core::app::AppModel model;
    model.layers[0].set_media_source("/show/a.mp4");
    model.layers[3].set_media_source("/show/b.mp4");
    values::UiState ui;
    using core::app::ClipCellRef;
    const ClipCellRef first{core::app::SceneIndex(0), core::app::SlotIndex(0)};
    const ClipCellRef second{core::app::SceneIndex(0), core::app::SlotIndex(1)};
    ui.clip_scenes.slot_mut(first)->set_layer_media_path_and_optional_reference(
        LayerIndex(0), "/show/a.mp4", std::nullopt);
    // The first cell also holds a clip for layer 3, but the layer plays `/show/b.mp4`. Holding
    // some clip for a layer is not enough for a mark; the path has to match as well.
    ui.clip_scenes.slot_mut(first)->set_layer_media_path_and_optional_reference(
        LayerIndex(3), "/show/other.mp4", std::nullopt);
    ui.clip_scenes.slot_mut(second)->set_layer_media_path_and_optional_reference(
        LayerIndex(3), "/show/b.mp4", std::nullopt);
    const auto shell = build(model, ui);

    const struct {
        ClipCellRef cell;
        size_t layer;
        bool plays;
    } cases[] = {{first, 0, true}, {first, 3, false}, {second, 3, true}, {second, 0, false}};
    // `value_or(false)` counts a cell that reports nothing for a layer as one the layer does not
    // play.
    for (const auto& c : cases)
        EXPECT_EQ(
            shell->ui.clip_scenes.slot(c.cell)->loaded_on_opt(LayerIndex(c.layer)).value_or(false),
            c.plays)
            << "slot " << c.cell.slot.get() + 1 << ", layer " << c.layer + 1;
    // `ui` was copied on its way into the shell, so a pointer copied with it would still aim at
    // the test's own scenes. It has to aim at the shell's member.
    EXPECT_EQ(shell->ui.scenes, &shell->ui.clip_scenes);
}

TEST_F(ShellFixture, UnchangedRefreshKeepsVersionsAndSnapshots) {
    auto shell = build({});
    // The full build made every layer's cells; one of layer 2's gets a clip.
    auto slot = std::find_if(
        shell->prototype.clip_slots.begin(), shell->prototype.clip_slots.end(),
        [](const view_model::IcedClipSlotState& c) { return c.layer_index == LayerIndex(1); });
    ASSERT_NE(slot, shell->prototype.clip_slots.end());
    slot->label = "clip";
    view_model::IcedMediaBrowserEntryState entry;
    entry.path = "/media/a.mov";
    entry.thumbnail_cache_key = "a";
    shell->prototype.media_browser.entries.push_back(entry);
    // The edits above went into `prototype` by hand and no rebuild runs, so this refresh compares
    // exactly those edits with the rows published at construction.
    shell->refresh_lazy_view_snapshots();
    ASSERT_EQ(shell->matrix_rows[1].version(), 1u);
    ASSERT_EQ(shell->browser_rows->version(), 1u);

    // Holding the old snapshots keeps their addresses in use, so a newly made row cannot pass the
    // pointer comparison by landing on the same address. Equal pointers show that no new snapshot
    // was published, which is stricter than equal content.
    std::vector<std::shared_ptr<const PerformanceMatrixRowState>> rows;
    for (const auto& r : shell->matrix_rows) rows.push_back(r.get());
    const auto browser = shell->browser_rows->get();
    const auto transport = shell->transport_slots[0];
    shell->refresh_lazy_view_snapshots();
    shell->refresh_lazy_view_snapshots();
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(shell->matrix_rows[i].get(), rows[i]);
    EXPECT_EQ(shell->matrix_rows[1].version(), 1u);
    EXPECT_EQ(shell->browser_rows->get(), browser);
    EXPECT_EQ(shell->transport_slots[0], transport);

    // A thumbnail arriving for an unchanged entry still republishes the rows.
    const core::app::UiImage picture;
    // The cache key `a` ties the picture to the entry. The entry's own fields stay equal, so the
    // check for changes has to cover the thumbnail handle too, and the version goes from 1 to 2.
    shell->images.thumbnails.sync(*shell->images.factory, "a", &picture);
    shell->refresh_lazy_view_snapshots();
    EXPECT_EQ(shell->browser_rows->version(), 2u);
    ASSERT_TRUE(shell->browser_thumbnail_handle("a"));
    EXPECT_EQ(shell->browser_rows->value().rows[0].thumbnail, shell->browser_thumbnail_handle("a"));
}

TEST_F(ShellFixture, RebuildWithNothingChangedKeepsEveryPanelAndVersion) {
    values::UiState ui;
    auto& slot =
        *ui.clip_scenes.scene_mut(core::app::SceneIndex(0))->slot_mut(core::app::SlotIndex(1));
    // The layer's state has to exist before the next statement dereferences what `layer_state_mut`
    // returns.
    slot.ensure_layer_capacity(LayerIndex(0));
    slot.layer_state_mut(LayerIndex(0))->content =
        core::app::ClipCellContent::from_path_and_reference("/show/a.mov", std::nullopt);
    ui.browser.entries.push_back({"/show/a.mov", "", {}, std::nullopt});
    ui.output_discovery.record_monitors({{"HDMI-1|1920x1080|0,0", "HDMI-1"}});
    auto shell = build({}, ui);
    // Queued after construction, so the first rebuild is what brings it into the panel. It is due
    // one second after `t0` and both rebuilds run at `t0`, so it stays pending and its status text
    // does not move.
    shell->launch_schedule.queue_restart(LayerIndex(2), t0 + Duration::from_secs(1),
                                         core::app::QuantizedRestart::Bar);
    shell->rebuild_from_runtime_at(1.0f / 60.0f, t0);
    // Cell 1 is layer 0's second slot, and its label is the file name without the extension:
    // `/show/a.mov` gives `a`. With this and the next check, the comparison below is known to
    // cover filled panels.
    ASSERT_EQ(shell->prototype.clip_slots[1].label, "a");
    ASSERT_EQ(shell->prototype.deck_mix_fx[2].debug_status, "q-restart: next bar");
    const auto prototype = shell->prototype;
    std::vector<uint64_t> versions;
    for (const auto& r : shell->matrix_rows) versions.push_back(r.version());
    const auto browser = shell->browser_rows->version();

    shell->rebuild_from_runtime_at(1.0f / 60.0f, t0);
    EXPECT_EQ(shell->prototype, prototype);
    for (size_t i = 0; i < versions.size(); ++i)
        EXPECT_EQ(shell->matrix_rows[i].version(), versions[i]);
    EXPECT_EQ(shell->browser_rows->version(), browser);
}

TEST_F(ShellFixture, RuntimeWritesAreTheRecordsThePanelsRead) {
    auto shell = build({});
    runtime::testing::FakeDecoderScript gated;
    // A gated open stays pending until `release`, which keeps the layer in its loading state while
    // the panels are inspected.
    gated.gated = true;
    opener->script("/show/next.mp4", gated);
    // The runtime is handed the UI state itself: no copy to bring in step.
    ASSERT_TRUE(shell->standalone->load_media_for_layer(
        LayerIndex(1), "/show/next.mp4", std::nullopt, runtime::MediaOpenKind::plain(),
        shell->model, shell->ui));
    // The doubled slash still matches, so a loading path is not compared as raw text.
    EXPECT_TRUE(shell->ui.layers[1].is_loading_path("/show//next.mp4"));
    shell->rebuild_from_runtime_at(1.0f / 60.0f, t0);
    EXPECT_EQ(shell->prototype.deck_transports[1].loading_label, "Loading replacement\u2026");
    EXPECT_EQ(shell->prototype.deck_previews[1].source_state,
              view_model::LayerSourceState::Loading);
    ASSERT_TRUE(shell->prototype.deck_previews[1].source);
    EXPECT_EQ(shell->prototype.deck_previews[1].source->path, "/show/next.mp4");
    // Lets the held open go before the shell is destroyed at the end of the test.
    opener->release("/show/next.mp4");
}

TEST_F(ShellFixture, LayerCountChangeRebuildsRowsAndSlots) {
    auto shell = build({});
    const auto slot = shell->transport_slots[0];
    // The model and the UI state each keep an entry per layer, so both are resized before the
    // rebuild reads them.
    shell->model.layers.resize(5);
    shell->ui.layers.resize(5);
    shell->rebuild_prototype_state(1.0f / 60.0f);
    shell->refresh_lazy_view_snapshots();
    EXPECT_EQ(shell->matrix_rows.size(), 5u);
    EXPECT_EQ(shell->transport_slots.size(), 5u);
    // The first slot is replaced as well, not just a fifth appended, so a slot pointer must not be
    // kept across a change of layer count.
    EXPECT_NE(shell->transport_slots[0], slot);
}

TEST_F(ShellFixture, LiveLayerPublishesAnEmptyTransportReading) {
    auto shell = build({});
    shell->ui.layers[0].position = Duration::from_secs(3);
    shell->model.layers[0].set_live_source(core::app::LiveInputSource::ndi("Cam"));
    shell->ui.layers[1].position = Duration::from_secs(4);
    shell->refresh_lazy_view_snapshots();
    // Layer 0 still has its 3 s position, but a live source has no place on a timeline, so none is
    // published. Layer 1 is not live and its 4 s pass through.
    EXPECT_FALSE(shell->transport_slots[0]->read().position);
    EXPECT_EQ(shell->transport_slots[1]->read().position, Duration::from_secs(4));
}

// A decoder that does not push its frames (a still image) is drawn from the
// layer's own picture, put in the slot by the draw-slot publication; a slot a
// decoder holds keeps that decoder's frames.
TEST_F(ShellFixture, DrawSlotsShowTheLayersOwnPictureWhereNoDecoderPushes) {
    runtime::testing::FakeDecoderScript pushes;
    // Accepting the sink makes this decoder the holder of its layer's frame slot; the still's
    // decoder has no such script.
    pushes.accepts_sink = true;
    opener->script("/show/pushes.mp4", pushes);
    core::app::AppModel model;
    model.layers[0].set_media_source("/show/still.png");
    model.layers[1].set_media_source("/show/pushes.mp4");
    auto shell = build(model);
    // One pixel: four bytes of 200 for a width and height of 1.
    const auto picture = std::make_shared<const core::app::UiImage>(
        core::app::UiImage{std::make_shared<const std::vector<uint8_t>>(4, 200), 1, 1});
    for (size_t i : {0, 1}) shell->ui.layers[i].ui_image = picture;
    shell->refresh_lazy_view_snapshots();
    ASSERT_FALSE(shell->frame_slots[0].holder());
    ASSERT_TRUE(shell->frame_slots[1].holder());

    const auto still = shell->frame_slots[0].current();
    ASSERT_TRUE(still) << "the still's layer shows nothing";
    // The id is 100 plus the layer index, the same numbering `shows_source_frame` uses, so layer 0
    // gives 100.
    EXPECT_EQ(still->key.source_id, 100u);
    EXPECT_FALSE(shell->frame_slots[1].current())
        << "the picture took the place of the decoder's frames";
    EXPECT_FALSE(shell->frame_slots[2].current());
    // An unchanged picture is no new frame.
    const auto revision = shell->frame_slots[0].revision();
    shell->refresh_lazy_view_snapshots();
    EXPECT_EQ(shell->frame_slots[0].revision(), revision);
    // A layer emptied shows nothing.
    shell->ui.layers[0].ui_image.reset();
    shell->refresh_lazy_view_snapshots();
    EXPECT_FALSE(shell->frame_slots[0].current());
}

// At 120 BPM a beat lasts 500 ms, so 2600 ms is 5.2 beats: beat 5, which is 1 in a bar of four. At
// 60 BPM, 3999 ms is 3.999 beats and still beat 3, because beats are cut off and not rounded. A
// tempo of 500 is clamped to 300 and a NaN becomes 120, both written back to the model.
TEST(RefreshTempo, ClampsAndCountsBeatsOfTheBar) {
    const Instant t = Instant::now();
    const struct {
        float bpm;
        Duration since_anchor;
        float want_bpm;
        uint8_t beat;
    } cases[] = {
        {120.0f, Duration::from_millis(2600), 120.0f, 1},
        {500.0f, Duration::zero(), 300.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), Duration::zero(), 120.0f, 0},
        {60.0f, Duration::from_millis(3999), 60.0f, 3},
    };
    for (const auto& c : cases) {
        core::app::AppModel model;
        model.bpm = c.bpm;
        const core::app::TempoEngine tempo(t);
        EXPECT_EQ(refresh_tempo(model, tempo, t + c.since_anchor), c.beat);
        EXPECT_EQ(model.bpm, c.want_bpm);
    }
}

TEST(RefreshTempo, PausedEngineKeepsItsBeat) {
    const Instant t = Instant::now();
    core::app::TempoEngine tempo(t);
    tempo.pause(t + Duration::from_millis(1100));  // beat 2 at 120 BPM
    core::app::AppModel model;
    // Had the engine kept running, 60 s at 120 BPM would be 120 beats and land on beat 0, so a 2
    // can only come from the pause.
    EXPECT_EQ(refresh_tempo(model, tempo, t + Duration::from_secs(60)), 2);
}

TEST(ShellHelpers, TargetClampAndTelemetryDue) {
    EXPECT_EQ(clamp_selected_target_layer(LayerIndex(7), 4), LayerIndex(3));
    EXPECT_EQ(clamp_selected_target_layer(LayerIndex(2), 4), LayerIndex(2));
    // With no layers there is no last index to clamp to, and the result falls back to 0.
    EXPECT_EQ(clamp_selected_target_layer(std::nullopt, 0), LayerIndex(0));
    const Instant t = Instant::now();
    EXPECT_TRUE(performance_monitor_refresh_due(std::nullopt, t));
    // The interval is inclusive: 249 ms is too early and 250 ms is due. A current time before the
    // last refresh, as in the last check, is not due either.
    EXPECT_FALSE(performance_monitor_refresh_due(t, t + Duration::from_millis(249)));
    EXPECT_TRUE(performance_monitor_refresh_due(t, t + Duration::from_millis(250)));
    EXPECT_FALSE(performance_monitor_refresh_due(t + Duration::from_secs(1), t));
}

TEST_F(ShellFixture, MenuSideEffects) {
    auto shell = build({});
    namespace mi = values::menu_interaction;
    using K = values::IcedMenuDialog::Kind;

    shell->apply_menu_interaction(mi::OpenDialog{values::IcedMenuDialog::of(K::PerformanceMonitor)},
                                  t0);
    EXPECT_TRUE(values::PERFORMANCE_MONITOR_TELEMETRY_LIVE.load());
    EXPECT_EQ(shell->operator_telemetry_refreshed_at, t0);
    // Opening the first dialog cancels mapping interactions once. The count stays at 1 through the
    // switch to Preferences below.
    EXPECT_EQ(shell->mapping_interactions_cancelled, 1u);

    // Switching dialogs does not touch the mapping history again.
    shell->apply_menu_interaction(mi::OpenDialog{values::IcedMenuDialog::of(K::Preferences)}, t0);
    EXPECT_FALSE(values::PERFORMANCE_MONITOR_TELEMETRY_LIVE.load());
    EXPECT_EQ(shell->mapping_interactions_cancelled, 1u);

    // A chord capture survives only while the Keyboard Shortcuts dialog stays open.
    shell->apply_menu_interaction(mi::OpenDialog{values::IcedMenuDialog::of(K::KeyboardShortcuts)},
                                  t0);
    // Set by hand to stand for a capture in progress. Changing the submenu leaves the dialog open
    // and the capture running, while opening the File menu ends it.
    shell->chord_capture_active = true;
    shell->apply_menu_interaction(mi::SetSubmenu{values::IcedSubmenu::OutputDisplays}, t0);
    EXPECT_TRUE(shell->chord_capture_active);
    shell->apply_menu_interaction(mi::OpenMenu{values::IcedMenu::File}, t0);
    EXPECT_FALSE(shell->chord_capture_active);

    // A closed monitor never refreshes from the rebuild.
    const auto refreshed = shell->operator_telemetry_refreshed_at;
    // Five seconds is far beyond the 250 ms interval, so elapsed time alone would make a refresh
    // due here.
    shell->rebuild_from_runtime_at(1.0f / 60.0f, t0 + Duration::from_secs(5));
    EXPECT_EQ(shell->operator_telemetry_refreshed_at, refreshed);
}

TEST_F(ShellFixture, TheOpenMonitorShowsTheRecordedFramePhasesAndTheControlRate) {
    auto shell = build({});
    base::perf::install_frame_span_telemetry(values::PERFORMANCE_MONITOR_TELEMETRY_LIVE);
    auto& frames = base::perf::process_frame_telemetry();
    // The shell and the recorder must agree on the window id, as must the `control_presented`
    // calls below, for the presents to count towards the control rate.
    shell->control_window = 3;
    frames.set_control_window(3);
    shell->apply_menu_interaction(values::menu_interaction::OpenDialog{values::IcedMenuDialog::of(
                                      values::IcedMenuDialog::Kind::PerformanceMonitor)},
                                  t0);
    ASSERT_FALSE(shell->operator_telemetry.badges.empty());
    EXPECT_EQ(shell->operator_telemetry.badges[0].label, "Control \u2014fps")
        << "the first sample only starts";

    const Instant at = Instant::now();
    // The first record may close a sample window that ran out long ago.
    frames.span("frame.draw.control", at, at);
    frames.span("frame.view.control", at, at + Duration::from_millis(2));
    frames.span("frame.render.shader", at, at + Duration::from_millis(4));
    // Fifteen presents over the 250 ms between the two samples make 15 / 0.25 = 60 fps.
    for (int i = 0; i < 15; ++i) frames.control_presented(3);
    shell->refresh_operator_telemetry_at(t0 + Duration::from_millis(250));
    EXPECT_EQ(shell->operator_telemetry.badges[0].label, "Control 60fps");
    std::vector<std::string> labels;
    for (const auto& row : shell->operator_telemetry.perf_rows) labels.push_back(row.label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "View (control)"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Shader render"), labels.end());
    // Closing the dialog and clearing the window id put the shared telemetry back, so later tests
    // do not inherit a live monitor.
    shell->apply_menu_interaction(values::menu_interaction::CloseDialog{}, t0);
    frames.set_control_window(std::nullopt);
}

}  // namespace
}  // namespace vantrel::ui::shell
