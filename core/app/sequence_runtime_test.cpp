/*
 * Drives the sequence runtime against an in-memory host and checks playheads, holds, cuts,
 * preloads, edits and deadlines without real decoders or a real clock. A test puts a sequence in
 * the fake clip bank, lets the layer appear to play its first clip, and then advances a hand-held
 * instant in steps. Each step first collects elapsed time and then ticks, and the results are read
 * from the playback, the launch schedule and the host's counters. The runtime reads the host's
 * flags afresh, so changing a field between steps stands for an operator action or a finished
 * load. The last tests cover the pure helpers and the editor view state, which need no host.
 */
#include "core/app/sequence_runtime.h"

#include <gtest/gtest.h>

#include <map>

#include "base/testing/duration_print.h"

namespace vantrel::core::app {
namespace {

using base::Duration;
using base::Instant;
using base::LayerIndex;

Duration s(double secs) {
    return Duration::from_secs_f64_saturating(secs);
}

// Only holds, in-point and fade are assigned after the media length is taken, so an in-point given
// here shifts where the media is read but leaves the clip's length alone.
SequenceClip clip(const char* path, double length, std::vector<Duration> holds = {}, double in = 0,
                  double fade = 0) {
    SequenceClip c = SequenceClip::with_media_length(path, s(length));
    c.holds = std::move(holds);
    c.source_in = s(in);
    c.fade = s(fade);
    return c;
}

// The clips must make up a sequence that create accepts, because its result is dereferenced
// without a check. Each call yields a new shared object, and since playbacks compare sequences by
// identity, two calls with equal clips count as two revisions.
SharedSequence shared(std::vector<SequenceClip> clips) {
    return share(*Sequence::create(std::move(clips)));
}

// The control-window state as the runtime sees it, recording what it is asked to do.
struct FakeHost final : SequenceHost {
    struct Layer {
        // The defaults describe a layer that is ready to run: it has a UI and a decoder, plays,
        // and is neither loading nor paused. A test therefore changes just the flag it is about.
        bool ui = true, loading = false, paused = false, stopped_at_end = false;
        std::optional<ClipCellRef> loaded;
        std::optional<std::filesystem::path> video;
        bool playing = true, loops = false, decoder = true;
        std::vector<Duration> seeks;
        int pauses = 0, holds = 0, syncs = 0;
        bool fail_decoder = false;
    };
    // Four layers match the default layer count of the runtime and the size given to the schedule
    // below.
    std::vector<Layer> layers = std::vector<Layer>(4);
    // Keyed by scene, slot and layer, so the same cell can hold a different sequence on each
    // layer.
    std::map<std::tuple<size_t, size_t, size_t>, SharedSequence> bank;
    LaunchSchedule schedule{4};
    bool capture = false;
    int rebuilds = 0;

    Layer& at(size_t i) { return layers.at(i); }
    // Gives null beyond the last layer, which lets the flag getters read false there as the host
    // interface requires. The at accessor above throws instead, so a wrong index in a test shows
    // up at once.
    const Layer* get(LayerIndex l) const {
        return l.get() < layers.size() ? &layers[l.get()] : nullptr;
    }
    Layer* get(LayerIndex l) { return l.get() < layers.size() ? &layers[l.get()] : nullptr; }

    // Puts a sequence in a cell and launches it on the layer: the layer plays clip 0.
    void launch(size_t layer, ClipCellRef cell, SharedSequence q) {
        // The bank entry, the loaded cell and the playing path must agree before a playhead can
        // start. Setting all three makes the launch look finished; a test that needs an unfinished
        // one overwrites the path afterwards.
        bank[{cell.scene.get(), cell.slot.get(), layer}] = q;
        at(layer).loaded = cell;
        at(layer).video = q->first_path();
    }
    // Folds a layer the schedule does not know and a layer with nothing queued into one null
    // result, so tests compare against nullptr for both.
    const PendingLayerTrigger* trigger(size_t layer) const {
        const auto* t = schedule.trigger(LayerIndex(layer));
        return t && *t ? &**t : nullptr;
    }

