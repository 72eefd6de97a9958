/*
 * Checks the benchmark's record texts, its manifest loading and its run protocol without real
 * threads or real waiting. The harness writes four small fixture files, builds a coordinator on a
 * manual clock and takes the place of the stop timer, so a test decides the exact nanosecond at
 * which each worker, observer or timer step happens. A full run goes through registration, source
 * attestation, a warm-up delay, arming, the epoch, the stop and then two flush acknowledgements
 * per slot, in that order. Results are read from returned steps, the coordinator's state, the
 * counts in the accumulator and the captured log lines.
 */
#include "base/perf/native_hap_benchmark.h"

#include <gtest/gtest.h>
#include <sodium/crypto_hash_sha256.h>

#include <fstream>
#include <functional>

#include "base/perf/log_capture_for_test.h"
#include "base/perf/runtime.h"
#include "base/testing/temp_dir.h"

namespace vantrel::base::perf {
namespace {

using testing::LogCapture;
using testing::ScopedLogCapture;
using Step = NativeHapBenchmarkStep;
using S = NativeHapBenchmarkState;

constexpr unsigned __int128 RUN_ID = 0xabcdef;
// The wall clock stands still while the manual clock advances, so the protocol's deadlines in
// these tests depend on the monotonic clock alone.
unsigned __int128 fixed_wall() {
    return static_cast<unsigned __int128>(1'700'000'000'000'000'000ull);
}
Duration ms(uint64_t v) {
    return Duration::from_millis(v);
}

TEST(NativeHapBenchmarkRecords, TextsAreTheFixedForms) {
    PerfSampleStats stats{3, Duration::from_nanos(1500), Duration::from_nanos(900)};
    EXPECT_EQ(format_run_id(0x1f), "0000000000000000000000000000001f");
    // The value has bits in both 64-bit halves: 0x12 has to end the first sixteen digits and 0x34
    // the last sixteen, so a formatter that handled only the low half would fail here.
    EXPECT_EQ(format_run_id((static_cast<unsigned __int128>(0x12) << 64) | 0x34),
              "00000000000000120000000000000034");
    EXPECT_EQ(native_hap_metric_line(0x1f, 7, "native_hap.benchmark.slot.2.ready", stats),
              "native_hap_metric run_id=0000000000000000000000000000001f seq=7 "
              "key=native_hap.benchmark.slot.2.ready count=3 total_ns=1500 max_ns=900");
    EXPECT_EQ(
        native_hap_window_line(0x1f, 1'700'000'000'000'000'000ull, Duration::from_secs(5), false),
        "native_hap_benchmark_window run_id=0000000000000000000000000000001f "
        "start_unix_ns=1700000000000000000 duration_ns=5000000000 mode=logged");
    // Each mask is 15, binary 1111, one bit per slot. The function receives only the run id and
    // the duration, so the masks are fixed text: the line can state nothing but a complete run.
    EXPECT_EQ(native_hap_attestation_line(0x1f, Duration::from_millis(5250)),
              "native_hap_benchmark_attestation run_id=0000000000000000000000000000001f "
              "duration_ms=5250 source_mask=15 ready_mask=15 armed_mask=15 started_mask=15 "
              "stopped_mask=15 worker_flush_mask=15 observer_flush_mask=15 complete=true");
    EXPECT_EQ(native_hap_log_end_line(0x1f, 0, "ab", true),
              "native_hap_benchmark_log_end run_id=0000000000000000000000000000001f records=0 "
              "sha256=ab mode=quiet");
    // The ids combine by XOR: 0xff00 ^ 0x0f = 0xff0f.
    EXPECT_EQ(NativeHapBenchmarkCoordinator::draw_run_id(0xff00, 0x0f), 0xff0f);
}

// The expected value is the wall reading plus or minus the distance between the instant and the
// monotonic reading, so 3 ms later adds 3,000,000 ns.
TEST(NativeHapBenchmarkRecords, WindowStartIsConvertedToWallTime) {
    const Instant mono = Instant::from_offset(Duration::from_secs(50));
    const unsigned __int128 wall = 1'000'000'000'000ull;
    struct Case {
        Instant at;
        std::optional<unsigned __int128> expected;
    };
    const Case cases[] = {
        {mono, wall},
        {mono + ms(3), wall + 3'000'000},
        {mono - ms(3), wall - 3'000'000},
        {Instant::from_offset(Duration::zero()), std::nullopt},  // before the Unix epoch
    };
    for (const auto& c : cases) {
        // The zero-offset instant lies 50 s before the monotonic reading, and it is paired with a
        // wall reading of only 1 ns, so the result would be negative. The other cases use 10^12
        // ns, or 1000 s, which leaves ample room for subtracting 3 ms.
        auto got = unix_nanos_of(c.at, mono, c.at.offset().is_zero() ? 1 : wall);
        EXPECT_EQ(got, c.expected);
    }
    // A wall reading of zero gives nothing even when there is no distance to subtract.
    EXPECT_EQ(unix_nanos_of(mono, mono, 0), std::nullopt);
}

// Sealing works with no line appended and reports a count of zero. The second call must return
// nothing, which is what keeps the end record from being logged twice.
TEST(NativeHapBenchmarkRecords, EmptyLogSealsWithTheDigestOfNothingOnce) {
    NativeHapMetricLog log;
    auto sealed = log.seal();
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->first, 0u);
    EXPECT_EQ(sealed->second, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(log.seal());
}

// Four fixture files and the protocol driven on a manual clock; the stop timer
// is the test's.
struct Harness {
    test_support::TempDir dir{"vantrel-hap-bench"};
    std::array<std::filesystem::path, 4> files;

