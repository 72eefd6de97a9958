/*
 * Feeds KeyWindows hand-placed spans and compares the exact text of the records that come back.
 * The fixture holds one KeyWindows per test, so the spans within a test build on each other and
 * their order matters. Offsets are milliseconds after a fixture origin, and small helpers render
 * the expected log lines in the same format as the records. The last two tests check the decimal
 * formatter and the bucket's overflow rule on their own, without the fixture.
 */
#include "base/perf/windows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantrel::base::perf {
namespace {

constexpr std::string_view TEX = "iced_shader.texture_write.hap";
constexpr std::string_view PRESENT = "frame.present.control";
constexpr std::string_view PREPARE = "frame.prepare.shader";

class KeyWindowsTest : public ::testing::Test {
  protected:
    // Offsets and second indexes count from here: index 0 of the process scope is the second that
    // begins 500 s into the clock, not the clock's own zero.
    Instant origin = Instant::from_offset(Duration::from_secs(500));
    WindowDomain process{origin, std::nullopt, false};
    KeyWindows windows;

    Instant at(uint64_t millis) const { return origin + Duration::from_millis(millis); }
    // Returns just the lines this one call produced, because the record vector starts empty each
    // time. A null domain means the whole-process one.
    std::vector<std::string> span(std::string_view key, uint64_t start_ms, uint64_t end_ms,
                                  const WindowDomain* domain = nullptr) {
        std::vector<WindowRecord> records;
        windows.observe(key, domain ? *domain : process, at(start_ms), at(end_ms), records);
        return lines(records);
    }
    static std::vector<std::string> lines(const std::vector<WindowRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.line());
        return out;
    }
    // The maximum and total are passed as text, so a test also pins how the numbers are printed
    // ("0", not "0.0").
    static std::string second(std::string_view key, uint64_t index, uint64_t count,
                              std::string_view max, std::string_view total, bool complete = true,
                              uint64_t duration = 1000, std::string_view scope = "process") {
        return fmt::format(
            "perf_window key={} scope={} index={} duration_ms={} count={} max_ms={} total_ms={} "
            "complete={}",
            key, scope, index, duration, count, max, total, complete ? "true" : "false");
    }
    static std::string invalid(std::string_view key) {
        return fmt::format("perf_window key={} invalid=true", key);
    }
};

// A span belongs to the second in which it ends. 64.5 s lies in second 64, so seconds 0 to 63 are
// written as empty, 64 lines in all, and second 64 stays open.
TEST_F(KeyWindowsTest, AFirstSpanAt64Point5SecondsFillsTheSecondsBeforeIt) {
    auto out = span(PRESENT, 64'000, 64'500);
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out.front(), second(PRESENT, 0, 0, "0", "0"));
    EXPECT_EQ(out.back(), second(PRESENT, 63, 0, "0", "0"));
    // Second 64 is written once a span ends in second 65. The line holds the earlier 500 ms span;
    // the new 250 ms one waits in the next bucket.
    EXPECT_EQ(span(PRESENT, 65'000, 65'250),
              (std::vector<std::string>{second(PRESENT, 64, 1, "500", "500")}));
}

// The seconds before a key's first span are part of its record: a first span
// ending 65 s or more after the origin is a gap too long to fill, and the
// key's window stays invalid for the rest of the process.
TEST_F(KeyWindowsTest, AKeyFirstSeen65SecondsOrMoreAfterTheOriginIsInvalidForGood) {
    EXPECT_EQ(span(TEX, 65'000, 65'100), (std::vector<std::string>{invalid(TEX)}));
    // The invalid line is given once, so later spans of this key yield nothing, even an hour on.
    EXPECT_TRUE(span(TEX, 65'200, 65'300).empty());
    EXPECT_TRUE(span(TEX, 3'600'000, 3'600'100).empty());
    // The other keys' windows are untouched.
    EXPECT_EQ(span(PRESENT, 64'000, 64'500).size(), 64u);
}

// The limit is inclusive: going from second 0 to second 64 is a gap of 64, which is not larger
// than MAX_GAP_SECS. The 64 lines are second 0 with its 1 ms sample and the empty seconds 1 to 63.
TEST_F(KeyWindowsTest, AGapOfExactly64SecondsIsAccepted) {
    span(PREPARE, 0, 1);
    auto out = span(PREPARE, 64'000, 64'001);
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out.front(), second(PREPARE, 0, 1, "1", "1"));
}

// Order is judged by the end of a span. Both start at 100 ms, but the second ends at 800, before
// the 900 already seen.
TEST_F(KeyWindowsTest, ASpanEndingBeforeThePreviousOneInvalidatesItsWindowOnce) {
    span(PRESENT, 100, 900);
    EXPECT_EQ(span(PRESENT, 100, 800), (std::vector<std::string>{invalid(PRESENT)}));
    EXPECT_TRUE(span(PRESENT, 2000, 3000).empty());
    // The other windows are untouched.
    EXPECT_TRUE(span(PREPARE, 950, 960).empty());
    // A key that is not one of the three watched ones produces no record.
    EXPECT_TRUE(span("frame.unrelated", 0, 1).empty());
}