    size_t layer_count() const override { return layers.size(); }
    bool capture_run_active() const override { return capture; }
    bool has_layer_ui(LayerIndex l) const override { return get(l) && get(l)->ui; }
    bool loading(LayerIndex l) const override { return get(l) && get(l)->loading; }
    bool paused(LayerIndex l) const override { return get(l) && get(l)->paused; }
    void set_paused(LayerIndex l, bool v) override {
        if (get(l)) get(l)->paused = v;
    }
    void set_stopped_at_end(LayerIndex l, bool v) override {
        if (get(l)) get(l)->stopped_at_end = v;
    }
    std::optional<ClipCellRef> loaded_cell(LayerIndex l) const override {
        return get(l) ? get(l)->loaded : std::nullopt;
    }
    SharedSequence sequence_for_layer(ClipCellRef cell, LayerIndex l) const override {
        // Holds the runtime to its promise to check the range before asking. A play-from request
        // for slot 8 or scene 4 that got this far would fail the test here.
        EXPECT_TRUE(cell.scene.is_within() && cell.slot.is_within());
        auto it = bank.find({cell.scene.get(), cell.slot.get(), l.get()});
        return it == bank.end() ? nullptr : it->second;
    }
    const std::filesystem::path* video_path(LayerIndex l) const override {
        return get(l) && get(l)->video ? &*get(l)->video : nullptr;
    }
    bool playing(LayerIndex l) const override { return get(l) && get(l)->playing; }
    bool decoder_loops(LayerIndex l) const override { return get(l) && get(l)->loops; }
    LaunchSchedule& launch_schedule() override { return schedule; }
    const LaunchSchedule& launch_schedule() const override { return schedule; }
    bool has_decoder(LayerIndex l) const override { return get(l) && get(l)->decoder; }
    base::Result<void> pause_decoder(LayerIndex l) override {
        get(l)->pauses++;
        // The call is counted before it fails, so a test can tell a failed pause from one that was
        // not attempted.
        if (get(l)->fail_decoder) return base::fail("decoder gone");
        return {};
    }
    base::Result<void> seek_decoder(LayerIndex l, Duration at, bool accurate) override {
        // The runtime's seeks have to be accurate ones, since an in-point is an exact place in the
        // media.
        EXPECT_TRUE(accurate);
        get(l)->seeks.push_back(at);
        if (get(l)->fail_decoder) return base::fail("decoder gone");
        return {};
    }
    void hold_pending_sequence_cut(LayerIndex l, ClipCellRef) override { get(l)->holds++; }
    void sync_standalone_decoder_layer(LayerIndex l) override { get(l)->syncs++; }
    void rebuild_from_runtime() override { rebuilds++; }
};

// Scene 0, slot 2: tests that replace a revision write straight to the bank key made of 0, 2 and
// the layer.
const ClipCellRef CELL{SceneIndex(0), SlotIndex(2)};
const Instant T0 = Instant::from_offset(Duration::from_secs(1000));

struct SequenceRuntimeTest : ::testing::Test {
    FakeHost host;
    SequenceRuntime runtime;
    // The time handed to the runtime. Some tests move it by hand and call the collecting step
    // alone, to look at time that is accounted but not yet applied to the playhead.
    Instant now = T0;

