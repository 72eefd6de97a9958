/*
 * Runs media preparation jobs off the UI thread and turns what they report into entries of the job
 * table. A request puts paths in a queue; starting a job gives it a mailbox, a cancel token and an
 * end signal, shared between the runtime and the job's threads. Those threads touch the mailbox
 * and the signal but not the table, which changes in the runtime's own calls, so the update cycle
 * has to keep polling for jobs to advance. Taking an outcome frees the active slot, hands the
 * ending coordinator to its successor and starts the next queued job within the same poll.
 */
#include "ui/runtime/media_prep_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "base/path_compare.h"
#include "base/process_end.h"
#include "base/runtime_wake.h"
#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::runtime {

namespace {

using Outcome = LibraryPrepOutcome;

// Matches with paths_equal rather than operator==, so another spelling such as "/m//b.mp4" finds a
// queued "/m/b.mp4".
bool holds(const std::deque<std::pair<std::filesystem::path, base::MediaPrepFormat>>& queue,
           const std::filesystem::path& path) {
    return std::any_of(queue.begin(), queue.end(),
                       [&](const auto& q) { return base::paths_equal(q.first, path); });
}

// Posts "the prep coordinator stopped unexpectedly" unless the coordinator
// posted its outcome, and signals the coordinator's end either way.
class CompletionGuard {
  public:
    CompletionGuard(std::shared_ptr<MediaPrepMailbox> mailbox,
                    std::shared_ptr<MediaPrepCoordinatorJoin::Ended> ended)
        : mailbox_(std::move(mailbox)), ended_(std::move(ended)) {}
    CompletionGuard(const CompletionGuard&) = delete;
    CompletionGuard& operator=(const CompletionGuard&) = delete;
    // Runs on every way out of run_coordinator, exceptions included, so the UI is not left with a
    // job that has no outcome. The signal is set last: whoever sees it can count on the outcome
    // being in the mailbox already.
    ~CompletionGuard() {
        if (!finished_)
            mailbox_->finish(Outcome::failed("the prep coordinator stopped unexpectedly"));
        ended_->set();
    }
    void finish(Outcome outcome) {
        mailbox_->finish(std::move(outcome));
        finished_ = true;
    }

  private:
    std::shared_ptr<MediaPrepMailbox> mailbox_;
    std::shared_ptr<MediaPrepCoordinatorJoin::Ended> ended_;
    bool finished_ = false;
};

// Lives on the worker's stack and is passed to the runner as the callback's context, so it holds
// good for as long as the runner call lasts and no longer.
struct ProgressSink {
    MediaPrepMailbox* mailbox;
    MediaPrepProgressThrottle throttle;
};

void post_progress(const media::prep::MediaPrepProgress& p, void* context) {
    auto* sink = static_cast<ProgressSink*>(context);
    const auto fraction = p.fraction();
    // The throttle reads the real clock on the worker thread, independent of the `now` that the
    // update cycle passes to the runtime. It judges the rounded percentage, while the mailbox gets
    // the exact fraction.
    if (sink->throttle.admit(media_prep_progress_percentage(fraction), base::Instant::now()))
        sink->mailbox->progress(fraction);
}

void run_coordinator(std::filesystem::path source, base::MediaPrepFormat format,
                     media::prep::CancelToken cancel, std::shared_ptr<MediaPrepMailbox> mailbox,
                     std::shared_ptr<MediaPrepCoordinatorJoin> previous,
                     std::shared_ptr<MediaPrepCoordinatorJoin::Ended> ended,
                     MediaPrepJobRunner runner) {
    // Declared first so that it is destroyed after the worker handle and the outcome below. Its
    // destructor then reports the end when the coordinator has nothing left to do but return.
    CompletionGuard guard(mailbox, std::move(ended));
    // At most one job works at a time, even while the last coordinator winds down.
    if (previous) previous->join();
    // Drops the reference to the finished coordinator now instead of keeping it for the whole
    // length of this job.
    previous.reset();
    // The job gets a thread of its own so that a throw inside it comes back as an error from
    // join() below, which becomes an ordinary failed outcome.
    auto worker = base::spawn_named("media-prep", [source, format, cancel, mailbox, runner] {
        ProgressSink sink{mailbox.get(), {}};
        if (!runner) return Outcome::failed("no preparation worker is available");
        return runner(source, format, cancel, {&post_progress, &sink});
    });
    if (!worker) {
        guard.finish(Outcome::failed(
            fmt::format("could not start the prep worker: {}", worker.error().to_string())));
        return;
    }
    auto outcome = worker->join();
    guard.finish(outcome ? std::move(*outcome) : Outcome::failed("the prep worker panicked"));
}

// Gives spawn_ a default with the exact signature of CoordinatorSpawn, which set_coordinator_spawn
// can replace.
base::Result<base::NamedThread<void>> spawn_coordinator(std::string name,
                                                        std::function<void()> work) {
    return base::spawn_named(std::move(name), std::move(work));
}

}  // namespace

