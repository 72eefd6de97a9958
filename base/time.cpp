/*
 * Implements duration and instant arithmetic and turns durations into text. The checked operations
 * report overflow as nothing, and the saturating forms in the header are built on them, so each
 * limit is decided in one place. Instants hold a Duration since an origin and hand their
 * arithmetic to it. A Duration keeps its nanosecond part below one second, which the carry, the
 * borrow and the defaulted comparison rely on.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace vantrel::base {

namespace {
constexpr uint64_t saturate_u64(unsigned __int128 v) {
    return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v);
}
}  // namespace

std::optional<Duration> Duration::try_from_secs_f64(double secs) {
    if (!std::isfinite(secs) || secs < 0.0) return std::nullopt;
    // 2^64 seconds is the first value that cannot be held.
    if (secs >= 18446744073709551616.0) return std::nullopt;
    double whole = std::floor(secs);
    double frac = secs - whole;
    auto s = static_cast<uint64_t>(whole);
    // Rounding can reach a full second: 0.9999999999 gives n = 1000000000, which the carry below
    // turns into 1 s and 0 ns.
    auto n = static_cast<uint64_t>(std::llround(frac * 1e9));
    if (n >= NANOS_PER_SEC) {
        if (s == UINT64_MAX) return std::nullopt;
        s += 1;
        n -= NANOS_PER_SEC;
    }
    return Duration(s, static_cast<uint32_t>(n));
}

Duration Duration::from_secs_f64_saturating(double secs) {
    // NaN must be caught here, since try_from_secs_f64 refuses it too and value_or would turn it
    // into the maximum. Positive infinity does take that path.
    if (std::isnan(secs) || secs <= 0.0) return zero();
    return try_from_secs_f64(secs).value_or(max());
}

uint64_t Duration::as_millis_u64() const {
    return saturate_u64(as_millis());
}
uint64_t Duration::as_micros_u64() const {
    return saturate_u64(as_micros());
}
uint64_t Duration::as_nanos_u64() const {
    return saturate_u64(as_nanos());
}

std::optional<Duration> Duration::checked_add(Duration o) const {
    if (secs_ > UINT64_MAX - o.secs_) return std::nullopt;
    uint64_t s = secs_ + o.secs_;
    // Both parts are below 1e9, so the sum fits 32 bits and one carry is enough.
    uint32_t n = nanos_ + o.nanos_;
    if (n >= NANOS_PER_SEC) {
        if (s == UINT64_MAX) return std::nullopt;
        s += 1;
        n -= NANOS_PER_SEC;
    }
    return Duration(s, n);
}

std::optional<Duration> Duration::checked_sub(Duration o) const {
    if (*this < o) return std::nullopt;
    uint64_t s = secs_ - o.secs_;
    uint32_t n;
    if (nanos_ >= o.nanos_) {
        n = nanos_ - o.nanos_;
    } else {
        // Borrows a second: 3 s 100 ns minus 1 s 200 ns gives 1 s 999999900 ns. s is at least 1
        // here, because the check above ruled out a larger o.
        s -= 1;
        n = nanos_ + NANOS_PER_SEC - o.nanos_;
    }
    return Duration(s, n);
}

std::optional<Duration> Duration::checked_mul(uint32_t k) const {
    // At most about 2^94 nanoseconds times a 32-bit factor stays below 2^128, so only the seconds
    // need a range check.
    unsigned __int128 total = as_nanos() * k;
    unsigned __int128 s = total / NANOS_PER_SEC;
    if (s > UINT64_MAX) return std::nullopt;
    return Duration(static_cast<uint64_t>(s), static_cast<uint32_t>(total % NANOS_PER_SEC));
}

std::optional<Duration> Duration::checked_div(uint32_t k) const {
    if (k == 0) return std::nullopt;
    unsigned __int128 total = as_nanos() / k;
    return Duration(static_cast<uint64_t>(total / NANOS_PER_SEC),
                    static_cast<uint32_t>(total % NANOS_PER_SEC));
}

Instant Instant::now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return Instant(Duration::from_nanos(static_cast<uint64_t>(ns < 0 ? 0 : ns)));
}

std::optional<Instant> Instant::checked_add(Duration d) const {
    auto r = since_origin_.checked_add(d);
    if (!r) return std::nullopt;
    return Instant(*r);
}

std::optional<Instant> Instant::checked_sub(Duration d) const {
    auto r = since_origin_.checked_sub(d);
    if (!r) return std::nullopt;
    return Instant(*r);
}

std::optional<Duration> Instant::checked_duration_since(Instant earlier) const {
    return since_origin_.checked_sub(earlier.since_origin_);
}

Duration Instant::saturating_duration_since(Instant earlier) const {
    return since_origin_.saturating_sub(earlier.since_origin_);
}

const SystemClock& SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

namespace {
// Writes integer_part plus the fraction (fractional_part / divisor-scaled digits),
// trimming trailing zeros unless a precision is given, rounding half up.
std::string fmt_decimal(uint64_t integer_part, uint64_t fractional_part, uint64_t divisor,
                        std::optional<int> precision, const char* suffix) {
    std::string digits;
    const int max_digits = 9;
    int wanted = precision ? *precision : max_digits;
    uint64_t frac = fractional_part;
    uint64_t div = divisor;
    // Peels off digits from the tenths down. Stopping at frac == 0 drops trailing zeros but keeps
    // inner ones: 1 of 1000000 gives 000001.
    while (frac > 0 && static_cast<int>(digits.size()) < wanted && div > 0) {
        digits.push_back(static_cast<char>('0' + frac / div));
        frac %= div;
        div /= 10;
    }
    // Round on what was cut off.
    if (frac > 0 && div > 0 && frac >= div * 5) {
        int i = static_cast<int>(digits.size()) - 1;
        bool carry = true;
        while (carry && i >= 0) {
            if (digits[i] == '9') {
                digits[i] = '0';
                --i;
            } else {
                digits[i] += 1;
                carry = false;
            }
        }
        // The carry ran through every digit, or there were none: 1.996 ms at two digits becomes
        // 2.00 ms, and 999.999999 ms at none becomes 1000 ms.
        if (carry) integer_part += 1;
    }
    if (precision) {
        while (static_cast<int>(digits.size()) < *precision) digits.push_back('0');
    }
    std::string out = std::to_string(integer_part);
    if (!digits.empty()) {
        out += '.';
        out += digits;
    }
    out += suffix;
    return out;
}
}  // namespace

std::string debug_duration(Duration d, std::optional<int> precision) {
    // The unit is chosen before rounding, so a value just under a second stays in ms even when it
    // rounds to 1000ms. For s, ms and µs the divisor is a tenth of the unit in nanoseconds, which
    // makes the first digit the tenths.
    if (d.as_secs() > 0) {
        return fmt_decimal(d.as_secs(), d.subsec_nanos(), 100'000'000, precision, "s");
    }
    uint32_t n = d.subsec_nanos();
    if (n >= 1'000'000) {
        return fmt_decimal(n / 1'000'000, n % 1'000'000, 100'000, precision, "ms");
    }
    if (n >= 1'000) {
        return fmt_decimal(n / 1'000, n % 1'000, 100, precision, "\xC2\xB5s");
    }
    return fmt_decimal(n, 0, 1, precision, "ns");
}

std::string seconds3(Duration d) {
    return fmt::format("{:.3f}", d.as_secs_f64());
}

}  // namespace vantrel::base
