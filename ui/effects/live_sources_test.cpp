// The LIVE list through the loop's router: one pass at a time, merges that
// keep a failed backend's sources, stale answers dropped, the status the
// Sources dock shows, the camera autostart onto an empty first layer, and
// passes that find nothing new leaving the window as it is.

#include "ui/effects/live_sources.h"

#include <gtest/gtest.h>

#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/update/route.h"
#include "ui/update/update.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
using core::app::LiveInputSource;
using K = PlanStep::Kind;
using Status = values::LiveSourceDiscoveryStatus::Kind;

// An empty list here is still an answer and takes away what the backend had before.
values::LiveSourceBackendDiscovery found(const char* backend, std::vector<LiveInputSource> s) {
    return {backend, std::move(s)};
}
values::LiveSourceBackendDiscovery failed(const char* backend, const char* why) {
    return {backend, std::string(why)};
}

const auto NDI_A = LiveInputSource::ndi("A");
const auto NDI_B = LiveInputSource::ndi("B");
const auto CAM = LiveInputSource::camera("v4l2:/dev/v4l/by-path/platform-vivid.0-video-index0");
const auto CAM2 = LiveInputSource::camera("v4l2:/dev/video2");
const auto SOCK = LiveInputSource::dmabuf_socket("/run/user/0/in.sock");

// Calls the merge directly, without shell or loop. The expected lists also fix the order: answered
// backends as the answer has them, then whatever the silent ones had.
TEST(LiveSourcesMerge, KeepsWhatAFailedOrSilentBackendHadAndListsEachSourceOnce) {
    struct Case {
        const char* name;
        std::vector<LiveInputSource> current;
        values::LiveSourceDiscoveryOutcome outcome;
        std::vector<LiveInputSource> merged;
        std::vector<std::string> notices;
    };
    // An outcome is written as its backends followed by the notice for the whole pass, so closing
    // empty braces mean no such notice. In the first case the failed NDI stands before Camera in
    // the answer, which puts its two kept senders ahead of CAM.
    const std::vector<Case> cases = {
        {"NDI failed, one camera found",
         {NDI_A, NDI_B},
         {{failed("NDI", "NDI runtime missing"), found("Spout", {}), found("DMA-BUF Socket", {}),
           found("Camera", {CAM})},
          {}},
         {NDI_A, NDI_B, CAM},
         {"NDI: NDI runtime missing"}},
        {"an unplugged camera goes with the next answer",
         {CAM, CAM2},
         {{found("Camera", {CAM})}, {}},
         {CAM},
         {}},
        {"a failing camera backend keeps its cameras",
         {CAM},
         {{found("NDI", {NDI_A}), failed("Camera", "camera source discovery failed: x")}, {}},
         {NDI_A, CAM},
         {"Camera: camera source discovery failed: x"}},
        {"a sender reported twice is listed once",
         {},
         {{found("NDI", {NDI_A, NDI_B, NDI_A})}, {}},
         {NDI_A, NDI_B},
         {}},
        {"a backend missing from the answer keeps its sources",
         {SOCK, NDI_A},
         {{found("NDI", {NDI_B})}, {}},
         {NDI_B, SOCK},
         {}},
        {"a pass that failed as a whole changes nothing",
         {NDI_A, CAM},
         {{}, "discovery deadline elapsed"},
         {NDI_A, CAM},
         {"discovery deadline elapsed"}},
    };
    for (const auto& c : cases) {
        const auto r = merged_live_sources_after_discovery(c.current, c.outcome);
        EXPECT_EQ(r.sources, c.merged) << c.name;
        EXPECT_EQ(r.notices, c.notices) << c.name;
    }
}

