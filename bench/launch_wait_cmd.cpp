// How late the loop's wait for a launch's beat ends, by the length of the spin
// that closes it: waits of 5-45 ms (a launch's wait behind main-thread work),
// every spin length in each round, so all see the same machine load.
//
//   launch_wait [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_stats.h"
#include "ui/effects/launch_pacing.h"

int main(int argc, char** argv) {
    using vantrel::base::Duration;
    using vantrel::base::Instant;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::vector<uint64_t> spins_us = {0, 1000, 2000, 3000, 4000, 6000};
    std::vector<std::vector<double>> late_ms(spins_us.size());
    std::mt19937 rng(35);
    std::uniform_int_distribution<uint64_t> wait_us(5000, 45000);
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < spins_us.size(); ++i) {
            const size_t k =
                (i + static_cast<size_t>(r)) % spins_us.size();  // rotate who goes first
            const Instant due = Instant::now() + Duration::from_micros(wait_us(rng));
            vantrel::ui::effects::wait_until(due, Duration::from_micros(spins_us[k]));
            late_ms[k].push_back((Instant::now() - due).as_secs_f64() * 1000.0);
        }
    }
    std::printf("spin_ms  median_ms  p90_ms  p99_ms  max_ms  over_1ms\n");
    for (size_t k = 0; k < spins_us.size(); ++k) {
        auto v = late_ms[k];
        std::sort(v.begin(), v.end());
        const auto at = [&](double q) {
            return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
        };
        const auto over = std::count_if(v.begin(), v.end(), [](double ms) { return ms > 1.0; });
        std::printf("%7.1f  %9.3f  %6.3f  %6.3f  %6.3f  %ld/%zu\n", spins_us[k] / 1000.0,
                    vantrel::bench::median(v), at(0.9), at(0.99), v.back(), static_cast<long>(over),
                    v.size());
    }
}
