/*
 * Exercises the runtime's decoder preloads and its deferred QuickTime opens against a scripted
 * opener that logs the calls a decoder receives. A test fills a layer's trigger slot, pool() hands
 * the slots to the runtime, and a wake followed by a drain moves the result from pending_preload
 * to completed_preload. From there a load with the same path and start takes the decoder, while a
 * changed or cleared trigger or a mismatched load discards it. Opens run on other threads, so the
 * tests wait for a wake, a settle or a destruction before checking what followed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/runtime/runtime_test_fixture.h"

namespace vantrel::ui::runtime {
namespace {

using base::Duration;
using base::LayerIndex;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;
using std::filesystem::path;
using ::testing::Contains;
using testing::RuntimeTest;

// Shared by the triggers and the explicit loads below, so a preload is turned down there over its
// path or start, not over its cell.
const ClipCellRef CELL{SceneIndex(0), SlotIndex(2)};

// Holds one trigger slot per layer, where the slot's index is the layer's index. Tests edit the
// slots in place and then call pool() to make the runtime act on them.
class PreloadTest : public RuntimeTest {
  protected:
    // Submits all slots again, including untouched ones, so calling it twice also checks that an
    // unchanged trigger does not restart anything.
    void pool() { runtime->sync_preload_pool_with_pending_layer_triggers(triggers); }
    // Starts the layer's preload and waits until the pool has collected it.
    bool preload_completes(size_t layer) {
        // Read before the pool starts: the open may finish at once, and a count taken afterwards
        // could already include its wake. With 3 wakes so far, the wait is for the 4th.
        const int before = wakes;
        pool();
        // With nothing pending there is no wake to wait for, so this reports failure straight
        // away.
        if (!runtime->layers()[layer].pending_preload) return false;
        if (!wait_wakes(before + 1)) return false;
        runtime->drain_preload_decoder_opens();
        // True means the preload has finished, not that it worked: a failed open is also stored
        // here, with an error in its result.
        return runtime->layers()[layer].completed_preload.has_value();
    }
    std::vector<std::optional<PreloadTrigger>> triggers =
        std::vector<std::optional<PreloadTrigger>>(4);
};

TEST_F(PreloadTest, StartChangeDiscardsThePreloadAndSeeksTheNewOneToTheNewStart) {
    triggers[1] = PreloadTrigger{"/m/a.mp4", Duration::zero(), CELL};
    ASSERT_TRUE(preload_completes(1));
    // Kept in a variable because the opener returns the newer decoder's log for this path once the
    // preload is replaced.
    auto first = opener->log("/m/a.mp4");
    EXPECT_THAT(first->snapshot_calls(), ::testing::ElementsAre("pause", "seek 0 pause"));

    pool();  // unchanged trigger: the ready preload stays
    EXPECT_TRUE(runtime->layers()[1].completed_preload);
    EXPECT_FALSE(first->is_destroyed());

    triggers[1]->start = Duration::from_secs(4);
    ASSERT_TRUE(preload_completes(1));
    ASSERT_TRUE(first->wait_destroyed());
    // Tearing down a decoder must not happen on the thread that drives the runtime. The wait above
    // has to come first, since the destroying thread is known once destruction has taken place.
    EXPECT_NE(first->destroyed_on, std::this_thread::get_id());
    auto second = opener->log("/m/a.mp4");
    ASSERT_NE(second, first);
    EXPECT_THAT(second->snapshot_calls(), Contains("seek 4 pause"));
    EXPECT_EQ(runtime->layers()[1].completed_preload->start, Duration::from_secs(4));

    triggers[1].reset();  // the launch went away
    pool();
    EXPECT_FALSE(runtime->layers()[1].completed_preload);
    EXPECT_TRUE(second->wait_destroyed());
}

TEST_F(PreloadTest, ALoadTakesOnlyAPreloadOfItsPathAndStart) {
    struct Case {
        const char* name;
        path load_path;
        Duration load_start;
        bool taken;
    };
    // The doubled slash matches because std::filesystem::path compares element by element: both
    // spellings give "/", "m", "a.mp4". A plain string comparison would reject it.
    const Case cases[] = {
        {"same path and start", "/m/a.mp4", Duration::zero(), true},
        {"same path as components", "/m//a.mp4", Duration::zero(), true},
        {"other start", "/m/a.mp4", Duration::from_secs(2), false},
        {"other path", "/m/b.mp4", Duration::zero(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        triggers[2] = PreloadTrigger{"/m/a.mp4", Duration::zero(), CELL};
        ASSERT_TRUE(preload_completes(2));
        auto preloaded = opener->log("/m/a.mp4");
        // A zero start is a plain load and a later one is cued: the 2 s case asks for a cue at 2
        // s, which the preload made for 0 s cannot serve.
        MediaOpenKind kind = c.load_start.is_zero()
                                 ? MediaOpenKind::plain()
                                 : MediaOpenKind::cued({c.load_start, Duration::zero()}, true);
        auto r = runtime->load_media_for_layer(LayerIndex(2), c.load_path, CELL, kind, model, ui);
        ASSERT_TRUE(r) << r.error();
        // The load empties the slot in both outcomes, whether the decoder was taken or discarded.
        EXPECT_FALSE(runtime->layers()[2].completed_preload);
        if (c.taken) {
            EXPECT_EQ(*r, DecoderLoadOutcome::Installed);
            EXPECT_EQ(opener->log("/m/a.mp4"), preloaded);
            // Already paused at its start: playing it needs no second seek.
            EXPECT_THAT(
                preloaded->snapshot_calls(),
                ::testing::ElementsAre("pause", "seek 0 pause", "loop 1", "play", "loop 1"));
        } else {
            ASSERT_TRUE(preloaded->wait_destroyed());
            EXPECT_NE(preloaded->destroyed_on, std::this_thread::get_id());
            // A normal open may land within the call or later, so settling is needed just for the
            // pending case.
            if (*r == DecoderLoadOutcome::Pending) {
                EXPECT_EQ(settle(2).kind, SettleOutcome::Kind::Installed);
            }
            // In the "other start" case both decoders share one path, so it is the different log
            // that proves a new one was opened.
            EXPECT_NE(opener->log(c.load_path), preloaded);
        }
        ASSERT_TRUE(installed(2));
    }
}

TEST_F(PreloadTest, OnlyFilesOpenedAheadArePreloaded) {
    struct Case {
        const char* path;
        uint8_t renderer_support;
        bool preloaded;
    };
    // The two show.mov rows differ in renderer support alone, and clip.mp4 with support 0 shows
    // that other video does not wait for it.
    const Case cases[] = {
        {"/m/still.png", 2, false},
        {"/m/show.mov", 0, false},  // waits for the renderer's BC support
        {"/m/show.mov", 2, true},
        {"/m/clip.mp4", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        hap_support = c.renderer_support;
        triggers[0] = PreloadTrigger{c.path, Duration::zero(), CELL};
        pool();
        // Looks in both slots so the answer does not depend on how far the open has got.
        EXPECT_EQ(runtime->layers()[0].pending_preload.has_value() ||
                      runtime->layers()[0].completed_preload.has_value(),
                  c.preloaded);
        // Withdraws the trigger so the next row does not find this row's preload on layer 0.
        triggers[0].reset();
        pool();
    }
}

// What the cell's "Preloaded" badge reads: only a preload holding an open decoder.
TEST_F(PreloadTest, OnlyAReadyPreloadNamesItsCellOnTheLayer) {
    opener->script("/m/b.mp4", {.open_error = "no such codec"});
    EXPECT_FALSE(runtime->publish_ready_preloads(ui)) << "nothing finished yet";
    triggers[2] = PreloadTrigger{"/m/b.mp4", Duration::zero(), CELL};
    ASSERT_TRUE(preload_completes(2));
    // Layer 2's trigger stays set, so this second pool also passes over a failure that has already
    // been recorded.
    triggers[1] = PreloadTrigger{"/m/a.mp4", Duration::zero(), CELL};
    ASSERT_TRUE(preload_completes(1));
    // The result says whether a published cell changed: true here as layer 1 gains its cell, false
    // on the repeat below.
    EXPECT_TRUE(runtime->publish_ready_preloads(ui));
    EXPECT_EQ(ui.layers[1].preloaded_cell, CELL);
    EXPECT_EQ(ui.layers[2].preloaded_cell, std::nullopt) << "its open failed";
    EXPECT_FALSE(runtime->publish_ready_preloads(ui)) << "unchanged";

    // The launch takes the decoder: the cell plays it and is no longer preloaded.
    auto r = runtime->load_media_for_layer(LayerIndex(1), "/m/a.mp4", CELL, MediaOpenKind::plain(),
                                           model, ui);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(runtime->publish_ready_preloads(ui));
    EXPECT_EQ(ui.layers[1].preloaded_cell, std::nullopt);
}

// Covers two failures, a preload thread that cannot start and an open that returns an error. In
// both, a later launch must still get its clip.
TEST_F(PreloadTest, APreloadThatCannotStartOrFailsLeavesTheLaunchToOpenNormally) {
    refuse_thread = "decoder-preload";
    rebuild();
    triggers[0] = PreloadTrigger{"/m/a.mp4", Duration::zero(), CELL};
    pool();
    EXPECT_FALSE(runtime->layers()[0].pending_preload);
    // The failure answers the unchanged trigger: no second start, no second warning.
    pool();
    pool();
    // Three pools ran but the thread was requested once. The stored failure checked below stands
    // as the answer to the trigger, which is what stops a retry on each pass.
    EXPECT_EQ(std::count(spawned.begin(), spawned.end(), "decoder-preload"), 1);
    ASSERT_TRUE(runtime->layers()[0].completed_preload);
    EXPECT_FALSE(runtime->layers()[0].completed_preload->result);

    refuse_thread.reset();
    triggers[0].reset();
    rebuild();
    opener->script("/m/b.mp4", {.open_error = "no such codec"});
    triggers[1] = PreloadTrigger{"/m/b.mp4", Duration::zero(), CELL};
    ASSERT_TRUE(preload_completes(1));
    EXPECT_FALSE(runtime->layers()[1].completed_preload->result);
    // Removes the scripted error so that the launch's own open of the same file can succeed.
    opener->script("/m/b.mp4", {});

    for (size_t layer : {0u, 1u}) {
        const path p = layer == 0 ? "/m/a.mp4" : "/m/b.mp4";
        auto r = runtime->load_media_for_layer(LayerIndex(layer), p, CELL, MediaOpenKind::plain(),
                                               model, ui);
        ASSERT_TRUE(r) << r.error();
        if (*r == DecoderLoadOutcome::Pending) {
            EXPECT_EQ(settle(layer).kind, SettleOutcome::Kind::Installed);
        }
        // The refused thread never opened a.mp4, so the launch accounts for its single open. b.mp4
        // counts 2: the failed preload and then the launch.
        EXPECT_EQ(opener->opens_started(p), layer == 0 ? 1 : 2);  // the launch opened it itself
    }
}

// In Auto mode the choice of decoder depends on the renderer, so a .mov is held back while support
// reads 0. Disabled and Forced have nothing to wait for and open at once.
TEST_F(PreloadTest, QuickTimeInAutoModeWaitsUntilTheRendererSupportIsKnown) {
    struct Case {
        base::NativeHapMode mode;
        bool deferred;
    };
    const Case cases[] = {
        {base::NativeHapMode::Auto, true},
        {base::NativeHapMode::Disabled, false},
        {base::NativeHapMode::Forced, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        hap_mode = c.mode;
        hap_support = 0;
        rebuild();
        ui = values::RuntimeUi{std::vector<values::RuntimeLayerUi>(4)};
        auto r = runtime->load_media_for_layer(LayerIndex(0), "/m/show.mov", CELL,
                                               MediaOpenKind::plain(), model, ui);
        ASSERT_TRUE(r);
        EXPECT_EQ(runtime->layers()[0].deferred_native_hap_open.has_value(), c.deferred);
        if (!c.deferred) {
            if (*r == DecoderLoadOutcome::Pending) {
                EXPECT_EQ(settle(0).kind, SettleOutcome::Kind::Installed);
            }
            continue;
        }
        EXPECT_EQ(*r, DecoderLoadOutcome::Pending);
        sync();  // support still unknown: nothing opens, the layer keeps showing loading
        EXPECT_EQ(opener->opens_started("/m/show.mov"), 0);
        EXPECT_TRUE(ui.layers[0].is_loading_path("/m/show.mov"));
        EXPECT_FALSE(runtime->layers()[0].pending_open);

        hap_support = 2;
        sync();
        EXPECT_FALSE(runtime->layers()[0].deferred_native_hap_open);
        // The sync may have installed the clip already; if not, the open it started must still
        // carry the cell given to the original load.
        if (!installed(0)) {
            ASSERT_TRUE(runtime->layers()[0].pending_open);
            EXPECT_EQ(runtime->layers()[0].pending_open->origin_cell, CELL);
            EXPECT_EQ(settle(0).kind, SettleOutcome::Kind::Installed);
        }
        EXPECT_EQ(std::get<path>(installed(0)->source.value), path("/m/show.mov"));
    }
}

TEST_F(PreloadTest, ANewerLoadOrALostLoadingStateDropsADeferredOpen) {
    hap_support = 0;
    ASSERT_TRUE(load(0, "/m/show.mov"));
    ASSERT_TRUE(load(1, "/m/other.mov"));
    ASSERT_TRUE(load(0, "/m/clip.mp4"));  // supersedes the deferral
    EXPECT_FALSE(runtime->layers()[0].deferred_native_hap_open);
    ui.layers[1].clear_loading_work();  // the operator moved on
    // Support arrives after both deferrals have lost their claim, so this sync would open the two
    // .mov files if either deferral had survived.
    hap_support = 1;
    sync();
    EXPECT_EQ(opener->opens_started("/m/show.mov"), 0);
    EXPECT_EQ(opener->opens_started("/m/other.mov"), 0);
    EXPECT_FALSE(runtime->layers()[1].deferred_native_hap_open);
}

}  // namespace
}  // namespace vantrel::ui::runtime
