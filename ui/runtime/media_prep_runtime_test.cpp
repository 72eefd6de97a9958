// The preparation job table and the media browser's preparation runtime: the
// table's transitions and version tokens, and the queue, threads, mailbox,
// progress throttle, start failures and the exit's join around fake jobs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "base/testing/test_time.h"
#include "ui/runtime/media_prep_runtime.h"
#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::runtime {
namespace {

using K = values::MediaPrepJobState::Kind;
using base::Duration;
using base::Instant;
using media::prep::PreparedReceipt;
namespace fs = std::filesystem;

// Derives the output from the source: "/m/a.mp4" gives "/m/prepared/a.hapr.mov". Two calls with
// the same arguments build equal receipts, which the version tests below depend on.
PreparedReceipt receipt_for(const fs::path& source, uint64_t size = 1) {
    PreparedReceipt r;
    r.source = source;
    r.output = source.parent_path() / "prepared" / (source.stem().string() + ".hapr.mov");
    r.output_stamp.len = size;
    return r;
}

// ---- Job table ------------------------------------------------------------------------------

TEST(MediaPrepJobs, ProgressIsStoredOnlyWhileEncodingAndOnlyWhenItChanges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each row gives the entry's kind and stored fraction, the reported value, whether the call
    // must count as a change, and the fraction left afterwards. Finite values are clamped to 0 to
    // 1, while NaN and infinity mean unknown, so infinity does not become 1.
    const struct {
        const char* name;
        K kind;
        std::optional<float> stored, reported;
        bool changed;
        std::optional<float> after;
    } cases[] = {
        {"first fraction", K::Encoding, {}, 0.25f, true, 0.25f},
        {"same fraction", K::Encoding, 0.25f, 0.25f, false, 0.25f},
        {"above one is clamped", K::Encoding, {}, 1.7f, true, 1.0f},
        {"below zero is clamped", K::Encoding, 0.5f, -0.2f, true, 0.0f},
        {"NaN clears a stored fraction", K::Encoding, 0.5f, nan, true, std::nullopt},
        {"infinity with none stored", K::Encoding, {}, inf, false, std::nullopt},
        {"still unknown", K::Encoding, {}, {}, false, std::nullopt},
        {"queued entries take none", K::Queued, {}, 0.5f, false, std::nullopt},
        {"cancelling entries take none", K::Cancelling, {}, 0.5f, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        values::MediaPrepJobs jobs;
        jobs.insert("/m/a.mp4", {.kind = c.kind, .fraction = c.stored});
        EXPECT_EQ(jobs.update_progress("/m/a.mp4", c.reported), c.changed);
        EXPECT_EQ(jobs.get("/m/a.mp4")->fraction, c.after);
    }
    // Progress for a path without an entry is refused, as can happen when the entry was removed in
    // the meantime.
    values::MediaPrepJobs none;
    EXPECT_FALSE(none.update_progress("/m/a.mp4", 0.5f));
}

TEST(MediaPrepJobs, DiscoveryIsAcceptedOnlyForTheEntryVersionTheScanSaw) {
    values::MediaPrepJobs jobs;
    EXPECT_TRUE(jobs.accepts_discovery("/m/a.mp4", std::nullopt)) << "no entry then or now";

    jobs.insert("/m/a.mp4", {.kind = K::Failed, .message = "disk full"});
    // The binding marks this version of the entry. A scan takes it when it begins and presents it
    // with its result, so the table can tell whether the entry changed in between.
    const auto binding = jobs.capture_binding("/m/a.mp4");
    ASSERT_TRUE(binding);
    EXPECT_TRUE(jobs.accepts_discovery("/m/a.mp4", binding));
    EXPECT_TRUE(jobs.accepts_discovery("/m//a.mp4/", binding)) << "paths compare by component";
    EXPECT_FALSE(jobs.accepts_discovery("/m/a.mp4", std::nullopt))
        << "the entry appeared after the scan began";

    // A new request after the scan began: its entry must stay.
    jobs.insert("/m/a.mp4", {.kind = K::Failed, .message = "disk full"});
    // The entry was inserted again with identical contents, so the refusal can come from the
    // version alone and not from a comparison of fields.
    EXPECT_FALSE(jobs.accepts_discovery("/m/a.mp4", binding));

    // Entries of a job in progress refuse even their own current binding: a scan must not replace
    // the state of a job that is still to report.
    for (K pending : {K::Queued, K::Encoding, K::Cancelling}) {
        jobs.insert("/m/b.mp4", {.kind = pending});
        EXPECT_FALSE(jobs.accepts_discovery("/m/b.mp4", jobs.capture_binding("/m/b.mp4")));
    }
    // Removed since the scan began: the scan's binding names a gone entry.
    jobs.remove("/m/b.mp4");
    EXPECT_FALSE(jobs.accepts_discovery("/m/b.mp4", binding));
    EXPECT_FALSE(jobs.capture_binding("/m/b.mp4"));
}

TEST(MediaPrepJobs, AnOlderRecordNeverOverwritesANewerEntry) {
    // Both ways a verification ends a prepared entry: its output went
    // missing, or its source was written since.
    struct Invalidation {
        const char* name;
        std::function<bool(values::MediaPrepJobs&, const values::PreparedMediaRecord&)> apply;
        K to;
    };
    // Both operations take a path and a record and differ in the kind they leave behind, so one
    // loop can hold them to the same rules.
    const std::vector<Invalidation> invalidations = {
        {"missing output",
         [](values::MediaPrepJobs& j, const values::PreparedMediaRecord& r) {
             return j.invalidate_missing_output("/m/a.mp4", r);
         },
         K::MissingOutput},
        {"changed source",
         [](values::MediaPrepJobs& j, const values::PreparedMediaRecord& r) {
             return j.invalidate_changed_source("/m/a.mp4", r, "the source changed");
         },
         K::Failed},
    };
    for (const auto& inv : invalidations) {
        SCOPED_TRACE(inv.name);
        values::MediaPrepJobs jobs;
        jobs.insert("/m/a.mp4", values::MediaPrepJobState::prepared(receipt_for("/m/a.mp4")));
        // The record is captured before the entry is inserted again, as a verification would hold
        // it while a new preparation finishes.
        const auto old = jobs.capture_prepared("/m/a.mp4");
        ASSERT_TRUE(old);
        jobs.insert("/m/a.mp4", values::MediaPrepJobState::prepared(receipt_for("/m/a.mp4")));
        EXPECT_FALSE(inv.apply(jobs, *old)) << "same receipt, new version";
        EXPECT_EQ(jobs.get("/m/a.mp4")->kind, K::Prepared);

        const auto now = jobs.capture_prepared("/m/a.mp4");
        // Has the current version but a different output length, so this isolates the receipt
        // check. Together with the case above it shows that version and receipt must both match.
        auto other = *now;
        other.receipt.output_stamp.len = 2;
        EXPECT_FALSE(inv.apply(jobs, other)) << "another receipt";
        EXPECT_TRUE(inv.apply(jobs, *now));
        EXPECT_EQ(jobs.get("/m/a.mp4")->kind, inv.to);
        EXPECT_FALSE(jobs.capture_prepared("/m/a.mp4")) << "the entry hands out no record";
        // The first call moved the entry out of Prepared, so the record that was valid a moment
        // ago no longer applies.
        EXPECT_FALSE(inv.apply(jobs, *now)) << "only once";
        if (inv.to == K::Failed) {
            EXPECT_EQ(jobs.get("/m/a.mp4")->message, "the source changed");
        }
    }
    // An entry that was not prepared in the first place has no record to hand out either.
    values::MediaPrepJobs jobs;
    jobs.insert("/m/a.mp4", {.kind = K::Failed, .message = "x"});
    EXPECT_FALSE(jobs.capture_prepared("/m/a.mp4"));
}

TEST(MediaPrepJobs, KeysAreOrderedByComponent) {
    values::MediaPrepJobs jobs;
    // Five inserts make four entries, because "/m//a.mp4" and "/m/a.mp4" are the same key. By
    // component "a" sorts before "a.mp4", so "/m/a/z.mp4" comes first; as plain strings the order
    // would be reversed, since '.' is less than '/'.
    for (const char* p : {"/m/b.mp4", "/m/a.mp4", "/m//a.mp4", "/m/a/z.mp4", "/l/z.mp4"})
        jobs.insert(p, {.kind = K::Queued});
    std::vector<std::string> order;
    jobs.for_each([&](const fs::path& p, const values::MediaPrepJobState&) { order.push_back(p); });
    EXPECT_EQ(order, (std::vector<std::string>{"/l/z.mp4", "/m/a/z.mp4", "/m/a.mp4", "/m/b.mp4"}));
}

// ---- Progress ------------------------------------------------------------------------------

TEST(MediaPrepProgress, FractionAndPercentage) {
    using media::prep::MediaPrepProgress;
    const auto s = [](uint64_t ms) { return Duration::from_millis(ms); };
    // A position past the end is capped, so 12 s of 10 s is 1.0. Rounding is to the nearest whole:
    // 1 s of 3 s gives 33, and 995 ms of 1 s gives 99.5, hence 100. A zero duration yields no
    // fraction, just like an unknown one.
    const struct {
        std::optional<Duration> duration;
        Duration position;
        std::optional<float> fraction;
        std::optional<uint32_t> percentage;
    } cases[] = {
        {s(10000), s(2500), 0.25f, 25u},
        {s(10000), s(12000), 1.0f, 100u},
        {s(3000), s(1000), 1.0f / 3.0f, 33u},
        {s(1000), s(995), 0.995f, 100u},
        {Duration::zero(), s(10), std::nullopt, std::nullopt},
        {std::nullopt, s(10), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto f = MediaPrepProgress{c.duration, c.position}.fraction();
        ASSERT_EQ(f.has_value(), c.fraction.has_value());
        if (f) {
            EXPECT_FLOAT_EQ(*f, *c.fraction);
        }
        EXPECT_EQ(media_prep_progress_percentage(f), c.percentage);
    }
    // These values are passed straight to the percentage function, because fraction() caps its
    // result and would not produce them: a negative one becomes 0 and a huge one the largest
    // uint32_t.
    EXPECT_EQ(media_prep_progress_percentage(-0.3f), 0u);
    EXPECT_EQ(media_prep_progress_percentage(1e30f), std::numeric_limits<uint32_t>::max());
}

TEST(MediaPrepProgress, TheThrottlePostsChangedPercentagesAtMostEvery100Ms) {
    MediaPrepProgressThrottle throttle;
    const Instant t0 = Instant::from_offset(Duration::from_secs(100));
    // Reports every 10 ms, rising by one percent each time.
    int posted = 0;
    // Report 0 posts at 0 ms, reports 1 to 9 fall inside the next 100 ms, report 10 posts at 100
    // ms, and so on up to report 90, which makes ten posts.
    for (uint32_t i = 0; i < 100; ++i)
        posted += throttle.admit(i, t0 + Duration::from_millis(10 * i)) ? 1 : 0;
    EXPECT_EQ(posted, 10);

    MediaPrepProgressThrottle unknown;
    EXPECT_TRUE(unknown.admit(std::nullopt, t0));
    EXPECT_FALSE(unknown.admit(std::nullopt, t0 + Duration::from_secs(5)))
        << "an unknown duration posts once";
    // Going from unknown to a known percentage counts as a change. This post at 5 s is the one
    // that the three checks below are measured from.
    EXPECT_TRUE(unknown.admit(7u, t0 + Duration::from_secs(5)));
    EXPECT_FALSE(unknown.admit(8u, t0 + Duration::from_secs(4))) << "the clock went backwards";
    // 99 ms after the last post is too early and exactly 100 ms is enough, so the interval's end
    // is included. The refusals before it did not move the start of the interval.
    EXPECT_FALSE(unknown.admit(8u, t0 + Duration::from_millis(5099)));
    EXPECT_TRUE(unknown.admit(8u, t0 + Duration::from_millis(5100)));
}

TEST(MediaPrepMailbox, WakesOncePerPollAndAnOutcomeWins) {
    int wakes = 0;
    // The mailbox calls the wake function on the reporting thread, here the test's own, so a plain
    // int will do.
    MediaPrepMailbox box([&] { ++wakes; });
    EXPECT_TRUE(std::holds_alternative<std::monostate>(box.take()));
    box.progress(0.1f);
    box.progress(0.2f);
    EXPECT_EQ(wakes, 1) << "later reports only overwrite";
    auto u = box.take();
    ASSERT_TRUE(std::holds_alternative<std::optional<float>>(u));
    EXPECT_EQ(std::get<std::optional<float>>(u), 0.2f);
    // An unknown fraction is a new value too, and the take above emptied the slot, so this wakes
    // again. It is left unread on purpose for the outcome to displace.
    box.progress(std::nullopt);
    EXPECT_EQ(wakes, 2);
    box.finish(LibraryPrepOutcome::failed("boom"));
    EXPECT_EQ(wakes, 3);
    box.progress(0.9f);
    EXPECT_EQ(wakes, 3) << "nothing after the outcome";
    u = box.take();
    ASSERT_TRUE(std::holds_alternative<LibraryPrepOutcome>(u));
    // The one take returns the outcome, although a progress value was waiting when finish() was
    // called.
    EXPECT_EQ(std::get<LibraryPrepOutcome>(u).message, "boom");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(box.take())) << "the progress was dropped";
}

// ---- Runtime --------------------------------------------------------------------------------

// Jobs that run until the test lets them end, each reporting what it was given.
class FakeJobs {
  public:
    // The returned function captures `this`, so the FakeJobs object must outlive every job thread.
    // Each pass of its loop handles pending reports first, then cancellation, then a released
    // outcome.
    MediaPrepJobRunner runner() {
        return [this](const fs::path& source, base::MediaPrepFormat format,
                      const media::prep::CancelToken& cancel,
                      media::prep::ProgressCallback progress) -> LibraryPrepOutcome {
            std::unique_lock lock(mutex_);
            started_.push_back({source, format});
            // running_ is counted under the lock, so two jobs inside this function at the same
            // time are certain to be noticed by the second.
            if (running_ > 0) overlapped_ = true;
            ++running_;
            cv_.notify_all();
            for (;;) {
                if (!reports_.empty()) {
                    const auto p = reports_.front();
                    reports_.erase(reports_.begin());
                    // The callback runs without the lock, so the test can go on calling report()
                    // or release() meanwhile. The report was copied and erased beforehand, as the
                    // vector may change once the lock is gone.
                    lock.unlock();
                    progress(p);
                    lock.lock();
                    continue;
                }
                // Looked at before release_, so a cancelled job ends as Cancelled even when an
                // outcome is waiting for it.
                if (cancel.is_cancelled()) {
                    --running_;
                    return {LibraryPrepOutcome::Kind::Cancelled, {}, {}};
                }
                if (release_) {
                    auto o = std::move(*release_);
                    release_.reset();
                    --running_;
                    // A message of "throw" stands for a worker that fails with an exception.
                    // running_ has already been lowered, so the next job is not mistaken for an
                    // overlap.
                    if (o.message == "throw") throw std::runtime_error("worker fault");
                    return o;
                }
                // Cancelling a token does not notify this condition variable, so the wait is cut
                // to 5 ms to notice it.
                cv_.wait_for(lock, std::chrono::milliseconds(5));
            }
        };
    }
    // Holds a single outcome, which the running job, or the next to run, takes once; a second
    // release before that replaces the first.
    void release(LibraryPrepOutcome o) {
        std::lock_guard lock(mutex_);
        release_ = std::move(o);
        cv_.notify_all();
    }
    void report(media::prep::MediaPrepProgress p) {
        std::lock_guard lock(mutex_);
        reports_.push_back(p);
        cv_.notify_all();
    }
    // Counts all starts since the beginning, not the jobs now running, so a test asks for 2 to
    // wait for the second job. Returns false if the deadline passes first.
    bool wait_started(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_until(lock, vantrel::testing::deadline(std::chrono::seconds(10)),
                              [&] { return started_.size() >= n; });
    }
    std::vector<std::pair<fs::path, base::MediaPrepFormat>> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    bool overlapped() {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<fs::path, base::MediaPrepFormat>> started_;
    std::vector<media::prep::MediaPrepProgress> reports_;
    std::optional<LibraryPrepOutcome> release_;
    int running_ = 0;
    bool overlapped_ = false;
};

struct RuntimeFixture : ::testing::Test {
    values::UiState ui;
    FakeJobs jobs;
    std::unique_ptr<MediaPrepRuntime> rt = std::make_unique<MediaPrepRuntime>();
    // Atomic because the mailbox calls the wake function from the worker and coordinator threads.
    std::atomic<int> wakes{0};
    Instant t0 = Instant::from_offset(Duration::from_secs(1000));

    void SetUp() override {
        // Runner and wake function are set before any request, since start_next gives each job a
        // copy of what is set at that moment.
        rt->set_job_runner(jobs.runner());
        rt->set_wake([this] { ++wakes; });
        ui.prep_format = base::MediaPrepFormat::HapQ;
    }
    // Ends the job threads while the members they use still exist. `wakes` is declared after `rt`
    // and would otherwise be destroyed before it, with a thread perhaps still counting.
    void TearDown() override { rt.reset(); }
    // Polls as the update cycle does until the table shows `kind` for `path`
    // (nullopt: no entry), within a deadline that stretches with the machine.
    bool poll_until(const fs::path& path, std::optional<K> kind) {
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(10));
        for (;;) {
            // Passes t0 each time, so a start that failed at t0 does not come due for its retry,
            // one second later, through this loop.
            rt->poll_updates(ui, t0);
            const auto* e = ui.prep_jobs.get(path);
            if (kind ? (e && e->kind == *kind) : !e) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The entry must exist: get() returns null for an unknown path, and this dereferences it.
    K kind(const fs::path& p) { return ui.prep_jobs.get(p)->kind; }
};

TEST_F(RuntimeFixture, ABatchQueuesOnlyPathsNoJobHoldsInListingOrder) {
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4"}, t0);
    EXPECT_EQ(ui.browser.status(), "Queued 2 clips for preparation");
    ASSERT_TRUE(jobs.wait_started(1));
    EXPECT_EQ(rt->active_source(), fs::path("/m/a.mp4"));
    EXPECT_EQ(kind("/m/a.mp4"), K::Encoding);
    EXPECT_EQ(kind("/m/b.mp4"), K::Queued);

    // Prepared, missing and failed entries are queued again; pending ones not.
    ui.prep_jobs.insert("/m/c.mp4", values::MediaPrepJobState::prepared(receipt_for("/m/c.mp4")));
    ui.prep_jobs.insert("/m/d.mp4", {.kind = K::MissingOutput});
    ui.prep_jobs.insert("/m/e.mp4", {.kind = K::Failed, .message = "x"});
    // Of the six paths, a is running, "/m//b.mp4" is the queued b in another spelling and the
    // second e repeats the first. That leaves e, c and d, queued behind b in the order they were
    // listed.
    rt->request_batch(ui, {"/m/a.mp4", "/m/e.mp4", "/m//b.mp4", "/m/c.mp4", "/m/e.mp4", "/m/d.mp4"},
                      t0);
    EXPECT_EQ(ui.browser.status(), "Queued 3 clips for preparation");
    EXPECT_EQ(rt->queued(),
              (std::vector<fs::path>{"/m/b.mp4", "/m/e.mp4", "/m/c.mp4", "/m/d.mp4"}));

    ui.browser.report("earlier");
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4"}, t0);
    EXPECT_EQ(ui.browser.status(), "earlier") << "nothing admitted: no status";
    rt->request_batch(ui, {"/m/f.mp4"}, t0);
    EXPECT_EQ(ui.browser.status(), "Queued 1 clip for preparation");
}

TEST_F(RuntimeFixture, JobsRunOneAtATimeWithTheFormatTheyWereQueuedWith) {
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4"}, t0);
    // The format changes while a runs and b waits, so that the queue then holds jobs queued before
    // and after the change.
    EXPECT_FALSE(rt->set_format(ui, base::MediaPrepFormat::HapR)) << "not restored yet: no save";
    EXPECT_EQ(ui.prep_format, base::MediaPrepFormat::HapR);
    rt->request_batch(ui, {"/m/c.mp4"}, t0);
    EXPECT_EQ(rt->queued_format("/m/b.mp4"), base::MediaPrepFormat::HapQ);
    EXPECT_EQ(rt->queued_format("/m/c.mp4"), base::MediaPrepFormat::HapR);

    ASSERT_TRUE(jobs.wait_started(1));
    jobs.release({LibraryPrepOutcome::Kind::Prepared, receipt_for("/m/a.mp4"), {}});
    ASSERT_TRUE(poll_until("/m/a.mp4", K::Prepared));
    EXPECT_EQ(ui.prep_jobs.get("/m/a.mp4")->receipt, receipt_for("/m/a.mp4"));
    ASSERT_TRUE(jobs.wait_started(2));
    jobs.release(LibraryPrepOutcome::failed("the source changed"));
    ASSERT_TRUE(poll_until("/m/b.mp4", K::Failed));
    EXPECT_EQ(ui.prep_jobs.get("/m/b.mp4")->message, "the source changed");
    ASSERT_TRUE(jobs.wait_started(3)) << "a failed job never stops the queue";
    // AlreadyPrepared with a receipt ends in the same table state as Prepared.
    jobs.release({LibraryPrepOutcome::Kind::AlreadyPrepared, receipt_for("/m/c.mp4"), {}});
    ASSERT_TRUE(poll_until("/m/c.mp4", K::Prepared));

    // The list is in start order and shows the format that each job was actually given, which the
    // queue's own record above does not prove.
    const auto started = jobs.started();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0], std::pair(fs::path("/m/a.mp4"), base::MediaPrepFormat::HapQ));
    EXPECT_EQ(started[1], std::pair(fs::path("/m/b.mp4"), base::MediaPrepFormat::HapQ));
    EXPECT_EQ(started[2], std::pair(fs::path("/m/c.mp4"), base::MediaPrepFormat::HapR));
    EXPECT_FALSE(jobs.overlapped());
    EXPECT_FALSE(rt->active_source());
    EXPECT_FALSE(rt->poll_updates(ui, t0)) << "idle";
    EXPECT_EQ(ui.browser.status(), std::nullopt) << "the jobs it announced are over";
}

TEST_F(RuntimeFixture, TheQueuedNoticeStaysWhileJobsRemainAndYieldsToLaterReports) {
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4"}, t0);
    ASSERT_TRUE(jobs.wait_started(1));
    jobs.release({LibraryPrepOutcome::Kind::Prepared, receipt_for("/m/a.mp4"), {}});
    ASSERT_TRUE(poll_until("/m/a.mp4", K::Prepared));
    EXPECT_EQ(ui.browser.status(), "Queued 2 clips for preparation") << "b is still running";
    // Replaces the batch's text in the browser while b still runs, so at the end the status no
    // longer equals the stored notice.
    ui.browser.report("Scanned 4 files");
    ASSERT_TRUE(jobs.wait_started(2));
    jobs.release({LibraryPrepOutcome::Kind::Prepared, receipt_for("/m/b.mp4"), {}});
    ASSERT_TRUE(poll_until("/m/b.mp4", K::Prepared));
    EXPECT_EQ(ui.browser.status(), "Scanned 4 files") << "a later notice is not the batch's";
}

TEST_F(RuntimeFixture, ProgressReachesTheTableAndWakesTheLoop) {
    rt->request_batch(ui, {"/m/a.mp4"}, t0);
    ASSERT_TRUE(jobs.wait_started(1));
    // Read after the job has started and before its report, so the later comparison counts wakes
    // that came from the report.
    const int before = wakes.load();
    jobs.report({Duration::from_secs(10), Duration::from_secs(4)});
    // poll_until watches an entry's kind, which stays Encoding here, so the fraction gets a loop
    // of its own, with up to 2000 pauses of 2 ms. 4 s of 10 s must arrive as 0.4.
    for (int i = 0; i < 2000 && !ui.prep_jobs.get("/m/a.mp4")->fraction; ++i) {
        rt->poll_updates(ui, t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ui.prep_jobs.get("/m/a.mp4")->fraction, 0.4f);
    EXPECT_GT(wakes.load(), before);
    jobs.release({LibraryPrepOutcome::Kind::Prepared, receipt_for("/m/a.mp4"), {}});
    ASSERT_TRUE(poll_until("/m/a.mp4", K::Prepared));
}

TEST_F(RuntimeFixture, CancellingQueuedRunningAndAllJobs) {
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4", "/m/c.mp4", "/m/d.mp4"}, t0);
    ASSERT_TRUE(jobs.wait_started(1));
    // With a running, the queue is b, c, d; taking out the middle one shows that its neighbours
    // keep their order.
    rt->cancel(ui, "/m/c.mp4");
    EXPECT_EQ(ui.prep_jobs.get("/m/c.mp4"), nullptr) << "a queued job goes at once";
    EXPECT_EQ(rt->queued(), (std::vector<fs::path>{"/m/b.mp4", "/m/d.mp4"}));
    rt->cancel(ui, "/m/x.mp4");
    EXPECT_EQ(rt->queued().size(), 2u) << "an unknown path changes nothing";

    rt->cancel_all(ui);
    EXPECT_TRUE(rt->queued().empty());
    EXPECT_EQ(ui.prep_jobs.get("/m/b.mp4"), nullptr);
    EXPECT_EQ(ui.prep_jobs.get("/m/d.mp4"), nullptr);
    EXPECT_EQ(kind("/m/a.mp4"), K::Cancelling) << "until the job reports";
    // Nothing has been polled since the cancel, so a is still the active job, whether or not its
    // thread has ended, and the request must not queue it again.
    rt->request_batch(ui, {"/m/a.mp4"}, t0);
    EXPECT_EQ(kind("/m/a.mp4"), K::Cancelling) << "a request leaves a cancelling entry alone";
    ASSERT_TRUE(poll_until("/m/a.mp4", std::nullopt)) << "a cancelled outcome removes the entry";
    EXPECT_FALSE(rt->active_source());
}

TEST_F(RuntimeFixture, AWorkerThatEndsAbnormallyFailsItsJob) {
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4"}, t0);
    ASSERT_TRUE(jobs.wait_started(1));
    // The fake job throws on this message instead of returning it, so the text in the table comes
    // from the coordinator's handling of a failed join.
    jobs.release(LibraryPrepOutcome::failed("throw"));
    ASSERT_TRUE(poll_until("/m/a.mp4", K::Failed));
    EXPECT_EQ(ui.prep_jobs.get("/m/a.mp4")->message, "the prep worker panicked");
    EXPECT_TRUE(jobs.wait_started(2));
}

TEST_F(RuntimeFixture, ACoordinatorThatCannotStartFailsItsJobAndTheQueueRetriesASecondLater) {
    // The first call sees 1 and refuses, the second sees 0 and spawns a real thread.
    int refusals = 1;
    rt->set_coordinator_spawn(
        [&](std::string name, std::function<void()> work) -> base::Result<base::NamedThread<void>> {
            if (refusals-- > 0)
                return std::unexpected(base::Error("Resource temporarily unavailable"));
            return base::spawn_named(std::move(name), std::move(work));
        });
    // The request makes one attempt to start, which costs a its job; b is not tried at once but
    // waits for the retry time.
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4"}, t0);
    EXPECT_EQ(kind("/m/a.mp4"), K::Failed);
    EXPECT_EQ(ui.prep_jobs.get("/m/a.mp4")->message,
              "could not start the prep coordinator: Resource temporarily unavailable");
    EXPECT_EQ(kind("/m/b.mp4"), K::Queued);
    EXPECT_EQ(rt->next_due(), t0 + Duration::from_secs(1));
    // The retry is due at exactly one second: 999 ms does nothing and 1000 ms starts b.
    EXPECT_FALSE(rt->poll_updates(ui, t0 + Duration::from_millis(999)));
    EXPECT_EQ(kind("/m/b.mp4"), K::Queued);
    EXPECT_TRUE(rt->poll_updates(ui, t0 + Duration::from_secs(1)));
    EXPECT_EQ(kind("/m/b.mp4"), K::Encoding);
    EXPECT_FALSE(rt->next_due()) << "a job is running";
    // The refused job did not get as far as a worker, so the first start that the fake jobs record
    // is b.
    ASSERT_TRUE(jobs.wait_started(1));
    EXPECT_EQ(jobs.started()[0].first, fs::path("/m/b.mp4"));
}

TEST_F(RuntimeFixture, TheExitCancelsTheRunningJobAndWaitsForIt) {
    rt->request_batch(ui, {"/m/a.mp4", "/m/b.mp4"}, t0);
    ASSERT_TRUE(jobs.wait_started(1));
    // The destructor cancels a and waits for its coordinator, so no job thread is left when the
    // checks below read the results. The Cancelled outcome stays unread in the mailbox, which is
    // why the table still says Encoding.
    rt.reset();
    EXPECT_EQ(jobs.started().size(), 1u) << "the queue is dropped";
    EXPECT_EQ(kind("/m/a.mp4"), K::Encoding) << "no outcome reaches the table";
}

TEST_F(RuntimeFixture, TheExitLetsAJobThatWillNotStopRunOnAfterItsBound) {
    // This job ignores its cancel flag until the test lets it go.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    // The gate is captured by value as a shared pointer, so it stays alive for a thread that
    // outlasts the test body, where a reference to a local would dangle.
    rt->set_job_runner([gate](const auto&, auto, const auto&, auto) {
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return LibraryPrepOutcome::failed("late");
    });
    // Shortens the default of 10 s, all of which the exit would otherwise spend waiting for this
    // job.
    rt->set_shutdown_bound(Duration::from_millis(50));
    rt->set_wake([] {});  // the job outlives this test
    rt->request_batch(ui, {"/m/a.mp4"}, t0);
    rt.reset();  // returns although the job still runs
    // Set after the runtime is gone, so the job cannot have ended earlier and the exit must have
    // taken the path that detaches the coordinator. It also lets the leftover thread finish.
    gate->store(true);
}

TEST(MediaPrepFormat, ChangesAreSavedOnlyAfterTheSavedFormatCameBack) {
    values::UiState ui;
    MediaPrepRuntime rt;
    ui.prep_format = base::MediaPrepFormat::HapQ;
    EXPECT_FALSE(rt.set_format(ui, base::MediaPrepFormat::HapR));
    // The restored value replaces the HapR chosen before it, and from here a real change reports
    // true.
    rt.restore_saved_format(ui, base::MediaPrepFormat::HapQ);
    EXPECT_EQ(ui.prep_format, base::MediaPrepFormat::HapQ);
    EXPECT_FALSE(rt.set_format(ui, base::MediaPrepFormat::HapQ)) << "unchanged";
    EXPECT_TRUE(rt.set_format(ui, base::MediaPrepFormat::HapR));
    EXPECT_EQ(ui.prep_format, base::MediaPrepFormat::HapR);
}

}  // namespace
}  // namespace vantrel::ui::runtime
