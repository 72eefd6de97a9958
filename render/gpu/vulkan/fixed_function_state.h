#pragma once

#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>

namespace vantrel::render::gpu::vulkan {

// The state our native pipelines share with the ones QRhi makes: one viewport
// and one scissor, both set per draw; filled, unculled polygons; `samples`
// per pixel. Its create-infos point into it, so it stays put (no copies)
// until the pipeline is created.
struct FixedFunctionState {
    explicit FixedFunctionState(int samples) {
        viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        raster.lineWidth = 1.0f;
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VkSampleCountFlagBits(std::max(samples, 1));
        dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dynamic.dynamicStateCount = uint32_t(dynamic_states.size());
        dynamic.pDynamicStates = dynamic_states.data();
    }
    FixedFunctionState(const FixedFunctionState&) = delete;
    FixedFunctionState& operator=(const FixedFunctionState&) = delete;

    // Points the pipeline's create-info at this state.
    void apply(VkGraphicsPipelineCreateInfo& info) const {
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDynamicState = &dynamic;
    }

    VkPipelineViewportStateCreateInfo viewport{};
    VkPipelineRasterizationStateCreateInfo raster{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    std::array<VkDynamicState, 2> dynamic_states{VK_DYNAMIC_STATE_VIEWPORT,
                                                 VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
};

}  // namespace vantrel::render::gpu::vulkan
