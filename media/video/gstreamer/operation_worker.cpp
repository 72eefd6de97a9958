/*
 * Runs seeks, pauses and play or pause changes on one worker thread, so the dispatching caller
 * does not wait for the pipeline. A dispatch publishes a new generation and then posts a command
 * to a mailbox that keeps only the latest; the thread runs it and puts the result in the
 * completion mailbox. Commands check their generation before and after taking the operation lock,
 * and seeks again after the slow steps, so outdated work is dropped or neutralized. Teardown
 * revokes the generation, closes the mailbox, runs its callback and joins the thread last.
 */
#include "media/video/gstreamer/operation_worker.h"

#include <fmt/format.h>
#include <gst/gst.h>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/perf/perf.h"
#include "media/video/gstreamer/segment_playback.h"

namespace vantrel::media::video::gstreamer {

namespace perf = base::perf;
using base::Duration;
using base::Error;
using base::Instant;

namespace {
constexpr const char* LOG_TARGET = "vantrel_media::video::gstreamer";

}  // namespace

// Operator seeks flush and land accurately, loop restarts flush to a keyframe, and the two segment
// kinds do not flush, so queued data plays out.
uint32_t flags(AsyncSeekKind kind) {
    switch (kind) {
        case AsyncSeekKind::AccurateOperator:
            return seek_flags::FLUSH | seek_flags::ACCURATE;
        case AsyncSeekKind::LoopRestart:
            return seek_flags::FLUSH | seek_flags::KEY_UNIT;
        case AsyncSeekKind::SegmentLoop:
            return seek_flags::SEGMENT;
        case AsyncSeekKind::SegmentEnd:
            return seek_flags::NONE;
    }
    return seek_flags::NONE;
}

// Has to agree with flags(): these are the two kinds that carry FLUSH, and the operation below
// pauses and clears only for them.
bool flushes(AsyncSeekKind kind) {
    return kind == AsyncSeekKind::AccurateOperator || kind == AsyncSeekKind::LoopRestart;
}

std::string_view kind_name(AsyncSeekKind kind) {
    switch (kind) {
        case AsyncSeekKind::AccurateOperator:
            return "AccurateOperator";
        case AsyncSeekKind::LoopRestart:
            return "LoopRestart";
        case AsyncSeekKind::SegmentLoop:
            return "SegmentLoop";
        case AsyncSeekKind::SegmentEnd:
            return "SegmentEnd";
    }
    return "AccurateOperator";
}

// Compares a command's generation g with the published p. Revocation is tested first, so it holds
// whatever g is. With p = 5, g = 5 is current and g = 4 superseded.
GenerationStanding resolve(uint64_t g, uint64_t p) {
    if (p == REVOKED_GENERATION) return GenerationStanding::Revoked;
    if (p == g) return GenerationStanding::Current;
    return GenerationStanding::Superseded;
}

// Drops a command not yet received and wakes the receiver, which then sees the closed flag and
// ends its loop. A command already received is not affected.
void AsyncSeekMailbox::shutdown() {
    {
        std::lock_guard lock(mutex_);
        state_.closed = true;
        state_.pending.reset();
    }
    cv_.notify_all();
}

// There is one slot: if seeks 3 and 4 are posted before the worker looks, 3 is overwritten and
// never runs. False means the mailbox is closed and nothing was stored.
bool AsyncSeekMailbox::publish_latest(const AsyncSeekCommand& command) {
    {
        std::lock_guard lock(mutex_);
        if (state_.closed) return false;
        state_.pending = command;
    }
    cv_.notify_one();
    return true;
}

// A flag rather than a queue entry, so several requests before the next receive lead to one run.
// It leaves a pending seek in place.
bool AsyncSeekMailbox::publish_transport() {
    {
        std::lock_guard lock(mutex_);
        if (state_.closed) return false;
        state_.transport = true;
    }
    cv_.notify_one();
    return true;
}

// Blocks until there is work and returns empty only once closed. Closing comes first, then
// transport, then the seek, which stays pending for the next call if both are set.
std::optional<AsyncSeekCommand> AsyncSeekMailbox::receive() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (state_.closed) return std::nullopt;
        if (std::exchange(state_.transport, false)) {
            // Position, generation and playing are fillers here; the worker tells this command by
            // its operation and does not compare its generation.
            return AsyncSeekCommand{Duration::zero(), 0, false, ASYNC_TRANSPORT_OPERATION};
        }
        if (state_.pending) return std::exchange(state_.pending, std::nullopt);
        // The loop tests the state again after each wake, which also covers spurious ones.
        cv_.wait(lock);
    }
}

