/*
 * Drives the standalone runtime through a fake opener whose opens can be gated, made to fail or
 * made to throw, and checks which decoder each layer ends up with. A test scripts a path, calls
 * load(), releases the gate if there is one, waits for the worker's wake and then runs a sync
 * cycle, because a result that misses the load's own settle lands only in a later cycle. The waits
 * count wakes over the whole test, so earlier loads add to the number expected. Per-path logs
 * record the decoder calls and the threads they ran on, which is how the tests tell worker work
 * from caller work.
 */
#include "ui/runtime/standalone_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/perf/log_capture_for_test.h"
#include "ui/runtime/runtime_test_fixture.h"

namespace vantrel::ui::runtime {
namespace {

using base::Duration;
using base::LayerIndex;
using ::testing::ElementsAre;
using testing::FakeDecoderScript;
using ::testing::HasSubstr;
using testing::RuntimeTest;

// The extension match ignores case and needs a name before the dot: .png alone is a hidden file
// without an extension, while .hidden.png has one. A byte that is not valid UTF-8 inside the
// extension must simply fail to match.
TEST(MediaPathKinds, StillImagesAndQuickTimeByExtension) {
    struct Case {
        const char* path;
        bool still;
        bool quicktime;
    };
    const Case cases[] = {
        {"/m/photo.JPEG", true, false},  {"/m/a.png", true, false},     {"/m/b.jpg", true, false},
        {"/m/c.webp", true, false},      {"/m/clip.MOV", false, true},  {"/m/clip.qt", false, true},
        {"/m/.png", false, false},       {"/m/x/..", false, false},     {"/m/noext", false, false},
        {"/m/.hidden.png", true, false}, {"/m/clip.mp4", false, false}, {"/m/dir/", false, false},
        {"/m/a.p\xffng", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standalone_path_is_still_image(c.path), c.still) << c.path;
        EXPECT_EQ(path_has_quicktime_extension(c.path), c.quicktime) << c.path;
    }
}

// Only a cue that does not start playing is admitted as play then pause; a plain open and a
// playing cue just play. The cue can be read back from a cued open, while a CPU reopen carries
// none.
TEST(LoadAdmission, OnlyAStoppedCueHoldsOnItsFirstFrame) {
    const core::app::SequenceCue cue{Duration::from_secs(2), Duration::from_millis(500)};
    EXPECT_EQ(load_admission(MediaOpenKind::plain()), DecoderAdmission::play());
    EXPECT_EQ(load_admission(MediaOpenKind::cued(cue, true)), DecoderAdmission::play());
    EXPECT_EQ(load_admission(MediaOpenKind::cued(cue, false)), DecoderAdmission::play_then_pause());
    EXPECT_EQ(sequence_cue(MediaOpenKind::cued(cue, false)), cue);
    EXPECT_FALSE(sequence_cue(MediaOpenKind::cpu_reopen(3)));
}

// Index 3 exists among the decoder slots and in the model but not in the UI, which was cut to
// three layers. The message shows the layer counted from 1, hence Layer 4. The refusal comes
// before a request id is taken, so the next id is still 1.
TEST_F(RuntimeTest, LayerOutsideTheUiIsUnavailableAndChangesNothing) {
    ui.layers.resize(3);
    auto r = load(3, "/m/clip.mp4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Layer 4 is unavailable (decoder slots=4, model layers=4, UI layers=3)");
    EXPECT_FALSE(runtime->layers()[3].pending_open);
    EXPECT_EQ(runtime->next_request_id(), 1u);
}

TEST_F(RuntimeTest, FastOpenInstallsWithinTheSettleBudgetStartedOnTheWorker) {
    // A long budget lets load() itself wait for the worker and report Installed, without a sync()
    // here. It is set before rebuild() so that the rebuilt runtime works with it.
    settle_budget = Duration::from_secs(20);
    rebuild();
    auto r = load(0, "/m/clip.mp4");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, DecoderLoadOutcome::Installed);
    ASSERT_TRUE(installed(0));
    EXPECT_EQ(model.layers[0].video_path, std::filesystem::path("/m/clip.mp4"));
    EXPECT_FALSE(ui.layers[0].loading);
    EXPECT_EQ(ui.layers[0].source_label, "/m/clip.mp4");
    auto log = opener->log("/m/clip.mp4");
    // The transport call that may block ran on the open worker, not here.
    EXPECT_NE(log->played_on, std::this_thread::get_id());
    EXPECT_THAT(log->snapshot_calls(), ::testing::Contains("play"));
}

TEST_F(RuntimeTest, SlowOpenIsPendingUntilTheCycleAfterItsWorkerFinishes) {
    // The gate holds the worker inside its open, so the load has to come back as Pending however
    // fast the machine is.
    opener->script("/m/slow.mp4", {.gated = true});
    auto r = load(1, "/m/slow.mp4");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, DecoderLoadOutcome::Pending);
    EXPECT_TRUE(ui.layers[1].is_loading_path("/m/slow.mp4"));
    sync();  // still opening: loading stays, nothing installed
    EXPECT_TRUE(ui.layers[1].loading);
    EXPECT_FALSE(installed(1));