    // One update cycle's tick after `dt` seconds.
    void tick(double dt) {
        // Collecting must come before the tick, which moves the playhead by what was collected. A
        // step of zero seconds is useful too: it starts a playhead, or lets the runtime notice a
        // changed host, without any time passing.
        now = now + s(dt);
        runtime.collect_elapsed(host, now);
        runtime.apply_sequence_tick(host, now);
    }
    void message(const SequenceRequest& r) {
        // Time up to now is collected before the request is queued, so it still counts under the
        // state that held until then. Requests that do not take effect at once stay queued for the
        // next tick.
        runtime.collect_elapsed(host, now);
        runtime.requests_mut().push(r);
        if (runtime.requests().takes_effect_now()) runtime.apply_sequence_requests(host, now);
    }
    const LayerPlayback* playback(size_t layer = 0) { return runtime.playback(LayerIndex(layer)); }
};

// While the layer plays another path there is neither a playback nor a deadline; once the path
// matches, a tick is due now. The tick that starts the playhead does not count its own 0.1 s, so
// the position is zero. Position is sequence time while the seek is media time, hence position 0
// goes with a seek to 3 s, and that seek happens once.
TEST_F(SequenceRuntimeTest, StartsOnceTheLayerPlaysTheFirstClipAndSeeksToItsInPoint) {
    auto q = shared({clip("/a.mov", 5, {}, 3), clip("/b.mov", 5)});
    host.launch(0, CELL, q);
    host.at(0).video = "/other.mov";  // the launch has not opened the first clip yet
    tick(0.1);
    EXPECT_EQ(playback(), nullptr);
    EXPECT_EQ(runtime.next_sequence_deadline(host), std::nullopt);
    host.at(0).video = "/a.mov";
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::now());
    tick(0.1);
    ASSERT_NE(playback(), nullptr);
    EXPECT_EQ(playback()->playhead.position, Duration::zero());
    EXPECT_EQ(host.at(0).seeks, std::vector<Duration>{s(3)});
    tick(1);
    EXPECT_EQ(playback()->playhead.position, s(1));
    EXPECT_EQ(host.at(0).seeks.size(), 1u);
}

// A hold at 0 s stops the playhead in the tick that starts it. The 3 s spent waiting must not pile
// up as pending time, or GO would make the playhead jump; after GO a tick of 1 s leads to exactly
// 1 s.
TEST_F(SequenceRuntimeTest, HoldAtStartWaitsForGo) {
    host.launch(0, CELL, shared({clip("/a.mov", 5, {s(0)}), clip("/b.mov", 5)}));
    tick(0.1);
    ASSERT_TRUE(playback()->playhead.held);
    tick(3);
    EXPECT_EQ(playback()->playhead.position, Duration::zero());
    EXPECT_EQ(playback()->pending, Duration::zero());
    EXPECT_EQ(runtime.next_sequence_deadline(host), std::nullopt);
    message(SequenceRequestGo{});  // applied at once, no tick needed
    EXPECT_FALSE(playback()->playhead.held);
    EXPECT_EQ(host.trigger(0), nullptr);  // clip 0 keeps running from its in-point
    tick(1);
    EXPECT_EQ(playback()->playhead.position, s(1));
}

TEST_F(SequenceRuntimeTest, PreloadsWithinTheLeadThenCuts) {
    host.launch(0, CELL, shared({clip("/a.mov", 5), clip("/b.mov", 5, {}, 2, 0.5)}));
    tick(0);  // starts
    auto due = runtime.next_sequence_deadline(host);
    ASSERT_TRUE(due && due->instant());
    // The cut is at 5 s and the preload lead is 1.5 s, so the next tick is due at 3.5 s.
    EXPECT_EQ(*due->instant(), T0 + s(3.5));
    tick(3.4);
    EXPECT_EQ(host.trigger(0), nullptr);
    tick(0.1);
    ASSERT_NE(host.trigger(0), nullptr);
    EXPECT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequencePreload);
    EXPECT_EQ(host.trigger(0)->cue, (SequenceCue{s(2), s(0.5)}));
    EXPECT_EQ(host.trigger(0)->cell, CELL);
    EXPECT_EQ(host.trigger(0)->source, ResolvedCellSource(ResolvedCellSourceMedia{"/b.mov"}));
    // With the preload queued, the next thing to wait for is the cut itself at 5 s.
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::at(T0 + s(5)));
    host.schedule.cancel_trigger(LayerIndex(0));  // the preload is queued again on every tick
    // The clock reads 4.5 s here, still inside the preload window, so the cancelled preload comes
    // back. The next half second reaches the cut at 5 s and the same cue turns into a cut.
    tick(1);
    EXPECT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequencePreload);
    tick(0.5);
    EXPECT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequenceCut);
    EXPECT_EQ(host.trigger(0)->cue, (SequenceCue{s(2), s(0.5)}));
}

