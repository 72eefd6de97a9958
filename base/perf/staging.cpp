/*
 * Times one staging step from `begin` to `stop` and publishes it to the runtime's accumulator.
 * `begin` picks the recording window and, under a benchmark, raises the tracker's open count. That
 * count travels as the `tracker_` pointer from operation to publication, and each handover nulls
 * the source, so one operation gives it back once. Cleanly published steps leave the state valid,
 * while dropped or faulty ones mark it invalid, which `finalize_complete` reads for its one-time
 * verdict.
 */
#include "base/perf/staging.h"

#include <array>

#include "base/perf/runtime.h"

namespace vantrel::base::perf {

namespace {
// These keys keep the measured duration; those in `COUNTED_KEYS` are recorded with a zero
// duration, so just their count means anything.
constexpr std::array<std::string_view, 2> TIMED_KEYS = {
    "video.native_hap.staging.v2.memcpy", "iced_shader.texture_write.hap.staged_copy.v2"};
constexpr std::array<std::string_view, 7> COUNTED_KEYS = {
    "iced_shader.hap_staging.v2.submit",
    "video.native_hap.staging.v2.fallback.unaligned_rows",
    "video.native_hap.staging.v2.fallback.queue_full",
    "video.native_hap.staging.v2.fallback.no_slot",
    "gpu.hap_staging.v2.slot_created",
    "gpu.hap_staging.v2.slot_evicted",
    "gpu.hap_staging.v2.map_failed"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}
}  // namespace

StagingOperationTracker::Locked StagingOperationTracker::lock() {
    PoisonMutex::Guard g = mutex_.lock();
    if (g.poisoned()) state_.invalid = true;
    return Locked(std::move(g), &state_);
}

// `finalized` is set before the conditions are checked, so an incomplete verdict uses up the
// single chance too. A missing window end gives 0; `now` equal to the end is late enough.
uint8_t StagingOperationTracker::finalize_complete(std::optional<Instant> window_end, Instant now) {
    auto s = lock();
    if (s->finalized) return 2;
    s->finalized = true;
    return window_end && now >= *window_end && s->open == 0 && !s->invalid ? 1 : 0;
}

void StagingOperationTracker::release(bool abandoned) {
    auto s = lock();
    // A release with nothing open is a bookkeeping error: it spoils the state, and the count stays
    // at 0 instead of wrapping.
    if (abandoned || s->open == 0) s->invalid = true;
    if (s->open > 0) s->open -= 1;
}

StagingOperation StagingOperation::begin() {
    return begin(process_perf());
}

StagingOperation StagingOperation::begin(PerfRuntime& rt) {
    if (!rt.enabled()) return inactive();
    NativeHapBenchmarkHooks* bench = rt.benchmark();
    if (!bench) return untracked(rt, rt.clock().now());
    if (bench->quiet()) return inactive();
    StagingOperationTracker& tracker = bench->staging_tracker();
    Instant now;
    {
        // The count is raised before the clock is read, and the lock is held until the window is
        // checked. A verdict on another thread therefore falls wholly before this begin, which
        // `finalized` then reveals, or wholly after it, when the operation is already counted.
        auto s = tracker.lock();
        if (s->open == UINT64_MAX) {
            s->invalid = true;
        } else {
            s->open += 1;
        }
        now = rt.clock().now();
        auto window = bench->staging_window();
        if (window && window->first <= now && now < window->second) {
            // An operation that begins after the verdict spoils it.
            s->invalid = s->invalid || s->finalized;
            return StagingOperation(RecordingBounded{window->first, window->second}, &tracker, now,
                                    &rt);
        }
    }
    // Outside the window the provisional count is taken back without spoiling the state. This
    // stands after the block because `release` takes the tracker lock itself.
    tracker.release(false);
    return inactive();
}

StagingOperation StagingOperation::untracked(PerfRuntime& rt, Instant started) {
    return StagingOperation(RecordingUnbounded{}, nullptr, started, &rt);
}

StagingOperation StagingOperation::bounded(PerfRuntime& rt, RecordingBounded window,
                                           StagingOperationTracker* tracker, Instant started) {
    return StagingOperation(window, tracker, started, &rt);
}

// Clearing the source's tracker keeps its destructor from releasing the count a second time as
// abandoned.
StagingOperation::StagingOperation(StagingOperation&& o) noexcept
    : window_(o.window_),
      tracker_(std::exchange(o.tracker_, nullptr)),
      started_(std::exchange(o.started_, std::nullopt)),
      runtime_(o.runtime_) {}

StagingOperation::~StagingOperation() {
    if (StagingOperationTracker* t = std::exchange(tracker_, nullptr)) t->release(true);
}

StagingPublication StagingOperation::stop() && {
    std::optional<Instant> ended;
    if (started_) ended = runtime_ ? runtime_->clock().now() : Instant::now();
    return StagingPublication(window_, std::exchange(tracker_, nullptr),
                              std::exchange(started_, std::nullopt), ended, runtime_);
}

StagingPublication::~StagingPublication() {
    release(true);
}

void StagingPublication::release(bool abandoned) {
    if (StagingOperationTracker* t = std::exchange(tracker_, nullptr)) t->release(abandoned);
}

void StagingPublication::publish(std::optional<std::string_view> key) && {
    if (!started_) return release(false);
    if (!ended_ || *ended_ < *started_) return release(true);
    bool record = key.has_value();
    if (const auto* b = std::get_if<RecordingBounded>(&window_)) {
        // With a window of 100 s to 110 s, a step from 109 s to exactly 110 s is not recorded, yet
        // its count is released cleanly below.
        record = record && *started_ >= b->start && *ended_ < b->end;
    } else if (!std::holds_alternative<RecordingUnbounded>(window_)) {
        record = false;
    }
    if (!record) return release(false);

    Instant now = runtime_->clock().now();
    auto lock = runtime_->lock_accumulator();
    if (!lock) return release(true);
    bool known = true;
    if (one_of(TIMED_KEYS, *key)) {
        (*lock)->record_count(*key, ended_->saturating_duration_since(*started_), 1);
    } else if (one_of(COUNTED_KEYS, *key)) {
        (*lock)->record_count(*key, Duration::zero(), 1);
    } else {
        known = false;
    }
    runtime_->drain_summary_if_due(std::move(*lock), now);
    // The tracker is taken only after the accumulator lock has been released.
    release(!known);
}

void StagingPublication::publish_with(const std::function<bool()>& verdict) && {
    if (!started_) return release(false);
    if (!ended_ || *ended_ < *started_) return release(true);
    if (!admits(window_, *started_, *ended_)) return release(false);
    // If the verdict throws, `tracker_` is still set, so the destructor releases the operation as
    // abandoned during unwinding.
    release(!verdict());
}

}  // namespace vantrel::base::perf