// ---- Mailbox ----------------------------------------------------------------------------

void MediaPrepMailbox::progress(std::optional<float> fraction) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        // A report that arrives while an outcome is waiting is dropped, since the job's entry is
        // about to leave the encoding state.
        if (outcome_) return;
        was_empty = !progress_.has_value();
        progress_ = fraction;
    }
    // Decided under the lock but called after it is released, so a wake function that goes
    // straight to take() does not deadlock. With 0.1 and then 0.2 reported before a take, the
    // first wakes and the second just replaces the value.
    if (was_empty && wake_) wake_();
}

void MediaPrepMailbox::finish(LibraryPrepOutcome outcome) {
    {
        std::lock_guard lock(mutex_);
        // Unread progress is discarded, so the take after the outcome finds nothing instead of a
        // stale fraction.
        progress_.reset();
        outcome_ = std::move(outcome);
    }
    if (wake_) wake_();
}

MediaPrepMailbox::Update MediaPrepMailbox::take() {
    std::lock_guard lock(mutex_);
    if (outcome_) {
        Update u = std::move(*outcome_);
        outcome_.reset();
        return u;
    }
    if (progress_) {
        // The inner optional may be empty, and that is still an update: it says that progress is
        // unknown, unlike monostate, which says that nothing came in.
        Update u = *progress_;
        progress_.reset();
        return u;
    }
    return std::monostate{};
}

// ---- Progress ---------------------------------------------------------------------------

