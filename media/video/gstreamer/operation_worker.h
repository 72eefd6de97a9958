#pragma once
// The pipeline-operation worker: one thread per decoder that runs seeks, loop
// restarts and pauses off the polling thread. The owner posts into a
// latest-command-wins mailbox and never waits; a shared generation voids
// commands the owner has since changed its mind about, and the all-ones value
// revokes the worker for good before the pipeline is torn down.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/named_thread.h"
#include "base/poison_mutex.h"
#include "base/progress_signal.h"
#include "base/time.h"

typedef struct _GstElement GstElement;

namespace vantrel::media::video::gstreamer {

class SegmentPlayback;

// A lock that guards no data but serialises pipeline state changes between a
// decoder and its worker. A holder that leaves by an exception poisons it.
class OperationLock {
  public:
    using Guard = base::PoisonMutex::Guard;

    // The guard, and whether an earlier holder left the lock poisoned.
    std::pair<Guard, bool> lock() {
        Guard g = mutex_.lock();
        bool poisoned = g.poisoned();
        return {std::move(g), poisoned};
    }
    bool is_poisoned() const { return mutex_.poisoned(); }
    void poison_for_test() { mutex_.poison_for_test(); }

  private:
    base::PoisonMutex mutex_;
};

enum class AsyncSeekKind : uint8_t {
    AccurateOperator = 0,
    LoopRestart = 1,
    SegmentLoop = 2,
    SegmentEnd = 3,
};

// GStreamer seek flags of the kind, before segment playback adds SEGMENT.
uint32_t flags(AsyncSeekKind kind);
bool flushes(AsyncSeekKind kind);
std::string_view kind_name(AsyncSeekKind kind);

inline constexpr uint8_t ASYNC_PAUSE_OPERATION = 4;
// Play or pause as the owner's playing flag says when the worker takes it up:
// it rides beside the latest command instead of replacing it, and carries no
// generation, so it voids no seek.
inline constexpr uint8_t ASYNC_TRANSPORT_OPERATION = 5;
inline constexpr uint64_t REVOKED_GENERATION = UINT64_MAX;

struct AsyncSeekCommand {
    base::Duration position;
    uint64_t generation = 0;
    bool playing = false;
    // The kind's value, or ASYNC_PAUSE_OPERATION for a pause.
    uint8_t operation = 0;

    bool is_pause() const { return operation == ASYNC_PAUSE_OPERATION; }
    bool is_transport() const { return operation == ASYNC_TRANSPORT_OPERATION; }
    std::optional<AsyncSeekKind> seek_kind() const {
        if (operation > 3) return std::nullopt;
        return static_cast<AsyncSeekKind>(operation);
    }
};

struct AsyncSeekCompletion {
    uint64_t generation = 0;
    base::Duration position;
    base::Result<void> result;
};

enum class GenerationStanding { Current, Superseded, Revoked };
GenerationStanding resolve(uint64_t command_generation, uint64_t published_generation);
inline bool is_current(uint64_t g, const std::atomic<uint64_t>& published) {
    return resolve(g, published.load()) == GenerationStanding::Current;
}

struct AsyncSeekMailboxState {
    std::optional<AsyncSeekCommand> pending;
    bool transport = false;
    bool closed = false;
};

class AsyncSeekMailbox {
  public:
    void shutdown();
    bool publish_latest(const AsyncSeekCommand& command);
    bool publish_transport();
    // Blocks until a command arrives; none once the mailbox is closed. A
    // transport request goes first: it is quick, and a seek behind it restores
    // the same playing flag anyway.
    std::optional<AsyncSeekCommand> receive();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    AsyncSeekMailboxState state_;
};

// The owner's sending handle.
class AsyncSeekCommandSink {
  public:
    explicit AsyncSeekCommandSink(std::shared_ptr<AsyncSeekMailbox> mailbox)
        : mailbox_(std::move(mailbox)) {}
    bool publish_latest(const AsyncSeekCommand& command) {
        return mailbox_->publish_latest(command);
    }
    AsyncSeekMailbox& mailbox() { return *mailbox_; }

  private:
    std::shared_ptr<AsyncSeekMailbox> mailbox_;
};

// Held by the worker thread for its whole life; its end closes the mailbox so
// later posts fail instead of going to a mailbox nobody reads.
class AsyncSeekMailboxCloseOnExit {
  public:
    explicit AsyncSeekMailboxCloseOnExit(std::shared_ptr<AsyncSeekMailbox> m)
        : mailbox_(std::move(m)) {}
    ~AsyncSeekMailboxCloseOnExit() { mailbox_->shutdown(); }
    AsyncSeekMailboxCloseOnExit(const AsyncSeekMailboxCloseOnExit&) = delete;
    AsyncSeekMailboxCloseOnExit& operator=(const AsyncSeekMailboxCloseOnExit&) = delete;

