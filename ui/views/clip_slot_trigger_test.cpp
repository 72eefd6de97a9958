/*
 * Drives the clip launch functions with a real runtime whose decoder opener is a fake, then checks
 * marks, origins, faults and the schedule. Tests script the fake by path to hold an open back or
 * to make it fail; unscripted paths install at once. The fixture's context refers to the fixture's
 * own members, so a test reads results straight from them. Source matching and the move snapshot
 * need no runtime and are plain tests at the end.
 */
#include "ui/views/clip_slot_trigger.h"

#include <gtest/gtest.h>

#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/selection_preview.h"
#include "ui/views/view_names.h"

namespace vantrel::ui::views {
namespace {

using base::LayerIndex;
using act::ClipCellRef;
using act::SceneIndex;
using act::SlotIndex;
using Origin = shell::LayerClipOrigin;

ClipCellRef at(size_t scene, size_t slot) { return {SceneIndex(scene), SlotIndex(slot)}; }

// The order of the members matters: opener has to exist before runtime is built with it, and ctx
// follows the objects it refers to. The runtime and the schedule are set up for four layers.
struct TriggerFixture : ::testing::Test {
    std::shared_ptr<runtime::testing::FakeDecoderOpener> opener =
        std::make_shared<runtime::testing::FakeDecoderOpener>();
    runtime::IcedStandaloneRuntime runtime{4, opener};
    act::AppModel model;
    shell::UiState ui;
    runtime::RuntimeUi media_ui;
    act::LaunchSchedule schedule{4};
    std::vector<LayerIndex> requests;
    ClipSlotTriggerContext ctx{runtime, model, ui, media_ui, schedule, requests};
    base::Instant t0 = base::Instant::now();

    // The runtime-side layer state gets four entries, so that a fault can be recorded there as
    // well as in ui.
    void SetUp() override { media_ui.layers.resize(4); }

    // Capacity for the layer is made before its media is set. No mark or origin changes, so the
    // cell has content but is not playing.
    void put_media(size_t layer, ClipCellRef cell, const std::filesystem::path& path) {
        auto* slot = ui.clip_scenes.slot_mut(cell);
        slot->ensure_layer_capacity(LayerIndex(layer));
        slot->set_layer_media_path_and_optional_reference(LayerIndex(layer), path, std::nullopt);
    }
    void put_live(size_t layer, ClipCellRef cell, act::LiveInputSource source) {
        auto* slot = ui.clip_scenes.slot_mut(cell);
        slot->ensure_layer_capacity(LayerIndex(layer));
        slot->set_layer_live_source(LayerIndex(layer), std::move(source));
    }
    // A layer without a flag in the slot reads as not loaded, the same reading the launch code
    // uses.
    bool loaded(size_t layer, ClipCellRef cell) const {
        return ui.clip_scenes.slot(cell)->loaded_on_opt(LayerIndex(layer)).value_or(false);
    }
    bool scheduled(size_t layer, ClipCellRef cell) const {
        return ui.clip_scenes.slot(cell)->scheduled_on_opt(LayerIndex(layer)).value_or(false);
    }
    // Plays `path` from `cell` on the layer, as a finished earlier launch would have.
    void playing(size_t layer, ClipCellRef cell, const std::filesystem::path& path) {
        // Goes through a real launch instead of setting the mark by hand, so that mark, origin and
        // open decoder agree and the cell can later be verified. It also leaves one entry in
        // requests.
        put_media(layer, cell, path);
        ASSERT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(layer), cell.slot, false, cell.scene, std::nullopt),
                  ClipSlotTriggerOutcome::Launched);
        ASSERT_TRUE(loaded(layer, cell));
    }
};

TEST_F(TriggerFixture, NothingToLaunchChangesNothing) {
    // A queued launch comes first, so that a refused trigger would have something to disturb.
    put_media(0, at(0, 1), "/show/a.png");
    ASSERT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(0), SlotIndex(1), true, SceneIndex(0), t0),
              ClipSlotTriggerOutcome::Queued);
    // Copied by value, to compare with the schedule's entry after each refused trigger.
    const auto queued = *schedule.trigger(LayerIndex(0));
    struct Case {
        const char* what;
        size_t slot, scene;
        bool quantized;
        // Scene 4 and slot 8 are the first values past the end, as the last cell is scene 3, slot
        // 7. The timing case uses a cell with media, so the missing due instant alone refuses it.
        std::optional<base::Instant> due;
    } cases[] = {{"empty cell", 2, 0, false, std::nullopt},
                 {"beat timing without a due instant", 1, 0, true, std::nullopt},
                 {"scene out of range", 1, 4, false, std::nullopt},
                 {"slot out of range", 8, 0, false, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(0), SlotIndex(c.slot), c.quantized,
                                                  SceneIndex(c.scene), c.due),
                  ClipSlotTriggerOutcome::Nothing)
            << c.what;
        EXPECT_EQ(*schedule.trigger(LayerIndex(0)), queued) << c.what;
        EXPECT_TRUE(scheduled(0, at(0, 1))) << c.what;
    }
}

