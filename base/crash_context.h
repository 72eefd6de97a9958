#pragma once
// What crash records carry about the running process besides the fault: the
// GPU adapter in use (recorded once after the GPU probe) and whether the
// calling thread runs work that catches its own faults and recovers.

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::base {

struct GpuInfo {
    std::string name;
    std::string backend;      // "Vulkan", "Gl", "Metal", "Dx12", "BrowserWebGpu" or "Noop"
    std::string device_type;  // "Other", "IntegratedGpu", "DiscreteGpu", "VirtualGpu" or "Cpu"
    std::string driver;
    std::string driver_info;
    uint32_t vendor = 0;
    uint32_t device = 0;

    bool operator==(const GpuInfo&) const = default;
};

namespace crash_context {

// First value wins; records built before it carry no GPU identity.
void record_gpu_info(GpuInfo info);
std::optional<GpuInfo> gpu_info();

bool in_recoverable_scope();

}  // namespace crash_context

// While one lives on a thread, a fault raised there is caught and recovered
// from by the code around it, so it is not a crash worth a record.
class RecoverablePanicGuard {
  public:
    [[nodiscard]] static RecoverablePanicGuard enter() { return RecoverablePanicGuard(); }
    ~RecoverablePanicGuard();
    RecoverablePanicGuard(const RecoverablePanicGuard&) = delete;
    RecoverablePanicGuard& operator=(const RecoverablePanicGuard&) = delete;

  private:
    RecoverablePanicGuard();
};

}  // namespace vantrel::base