    opener->release("/m/slow.mp4");
    // Syncing before the wake could run ahead of the worker's result and find nothing to install.
    ASSERT_TRUE(wait_wakes(1));
    sync();
    ASSERT_TRUE(installed(1));
    EXPECT_FALSE(ui.layers[1].loading);
    EXPECT_FALSE(runtime->layers()[1].pending_open);
}

TEST_F(RuntimeTest, ASupersededOpenNeverInstalls) {
    opener->script("/m/first.mp4", {.gated = true});
    ASSERT_TRUE(load(0, "/m/first.mp4"));
    // Makes sure the first worker is really inside its open before the second load replaces it;
    // otherwise the test might not cover a late result at all.
    ASSERT_TRUE(opener->wait_open_started("/m/first.mp4"));
    // The second open may finish within the load's own short settle or later.
    ASSERT_TRUE(load_installed(0, "/m/second.mp4"));
    opener->release("/m/first.mp4");
    // Two wakes, one from each open: the superseded worker still reports after its release, and
    // the sync that follows must not let that result replace second.mp4.
    ASSERT_TRUE(wait_wakes(2));
    sync();
    ASSERT_TRUE(installed(0));
    EXPECT_TRUE(runtime->decoder_source_path_matches(LayerIndex(0), "/m/second.mp4"));
    // The abandoned open's decoder is dropped by its teardown, never here.
    auto first = opener->log("/m/first.mp4");
    // Destruction happens on another thread, so it has to be waited for before destroyed_on is
    // read.
    ASSERT_TRUE(first->wait_destroyed());
    EXPECT_NE(first->destroyed_on, std::this_thread::get_id());
}

TEST_F(RuntimeTest, AResultForAPathTheOperatorLeftIsDroppedAndThePlayingDecoderStays) {
    ASSERT_TRUE(load_installed(0, "/m/playing.mp4"));
    opener->script("/m/late.mp4", {.gated = true});
    ASSERT_TRUE(load(0, "/m/late.mp4"));
    // Clears what the layer says it is loading while the worker is still held, so the result that
    // arrives later no longer matches anything the UI waits for.
    ui.layers[0].clear_loading_work();  // the operator moved on
    base::perf::testing::LogCapture logs;
    base::perf::testing::ScopedLogCapture scoped(logs);
    opener->release("/m/late.mp4");
    // The playing clip's open gave the first wake and the late one gives the second. The log names
    // request 2 for the same reason: the first load took id 1.
    ASSERT_TRUE(wait_wakes(2));
    runtime->process_pending_decoder_open_for_layer(LayerIndex(0), model, ui);
    EXPECT_TRUE(runtime->decoder_source_path_matches(LayerIndex(0), "/m/playing.mp4"));
    EXPECT_THAT(logs.messages("runtime"),
                ::testing::Contains(HasSubstr(
                    "Dropping stale async decoder open for layer 1 request 2: /m/late.mp4")));
    EXPECT_TRUE(opener->log("/m/late.mp4")->wait_destroyed());
}

// One way for a load to fail. When refuse_thread is set, the thread of that name cannot be started
// and load() itself returns the error; in the other cases the failure arrives through the worker.
struct FailureCase {
    const char* name;
    FakeDecoderScript script;
    std::optional<std::string> refuse_thread;
    std::string fault;  // the layer's fault after the next cycle
};