void AsyncSeekCompletionMailbox::publish(AsyncSeekCompletion completion) {
    // Copied under the lock and notified after it, so the signal stays alive even if it is
    // replaced meanwhile and a woken reader does not run into the held mutex.
    std::shared_ptr<base::ProgressSignal> progress;
    {
        std::lock_guard lock(mutex_);
        while (queue_.size() >= CAPACITY) queue_.pop_front();
        // Room was made by dropping the oldest entries, so a reader that falls behind loses old
        // completions and the worker does not block.
        queue_.push_back(std::move(completion));
        progress = progress_;
    }
    if (progress) progress->notify();
}

void AsyncSeekCompletionMailbox::publish_transport_failure(Error error) {
    std::shared_ptr<base::ProgressSignal> progress;
    {
        std::lock_guard lock(mutex_);
        // One slot apart from the queue: a newer failure replaces an unread one, and seek
        // completions cannot push it out.
        transport_failure_ = std::move(error);
        progress = progress_;
    }
    if (progress) progress->notify();
}

// Hands the failure over once; the next call returns empty until another one is published.
std::optional<Error> AsyncSeekCompletionMailbox::take_transport_failure() {
    std::lock_guard lock(mutex_);
    return std::exchange(transport_failure_, std::nullopt);
}

void AsyncSeekCompletionMailbox::set_progress_signal(std::shared_ptr<base::ProgressSignal> signal) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(signal);
}

// GCC 12 at -O3 reports the moved std::expected<void, Error> inside the
// completion as maybe-uninitialized; it is always constructed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<AsyncSeekCompletion> AsyncSeekCompletionMailbox::try_recv() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    // Oldest first and without waiting; an empty queue gives an empty result.
    auto c = std::move(queue_.front());
    queue_.pop_front();
    return c;
}
#pragma GCC diagnostic pop

// Starts the thread with shared ownership of the mailboxes and counters rather than a pointer to
// the worker object. The runner does the pipeline work; wake may be empty and is called after a
// result has been stored.
base::Result<std::unique_ptr<AsyncSeekWorker>> AsyncSeekWorker::spawn(std::string thread_name,
                                                                      std::function<void()> wake,
                                                                      OperationRunner runner) {
    std::unique_ptr<AsyncSeekWorker> worker(new AsyncSeekWorker());
    auto mailbox = std::make_shared<AsyncSeekMailbox>();
    worker->commands_ = std::make_unique<AsyncSeekCommandSink>(mailbox);
    worker->completions_ = std::make_shared<AsyncSeekCompletionMailbox>();
    worker->published_generation_ = std::make_shared<std::atomic<uint64_t>>(0);
    auto thread = base::spawn_named(
        std::move(thread_name),
        [mailbox, completions = worker->completions_, published = worker->published_generation_,
         transports = worker->transports_, wake = std::move(wake), runner = std::move(runner)] {
            AsyncSeekMailboxCloseOnExit guard(mailbox);
            while (auto command = mailbox->receive()) {
                if (command->is_transport()) {
                    // Transport commands carry no generation of their own, so revocation is the
                    // only thing that stops them here.
                    if (published->load() == REVOKED_GENERATION) continue;
                    // The runner reads the playing flag after this, so every
                    // request counted here is served by this run.
                    const uint64_t asked = transports->requested.load();
                    auto result = runner(*command, *published);
                    // Stored for a refusal too: applied means that the requests were served, not
                    // that they succeeded.
                    transports->applied.store(asked);
                    // Only a refusal has anything to report.
                    if (!result) {
                        completions->publish_transport_failure(std::move(result.error()));
                        if (wake) wake();
                    }
                    continue;
                }
                // Overtaken before it started, so it is dropped without a completion.
                if (!is_current(command->generation, *published)) continue;
                auto result = runner(*command, *published);
                // Published even if the command was superseded while running, so a reader has to
                // compare the generation.
                completions->publish(
                    AsyncSeekCompletion{command->generation, command->position, std::move(result)});
                if (wake) wake();
            }
        });
    // The half-built worker is destroyed on return; having no thread, its destructor finds nothing
    // to join.
    if (!thread) return std::unexpected(thread.error());
    worker->thread_ = std::move(*thread);
    return worker;
}

