// The output range as the operator meets it in Output Setup: the read-back
// while the Calibration tab is open, the Full/Limited buttons, stale answers,
// and the status the block draws from it.

#include <gtest/gtest.h>

#include "ui/effects/loop_test_fixture.h"
#include "ui/effects/output_range_control.h"
#include "ui/update/route.h"
#include "ui/update/update.h"
#include "ui/views/output_setup.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
using effects::PlanStep;
using effects::StandaloneTaskPlan;
using views::OutputRangeErrorView;
using views::OutputRangeObserved;
using views::OutputRangeStatus;
using views::OutputRangeValue;
using K = PlanStep::Kind;

// Each test starts with a fresh shell, two known displays and one fixed instant. Messages go
// through update::route_step, while worker closures run inline on the test's thread, so the test
// itself decides when, and whether, an answer reaches the runtime.
struct RangeFixture : ::testing::Test {
    effects::testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    effects::LoopState loop;
    base::Instant now = base::Instant::now();

    void SetUp() override {
        // Each monitor is an id and a label. The range code works with the name part of the id, so
        // "HDMI-1|1920x1080|1920,0" shows up in the expectations as "HDMI-1".
        shell->ui.output_discovery.monitors = {{"HDMI-1|1920x1080|1920,0", "HDMI-1 1920x1080"},
                                               {"DP-1|1280x720|0,0", "DP-1 1280x720"}};
    }
    void open_calibration() {
        shell->menu.open_dialog =
            values::IcedMenuDialog::output_setup_on(values::OutputSetupSection::Calibration);
    }
    // The worker's message of the one range plan in `plan`, run here.
    static std::optional<values::IcedMessage> run_worker(const StandaloneTaskPlan& plan) {
        namespace step = effects::plan;
        // The worker may be the whole plan or one entry of a batch. The search goes one level deep
        // and does not enter chains; if a batch held several range workers, the last would be
        // taken.
        const step::OffExecutor* work = plan.as<step::OffExecutor>();
        if (!work) {
            if (const auto* batch = plan.as<step::Batch>())
                for (const auto& p : batch->plans)
                    if (const auto* w = p.as<step::OffExecutor>(); w && w->kind == "output_range")
                        work = w;
        }
        // A worker of another kind counts as no range plan, so callers assert on the result before
        // using it.
        if (!work || work->kind != "output_range") return std::nullopt;
        // Returns the message without routing it. The request therefore stays pending until the
        // test passes that message, or one made up with the same token, to route.
        return work->work();
    }
    static uint64_t token_of(const values::IcedMessage& msg) {
        return std::get<m::OutputRangeCompleted>(msg).token;
    }
    StandaloneTaskPlan route(values::IcedMessage msg) {
        return update::route_step(*shell, loop, std::move(msg), now);
    }
};

// Follows one display through idle, checking and answered, then switches the selection to show
// that an observation belongs to the display it was made on.
TEST_F(RangeFixture, CalibrationTabReadsTheOutputDisplayBackOnce) {
    // Nothing is asked while another tab, or no dialog, is open.
    EXPECT_FALSE(output_range_task_plan(*shell));
    // The call above planned nothing, yet it recorded the display to follow, which is why the
    // status already names HDMI-1.
    EXPECT_EQ(views::output_range_status(*shell).phase, OutputRangeStatus::IDLE);
    EXPECT_EQ(views::output_range_status(*shell).display, "HDMI-1");

    open_calibration();
    auto query = output_range_task_plan(*shell);
    ASSERT_TRUE(query);
    EXPECT_EQ(effects::plan_steps(*query),
              (std::vector<PlanStep>{{K::OffExecutor, "output_range"}}));
    auto status = views::output_range_status(*shell);
    EXPECT_EQ(status.phase, OutputRangeStatus::CHECKING);
    EXPECT_EQ(status.display, "HDMI-1");
    EXPECT_FALSE(output_range_task_plan(*shell)) << "one request at a time";

    // This build's worker answers that only NVIDIA's driver can tell.
    auto answer = run_worker(*query);
    ASSERT_TRUE(answer);
    // Routing the completion under the pending token ends the request. The error itself counts as
    // the display's observation, so the next check plans no retry.
    route(std::move(*answer));
    status = views::output_range_status(*shell);
    EXPECT_EQ(status.phase, OutputRangeStatus::IDLE);
    EXPECT_EQ(status.observed, (std::variant<OutputRangeObserved, OutputRangeErrorView>(
                                   OutputRangeErrorView{OutputRangeErrorView::Kind::NeedsNvidia})));
    EXPECT_FALSE(output_range_task_plan(*shell)) << "a display is read back once";

    // The output moves to another display: that one is read back in turn.
    shell->ui.selected_output_monitor = "DP-1|1280x720|0,0";
    // The new selection changes what output_range_display returns, so the stored HDMI-1
    // observation no longer matches the target and a fresh query is planned.
    auto again = output_range_task_plan(*shell);
    ASSERT_TRUE(again);
    EXPECT_EQ(views::output_range_status(*shell).display, "DP-1");
    EXPECT_FALSE(views::output_range_status(*shell).observed) << "HDMI-1's answer is not DP-1's";
}