    // The four files have the same content, so only their paths can tell them apart.
    Harness() {
        for (int i = 0; i < 4; ++i) {
            files[i] = dir.path() / fmt::format("clip{}.mov", i);
            std::ofstream(files[i]) << "hap";
        }
    }
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned. Each call overwrites the manifest of the call before.
    std::filesystem::path manifest(const std::string& json) {
        auto p = dir.path() / "manifest.json";
        std::ofstream(p) << json;
        return p;
    }
    // Paths are inserted as they are, without JSON escaping, so they must not contain quotes or
    // backslashes.
    std::string entries(const std::vector<std::string>& paths) {
        std::string out = R"({"files": [)";
        for (size_t i = 0; i < paths.size(); ++i)
            out += fmt::format(R"({}{{"path": "{}"}})", i ? "," : "", paths[i]);
        return out + "]}";
    }

    // Member order matters from here on. The runtime is built on the clock and the coordinator
    // keeps a reference to the runtime, so each must be declared before its user and is then
    // destroyed after it.
    ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    PerfRuntime rt{clock, &fixed_wall, 4242};
    LogCapture log;
    ScopedLogCapture scoped{log};
    std::unique_ptr<NativeHapBenchmarkCoordinator> bench;
    int timers = 0;
    bool timer_spawns = true;
    // Workers hold a plain pointer to the coordinator and use it when dropped, so they must go
    // before it. An element is empty when registration was refused or a test has reset it.
    std::vector<std::optional<NativeHapBenchmarkWorker>> workers;

