/*
 * Steps a layer runtime through live connects, losses, faults and retries, and checks the status,
 * the connect count and the tick schedule after each step. `ScriptedFactory` gives the answer set
 * for a source's URI on the connect worker, and `LiveTest` hands it to the runtime and drives
 * layer 0 with a clock that moves only when a test moves it. Worker and test share the scripted
 * state, so its maps are guarded by a mutex. `CannedReceivers` stands one level lower, behind the
 * real factory, to check opt-in, refusal and the order in which they are asked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "ui/runtime/runtime_test_fixture.h"

namespace vantrel::ui::runtime {
namespace {

using base::Duration;
using base::LayerIndex;
using core::app::LiveInputSource;
using testing::FakeDecoder;
using testing::FakeDecoderLog;
using testing::RuntimeTest;
using K = values::LiveInputStatus::Kind;
using E = LiveConnectError::Kind;
namespace video = media::video;

// A 2 by 2 RGBA picture, hence 2 × 2 × 4 = 16 bytes. With `playing` false it still carries its
// pixels, which is what a frozen or quiet source looks like to the runtime.
video::VideoDecoderSnapshot picture(bool playing) {
    video::VideoDecoderSnapshot s;
    video::VideoFrame f;
    f.pixels = video::SharedBytes::from_vector(std::vector<uint8_t>(16, 7));
    f.width = 2;
    f.height = 2;
    s.payload = video::VideoSnapshotPayload::Rgba(std::move(f));
    s.playing = playing;
    return s;
}

// A factory whose answer per source the test sets; it counts its connects and
// keeps the logs of the backends it made.
struct ScriptedFactory {
    // Held by shared pointer because the factory handed to the runtime keeps using it from worker
    // threads, independently of the `ScriptedFactory` object.
    struct State {
        std::mutex mutex;
        std::map<std::string, std::function<LiveConnectResult()>> answers;
        std::map<std::string, int> connects;
        // The logs outlive their backends, so a test can still ask when and where one was
        // destroyed.
        std::vector<std::shared_ptr<FakeDecoderLog>> backends;
        // Plain pointers into decoders the runtime owns: use one only while its backend is still
        // installed.
        std::vector<FakeDecoder*> fakes;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    LiveBackendFactory factory() const {
        return [s = state](const LiveInputSource& source) -> LiveConnectResult {
            std::function<LiveConnectResult()> answer;
            {
                std::lock_guard lock(s->mutex);
                ++s->connects[source.to_uri()];
                // The answer is copied under the lock and run after it is released. A backend
                // answer takes the same mutex itself, and a gated one may block for long. A source
                // with no answer yet gets an empty function here, which reads as NotConfigured
                // below.
                answer = s->answers[source.to_uri()];
            }
            if (!answer) return std::unexpected(LiveConnectError{E::NotConfigured, {}});
            return answer();
        };
    }
    void answer(const LiveInputSource& source, LiveConnectError error) {
        std::lock_guard lock(state->mutex);
        // Replaces any earlier answer for the source, so a test can change what the next connect
        // gets while the current backend stays as it is.
        state->answers[source.to_uri()] = [error] {
            return LiveConnectResult(std::unexpected(error));
        };
    }
    // Connects give a backend that shows a picture at once.
    void answer_backend(const LiveInputSource& source, testing::FakeDecoderScript script = {}) {
        std::lock_guard lock(state->mutex);
        // The answer is kept in the state it writes to: a weak reference, or
        // the two would keep each other alive.
        state->answers[source.to_uri()] = [weak = std::weak_ptr<State>(state),
                                           script]() -> LiveConnectResult {
            auto s = weak.lock();
            if (!s)
                return std::unexpected(LiveConnectError{E::Failed, "the test's factory is gone"});
            auto log = std::make_shared<FakeDecoderLog>();
            auto backend = std::make_unique<FakeDecoder>(script, log);
            backend->set_snapshot(picture(true));
            std::lock_guard lock(s->mutex);
            s->backends.push_back(log);
            // The pointer has to be taken before ownership passes to the `VideoDecoder` on the
            // next line.
            s->fakes.push_back(backend.get());
            return video::VideoDecoder(std::move(backend));
        };
    }
    int connects(const LiveInputSource& source) const {
        std::lock_guard lock(state->mutex);
        // A source that was never connected reads as 0, because the lookup creates its entry.
        return state->connects[source.to_uri()];
    }
};

class LiveTest : public RuntimeTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, since the runtime must exist before it can be given a
        // factory.
        RuntimeTest::SetUp();
        runtime->set_live_backend_factory(scripted.factory());
    }
    // One cycle for layer 0, then waits for the connect it started and takes
    // its result in the next cycle.
    void cycle_and_settle() {
        // Read before the cycle: the worker may answer and wake the loop before the sync has even
        // returned, and a count taken later would wait for a wake that has already happened.
        const int before = wakes;
        runtime->sync_layer_at(LayerIndex(0), model, ui, now);
        // If the cycle started no connect, there is nothing to wait for and no second cycle runs,
        // so tests can also use this to show that nothing was tried.
        if (runtime->layers()[0].pending_live_connect) {
            ASSERT_TRUE(wait_wakes(before + 1));
            runtime->sync_layer_at(LayerIndex(0), model, ui, now);
        }
    }
    // Layer 0 plays `src` through a backend that answers at once.
    void play_live_on_layer_0(const LiveInputSource& src) {
        model.layers[0].live_source = src;
        scripted.answer_backend(src);
        cycle_and_settle();
    }
    std::optional<values::LiveInputStatus> status() const { return ui.layers[0].live_status; }
    LiveInputTickSchedule schedule() {
        const auto& m = model.layers[0];
        // A layer without a wish passes null, as the runtime expects, and not an empty source.
        return runtime->live_input_tick_schedule(
            LayerIndex(0), m.live_source ? &*m.live_source : nullptr, &ui.layers[0]);
    }

    ScriptedFactory scripted;
};

// Each row is one kind of connect error. Just the absent sender is tried again by itself; the
// other two are terminal, mark the clip as failed and leave the schedule idle.
TEST_F(LiveTest, ConnectOutcomesAndTheirRetries) {
    struct Case {
        const char* name;
        LiveConnectError error;
        values::LiveInputStatus status;
        bool retried_after_2s;
        bool clip_failure;
    };
    const Case cases[] = {
        {"no sender", {E::NoSender, {}}, {K::WaitingForSender, {}}, true, false},
        {"not configured", {E::NotConfigured, {}}, {K::Unavailable, {}}, false, true},
        {"failed",
         {E::Failed, "bind: address in use"},
         {K::Error, "bind: address in use"},
         false,
         true},
    };
    const LiveInputSource src = LiveInputSource::ndi("Stage Cam");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        // Fresh state for each row, so the connect counts start at 0. The runtime has to be given
        // the factory again, because an earlier one would still point to the old state.
        scripted = {};
        runtime->set_live_backend_factory(scripted.factory());
        ui = values::RuntimeUi{std::vector<values::RuntimeLayerUi>(4)};
        ui.layers[0].loaded_cell = core::app::ClipCellRef{};
        model.layers[0].live_source = src;
        scripted.answer(src, c.error);

        cycle_and_settle();
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(ui.layers[0].live_clip_failure.has_value(), c.clip_failure);
        EXPECT_EQ(scripted.connects(src), 1);
        const LiveInputTickSchedule expected =
            c.retried_after_2s ? LiveInputTickSchedule{LiveInputTickSchedule::Kind::WakeAt,
                                                       now + LIVE_RETRY_INTERVAL}
                               : LiveInputTickSchedule{};
        EXPECT_EQ(schedule(), expected);

        // Checks both sides of the limit: 1999 ms after the attempt nothing may happen, and 1 ms
        // later, at exactly 2000 ms, the retry is due.
        now = now + Duration::from_millis(1999);
        cycle_and_settle();
        EXPECT_EQ(scripted.connects(src), 1);
        now = now + Duration::from_millis(1);
        cycle_and_settle();
        EXPECT_EQ(scripted.connects(src), c.retried_after_2s ? 2 : 1);
        EXPECT_EQ(status(), c.status);
    }
}

TEST_F(LiveTest, TheRetryFlagConnectsAtOnceOnlyOnceTheDeckSetConnecting) {
    const LiveInputSource src = LiveInputSource::camera("/dev/video0");
    model.layers[0].live_source = src;
    scripted.answer(src, {E::Failed, "device busy"});
    cycle_and_settle();
    ASSERT_EQ(status(), (values::LiveInputStatus{K::Error, "device busy"}));

    ui.layers[0].live_retry_requested = true;  // flag alone: the error stands
    // The terminal status blocks the connect although the flag is set, and the cycle uses the flag
    // up all the same.
    cycle_and_settle();
    EXPECT_EQ(scripted.connects(src), 1);
    EXPECT_FALSE(ui.layers[0].live_retry_requested);

    ui.layers[0].live_status =
        values::LiveInputStatus{K::Connecting, {}};  // the deck's retry action
    ui.layers[0].live_retry_requested = true;
    // Polling and not a wake at the retry time: the status is no longer terminal and the flag is
    // waiting to be picked up.
    EXPECT_EQ(schedule().kind, LiveInputTickSchedule::Kind::Polling);
    // The clock has not moved since the first attempt, so this connect shows that a retry skips
    // the interval.
    cycle_and_settle();
    EXPECT_EQ(scripted.connects(src), 2);
    EXPECT_FALSE(ui.layers[0].live_retry_requested);
}

TEST_F(LiveTest, AnInstalledBackendGoesLiveAndARetryAfterItsFailureConnectsAgain) {
    const LiveInputSource src = LiveInputSource::ndi("Stage Cam");
    ASSERT_NO_FATAL_FAILURE(play_live_on_layer_0(src));
    ASSERT_TRUE(installed(0));
    EXPECT_EQ(std::get<LiveInputSource>(installed(0)->source.value), src);
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Live, {}}));
    EXPECT_EQ(model.layers[0].live_source, src);
    EXPECT_EQ(schedule().kind, LiveInputTickSchedule::Kind::Polling);  // polled for pictures

    // The source froze: a terminal event turns the layer to an error...
    FakeDecoder* first = scripted.state->fakes.back();
    // The connection itself is not reported lost, so this is the case where the failed backend
    // stays installed.
    auto failed = picture(false);
    failed.terminal_event = video::VideoDecoderTerminalEvent("receiver stalled");
    first->set_snapshot(failed);
    cycle_and_settle();
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Error, "receiver stalled"}));
    // A second cycle over the same snapshot: the reconcile finds a terminal status and stops
    // there, so the error is not overwritten.
    cycle_and_settle();
    EXPECT_EQ(status(),
              (values::LiveInputStatus{K::Error, "receiver stalled"}));  // never "Live" on its own
    EXPECT_EQ(scripted.connects(src), 1);

    // ...and the deck's retry replaces the backend instead of trusting it.
    ui.layers[0].live_status = values::LiveInputStatus{K::Connecting, {}};
    ui.layers[0].live_retry_requested = true;
    // One cycle both drops the failed backend and starts the new connect; the helper then takes
    // the result.
    cycle_and_settle();
    EXPECT_EQ(scripted.connects(src), 2);
    ASSERT_TRUE(scripted.state->backends.front()->wait_destroyed());
    // The decoder must not be torn down on the thread that runs the cycles, where a slow shutdown
    // would hold up the layers.
    EXPECT_NE(scripted.state->backends.front()->destroyed_on, std::this_thread::get_id());
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Live, {}}));

    // A backend that failed and plays again by itself (a DMA-BUF input whose
    // frames import once more) is live, its failure gone, on the same connect.
    FakeDecoder* second = scripted.state->fakes.back();
    second->set_snapshot(failed);
    cycle_and_settle();
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Error, "receiver stalled"}));
    EXPECT_TRUE(ui.layers[0].video_status.fault);
    // No retry flag and no new status from the test here: the playing picture alone has to bring
    // the layer back, and the unchanged count below shows that the same backend did it.
    second->set_snapshot(picture(true));
    cycle_and_settle();
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Live, {}}));
    EXPECT_FALSE(ui.layers[0].video_status.fault);
    EXPECT_FALSE(ui.layers[0].playback_failure);
    EXPECT_EQ(scripted.connects(src), 2);
}

TEST_F(LiveTest, ALostSenderWaitsAndRemovingTheSourceClearsTheLayer) {
    const LiveInputSource src = LiveInputSource::dmabuf_socket("/run/user/0/frames.sock");
    ASSERT_NO_FATAL_FAILURE(play_live_on_layer_0(src));
    ASSERT_TRUE(installed(0));
    scripted.state->fakes.back()->set_connection_lost(true);
    scripted.answer(src, {E::NoSender, {}});
    // The clock still stands at the first attempt, so the retry time is 2 s away: the backend goes
    // in this cycle, but no connect starts.
    runtime->sync_layer_at(LayerIndex(0), model, ui, now);
    EXPECT_FALSE(installed(0));
    EXPECT_EQ(scripted.connects(src), 1);  // the next attempt waits for the retry interval
    EXPECT_EQ(status(), (values::LiveInputStatus{K::WaitingForSender, {}}));

    model.layers[0].live_source.reset();
    // No backend is installed any more at this point, so this also covers removing a source while
    // the layer is waiting for its sender.
    runtime->sync_layer_at(LayerIndex(0), model, ui, now);
    EXPECT_FALSE(status());
    EXPECT_FALSE(model.layers[0].playing);
    EXPECT_FALSE(model.layers[0].source_dimensions);
    EXPECT_EQ(schedule(), LiveInputTickSchedule{});
}

TEST_F(LiveTest, AQuietSenderWaitsOnItsConnectionAndAnUncapturableSourceFailsItsLayer) {
    const LiveInputSource src = LiveInputSource::camera("pipewire:yuy2-cam");
    ASSERT_NO_FATAL_FAILURE(play_live_on_layer_0(src));
    ASSERT_TRUE(installed(0));
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Live, {}}));

    // Bound and listening with its sender quiet: shown as waiting, kept.
    FakeDecoder* fake = scripted.state->fakes.back();
    // The snapshot set next still has its pixels, so the layer reads as waiting only if the
    // waiting state is asked before the picture.
    fake->set_waiting_for_sender(true);
    fake->set_snapshot(picture(false));
    runtime->sync_layer_at(LayerIndex(0), model, ui, now);
    EXPECT_EQ(status(), (values::LiveInputStatus{K::WaitingForSender, {}}));
    EXPECT_TRUE(installed(0));
    fake->set_waiting_for_sender(false);
    fake->set_snapshot(picture(true));
    runtime->sync_layer_at(LayerIndex(0), model, ui, now);
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Live, {}}));

    // Its capture ended on a fault no reconnect mends: the layer fails with
    // the reason and is not connected again until the operator retries.
    fake->set_terminal_event(video::VideoDecoderTerminalEvent("cannot be captured: no converter"));
    // Fault and lost connection come together. The fault has to win, or the layer would go on to
    // reconnect as it does for a lost sender.
    fake->set_connection_lost(true);
    // Each pass moves the clock a full interval, so a retry would be due every time. The first
    // pass drops the backend and records the error; the other two find nothing installed and must
    // be held back by the terminal status.
    for (int i = 0; i < 3; ++i) {
        now = now + LIVE_RETRY_INTERVAL;
        runtime->sync_layer_at(LayerIndex(0), model, ui, now);
        EXPECT_FALSE(runtime->layers()[0].pending_live_connect);
    }
    EXPECT_FALSE(installed(0));
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Error, "cannot be captured: no converter"}));
    EXPECT_EQ(ui.layers[0].video_status.fault, "Playback failed: cannot be captured: no converter");
    EXPECT_EQ(scripted.connects(src), 1);

    // Both the status and the flag are set, as in the other retry cases; the flag by itself would
    // leave the error standing.
    ui.layers[0].live_status = values::LiveInputStatus{K::Connecting, {}};
    ui.layers[0].live_retry_requested = true;
    cycle_and_settle();
    EXPECT_EQ(scripted.connects(src), 2);
    EXPECT_TRUE(installed(0));
}

TEST_F(LiveTest, ANewWishAbandonsTheConnectInFlight) {
    const LiveInputSource a = LiveInputSource::ndi("A");
    const LiveInputSource b = LiveInputSource::ndi("B");
    // The gate keeps the connect to A running inside its worker for as long as the test needs, so
    // the wish is certain to change while it is in flight.
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    {
        std::lock_guard lock(scripted.state->mutex);
        scripted.state->answers[a.to_uri()] = [&]() -> LiveConnectResult {
            std::unique_lock lock(gate_mutex);
            gate_cv.wait(lock, [&] { return open; });
            return std::unexpected(LiveConnectError{E::NoSender, {}});
        };
    }
    scripted.answer_backend(b);
    model.layers[0].live_source = a;
    // A plain sync and not the settling helper, which would wait here for an answer that cannot
    // come while the gate is closed.
    runtime->sync_layer_at(LayerIndex(0), model, ui, now);
    ASSERT_TRUE(runtime->layers()[0].pending_live_connect);
    EXPECT_EQ(schedule().kind, LiveInputTickSchedule::Kind::Idle);  // the worker wakes the loop

    model.layers[0].live_source = b;
    // This cycle abandons A and starts B. With A still held at the gate, the wake the helper waits
    // for is B's.
    cycle_and_settle();
    {
        std::lock_guard lock(gate_mutex);
        // Lets the abandoned worker run to its end so that it can be joined. Its late answer must
        // not reach the layer, which keeps showing B.
        open = true;
    }
    gate_cv.notify_all();
    EXPECT_EQ(std::get<LiveInputSource>(installed(0)->source.value), b);
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Live, {}}));
}

TEST_F(LiveTest, ALiveWishCancelsOnlyMediaOpensTheDeckDoesNotShowLoading) {
    // Gated, so the media open is still pending when the live wish arrives.
    opener->script("/m/slow.mp4", {.gated = true});
    ASSERT_TRUE(load(0, "/m/slow.mp4"));
    model.layers[0].live_source = LiveInputSource::ndi("A");
    // The reconcile is called directly, not through a whole sync, so that nothing but its own
    // decision can end the pending open.
    runtime->reconcile_live_status_and_connect(LayerIndex(0), model, ui, now);
    EXPECT_TRUE(runtime->layers()[0].pending_open);  // shown as loading: left alone

    // With the loading marks gone the open is no longer something the operator sees, and the live
    // wish may now withdraw it.
    ui.layers[0].clear_loading_work();
    runtime->reconcile_live_status_and_connect(LayerIndex(0), model, ui, now);
    EXPECT_FALSE(runtime->layers()[0].pending_open);
    opener->release("/m/slow.mp4");
}

TEST_F(LiveTest, TheCellALiveInputCameFromShowsLoadedOnceItsPictureArrives) {
    const LiveInputSource src = LiveInputSource::ndi("Stage Cam");
    const core::app::ClipCellRef cell{core::app::SceneIndex(2), core::app::SlotIndex(5)};
    core::app::ClipScenes scenes;
    scenes.slot_mut(cell)->set_layer_live_source(LayerIndex(0), src);
    ui.scenes = &scenes;
    // Set before the connect, because the install works out the origin cell from the layer's
    // loaded cell.
    ui.layers[0].loaded_cell = cell;
    ASSERT_NO_FATAL_FAILURE(play_live_on_layer_0(src));
    ASSERT_EQ(status(), (values::LiveInputStatus{K::Live, {}}));
    EXPECT_EQ(ui.layers[0].loaded_cell, cell);
    // The badge follows the first picture, not the connect: the fake backend has one ready, so
    // both happen in the same cycle here.
    EXPECT_EQ(scenes.slot(cell)->loaded_on_opt(LayerIndex(0)), true);

    // A cell that holds another source is not claimed.
    rebuild();
    runtime->set_live_backend_factory(scripted.factory());
    scenes.slot_mut(cell)->set_layer_live_source(LayerIndex(0), LiveInputSource::ndi("Other"));
    // Cleared by hand because the first half set it; otherwise the check at the end could not tell
    // an old badge from a new one.
    scenes.slot_mut(cell)->set_loaded_on(LayerIndex(0), false);
    model.layers[0].live_source = src;
    cycle_and_settle();
    EXPECT_FALSE(ui.layers[0].loaded_cell);
    EXPECT_NE(scenes.slot(cell)->loaded_on_opt(LayerIndex(0)), true);
}

TEST_F(LiveTest, ABackendThatDeliversIntoItsFrameSlotAsksForNoTicks) {
    const LiveInputSource src = LiveInputSource::dmabuf_socket("/run/user/0/frames.sock");
    model.layers[0].live_source = src;
    scripted.answer_backend(src, {.accepts_sink = true, .delivers_directly = true});
    cycle_and_settle();
    ASSERT_TRUE(installed(0));
    // The backend could deliver by itself, but with no slot claimed its pictures still have to be
    // polled for.
    EXPECT_EQ(schedule().kind, LiveInputTickSchedule::Kind::Polling);  // not attached yet
    render::program::LayerFrameSlot slot;
    runtime->claim_frame_slot(LayerIndex(0), slot);
    // Nothing but the claim has changed since the last check, so it alone turns polling into idle.
    EXPECT_EQ(schedule().kind, LiveInputTickSchedule::Kind::Idle);
}

TEST_F(LiveTest, AMediaLaunchReplacesALiveInput) {
    const LiveInputSource src = LiveInputSource::ndi("Stage Cam");
    ASSERT_NO_FATAL_FAILURE(play_live_on_layer_0(src));
    ASSERT_TRUE(installed(0));
    // Loading a clip takes away the live wish and installs the media decoder in the live one's
    // place.
    ASSERT_TRUE(load_installed(0, "/m/clip.mp4"));
    EXPECT_FALSE(model.layers[0].live_source);
    // This cycle runs with no live wish and a media file installed. The clean-up must touch live
    // backends only, so the clip has to survive it.
    runtime->sync_layer_at(LayerIndex(0), model, ui, now);
    ASSERT_TRUE(installed(0));
    EXPECT_EQ(std::get<std::filesystem::path>(installed(0)->source.value), "/m/clip.mp4");
    EXPECT_FALSE(status());
    EXPECT_TRUE(scripted.state->backends.front()->wait_destroyed());
    EXPECT_EQ(scripted.connects(src), 1);
}

// Receivers that answer each text as the test says and keep what they were
// asked. Connects run on the runtime's workers; the test reads between them.
struct CannedReceivers final : LiveReceivers {
    std::mutex mutex;
    std::map<std::string, LiveConnectError> answers;
    std::vector<std::string> asked;
    LiveConnectResult connect(const std::string& text) override {
        std::lock_guard lock(mutex);
        // Kept even for texts without an answer, so the list shows each call that got through to
        // the receivers.
        asked.push_back(text);
        auto it = answers.find(text);
        // An unlisted text gets a failure of its own kind of wording, so a call with an unexpected
        // text does not pass for one of the planned answers.
        return std::unexpected(it == answers.end() ? LiveConnectError{E::Failed, "unknown"}
                                                   : it->second);
    }
    void answer(const std::string& text, LiveConnectError error) {
        std::lock_guard lock(mutex);
        answers[text] = std::move(error);
    }
};

TEST(LiveBackendFactory, EachKindIsGatedRefusedAndAnsweredAsItsConnectorSays) {
    auto receivers = std::make_shared<CannedReceivers>();
    receivers->answers = {{"Stage", {E::NoSender, {}}},
                          {"Twice", {E::Failed, "multiple NDI sources named"}},
                          {"/dev/video0", {E::NotConfigured, {}}}};
    // Captures nothing, so the unary plus below can turn it into the plain function pointer that
    // the connector's `refuse` field holds.
    auto refuse_etc = [](const std::string& t) -> std::optional<std::string> {
        if (t.starts_with("/etc/")) return "Camera target " + t + " refused";
        return std::nullopt;
    };
    using Kind = core::app::LiveInputBackendKind;
    auto connectors = [&](bool on) {
        // Kinds not set below keep the defaults: not opted in, no refusal, no receivers. That is
        // the case of a kind the wiring leaves out.
        LiveKindConnectors k;
        k[size_t(Kind::Ndi)] = {on, nullptr, receivers};
        // Opted in, but this build carries no receivers of the kind.
        k[size_t(Kind::DmabufSocket)] = {on, nullptr, nullptr};
        k[size_t(Kind::Camera)] = {on, +refuse_etc, receivers};
        return k;
    };
    // Both factories share one set of receivers and differ in the opt-in alone, so a difference
    // between their answers comes from that gate.
    const auto on = live_backend_factory(connectors(true));
    const auto off = live_backend_factory(connectors(false));
    struct Case {
        LiveBackendFactory factory;
        LiveInputSource source;
        E kind;
        std::string text;
        bool asked;
    };
    const Case cases[] = {
        {on, LiveInputSource::ndi("Stage"), E::NoSender, "", true},
        {on, LiveInputSource::ndi("Twice"), E::Failed, "multiple NDI sources named", true},
        {on, LiveInputSource::camera("/dev/video0"), E::NotConfigured, "", true},
        // A refusal comes before the receivers are asked.
        {on, LiveInputSource::camera("/etc/passwd"), E::Failed, "Camera target /etc/passwd refused",
         false},
        {on, LiveInputSource::dmabuf_socket("/run/user/1000/frames.sock"), E::NotConfigured, "",
         false},
        // No connector at all for the kind.
        {on, LiveInputSource::spout("Resolume"), E::NotConfigured, "", false},
        {off, LiveInputSource::ndi("Stage"), E::NotConfigured, "", false},
        {off, LiveInputSource::camera("/etc/passwd"), E::NotConfigured, "", false},
        {default_live_backend_factory(), LiveInputSource::ndi("Stage"), E::NotConfigured, "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.to_uri());
        // The receivers are shared by all rows, so calls from the row before must not count for
        // this one.
        receivers->asked.clear();
        auto r = c.factory(c.source);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        // An empty expected text matches any string, so those rows check the kind alone.
        EXPECT_THAT(r.error().error, ::testing::HasSubstr(c.text));
        // Shows where the answer came from: a NotConfigured from the receivers leaves their text
        // in the list, while one from the gate leaves the list empty.
        EXPECT_EQ(receivers->asked,
                  c.asked ? std::vector{c.source.text()} : std::vector<std::string>{});
    }
}

TEST_F(LiveTest, AnAbsentSenderIsRetriedOnTheIntervalAndAMissingRuntimeIsNot) {
    auto receivers = std::make_shared<CannedReceivers>();
    const LiveInputSource source = LiveInputSource::dmabuf_socket("/run/vantrel-frames.sock");
    receivers->answer(source.text(), {E::NoSender, {}});
    LiveKindConnectors kinds;
    kinds[size_t(source.backend_kind())] = {true, nullptr, receivers};
    // Goes through the connectors and not the scripted factory, so the runtime and the real
    // factory are checked together.
    runtime->set_live_connectors(kinds);
    model.layers[0].live_source = source;
    cycle_and_settle();
    EXPECT_EQ(status(), (values::LiveInputStatus{K::WaitingForSender, {}}));
    EXPECT_EQ(schedule().kind, LiveInputTickSchedule::Kind::WakeAt);

    // The answer changes between two attempts, as when a runtime goes missing while the layer is
    // waiting for its sender.
    receivers->answer(source.text(), {E::NotConfigured, {}});
    // Exactly one interval, which makes the scheduled attempt due. Its answer is terminal, so the
    // schedule goes from a set wake time to idle and the retries end.
    now = now + LIVE_RETRY_INTERVAL;
    cycle_and_settle();
    EXPECT_EQ(status(), (values::LiveInputStatus{K::Unavailable, {}}));
    EXPECT_EQ(schedule().kind, LiveInputTickSchedule::Kind::Idle);
}

}  // namespace
}  // namespace vantrel::ui::runtime
