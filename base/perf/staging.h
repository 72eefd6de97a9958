#pragma once
// Timed single steps of the HAP GPU staging ring and the staged texture copy.
// While a native-HAP benchmark runs, a tracker counts the operations begun and
// not yet ended, so that at exit the benchmark can say whether every one inside
// its window completed cleanly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/perf/recording_window.h"
#include "base/poison_mutex.h"
#include "base/time.h"

namespace vantrel::base::perf {

class PerfRuntime;

struct StagingOperationState {
    uint64_t open = 0;
    bool invalid = false;
    bool finalized = false;
};

class StagingOperationTracker {
  public:
    class Locked {
      public:
        StagingOperationState& operator*() { return *state_; }
        StagingOperationState* operator->() { return state_; }

      private:
        friend class StagingOperationTracker;
        Locked(PoisonMutex::Guard g, StagingOperationState* s) : guard_(std::move(g)), state_(s) {}
        PoisonMutex::Guard guard_;
        StagingOperationState* state_;
    };

    // A lock left by a failing holder is recovered and marks the state invalid.
    Locked lock();
    // 1 complete, 0 incomplete, 2 when the verdict was taken before.
    uint8_t finalize_complete(std::optional<Instant> window_end, Instant now);
    void release(bool abandoned);

    PoisonMutex& mutex_for_test() { return mutex_; }

  private:
    PoisonMutex mutex_;
    StagingOperationState state_;
};

class StagingPublication;

class StagingOperation {
  public:
    // Perf logging off, or a quiet benchmark: nothing is timed.
    static StagingOperation begin();
    static StagingOperation begin(PerfRuntime& runtime);

    static StagingOperation inactive() {
        return StagingOperation(RecordingClosed{}, nullptr, std::nullopt, nullptr);
    }
    static StagingOperation untracked(PerfRuntime& runtime, Instant started);
    static StagingOperation bounded(PerfRuntime& runtime, RecordingBounded window,
                                    StagingOperationTracker* tracker, Instant started);

    StagingOperation(StagingOperation&& o) noexcept;
    StagingOperation& operator=(StagingOperation&&) = delete;
    StagingOperation(const StagingOperation&) = delete;
    // An operation dropped before it was stopped is abandoned.
    ~StagingOperation();

    StagingPublication stop() &&;

    const RecordingWindow& window() const { return window_; }
    std::optional<Instant> started() const { return started_; }
    bool active() const { return started_.has_value(); }
    bool tracked() const { return tracker_ != nullptr; }

  private:
    StagingOperation(RecordingWindow w, StagingOperationTracker* t, std::optional<Instant> s,
                     PerfRuntime* r)
        : window_(w), tracker_(t), started_(s), runtime_(r) {}
    RecordingWindow window_;
    StagingOperationTracker* tracker_;
    std::optional<Instant> started_;
    PerfRuntime* runtime_;
};

// Made by `StagingOperation::stop` and published where it was made: it never
// moves, so the tracker it holds is released in exactly one place.
class StagingPublication {
  public:
    StagingPublication(StagingPublication&&) = delete;
    StagingPublication& operator=(StagingPublication&&) = delete;
    StagingPublication(const StagingPublication&) = delete;
    ~StagingPublication();

    // Records the step under one of the staging keys and releases the tracker.
    void publish(std::optional<std::string_view> key) &&;
    // The same admission rules, but a verdict decides instead of recording; a
    // false verdict abandons the operation.
    void publish_with(const std::function<bool()>& verdict) &&;

    std::optional<Instant> started() const { return started_; }
    std::optional<Instant> ended() const { return ended_; }

  private:
    friend class StagingOperation;
    StagingPublication(RecordingWindow w, StagingOperationTracker* t, std::optional<Instant> s,
                       std::optional<Instant> e, PerfRuntime* r)
        : window_(w), tracker_(t), started_(s), ended_(e), runtime_(r) {}
    void release(bool abandoned);

    RecordingWindow window_;
    StagingOperationTracker* tracker_;
    std::optional<Instant> started_;
    std::optional<Instant> ended_;
    PerfRuntime* runtime_;
};

}  // namespace vantrel::base::perf
