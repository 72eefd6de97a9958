#pragma once
// Durations as whole seconds plus nanoseconds, and monotonic instants, with the
// checked and saturating arithmetic the show logic relies on (no wrap, no UB).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::base {

class Duration {
  public:
    static constexpr uint32_t NANOS_PER_SEC = 1'000'000'000;

    constexpr Duration() = default;
    // Nanoseconds beyond one second carry into the seconds, saturating at MAX.
    constexpr Duration(uint64_t secs, uint32_t nanos) {
        uint64_t carry = nanos / NANOS_PER_SEC;
        if (secs > UINT64_MAX - carry) {
            secs_ = UINT64_MAX;
            nanos_ = NANOS_PER_SEC - 1;
        } else {
            secs_ = secs + carry;
            nanos_ = nanos % NANOS_PER_SEC;
        }
    }

    static constexpr Duration zero() { return {}; }
    static constexpr Duration max() { return Duration(UINT64_MAX, NANOS_PER_SEC - 1); }
    static constexpr Duration from_secs(uint64_t s) { return Duration(s, 0); }
    static constexpr Duration from_millis(uint64_t ms) {
        return Duration(ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000);
    }
    static constexpr Duration from_micros(uint64_t us) {
        return Duration(us / 1'000'000, static_cast<uint32_t>(us % 1'000'000) * 1000);
    }
    static constexpr Duration from_nanos(uint64_t ns) {
        return Duration(ns / NANOS_PER_SEC, static_cast<uint32_t>(ns % NANOS_PER_SEC));
    }
    // Nothing for negative, non-finite or too large inputs.
    static std::optional<Duration> try_from_secs_f64(double secs);
    // Negative and NaN give zero, too large gives MAX.
    static Duration from_secs_f64_saturating(double secs);

    constexpr uint64_t as_secs() const { return secs_; }
    constexpr uint32_t subsec_nanos() const { return nanos_; }
    constexpr uint32_t subsec_micros() const { return nanos_ / 1000; }
    constexpr uint32_t subsec_millis() const { return nanos_ / 1'000'000; }
    constexpr unsigned __int128 as_nanos() const {
        return static_cast<unsigned __int128>(secs_) * NANOS_PER_SEC + nanos_;
    }
    constexpr unsigned __int128 as_micros() const { return as_nanos() / 1000; }
    constexpr unsigned __int128 as_millis() const { return as_nanos() / 1'000'000; }
    // Saturating narrow forms for counters and log fields.
    uint64_t as_millis_u64() const;
    uint64_t as_micros_u64() const;
    uint64_t as_nanos_u64() const;
    double as_secs_f64() const { return static_cast<double>(secs_) + nanos_ / 1e9; }
    float as_secs_f32() const { return static_cast<float>(as_secs_f64()); }
    constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }

    std::optional<Duration> checked_add(Duration o) const;
    std::optional<Duration> checked_sub(Duration o) const;
    std::optional<Duration> checked_mul(uint32_t k) const;
    std::optional<Duration> checked_div(uint32_t k) const;
    Duration saturating_add(Duration o) const { return checked_add(o).value_or(max()); }
    Duration saturating_sub(Duration o) const { return checked_sub(o).value_or(zero()); }
    Duration saturating_mul(uint32_t k) const { return checked_mul(k).value_or(max()); }
    Duration mul_f64(double k) const { return from_secs_f64_saturating(as_secs_f64() * k); }
    Duration div_f64(double k) const { return from_secs_f64_saturating(as_secs_f64() / k); }

    // Operators saturate instead of trapping: a show must not stop on a clock edge.
    Duration operator+(Duration o) const { return saturating_add(o); }
    Duration operator-(Duration o) const { return saturating_sub(o); }
    Duration& operator+=(Duration o) { return *this = saturating_add(o); }
    Duration& operator-=(Duration o) { return *this = saturating_sub(o); }

    constexpr auto operator<=>(const Duration&) const = default;
    constexpr bool operator==(const Duration&) const = default;

  private:
    uint64_t secs_ = 0;
    uint32_t nanos_ = 0;
};

// A reading of the monotonic clock. Tests make instants from an offset so that
// no test has to sleep.
class Instant {
  public:
    constexpr Instant() = default;
    static Instant now();
    static constexpr Instant from_offset(Duration since_origin) { return Instant(since_origin); }
    constexpr Duration offset() const { return since_origin_; }

    std::optional<Instant> checked_add(Duration d) const;
    std::optional<Instant> checked_sub(Duration d) const;
    std::optional<Duration> checked_duration_since(Instant earlier) const;
    // Zero when `earlier` is in fact later.
    Duration saturating_duration_since(Instant earlier) const;
    Duration duration_since(Instant earlier) const { return saturating_duration_since(earlier); }
    Duration elapsed() const { return Instant::now().saturating_duration_since(*this); }

    Instant operator+(Duration d) const { return Instant(since_origin_.saturating_add(d)); }
    Instant operator-(Duration d) const { return Instant(since_origin_.saturating_sub(d)); }
    Duration operator-(Instant o) const { return saturating_duration_since(o); }
    Instant& operator+=(Duration d) { return *this = *this + d; }

    constexpr auto operator<=>(const Instant&) const = default;
    constexpr bool operator==(const Instant&) const = default;

  private:
    constexpr explicit Instant(Duration d) : since_origin_(d) {}
    Duration since_origin_;
};

// Seconds with three decimals ("1.970"), as log lines and messages print positions.
std::string seconds3(Duration d);

// The clock that timed logic reads; tests inject a manual one.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

class SystemClock final : public Clock {
  public:
    Instant now() const override { return Instant::now(); }
    static const SystemClock& instance();
};

class ManualClock final : public Clock {
  public:
    explicit ManualClock(Instant start = Instant::from_offset(Duration::from_secs(1000)))
        : now_(start) {}
    Instant now() const override { return now_; }
    void advance(Duration d) { now_ = now_ + d; }
    void set(Instant t) { now_ = t; }

  private:
    Instant now_;
};

// Rust's `{:?}` form of a duration ("1.5s", "250ms", "12µs", "0ns"); with a
// precision, the fraction is rounded to that many digits ("1.50s").
std::string debug_duration(Duration d, std::optional<int> precision = std::nullopt);

}  // namespace vantrel::base