// Drives refresh and completion messages by hand on one thread, with a fake pass. A pass runs when
// a test calls run, so a request can be held pending for as long as a test needs.
struct LiveSourcesFixture : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    LoopState loop;
    base::Instant now = base::Instant::now();
    int passes = 0;
    values::LiveSourceDiscoveryOutcome next;

    void SetUp() override {
        // next is read when the pass runs, not when the refresh is routed, so a test may set it
        // after taking the plan but before run.
        loop.live_source_discovery = [this] {
            ++passes;
            return next;
        };
    }
    StandaloneTaskPlan route(values::IcedMessage msg) {
        return update::route_step(*shell, loop, std::move(msg), now);
    }
    // Runs the pass the plan holds and returns its answer.
    values::IcedMessage run(const StandaloneTaskPlan& plan) {
        // Needs a plan that started a pass. The work runs right here, and its message still has to
        // be routed to take effect.
        const auto* off = plan.as<plan::OffExecutor>();
        EXPECT_NE(off, nullptr);
        return off->work();
    }
    const auto& status() const { return shell->ui.live_discovery.status; }
};

TEST_F(LiveSourcesFixture, OnePassAtATimeAndOnlyItsOwnAnswerIsApplied) {
    EXPECT_EQ(status().kind, Status::NotYet);
    auto plan = route(m::RefreshLiveSources{});
    ASSERT_EQ(plan_steps(plan), (std::vector<PlanStep>{{K::OffExecutor, "live-source-discovery"}}));
    EXPECT_EQ(status().kind, Status::FirstRunning);
    // A refresh while a pass runs does not stack another.
    EXPECT_TRUE(route(m::RefreshLiveSources{}).is_none());

    next = {{found("NDI", {NDI_A}), found("Camera", {CAM})}, {}};
    // The request stays pending until this message is routed, which is why a stale one can be
    // tried in between.
    auto answer = run(plan);
    // A stale token is ignored.
    route(m::LiveSourceDiscoveryCompleted{next, 99});
    EXPECT_TRUE(shell->ui.live_sources.empty());
    EXPECT_EQ(status().kind, Status::FirstRunning);

    route(std::move(answer));
    EXPECT_EQ(shell->ui.live_sources, (std::vector{NDI_A, CAM}));
    EXPECT_EQ(status().kind, Status::Finished);
    // The same answer again is a duplicate.
    route(m::LiveSourceDiscoveryCompleted{{{failed("NDI", "gone")}, {}}, 1});
    EXPECT_EQ(shell->ui.live_sources, (std::vector{NDI_A, CAM}));
    // The list alone could not tell: a failed NDI keeps NDI_A and the silent Camera keeps CAM, so
    // an applied duplicate would show only in the status.
    EXPECT_EQ(status().kind, Status::Finished);

    // The next pass fails for NDI: its sender stays, the status says why.
    plan = route(m::RefreshLiveSources{});
    next = {{failed("NDI", "NDI runtime missing"), found("Camera", {})}, {}};
    route(run(plan));
    // Camera answered with an empty list and loses CAM, while NDI failed and keeps NDI_A.
    EXPECT_EQ(shell->ui.live_sources, (std::vector{NDI_A}));
    EXPECT_EQ(status(),
              (values::LiveSourceDiscoveryStatus{Status::Degraded, "NDI: NDI runtime missing"}));
    EXPECT_EQ(passes, 2);
}