// The first span ties the windows to the process domain. A span from another domain then
// invalidates all three in KEYS order, including those that had seen no span yet.
TEST_F(KeyWindowsTest, AChangeOfDomainInvalidatesAllThreeWindows) {
    span(PRESENT, 0, 10);
    WindowDomain bench{at(1000), at(11'000), true};
    EXPECT_EQ(span(TEX, 1200, 1300, &bench),
              (std::vector<std::string>{invalid(TEX), invalid(PRESENT), invalid(PREPARE)}));
    EXPECT_TRUE(span(PREPARE, 2000, 2001).empty());
}

// With the end equal to the origin, no instant can satisfy admits(). Such a domain invalidates the
// windows, whereas a span merely outside a usable domain is skipped without a record.
TEST_F(KeyWindowsTest, ABenchmarkDomainWithoutLengthInvalidatesEverything) {
    WindowDomain empty{at(1000), at(1000), true};
    EXPECT_EQ(span(TEX, 1000, 1000, &empty),
              (std::vector<std::string>{invalid(TEX), invalid(PRESENT), invalid(PREPARE)}));
}

// The two rejected spans leave no trace: the line shows count 1 and 250 ms, from the 1100 to 1350
// span alone. Seconds count from the benchmark's origin at 1000, so 1350 falls in second 0 and
// 2200 in second 1, which closes it.
TEST_F(KeyWindowsTest, BenchmarkScopeAndSpansOutsideTheDomain) {
    WindowDomain bench{at(1000), at(4000), true};
    EXPECT_TRUE(span(PRESENT, 500, 1200, &bench).empty()) << "starts before the origin";
    EXPECT_TRUE(span(PRESENT, 3900, 4000, &bench).empty()) << "ends at the end";
    EXPECT_TRUE(span(PRESENT, 1100, 1350, &bench).empty());
    EXPECT_EQ(
        span(PRESENT, 2100, 2200, &bench),
        (std::vector<std::string>{second(PRESENT, 0, 1, "250", "250", true, 1000, "benchmark")}));
}

// The finish comes 300.4 ms into second 2, which is reported as 301 ms and complete=false.
TEST_F(KeyWindowsTest, FinishRoundsThePartialSecondUp) {
    span(PRESENT, 2100, 2200);
    // A span of no length still counts as a sample: the count becomes 2 while the maximum and
    // total stay at 100.
    span(PRESENT, 2250, 2250);
    auto out = lines(windows.finish(origin + Duration(2, 300'400'000)));
    // The present window wrote its seconds 0 and 1 when its spans arrived.
    EXPECT_EQ(out,
              (std::vector<std::string>{
                  second(TEX, 0, 0, "0", "0"), second(TEX, 1, 0, "0", "0"),
                  second(TEX, 2, 0, "0", "0", false, 301),
                  second(PRESENT, 2, 2, "100", "100", false, 301), second(PREPARE, 0, 0, "0", "0"),
                  second(PREPARE, 1, 0, "0", "0"), second(PREPARE, 2, 0, "0", "0", false, 301)}));
    EXPECT_TRUE(windows.finish(origin + Duration::from_secs(9)).empty()) << "finishes once";
    EXPECT_EQ(span(PREPARE, 2300, 2301), (std::vector<std::string>{invalid(PREPARE)}))
        << "a span after the finish";
}

// At 3000 ms the second with index 3 has no length yet. It is left out for the keys with nothing
// in it, but PRESENT has a sample there that no line could carry, so its window is reported
// invalid instead.
TEST_F(KeyWindowsTest, FinishOnAWholeSecondDropsTheEmptyBucketButNotASampleInIt) {
    span(PRESENT, 2500, 3000);  // ends exactly at the finish instant
    span(PREPARE, 1000, 1500);
    auto out = lines(windows.finish(at(3000)));
    EXPECT_EQ(out, (std::vector<std::string>{
                       second(TEX, 0, 0, "0", "0"), second(TEX, 1, 0, "0", "0"),
                       second(TEX, 2, 0, "0", "0"), invalid(PRESENT),
                       second(PREPARE, 1, 1, "500", "500"), second(PREPARE, 2, 0, "0", "0")}));
}

// The domain arrives with the first span, so without one there is no origin to count seconds from.
TEST_F(KeyWindowsTest, FinishBeforeAnySpanWritesNothing) {
    EXPECT_TRUE(windows.finish(at(5000)).empty());
}

// The sum 0.1 + 0.2 needs all 17 digits to read back unchanged. 1e-7 and 1e21 are magnitudes that
// a general number format would usually print with an exponent.
TEST(ShortestDecimal, RoundTripsWithoutExponent) {
    struct Case {
        double value;
        const char* text;
    };
    for (Case c : {Case{0.0, "0"}, Case{1000.0, "1000"}, Case{1.5, "1.5"},
                   Case{0.1 + 0.2, "0.30000000000000004"}, Case{1e-7, "0.0000001"},
                   Case{1e21, "1000000000000000000000"}, Case{16.666666, "16.666666"}}) {
        EXPECT_EQ(shortest_decimal(c.value), c.text);
    }
}

// The total and the count are guarded separately. One nanosecond on top of the largest duration is
// refused, and so is a zero duration once the count is at its maximum.
TEST(Bucket, RefusesToOverflow) {
    Bucket b;
    EXPECT_TRUE(b.add(Duration::max()));
    EXPECT_FALSE(b.add(Duration(0, 1)));
    b = Bucket{};
    b.count = UINT64_MAX;
    EXPECT_FALSE(b.add(Duration::zero()));
}

}  // namespace
}  // namespace vantrel::base::perf
