/*
 * Coordinates one timed measurement epoch shared by four decode slots. Workers register, have
 * their source files checked against a manifest, and then poll checkpoint(), which moves a single
 * state variant from Configured through AllReady, Armed, EpochStarted and StopTriggered to
 * Completed, or to Invalid on a broken rule. Methods change state and flags under mutex_, collect
 * records in a local list, and pass that list to write() after unlocking. Frame counting and the
 * running workers' checks avoid the mutex by reading an atomic flag and a window that is set once.
 * Summary lines for the benchmark's own keys are hashed in sequence, so that a closing line can
 * attest to them.
 */
#include "base/perf/native_hap_benchmark.h"

#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/log.h"
#include "base/named_thread.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {

namespace {

using S = NativeHapBenchmarkState;

// Keys are kept by the accumulator as views, so every one is a static text.
struct SlotKeys {
    // The member order matters: VANTREL_BENCH_SLOT fills this struct by position, so a member
    // moved here without moving its string there would swap two keys with no compile error.
    std::string_view source_attested, ready, armed, started, start_lag, stopped, stop_lag,
        worker_flush, observer_flush, unique_frame;
};
// The argument is stringized into each key, so it has to be a literal number and not an expression
// or a named constant.
#define VANTREL_BENCH_SLOT(n)                                                                   \
    SlotKeys {                                                                                  \
        "native_hap.benchmark.slot." #n ".source_attested",                                     \
            "native_hap.benchmark.slot." #n ".ready", "native_hap.benchmark.slot." #n ".armed", \
            "native_hap.benchmark.slot." #n ".started",                                         \
            "native_hap.benchmark.slot." #n ".start_lag",                                       \
            "native_hap.benchmark.slot." #n ".stopped",                                         \
            "native_hap.benchmark.slot." #n ".stop_lag",                                        \
            "native_hap.benchmark.slot." #n ".worker_flush_acknowledged",                       \
            "native_hap.benchmark.slot." #n ".observer_flush_acknowledged",                     \
            "runtime_sync.native_hap.slot." #n ".unique_frame"                                  \
    }
// Slots are indexed from 0 but named from 1, so slot 0 reports under
// "native_hap.benchmark.slot.1". If the slot count grew without a new entry here, the added
// elements would be value-initialized to empty keys.
constexpr std::array<SlotKeys, NATIVE_HAP_BENCHMARK_SLOTS> SLOT_KEYS = {
    VANTREL_BENCH_SLOT(1), VANTREL_BENCH_SLOT(2), VANTREL_BENCH_SLOT(3), VANTREL_BENCH_SLOT(4)};
#undef VANTREL_BENCH_SLOT

// A key's position here is also its index into the forbidden_ counters: forbidden_count() adds at
// that index and merge_counters() reads the key back from it.
constexpr std::array<std::string_view, 9> FORBIDDEN_KEYS = {
    "video.gstreamer.native_hap.eos",
    "video.gstreamer.native_hap.seek.async_dispatch",
    "video.gstreamer.native_hap.seek.total",
    "video.gstreamer.native_hap.worker_failed",
    "video.libav.native_hap.eos",
    "video.libav.native_hap.seek.async_dispatch",
    "video.libav.native_hap.seek.commit_dispatch",
    "video.libav.native_hap.loop_wrap_seek",
    "video.libav.native_hap.worker_failed"};

constexpr std::string_view CONFIGURED = "native_hap.benchmark.configured";
constexpr std::string_view ALL_READY = "native_hap.benchmark.all_ready";
constexpr std::string_view EPOCH_STARTED = "native_hap.benchmark.epoch_started";
constexpr std::string_view EPOCH_DURATION = "native_hap.benchmark.epoch_duration";
constexpr std::string_view STOP_TRIGGERED = "native_hap.benchmark.stop_triggered";
constexpr std::string_view STOP_TRIGGER_LAG = "native_hap.benchmark.stop_trigger_lag";
constexpr std::string_view COMPLETED = "native_hap.benchmark.completed";
constexpr std::string_view INVALID = "native_hap.benchmark.invalid";

namespace reason {
// invalidate_locked() records one of these reasons next to the general INVALID event, so a failed
// run shows both that it failed and which rule ended it.
constexpr std::string_view FIXTURE_MANIFEST =
    "native_hap.benchmark.invalid.fixture_manifest_invalid";
constexpr std::string_view SOURCE_MISMATCH = "native_hap.benchmark.invalid.source_mismatch";
constexpr std::string_view SLOT_MISSING = "native_hap.benchmark.invalid.slot_missing";
constexpr std::string_view DUPLICATE_SLOT = "native_hap.benchmark.invalid.duplicate_slot";
constexpr std::string_view READINESS = "native_hap.benchmark.invalid.readiness_timeout";
constexpr std::string_view ARMING = "native_hap.benchmark.invalid.arming_timeout";
constexpr std::string_view START_LAG = "native_hap.benchmark.invalid.start_lag_exceeded";
constexpr std::string_view STOP_TRIGGER = "native_hap.benchmark.invalid.stop_trigger_lag_exceeded";
constexpr std::string_view STOP_LAG = "native_hap.benchmark.invalid.stop_lag_exceeded";
constexpr std::string_view STOP_TIMEOUT = "native_hap.benchmark.invalid.stop_timeout";
constexpr std::string_view TIMER_SPAWN = "native_hap.benchmark.invalid.timer_spawn_failed";
constexpr std::string_view RELEASED_EARLY = "native_hap.benchmark.invalid.slot_released_early";
constexpr std::string_view DROPPED_EARLY = "native_hap.benchmark.invalid.worker_dropped_early";
// This one sits outside the "native_hap.benchmark.invalid" prefix, so a filter on that prefix does
// not match it. It reports an epoch whose recording window could not be formed.
constexpr std::string_view WINDOW = "gpu_alloc.trace.invalid";
}  // namespace reason

// Resolves symlinks and relative parts so that two spellings of one file compare equal. The
// error_code overload turns a missing or unreadable path into nullopt instead of an exception.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

// A named sleeper that is never joined; it only ever touches the process's
// coordinator, which is never destroyed.
bool spawn_stop_timer(NativeHapBenchmarkCoordinator& c, Instant start, Duration duration) {
    // The coordinator is captured by reference and the thread is detached, so whatever object is
    // passed in must outlive both sleeps below.
    auto thread = spawn_named("vantrel-hap-benchmark-stop", [&c, start, duration] {
        const Instant end = start + duration;
        // Sleeps again for whatever is left until the clock itself has reached the end, because
        // one sleep measured by another clock could wake a little before it.
        for (Instant now = Instant::now(); now < end; now = Instant::now())
            std::this_thread::sleep_for(std::chrono::nanoseconds((end - now).as_nanos_u64()));
        // Usually a no-op when a worker's checkpoint has already seen the end; it matters when no
        // worker polls in time.
        c.timer_reached_end();
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(NATIVE_HAP_BENCHMARK_STOP_WINDOW.as_nanos_u64()));
        // The stop deadline is counted from the moment of the trigger, which is no later than the
        // call above, so after this second sleep an unfinished stop is due to be declared timed
        // out.
        c.timer_checks_stop_window();
    });
    if (!thread) return false;
    thread->detach("the benchmark's stop timer outlives its epoch");
    return true;
}

