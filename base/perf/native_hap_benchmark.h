#pragma once
// One synchronized measuring epoch of four native-HAP decode workers playing
// four known files. Workers wait at a common start line, start inside one fixed
// window of wall time and stop at its end; every step is a metric, and the
// benchmark's summary lines are counted and hashed so that a run's log can be
// checked afterwards. A deviation never aborts anything: it marks the run
// invalid with a reason and the workers play on normally.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sodium/crypto_hash_sha256.h>

#include "base/once_cell.h"
#include "base/perf/hooks.h"
#include "base/perf/staging.h"
#include "base/perf/stats.h"
#include "base/poison_mutex.h"
#include "base/time.h"

namespace vantrel::base::perf {

class PerfRuntime;

inline constexpr size_t NATIVE_HAP_BENCHMARK_SLOTS = 4;
inline constexpr Duration NATIVE_HAP_BENCHMARK_READINESS = Duration::from_secs(30);
inline constexpr Duration NATIVE_HAP_BENCHMARK_ARM_DELAY = Duration::from_secs(2);
inline constexpr Duration NATIVE_HAP_BENCHMARK_ARMING = Duration::from_secs(5);
inline constexpr Duration NATIVE_HAP_BENCHMARK_START_LAG = Duration::from_millis(50);
inline constexpr Duration NATIVE_HAP_BENCHMARK_STOP_TRIGGER_LAG = Duration::from_millis(50);
inline constexpr Duration NATIVE_HAP_BENCHMARK_STOP_LAG = Duration::from_millis(250);
inline constexpr Duration NATIVE_HAP_BENCHMARK_STOP_WINDOW = Duration::from_secs(2);
inline constexpr Duration NATIVE_HAP_BENCHMARK_WORKER_SLEEP = Duration::from_millis(5);

using NativeHapFixtureSources = std::array<std::filesystem::path, NATIVE_HAP_BENCHMARK_SLOTS>;

// The manifest {"files": [{"path": ...} x4]}: four paths that canonicalise to
// four distinct files, in file order; nothing for anything else.
std::optional<NativeHapFixtureSources> load_native_hap_benchmark_fixture_sources(
    const std::filesystem::path& manifest);

enum class NativeHapBenchmarkStep : uint8_t { Hold, Run, Stop };

struct NativeHapBenchmarkState {
    struct Configured {};
    struct AllReady {
        Instant arm_at;
    };
    struct Armed {
        Instant deadline;
    };
    struct EpochStarted {
        Instant start;
        Instant end;
    };
    struct StopTriggered {
        Instant epoch_end;
        Instant deadline;
    };
    struct Completed {};
    struct Invalid {};
    // In order: everything up to StopTriggered is a live run.
    using Value =
        std::variant<Configured, AllReady, Armed, EpochStarted, StopTriggered, Completed, Invalid>;
};

namespace benchmark_metric {
struct Event {
    std::string_view key;
};
struct Timed {
    std::string_view key;
    Duration duration;
};
struct Attestation {
    unsigned __int128 run_id = 0;
    Duration duration;
};
struct Window {
    Instant start;
    Duration duration;
    unsigned __int128 run_id = 0;
    bool quiet = false;
};
}  // namespace benchmark_metric
using NativeHapBenchmarkMetric =
    std::variant<benchmark_metric::Event, benchmark_metric::Timed, benchmark_metric::Attestation,
                 benchmark_metric::Window>;

// 32 lower-case hexadecimal digits.
std::string format_run_id(unsigned __int128 run_id);
std::string native_hap_metric_line(unsigned __int128 run_id, uint64_t seq, std::string_view key,
                                   const PerfSampleStats& stats);
std::string native_hap_window_line(unsigned __int128 run_id, unsigned __int128 start_unix_ns,
                                   Duration duration, bool quiet);
std::string native_hap_attestation_line(unsigned __int128 run_id, Duration duration);
std::string native_hap_log_end_line(unsigned __int128 run_id, uint64_t records,
                                    std::string_view sha256_hex, bool quiet);
// The wall time of a monotonic instant, from one reading of each clock; nothing
// when it would fall before the Unix epoch.
std::optional<unsigned __int128> unix_nanos_of(Instant at, Instant mono_now,
                                               unsigned __int128 wall_now);

// The hashed benchmark log: each metric line and a newline feed a running
// SHA-256; sealing logs the count and the digest once.
class NativeHapMetricLog {
  public:
    NativeHapMetricLog();
    // Returns the line's sequence number.
    uint64_t append(std::string_view line);
    // The digest's hexadecimal text, or nothing when sealed before.
    std::optional<std::pair<uint64_t, std::string>> seal();
    uint64_t records() const { return records_; }