TEST_F(TriggerFixture, QuantizedLaunchQueuesOneTriggerAndMovesTheMarks) {
    playing(1, at(0, 0), "/show/playing.png");
    put_media(1, at(2, 3), "/show/next.png");
    put_media(1, at(2, 4), "/show/later.png");
    const auto beat = t0 + base::Duration::from_millis(500);
    EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(1), SlotIndex(3), true, SceneIndex(2), beat),
              ClipSlotTriggerOutcome::Queued);
    // The mark goes although the old clip plays on until the beat: queueing clears all marks of
    // the layer and then sets the scheduled one.
    EXPECT_FALSE(loaded(1, at(0, 0)));  // cleared at once, before the beat
    EXPECT_TRUE(scheduled(1, at(2, 3)));
    const auto& first = *schedule.trigger(LayerIndex(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->due, beat);
    EXPECT_EQ(first->cell, at(2, 3));
    EXPECT_EQ(first->source, act::ResolvedCellSource(act::ResolvedCellSourceMedia{"/show/next.png"}));
    // A second launch of the layer replaces the first.
    const auto bar = t0 + base::Duration::from_secs(2);
    // A layer holds one pending trigger, so the later launch takes over even though its instant, 2
    // s, lies after the first one's 500 ms.
    apply_preview_trigger_clip_slot(ctx, LayerIndex(1), SlotIndex(4), true, SceneIndex(2), bar);
    EXPECT_EQ((*schedule.trigger(LayerIndex(1)))->cell, at(2, 4));
    EXPECT_FALSE(scheduled(1, at(2, 3)));
    EXPECT_TRUE(scheduled(1, at(2, 4)));
    EXPECT_TRUE(requests.size() == 1u);  // only the earlier immediate launch asked the sequence runtime
}

TEST_F(TriggerFixture, ImmediateInstalledLoadMarksTheCellAndRecordsItsOrigin) {
    // The path is not scripted, so the decoder is installed within the call and the cell is marked
    // at once.
    put_media(2, at(1, 5), "/show/still.png");
    EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(2), SlotIndex(5), false, SceneIndex(1), std::nullopt),
              ClipSlotTriggerOutcome::Launched);
    EXPECT_TRUE(loaded(2, at(1, 5)));
    EXPECT_EQ(ui.clip_origins[2], Origin::at(at(1, 5)));
    EXPECT_TRUE(runtime.decoder_source_path_matches(LayerIndex(2), "/show/still.png"));
    EXPECT_EQ(requests, std::vector<LayerIndex>{LayerIndex(2)});
}

TEST_F(TriggerFixture, OpeningLoadKeepsThePreviousCellMarkedUntilTheDecoderArrives) {
    playing(0, at(0, 0), "/show/old.png");
    // The gate keeps the open unfinished, so the load reports that it is pending.
    opener->script("/show/new.mp4", {.gated = true});
    put_media(0, at(0, 1), "/show/new.mp4");
    EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(0), SlotIndex(1), false, SceneIndex(0), std::nullopt),
              ClipSlotTriggerOutcome::Launched);
    // Mark and origin stay together on the old cell while the trigger already reports a launch;
    // the new cell gets neither yet.
    EXPECT_TRUE(loaded(0, at(0, 0)));
    EXPECT_FALSE(loaded(0, at(0, 1)));
    EXPECT_EQ(ui.clip_origins[0], Origin::at(at(0, 0)));
    // Released after the checks, so that they see the layer while the open is still waiting.
    opener->release("/show/new.mp4");
}