// Two lowercase digits per byte with leading zeros kept, so 0x0a gives "0a" and the text is always
// 2n characters long.
std::string hex(const unsigned char* bytes, size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
    return out;
}

// Builds the decimal text from the last digit forward: 305 yields "5", then "05", then "305". Zero
// needs its own case because the loop would leave the string empty.
std::string u128_text(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string out;
    while (v) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return out;
}

std::string_view mode_text(bool quiet) {
    return quiet ? "quiet" : "logged";
}

}  // namespace

// Accepts only an object whose "files" array has exactly one entry per slot, each with a string
// "path" to an existing file. Any other shape rejects the whole manifest, so a caller never gets a
// partly filled list.
std::optional<NativeHapFixtureSources> load_native_hap_benchmark_fixture_sources(
    const std::filesystem::path& manifest) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // check turns into nullopt.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto files = json.find("files");
    if (files == json.end() || !files->is_array() || files->size() != NATIVE_HAP_BENCHMARK_SLOTS)
        return std::nullopt;
    NativeHapFixtureSources out;
    for (size_t i = 0; i < NATIVE_HAP_BENCHMARK_SLOTS; ++i) {
        const auto& entry = (*files)[i];
        if (!entry.is_object()) return std::nullopt;
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) return std::nullopt;
        // A relative path is resolved against the process's working directory, not against the
        // folder that holds the manifest.
        auto c = canonical_path(path->get<std::string>());
        if (!c) return std::nullopt;
        // Compared after canonicalization, so two links to one file count as a duplicate.
        // attest_source() needs distinct entries, since each slot has to claim a fixture of its
        // own.
        for (size_t j = 0; j < i; ++j)
            if (out[j] == *c) return std::nullopt;
        out[i] = std::move(*c);
    }
    return out;
}

// A linear search over a short fixed list; the result doubles as the counter index, and nullopt
// means the key is not one that quiet mode tallies.
std::optional<size_t> quiet_forbidden_index(std::string_view key) {
    for (size_t i = 0; i < FORBIDDEN_KEYS.size(); ++i)
        if (FORBIDDEN_KEYS[i] == key) return i;
    return std::nullopt;
}

// ---- record texts ------------------------------------------------------------

std::string format_run_id(unsigned __int128 run_id) {
    return fmt::format("{:016x}{:016x}", static_cast<uint64_t>(run_id >> 64),
                       static_cast<uint64_t>(run_id));
}

std::string native_hap_metric_line(unsigned __int128 run_id, uint64_t seq, std::string_view key,
                                   const PerfSampleStats& stats) {
    return fmt::format("native_hap_metric run_id={} seq={} key={} count={} total_ns={} max_ns={}",
                       format_run_id(run_id), seq, key, stats.count,
                       u128_text(stats.total.as_nanos()), u128_text(stats.max.as_nanos()));
}

std::string native_hap_window_line(unsigned __int128 run_id, unsigned __int128 start_unix_ns,
                                   Duration duration, bool quiet) {
    return fmt::format(
        "native_hap_benchmark_window run_id={} start_unix_ns={} duration_ns={} mode={}",
        format_run_id(run_id), u128_text(start_unix_ns), u128_text(duration.as_nanos()),
        mode_text(quiet));
}