  private:
    uint64_t records_ = 0;
    crypto_hash_sha256_state sha_{};
    bool sealed_ = false;
};

class NativeHapBenchmarkCoordinator;

// One decode worker's place in the benchmark. Dropping it before its flush was
// acknowledged invalidates the run.
class NativeHapBenchmarkWorker {
  public:
    NativeHapBenchmarkWorker(NativeHapBenchmarkWorker&& o) noexcept
        : coordinator_(std::exchange(o.coordinator_, nullptr)),
          slot_(o.slot_),
          entered_(o.entered_),
          flush_acknowledged_(o.flush_acknowledged_) {}
    NativeHapBenchmarkWorker& operator=(NativeHapBenchmarkWorker&&) = delete;
    NativeHapBenchmarkWorker(const NativeHapBenchmarkWorker&) = delete;
    ~NativeHapBenchmarkWorker();

    NativeHapBenchmarkStep checkpoint();
    void acknowledge_worker_flush();
    uint8_t slot() const { return slot_; }
    bool entered() const { return entered_; }
    bool flush_acknowledged() const { return flush_acknowledged_; }

  private:
    friend class NativeHapBenchmarkCoordinator;
    NativeHapBenchmarkWorker(NativeHapBenchmarkCoordinator* c, uint8_t slot)
        : coordinator_(c), slot_(slot) {}
    NativeHapBenchmarkCoordinator* coordinator_;
    uint8_t slot_;
    bool entered_ = false;
    bool flush_acknowledged_ = false;
};

class NativeHapBenchmarkCoordinator final : public NativeHapBenchmarkHooks {
  public:
    using WallNanos = unsigned __int128 (*)();
    // Starts the stop timer for the epoch; false when it could not be started.
    using ScheduleStop = std::function<bool(NativeHapBenchmarkCoordinator&, Instant, Duration)>;

    // The run id is the wall time in nanoseconds XOR the process id.
    static unsigned __int128 draw_run_id(unsigned __int128 wall_nanos, uint32_t pid);

    NativeHapBenchmarkCoordinator(PerfRuntime& runtime, Duration duration,
                                  std::optional<NativeHapFixtureSources> fixtures, bool quiet,
                                  unsigned __int128 run_id, WallNanos wall,
                                  ScheduleStop schedule_stop = {});
    NativeHapBenchmarkCoordinator(const NativeHapBenchmarkCoordinator&) = delete;

    // The start-up records: configured, and invalid when the manifest was not.
    void announce();

    std::optional<NativeHapBenchmarkWorker> register_worker(std::optional<uint8_t> slot);
    void attest_source(uint8_t slot, const std::filesystem::path& source);
    bool observer_flush_needed(uint8_t slot);
    void acknowledge_observer_flush(uint8_t slot);
    // When the observer side of `slot` should look at the run again: a
    // moment after the epoch's end, then at once until its flush is
    // acknowledged. A show whose decoders wake nothing else would otherwise
    // never poll them after the stop, and the run would never complete.
    std::optional<Instant> observer_poll_due(uint8_t slot) const;
    void invalidate(std::string_view reason);
    // A perf lease ends; the run is spoiled when its slot had joined.
    void release_slot(uint8_t slot);
    void count_unique_frame(uint8_t slot);

