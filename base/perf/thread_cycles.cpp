/*
 * Reads a per-thread hardware cycle counter through the Linux perf interface and turns pairs of
 * readings into differences. A refused or failed read travels as an empty optional and ends as 0
 * in `cycles_between`.
 */
#include "base/perf/thread_cycles.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <utility>

#include "base/unique_fd.h"

namespace vantrel::base::perf {

namespace {

using base::UniqueFd;

// The thread's counter descriptor; -1 when the kernel refused it.
class ThreadCycleCounter {
  public:
    ThreadCycleCounter() {
        perf_event_attr attr;
        // Fields not set below must be zero, because the kernel takes the whole structure as the
        // request.
        std::memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_CPU_CYCLES;
        // User-space cycles of this thread alone, on whichever CPU it runs;
        // kernel and hypervisor counting often needs privileges.
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        // Pid 0 means the calling thread, so the object has to be constructed on the thread it
        // measures.
        fd_ = UniqueFd(static_cast<int>(
            ::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC)));
    }
    ThreadCycleCounter(const ThreadCycleCounter&) = delete;
    ThreadCycleCounter& operator=(const ThreadCycleCounter&) = delete;

    std::optional<uint64_t> read() const {
        if (!fd_) return std::nullopt;
        uint64_t value = 0;
        if (::read(fd_.get(), &value, sizeof value) != static_cast<ssize_t>(sizeof value))
            return std::nullopt;
        return value;
    }

  private:
    UniqueFd fd_;
};

}  // namespace

std::optional<uint64_t> thread_cycles_now() {
    // One counter per thread, closed at thread exit. A refusal is kept as well: later calls return
    // nothing without trying to open it again.
    thread_local const ThreadCycleCounter counter;
    return counter.read();
}

uint64_t cycles_between(std::optional<uint64_t> before, std::optional<uint64_t> after) {
    if (!before || !after || *after < *before) return 0;
    return *after - *before;
}

std::optional<std::string_view> texture_write_cycles_key(std::string_view write_key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> KEYS{{
        {"iced_shader.texture_write.yuv_y", "iced_shader.texture_write.yuv_y.thread_cycles"},
        {"iced_shader.texture_write.yuv_uv", "iced_shader.texture_write.yuv_uv.thread_cycles"},
        {"iced_shader.texture_write.hap", "iced_shader.texture_write.hap.thread_cycles"},
    }};
    for (const auto& [write, cycles] : KEYS)
        if (write == write_key) return cycles;
    return std::nullopt;
}

}  // namespace vantrel::base::perf