// The masks are constants, 15 being four set bits for four slots. That holds because
// complete_if_acknowledged_locked() emits this record only after each slot has passed every stage.
// The duration is cut to whole milliseconds, so 1,500,900,000 ns prints as 1500.
std::string native_hap_attestation_line(unsigned __int128 run_id, Duration duration) {
    return fmt::format(
        "native_hap_benchmark_attestation run_id={} duration_ms={} source_mask=15 ready_mask=15 "
        "armed_mask=15 started_mask=15 stopped_mask=15 worker_flush_mask=15 "
        "observer_flush_mask=15 complete=true",
        format_run_id(run_id), u128_text(duration.as_nanos() / 1'000'000));
}

std::string native_hap_log_end_line(unsigned __int128 run_id, uint64_t records,
                                    std::string_view sha256_hex, bool quiet) {
    return fmt::format("native_hap_benchmark_log_end run_id={} records={} sha256={} mode={}",
                       format_run_id(run_id), records, sha256_hex, mode_text(quiet));
}

// Maps a monotonic instant to wall time by its distance from a pair of readings taken together.
// With mono_now at 150, wall_now at 1000 and at equal to 100, the result is 1000 - 50 = 950; an
// instant after mono_now is added instead.
std::optional<unsigned __int128> unix_nanos_of(Instant at, Instant mono_now,
                                               unsigned __int128 wall_now) {
    // Zero is treated as having no wall clock reading, so no time is derived from it.
    if (wall_now == 0) return std::nullopt;
    if (at >= mono_now) return wall_now + (at - mono_now).as_nanos();
    const unsigned __int128 back = (mono_now - at).as_nanos();
    // The subtraction is unsigned, so going back further than wall_now would wrap round to a huge
    // timestamp.
    if (back > wall_now) return std::nullopt;
    return wall_now - back;
}

// ---- the hashed log ------------------------------------------------------------

NativeHapMetricLog::NativeHapMetricLog() {
    crypto_hash_sha256_init(&sha_);
}

// Hashes the line and then one newline, so the final digest equals the SHA-256 of all appended
// lines written as newline-terminated text. The count saturates at UINT64_MAX instead of wrapping
// to zero, and the new count is returned.
uint64_t NativeHapMetricLog::append(std::string_view line) {
    if (records_ != UINT64_MAX) ++records_;
    crypto_hash_sha256_update(&sha_, reinterpret_cast<const unsigned char*>(line.data()),
                              line.size());
    const unsigned char newline = '\n';
    crypto_hash_sha256_update(&sha_, &newline, 1);
    return records_;
}

// Finalizing consumes the hash state, so this yields a result once. Later calls get nullopt, which
// keeps seal_log() from writing a second end line.
std::optional<std::pair<uint64_t, std::string>> NativeHapMetricLog::seal() {
    if (sealed_) return std::nullopt;
    sealed_ = true;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha_, digest);
    return std::pair{records_, hex(digest, sizeof digest)};
}

// ---- worker --------------------------------------------------------------------

NativeHapBenchmarkWorker::~NativeHapBenchmarkWorker() {
    if (coordinator_) coordinator_->worker_dropped(*this);
}

// A worker with no coordinator is told to run, so its decode loop needs no separate case for being
// detached from a benchmark.
NativeHapBenchmarkStep NativeHapBenchmarkWorker::checkpoint() {
    if (!coordinator_) return NativeHapBenchmarkStep::Run;
    return coordinator_->checkpoint(*this);
}

void NativeHapBenchmarkWorker::acknowledge_worker_flush() {
    if (coordinator_) coordinator_->acknowledge_worker_flush(*this);
    // Set even if the coordinator ignored the call, for instance because the stop had not been
    // triggered yet. From here on, destroying the worker no longer invalidates the run.
    flush_acknowledged_ = true;
}

// ---- coordinator ---------------------------------------------------------------

unsigned __int128 NativeHapBenchmarkCoordinator::draw_run_id(unsigned __int128 wall_nanos,
                                                             uint32_t pid) {
    return wall_nanos ^ static_cast<unsigned __int128>(pid);
}

// An empty schedule_stop selects the detached thread timer. A caller may pass its own callable to
// decide when the two timer methods run.
NativeHapBenchmarkCoordinator::NativeHapBenchmarkCoordinator(
    PerfRuntime& runtime, Duration duration, std::optional<NativeHapFixtureSources> fixtures,
    bool quiet, unsigned __int128 run_id, WallNanos wall, ScheduleStop schedule_stop)
    : runtime_(runtime),
      clock_(runtime.clock()),
      wall_(wall),
      schedule_stop_(schedule_stop ? std::move(schedule_stop) : ScheduleStop(&spawn_stop_timer)),
      run_id_(run_id),
      duration_(duration),
      quiet_(quiet),
      fixtures_(std::move(fixtures)) {}

// Kept apart from the constructor because it writes records: configure_native_hap_benchmark()
// first publishes the object and installs it in the runtime. A run without usable fixtures becomes
// Invalid right after its first event.
void NativeHapBenchmarkCoordinator::announce() {
    write({benchmark_metric::Event{CONFIGURED}});
    if (!fixtures_) invalidate(reason::FIXTURE_MANIFEST);
}

NativeHapBenchmarkState::Value NativeHapBenchmarkCoordinator::state() const {
    auto g = mutex_.lock();
    return state_;
}

// Depends on the order of the variant's alternatives: the two terminal states must stay behind the
// first five, or a finished run would count as live and could still be invalidated.
bool NativeHapBenchmarkCoordinator::live_locked() const {
    return state_.index() <= 4;  // Configured to StopTriggered
}

