// Task plans run over recorded effects: chains in order, batches together,
// empty plans as nothing, and workers that answer once even when lost.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "base/perf/log_capture_for_test.h"
#include "base/testing/temp_dir.h"
#include "ui/effects/plan_runner.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;

// Compared with captured lines as a whole string, so the runner's wording has to match it to the
// character.
constexpr std::string_view LOST_LINE =
    "An off-executor worker ended without a result; settling its request as failed";

// The executor's thread is the test's: closures posted by workers wait here.
class ManualExecutor {
  public:
    // The returned closure keeps a bare pointer to this executor, so the executor must outlive
    // whoever holds it. Workers call it from their own threads, hence the lock.
    PostToExecutor post() {
        return [this](std::function<void()> f) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(f));
            cv_.notify_all();
        };
    }
    // Runs posted closures until `want` have run (bounded wait).
    bool run(size_t want) {
        // The 30 second limit starts afresh for each closure, and `run(0)` returns true without
        // looking at the queue.
        for (size_t ran = 0; ran < want; ++ran) {
            std::function<void()> f;
            {
                // The inner scope drops the lock before `f` runs. The mutex is not recursive, so a
                // closure that posts another one would otherwise deadlock here.
                std::unique_lock lock(mutex_);
                if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); }))
                    return false;
                f = std::move(queue_.front());
                queue_.pop_front();
            }
            f();
        }
        return true;
    }
    size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

  private:
    // Guards `queue_`, which worker threads fill while the test thread drains it.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Turns each effect into one log string, so a test can compare the order of effects as a plain
// vector.
class RecordingEffects final : public PlanEffects {
  public:
    explicit RecordingEffects(SpawnWorker spawn = production_spawn())
        : workers_(std::move(spawn), executor.post()) {}
    void deliver(values::IcedMessage msg) override {
        std::string entry(values::message_name(msg));
        // The error text is kept so that a finished worker and a lost one, which send the same
        // message type, leave different entries: no error gives "TemplateSaveCompleted:ok".
        if (const auto* saved = std::get_if<m::TemplateSaveCompleted>(&msg))
            entry += ":" + saved->error.value_or("ok");
        log.push_back(entry);
    }
    void open_control_window(const plan::OpenControlWindow&) override {
        log.push_back("open_control_window");
    }
    void open_capture_control_window(const plan::OpenCaptureControlWindow&) override {
        log.push_back("open_capture");
    }
    void close_window(values::WindowId w) override { log.push_back("close:" + std::to_string(w)); }
    void hide_window(values::WindowId w) override { log.push_back("hide:" + std::to_string(w)); }
    void focus_window(values::WindowId w) override { log.push_back("focus:" + std::to_string(w)); }
    void exit() override { log.push_back("exit"); }
    // Only the window id is recorded; the target coordinates are not checked by these tests.
    void relocate_control_window(const plan::RelocateControlWindow& r) override {
        log.push_back("relocate:" + std::to_string(r.window));
    }
    OffExecutorWorkers& workers() override { return workers_; }

    ManualExecutor executor;
    std::vector<std::string> log;

  private:
    // Has to stay declared after `executor`: the constructor takes `executor.post()`, and members
    // are destroyed in reverse, so the workers go while the queue they post to still exists.
    OffExecutorWorkers workers_;
};

StandaloneTaskPlan message(values::IcedMessage msg) {
    return plan::Message{std::move(msg)};
}

// `work` runs on the worker's thread and returns the error, or nothing for success. The lost
// closure builds the same message with a fixed text, so the error alone tells the two outcomes
// apart.
StandaloneTaskPlan template_save_worker(std::function<std::optional<std::string>()> work) {
    return plan::OffExecutor{
        "template_save",
        [work]() -> values::IcedMessage {
            return m::TemplateSaveCompleted{work(), 7};
        },
        []() -> values::IcedMessage {
            return m::TemplateSaveCompleted{"the template save worker stopped unexpectedly", 7};
        }};
}

