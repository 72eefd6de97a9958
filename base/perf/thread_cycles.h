#pragma once
// CPU cycles spent by the calling thread, read from the kernel's hardware
// cycle counter. Where the machine has none (virtual machines, kernels that
// refuse the counter) there is no reading at all and spans carry no cycle
// count, rather than a figure made up from the clock.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::base::perf {

// The thread's cycle count so far, or nothing when the counter cannot be had
// on this thread. The counter is opened on the thread's first call and kept
// for the thread's life.
std::optional<uint64_t> thread_cycles_now();

// Cycles between two readings: 0 when either is missing or the counter went
// backwards, which a span then leaves uncounted.
uint64_t cycles_between(std::optional<uint64_t> before, std::optional<uint64_t> after);

// The subset key of a texture write that counts its cycles, for the keys that
// have one ("iced_shader.texture_write.yuv_y" and ".yuv_uv", ".hap").
std::optional<std::string_view> texture_write_cycles_key(std::string_view write_key);

}  // namespace vantrel::base::perf