TEST_F(TriggerFixture, FailedLoadPutsTheVerifiedPreviousCellBackAndShowsTheFault) {
    // The old clip has to be truly playing. A mark set by hand would fail verification, and then
    // nothing would be restored.
    playing(3, at(0, 0), "/show/old.png");
    opener->script("/show/broken.png", {.open_error = "no such codec"});
    put_media(3, at(1, 2), "/show/broken.png");
    EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(3), SlotIndex(2), false, SceneIndex(1), std::nullopt),
              ClipSlotTriggerOutcome::Failed);
    EXPECT_TRUE(loaded(3, at(0, 0)));
    EXPECT_FALSE(loaded(3, at(1, 2)));
    EXPECT_EQ(ui.clip_origins[3], Origin::at(at(0, 0)));
    ASSERT_TRUE(ui.layers[3].video_status.fault);
    EXPECT_TRUE(ui.layers[3].video_status.fault->starts_with("Load failed: "));
    ASSERT_TRUE(ui.layers[3].open_failure);
    // The failure names the requested cell (1, 2), while the origin has gone back to (0, 0).
    EXPECT_EQ(ui.layers[3].open_failure->cell, at(1, 2));
    // The runtime's layer state and the shell's must carry the same fault text.
    EXPECT_EQ(media_ui.layers[3].video_status.fault, ui.layers[3].video_status.fault);
    EXPECT_FALSE(ui.layers[3].has_loading_work());
}

TEST_F(TriggerFixture, FailedLoadWithTwoLoadedCellsAndNoOriginRestoresNeither) {
    put_media(1, at(0, 0), "/show/a.png");
    put_media(1, at(3, 7), "/show/b.png");
    // Marks are set by hand without a launch, so no origin is known and the code has to scan. It
    // finds two candidates and cannot choose, so it clears both and invalidates the origin.
    ui.clip_scenes.slot_mut(at(0, 0))->set_loaded_on(LayerIndex(1), true);
    ui.clip_scenes.slot_mut(at(3, 7))->set_loaded_on(LayerIndex(1), true);
    opener->script("/show/broken.png", {.open_error = "bad file"});
    put_media(1, at(0, 2), "/show/broken.png");
    EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(1), SlotIndex(2), false, SceneIndex(0), std::nullopt),
              ClipSlotTriggerOutcome::Failed);
    EXPECT_FALSE(loaded(1, at(0, 0)));
    EXPECT_FALSE(loaded(1, at(3, 7)));
    EXPECT_EQ(ui.clip_origins[1], Origin::invalidated());
}

TEST_F(TriggerFixture, LiveCellPutsTheSourceOnTheLayerOrReportsWhyNot) {
    const auto camera = act::LiveInputSource::camera("/dev/video0");
    put_live(0, at(0, 6), camera);
    EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(0), SlotIndex(6), false, SceneIndex(0), std::nullopt),
              ClipSlotTriggerOutcome::Launched);
    EXPECT_EQ(model.layers[0].live_source, camera);
    EXPECT_EQ(ui.clip_origins[0], Origin::at(at(0, 6)));
    ASSERT_TRUE(ui.layers[0].live_status);
    EXPECT_EQ(ui.layers[0].live_status->kind, shell::LiveInputStatus::Kind::Connecting);
    // The live path returns without a request for the sequence runtime, unlike a media launch.
    EXPECT_TRUE(requests.empty());

    // A layer the show does not have: the plan cannot apply.
    ui.layers.resize(8);
    put_live(6, at(0, 6), camera);
    EXPECT_EQ(apply_preview_trigger_clip_slot(ctx, LayerIndex(6), SlotIndex(6), false, SceneIndex(0), std::nullopt),
              ClipSlotTriggerOutcome::Failed);
    ASSERT_TRUE(ui.layers[6].live_status);
    EXPECT_EQ(ui.layers[6].live_status->error, "live input trigger did not apply");
    ASSERT_TRUE(ui.layers[6].open_failure);
    EXPECT_EQ(ui.layers[6].open_failure->cell, at(0, 6));
}