bool NativeHapBenchmarkCoordinator::sources_attested_locked() const {
    // With no fixtures there is nothing to compare, so this does not hold the run back; announce()
    // makes such a run Invalid anyway.
    if (!fixtures_) return true;
    for (bool a : flags_.attested)
        if (!a) return false;
    return true;
}

// Called without the mutex. The acquire load pairs with the release store in begin_epoch_locked(),
// which comes after the window is set, so a reader that sees true also sees the window. The end is
// exclusive: for a window from 10 s to 15 s, an instant of exactly 15 s is outside.
bool NativeHapBenchmarkCoordinator::active_at(Instant now) const {
    if (!active_.load(std::memory_order_acquire)) return false;
    const auto* w = window_.get();
    return w && w->first <= now && now < w->second;
}

// Stays available after the epoch ends, since window_ is set once and not cleared; use active_at()
// to learn whether the epoch is still running.
std::optional<std::pair<Instant, Instant>> NativeHapBenchmarkCoordinator::staging_window() const {
    const auto* w = window_.get();
    return w ? std::optional(*w) : std::nullopt;
}

// Returns a worker only for the first claim of a valid slot while the state is Configured. A
// missing or out-of-range slot invalidates the whole run, not just this caller.
std::optional<NativeHapBenchmarkWorker> NativeHapBenchmarkCoordinator::register_worker(
    std::optional<uint8_t> slot) {
    if (!slot || *slot >= NATIVE_HAP_BENCHMARK_SLOTS) {
        invalidate(reason::SLOT_MISSING);
        return std::nullopt;
    }
    Records out;
    std::optional<NativeHapBenchmarkWorker> worker;
    {
        auto g = mutex_.lock();
        const Instant now = clock_.now();
        // The readiness limit runs from the first successful registration, not from configuration,
        // so time spent before any worker appears does not count against it.
        if (readiness_started_ && now - *readiness_started_ > NATIVE_HAP_BENCHMARK_READINESS) {
            invalidate_locked(reason::READINESS, out);
        } else if (std::holds_alternative<S::Configured>(state_)) {
            if (flags_.ready[*slot]) {
                invalidate_locked(reason::DUPLICATE_SLOT, out);
            } else {
                if (!readiness_started_) readiness_started_ = now;
                flags_.ready[*slot] = true;
                out.push_back(benchmark_metric::Event{SLOT_KEYS[*slot].ready});
                // Either the last registration or the last attestation can complete the
                // conditions, so both paths make this call.
                begin_warmup_if_ready_locked(now, out);
                worker.emplace(NativeHapBenchmarkWorker(this, *slot));
            }
        } else if (live_locked()) {
            // Leaving Configured required every slot to be ready, so any further registration in a
            // live state must repeat one. In a terminal state the caller gets nullopt and nothing
            // is recorded.
            invalidate_locked(reason::DUPLICATE_SLOT, out);
        }
    }
    write(out);
    return worker;
}

void NativeHapBenchmarkCoordinator::attest_source(uint8_t slot,
                                                  const std::filesystem::path& source) {
    if (slot >= NATIVE_HAP_BENCHMARK_SLOTS) return;
    Records out;
    {
        auto g = mutex_.lock();
        // Only the first successful attestation of a slot counts; a later one is ignored even if
        // its path differs.
        if (flags_.attested[slot] || std::holds_alternative<S::Invalid>(state_)) return;
        const auto c = canonical_path(source);
        std::optional<size_t> found;
        if (c && fixtures_) {
            for (size_t i = 0; i < fixtures_->size() && !found; ++i) {
                // Fixtures may be matched in any slot order, but each one only once. If slot 0 has
                // claimed fixture 2, slot 1 naming the same file finds it claimed and the run ends
                // as a source mismatch. An empty slot_fixture_ entry compares unequal to every
                // index.
                if ((*fixtures_)[i] != *c) continue;
                bool claimed = false;
                for (const auto& f : slot_fixture_) claimed = claimed || f == i;
                if (!claimed) found = i;
            }
        }
        if (!found) {
            invalidate_locked(reason::SOURCE_MISMATCH, out);
        } else {
            slot_fixture_[slot] = found;
            flags_.attested[slot] = true;
            out.push_back(benchmark_metric::Event{SLOT_KEYS[slot].source_attested});
            begin_warmup_if_ready_locked(clock_.now(), out);
        }
    }
    write(out);
}

// Does nothing until the state is Configured, all slots are ready and all sources are attested.
// Checking for Configured first means the arm time is fixed once and a later call cannot push it
// back.
void NativeHapBenchmarkCoordinator::begin_warmup_if_ready_locked(Instant now, Records& out) {
    if (!std::holds_alternative<S::Configured>(state_)) return;
    for (bool r : flags_.ready)
        if (!r) return;
    if (!sources_attested_locked()) return;
    state_ = S::AllReady{now + NATIVE_HAP_BENCHMARK_ARM_DELAY};
    out.push_back(benchmark_metric::Event{ALL_READY});
}