TEST_F(LiveSourcesFixture, OnlyAPassThatFindsSomethingNewChangesWhatTheWindowShows) {
    struct Step {
        const char* name;
        values::LiveSourceDiscoveryOutcome answer;
        bool refresh_shown;
        bool answer_shown;
    };
    // The steps build on one another, each merging into the list the last one left. When NDI
    // starts failing the list stays CAM and CAM2, so only the changed status makes that answer
    // shown; the same failure text again leaves the status equal and shows nothing.
    const std::vector<Step> steps = {
        {"the first pass shows that it runs", {{found("Camera", {CAM})}, {}}, true, true},
        {"the same camera again", {{found("Camera", {CAM})}, {}}, false, false},
        {"a camera plugged in", {{found("Camera", {CAM, CAM2})}, {}}, false, true},
        {"a backend starts failing",
         {{failed("NDI", "NDI runtime missing"), found("Camera", {CAM, CAM2})}, {}},
         false,
         true},
        {"it fails alike again",
         {{failed("NDI", "NDI runtime missing"), found("Camera", {CAM, CAM2})}, {}},
         false,
         false},
        {"a camera unplugged", {{found("NDI", {}), found("Camera", {CAM})}, {}}, false, true},
        {"nothing plugged in or out",
         {{found("NDI", {}), found("Camera", {CAM})}, {}},
         false,
         false},
    };
    // Goes through update rather than route_step, since the flag is cleared at the start of each
    // update; it is read once that has returned.
    auto shown = [&](values::IcedMessage msg) {
        auto plan = update::update(*shell, loop, std::move(msg));
        return std::pair{!loop.shown_unchanged, std::move(plan)};
    };
    for (const auto& step : steps) {
        next = step.answer;
        auto [refresh_shown, plan] = shown(m::RefreshLiveSources{});
        EXPECT_EQ(refresh_shown, step.refresh_shown) << step.name;
        auto answer = run(plan);
        // Another's answer changes nothing, whatever it holds.
        EXPECT_FALSE(
            shown(m::LiveSourceDiscoveryCompleted{{{found("NDI", {NDI_A})}, {}}, 999}).first)
            << step.name;
        EXPECT_EQ(shown(std::move(answer)).first, step.answer_shown) << step.name;
    }
    // NDI_A came only with the foreign token, so its absence shows that none of those answers was
    // merged.
    EXPECT_EQ(shell->ui.live_sources, (std::vector{CAM}));
    // Any other message is shown.
    shown(m::RefreshLiveSources{});
    // The refresh just before left shown_unchanged true, so this holds only if the flag is reset
    // for the next message.
    EXPECT_TRUE(shown(m::Help{}).first);
}

TEST_F(LiveSourcesFixture, WithoutAPassNothingStarts) {
    // An empty std::function tests false, so the refresh returns before it asks for a token and
    // the status does not move.
    loop.live_source_discovery = nullptr;
    EXPECT_TRUE(route(m::RefreshLiveSources{}).is_none());
    EXPECT_EQ(status().kind, Status::NotYet);
}

TEST_F(LiveSourcesFixture, AutostartPutsTheOnlyCameraOnAnEmptyFirstLayer) {
    loop.camera_autostart = true;
    auto pass = [&](std::vector<LiveInputSource> cams) {
        next = {{found("Camera", std::move(cams))}, {}};
        route(run(route(m::RefreshLiveSources{})));
    };
    // With two cameras the count is not one and the layer stays empty; once CAM2 is gone from the
    // answer, CAM goes on.
    pass({CAM, CAM2});
    EXPECT_FALSE(shell->model.layers[0].live_source);
    pass({CAM});
    EXPECT_EQ(shell->model.layers[0].live_source, CAM);
    EXPECT_TRUE(loop.autosave.dirty);
    // Another camera later does not replace what the layer plays.
    pass({CAM2});
    // CAM2 is now the only camera listed, but the first layer already has a live source, which
    // stops the autostart before an action is built.
    EXPECT_EQ(shell->model.layers[0].live_source, CAM);
}

TEST_F(LiveSourcesFixture, AutostartIsOffUnlessAskedFor) {
    // A lone camera again, with camera_autostart left at its default of false: the list fills and
    // the layer stays empty.
    next = {{found("Camera", {CAM})}, {}};
    route(run(route(m::RefreshLiveSources{})));
    EXPECT_EQ(shell->ui.live_sources, (std::vector{CAM}));
    EXPECT_FALSE(shell->model.layers[0].live_source);
}

}  // namespace
}  // namespace vantrel::ui::effects