// The mailbox is closed before the join, otherwise the thread would stay blocked in receive() and
// the join would never return. An operation already running is waited for.
AsyncSeekWorker::~AsyncSeekWorker() {
    if (commands_) commands_->mailbox().shutdown();
    join_thread("shutdown");
}

void AsyncSeekWorker::join_thread(std::string_view during) {
    if (!thread_) return;
    // Taken out of the member before joining, so a second call, such as the destructor after a
    // settled teardown, returns at once.
    auto thread = std::move(*thread_);
    thread_.reset();
    auto joined = thread.join();
    if (!joined) {
        std::string name =
            joined.error().thread_name.empty() ? "async seek worker" : joined.error().thread_name;
        VLOG_WARN(LOG_TARGET, "{} panicked during {}: {}", name, during,
                  base::debug_str(joined.error().what));
    }
}

// Stops at the largest value instead of wrapping to 0, which would bring old generation numbers
// back into use.
uint64_t AsyncSeekWorker::advance_generation() {
    if (local_generation_ != UINT64_MAX) ++local_generation_;
    published_generation_->store(local_generation_);
    return local_generation_;
}

// The generation goes out before the command, because the worker drops a command whose generation
// is not the published one. The step runs in between, when earlier commands are already outdated.
// If posting fails, the generation stays advanced.
base::Result<uint64_t> AsyncSeekWorker::dispatch_after_generation_published(
    Duration position, bool playing, AsyncSeekKind kind, const std::function<void()>& step) {
    uint64_t g = advance_generation();
    if (step) step();
    AsyncSeekCommand command{position, g, playing, static_cast<uint8_t>(kind)};
    if (!commands_->publish_latest(command))
        return base::fail("failed to dispatch async seek command");
    return g;
}

base::Result<uint64_t> AsyncSeekWorker::dispatch(Duration position, bool playing,
                                                 AsyncSeekKind kind) {
    return dispatch_after_generation_published(position, playing, kind, {});
}

// Shares the slot with seeks, so a pause replaces a seek not yet picked up and a later seek
// replaces the pause.
base::Result<uint64_t> AsyncSeekWorker::dispatch_pause(Duration position) {
    uint64_t g = advance_generation();
    AsyncSeekCommand command{position, g, false, ASYNC_PAUSE_OPERATION};
    if (!commands_->publish_latest(command)) {
        return base::fail("failed to dispatch worker-owned pause command");
    }
    return g;
}

base::Result<void> AsyncSeekWorker::dispatch_transport() {
    // Counted before posting, so the worker reads a count that includes this request when it picks
    // it up. A refused post takes the count back.
    transports_->requested.fetch_add(1);
    if (!commands_->mailbox().publish_transport()) {
        transports_->requested.fetch_sub(1);
        return base::fail("failed to dispatch play or pause to the pipeline worker");
    }
    return {};
}

// Leaves the command in the mailbox, but its generation no longer matches, so the worker discards
// it. A seek already running finds itself superseded at its next check.
void AsyncSeekWorker::invalidate_pending_commands() {
    advance_generation();
}