    // Must run before any other helper that uses the coordinator. The defaults give a valid
    // manifest, a logged run and perf logging switched on.
    void configure(bool with_fixtures = true, bool quiet = false, bool perf_log = true) {
        rt.resolve_perf_logging(perf_log, Duration::from_secs(3600));
        std::optional<NativeHapFixtureSources> sources;
        if (with_fixtures) {
            NativeHapFixtureSources s;
            // The fixtures are given in canonical form, the same form the manifest loader returns.
            for (int i = 0; i < 4; ++i) s[i] = std::filesystem::canonical(files[i]);
            sources = s;
        }
        // The lambda stands in for starting the stop timer: it only counts the request and reports
        // success or failure. No timer then runs, so a test has to call timer_reached_end and
        // timer_checks_stop_window itself.
        bench = std::make_unique<NativeHapBenchmarkCoordinator>(
            rt, Duration::from_secs(5), sources, quiet, RUN_ID, &fixed_wall,
            [this](NativeHapBenchmarkCoordinator&, Instant, Duration) {
                ++timers;
                return timer_spawns;
            });
        rt.install_benchmark(bench.get());
        bench->announce();
    }
    // Slots are registered in order into an empty vector, so the index in workers equals the slot
    // number. Tests that register single slots by hand don't have this guarantee.
    void register_all() {
        for (uint8_t i = 0; i < 4; ++i) workers.push_back(bench->register_worker(i));
    }
    // Slot 0 plays the fourth file and slot 3 the first. A slot may play whichever fixture it
    // likes, as long as no other slot has claimed it.
    void attest_all() {
        for (uint8_t i = 0; i < 4; ++i) bench->attest_source(i, files[3 - i]);
    }
    // Through warm-up and arming: the last checkpoint opens the epoch.
    void start_epoch() {
        register_all();
        attest_all();
        clock.advance(NATIVE_HAP_BENCHMARK_ARM_DELAY);
        // The first three checkpoints arm their workers and the fourth opens the epoch at the
        // current clock time. Afterwards only worker 3 has entered; workers 0 to 2 enter at their
        // next checkpoint, which must come within the start lag.
        for (auto& w : workers) w->checkpoint();
    }
    // Advances a full five seconds from now, not from the epoch's start. If the test has already
    // spent 20 ms inside the epoch, the timer step comes 20 ms after the end, which still fits the
    // 50 ms trigger limit.
    void stop_and_flush_all() {
        clock.advance(Duration::from_secs(5));
        bench->timer_reached_end();
        for (uint8_t i = 0; i < 4; ++i) {
            EXPECT_EQ(workers[i]->checkpoint(), Step::Stop);
            workers[i]->acknowledge_worker_flush();
            // A slot's observer flush is asked for once its worker has seen the stop and flushed.
            // A failing ASSERT here leaves only this helper, and the calling test goes on.
            ASSERT_TRUE(bench->observer_flush_needed(i));
            bench->acknowledge_observer_flush(i);
        }
    }
    // Reads the count without flushing a summary. A missing window or key reads as 0, so a test
    // can also use this to show that something was not recorded.
    uint64_t count(std::string_view key) {
        std::array<std::string_view, 1> keys{key};
        auto w = rt.peek_window(keys);
        return w && !w->stats.empty() ? w->stats.front().second.count : 0;
    }
    std::vector<std::string> lines_starting(std::string_view prefix) {
        std::vector<std::string> out;
        for (auto& l : log.messages(PERF_LOG_TARGET))
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }
    ~Harness() {
        // Workers of an unfinished run are let go without spoiling later checks.
        for (auto& w : workers)
            if (w && !w->flush_acknowledged()) w->acknowledge_worker_flush();
        workers.clear();
    }
};

// The harness is a base class, so tests use its members directly, and each test gets a new one
// with its own files, clock and coordinator.
class BenchmarkProtocol : public ::testing::Test, protected Harness {};

TEST_F(BenchmarkProtocol, ManifestIsValidOnlyForFourDistinctExistingFiles) {
    std::filesystem::create_symlink(files[0], dir.path() / "link.mov");
    auto f = [&](int i) { return files[i].string(); };
    const std::string indirect = (dir.path() / "sub" / ".." / "clip0.mov").string();
    // The directory has to exist, or the dot-dot path could not be resolved and its case would be
    // rejected as a missing file instead of as a duplicate.
    std::filesystem::create_directory(dir.path() / "sub");
    struct Case {
        const char* name;
        std::string json;
        bool valid;
    };
    const Case cases[] = {
        {"four files", entries({f(0), f(1), f(2), f(3)}), true},
        {"three files", entries({f(0), f(1), f(2)}), false},
        {"five files", entries({f(0), f(1), f(2), f(3), (dir.path() / "x").string()}), false},
        {"same file through a link",
         entries({f(0), f(1), f(2), (dir.path() / "link.mov").string()}), false},
        {"same file through dot-dot", entries({f(0), f(1), f(2), indirect}), false},
        {"missing file", entries({f(0), f(1), f(2), (dir.path() / "gone.mov").string()}), false},
        {"not json", "{files", false},
        {"no files key", R"({"paths": []})", false},
        {"path not a string", R"({"files": [{"path": 1},{"path": 2},{"path": 3},{"path": 4}]})",
         false},
    };
    for (const auto& c : cases) {
        auto got = load_native_hap_benchmark_fixture_sources(manifest(c.json));
        EXPECT_EQ(got.has_value(), c.valid) << c.name;
        if (got && c.valid) {
            // The last entry is compared because it also shows that the order of the manifest is
            // kept.
            EXPECT_EQ((*got)[3], std::filesystem::canonical(files[3])) << c.name;
        }
    }
    EXPECT_FALSE(load_native_hap_benchmark_fixture_sources(dir.path() / "absent.json"));
}

// The observer side is looked at again by the loop's own deadline: a moment
// after the epoch's end, at once while its flush is owed, and no more once it
// is given; nothing is asked before the epoch or after the run.
TEST_F(BenchmarkProtocol, TheObserversPollIsDueAfterTheEpochUntilItsFlush) {
    configure();
    EXPECT_EQ(bench->observer_poll_due(0), std::nullopt);
    start_epoch();
    // The clock has not moved since the last worker opened the epoch, so the end is exactly five
    // seconds from now.
    const Instant end = clock.now() + Duration::from_secs(5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(workers[i]->checkpoint(), Step::Run);
    EXPECT_EQ(bench->observer_poll_due(0), end + ms(50));
    clock.advance(Duration::from_secs(5));
    EXPECT_EQ(bench->observer_poll_due(0), clock.now() + ms(50));  // the stop not yet seen
    bench->timer_reached_end();
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bench->observer_poll_due(i), clock.now());
        EXPECT_EQ(workers[i]->checkpoint(), Step::Stop);
        workers[i]->acknowledge_worker_flush();
        ASSERT_TRUE(bench->observer_flush_needed(i));
        bench->acknowledge_observer_flush(i);
        EXPECT_EQ(bench->observer_poll_due(i), std::nullopt);
    }
    // The run completes only with the last slot's observer acknowledgement, after all four worker
    // flushes.
    EXPECT_TRUE(std::holds_alternative<S::Completed>(bench->state()));
    EXPECT_EQ(bench->observer_poll_due(0), std::nullopt);
    // A slot number outside the four gives nothing instead of reading past the arrays.
    EXPECT_EQ(bench->observer_poll_due(9), std::nullopt);
}

TEST_F(BenchmarkProtocol, CompletedRunAttestsAndHashesItsMetricLines) {
    configure();
    register_all();
    // Held at the start line until all are ready, attested and 2 s have passed.
    EXPECT_EQ(workers[0]->checkpoint(), Step::Hold);
    // The fourth attestation is the last missing condition, so all_ready is recorded here and the
    // two-second delay counts from this moment.
    attest_all();
    EXPECT_EQ(count("native_hap.benchmark.all_ready"), 1u);
    clock.advance(NATIVE_HAP_BENCHMARK_ARM_DELAY - Duration::from_nanos(1));
    EXPECT_EQ(workers[0]->checkpoint(), Step::Hold);
    clock.advance(Duration::from_nanos(1));
    // At exactly two seconds the workers arm, but three of four are not enough to start, so they
    // are still held.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(workers[i]->checkpoint(), Step::Hold);
    EXPECT_TRUE(std::holds_alternative<S::Armed>(bench->state()));
    // The pause separates arming from the start, so the window check below shows that the epoch
    // begins when the last worker arms.
    clock.advance(ms(10));
    const Instant epoch_start = clock.now();
    EXPECT_EQ(workers[3]->checkpoint(), Step::Run);  // the last to arm opens the epoch
    EXPECT_EQ(timers, 1);
    EXPECT_TRUE(bench->active_at(clock.now()));
    clock.advance(ms(20));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(workers[i]->checkpoint(), Step::Run);
    EXPECT_EQ(bench->staging_window(),
              (std::pair{epoch_start, epoch_start + Duration::from_secs(5)}));
    bench->count_unique_frame(2);
    stop_and_flush_all();
    EXPECT_TRUE(std::holds_alternative<S::Completed>(bench->state()));
    EXPECT_EQ(workers[0]->checkpoint(), Step::Stop);
    bench->count_unique_frame(2);  // outside the epoch: not counted

    const auto attestation = lines_starting("native_hap_benchmark_attestation");
    ASSERT_EQ(attestation.size(), 1u);
    // The attested duration is the configured five seconds, although the clock has moved 5.02 s
    // since the epoch began.
    EXPECT_EQ(attestation[0], native_hap_attestation_line(RUN_ID, Duration::from_secs(5)));
    EXPECT_EQ(lines_starting("native_hap_benchmark_window").size(), 1u);

    rt.flush_summary();
    const auto metrics = lines_starting("native_hap_metric ");
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    uint64_t seq = 0;
    bool saw_unique = false;
    // Rebuilds the digest from the captured lines: sequence numbers start at 1 and run without
    // gaps, and each line is hashed with a newline after it. The spaces around the number keep
    // seq=1 from matching seq=10.
    for (const auto& l : metrics) {
        EXPECT_NE(l.find(fmt::format(" seq={} ", ++seq)), std::string::npos) << l;
        // Slot index 2 appears as slot.3, as this key counts slots from one. The count stays 1
        // because the second call came after the run had completed.
        saw_unique =
            saw_unique ||
            l.find("key=runtime_sync.native_hap.slot.3.unique_frame count=1 ") != std::string::npos;
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(l.data()), l.size());
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>("\n"), 1);
    }
    EXPECT_TRUE(saw_unique);
    EXPECT_GE(metrics.size(), 40u);  // every slot's lifecycle keys and the run's
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha, digest);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    const auto end = lines_starting("native_hap_benchmark_log_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0], native_hap_log_end_line(RUN_ID, metrics.size(), hex, false));
    bench->seal_log();
    EXPECT_EQ(lines_starting("native_hap_benchmark_log_end").size(), 1u);
}

