/*
 * Pins the edges of the time types: carries, borrows, saturation, float conversion and printed
 * forms. Instants are built from fixed offsets, so the results do not depend on the running clock,
 * except for the last two readings, which are only compared with each other.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::base {
namespace {

TEST(Duration, CarriesNanosAndSaturates) {
    EXPECT_EQ(Duration(1, 1'500'000'000), Duration(2, 500'000'000));
    EXPECT_EQ(Duration(UINT64_MAX, 2'000'000'000), Duration::max());
    // The seconds alone add up without overflow; it is the carry from the nanoseconds that does
    // not fit.
    EXPECT_EQ(Duration::max().checked_add(Duration::from_nanos(1)), std::nullopt);
    EXPECT_EQ(Duration::max() + Duration::from_secs(1), Duration::max());
    EXPECT_EQ(Duration::from_millis(5) - Duration::from_millis(9), Duration::zero());
    EXPECT_EQ(Duration::from_millis(5).checked_sub(Duration::from_millis(9)), std::nullopt);
    // 100 ns is less than 200 ns, so one second is borrowed: 1 s remains, with 1000000100 - 200
    // ns.
    EXPECT_EQ(Duration(3, 100).checked_sub(Duration(1, 200)), Duration(1, 999'999'900));
    EXPECT_EQ(Duration::from_millis(1500).checked_mul(3), Duration::from_millis(4500));
    EXPECT_EQ(Duration::max().checked_mul(2), std::nullopt);
    EXPECT_EQ(Duration::from_secs(1).checked_div(0), std::nullopt);
    EXPECT_EQ(Duration::from_secs(1).checked_div(3), Duration::from_nanos(333'333'333));
}

TEST(Duration, FromSecondsAsFloat) {
    EXPECT_EQ(Duration::try_from_secs_f64(1.25), Duration::from_millis(1250));
    EXPECT_EQ(Duration::try_from_secs_f64(-0.1), std::nullopt);
    EXPECT_EQ(Duration::try_from_secs_f64(std::nan("")), std::nullopt);
    EXPECT_EQ(Duration::try_from_secs_f64(1e30), std::nullopt);
    EXPECT_EQ(Duration::from_secs_f64_saturating(-3.0), Duration::zero());
    EXPECT_EQ(Duration::from_secs_f64_saturating(1e30), Duration::max());
    // The fraction rounds up to a full 1e9 nanoseconds and has to carry into the seconds.
    EXPECT_EQ(Duration::from_secs_f64_saturating(0.9999999999), Duration::from_secs(1));
}

TEST(Duration, DebugForm) {
    struct Case {
        Duration d;
        std::optional<int> precision;
        const char* text;
    };
    const Case cases[] = {
        {Duration::zero(), {}, "0ns"},
        {Duration::from_nanos(17), {}, "17ns"},
        {Duration::from_micros(12), {}, "12\xC2\xB5s"},
        {Duration::from_nanos(1'500), {}, "1.5\xC2\xB5s"},
        {Duration::from_millis(250), {}, "250ms"},
        {Duration::from_nanos(1'000'001), {}, "1.000001ms"},
        {Duration::from_millis(1500), {}, "1.5s"},
        {Duration(1, 1), {}, "1.000000001s"},
        {Duration::from_secs(60), {}, "60s"},
        {Duration::from_millis(1500), 2, "1.50s"},
        {Duration::from_nanos(1'996'000), 2, "2.00ms"},
        {Duration::from_nanos(999'999'999), 0, "1000ms"},
        {Duration::from_millis(16), 1, "16.0ms"},
    };
    // The precision rows cover padding (1.50s), a carry through two nines into the whole part
    // (1.996 ms to 2.00ms), and rounding with no digits, which stays in ms as 1000ms.
    for (const auto& c : cases) {
        EXPECT_EQ(debug_duration(c.d, c.precision), c.text) << c.text;
    }
}

TEST(Instant, ArithmeticNeverWraps) {
    Instant a = Instant::from_offset(Duration::from_secs(10));
    Instant b = a + Duration::from_millis(250);
    EXPECT_EQ(b - a, Duration::from_millis(250));
    // The operator clamps to zero where the checked form below reports nothing.
    EXPECT_EQ(a - b, Duration::zero());
    EXPECT_EQ(a.checked_duration_since(b), std::nullopt);
    EXPECT_EQ(a.checked_sub(Duration::from_secs(11)), std::nullopt);
    EXPECT_EQ(Instant::from_offset(Duration::max()).checked_add(Duration::from_secs(1)),
              std::nullopt);
    ManualClock clock(a);
    clock.advance(Duration::from_secs(2));
    EXPECT_EQ(clock.now(), a + Duration::from_secs(2));
    Instant first = Instant::now();
    Instant second = Instant::now();
    // Two readings may be equal, as a monotonic clock can return the same value twice.
    EXPECT_LE(first, second);
}

}  // namespace
}  // namespace vantrel::base