TEST_F(TriggerFixture, ColumnLaunchCountsAFailedLoadAsAFailureNotALaunch) {
    put_media(0, at(0, 3), "/show/good.png");
    opener->script("/show/broken.png", {.open_error = "bad file"});
    put_media(1, at(0, 3), "/show/broken.png");
    put_media(3, at(0, 3), "/show/later.png");
    // Layer 0 loads, layer 1 fails, layer 2 has no content and layer 3 is quantized without a due
    // instant. That gives one launch and one failure, with the last two counted nowhere.
    const std::vector<LayerLaunchTiming> timing{{}, {}, {}, {true, std::nullopt}};
    const auto outcome = apply_preview_trigger_clip_column(ctx, SlotIndex(3), SceneIndex(0), timing);
    EXPECT_EQ(outcome.launched, 1u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_TRUE(outcome.any_launched());
    // Slot 4 holds the broken file on layers 0 and 2 and nothing on the others: two failures and
    // no launch, so the column does not count as launched.
    put_media(0, at(0, 4), "/show/broken.png");
    put_media(2, at(0, 4), "/show/broken.png");
    const auto all_failed = apply_preview_trigger_clip_column(ctx, SlotIndex(4), SceneIndex(0), {{}, {}, {}, {}});
    EXPECT_FALSE(all_failed.any_launched());
    EXPECT_EQ(all_failed.failed, 2u);
}

// The reference row carries a stored path that would not match by itself, which shows that the
// reference decides. An identity without any path matches media but not a live input, and the kind
// of a live source counts as well as its text.
TEST(SourceIdentity, MatchesResolvedSourcesByPathComponentsOrLiveText) {
    using Media = act::ClipCellSourceIdentityMedia;
    using Live = act::ClipCellSourceIdentityLive;
    const act::ResolvedCellSource media = act::ResolvedCellSourceMedia{"/show/clips/a.mp4"};
    const act::ResolvedCellSource ndi = act::ResolvedCellSourceLive{act::LiveInputSource::ndi("CAM")};
    // The rows refer to the two sources declared above, so those must outlive the table.
    struct Case {
        const char* what;
        std::optional<act::ClipCellSourceIdentity> identity;
        const act::ResolvedCellSource& resolved;
        bool matches;
    } cases[] = {
        {"same path", Media{"/show/clips/a.mp4", std::nullopt}, media, true},
        {"doubled separator", Media{"/show//clips/a.mp4", std::nullopt}, media, true},
        {"absolute reference wins", Media{"/elsewhere.mp4", act::absolute_media_reference("/show/clips/a.mp4")}, media, true},
        {"other path", Media{"/show/clips/b.mp4", std::nullopt}, media, false},
        {"no path matches any media", Media{std::nullopt, std::nullopt}, media, true},
        {"live never matches media", Live{act::LiveInputSource::ndi("CAM")}, media, false},
        {"none never matches", std::nullopt, media, false},
        {"same live source", Live{act::LiveInputSource::ndi("CAM")}, ndi, true},
        {"other kind, same text", Live{act::LiveInputSource::spout("CAM")}, ndi, false},
        {"media never matches live", Media{std::nullopt, std::nullopt}, ndi, false},
    };
    for (const auto& c : cases) EXPECT_EQ(source_identity_matches_resolved(c.identity, c.resolved), c.matches) << c.what;
}

TEST(MoveSnapshot, CollectsEachSlotsIdentitiesOverAtLeastFourLayers) {
    shell::UiState ui;
    auto* a = ui.clip_scenes.slot_mut(at(0, 1));
    a->ensure_layer_capacity(LayerIndex(2));
    a->set_layer_media_path_and_optional_reference(LayerIndex(2), "/x.mp4", std::nullopt);
    auto* b = ui.clip_scenes.slot_mut(at(1, 1));
    b->set_shared_media_path_and_optional_reference("/shared.mp4", std::nullopt);
    // The shared media is bound to layer 5, beyond the usual four. The second list therefore needs
    // 5 + 1 = 6 entries, and layer 0 gets none of the shared source.
    b->shared_layer = LayerIndex(5);
    const auto snap = pending_clip_slot_move_snapshot(ui, at(0, 1), at(1, 1));
    // The first slot reaches no further than layer 2, so the lower limit of four applies; layers
    // without media are present as empty entries.
    ASSERT_GE(snap.first.size(), 4u);
    EXPECT_TRUE(snap.first[2]);
    EXPECT_FALSE(snap.first[0]);
    ASSERT_EQ(snap.second.size(), 6u);
    EXPECT_TRUE(snap.second[5]);
    EXPECT_FALSE(snap.second[0]);
    EXPECT_EQ(snap.first_cell, at(0, 1));
    EXPECT_EQ(snap.second_cell, at(1, 1));
}

}  // namespace
}  // namespace vantrel::ui::views