// The worker's polling point and the main driver of the state machine. The first chain of branches
// may advance the state; the second reads the state again and decides the step from the result, so
// one call can both begin the epoch and enter it.
NativeHapBenchmarkStep NativeHapBenchmarkCoordinator::checkpoint(NativeHapBenchmarkWorker& w) {
    using Step = NativeHapBenchmarkStep;
    const Instant now = clock_.now();
    // The path taken while the epoch runs: a worker that has entered returns without the mutex.
    // Once the window ends or the run is invalidated, active_at() turns false and the worker falls
    // through to the locked part.
    if (w.entered_ && active_at(now)) return Step::Run;
    Records out;
    Step step = Step::Run;
    std::optional<Instant> epoch_began;
    {
        auto g = mutex_.lock();
        // Workers and the stop timer both look for the end, and whichever comes first triggers the
        // stop. Doing it before the branches lets this same call return Stop.
        if (const auto* win = window_.get(); win && now >= win->second)
            trigger_stop_locked(now, out);
        const uint8_t slot = w.slot_;
        // Marks this slot as armed, recording the event on the first call only, and returns true
        // once all slots are armed.
        auto arm = [&] {
            if (!flags_.armed[slot]) {
                flags_.armed[slot] = true;
                out.push_back(benchmark_metric::Event{SLOT_KEYS[slot].armed});
            }
            for (bool a : flags_.armed)
                if (!a) return false;
            return true;
        };
        if (std::holds_alternative<S::Configured>(state_)) {
            if (readiness_started_ && now - *readiness_started_ > NATIVE_HAP_BENCHMARK_READINESS) {
                invalidate_locked(reason::READINESS, out);
                step = Step::Run;
            } else {
                step = Step::Hold;
            }
        } else if (const auto* r = std::get_if<S::AllReady>(&state_)) {
            step = Step::Hold;
            if (now >= r->arm_at) {
                const Instant arm_at = r->arm_at;
                if (arm()) {
                    if (begin_epoch_locked(now, out)) epoch_began = now;
                } else {
                    // The first slot to arm opens the arming phase. The deadline counts from the
                    // planned arm time and not from now, so a late first checkpoint does not give
                    // the other slots more time.
                    state_ = S::Armed{arm_at + NATIVE_HAP_BENCHMARK_ARMING};
                }
            }
        } else if (const auto* a = std::get_if<S::Armed>(&state_)) {
            step = Step::Hold;
            if (now > a->deadline) {
                invalidate_locked(reason::ARMING, out);
                // With slots 0 to 2 armed, slot 3's checkpoint completes the set and starts the
                // epoch at its own now. The other slots have been held and enter at their next
                // checkpoint.
                step = Step::Run;
            } else if (arm() && begin_epoch_locked(now, out)) {
                epoch_began = now;
            }
        }
        // An epoch begun above is entered by this same checkpoint.
        if (const auto* e = std::get_if<S::EpochStarted>(&state_)) {
            step = Step::Run;
            if (!w.entered_) {
                // The slot that began the epoch has a lag of zero; for the others it is the time
                // until they polled again. It is computed before invalidate_locked(), which
                // replaces the variant alternative that e points into.
                const Duration lag = now - e->start;
                flags_.started[slot] = true;
                out.push_back(benchmark_metric::Event{SLOT_KEYS[slot].started});
                out.push_back(benchmark_metric::Timed{SLOT_KEYS[slot].start_lag, lag});
                if (lag > NATIVE_HAP_BENCHMARK_START_LAG) invalidate_locked(reason::START_LAG, out);
                w.entered_ = true;
            }
        } else if (const auto* t = std::get_if<S::StopTriggered>(&state_)) {
            if (now > t->deadline) {
                invalidate_locked(reason::STOP_TIMEOUT, out);
                step = Step::Run;
            } else {
                step = Step::Stop;
                // Stop is returned on each poll, but the event and the lag are recorded once. A
                // slot that never entered the epoch can be marked stopped here, yet its missing
                // started flag keeps the run from completing.
                if (!flags_.stopped[slot]) {
                    const Duration lag = now - t->epoch_end;
                    flags_.stopped[slot] = true;
                    out.push_back(benchmark_metric::Event{SLOT_KEYS[slot].stopped});
                    out.push_back(benchmark_metric::Timed{SLOT_KEYS[slot].stop_lag, lag});
                    if (lag > NATIVE_HAP_BENCHMARK_STOP_LAG) {
                        invalidate_locked(reason::STOP_LAG, out);
                        step = Step::Run;
                    }
                }
            }
        } else if (std::holds_alternative<S::Completed>(state_)) {
            step = Step::Stop;
        } else if (std::holds_alternative<S::Invalid>(state_)) {
            // Invalid releases held workers instead of stopping them: they go on decoding, only
            // without a measurement. This also covers an epoch that failed to begin above, where
            // step was still Hold.
            step = Step::Run;
        }
    }
    write(out);
    // Scheduled with the mutex released, because the callable receives this coordinator and the
    // timer methods take the same mutex. It uses the instant and duration that formed the window,
    // so the timer and the window agree on the end.
    if (epoch_began && !schedule_stop_(*this, *epoch_began, duration_))
        invalidate(reason::TIMER_SPAWN);
    return step;
}

