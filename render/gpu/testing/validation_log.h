#pragma once
// The validation layer's errors and warnings, collected from the instance's
// debug filter (install `collect_validation` through GpuRig's constructor).

#include <vulkan/vulkan_core.h>

#include <string>
#include <vector>

namespace vantrel::render::gpu::testing {

inline std::vector<std::string>& validation_messages() {
    static std::vector<std::string> messages;
    return messages;
}

inline bool collect_validation(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT, uint64_t,
                               size_t, int32_t, const char*, const char* message) {
    if (flags & (VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT |
                 VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT)) {
        validation_messages().emplace_back(message);
    }
    return true;
}

inline std::string joined_validation_messages() {
    std::string out;
    for (const auto& s : validation_messages()) out += s + "\n";
    return out;
}

}  // namespace vantrel::render::gpu::testing
