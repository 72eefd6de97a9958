#pragma once
// How long a test may wait on this machine. Every deadline a test sets is
// written for an idle developer machine and stretched here by one factor: the
// machine's slowness. CI machines are shared and may have two cores, so the
// same check gets a slower pass there instead of a failure.
//
// The factor is VANTREL_TEST_TIME_SCALE when set (1 to 50), raised while the
// load average stands above the cores this process may run on. It only ever
// grows within a process: a wait is never shortened because the load fell.

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vantrel::testing {

// The load's share is capped: past it, waiting longer only delays a real failure.
inline constexpr double MAX_LOAD_SCALE = 8.0;

// The cores this process may use (a `taskset` narrows them).
inline long usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// The factor from the environment, or 1 when unset or unreadable.
inline double configured_time_scale() {
    const char* text = ::getenv("VANTREL_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || !std::isfinite(value)) return 1.0;
    return std::clamp(value, 1.0, 50.0);
}

// The factor the load asks for now: the one-minute load average per usable core.
inline double load_time_scale() {
    double load[1] = {0.0};
    if (::getloadavg(load, 1) != 1) return 1.0;
    return std::clamp(load[0] / double(usable_cores()), 1.0, MAX_LOAD_SCALE);
}

inline double time_scale() {
    static std::atomic<double> highest{1.0};
    const double now = std::max(configured_time_scale(), load_time_scale());
    double seen = highest.load(std::memory_order_relaxed);
    while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return std::max(now, seen);
}

// `d` stretched by the machine's factor, in the same unit.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
    using D = std::chrono::duration<Rep, Period>;
    const auto stretched = std::chrono::duration<double, Period>(d) * time_scale();
    return std::chrono::ceil<D>(stretched);
}

// A wait of `ms` milliseconds stretched, for the waits that take a plain count
// (QTest::qWaitFor and its kin).
inline int scaled_ms(int ms) {
    return static_cast<int>(std::ceil(double(ms) * time_scale()));
}

// The instant a wait of `d` (stretched) ends.
template <class Rep, class Period>
std::chrono::steady_clock::time_point deadline(std::chrono::duration<Rep, Period> d) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(scaled(d));
}

// The kernel's count of time (in microseconds) in which some task waited for
// a CPU, or nothing where the kernel does not keep it.
inline std::optional<unsigned long long> cpu_stall_total_us() {
    std::FILE* f = std::fopen("/proc/pressure/cpu", "r");
    if (f == nullptr) return std::nullopt;
    unsigned long long total = 0;
    const int read = std::fscanf(f, "some avg10=%*f avg60=%*f avg300=%*f total=%llu", &total);
    std::fclose(f);
    if (read != 1) return std::nullopt;
    return total;
}

// Whether the machine was short of CPU over a span a test watched. The load
// average lags by a minute, so a burst of programs started beside a test can
// starve it while the load still reads idle; the kernel's stall count sees the
// span itself. Without that count the load's factor decides.
class CpuContention {
  public:
    CpuContention() : start_(std::chrono::steady_clock::now()), stalled_(cpu_stall_total_us()) {}

    // Some task waited for a CPU over at least this share of the span.
    static constexpr double CONTENDED_SHARE = 0.2;

    bool contended() const {
        if (time_scale() > 1.0) return true;
        const auto now = cpu_stall_total_us();
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start_);
        if (!stalled_ || !now || span.count() <= 0) return false;
        return double(*now - *stalled_) / double(span.count()) >= CONTENDED_SHARE;
    }

  private:
    std::chrono::steady_clock::time_point start_;
    std::optional<unsigned long long> stalled_;
};

}  // namespace vantrel::testing