bool NativeHapBenchmarkCoordinator::begin_epoch_locked(Instant now, Records& out) {
    (void)tracker_.lock();  // a poisoned tracker is taken over
    // A duration so long that the end cannot be represented gives nullopt and is reported as an
    // invalid window.
    std::optional<Instant> end = now.checked_add(duration_);
    bool formed = end.has_value();
    // The recording window is requested only when the runtime is enabled, and only then is a zero
    // duration refused.
    if (formed && runtime_.enabled())
        formed = !duration_.is_zero() && runtime_.set_recording_window(RecordingBounded{now, *end});
    if (!formed) {
        invalidate_locked(reason::WINDOW, out);
        return false;
    }
    // window_ can be filled once, so an attempt to begin a second epoch fails here and invalidates
    // the run.
    if (!window_.set({now, *end})) {
        invalidate_locked(reason::DUPLICATE_SLOT, out);
        return false;
    }
    state_ = S::EpochStarted{now, *end};
    // Stored after the window is set and with release order; the other way round, a lock-free
    // reader could see an active epoch without its window.
    active_.store(true, std::memory_order_release);
    out.push_back(benchmark_metric::Window{now, duration_, run_id_, quiet_});
    out.push_back(benchmark_metric::Event{EPOCH_STARTED});
    out.push_back(benchmark_metric::Timed{EPOCH_DURATION, duration_});
    return true;
}

// Acts only in EpochStarted, so the worker and timer paths may both call it and the second call
// changes nothing. The lag is how late the end was noticed: an end at 15.000 s seen at 15.004 s
// gives 4 ms.
void NativeHapBenchmarkCoordinator::trigger_stop_locked(Instant now, Records& out) {
    const auto* e = std::get_if<S::EpochStarted>(&state_);
    if (!e) return;
    active_.store(false, std::memory_order_release);
    const Instant end = e->end;
    const Duration lag = now - end;
    out.push_back(benchmark_metric::Event{STOP_TRIGGERED});
    out.push_back(benchmark_metric::Timed{STOP_TRIGGER_LAG, lag});
    if (lag > NATIVE_HAP_BENCHMARK_STOP_TRIGGER_LAG) {
        invalidate_locked(reason::STOP_TRIGGER, out);
    } else {
        // The stop deadline counts from now, so a late but accepted trigger still leaves the slots
        // the full stop window.
        state_ = S::StopTriggered{end, now + NATIVE_HAP_BENCHMARK_STOP_WINDOW};
    }
}

void NativeHapBenchmarkCoordinator::timer_reached_end() {
    Records out;
    {
        auto g = mutex_.lock();
        trigger_stop_locked(clock_.now(), out);
    }
    write(out);
}

// Covers workers or observers that have gone silent: their own calls would detect the timeout, but
// without any call the run would stay in StopTriggered.
void NativeHapBenchmarkCoordinator::timer_checks_stop_window() {
    Records out;
    {
        auto g = mutex_.lock();
        const auto* t = std::get_if<S::StopTriggered>(&state_);
        if (t && clock_.now() > t->deadline) invalidate_locked(reason::STOP_TIMEOUT, out);
    }
    write(out);
}

void NativeHapBenchmarkCoordinator::acknowledge_worker_flush(NativeHapBenchmarkWorker& w) {
    Records out;
    {
        auto g = mutex_.lock();
        const uint8_t slot = w.slot_;
        // The order is enforced per slot: a flush counts only after that slot's checkpoint has
        // returned Stop. Earlier or repeated calls leave the flags as they are.
        if (std::holds_alternative<S::StopTriggered>(state_) && flags_.stopped[slot] &&
            !flags_.worker_flush[slot]) {
            flags_.worker_flush[slot] = true;
            out.push_back(benchmark_metric::Event{SLOT_KEYS[slot].worker_flush});
            complete_if_acknowledged_locked(out);
        }
    }
    write(out);
}

// Stays true on each call until acknowledge_observer_flush() is made for the slot. Past the
// deadline it invalidates the run and returns false, so the question itself can change state.
bool NativeHapBenchmarkCoordinator::observer_flush_needed(uint8_t slot) {
    if (slot >= NATIVE_HAP_BENCHMARK_SLOTS) return false;
    Records out;
    bool needed = false;
    {
        auto g = mutex_.lock();
        const auto* t = std::get_if<S::StopTriggered>(&state_);
        if (!t) return false;
        if (clock_.now() > t->deadline) {
            invalidate_locked(reason::STOP_TIMEOUT, out);
        } else {
            needed = !flags_.observer_flush[slot];
        }
    }
    write(out);
    return needed;
}

// Tells an observer when to look again: at once if its flush is outstanding, and not at all if it
// is done, if no epoch has begun or if the run is over.
std::optional<Instant> NativeHapBenchmarkCoordinator::observer_poll_due(uint8_t slot) const {
    if (slot >= NATIVE_HAP_BENCHMARK_SLOTS) return std::nullopt;
    auto g = mutex_.lock();
    if (std::holds_alternative<S::StopTriggered>(state_))
        return flags_.observer_flush[slot] ? std::nullopt : std::optional(clock_.now());
    const auto* w = window_.get();
    if (!w || !live_locked()) return std::nullopt;
    // The stop timer triggers at the window's end; look a moment after it.
    return std::max(w->second, clock_.now()) + Duration::from_millis(50);
}

void NativeHapBenchmarkCoordinator::acknowledge_observer_flush(uint8_t slot) {
    if (slot >= NATIVE_HAP_BENCHMARK_SLOTS) return;
    Records out;
    {
        auto g = mutex_.lock();
        if (!std::holds_alternative<S::StopTriggered>(state_) || flags_.observer_flush[slot])
            return;
        flags_.observer_flush[slot] = true;
        out.push_back(benchmark_metric::Event{SLOT_KEYS[slot].observer_flush});
        complete_if_acknowledged_locked(out);
    }
    write(out);
}

