/*
 * Holds one GPU description for the process and a count of live guards for each thread, which
 * in_recoverable_scope tests for its caller.
 */
#include "base/crash_context.h"

#include <limits>

#include "base/once_cell.h"

namespace vantrel::base {

namespace {
constinit OnceCell<GpuInfo> GPU_INFO;
// A count, not a flag: ending a nested guard (2 to 1) leaves the thread recoverable.
thread_local uint32_t RECOVERABLE_DEPTH = 0;
}  // namespace

namespace crash_context {

void record_gpu_info(GpuInfo info) {
    GPU_INFO.set(std::move(info));
}

std::optional<GpuInfo> gpu_info() {
    if (const GpuInfo* g = GPU_INFO.get()) return *g;
    return std::nullopt;
}

bool in_recoverable_scope() {
    return RECOVERABLE_DEPTH != 0;
}

}  // namespace crash_context

RecoverablePanicGuard::RecoverablePanicGuard() {
    if (RECOVERABLE_DEPTH != std::numeric_limits<uint32_t>::max()) ++RECOVERABLE_DEPTH;
}

RecoverablePanicGuard::~RecoverablePanicGuard() {
    if (RECOVERABLE_DEPTH != 0) --RECOVERABLE_DEPTH;
}

}  // namespace vantrel::base