  private:
    std::shared_ptr<AsyncSeekMailbox> mailbox_;
};

class AsyncSeekCompletionMailbox {
  public:
    static constexpr size_t CAPACITY = 2;
    void publish(AsyncSeekCompletion completion);
    std::optional<AsyncSeekCompletion> try_recv();
    // Bumped whenever a completion is posted, for a thread that waits for one.
    void set_progress_signal(std::shared_ptr<base::ProgressSignal> signal);
    // A transport request that failed; a later failure replaces an untaken one.
    void publish_transport_failure(base::Error error);
    std::optional<base::Error> take_transport_failure();

  private:
    std::mutex mutex_;
    std::deque<AsyncSeekCompletion> queue_;
    std::optional<base::Error> transport_failure_;
    std::shared_ptr<base::ProgressSignal> progress_;  // guarded by mutex_
};

using OperationRunner =
    std::function<base::Result<void>(const AsyncSeekCommand&, const std::atomic<uint64_t>&)>;

class AsyncSeekWorker {
  public:
    static base::Result<std::unique_ptr<AsyncSeekWorker>> spawn(std::string thread_name,
                                                                std::function<void()> wake,
                                                                OperationRunner runner);
    ~AsyncSeekWorker();
    AsyncSeekWorker(const AsyncSeekWorker&) = delete;
    AsyncSeekWorker& operator=(const AsyncSeekWorker&) = delete;

    base::Result<uint64_t> dispatch(base::Duration position, bool playing, AsyncSeekKind kind);
    base::Result<uint64_t> dispatch_after_generation_published(base::Duration position,
                                                               bool playing, AsyncSeekKind kind,
                                                               const std::function<void()>& step);
    base::Result<uint64_t> dispatch_pause(base::Duration position);
    // Asks the worker to apply the owner's playing flag to the pipeline; the
    // owner never takes the operation lock for a play or a pause.
    base::Result<void> dispatch_transport();
    std::optional<base::Error> take_transport_failure() {
        return completions_->take_transport_failure();
    }
    // A play or pause the worker has not applied yet: until it has, the
    // pipeline's state is not the one asked for.
    bool transport_in_flight() const {
        return transports_->applied.load() != transports_->requested.load();
    }
    void invalidate_pending_commands();
    std::optional<AsyncSeekCompletion> try_recv_completion() { return completions_->try_recv(); }
    void set_progress_signal(std::shared_ptr<base::ProgressSignal> signal) {
        completions_->set_progress_signal(std::move(signal));
    }
    // Revokes, closes the mailbox, runs the teardown and joins the thread.
    void settle_before_teardown(const std::function<void()>& teardown);

    const std::shared_ptr<std::atomic<uint64_t>>& published_generation() const {
        return published_generation_;
    }
    uint64_t local_generation() const { return local_generation_; }

  private:
    AsyncSeekWorker() = default;
    uint64_t advance_generation();
    void join_thread(std::string_view during);

    std::unique_ptr<AsyncSeekCommandSink> commands_;
    std::shared_ptr<AsyncSeekCompletionMailbox> completions_;
    std::shared_ptr<std::atomic<uint64_t>> published_generation_;
    struct Transports {
        std::atomic<uint64_t> requested{0};
        std::atomic<uint64_t> applied{0};
    };
    std::shared_ptr<Transports> transports_ = std::make_shared<Transports>();
    uint64_t local_generation_ = 0;
    std::optional<base::NamedThread<void>> thread_;
};

inline constexpr const char* GST_SEEK_THREAD_NAME = "vantrel-gst-seek";
inline constexpr const char* HAP_SEEK_THREAD_NAME = "vantrel-hap-seek";

// The pause body shared by the GStreamer and native HAP decoders.
base::Result<void> run_async_pause_command(GstElement* pipeline, OperationLock& operation_lock,
                                           const std::atomic<uint64_t>& published_generation,
                                           uint64_t generation, std::string_view poisoned_text,
                                           std::string_view failure_text, std::string_view key);

// The GStreamer decoder's play and pause: the pipeline is set to what the
// playing flag says now, so the latest of several requests wins.
base::Result<void> run_transport_command(GstElement* pipeline, OperationLock& operation_lock,
                                         const std::atomic<bool>& playing);

// The GStreamer decoder's seek body. `clear_before_seek` clears the decoder's
// frame hand-off so frames decoded before the seek are dropped as stale.
base::Result<void> run_async_pipeline_operation(GstElement* pipeline, OperationLock& operation_lock,
                                                const std::function<void()>& clear_before_seek,
                                                const std::atomic<bool>& playing,
                                                SegmentPlayback& segment_playback,
                                                const std::atomic<uint64_t>& published_generation,
                                                const AsyncSeekCommand& command);

// Sets the pipeline to NULL; a failure or a slow teardown is only logged.
void teardown_pipeline(GstElement* pipeline, std::string_view reason);
void teardown_pipeline_after_seek_worker_revocation(GstElement* pipeline,
                                                    OperationLock& operation_lock,
                                                    std::string_view reason);
// The warning of a teardown, if it needs one (slow means more than 250 ms).
std::optional<std::string> teardown_warning(std::string_view reason, bool failed,
                                            std::string_view failure, base::Duration elapsed);

// Sets a pipeline state and turns a refusal into an error value.
base::Result<void> set_pipeline_state(GstElement* pipeline, int state);

}  // namespace vantrel::media::video::gstreamer