// Each row names the expected reason and the steps that provoke it. The limit cases go just past
// the allowed value; the test after this one covers the exact values.
TEST(NativeHapBenchmarkInvalid, EachDeviationInvalidatesWithItsReason) {
    struct Case {
        const char* reason;
        std::function<void(Harness&)> drive;
        bool with_fixtures = true;
    };
    const std::vector<Case> cases = {
        {"native_hap.benchmark.invalid.fixture_manifest_invalid", [](auto&) {}, false},
        {"native_hap.benchmark.invalid.slot_missing",
         [](auto& t) { EXPECT_FALSE(t.bench->register_worker(std::nullopt)); }},
        {"native_hap.benchmark.invalid.slot_missing",
         [](auto& t) { EXPECT_FALSE(t.bench->register_worker(4)); }},
        {"native_hap.benchmark.invalid.duplicate_slot",
         [](auto& t) {
             t.workers.push_back(t.bench->register_worker(1));
             EXPECT_FALSE(t.bench->register_worker(1));
         }},
        {"native_hap.benchmark.invalid.duplicate_slot",
         [](auto& t) {
             // A second claim on a slot is a deviation even when the epoch is already running.
             t.start_epoch();
             EXPECT_FALSE(t.bench->register_worker(0));
         }},
        {"native_hap.benchmark.invalid.source_mismatch",
         [](auto& t) {
             t.bench->attest_source(0, t.files[1]);
             t.bench->attest_source(1, t.files[1]);  // already claimed by slot 0
         }},
        {"native_hap.benchmark.invalid.source_mismatch",
         [](auto& t) { t.bench->attest_source(0, t.dir.path() / "missing.mov"); }},
        {"native_hap.benchmark.invalid.readiness_timeout",
         [](auto& t) {
             t.workers.push_back(t.bench->register_worker(0));
             t.clock.advance(NATIVE_HAP_BENCHMARK_READINESS + Duration::from_nanos(1));
             EXPECT_FALSE(t.bench->register_worker(1));
         }},
        {"native_hap.benchmark.invalid.readiness_timeout",
         [](auto& t) {
             // Here the same overrun is noticed by a waiting worker's checkpoint instead of by a
             // new registration. The worker gets Run, so it is not left held at the start line.
             t.workers.push_back(t.bench->register_worker(0));
             t.clock.advance(NATIVE_HAP_BENCHMARK_READINESS + Duration::from_nanos(1));
             EXPECT_EQ(t.workers[0]->checkpoint(), Step::Run);
         }},
        {"native_hap.benchmark.invalid.arming_timeout",
         [](auto& t) {
             t.register_all();
             t.attest_all();
             t.clock.advance(NATIVE_HAP_BENCHMARK_ARM_DELAY);
             // This checkpoint arms the run and so starts the five-second arming limit that worker
             // 1 then misses by one nanosecond.
             t.workers[0]->checkpoint();
             t.clock.advance(NATIVE_HAP_BENCHMARK_ARMING + Duration::from_nanos(1));
             EXPECT_EQ(t.workers[1]->checkpoint(), Step::Run);
         }},
        {"native_hap.benchmark.invalid.stop_trigger_lag_exceeded",
         [](auto& t) {
             t.start_epoch();
             t.clock.advance(Duration::from_secs(5) + ms(51));
             t.bench->timer_reached_end();
         }},
        {"native_hap.benchmark.invalid.stop_lag_exceeded",
         [](auto& t) {
             t.start_epoch();
             t.clock.advance(Duration::from_secs(5));
             t.bench->timer_reached_end();
             // The stop was triggered on time, but the worker sees it 251 ms after the end, one
             // more than the 250 ms allowed.
             t.clock.advance(ms(251));
             EXPECT_EQ(t.workers[0]->checkpoint(), Step::Run);
         }},
        {"native_hap.benchmark.invalid.stop_timeout",
         [](auto& t) {
             t.start_epoch();
             t.clock.advance(Duration::from_secs(5));
             t.bench->timer_reached_end();
             t.clock.advance(NATIVE_HAP_BENCHMARK_STOP_WINDOW + Duration::from_nanos(1));
             t.bench->timer_checks_stop_window();
         }},
        {"native_hap.benchmark.invalid.stop_timeout",
         [](auto& t) {
             t.start_epoch();
             t.clock.advance(Duration::from_secs(5));
             t.bench->timer_reached_end();
             t.clock.advance(NATIVE_HAP_BENCHMARK_STOP_WINDOW + Duration::from_nanos(1));
             // The overdue stop window is also noticed when an observer asks about its flush,
             // without the timer's second step.
             EXPECT_FALSE(t.bench->observer_flush_needed(0));
         }},
        {"native_hap.benchmark.invalid.timer_spawn_failed",
         [](auto& t) {
             // Must be set before the epoch starts, because the timer is requested by the
             // checkpoint that opens it.
             t.timer_spawns = false;
             t.start_epoch();
         }},
        {"native_hap.benchmark.invalid.slot_released_early",
         [](auto& t) {
             t.workers.push_back(t.bench->register_worker(2));
             t.bench->release_slot(2);
         }},
        {"native_hap.benchmark.invalid.worker_dropped_early",
         [](auto& t) {
             t.start_epoch();
             t.workers[1].reset();
         }},
    };
    for (const auto& c : cases) {
        // A fresh coordinator and accumulator per case.
        SCOPED_TRACE(c.reason);
        Harness t;
        t.configure(c.with_fixtures);
        c.drive(t);
        EXPECT_TRUE(std::holds_alternative<S::Invalid>(t.bench->state()));
        // Both the general key and the specific reason must be counted exactly once.
        EXPECT_EQ(t.count("native_hap.benchmark.invalid"), 1u);
        EXPECT_EQ(t.count(c.reason), 1u);
        // An invalid run never holds a worker back.
        if (!t.workers.empty() && t.workers[0]) {
            EXPECT_EQ(t.workers[0]->checkpoint(), Step::Run);
        }
    }
}