// A queued operator launch must survive both the preload window, entered at 4 s, and the cut at 5
// s. The playhead still runs on to 6 s; just the triggers give way.
TEST_F(SequenceRuntimeTest, OperatorLaunchTakesPrecedence) {
    host.launch(0, CELL, shared({clip("/a.mov", 5), clip("/b.mov", 5)}));
    tick(0);
    PendingLayerTrigger launch{.kind = PendingTriggerKind::Launch,
                               .cue = {},
                               .source = ResolvedCellSourceMedia{"/x.mov"},
                               .due = T0 + s(10),
                               .cell = ClipCellRef{SceneIndex(0), SlotIndex(5)}};
    host.schedule.queue_trigger(LayerIndex(0), launch);
    tick(4);
    tick(2);  // across the cut
    EXPECT_EQ(*host.trigger(0), launch);
    EXPECT_EQ(playback()->playhead.position, s(6));
}

TEST_F(SequenceRuntimeTest, PausedLayerDropsItsCueAndCountsNoTime) {
    host.launch(0, CELL, shared({clip("/a.mov", 5), clip("/b.mov", 5)}));
    tick(0);
    tick(4);
    ASSERT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequencePreload);
    host.at(0).paused = true;
    // A paused layer must not cut, so the queued preload has to be withdrawn and a tick is due at
    // once. After that the layer needs no tick until something changes.
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::now());  // the cue must go
    tick(0.2);
    EXPECT_EQ(host.trigger(0), nullptr);
    tick(30);
    EXPECT_EQ(playback()->playhead.position, s(4));
    EXPECT_EQ(runtime.next_sequence_deadline(host), std::nullopt);
    host.at(0).paused = false;
    // The playhead stands at 4 s, past the 3.5 s where preloading begins, and its cue was dropped
    // on pausing. The cue is overdue, so the deadline is now rather than the cut at 5 s.
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::now());  // the preload is missing
    tick(0.1);
    EXPECT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequencePreload);
    EXPECT_EQ(playback()->playhead.position, s(4.1));
}

// The 3 s tick overshoots the 2 s clip, and the end work (hold the pending cut, pause, sync,
// rebuild) runs in that tick. Later ticks still find the playhead ended, so the counters staying
// at 1 show that the end is handled once.
TEST_F(SequenceRuntimeTest, EndWithoutLoopFinishesOnce) {
    host.launch(0, CELL, shared({clip("/a.mov", 2)}));
    tick(0);
    tick(3);
    EXPECT_TRUE(playback()->playhead.ended);
    EXPECT_EQ(host.at(0).holds, 1);
    EXPECT_EQ(host.at(0).pauses, 1);
    EXPECT_EQ(host.at(0).syncs, 1);
    EXPECT_TRUE(host.at(0).stopped_at_end);
    EXPECT_EQ(host.rebuilds, 1);
    EXPECT_EQ(runtime.next_sequence_deadline(host), std::nullopt);
    tick(1);
    tick(1);
    EXPECT_EQ(host.at(0).pauses, 1);
    EXPECT_EQ(host.rebuilds, 1);
    // A restart brings it back to the start, cutting into clip 0 again.
    message(SequenceRequestRestart{LayerIndex(0)});
    EXPECT_FALSE(playback()->playhead.ended);
    EXPECT_FALSE(host.at(0).stopped_at_end);
    // Restarting needs a cut even into clip 0, because the decoder was paused at the end. This
    // differs from GO at a starting hold, where clip 0 carries on and nothing is queued.
    tick(0.1);
    EXPECT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequenceCut);
}

// The in-point of 1 s makes the start seek, so the decoder fails at the start as well as at the
// end. Neither failure may lose the playback or keep the layer from being marked as stopped at its
// end.
TEST_F(SequenceRuntimeTest, DecoderFailureAtTheEndIsLoggedAndTheEndStillHolds) {
    host.at(0).fail_decoder = true;
    host.launch(0, CELL, shared({clip("/a.mov", 2, {}, 1)}));
    tick(0);
    tick(3);
    EXPECT_TRUE(host.at(0).stopped_at_end);
    EXPECT_NE(playback(), nullptr);
}