TEST(TaskPlans, ChainsRunInOrderAndBatchesTogether) {
    // `worker_answers` is the number of posted closures the test must run before the plan is
    // complete; 0 means it has to finish inside `run_plan` itself.
    struct Case {
        const char* name;
        std::function<StandaloneTaskPlan()> plan;
        size_t worker_answers;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"message before the window operation",
         [] {
             return plan::Chain{{message(m::Help{}), plan::CloseWindow{3}}};
         },
         0,
         {"Help", "close:3"}},
        {"worker answer before the next link",
         [] {
             return plan::Chain{{template_save_worker([] { return std::nullopt; }),
                                 message(m::Help{}), plan::Exit{}}};
         },
         1,
         {"TemplateSaveCompleted:ok", "Help", "exit"}},
        {"batch starts all, the worker answers last",
         [] {
             // The worker stands first in the batch but is logged last: its answer waits in the
             // manual queue until `run`, after `run_plan` has started the other two, however
             // quickly the thread finishes.
             return plan::Batch{{template_save_worker([] { return std::nullopt; }),
                                 message(m::Help{}), plan::FocusWindow{2}}};
         },
         1,
         {"Help", "focus:2", "TemplateSaveCompleted:ok"}},
        {"a relocation ends, so the link after it runs",
         [] {
             // A relocation sends no message back, so the chain has to move on once the call
             // returns instead of waiting for an answer.
             return plan::Chain{{plan::RelocateControlWindow{5, 10.0f, 20.0f}, message(m::Help{})}};
         },
         0,
         {"relocate:5", "Help"}},
        {"nested chain inside a batch keeps its order",
         [] {
             return plan::Batch{{plan::Chain{{plan::HideWindow{4}, message(m::Help{})}},
                                 plan::OpenControlWindow{}}};
         },
         0,
         {"hide:4", "Help", "open_control_window"}},
    };
    for (const auto& c : cases) {
        RecordingEffects fx;
        bool done = false;
        run_plan(fx, c.plan(), [&] { done = true; });
        // Drains the answers before the log is compared; for a chain with a worker, the links
        // behind it run only from here.
        ASSERT_TRUE(fx.executor.run(c.worker_answers)) << c.name;
        EXPECT_EQ(fx.log, c.expected) << c.name;
        EXPECT_TRUE(done) << c.name;
    }
}

TEST(TaskPlans, EmptyBatchAndChainAreNone) {
    // The last entry nests an empty chain in a batch, so `is_none` has to look below the top
    // level.
    const std::vector<StandaloneTaskPlan> empties = {plan::None{}, plan::Batch{}, plan::Chain{},
                                                     plan::Batch{{plan::Chain{}, plan::None{}}}};
    for (const auto& p : empties) {
        EXPECT_TRUE(p.is_none());
        RecordingEffects fx;
        bool done = false;
        run_plan(fx, StandaloneTaskPlan(p), [&] { done = true; });
        EXPECT_TRUE(fx.log.empty());
        // Completion is reported even without any work, and without a turn of the executor.
        EXPECT_TRUE(done);
    }
    EXPECT_FALSE(StandaloneTaskPlan(plan::Batch{{plan::None{}, plan::Exit{}}}).is_none());
    // A batch of nothing collapses; one entry stays itself.
    EXPECT_TRUE(batch_of({plan::None{}, plan::Batch{}}).is_none());
    // A non-null `as` shows that the surviving entry is returned bare, not wrapped in a batch of
    // one.
    EXPECT_NE(batch_of({plan::None{}, plan::Exit{}}).as<plan::Exit>(), nullptr);
}

TEST(TaskPlans, LostWorkersAnswerWithTheirLostValueAfterOneLogLine) {
    struct Case {
        const char* name;
        SpawnWorker spawn;
        std::function<std::optional<std::string>()> work;
        // A throwing body has a thread that posts its lost answer, so 1. With a refused thread
        // nobody can post, and the answer must arrive during `run_plan`, so 0.
        size_t posted;  // closures the worker posts back
        std::string line;
        std::string other_line;
    };
    // Drops the body without running it and returns an error in place of a thread, as a failed
    // thread start would.
    const SpawnWorker refusing =
        [](std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable (os error 11)"));
    };
    const std::vector<Case> cases = {
        {"work throws", production_spawn(),
         []() -> std::optional<std::string> { throw std::runtime_error("boom"); }, 1,
         std::string(LOST_LINE),
         "Could not start off-executor worker: Resource temporarily unavailable (os error 11)"},
        {"thread refused", refusing, [] { return std::nullopt; }, 0,
         "Could not start off-executor worker: Resource temporarily unavailable (os error 11)",
         std::string(LOST_LINE)},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        // Installed before the effects are built, so it is still in place when they are destroyed
        // at the end of the pass.
        ScopedLogCapture installed(capture);
        RecordingEffects fx(c.spawn);
        run_plan(fx, template_save_worker(c.work));
        ASSERT_TRUE(fx.executor.run(c.posted)) << c.name;
        EXPECT_EQ(fx.log,
                  std::vector<std::string>{
                      "TemplateSaveCompleted:the template save worker stopped unexpectedly"})
            << c.name;
        const auto lines = capture.messages(LOOP_LOG_TARGET);
        // The whole vector is compared, so a repeated line on this target fails as well as a wrong
        // one.
        EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.other_line), 0) << c.name;
        EXPECT_EQ(fx.workers().running(), 0u) << c.name;
    }
}