// The order matters: revoking makes a running operation give up at its next check, closing stops
// new commands, and the join comes last because the callback may have to free an operation blocked
// in the pipeline.
void AsyncSeekWorker::settle_before_teardown(const std::function<void()>& teardown) {
    published_generation_->store(REVOKED_GENERATION);
    commands_->mailbox().shutdown();
    if (teardown) teardown();
    join_thread("teardown settlement");
}

// Only an outright failure is an error. GStreamer may also answer that the change goes on
// asynchronously, so success does not mean the state has been reached.
base::Result<void> set_pipeline_state(GstElement* pipeline, int state) {
    if (gst_element_set_state(pipeline, static_cast<GstState>(state)) == GST_STATE_CHANGE_FAILURE) {
        return base::fail("Element failed to change its state");
    }
    return {};
}

base::Result<void> run_async_pause_command(GstElement* pipeline, OperationLock& operation_lock,
                                           const std::atomic<uint64_t>& published_generation,
                                           uint64_t generation, std::string_view poisoned_text,
                                           std::string_view failure_text, std::string_view key) {
    if (!is_current(generation, published_generation)) return {};
    auto [guard, poisoned] = operation_lock.lock();
    if (poisoned) return base::fail(std::string(poisoned_text));
    // Checked again because a newer command may have been published while this one waited for the
    // lock. A stale pause returns success without touching the pipeline.
    if (!is_current(generation, published_generation)) return {};
    const std::optional<Instant> start = perf::metric_now();
    auto paused = set_pipeline_state(pipeline, GST_STATE_PAUSED);
    if (!paused) return std::unexpected(paused.error().context(std::string(failure_text)));
    perf::record_metric_since(key, start);
    return {};
}