// The edit shortens clip 0 from 5 s to 3 s while the playhead is at 2 s. The half second collected
// next is applied under the old revision, giving 2.5 s, and then the new one is adopted. One more
// second reaches 3.5 s, which is past the new cut at 3 s.
TEST_F(SequenceRuntimeTest, EditedRevisionIsAdoptedAtItsPosition) {
    auto q = shared({clip("/a.mov", 5), clip("/b.mov", 5)});
    host.launch(0, CELL, q);
    tick(0);
    tick(2);
    auto edited = share(*q->edited(SequenceEditSetLength{0, s(3)}));
    host.bank[{0, 2, 0}] = edited;
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::now());
    // Time accounted before the change runs under the old revision.
    now = now + s(0.5);
    runtime.collect_elapsed(host, now);
    runtime.reconcile_clock_policies(host);
    EXPECT_EQ(playback()->sequence, edited);
    EXPECT_EQ(playback()->playhead.position, s(2.5));
    tick(1);
    EXPECT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequenceCut);  // 3.5 s is past the new cut
}

// An edit that moves the clip under the playhead (an Undo of a reorder, say)
// cuts to the playhead's place in that clip, running or held at a hold; one
// that leaves it where it was cuts nothing.
struct EditUnderThePlayhead {
    const char* name;
    double run;  // seconds into red, 4 s after the sequence's start
    std::vector<SequenceClip> edited;
    std::optional<double> cut_at;  // into the red clip
    bool held;
};
// Red's hold lies 5 s into the clip, so after the 4 s of yellow it falls at 9 s of the sequence.
const SequenceClip RED = clip("/red.mov", 10, {s(5)});
const SequenceClip YELLOW = clip("/yellow.mov", 4, {}, 0, 2);
const SequenceClip FASTER_YELLOW = clip("/yellow.mov", 4, {}, 0, 1);

struct SequenceEditTest : SequenceRuntimeTest,
                          ::testing::WithParamInterface<EditUnderThePlayhead> {};

TEST_P(SequenceEditTest, AnEditUnderThePlayheadCutsToItsPlaceInTheClip) {
    const auto& c = GetParam();
    host.launch(0, CELL, shared({YELLOW, RED, FASTER_YELLOW}));
    tick(0);
    // Cancelling each trigger after it is checked matters: whatever is found after the edit must
    // then have been queued by the edit.
    tick(4.5);  // into red: cut to its start
    ASSERT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequenceCut);
    ASSERT_EQ(host.trigger(0)->cue.start, Duration::zero());
    host.schedule.cancel_trigger(LayerIndex(0));
    // The clock already stands 0.5 s into red. A run of 2 leads to 6 s of the sequence; a run of 7
    // would lead to 11 s, but the hold stops the playhead at 9 s.
    tick(c.run - 0.5);
    host.schedule.cancel_trigger(LayerIndex(0));
    host.bank[{0, 2, 0}] = shared(c.edited);
    tick(0);
    const auto* trigger = host.trigger(0);
    // The playhead keeps its sequence position over the edit. With red moved to the front,
    // position 6 s lies 6 s into red instead of 2 s, so the layer must cut there; at the hold, 9 s
    // lies 9 s into red and the playhead stays held. In the third case red still begins at 4 s, so
    // no cut is due.
    if (c.cut_at) {
        ASSERT_NE(trigger, nullptr);
        EXPECT_EQ(trigger->kind, PendingTriggerKind::SequenceCut);
        EXPECT_EQ(trigger->cue.start, s(*c.cut_at));
        EXPECT_EQ(media_path_of(trigger->source)->filename(), "red.mov");
    } else {
        EXPECT_TRUE(!trigger || trigger->kind != PendingTriggerKind::SequenceCut);
    }
    EXPECT_EQ(playback()->playhead.held, c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SequenceEditTest,
    ::testing::Values(
        EditUnderThePlayhead{"ReorderUndoneWhileRedRuns", 2, {RED, YELLOW}, 6, false},
        EditUnderThePlayhead{"ReorderUndoneWhileRedWaitsAtItsHold", 7, {RED, YELLOW}, 9, true},
        EditUnderThePlayhead{
            "TheOtherClipEdited", 2, {YELLOW, RED, FASTER_YELLOW}, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequenceRuntimeTest, StopAndRebinding) {
    host.launch(0, CELL, shared({clip("/a.mov", 5), clip("/b.mov", 5)}));
    tick(0);
    message(SequenceRequestStop{LayerIndex(0)});
    EXPECT_NE(playback(), nullptr);  // a stop waits for the tick
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::now());
    // Another cell is launched: a plain clip.
    host.at(0).loaded = ClipCellRef{SceneIndex(0), SlotIndex(3)};
    host.at(0).video = "/plain.mov";
    tick(0.1);
    EXPECT_EQ(playback(), nullptr);

    // Loading another cell without a stop unbinds the playback and drops its cue.
    host.launch(1, CELL, shared({clip("/a.mov", 5), clip("/b.mov", 5)}));
    tick(0);
    tick(4);
    ASSERT_NE(host.trigger(1), nullptr);
    host.at(1).loaded = ClipCellRef{SceneIndex(1), SlotIndex(0)};
    // The cue is taken away by hand, so the deadline below can come only from the playback that no
    // longer matches the loaded cell.
    host.schedule.cancel_trigger(LayerIndex(1));
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::now());
    tick(0.1);
    EXPECT_EQ(playback(1), nullptr);
}

