/*
 * Loads a whole new model into a runtime with fake decoders and checks what happens to each layer:
 * kept, cleared, reopened, deferred or removed. The tests first shape the model, the UI and the
 * opener's scripts, then call `reload`, and judge the result by the layer state and by the calls
 * each fake decoder logged. Most reloads only spawn the opens, and the test then settles them
 * itself. The ones about timing settle inside the reload, on a clock the test controls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ui/runtime/runtime_test_fixture.h"

namespace vantrel::ui::runtime {
namespace {

using base::Duration;
using base::LayerIndex;
using std::filesystem::path;
using testing::RuntimeTest;

class ReloadTest : public RuntimeTest {
  protected:
    // Spawning only is the default, so a test has to ask for settling by name; otherwise new media
    // may still be pending when this returns.
    void reload(ReloadSettlePolicy policy = ReloadSettlePolicy::SpawnOnly) {
        runtime->reload_from_runtime_paths_with_settle_policy(model, ui, policy);
    }
    // Counts calls that are exactly "play", so a seek that carries a play state is not included.
    long plays(const path& p) {
        auto calls = opener->log(p)->snapshot_calls();
        return std::count(calls.begin(), calls.end(), "play");
    }
};

// Whether playback starts again takes two agreements: the model must play the layer and the
// operator must not have paused it. In all three cases the decoder itself is kept.
TEST_F(ReloadTest, TheSameFileKeepsItsDecoderAndStartsOnlyALayerMeantToPlay) {
    struct Case {
        const char* name;
        bool paused;
        bool model_playing;
        bool plays_again;
    };
    const Case cases[] = {
        {"playing layer", false, true, true},
        {"paused by the operator", true, true, false},
        {"paused in the restored model", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        model = {};
        ASSERT_TRUE(load_installed(0, "/m/a.mp4"));
        auto log = opener->log("/m/a.mp4");
        // The first load may already have logged a play, so only the difference after the reload
        // is judged.
        const long before = plays("/m/a.mp4");
        ui.layers[0].paused = c.paused;
        // The new template names the same file, without looping.
        model.layers[0].video_path = "/m//a.mp4";
        model.layers[0].loop_enabled = false;
        model.layers[0].playing = c.model_playing;
        reload();
        EXPECT_EQ(opener->log("/m/a.mp4"), log);  // no new open
        EXPECT_FALSE(log->is_destroyed());
        EXPECT_EQ(plays("/m/a.mp4") - before, c.plays_again ? 1 : 0);
        // The model now turns looping off, and the kept decoder must have been told so last,
        // whether or not it was played again.
        EXPECT_EQ(log->snapshot_calls().back(), "loop 0");
    }
}

// A paused restore still logs a play before the pause, because the decoder has to run to show its
// first frame. A still image goes through the same two calls as a clip.
TEST_F(ReloadTest, NewMediaStartsOnlyOnALayerTheModelPlays) {
    struct Case {
        const char* name;
        const char* file;
        bool model_playing;
        std::vector<std::string> calls;  // play and pause, in order
    };
    const Case cases[] = {
        {"restored, paused until played", "/m/a.mp4", false, {"play", "pause"}},
        {"played by the new model", "/m/b.mp4", true, {"play"}},
        {"a still restored paused", "/m/c.png", false, {"play", "pause"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        model = {};
        model.layers[0].video_path = c.file;
        model.layers[0].playing = c.model_playing;
        reload();
        // The open runs on a worker, so it is settled here only if the layer has nothing installed
        // yet.
        if (!installed(0)) {
            ASSERT_EQ(settle(0).kind, SettleOutcome::Kind::Installed);
        }
        std::vector<std::string> transport;
        for (const auto& call : opener->log(c.file)->snapshot_calls())
            if (call == "play" || call == "pause") transport.push_back(call);
        EXPECT_EQ(transport, c.calls);
        EXPECT_FALSE(ui.layers[0].clip_fade);
    }
}

// One layer for each way of losing its decoder: the model names no file, another file, or a file
// that is gone, and the last layer falls outside the smaller model. All four decoders must be
// closed on a thread other than this one.
TEST_F(ReloadTest, LostFilesClearChangedFilesReopenAndExtraLayersLeave) {
    for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(load_installed(i, fmt::format("/m/{}.mp4", i)));
    model.layers[0].video_path.reset();             // cleared
    model.layers[1].video_path = "/m/new.mp4";      // replaced
    model.layers[2].video_path = "/m/missing.mp4";  // replaced by a file that is gone
    missing.insert("/m/missing.mp4");
    model.layers.resize(3);  // layer 4 leaves
    reload();
    EXPECT_EQ(runtime->layers().size(), 3u);
    for (size_t i : {0u, 1u, 2u, 3u}) {
        auto log = opener->log(fmt::format("/m/{}.mp4", i));
        ASSERT_TRUE(log->wait_destroyed()) << i;
        EXPECT_NE(log->destroyed_on, std::this_thread::get_id()) << i;
    }
    EXPECT_FALSE(installed(0));
    ASSERT_TRUE(runtime->layers()[1].pending_open);
    EXPECT_EQ(runtime->layers()[1].pending_open->path, path("/m/new.mp4"));
    EXPECT_EQ(settle(1).kind, SettleOutcome::Kind::Installed);
    EXPECT_FALSE(installed(2));
    // A missing file is passed over quietly: no open is tried, nothing is left pending and the
    // layer shows no fault.
    EXPECT_FALSE(runtime->layers()[2].pending_open);
    EXPECT_FALSE(ui.layers[2].video_status.fault);
    EXPECT_EQ(opener->opens_started("/m/missing.mp4"), 0);
}

TEST_F(ReloadTest, FourSlowOpensShareOneSettleBudgetAndLandLater) {
    // The gates stay shut during the reload, so only a moving clock can end the settling loop.
    // With this step the fixture's clock goes forward as the runtime runs.
    clock_step = Duration::from_millis(7);
    for (size_t i = 0; i < 4; ++i) {
        const path p = fmt::format("/m/slow{}.mp4", i);
        opener->script(p, {.gated = true});
        model.layers[i].video_path = p;
    }
    const base::Instant started = now;
    reload(ReloadSettlePolicy::SettleInParallel);
    // Every open was tried, none could land, and the reload stopped at its
    // budget instead of waiting for them.
    const Duration spent = now - started;
    EXPECT_GE(spent, RELOAD_SETTLE_BUDGET);
    // The budget is checked between turns and not during one, so a small overshoot is allowed for.
    EXPECT_LT(spent, RELOAD_SETTLE_BUDGET + Duration::from_millis(200));
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(runtime->layers()[i].pending_open);
        EXPECT_TRUE(ui.layers[i].loading);
        EXPECT_FALSE(ui.layers[i].video_status.fault);
    }
    // The clock is stopped again before the gates open, so the later settling doesn't depend on
    // steps of time.
    clock_step = Duration::zero();
    for (size_t i = 0; i < 4; ++i) opener->release(fmt::format("/m/slow{}.mp4", i));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(settle(i).kind, SettleOutcome::Kind::Installed) << i;
}

// The fast file is last in line behind three that cannot finish. On the first round the shares are
// a quarter of the budget, then a third, then a half of what is left, so time remains when its
// turn comes.
TEST_F(ReloadTest, AFastOpenBehindSlowOnesStillInstallsWithinTheBudget) {
    clock_step = Duration::from_millis(7);
    for (size_t i = 0; i < 3; ++i) {
        const path p = fmt::format("/m/slow{}.mp4", i);
        opener->script(p, {.gated = true});
        model.layers[i].video_path = p;
    }
    model.layers[3].video_path = "/m/fast.mp4";
    reload(ReloadSettlePolicy::SettleInParallel);
    // Each open waited only its share, so the last one was reached in time.
    EXPECT_TRUE(installed(3));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(runtime->layers()[i].pending_open) << i;
        opener->release(fmt::format("/m/slow{}.mp4", i));
    }
}

// Runs the same connect through two reloads: with an empty cell it loses its origin, and once the
// cell holds the same source it gets the origin back. The connect itself is not restarted for
// this.
TEST_F(ReloadTest, AConnectInFlightKeepsItsCellOnlyWhileTheCellHoldsItsSource) {
    const auto src = core::app::LiveInputSource::ndi("Stage");
    const core::app::ClipCellRef cell{core::app::SceneIndex(1), core::app::SlotIndex(4)};
    // Shared with the connect worker, which may still be waking after the
    // test has returned.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    // The factory captures the shared pointer by value, so the gate outlives the test body for as
    // long as the worker needs it. Until the gate opens, the connect stays pending and both
    // reloads see it in flight.
    runtime->set_live_backend_factory(
        [gate](const core::app::LiveInputSource&) -> LiveConnectResult {
            std::unique_lock lock(gate->mutex);
            gate->cv.wait(lock, [&] { return gate->open; });
            return std::unexpected(LiveConnectError{LiveConnectError::Kind::NoSender, {}});
        });
    core::app::ClipScenes scenes;
    ui.scenes = &scenes;
    model.layers[0].live_source = src;
    runtime->sync_layer_at(LayerIndex(0), model, ui, now);  // the connect starts, from no cell
    ASSERT_TRUE(runtime->layers()[0].pending_live_connect);
    EXPECT_FALSE(runtime->layers()[0].pending_live_connect->origin_cell);

    ui.layers[0].loaded_cell = cell;
    reload();
    EXPECT_FALSE(runtime->layers()[0].pending_live_connect->origin_cell);  // the cell holds nothing
    scenes.slot_mut(cell)->set_layer_live_source(LayerIndex(0), src);
    reload();
    EXPECT_EQ(runtime->layers()[0].pending_live_connect->origin_cell, cell);
    {
        // The flag is set under the mutex so that the worker cannot check it, find it false and
        // then miss the notification before it starts to wait.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->cv.notify_all();
}

// Three results of one settling reload: a file that opens is installed, one that fails puts its
// error on its own layer without stopping the others, and a QuickTime file is deferred while the
// support is unknown.
TEST_F(ReloadTest, SettlingInstallsFastOpensAndReportsFailedOnes) {
    settle_budget = Duration::zero();
    rebuild();
    model.layers[0].video_path = "/m/fast.mp4";
    model.layers[1].video_path = "/m/broken.mp4";
    opener->script("/m/broken.mp4", {.open_error = "moov atom not found"});
    model.layers[2].video_path = "/m/show.mov";
    hap_support = 0;
    reload(ReloadSettlePolicy::SettleInParallel);
    EXPECT_TRUE(installed(0));
    EXPECT_EQ(ui.layers[1].video_status.fault, "Load failed: moov atom not found");
    // Deferred like any QuickTime open until the renderer's support is known.
    EXPECT_TRUE(runtime->layers()[2].deferred_native_hap_open);
    EXPECT_TRUE(runtime->layers()[2].deferred_native_hap_open->from_reload);
    // A deferred open must be checked against the model when its time comes. The layer now names
    // another file, so the support becoming known must not open the old one.
    model.layers[2].video_path = "/m/else.mp4";  // the model moved on before support was known
    hap_support = 2;
    sync();
    EXPECT_EQ(opener->opens_started("/m/show.mov"), 0);
}

}  // namespace
}  // namespace vantrel::ui::runtime
