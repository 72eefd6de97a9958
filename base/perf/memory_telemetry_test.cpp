/*
 * Covers the sample line's format, the VmRSS parser, the sampler thread's start and the choice of
 * GPU source. The format and parser tests work on fixed input, while the sampler tests run against
 * the live process and read their lines through a log capture. The device cell, the interval cell
 * and a started sampler thread last for the whole program, so the tests share them.
 */
#include "base/perf/memory_telemetry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/named_thread.h"
#include "base/perf/log_capture_for_test.h"

namespace vantrel::base::perf::memory_telemetry {
namespace {

// Threads that bear the sampler's name (as the kernel keeps it, cut to 15 bytes).
int sampler_threads() {
    // The full name has 16 characters, one more than the kernel keeps, so the uncut name would
    // match no thread.
    const std::string name = os_thread_name("memory-telemetry");
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread can end between the listing and this read. The line then stays empty and is not
        // counted.
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    return n;
}

TEST(MemorySample, LineHasItsPiecesInOrder) {
    MemorySample s;
    s.uptime_s = 12.3456;
    // Three and a half times 1,048,576 bytes, to be printed as 3.5.
    s.heap = {3 * 1'048'576 + 524'288, 1234, 5};
    EXPECT_EQ(
        format_memory_sample(s),
        "perf mem: uptime_s=12.346 heap_live_mb=3.5 heap_allocs_total=1234 heap_large_allocs=5");
    s.rss_bytes = 100 * 1'048'576;
    s.process_cpu = Duration(2, 500'000'000);
    EXPECT_EQ(
        format_memory_sample(s),
        "perf mem: uptime_s=12.346 heap_live_mb=3.5 heap_allocs_total=1234 heap_large_allocs=5 "
        "rss_mb=100.0 process_cpu_s=2.500");
    // Removing a piece from the middle shows that the CPU time then follows the heap figures
    // directly.
    s.rss_bytes.reset();
    // The negative texture counter must print as 0.0.
    s.gpu = GpuResourceCounters{-4096, 64 * 1'048'576, 7, 3, 2};
    EXPECT_EQ(
        format_memory_sample(s),
        "perf mem: uptime_s=12.346 heap_live_mb=3.5 heap_allocs_total=1234 heap_large_allocs=5 "
        "process_cpu_s=2.500 gpu_texture_mb=0.0 gpu_buffer_mb=64.0 gpu_textures=7 gpu_buffers=3 "
        "gpu_mem_allocs=2");
}

TEST(MemorySample, ResidentSetSizeFromTheStatusText) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    // The first row has two VmRSS lines, and the first wins with 12345 * 1024 bytes. The
    // twenty-digit number is too large for 64 bits, and the last row fails because its line starts
    // with a space.
    for (Case c :
         {Case{"Name:\tvantrel\nVmPeak:\t  9 kB\nVmRSS:\t   12345 kB\nVmRSS:\t 1 kB\n",
               12345 * 1024},
          Case{"VmRSS:7 kB", 7 * 1024}, Case{"Name:\tvantrel\nVmHWM:\t 5 kB\n", std::nullopt},
          Case{"VmRSS:\t  12x45 kB\n", std::nullopt}, Case{"VmRSS:\t   \n", std::nullopt},
          Case{"VmRSS:\t-5 kB\n", std::nullopt},
          Case{"VmRSS:\t99999999999999999999 kB\n", std::nullopt},
          Case{" VmRSS:\t5 kB\n", std::nullopt}}) {
        EXPECT_EQ(parse_vmrss_bytes(c.text), c.bytes) << c.text;
    }
    EXPECT_TRUE(process_rss_bytes().has_value());
    EXPECT_TRUE(process_cpu_time().has_value());
}

TEST(MemorySampler, NoThreadWithoutPerfLogging) {
    // This test program never switches perf logging on.
    int before = sampler_threads();
    EXPECT_FALSE(spawn_memory_telemetry());
    EXPECT_FALSE(spawn_memory_telemetry(false, Duration::from_secs(1)));
    // Compared with the earlier count and not with zero, since a sampler started by another test
    // keeps running.
    EXPECT_EQ(sampler_threads(), before);
}

TEST(MemorySampler, WritesASampleAtOnceOnItsOwnThread) {
    static auto* capture = new perf::testing::LogCapture();  // the thread outlives the test
    // Drops lines of an earlier run in the same process, which would satisfy the wait below too
    // early.
    capture->clear();
    log::install(capture);
    int before = sampler_threads();
    // The interval of an hour keeps the thread asleep after its first sample, so it adds no lines
    // to the captures of later tests.
    ASSERT_TRUE(spawn_memory_telemetry(true, Duration::from_secs(3600)));
    bool seen = capture->wait_for([](const auto& lines) {
        for (const auto& l : lines)
            if (l.target == LOG_TARGET && l.message.starts_with("perf mem: uptime_s=")) return true;
        return false;
    });
    log::install(nullptr);
    EXPECT_TRUE(seen);
    // Counted only after a sample was seen, when the new thread is known to be running.
    EXPECT_EQ(sampler_threads(), before + 1);
}

// The texture count marks which source was read, and the other counters stay 0.
struct FixedCounters final : GpuCounterSource {
    GpuResourceCounters counters;
    explicit FixedCounters(uint64_t textures) { counters.textures = textures; }
    GpuResourceCounters resource_counters() const override { return counters; }
};

TEST(MemorySampler, ALiveSampleReadsTheFirstRegisteredDevice) {
    // The source with 7 textures must win over the one with 9. The cell keeps it for the rest of
    // the program, so another test that registers a device first would break this one.
    record_gpu_device(std::make_shared<FixedCounters>(7));
    record_gpu_device(std::make_shared<FixedCounters>(9));
    perf::testing::LogCapture capture;
    perf::testing::ScopedLogCapture scoped(capture);
    log_memory_sample();
    auto lines = capture.messages(LOG_TARGET);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_TRUE(line.starts_with("perf mem: uptime_s=0.000 heap_live_mb=")) << line;
    // npos is the largest size_t, so a missing GPU piece would still pass the order checks and
    // needs a check of its own.
    size_t rss = line.find(" rss_mb="), cpu = line.find(" process_cpu_s="),
           gpu = line.find(
               " gpu_texture_mb=0.0 gpu_buffer_mb=0.0 gpu_textures=7 gpu_buffers=0 "
               "gpu_mem_allocs=0");
    EXPECT_NE(rss, std::string::npos) << line;
    EXPECT_LT(rss, cpu) << line;
    EXPECT_LT(cpu, gpu) << line;
    EXPECT_NE(gpu, std::string::npos) << line;
}

// Holds only while no test in this program resolves the interval, because the cell is shared by
// the whole process.
TEST(MemorySampler, IntervalCellDefaultsToTenSeconds) {
    EXPECT_EQ(sample_interval(), DEFAULT_SAMPLE_INTERVAL);
}

}  // namespace
}  // namespace vantrel::base::perf::memory_telemetry