// The first three requests name a slot out of range, a scene out of range and a cell without a
// sequence. A refused request must leave the pause and the position untouched. The valid one also
// resumes the paused layer.
TEST_F(SequenceRuntimeTest, PlayFromChecksTheCellAndCutsUnderThePosition) {
    auto q = shared({clip("/a.mov", 5), clip("/b.mov", 5, {}, 1)});
    host.launch(0, CELL, q);
    tick(0);
    host.at(0).paused = true;
    message(SequenceRequestPlayFrom{LayerIndex(0), ClipCellRef{SceneIndex(0), SlotIndex(8)}, s(7)});
    message(SequenceRequestPlayFrom{LayerIndex(0), ClipCellRef{SceneIndex(4), SlotIndex(0)}, s(7)});
    message(SequenceRequestPlayFrom{LayerIndex(0), ClipCellRef{SceneIndex(0), SlotIndex(1)}, s(7)});
    EXPECT_TRUE(host.at(0).paused);
    EXPECT_EQ(playback()->playhead.position, Duration::zero());
    message(SequenceRequestPlayFrom{LayerIndex(0), CELL, s(7)});
    EXPECT_FALSE(host.at(0).paused);
    EXPECT_EQ(host.trigger(0)->kind, PendingTriggerKind::SequenceCut);
    // Clip 1 begins at 5 s of the sequence, so position 7 s is 2 s into it.
    EXPECT_EQ(host.trigger(0)->cue.start, s(3));  // in-point 1 s + 2 s into clip 1
    EXPECT_EQ(playback()->playhead.clip, 1u);
    // Requests for layers beyond the runtime are dropped.
    runtime.requests_mut().push(SequenceRequestStop{LayerIndex(9)});
    EXPECT_FALSE(runtime.requests().has_layer_request(LayerIndex(9)));
}

TEST_F(SequenceRuntimeTest, DeadlineIsTheEarliestLayerAndNoneWhenAllHeld) {
    host.launch(0, CELL, shared({clip("/a.mov", 5), clip("/b.mov", 5)}));
    host.launch(1, CELL, shared({clip("/c.mov", 5, {s(1)})}));
    tick(0);
    tick(1);  // layer 0 at 1 s: preload window opens at 3.5 s; layer 1 held at 1 s
    EXPECT_TRUE(playback(1)->playhead.held);
    tick(2.5);
    // Layer 0 is at 3.5 s with its preload queued, so its cut at 5 s is 1.5 s away. Layer 1 is
    // held and adds no deadline.
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::at(now + s(1.5)));
    tick(0.7);  // the cut is 0.8 s away
    EXPECT_EQ(runtime.next_sequence_deadline(host), TickNeed::at(now + s(0.8)));
    SequenceRuntime held_only;
    FakeHost h2;
    h2.launch(0, CELL, shared({clip("/c.mov", 5, {s(0)})}));
    held_only.apply_sequence_tick(h2, now);
    EXPECT_TRUE(held_only.playback(LayerIndex(0))->playhead.held);
    EXPECT_EQ(held_only.next_sequence_deadline(h2), std::nullopt);
    // During a capture run GO has no effect, so a pending GO must not ask for a tick either. It is
    // still taken by the next tick, otherwise it would release the hold once the capture was over.
    h2.capture = true;
    held_only.requests_mut().push(SequenceRequestGo{});
    EXPECT_EQ(held_only.next_sequence_deadline(h2), std::nullopt);
    held_only.apply_sequence_tick(h2, now);  // GO is consumed without effect
    EXPECT_TRUE(held_only.playback(LayerIndex(0))->playhead.held);
    EXPECT_FALSE(held_only.requests().go());
}