// Walks a query and two changes through the runtime, answering by hand so that tokens can be
// delivered late, out of turn or with a failure.
TEST_F(RangeFixture, ChangesRunOneAtATimeAndStaleAnswersAreDropped) {
    // Before the display was read back a change has nothing to apply to.
    EXPECT_TRUE(route(m::ApplyOutputRange{1}).is_none());

    open_calibration();
    auto query = output_range_task_plan(*shell);
    ASSERT_TRUE(query);
    // The worker is run only to learn its token. Its real answer is replaced by a successful
    // read-back with no known range, which is enough to let a change through.
    const uint64_t query_token = token_of(*run_worker(*query));
    route(m::OutputRangeCompleted{query_token, output::OutputRangeState{std::nullopt}});
    auto status = views::output_range_status(*shell);
    EXPECT_EQ(status.observed, (std::variant<OutputRangeObserved, OutputRangeErrorView>(
                                   OutputRangeObserved{std::nullopt})));

    auto limited = route(m::ApplyOutputRange{1});
    // The change's worker has run here but its answer has not been routed, so the runtime still
    // shows the switch as under way.
    auto change = run_worker(limited);
    ASSERT_TRUE(change);
    EXPECT_EQ(views::output_range_status(*shell).phase, OutputRangeStatus::SWITCHING_TO_LIMITED);
    EXPECT_TRUE(route(m::ApplyOutputRange{0}).is_none()) << "refused, not queued, while one runs";
    EXPECT_TRUE(route(m::ApplyOutputRange{7}).is_none()) << "no such range";

    const uint64_t token = token_of(*change);
    // The query token was settled earlier, so this answer must not be taken for the change's, even
    // though it carries a valid range.
    route(
        m::OutputRangeCompleted{query_token, output::OutputRangeState{output::OutputRange::Full}});
    EXPECT_EQ(views::output_range_status(*shell).phase, OutputRangeStatus::SWITCHING_TO_LIMITED)
        << "an older token's answer leaves the change pending";

    // The change's answer decides which button shows selected.
    route(m::OutputRangeCompleted{token, output::OutputRangeState{output::OutputRange::Limited}});
    // The accepted answer both ends the pending phase and replaces the unknown range from the
    // read-back with Limited.
    status = views::output_range_status(*shell);
    EXPECT_EQ(status.phase, OutputRangeStatus::IDLE);
    EXPECT_EQ(status.observed, (std::variant<OutputRangeObserved, OutputRangeErrorView>(
                                   OutputRangeObserved{OutputRangeValue::Limited})));
    EXPECT_FALSE(status.last_change_error);

    // A new change is accepted again because the previous one was completed; 0 asks for the full
    // range.
    auto full = route(m::ApplyOutputRange{0});
    auto second = run_worker(full);
    ASSERT_TRUE(second);
    EXPECT_EQ(views::output_range_status(*shell).phase, OutputRangeStatus::SWITCHING_TO_FULL);
    route(m::OutputRangeCompleted{
        token_of(*second), output::OutputRangeError{output::OutputRangeError::Kind::Rejected, {}}});
    status = views::output_range_status(*shell);
    EXPECT_EQ(status.observed, (std::variant<OutputRangeObserved, OutputRangeErrorView>(
                                   OutputRangeObserved{std::nullopt})))
        << "the read-back stands after a failed change";
    // A rejected change is reported in its own field, so the view can show the failure next to the
    // observed range.
    EXPECT_EQ(status.last_change_error,
              (OutputRangeErrorView{OutputRangeErrorView::Kind::Rejected}));
}

// With no monitors there is no target, so even an open Calibration tab plans no query and the view
// reports that it has no status.
TEST_F(RangeFixture, NoDisplayNoRangeStatus) {
    shell->ui.output_discovery.monitors.clear();
    open_calibration();
    EXPECT_FALSE(output_range_task_plan(*shell));
    EXPECT_EQ(views::output_range_status(*shell).phase, OutputRangeStatus::NO_STATUS);
}

}  // namespace
}  // namespace vantrel::ui::effects