class LoadFailureTest : public RuntimeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailureTest, FaultsTheLayerAndLeavesThePreviousDecoderPlaying) {
    ASSERT_TRUE(load_installed(0, "/m/good.mp4"));
    ASSERT_TRUE(load_installed(1, "/m/other.mp4"));
    FailureCase c = GetParam();
    // Gating keeps the failure from arriving during load()'s own settle, so the load reports
    // success first and the fault has to come from the next cycle.
    c.script.gated = true;
    opener->script("/m/bad.mp4", c.script);
    refuse_thread = c.refuse_thread;
    auto r = load(0, "/m/bad.mp4");
    if (c.refuse_thread) {
        ASSERT_FALSE(r);
        // The returned error is the bare reason; the prefix "Load failed: " appears only in the
        // layer's fault.
        EXPECT_EQ("Load failed: " + r.error(), c.fault);
    } else {
        ASSERT_TRUE(r);
        opener->release("/m/bad.mp4");
        // Three wakes: the two good clips loaded above and then the failing open.
        ASSERT_TRUE(wait_wakes(3));
        sync();
    }
    EXPECT_EQ(ui.layers[0].video_status.fault, c.fault);
    EXPECT_FALSE(ui.layers[0].loading);
    EXPECT_TRUE(runtime->decoder_source_path_matches(LayerIndex(0), "/m/good.mp4"));
    EXPECT_TRUE(runtime->decoder_source_path_matches(LayerIndex(1), "/m/other.mp4"));
    EXPECT_FALSE(ui.layers[1].video_status.fault);
    // The check allows for an open that left no log, as when its thread was refused. Where a
    // decoder log exists, the rejected decoder must also be torn down.
    if (auto bad = opener->log("/m/bad.mp4")) {
        EXPECT_TRUE(bad->wait_destroyed());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailureTest,
    ::testing::Values(
        FailureCase{"open_error",
                    {.open_error = "No such file: /m/bad.mp4"},
                    {},
                    "Load failed: No such file: /m/bad.mp4"},
        FailureCase{
            "admission",
            {.play_error = "state change refused"},
            {},
            "Load failed: Decoder for layer 1 rejected playback admission: state change refused"},
        FailureCase{"worker_threw",
                    {.open_throws = true},
                    {},
                    "Load failed: Decoder open worker disconnected"},
        FailureCase{
            "spawn_refused",
            {},
            "decoder-open",
            "Load failed: decoder open worker spawn failed: Resource temporarily unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the order of the decoder calls. A start of zero gives no seek; 1500 ms gives a seek to
// 1.5 in the state the cue asks for. A stopped cue plays, pauses and only then seeks, so it holds
// on the cued frame.
TEST_F(RuntimeTest, CueAdmissionAndSeekRunOnTheWorker) {
    struct Case {
        Duration start;
        bool starts_playing;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {Duration::zero(), true, {"loop 1", "play", "loop 1"}},
        {Duration::from_millis(1500), true, {"loop 1", "play", "seek 1.5 play", "loop 1"}},
        {Duration::from_millis(1500),
         false,
         {"loop 1", "play", "pause", "seek 1.5 pause", "loop 1"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A path of its own gives each case a fresh log, although all of them load into layer
        // index 2 and replace the decoder before.
        const std::string p = "/m/cue" + std::to_string(n++) + ".mp4";
        ASSERT_TRUE(load_installed(
            2, p, MediaOpenKind::cued({c.start, Duration::zero()}, c.starts_playing)));
        auto calls = opener->log(p)->snapshot_calls();
        // Cuts off the calls of later cycles. If fewer calls were made than expected, the shorter
        // list stays as it is and the comparison fails.
        calls.resize(
            std::min(calls.size(), c.calls.size()));  // later cycles poll and push the loop flag
        EXPECT_EQ(calls, c.calls) << p;
        EXPECT_EQ(installed(2)->decoder.is_playing(), c.starts_playing) << p;
    }
}

// A failure is known by its source id. Id 7 gets one CPU reopen, which fails and is remembered, so
// the next cycle does not try again; id 8 is a new failure and gets its own reopen, making two in
// all.
TEST_F(RuntimeTest, UnimportableGpuFramesReopenOnCpuOncePerFailure) {
    ASSERT_TRUE(load_installed(0, "/m/gpu.mp4"));
    opener->decoder("/m/gpu.mp4")
        ->set_gpu_import_failure(media::video::GpuImportFailure{"no modifier", 7});
    // The script changes only after the first open has installed, so the error hits the CPU reopen
    // alone.
    opener->script("/m/gpu.mp4", {.open_error = "cpu decode failed"});
    sync();
    ASSERT_TRUE(settle(0).kind == SettleOutcome::Kind::Failed);
    EXPECT_EQ(runtime->layers()[0].failed_cpu_reopen_for, 7u);
    sync();  // same failure: no second reopen
    EXPECT_EQ(opener->cpu_reopens().size(), 1u);

    opener->decoder("/m/gpu.mp4")
        ->set_gpu_import_failure(media::video::GpuImportFailure{"again", 8});
    opener->script("/m/gpu.mp4", {});
    sync();
    ASSERT_EQ(settle(0).kind, SettleOutcome::Kind::Installed);
    EXPECT_EQ(opener->cpu_reopens().size(), 2u);
}

TEST_F(RuntimeTest, AuthoritativeClearEmptiesTheLayer) {
    ASSERT_TRUE(load_installed(0, "/m/a.mp4"));
    opener->script("/m/b.mp4", {.gated = true});
    ASSERT_TRUE(load(0, "/m/b.mp4"));
    // Set by hand so that there is a position for the clear to remove.
    ui.layers[0].position = Duration::from_secs(3);
    runtime->clear_layer_after_authoritative_decoder_drop(LayerIndex(0), model, ui);
    EXPECT_FALSE(installed(0));
    EXPECT_FALSE(runtime->layers()[0].pending_open);
    EXPECT_FALSE(ui.layers[0].loading);
    EXPECT_FALSE(ui.layers[0].position);
    EXPECT_TRUE(opener->log("/m/a.mp4")->wait_destroyed());
    // The worker of the cleared open is still held at its gate; this lets it finish.
    opener->release("/m/b.mp4");
}

// The claim is asked for repeatedly, but the decoder is offered a slot once: an accepted slot is
// kept without a second claim, and a refusal is remembered as the Refused state.
TEST_F(RuntimeTest, FrameSlotClaimFollowsTheDecodersAnswer) {
    render::program::LayerFrameSlot slot;
    runtime->claim_frame_slot(LayerIndex(0), slot);  // no decoder: released
    EXPECT_FALSE(slot.holder());

    opener->script("/m/push.mp4", {.accepts_sink = true});
    ASSERT_TRUE(load_installed(0, "/m/push.mp4"));
    runtime->claim_frame_slot(LayerIndex(0), slot);
    runtime->claim_frame_slot(LayerIndex(0), slot);  // same slot: no second claim
    EXPECT_EQ(slot.claims(), 1u);
    ASSERT_TRUE(runtime->frame_slot_holder(LayerIndex(0)));
    EXPECT_TRUE(runtime->frame_slot_holder(LayerIndex(0))->is(slot));

    ASSERT_TRUE(load_installed(1, "/m/pull.mp4"));
    render::program::LayerFrameSlot other;
    runtime->claim_frame_slot(LayerIndex(1), other);
    runtime->claim_frame_slot(LayerIndex(1), other);  // refused once, never offered again
    EXPECT_EQ(opener->log("/m/pull.mp4")->sinks_offered, 1);
    EXPECT_EQ(installed(1)->frame_slot.state, FrameSlotClaim::State::Refused);
    EXPECT_FALSE(other.holder());
}

// A still that is slow to decode (a large picture on a loaded machine) does
// not hold the thread that launched it: the launch goes on at once and the
// picture lands at a later cycle, as a clip's does.
TEST_F(RuntimeTest, StillImagesOpenOnTheWorkerAndNeverHoldTheCaller) {
    opener->script("/m/photo.JPEG", {.gated = true});
    // Atomic because the test thread writes it while the watchdog reads it.
    std::atomic<bool> returned{false};
    // Lets a load that waits for the picture go after a while, so the test
    // fails instead of hanging.
    std::thread watchdog([&] {
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(10));
        // The loop ends as soon as the load returns, or after ten seconds if it hangs. The picture
        // is released in both cases, so a passing run does not wait out the deadline.
        while (!returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        opener->release("/m/photo.JPEG");
    });
    auto r = load(3, "/m/photo.JPEG");
    returned = true;
    // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying
    // a thread that is still joinable ends the process.
    watchdog.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, DecoderLoadOutcome::Pending) << "the load waited for the picture";
    EXPECT_TRUE(ui.layers[3].is_loading_path("/m/photo.JPEG"));
    ASSERT_TRUE(wait_wakes(1));
    sync();
    ASSERT_TRUE(installed(3));
    EXPECT_NE(opener->log("/m/photo.JPEG")->played_on, std::this_thread::get_id());
    // The still used exactly one request id, as a clip's open does.
    EXPECT_EQ(runtime->next_request_id(), 2u);
}

}  // namespace
}  // namespace vantrel::ui::runtime