// The view has to include collected time the playhead has not taken yet: 1 s applied plus 0.5 s
// pending gives 1.5 s. The hold at 3 s is therefore reached 1.5 s from now. Pausing stops the
// clock at that same position.
TEST_F(SequenceRuntimeTest, EditorViewClock) {
    host.launch(0, CELL, shared({clip("/a.mov", 5, {s(3)})}));
    tick(0);
    tick(1);
    now = now + s(0.5);
    runtime.collect_elapsed(host, now);
    auto view = runtime.playback_view(host, LayerIndex(0));
    ASSERT_TRUE(view && view->clock.running);
    EXPECT_EQ(view->clock.position_at(now), s(1.5));
    EXPECT_EQ(view->clock.instant_at(s(3)), now + s(1.5));
    host.at(0).paused = true;
    view = runtime.playback_view(host, LayerIndex(0));
    EXPECT_FALSE(view->clock.running);
    EXPECT_EQ(view->clock.position, s(1.5));
    EXPECT_EQ(runtime.playback_view(host, LayerIndex(2)), std::nullopt);
}

// A preload matches when kind, cue, cell and media path all agree with the upcoming cut; having
// neither a cut nor a trigger also counts as a match. The good trigger's path ends in a slash, so
// path comparison must ignore a trailing separator.
TEST(SequenceRuntime, PreloadMatches) {
    auto q = shared({clip("/a.mov", 5), clip("/b.mov", 5, {}, 1, 0.5)});
    LayerPlayback pb{.playhead = {},
                     .accounted_at = T0,
                     .pending = {},
                     .sequence = q,
                     .cell = CELL,
                     .looping = false,
                     .ended_seen = false};
    const SequenceCut cut{1, {s(1), s(0.5)}};
    PendingLayerTrigger good{.kind = PendingTriggerKind::SequencePreload,
                             .cue = cut.cue,
                             .source = ResolvedCellSourceMedia{"/b.mov/"},
                             .due = T0,
                             .cell = CELL};
    EXPECT_TRUE(preload_matches(nullptr, std::nullopt, pb));
    EXPECT_TRUE(preload_matches(&good, cut, pb));
    EXPECT_FALSE(preload_matches(&good, std::nullopt, pb));
    EXPECT_FALSE(preload_matches(nullptr, cut, pb));
    // Changes one field of a matching trigger at a time, so each failure below is down to that
    // field alone.
    auto differ = [&](auto change) {
        PendingLayerTrigger t = good;
        change(t);
        return preload_matches(&t, cut, pb);
    };
    EXPECT_FALSE(differ([](PendingLayerTrigger& t) { t.kind = PendingTriggerKind::SequenceCut; }));
    EXPECT_FALSE(differ([](PendingLayerTrigger& t) { t.cue.fade = s(0); }));
    EXPECT_FALSE(differ([](PendingLayerTrigger& t) { t.cell.slot = SlotIndex(0); }));
    EXPECT_FALSE(
        differ([](PendingLayerTrigger& t) { t.source = ResolvedCellSourceMedia{"/a.mov"}; }));
    EXPECT_FALSE(preload_matches(&good, SequenceCut{7, cut.cue}, pb));  // no such clip

    LayerModel layer;
    layer.video_path = "/a.mov";
    // Starting needs the first clip's path on a layer that is playing, not loading and not paused.
    // Each following check breaks one of these conditions.
    EXPECT_TRUE(sequence_can_start(layer, false, false, *q));
    EXPECT_FALSE(sequence_can_start(layer, true, false, *q));
    EXPECT_FALSE(sequence_can_start(layer, false, true, *q));
    layer.playing = false;
    EXPECT_FALSE(sequence_can_start(layer, false, false, *q));
    layer.playing = true;
    layer.video_path = "/b.mov";
    EXPECT_FALSE(sequence_can_start(layer, false, false, *q));
}

