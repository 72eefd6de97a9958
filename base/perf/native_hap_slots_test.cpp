#include "base/perf/native_hap_slots.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/perf/perf.h"
#include "base/perf/runtime.h"

namespace vantrel::base::perf {
namespace {

uint64_t count(std::string_view key) {
    std::array<std::string_view, 1> keys{key};
    auto w = process_perf().peek_window(keys);
    return w && !w->stats.empty() ? w->stats.front().second.count : 0;
}

// Each case runs in its own process, so the process's slots start free.
TEST(NativeHapPerfSlots, FirstFreeSlotIsLeasedAndAFifthDecoderGetsNone) {
    resolve_perf_logging(true, Duration::from_secs(3600));
    std::vector<std::optional<NativeHapPerfSlotLease>> leases;
    for (uint8_t i = 0; i < 4; ++i) {
        leases.push_back(acquire_native_hap_perf_slot());
        ASSERT_TRUE(leases.back());
        EXPECT_EQ(leases.back()->slot(), i);
    }
    EXPECT_FALSE(acquire_native_hap_perf_slot());
    EXPECT_FALSE(acquire_native_hap_perf_slot());
    EXPECT_EQ(count("video.gstreamer.native_hap.input.slot_exhausted"), 2u);
    EXPECT_EQ(count("video.gstreamer.native_hap.input.slot.3.acquired"), 1u);

    leases[1].reset();  // slot 2 in the keys
    EXPECT_EQ(count("video.gstreamer.native_hap.input.slot.2.released"), 1u);
    auto again = acquire_native_hap_perf_slot();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->slot(), 1);

    // Outside a benchmark every unique delivery counts under its slot.
    record_native_hap_frame_delivery(3, true);
    record_native_hap_frame_delivery(3, false);
    record_native_hap_frame_delivery(std::nullopt, true);
    EXPECT_EQ(count("runtime_sync.native_hap.slot.4.unique_frame"), 1u);
}

TEST(NativeHapPerfSlots, NoSlotsWithoutPerfLoggingOrABenchmark) {
    resolve_perf_logging(false, std::nullopt);
    // The switch is set once per process: only a process of its own shows this.
    if (enabled()) GTEST_SKIP() << "perf logging was switched on earlier in this process";
    EXPECT_FALSE(acquire_native_hap_perf_slot());
}

}  // namespace
}  // namespace vantrel::base::perf