std::optional<uint32_t> media_prep_progress_percentage(std::optional<float> fraction) {
    if (!fraction) return std::nullopt;
    const double pct = std::round(static_cast<double>(*fraction) * 100.0);
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0 along with negative values.
    if (!(pct > 0.0)) return 0u;
    // Converting a double beyond the range of uint32_t is undefined, so large values are pinned
    // first: 1e30 gives the maximum.
    if (pct >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(pct);
}

bool MediaPrepProgressThrottle::admit(std::optional<uint32_t> percentage, base::Instant now) {
    // The outer optional tells whether anything was posted yet, the inner one whether that post
    // had a known percentage. An unknown percentage is therefore admitted as a first report and
    // refused when it repeats.
    if (posted_) {
        if (*posted_ == percentage) return false;
        if (now < *last_ ||
            now.saturating_duration_since(*last_) < base::Duration::from_millis(100))
            return false;
    }
    // State moves on admission alone, so refused reports do not push the interval back. After a
    // post at 0 ms, reports at 10 to 90 ms are refused and a changed one at 100 ms passes.
    last_ = now;
    posted_ = percentage;
    return true;
}

// ---- Coordinator joins ------------------------------------------------------------------

std::optional<base::NamedThread<void>> MediaPrepCoordinatorJoin::take() {
    // Emptying the slot under the lock gives the handle to exactly one caller; a later join finds
    // nothing and returns without waiting.
    std::lock_guard lock(mutex_);
    return std::exchange(thread_, std::nullopt);
}

void MediaPrepCoordinatorJoin::join() {
    if (auto t = take()) (void)t->join();
}

bool MediaPrepCoordinatorJoin::join_within(base::Duration bound) {
    auto t = take();
    if (!t) return true;
    // Without an end signal there is nothing to time, and the join then waits as long as the
    // thread takes. With one, the join follows the signal and has just the thread's last steps to
    // wait for.
    if (!ended_ || ended_->wait_for(bound)) {
        (void)t->join();
        return true;
    }
    t->detach("the preparation did not stop within the exit's bound");
    base::note_left_running_at_exit("a media preparation");
    return false;
}

// ---- Runtime ----------------------------------------------------------------------------

MediaPrepRuntime::MediaPrepRuntime()
    : wake_(&base::runtime_wake::wake), spawn_(&spawn_coordinator) {}

MediaPrepRuntime::~MediaPrepRuntime() {
    shutdown();
}

// At most one of active_ and join_ is set: start_next clears join_ before it fills active_, and
// poll_updates empties active_ before it fills join_. So just one of the two waits below takes
// place.
void MediaPrepRuntime::shutdown() {
    // No outcome of the last job reaches the table: the table goes with us.
    if (active_) {
        ActiveJob job = std::move(*active_);
        active_.reset();
        // The token is shared with the running job, so this must come before the wait; otherwise
        // the job would work on until the bound ran out.
        job.cancel.cancel();
        MediaPrepCoordinatorJoin waiting(std::move(job.coordinator), job.ended);
        if (!waiting.join_within(shutdown_bound_))
            VLOG_WARN(MEDIA_PREP_LOG_TARGET,
                      "Media prep for {} did not stop within {}; leaving it behind",
                      job.source.string(), base::debug_duration(shutdown_bound_));
    }
    if (join_) {
        (void)join_->join_within(shutdown_bound_);
        join_.reset();
    }
    queue_.clear();
}

void MediaPrepRuntime::request_batch(values::UiState& ui,
                                     const std::vector<std::filesystem::path>& paths,
                                     base::Instant now) {
    std::vector<std::filesystem::path> admitted;
    for (const auto& path : paths) {
        // Paths admitted from this same batch are in neither the queue nor the table yet, so a
        // path listed twice has to be caught here.
        const bool earlier = std::any_of(admitted.begin(), admitted.end(),
                                         [&](const auto& p) { return base::paths_equal(p, path); });
        const auto* entry = ui.prep_jobs.get(path);
        if (earlier || (active_ && base::paths_equal(active_->source, path)) ||
            holds(queue_, path) || (entry && entry->pending()))
            continue;
        admitted.push_back(path);
    }
    if (admitted.empty()) return;
    for (const auto& path : admitted) {
        // Every admitted path is entered as Queued before start_next runs, which then replaces the
        // first one's entry with Encoding or Failed. The format is copied per job, so later
        // changes of the setting leave waiting jobs as they are.
        ui.prep_jobs.insert(path, {.kind = values::MediaPrepJobState::Kind::Queued});
        queue_.emplace_back(path, ui.prep_format);
    }
    const size_t n = admitted.size();
    queued_notice_ = fmt::format("Queued {} clip{} for preparation", n, n == 1 ? "" : "s");
    ui.browser.report(*queued_notice_);
    start_next(ui, now);
}

bool MediaPrepRuntime::start_next(values::UiState& ui, base::Instant now) {
    if (active_ || queue_.empty()) return false;
    // Moves the pair out before pop_front destroys the queue's element.
    auto [source, format] = std::move(queue_.front());
    queue_.pop_front();
    media::prep::CancelToken cancel;
    auto mailbox = std::make_shared<MediaPrepMailbox>(wake_);
    auto ended = std::make_shared<MediaPrepCoordinatorJoin::Ended>();
    // The source is copied into the thread's work because the log lines and table entries below
    // still need it. join_ is copied too, so that after a failed start the next attempt can still
    // hand over the old coordinator.
    auto thread = spawn_("media-prep-join", [source, format, cancel, mailbox, previous = join_,
                                             ended, runner = runner_]() mutable {
        run_coordinator(std::move(source), format, std::move(cancel), std::move(mailbox),
                        std::move(previous), std::move(ended), std::move(runner));
    });
    if (!thread) {
        const std::string error = thread.error().to_string();
        VLOG_WARN(MEDIA_PREP_LOG_TARGET, "Media prep could not start for {}: {}", source.string(),
                  error);
        // The job is used up, not put back, and active_ stays empty; the rest of the queue waits
        // for poll_updates to reach this time. A failure at 1000 s lets the next job try at 1001
        // s.
        retry_at_ = now + base::Duration::from_secs(1);
        ui.prep_jobs.insert(
            source, {.kind = values::MediaPrepJobState::Kind::Failed,
                     .message = fmt::format("could not start the prep coordinator: {}", error)});
        return true;
    }
    // The new coordinator joins the finished one; we no longer need to.
    join_.reset();
    retry_at_.reset();
    VLOG_INFO(MEDIA_PREP_LOG_TARGET, "Media prep started for {}", source.string());
    ui.prep_jobs.insert(source, {.kind = values::MediaPrepJobState::Kind::Encoding});
    // The coordinator may already be running, or even done, at this point. Nothing is lost,
    // because its outcome stays in the mailbox until a later poll takes it.
    active_ =
        ActiveJob{std::move(source), now, std::move(cancel), std::move(*thread), std::move(ended),
                  std::move(mailbox)};
    return true;
}

void MediaPrepRuntime::cancel(values::UiState& ui, const std::filesystem::path& path) {
    if (active_ && base::paths_equal(active_->source, path)) {
        // This is a request: the job stays active, and its entry stays in the table, until its
        // outcome is polled. A job that finishes before it notices the flag is still recorded by
        // that outcome.
        active_->cancel.cancel();
        ui.prep_jobs.insert(path, {.kind = values::MediaPrepJobState::Kind::Cancelling});
        return;
    }
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const auto& q) { return base::paths_equal(q.first, path); });
    if (it == queue_.end()) return;
    queue_.erase(it);
    ui.prep_jobs.remove(path);
}