// With looping on, 3 s in a 2 s sequence wraps to 1 s. The time has to be applied before the new
// rule is taken over; in the other order the playhead would stop at its end. Nothing stays pending
// afterwards.
TEST_F(SequenceRuntimeTest, LoopChangeAppliesTimeUnderTheOldRule) {
    host.at(0).loops = true;
    host.launch(0, CELL, shared({clip("/a.mov", 2)}));
    tick(0);
    now = now + s(3);  // wraps while looping
    runtime.collect_elapsed(host, now);
    host.at(0).loops = false;
    runtime.reconcile_clock_policies(host);
    EXPECT_FALSE(playback()->looping);
    EXPECT_TRUE(playback()->playhead.wrapped);
    EXPECT_EQ(playback()->playhead.position, s(1));
    EXPECT_EQ(playback()->pending, Duration::zero());
}

TEST(SequenceEditor, Controls) {
    SequenceEditorState st;
    struct Step {
        SequenceEditorControl control;
        std::optional<float> zoom;
    };
    // An absent zoom means fit. From there the first step in either direction lands on the default
    // of 20 rather than scaling the fitted value; a further step in gives 30.
    const Step steps[] = {
        {SequenceEditorZoomIn{}, 20.0f},
        {SequenceEditorZoomIn{}, 30.0f},
        {SequenceEditorFit{}, std::nullopt},
        {SequenceEditorZoomOut{}, 20.0f},
    };
    for (const auto& step : steps) {
        apply_editor_control(st, step.control);
        EXPECT_EQ(st.zoom, step.zoom);
    }
    // A step that would pass a limit stops on it: 400 at the top and 2 at the bottom.
    st.zoom = 300.0f;
    apply_editor_control(st, SequenceEditorZoomIn{});
    EXPECT_EQ(st.zoom, 400.0f);
    st.zoom = 2.5f;
    apply_editor_control(st, SequenceEditorZoomOut{});
    EXPECT_EQ(st.zoom, 2.0f);

    apply_editor_control(st, SequenceEditorSelect{TimelineSelectionHold{1, 0}});
    apply_editor_control(st, SequenceEditorSetCursor{s(4)});
    apply_editor_control(st, SequenceEditorToggleBeatGrid{});
    EXPECT_TRUE(st.beat_grid);
    // A loaded cell in scene 1 opens nothing while scene 0 is on show. Following the loaded cell
    // keeps the cursor, whereas opening a cell explicitly clears the selection and returns the
    // cursor to zero.
    open_editor_on_loaded_cell(st, ClipCellRef{SceneIndex(1), SlotIndex(6)}, SceneIndex(0));
    EXPECT_EQ(st.open_slot, std::nullopt);
    open_editor_on_loaded_cell(st, ClipCellRef{SceneIndex(0), SlotIndex(6)}, SceneIndex(0));
    EXPECT_EQ(st.open_slot, SlotIndex(6));
    EXPECT_EQ(st.cursor, s(4));  // kept
    apply_editor_control(st, SequenceEditorOpenCell{SlotIndex(3)});
    EXPECT_EQ(st.open_slot, SlotIndex(3));
    EXPECT_EQ(st.selection, TimelineSelection(TimelineSelectionNone{}));
    EXPECT_EQ(st.cursor, Duration::zero());

    // A 4 s sequence is fitted as if it were 10 s long, giving 800 / 10 = 80, while 40 s gives 800
    // / 40 = 20. A width of 0 counts as 1, so 1 / 20 = 0.05 and the zoom stays above zero.
    EXPECT_EQ(fit_zoom(800, s(4)), 80.0f);
    EXPECT_EQ(fit_zoom(800, s(40)), 20.0f);
    EXPECT_EQ(fit_zoom(0, s(20)), 0.05f);
}

}  // namespace
}  // namespace vantrel::core::app