// Called after each worker or observer flush, so the last acknowledgement, from whichever side,
// completes the run. All six flags are checked because a slot could have stopped without having
// started.
void NativeHapBenchmarkCoordinator::complete_if_acknowledged_locked(Records& out) {
    if (!sources_attested_locked()) return;
    for (size_t i = 0; i < NATIVE_HAP_BENCHMARK_SLOTS; ++i) {
        if (!(flags_.ready[i] && flags_.armed[i] && flags_.started[i] && flags_.stopped[i] &&
              flags_.worker_flush[i] && flags_.observer_flush[i]))
            return;
    }
    state_ = S::Completed{};
    out.push_back(benchmark_metric::Event{COMPLETED});
    out.push_back(benchmark_metric::Attestation{run_id_, duration_});
}

// The first reason wins: once the run is Invalid or Completed, further calls do nothing. That lets
// teardown paths report problems freely without spoiling a finished run.
void NativeHapBenchmarkCoordinator::invalidate_locked(std::string_view why, Records& out) {
    if (!live_locked()) return;
    active_.store(false, std::memory_order_release);
    // Closes the bounded window early, so the runtime is told to stop recording for an epoch that
    // no longer counts.
    if (runtime_.enabled()) (void)runtime_.set_recording_window(RecordingClosed{});
    state_ = S::Invalid{};
    out.push_back(benchmark_metric::Event{INVALID});
    out.push_back(benchmark_metric::Event{why});
}

void NativeHapBenchmarkCoordinator::invalidate(std::string_view why) {
    Records out;
    {
        auto g = mutex_.lock();
        invalidate_locked(why, out);
    }
    write(out);
}

// Releasing a slot that never registered, or any slot after the run has ended, has no effect.
void NativeHapBenchmarkCoordinator::release_slot(uint8_t slot) {
    if (slot >= NATIVE_HAP_BENCHMARK_SLOTS) return;
    Records out;
    {
        auto g = mutex_.lock();
        if (flags_.ready[slot] && live_locked()) invalidate_locked(reason::RELEASED_EARLY, out);
    }
    write(out);
}

void NativeHapBenchmarkCoordinator::worker_dropped(const NativeHapBenchmarkWorker& w) {
    if (!w.flush_acknowledged_) invalidate(reason::DROPPED_EARLY);
}

// Frames outside the window are not counted. Relaxed order is enough because the counter stands
// alone and merge_counters() takes its value with an atomic exchange.
void NativeHapBenchmarkCoordinator::count_unique_frame(uint8_t slot) {
    if (slot >= NATIVE_HAP_BENCHMARK_SLOTS || !active_at(clock_.now())) return;
    unique_frames_[slot].fetch_add(1, std::memory_order_relaxed);
}

// Call this with mutex_ released, as each caller here does. Window and attestation records go
// straight to the log in a first pass, before the accumulator is locked; events and timings are
// then added to the accumulator in a second pass.
void NativeHapBenchmarkCoordinator::write(const Records& records) {
    if (records.empty()) return;
    bool counted = false;
    for (const auto& r : records) {
        if (const auto* w = std::get_if<benchmark_metric::Window>(&r)) {
            // The monotonic and wall clocks are read side by side here to place the start in wall
            // time. If no wall time can be derived, the window line is left out.
            const auto unix_ns = unix_nanos_of(w->start, clock_.now(), wall_());
            if (unix_ns)
                log::write(log::Level::Info, PERF_LOG_TARGET,
                           native_hap_window_line(w->run_id, *unix_ns, w->duration, w->quiet));
        } else if (const auto* a = std::get_if<benchmark_metric::Attestation>(&r)) {
            log::write(log::Level::Info, PERF_LOG_TARGET,
                       native_hap_attestation_line(a->run_id, a->duration));
        } else {
            counted = true;
        }
    }
    if (!counted) return;
    auto lock = runtime_.lock_accumulator();
    if (!lock) return;
    for (const auto& r : records) {
        if (const auto* e = std::get_if<benchmark_metric::Event>(&r)) {
            (*lock)->record_count(e->key, Duration::zero(), 1);
        } else if (const auto* t = std::get_if<benchmark_metric::Timed>(&r)) {
            (*lock)->record_count(t->key, t->duration, 1);
        }
    }
    runtime_.drain_summary_if_due(std::move(*lock), clock_.now());
}

// Tallies into atomics instead of taking the accumulator lock; merge_counters() carries the totals
// over later. Outside quiet mode nothing is counted.
void NativeHapBenchmarkCoordinator::forbidden_count(std::string_view key, uint64_t count) {
    if (!quiet_) return;
    if (auto i = quiet_forbidden_index(key))
        forbidden_[*i].fetch_add(count, std::memory_order_relaxed);
}