    // The stop timer's two steps, after sleeping to the window end and then
    // two seconds more.
    void timer_reached_end();
    void timer_checks_stop_window();

    bool active_at(Instant now) const;
    bool records_correlated_metrics() const { return active_at(clock_.now()); }
    bool configured_quiet() const { return quiet_; }
    unsigned __int128 run_id() const { return run_id_; }
    NativeHapBenchmarkState::Value state() const;

    // Accumulator seams.
    bool quiet() const override { return quiet_; }
    void forbidden_count(std::string_view key, uint64_t count) override;
    std::optional<std::pair<Instant, Instant>> staging_window() const override;
    StagingOperationTracker& staging_tracker() override { return tracker_; }
    void log_summary(const PerfSummary& summary, std::string_view cause) override;
    void merge_counters(PerfAccumulator& accumulator) override;
    void seal_log() override;

  private:
    friend class NativeHapBenchmarkWorker;
    using Records = std::vector<NativeHapBenchmarkMetric>;
    struct Flags {
        std::array<bool, NATIVE_HAP_BENCHMARK_SLOTS> attested{}, ready{}, armed{}, started{},
            stopped{}, worker_flush{}, observer_flush{};
    };

    NativeHapBenchmarkStep checkpoint(NativeHapBenchmarkWorker& worker);
    void acknowledge_worker_flush(NativeHapBenchmarkWorker& worker);
    void worker_dropped(const NativeHapBenchmarkWorker& worker);

    bool live_locked() const;
    bool sources_attested_locked() const;
    void begin_warmup_if_ready_locked(Instant now, Records& out);
    bool begin_epoch_locked(Instant now, Records& out);
    void trigger_stop_locked(Instant now, Records& out);
    void complete_if_acknowledged_locked(Records& out);
    void invalidate_locked(std::string_view reason, Records& out);
    void write(const Records& records);

    PerfRuntime& runtime_;
    const Clock& clock_;
    WallNanos wall_;
    ScheduleStop schedule_stop_;
    const unsigned __int128 run_id_;
    const Duration duration_;
    const bool quiet_;
    const std::optional<NativeHapFixtureSources> fixtures_;

    std::array<std::atomic<uint64_t>, NATIVE_HAP_BENCHMARK_SLOTS> unique_frames_{};
    std::array<std::atomic<uint64_t>, 9> forbidden_{};
    std::atomic<bool> active_{false};
    OnceCell<std::pair<Instant, Instant>> window_;

    mutable PoisonMutex mutex_;  // the protocol below
    NativeHapBenchmarkState::Value state_ = NativeHapBenchmarkState::Configured{};
    std::optional<Instant> readiness_started_;
    std::array<std::optional<size_t>, NATIVE_HAP_BENCHMARK_SLOTS> slot_fixture_{};
    Flags flags_;

    PoisonMutex log_mutex_;
    NativeHapMetricLog log_;
    StagingOperationTracker tracker_;
};

// The process's benchmark: configured once at start-up from the diagnostics
// options, before any decode worker runs.
void configure_native_hap_benchmark(std::optional<Duration> seconds,
                                    const std::optional<std::filesystem::path>& fixtures,
                                    bool quiet);
NativeHapBenchmarkCoordinator* native_hap_benchmark();
bool native_hap_benchmark_configured();
bool native_hap_benchmark_epoch_active();
// No benchmark, or its epoch is running now.
bool native_hap_benchmark_records_correlated_metrics();
std::optional<NativeHapBenchmarkWorker> register_native_hap_benchmark_worker(
    std::optional<uint8_t> slot);
void attest_native_hap_benchmark_source(uint8_t slot, const std::filesystem::path& source);
bool native_hap_benchmark_observer_flush_needed(uint8_t slot);
void acknowledge_native_hap_benchmark_observer_flush(uint8_t slot);
std::optional<Instant> native_hap_benchmark_observer_poll_due(uint8_t slot);

// The quiet-epoch keys counted even while perf logging is off.
std::optional<size_t> quiet_forbidden_index(std::string_view key);

}  // namespace vantrel::base::perf