TEST_F(BenchmarkProtocol, LimitsPassAtExactlyTheirValue) {
    configure();
    workers.push_back(bench->register_worker(0));
    clock.advance(NATIVE_HAP_BENCHMARK_READINESS);  // exactly 30 s passes
    workers.push_back(bench->register_worker(1));
    ASSERT_TRUE(workers.back());
    workers.push_back(bench->register_worker(2));
    workers.push_back(bench->register_worker(3));
    attest_all();
    clock.advance(NATIVE_HAP_BENCHMARK_ARM_DELAY);
    workers[0]->checkpoint();
    clock.advance(NATIVE_HAP_BENCHMARK_ARMING);  // at the arming deadline
    workers[1]->checkpoint();
    workers[2]->checkpoint();
    // The fourth arms and opens the epoch; the others enter 50 ms later.
    EXPECT_EQ(workers[3]->checkpoint(), Step::Run);
    clock.advance(NATIVE_HAP_BENCHMARK_START_LAG);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(workers[i]->checkpoint(), Step::Run);
    EXPECT_TRUE(std::holds_alternative<S::EpochStarted>(bench->state()));
    // The first checkpoint after the end triggers the stop when the timer is late.
    clock.advance(Duration::from_secs(5) - NATIVE_HAP_BENCHMARK_START_LAG +
                  NATIVE_HAP_BENCHMARK_STOP_TRIGGER_LAG);
    // The clock is now 5.05 s after the start, 50 ms past the end. This checkpoint triggers the
    // stop and also returns it to the worker that called.
    EXPECT_EQ(workers[0]->checkpoint(), Step::Stop);
    bench->timer_reached_end();  // finds the stop done
    EXPECT_EQ(count("native_hap.benchmark.stop_triggered"), 1u);
    // Adds 200 ms to the 50 ms already past the end, so the remaining workers stop at exactly 250
    // ms.
    clock.advance(NATIVE_HAP_BENCHMARK_STOP_LAG - NATIVE_HAP_BENCHMARK_STOP_TRIGGER_LAG);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(workers[i]->checkpoint(), Step::Stop);
    // No flush has been acknowledged yet, so the run waits here instead of completing.
    EXPECT_TRUE(std::holds_alternative<S::StopTriggered>(bench->state()));
    EXPECT_EQ(count("native_hap.benchmark.invalid"), 0u);
}