void MediaPrepRuntime::cancel_all(values::UiState& ui) {
    // Table entries go first, because the queue is what names them.
    for (const auto& [path, format] : queue_) ui.prep_jobs.remove(path);
    queue_.clear();
    if (active_) {
        active_->cancel.cancel();
        ui.prep_jobs.insert(active_->source, {.kind = values::MediaPrepJobState::Kind::Cancelling});
    }
}

bool MediaPrepRuntime::set_format(values::UiState& ui, base::MediaPrepFormat format) {
    if (ui.prep_format == format) return false;
    ui.prep_format = format;
    // Before the saved format is restored the change applies to the session but is not reported
    // for saving, so it cannot replace the stored choice.
    return format_restored_;
}

void MediaPrepRuntime::restore_saved_format(values::UiState& ui, base::MediaPrepFormat saved) {
    ui.prep_format = saved;
    format_restored_ = true;
}

bool MediaPrepRuntime::poll_updates(values::UiState& ui, base::Instant now) {
    if (active_) {
        auto update = active_->mailbox->take();
        // Returns whether the table took the value, so a fraction equal to the stored one does not
        // count as a change.
        if (const auto* fraction = std::get_if<std::optional<float>>(&update))
            return ui.prep_jobs.update_progress(active_->source, *fraction);
        if (auto* outcome = std::get_if<Outcome>(&update)) {
            // Moves the job out so that start_next can fill active_ again below. `outcome` points
            // into the local `update`, not into the mailbox, and so outlives that.
            ActiveJob job = std::move(*active_);
            active_.reset();
            const base::Duration elapsed = now.saturating_duration_since(job.started_at);
            // The coordinator posts its outcome shortly before it ends, so joining here could
            // stall the UI. The handle is kept for the next coordinator or for the exit.
            join_ = std::make_shared<MediaPrepCoordinatorJoin>(std::move(job.coordinator),
                                                               std::move(job.ended));
            using K = Outcome::Kind;
            switch (outcome->kind) {
                case K::Prepared:
                case K::AlreadyPrepared:
                    if (outcome->receipt) {
                        VLOG_INFO(MEDIA_PREP_LOG_TARGET, "Media prep verified {} for {} in {}",
                                  outcome->receipt->output.string(), job.source.string(),
                                  base::debug_duration(elapsed, 1));
                        ui.prep_jobs.insert(job.source,
                                            values::MediaPrepJobState::prepared(*outcome->receipt));
                        break;
                    }
                    // A prepared outcome without its receipt cannot be used.
                    outcome->message = "the preparation ended without a receipt";
                    [[fallthrough]];
                case K::Failed:
                    VLOG_WARN(MEDIA_PREP_LOG_TARGET, "Media prep failed for {}: {}",
                              job.source.string(), outcome->message);
                    ui.prep_jobs.insert(job.source,
                                        {.kind = values::MediaPrepJobState::Kind::Failed,
                                         .message = outcome->message});
                    break;
                case K::Cancelled:
                    VLOG_INFO(MEDIA_PREP_LOG_TARGET, "Media prep cancelled for {}",
                              job.source.string());
                    ui.prep_jobs.remove(job.source);
                    break;
            }
            start_next(ui, now);
            // Checked after start_next, so the notice holds while another job runs or waits. It is
            // dismissed just when the status still equals the stored text, which leaves later
            // reports in place.
            if (!active_ && queue_.empty() && queued_notice_) {
                if (ui.browser.status() == queued_notice_) ui.browser.dismiss_notice();
                queued_notice_.reset();
            }
            return true;
        }
        return false;
    }
    // Reached without an active job alone, which is the state a failed start leaves behind.
    if (retry_at_ && now >= *retry_at_) return start_next(ui, now);
    return false;
}

std::optional<base::Instant> MediaPrepRuntime::next_due() const {
    // While a job runs, its mailbox wakes the loop, so no timer is needed; with an empty queue a
    // leftover retry time has nothing to start.
    if (active_ || queue_.empty()) return std::nullopt;
    return retry_at_;
}

std::vector<std::filesystem::path> MediaPrepRuntime::queued() const {
    std::vector<std::filesystem::path> out;
    for (const auto& q : queue_) out.push_back(q.first);
    return out;
}

std::optional<std::filesystem::path> MediaPrepRuntime::active_source() const {
    if (!active_) return std::nullopt;
    return active_->source;
}

std::optional<base::MediaPrepFormat> MediaPrepRuntime::queued_format(
    const std::filesystem::path& path) const {
    // The first match is enough, since request_batch does not admit a path that the queue already
    // holds.
    for (const auto& q : queue_)
        if (base::paths_equal(q.first, path)) return q.second;
    return std::nullopt;
}

}  // namespace vantrel::ui::runtime