base::Result<void> run_transport_command(GstElement* pipeline, OperationLock& operation_lock,
                                         const std::atomic<bool>& playing) {
    auto [guard, poisoned] = operation_lock.lock();
    if (poisoned) return base::fail("GStreamer operation lock poisoned");
    // Read under the lock and as late as possible, so the run applies the newest wish: play,
    // pause, play before it starts ends in one change to playing.
    const bool play = playing.load();
    const std::optional<Instant> start = perf::metric_now();
    auto r = set_pipeline_state(pipeline, play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    if (!r)
        return std::unexpected(
            r.error().context(play ? "failed to resume pipeline" : "failed to pause pipeline"));
    perf::record_metric_since(
        play ? "video.gstreamer.play.set_state" : "video.gstreamer.pause.set_state", start);
    return {};
}

// Performs one seek under the operation lock: pause and clear if the kind flushes, send the seek,
// then set the state the playing flag asks for. Being outdated is not an error and returns
// success.
base::Result<void> run_async_pipeline_operation(GstElement* pipeline, OperationLock& operation_lock,
                                                const std::function<void()>& clear_before_seek,
                                                const std::atomic<bool>& playing,
                                                SegmentPlayback& segment_playback,
                                                const std::atomic<uint64_t>& published_generation,
                                                const AsyncSeekCommand& command) {
    const std::optional<Instant> started = perf::metric_now();
    const uint64_t g = command.generation;
    if (!is_current(g, published_generation)) return {};
    auto [guard, poisoned] = operation_lock.lock();
    if (poisoned) return base::fail("GStreamer seek operation lock poisoned");
    // The wait for the lock can be long, so the generation is checked a second time before
    // anything is touched.
    if (!is_current(g, published_generation)) return {};

    auto kind = command.seek_kind().value_or(AsyncSeekKind::AccurateOperator);
    // A non-flushing seek into a paused pipeline whose queues are full blocks
    // until playback resumes (matroskademux waits for its streaming thread), and
    // the owner would wait on this lock; the lap is taken again once playing.
    if (!flushes(kind) && !playing.load()) return {};
    uint32_t seek = flags(kind);
    if (flushes(kind)) {
        seek = segment_playback.seek_flags(seek);
        // The flag is false, so the pipeline is held in paused before the seek and cannot play on
        // from the new position.
        if (!playing.load()) {
            auto paused = set_pipeline_state(pipeline, GST_STATE_PAUSED);
            if (!paused) {
                return std::unexpected(
                    paused.error().context("failed to pause the pipeline before a paused seek"));
            }
        }
        const std::optional<Instant> clear_start = perf::metric_now();
        // Comes before the seek, so that what is cleared belongs to the old position. Segment
        // seeks skip it, since they do not flush.
        if (clear_before_seek) clear_before_seek();
        perf::record_metric_since("video.gstreamer.seek.clear_handoff", clear_start);
    }

    const std::optional<Instant> send_start = perf::metric_now();
    auto sent = segment_playback.send(pipeline, seek, command.position);
    if (!sent) {
        return std::unexpected(sent.error().context(
            fmt::format("failed to seek pipeline to {:.3f}s", command.position.as_secs_f64())));
    }
    perf::record_metric_since("video.gstreamer.seek.seek_simple", send_start);

    // The seek call can take long enough for a newer command or a teardown to arrive.
    switch (resolve(g, published_generation.load())) {
        case GenerationStanding::Revoked:
            // The pipeline is being torn down, so its state is left to the teardown.
            return {};
        case GenerationStanding::Superseded: {
            // Left paused so that the outdated position does not play; the newer command sets the
            // state it needs.
            auto paused = set_pipeline_state(pipeline, GST_STATE_PAUSED);
            if (!paused) {
                return std::unexpected(
                    paused.error().context("failed to neutralize superseded GStreamer async seek"));
            }
            return {};
        }
        case GenerationStanding::Current:
            break;
    }

    const std::optional<Instant> state_start = perf::metric_now();
    // Reads the playing flag afresh, as it may have changed during the seek.
    auto restored =
        set_pipeline_state(pipeline, playing.load() ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    if (!restored) {
        return std::unexpected(
            restored.error().context("failed to restore pipeline state after async seek"));
    }
    // Covers a command published between the check above and the state change, which may just have
    // started playback at an outdated position.
    if (resolve(g, published_generation.load()) == GenerationStanding::Superseded) {
        auto paused = set_pipeline_state(pipeline, GST_STATE_PAUSED);
        if (!paused) {
            return std::unexpected(paused.error().context(
                "failed to neutralize late superseded GStreamer async seek"));
        }
    }
    perf::record_metric_since("video.gstreamer.seek.set_state", state_start);
    perf::record_metric_since("video.gstreamer.seek.total", started);
    return {};
}

// A failure takes precedence over slowness. Exactly 250 ms gives no warning, 251 ms does.
std::optional<std::string> teardown_warning(std::string_view reason, bool failed,
                                            std::string_view failure, Duration elapsed) {
    if (failed)
        return fmt::format("Failed to tear down GStreamer pipeline during {}: {}", reason, failure);
    if (elapsed > Duration::from_millis(250)) {
        return fmt::format("GStreamer pipeline teardown was slow during {}: {}", reason,
                           base::debug_duration(elapsed));
    }
    return std::nullopt;
}

// Logs failure or slowness rather than returning it, so callers carry on with their teardown. A
// null pipeline is ignored.
void teardown_pipeline(GstElement* pipeline, std::string_view reason) {
    if (!pipeline) return;
    Instant start = Instant::now();
    auto result = set_pipeline_state(pipeline, GST_STATE_NULL);
    auto warning = teardown_warning(reason, !result, result ? "" : result.error().to_string(),
                                    start.elapsed());
    if (warning) VLOG_WARN(LOG_TARGET, "{}", *warning);
}

// The first pass does not wait for the lock, since an operation blocked in the pipeline may be
// holding it. That operation may still change the state afterwards, so the second pass repeats the
// teardown with the lock held.
void teardown_pipeline_after_seek_worker_revocation(GstElement* pipeline,
                                                    OperationLock& operation_lock,
                                                    std::string_view reason) {
    teardown_pipeline(pipeline, reason);
    // Whether the lock is poisoned is not looked at, so the second pass runs in either case.
    auto held = operation_lock.lock();
    teardown_pipeline(pipeline, reason);
}

}  // namespace vantrel::media::video::gstreamer