TEST_F(BenchmarkProtocol, StartLagAboveFiftyMillisecondsInvalidates) {
    configure();
    register_all();
    attest_all();
    clock.advance(NATIVE_HAP_BENCHMARK_ARM_DELAY);
    for (int i = 1; i < 4; ++i) workers[i]->checkpoint();
    // Worker 0 opens the epoch because the other three armed first; what counts is arming last,
    // not the slot number.
    EXPECT_EQ(workers[0]->checkpoint(), Step::Run);  // opens the epoch
    clock.advance(NATIVE_HAP_BENCHMARK_START_LAG + Duration::from_nanos(1));
    EXPECT_EQ(workers[1]->checkpoint(), Step::Run);
    EXPECT_EQ(count("native_hap.benchmark.invalid.start_lag_exceeded"), 1u);
}

TEST_F(BenchmarkProtocol, QuietRunCountsForbiddenEventsWithPerfLoggingOff) {
    // Quiet is on and perf logging off. No epoch is opened in this test, so the forbidden keys are
    // counted from configuration onwards.
    configure(true, true, false);
    rt.record_event("video.gstreamer.native_hap.eos");
    rt.record_event_count("video.libav.native_hap.loop_wrap_seek", 3);
    rt.record_event("video.gstreamer.native_hap.worker_parked");  // not forbidden
    rt.flush_summary();
    const auto metrics = lines_starting("native_hap_metric ");
    auto has = [&](std::string_view text) {
        for (const auto& l : metrics)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("key=video.gstreamer.native_hap.eos count=1 "));
    EXPECT_TRUE(has("key=video.libav.native_hap.loop_wrap_seek count=3 "));
    EXPECT_FALSE(has("worker_parked"));
    EXPECT_TRUE(has("key=native_hap.benchmark.configured count=1 "));
    const auto end = lines_starting("native_hap_benchmark_log_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_TRUE(end[0].ends_with(" mode=quiet"));
}

// With a benchmark configured a summary is one line per key in key order: the
// benchmark's keys as hashed records, every other key as its bare line (a
// header would count its items over keys it does not list), whether or not
// perf logging is on.
TEST(NativeHapBenchmarkSummary, OtherKeysKeepTheirPlaceAsBareLines) {
    for (bool perf_log : {true, false}) {
        SCOPED_TRACE(perf_log ? "perf logging on" : "perf logging off");
        Harness h;
        h.configure(true, false, perf_log);
        // The duration is the total over all items: 2 ms for a count of 2 gives the average of
        // 1.00 ms expected below.
        h.rt.record_sample_count("frame.render.shader", ms(2), 2);
        h.rt.record_sample_count("video.native_hap.staging.v2.memcpy", ms(1), 1);
        h.rt.record_sample_count("video.zz.decode", ms(4), 1);
        h.rt.flush_summary();
        std::vector<std::string> lines;
        for (const auto& l : h.log.messages(PERF_LOG_TARGET))
            if (l.starts_with("perf") || l.starts_with("native_hap_metric ")) lines.push_back(l);
        // Returns the number of lines when the text is absent, so the ASSERT_LT checks must come
        // before the order comparisons and before lines is indexed.
        auto at = [&](std::string_view text) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(text) != std::string::npos) return i;
            return lines.size();
        };
        const size_t shader = at("perf frame.render.shader: count=2, avg=1.00ms");
        const size_t memcpy = at("key=video.native_hap.staging.v2.memcpy count=1 ");
        const size_t decode = at("perf video.zz.decode: count=1, avg=4.00ms");
        ASSERT_LT(shader, lines.size());
        ASSERT_LT(memcpy, lines.size());
        ASSERT_LT(decode, lines.size());
        EXPECT_LT(shader, memcpy);
        EXPECT_LT(memcpy, decode);
        for (const auto& l : lines) EXPECT_FALSE(l.starts_with("perf_collection")) << l;
        EXPECT_TRUE(lines[shader].starts_with("perf frame.render.shader:")) << lines[shader];
    }
}

TEST_F(BenchmarkProtocol, WithoutManifestWorkersRunUnsynchronised) {
    configure(false);
    // Registration returns no worker, so the caller has no start line to wait at.
    EXPECT_FALSE(bench->register_worker(0));
    EXPECT_TRUE(std::holds_alternative<S::Invalid>(bench->state()));
    rt.flush_summary();
    // An invalid run still closes its log with an end record; only the attestation is left out.
    EXPECT_EQ(lines_starting("native_hap_benchmark_log_end").size(), 1u);
    EXPECT_TRUE(lines_starting("native_hap_benchmark_attestation").empty());
}

}  // namespace
}  // namespace vantrel::base::perf
