#include "base/perf/thread_cycles.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "base/perf/runtime.h"

namespace vantrel::base::perf {
namespace {

TEST(ThreadCycles, ACountNeedsTwoReadingsThatGoForward) {
    struct Case {
        std::optional<uint64_t> before, after;
        uint64_t cycles;
    } cases[] = {
        {100, 350, 250},        {100, 100, 0},          {350, 100, 0},
        {std::nullopt, 350, 0}, {100, std::nullopt, 0}, {std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cycles_between(c.before, c.after), c.cycles)
            << c.before.value_or(0) << " -> " << c.after.value_or(0);
}

TEST(ThreadCycles, OnlyTheYuvAndHapWritesCountCycles) {
    struct Case {
        std::string_view write;
        std::optional<std::string_view> cycles;
    } cases[] = {
        {"iced_shader.texture_write.yuv_y", "iced_shader.texture_write.yuv_y.thread_cycles"},
        {"iced_shader.texture_write.yuv_uv", "iced_shader.texture_write.yuv_uv.thread_cycles"},
        {"iced_shader.texture_write.hap", "iced_shader.texture_write.hap.thread_cycles"},
        {"iced_shader.texture_write.rgba", std::nullopt},
        {"iced_shader.texture_write.hap.staged_copy.v2", std::nullopt},
        {"program_output_preview.texture_write.yuv_y", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(texture_write_cycles_key(c.write), c.cycles) << c.write;
}

// On the real kernel: with a cycle counter, work on the thread moves it on;
// without one (this machine's kind of virtual CPU refuses it) every reading,
// on every thread, is absent rather than a figure from somewhere else.
TEST(ThreadCycles, TheKernelCounterMovesWithWorkOrIsAbsentEverywhere) {
    const auto first = thread_cycles_now();
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < 2'000'000; ++i) sink = sink + i;
    const auto second = thread_cycles_now();
    std::optional<uint64_t> elsewhere;
    bool read_elsewhere = false;
    std::thread([&] {
        elsewhere = thread_cycles_now();
        read_elsewhere = true;
    }).join();
    ASSERT_TRUE(read_elsewhere);
    if (!first) {
        EXPECT_FALSE(second);
        EXPECT_FALSE(elsewhere);
        return;
    }
    ASSERT_TRUE(second);
    EXPECT_GT(cycles_between(first, second), 1'000'000u);
}

// A write timed without a cycle reading is recorded under its key, and its
// cycles key is left out instead of being counted as zero cycles.
TEST(ThreadCycles, ASpanWithoutAReadingLeavesItsCyclesKeyOut) {
    ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    PerfRuntime rt{clock, [] { return static_cast<unsigned __int128>(1); }, 4242};
    rt.resolve_perf_logging(true, Duration::from_secs(3600));
    const std::string_view write = "iced_shader.texture_write.yuv_y";
    const std::string_view cycles_key = *texture_write_cycles_key(write);
    const Instant t = clock.now();
    rt.record_timed_span(write, t, t + Duration::from_millis(1), std::nullopt,
                         std::pair{cycles_key, cycles_between(std::nullopt, std::nullopt)});
    rt.record_timed_span(write, t, t + Duration::from_millis(1), std::nullopt,
                         std::pair{cycles_key, cycles_between(1000, 4000)});
    const std::array<std::string_view, 2> keys{write, cycles_key};
    const auto w = rt.peek_window(keys);
    ASSERT_TRUE(w);
    std::optional<uint64_t> writes, cycles;
    for (const auto& [key, stats] : w->stats) (key == write ? writes : cycles) = stats.count;
    EXPECT_EQ(writes, 2u);
    EXPECT_EQ(cycles, 3000u);  // only the span that had a reading
}

}  // namespace
}  // namespace vantrel::base::perf