TEST(TaskPlans, DroppingTheWorkersWaitsForRunningWork) {
    // Lives outside the inner scope because the worker writes to it while that scope is closing.
    std::atomic<bool> finished{false};
    {
        RecordingEffects fx;
        run_plan(fx, template_save_worker([&] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     finished = true;
                     return std::optional<std::string>();
                 }));
        // The 50 ms sleep leaves time to see the worker still busy, so the end of the scope really
        // has something to wait for.
        EXPECT_EQ(fx.workers().running(), 1u);
    }
    EXPECT_TRUE(finished.load());
}

// A reader blocked opening a pipe holds the exit no longer than the bound, and
// once the pipe lets it go it answers nobody.
TEST(TaskPlans, TheExitGivesUpAReaderBlockedOnAPipe) {
    base::test_support::TempDir dir;
    const std::filesystem::path pipe = dir / "show.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Shared with the spawned thread, which keeps the promise alive however late it finishes.
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> body_ended = ended->get_future();
    const SpawnWorker spawn =
        [ended](std::function<void()> body) -> std::expected<std::thread, std::string> {
        // Wraps the body so that the promise is fulfilled only after it has returned, including
        // any posting it does. Once the future is ready, an empty queue is therefore final and not
        // just early.
        return std::thread([body = std::move(body), ended]() mutable {
            body();
            ended->set_value();
        });
    };
    LogCapture capture;
    ScopedLogCapture installed(capture);
    RecordingEffects fx(spawn);
    // Copies the path, since the thread running this may go on after `join_all` has given it up.
    auto blocked_read = [pipe]() -> values::IcedMessage {
        const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);  // no writer: blocks
        if (fd >= 0) ::close(fd);
        return m::Help{};
    };
    run_plan(fx,
             plan::OffExecutor{"template_load", blocked_read,
                               [] { return values::IcedMessage(m::Help{}); }, ExitWait::Bounded});
    // The reader cannot finish by itself here, so the call returns only because of the 20 ms
    // bound. The count then drops to zero although the thread is still blocked.
    fx.workers().join_all(base::Duration::from_millis(20));
    EXPECT_EQ(fx.workers().running(), 0u);
    const auto lines = capture.messages(LOOP_LOG_TARGET);
    ASSERT_EQ(lines.size(), 1u);
    // Finding the text at position 0 makes this a prefix check; the rest of the line is left open.
    EXPECT_EQ(lines[0].rfind("Off-executor worker template_load still running after ", 0), 0u)
        << lines[0];

    // A writer lets the open return; the given-up worker posts nothing.
    int writer = -1;
    // A non-blocking open for writing fails with ENXIO until a reader is at the pipe, and the
    // thread may not have got there yet. The 1 ms wait paces the retries and also ends the loop if
    // the body has already returned.
    while (writer < 0 &&
           body_ended.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_TRUE(writer >= 0 || errno == ENXIO) << errno;
    }
    if (writer >= 0) ::close(writer);
    // Must come before the two checks below, which would pass trivially while the reader was still
    // blocked.
    ASSERT_EQ(body_ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(fx.executor.pending(), 0u);
    EXPECT_TRUE(fx.log.empty());
}

TEST(TaskPlans, StepsFlattenInRunOrder) {
    const StandaloneTaskPlan p = plan::Batch{
        {plan::OpenControlWindow{"DP-2"}, plan::Chain{{message(m::Help{}), plan::CloseWindow{9}}},
         template_save_worker([] { return std::nullopt; })}};
    using K = PlanStep::Kind;
    // Batch and chain add no steps of their own. The detail depends on the kind: the display for
    // the open, the message name, the id 9 as text, and the worker's kind.
    EXPECT_EQ(plan_steps(p), (std::vector<PlanStep>{{K::OpenControlWindow, "DP-2"},
                                                    {K::Message, "Help"},
                                                    {K::CloseWindow, "9"},
                                                    {K::OffExecutor, "template_save"}}));
}

}  // namespace
}  // namespace vantrel::ui::effects