void NativeHapBenchmarkCoordinator::log_summary(const PerfSummary& summary, std::string_view) {
    // Entry by entry in key order, the benchmark's keys hashed and every other
    // one as its bare line: the header would count items over the whole window.
    std::vector<std::string> lines;
    lines.reserve(summary.entries.size());
    {
        auto g = log_mutex_.lock();
        for (const auto& [key, stats] : summary.entries) {
            if (!native_hap_metric_key(key)) {
                lines.push_back(format_perf_entry(key, stats));
                continue;
            }
            const uint64_t records = log_.records();
            // Predicts the number that append() will reach, including its saturation, because the
            // sequence number is part of the text being hashed. The first line gets 1. Both steps
            // need the same hold of log_mutex_, or two summaries could use one number.
            const uint64_t seq = records == UINT64_MAX ? records : records + 1;
            std::string line = native_hap_metric_line(run_id_, seq, key, stats);
            log_.append(line);
            lines.push_back(std::move(line));
        }
    }
    // Written after log_mutex_ is released, so slow log output does not block another summary or
    // seal_log().
    for (const auto& l : lines) log::write(log::Level::Info, PERF_LOG_TARGET, l);
}

// The exchange takes each count and resets it in one step, so an increment made during the merge
// lands either in this summary or in the next and is never counted twice. Zero counts create no
// entry.
void NativeHapBenchmarkCoordinator::merge_counters(PerfAccumulator& acc) {
    for (size_t i = 0; i < NATIVE_HAP_BENCHMARK_SLOTS; ++i) {
        if (uint64_t n = unique_frames_[i].exchange(0, std::memory_order_relaxed))
            acc.record_count(SLOT_KEYS[i].unique_frame, Duration::zero(), n);
    }
    for (size_t i = 0; i < FORBIDDEN_KEYS.size(); ++i) {
        if (uint64_t n = forbidden_[i].exchange(0, std::memory_order_relaxed))
            acc.record_count(FORBIDDEN_KEYS[i], Duration::zero(), n);
    }
}

// Writes the record count and digest that let a reader check the metric lines. Only the first call
// writes, as the log can be sealed once.
void NativeHapBenchmarkCoordinator::seal_log() {
    std::optional<std::pair<uint64_t, std::string>> sealed;
    {
        auto g = log_mutex_.lock();
        sealed = log_.seal();
    }
    if (sealed)
        log::write(log::Level::Info, PERF_LOG_TARGET,
                   native_hap_log_end_line(run_id_, sealed->first, sealed->second, quiet_));
}

// ---- the process's benchmark ---------------------------------------------------

namespace {
OnceCell<NativeHapBenchmarkCoordinator*> g_benchmark;
}

void configure_native_hap_benchmark(std::optional<Duration> seconds,
                                    const std::optional<std::filesystem::path>& fixtures,
                                    bool quiet) {
    std::optional<NativeHapFixtureSources> sources;
    // The manifest is read before the check for a duration, so it is loaded even when no benchmark
    // follows. An unusable manifest does not stop configuration; it leads to an Invalid run that
    // reports the reason.
    if (fixtures) sources = load_native_hap_benchmark_fixture_sources(*fixtures);
    if (!seconds || g_benchmark.is_set()) return;
    PerfRuntime& rt = process_perf();
    const auto wall = &PerfRuntime::realtime_nanos;
    // Never destroyed: detached decode and timer threads may still reach it.
    auto* c = new NativeHapBenchmarkCoordinator(
        rt, *seconds, std::move(sources), quiet,
        NativeHapBenchmarkCoordinator::draw_run_id(wall(), static_cast<uint32_t>(::getpid())),
        wall);
    // Publication comes first, then installation in the runtime, then announce(), so the first
    // event is written when the coordinator can already be reached both ways.
    if (!g_benchmark.set(c)) return;
    rt.install_benchmark(c);
    c->announce();
}

NativeHapBenchmarkCoordinator* native_hap_benchmark() {
    auto* const* c = g_benchmark.get();
    return c ? *c : nullptr;
}

bool native_hap_benchmark_configured() {
    return native_hap_benchmark() != nullptr;
}

// False when no benchmark is configured, unlike native_hap_benchmark_records_correlated_metrics()
// below, which is true in that case.
bool native_hap_benchmark_epoch_active() {
    auto* c = native_hap_benchmark();
    return c && c->records_correlated_metrics();
}

// Without a benchmark the answer is true, so ordinary runs keep their correlated metrics; a
// configured coordinator decides for itself.
bool native_hap_benchmark_records_correlated_metrics() {
    auto* c = native_hap_benchmark();
    return !c || c->records_correlated_metrics();
}

// The nullopt result covers both an unconfigured benchmark and a refused registration, so a caller
// cannot tell the two apart from it.
std::optional<NativeHapBenchmarkWorker> register_native_hap_benchmark_worker(
    std::optional<uint8_t> slot) {
    auto* c = native_hap_benchmark();
    if (!c) return std::nullopt;
    return c->register_worker(slot);
}

void attest_native_hap_benchmark_source(uint8_t slot, const std::filesystem::path& source) {
    if (auto* c = native_hap_benchmark()) c->attest_source(slot, source);
}

bool native_hap_benchmark_observer_flush_needed(uint8_t slot) {
    auto* c = native_hap_benchmark();
    return c && c->observer_flush_needed(slot);
}

std::optional<Instant> native_hap_benchmark_observer_poll_due(uint8_t slot) {
    auto* c = native_hap_benchmark();
    return c ? c->observer_poll_due(slot) : std::nullopt;
}

void acknowledge_native_hap_benchmark_observer_flush(uint8_t slot) {
    if (auto* c = native_hap_benchmark()) c->acknowledge_observer_flush(slot);
}

}  // namespace vantrel::base::perf
