/*
 * Plays out how a layer swaps its running decoder for a second one that opened beside it, using
 * scripted fake decoders and a clock the tests move by hand. A swap is asked for through
 * reconcile_prepared_cell_replacements or, for a QuickTime file, comes out of the per-cycle sync
 * once the renderer's support is known. The finished open is not installed at once: it is sought
 * to the old decoder's position, and a later sync compares the two snapshots and installs it, aims
 * it again or fails it. The tests therefore follow one order: set the old decoder's snapshot,
 * start the swap, set the new decoder's snapshot, then sync.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/perf/log_capture_for_test.h"
#include "ui/runtime/runtime_test_fixture.h"

namespace vantrel::ui::runtime {
namespace {

using base::Duration;
using base::LayerIndex;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;
using std::filesystem::path;
using testing::FakeDecoder;
using testing::RuntimeTest;
namespace video = media::video;

const ClipCellRef CELL{SceneIndex(1), SlotIndex(3)};
const path SRC = "/m/clip.mp4";
const path PREP = "/m/prepared/clip.mov";

// Without `pts` the snapshot carries no payload, which is how a test says that a decoder has no
// picture yet. The duration of 20 s matters to the cases near the loop point, where distance is
// measured around the end of the clip.
video::VideoDecoderSnapshot transport(Duration position, bool playing,
                                      std::optional<Duration> pts = {},
                                      Duration duration = Duration::from_secs(20)) {
    video::VideoDecoderSnapshot s;
    s.playing = playing;
    s.debug = video::VideoDebugInfo{};
    s.debug->position = position;
    s.debug->duration = duration;
    s.debug->playing = playing;
    if (pts) {
        video::VideoFrame f;
        // Sixteen bytes fill a 2 by 2 picture at four bytes per RGBA pixel.
        f.pixels = video::SharedBytes::from_vector(std::vector<uint8_t>(16, 9));
        f.width = 2;
        f.height = 2;
        f.pts = *pts;
        s.payload = video::VideoSnapshotPayload::Rgba(std::move(f));
    }
    return s;
}

// Holds the steps shared by the hand-off tests. The two decoder pointers do not own anything: a
// decoder that loses its place is destroyed on another thread, so after a swap or a failure the
// tests read that decoder's log and leave the pointer alone.
class HandoffTest : public RuntimeTest {
  protected:
    // Layer 0 plays the source from CELL at `position`; the prepared file opens
    // and its hand-off starts.
    void start(Duration position, bool playing, bool loops = false) {
        // The table tests call this once per case, so the runtime, the model and the UI are all
        // built anew; otherwise a fault or a pending open from one case would show up in the next.
        rebuild();
        model = {};
        model.layers[0].loop_enabled = loops;
        ui = values::RuntimeUi{std::vector<values::RuntimeLayerUi>(4)};
        ASSERT_TRUE(load_installed(0, SRC));
        ui.layers[0].loaded_cell = CELL;
        source = opener->decoder(SRC);
        // This has to come before the replacement is requested, because the first seek of the
        // prepared file is aimed at the position and play state read from the source.
        source->set_snapshot(transport(position, playing, position));
        runtime->reconcile_prepared_cell_replacements({{CELL, LayerIndex(0), SRC, PREP}}, model,
                                                      ui);
        ASSERT_TRUE(ui.layers[0].is_loading_path(PREP));
        // Still pending is the expected result even though the open itself has finished: while the
        // source plays, the new decoder stays in `pending_open` with `handoff` set until a sync
        // accepts it.
        EXPECT_EQ(settle(0).kind, SettleOutcome::Kind::StillPending);
        ASSERT_TRUE(runtime->layers()[0].pending_open);
        ASSERT_TRUE(runtime->layers()[0].pending_open->handoff);
        prepared = opener->decoder(PREP);
    }
    // Sets what the next sync will read from the prepared decoder. An empty `pts` puts the
    // position at zero and leaves the picture out, and `settled` false stands for a seek that is
    // still running.
    void land(std::optional<Duration> pts, bool playing, bool settled = true) {
        prepared->set_seek_settled(settled);
        prepared->set_snapshot(transport(pts.value_or(Duration::zero()), playing, pts));
    }
    // Keeps just the seek calls, in the order they were made, so that play, pause or loop calls on
    // the prepared decoder don't disturb the comparison.
    std::vector<std::string> seeks() {
        std::vector<std::string> out;
        for (auto& c : opener->log(PREP)->snapshot_calls())
            if (c.starts_with("seek")) out.push_back(c);
        return out;
    }
    // An empty layer gives false before the source is looked at. The source must be a file here,
    // since std::get throws if the variant holds a live input.
    bool handed_off() { return installed(0) && std::get<path>(installed(0)->source.value) == PREP; }

    FakeDecoder* source = nullptr;
    FakeDecoder* prepared = nullptr;
};

// The cases mark out the accepted window: 250 ms away is taken and 300 ms is refused, and the play
// state has to match too. For the looping clip, 19.9 s against 0.05 s in a 20 s file is 0.1 s to
// the end plus 0.05 s after it, so 150 ms apart. Without looping the same pair is 19.85 s apart
// and is refused.
TEST_F(HandoffTest, InstallsOnceThePreparedFileShowsTheSourcePositionAndState) {
    struct Case {
        const char* name;
        Duration source_at;
        bool source_plays;
        bool loops;
        Duration lands_at;
        bool lands_playing;
        bool ready;
    };
    const Duration ten = Duration::from_secs(10);
    const Case cases[] = {
        {"both play, 250 ms ahead", ten, true, false, ten + Duration::from_millis(250), true, true},
        {"paused source, paused landing", ten, false, false, ten - Duration::from_millis(100),
         false, true},
        {"300 ms off", ten, true, false, ten + Duration::from_millis(300), true, false},
        {"landed paused while the source plays", ten, true, false, ten, false, false},
        {"past the loop point of a looping clip", Duration::from_millis(19900), true, true,
         Duration::from_millis(50), true, true},
        {"past the end of a clip that does not loop", Duration::from_millis(19900), true, false,
         Duration::from_millis(50), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.source_at, c.source_plays, c.loops);
        // For a source playing at 10 s this gives "seek_async 10 play", so the prepared decoder is
        // told the play state together with the position.
        const std::string aim = fmt::format("seek_async {} {}", c.source_at.as_secs_f64(),
                                            c.source_plays ? "play" : "pause");
        // Exactly one seek has gone out at this point, before any landing has been judged.
        EXPECT_THAT(seeks(), ::testing::ElementsAre(aim));
        land(c.lands_at, c.lands_playing);
        sync();
        EXPECT_EQ(handed_off(), c.ready);
        auto src_log = opener->log(SRC);
        if (c.ready) {
            // The destruction happens on another thread, so the test waits for it before it reads
            // `destroyed_on`. Closing a decoder on the thread that runs the sync would hold up
            // that cycle.
            ASSERT_TRUE(src_log->wait_destroyed());
            EXPECT_NE(src_log->destroyed_on, std::this_thread::get_id());
            EXPECT_EQ(model.layers[0].video_path, PREP);
            EXPECT_FALSE(ui.layers[0].loading);
            EXPECT_FALSE(ui.layers[0].video_status.fault);
        } else {
            // Re-aimed at the source's position read this cycle; the source plays on.
            EXPECT_GE(seeks().size(), 2u);
            // The source's snapshot never changes within a case, so a new aim has the same text as
            // the first one, and it is the count above that proves a second seek was made.
            EXPECT_THAT(seeks(), ::testing::Each(aim));
            EXPECT_TRUE(runtime->layers()[0].pending_open->handoff);
            EXPECT_FALSE(src_log->is_destroyed());
        }
    }
}

// Each action ends in a sync that must give up the hand-off. Whatever the cause, the outcome is
// the same: the pending open is gone, its decoder is destroyed off this thread, the installed
// decoder survives and the layer shows the reason as its fault.
TEST_F(HandoffTest, FailuresLeaveTheSourcePlayingAndTearThePreparedFileDown) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string fault;
    };
    const Case cases[] = {
        {"never settles within 3 s",
         [this] {
             // The seek is reported as unfinished, so only the time limit can end the wait. The
             // limit includes its last millisecond: at 2,999 ms the open is still pending, and at
             // 3,000 ms it fails.
             land(std::nullopt, true, false);
             now = now + Duration::from_millis(2999);
             sync();
             EXPECT_TRUE(runtime->layers()[0].pending_open);  // not yet
             now = now + Duration::from_millis(1);
             sync();
         },
         "Load failed: Prepared file did not reach the clip's position in time"},
        {"settles without a picture",
         [this] {
             // A finished seek with no picture fails in this very sync, without the clock moving,
             // since there is nothing to compare with the source.
             land(std::nullopt, true);
             sync();
         },
         "Load failed: Prepared file settled without a picture"},
        {"the source left the layer",
         [this] {
             // Only the recorded source changes and the decoder stays in place. That is why the
             // common checks can still expect an installed decoder and an undestroyed log for the
             // old path.
             runtime->layer_state(LayerIndex(0))->installed->source = {path("/m/else.mp4")};
             sync();
         },
         "Load failed: The clip it stands in for is no longer on this layer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(Duration::from_secs(10), true);
        c.act();
        EXPECT_FALSE(runtime->layers()[0].pending_open);
        EXPECT_FALSE(handed_off());
        EXPECT_EQ(ui.layers[0].video_status.fault, c.fault);
        auto prep_log = opener->log(PREP);
        ASSERT_TRUE(prep_log->wait_destroyed());
        EXPECT_NE(prep_log->destroyed_on, std::this_thread::get_id());
        EXPECT_TRUE(installed(0));
        EXPECT_FALSE(opener->log(SRC)->is_destroyed());
    }
}

// Dropping is different from failing: the operator has already chosen something else, so a fault
// on the layer would be about a clip nobody is waiting for. A log line is the only trace.
TEST_F(HandoffTest, AnOperatorWhoMovedOnDropsTheHandoffSilently) {
    base::perf::testing::LogCapture logs;
    base::perf::testing::ScopedLogCapture scoped(logs);
    start(Duration::from_secs(10), true);
    // Takes away the UI's record of the load while the runtime still holds the pending open. The
    // next look at that open finds that the two no longer agree and discards it.
    ui.layers[0].clear_loading_work();
    runtime->process_pending_decoder_open_for_layer(LayerIndex(0), model, ui);
    EXPECT_FALSE(runtime->layers()[0].pending_open);
    EXPECT_FALSE(ui.layers[0].video_status.fault);
    EXPECT_TRUE(opener->log(PREP)->wait_destroyed());
    // Layer index 0 is written as layer 1 in the log, as display numbers count from one.
    EXPECT_THAT(logs.messages("runtime"),
                ::testing::Contains(
                    ::testing::HasSubstr("Dropping stale prepared handoff for layer 1 request")));
}

// With nothing installed there is no position to take over, so the pending open is exchanged for a
// plain open of the prepared file. No hand-off is needed, and the layer keeps the cell it was
// launched from.
TEST_F(HandoffTest, ALaunchStillOpeningTheSourceOpensThePreparedFileInstead) {
    // The gate keeps the source's open unfinished, so that the replacement surely arrives while it
    // is in flight.
    opener->script(SRC, {.gated = true});
    auto r =
        runtime->load_media_for_layer(LayerIndex(1), SRC, CELL, MediaOpenKind::plain(), model, ui);
    ASSERT_TRUE(r);
    ASSERT_EQ(*r, DecoderLoadOutcome::Pending);
    // No layer is named here, so the cell and the source path alone decide which open is replaced.
    runtime->reconcile_prepared_cell_replacements({{CELL, std::nullopt, SRC, PREP}}, model, ui);
    // The released open belongs to a request that has already been replaced, so its result must
    // not reach the layer, whenever it arrives.
    opener->release(SRC);
    const auto& pending = runtime->layers()[1].pending_open;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->path, PREP);
    EXPECT_EQ(pending->kind.kind, MediaOpenKind::Kind::Plain);
    EXPECT_EQ(pending->origin_cell, CELL);
    EXPECT_TRUE(ui.layers[1].is_loading_path(PREP));
    EXPECT_EQ(settle(1).kind, SettleOutcome::Kind::Installed);
    EXPECT_EQ(model.layers[1].video_path, PREP);
}

// Each request misses the playing layer by a single field: another cell, another layer, or another
// source path. All three have to match before a replacement is opened.
TEST_F(HandoffTest, OnlyTheReplacedCellOfTheNamedLayerIsReplaced) {
    ASSERT_TRUE(load_installed(0, SRC));
    ui.layers[0].loaded_cell = CELL;
    const ClipCellRef other{SceneIndex(0), SlotIndex(0)};
    for (const PreparedCellReplacement& r :
         {PreparedCellReplacement{other, std::nullopt, SRC, PREP},
          PreparedCellReplacement{CELL, LayerIndex(2), SRC, PREP},
          PreparedCellReplacement{CELL, std::nullopt, "/m/x.mp4", PREP}}) {
        runtime->reconcile_prepared_cell_replacements({r}, model, ui);
        EXPECT_FALSE(runtime->layers()[0].pending_open);
    }
}

// The renderer's BC support becomes known while a layer plays a QuickTime file
// that was opened on a pixel decoder before it: the file is opened again and
// takes over at the same position, once, without the picture stopping.
class NativeHapUpgradeTest : public HandoffTest {
  protected:
    // Layer 0 plays `clip` at 10 s, opened while the support read `at_open`;
    // the next open of it would be native.
    void play(const path& clip, base::NativeHapMode mode, uint8_t at_open, bool native) {
        hap_mode = mode;
        hap_support = at_open;
        rebuild();
        model = {};
        ui = values::RuntimeUi{std::vector<values::RuntimeLayerUi>(4)};
        opener->script(clip, {.native_hap = native});
        ASSERT_TRUE(load_installed(0, clip));
        ui.layers[0].loaded_cell = CELL;
        // Taken now because a second open of the same path gives the opener a new log under that
        // path; afterwards this pointer is the only way here to ask about the first decoder.
        first = opener->log(clip);
        opener->decoder(clip)->set_snapshot(
            transport(Duration::from_secs(10), true, Duration::from_secs(10)));
        // The script is changed only after the first open has finished, so the installed decoder
        // keeps the kind given by `native` and just the next open of the path becomes native.
        opener->script(clip, {.native_hap = true});
    }
    // Cycles until layer 0's open has begun its hand-off (bounded).
    bool handoff_begun() {
        // The open runs on a worker in real time, so this deadline uses the steady clock and not
        // the clock the tests set. A pending open that vanishes ends the wait at once with false,
        // as no hand-off can follow.
        const auto end = vantrel::testing::deadline(std::chrono::seconds(20));
        while (std::chrono::steady_clock::now() < end) {
            const auto& pending = runtime->layers()[0].pending_open;
            if (!pending) return false;
            if (pending->handoff) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sync();
        }
        return false;
    }
    // Checks the kind as well as the path: the upgrade reopens the file that is already playing,
    // so the path alone would not tell it from an ordinary load.
    bool upgrade_spawned(const path& clip) {
        const auto& pending = runtime->layers()[0].pending_open;
        return pending && pending->path == clip &&
               pending->kind.kind == MediaOpenKind::Kind::PreparedReplacement;
    }
    std::shared_ptr<testing::FakeDecoderLog> first;
};

// A support value of 0 means not yet known. What triggers the upgrade is having opened in that
// state: a forced mode upgrades even when the answer turns out to be 1, while a pixel decoder
// opened when the value was already 2 is left alone. The extension is matched without regard to
// case, and .qt counts as well as .mov.
TEST_F(NativeHapUpgradeTest, OnlyAPixelDecoderOpenedBeforeTheSupportWasKnownIsTakenOver) {
    using base::NativeHapMode;
    struct Case {
        const char* name;
        path clip;
        NativeHapMode mode;
        uint8_t support_at_open;
        uint8_t support_then;
        bool opened_native;
        bool upgraded;
    };
    const Case cases[] = {
        {"forced, then unsupported", "/m/a.MOV", NativeHapMode::Forced, 0, 1, false, true},
        {"forced, then supported", "/m/a.qt", NativeHapMode::Forced, 0, 2, false, true},
        {"opened once the support was known", "/m/a.mov", NativeHapMode::Forced, 2, 2, false,
         false},
        {"disabled", "/m/a.mov", NativeHapMode::Disabled, 0, 2, false, false},
        {"not a QuickTime file", "/m/a.mp4", NativeHapMode::Forced, 0, 2, false, false},
        {"already native", "/m/a.mov", NativeHapMode::Forced, 0, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.clip, c.mode, c.support_at_open, c.opened_native);
        // Several cases use the same path, so opens are counted from this starting value and not
        // from zero.
        const int opens = opener->opens_started(c.clip);
        sync();
        // The pass waits while the support is unknown.
        EXPECT_EQ(runtime->native_hap_upgrade_done(), c.support_at_open != 0);
        hap_support = c.support_then;
        sync();
        EXPECT_TRUE(runtime->native_hap_upgrade_done());
        if (!c.upgraded) {
            // The pass is marked done even though it opened nothing, so a layer that does not
            // qualify is not looked at again in later cycles.
            EXPECT_EQ(opener->opens_started(c.clip), opens);
            EXPECT_FALSE(runtime->layers()[0].pending_open);
            continue;
        }
        ASSERT_TRUE(upgrade_spawned(c.clip));
        ASSERT_TRUE(handoff_begun());
        EXPECT_EQ(opener->opens_started(c.clip), opens + 1);
        // The first decoder plays on until the new one shows its position.
        EXPECT_FALSE(installed(0)->decoder.is_native_hap());
        EXPECT_FALSE(first->is_destroyed());
        EXPECT_THAT(opener->log(c.clip)->snapshot_calls(),
                    ::testing::Contains("seek_async 10 play"));
        FakeDecoder* upgraded = opener->decoder(c.clip);
        upgraded->set_seek_settled(true);
        // The picture is 50 ms ahead of the source's 10 s, well inside the window a hand-off
        // accepts, so the next sync installs it.
        upgraded->set_snapshot(
            transport(Duration::from_secs(10), true, Duration::from_millis(10'050)));
        sync();
        ASSERT_TRUE(installed(0));
        EXPECT_TRUE(installed(0)->decoder.is_native_hap());
        EXPECT_EQ(model.layers[0].video_path, c.clip);
        EXPECT_FALSE(ui.layers[0].loading);
        EXPECT_FALSE(ui.layers[0].video_status.fault);
        ASSERT_TRUE(first->wait_destroyed());
        EXPECT_NE(first->destroyed_on, std::this_thread::get_id());
        // One more cycle with the support still known shows that the finished pass does not open
        // the file a second time.
        sync();
        EXPECT_EQ(opener->opens_started(c.clip), opens + 1);  // once per run
    }
}

// The pass runs once, so it must not run while another layer's open is unfinished. Layer 1 holds
// it back here although the support is known and layer 0 already qualifies.
TEST_F(NativeHapUpgradeTest, WaitsForEveryLoadInFlight) {
    const path clip = "/m/a.mov";
    play(clip, base::NativeHapMode::Forced, 0, false);
    opener->script(SRC, {.gated = true});
    ASSERT_TRUE(load(1, SRC));
    hap_support = 2;
    sync();
    EXPECT_FALSE(runtime->native_hap_upgrade_done());
    EXPECT_FALSE(upgrade_spawned(clip));
    opener->release(SRC);
    // Once layer 1 has landed, the next sync is free to run the pass, and it starts the upgrade on
    // layer 0.
    ASSERT_EQ(settle(1).kind, SettleOutcome::Kind::Installed);
    sync();
    EXPECT_TRUE(runtime->native_hap_upgrade_done());
    EXPECT_TRUE(upgrade_spawned(clip));
}

}  // namespace
}  // namespace vantrel::ui::runtime
