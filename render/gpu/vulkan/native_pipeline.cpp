/*
 * Builds the Vulkan pipeline that blends a composite program over a target, and puts it into a
 * QRhi pipeline object. The render thread first gathers the raw handles and vertex SPIR-V a
 * pipeline depends on; creation then works from those values alone, touching no QRhi object, which
 * lets it run on another thread. The result owns its handles until adopt() moves them into QRhi on
 * the render thread. Failures before that come back as errors, and whatever was already created is
 * destroyed with its owner.
 */
#include "render/gpu/vulkan/native_pipeline.h"

#include "render/gpu/vulkan/dmabuf_vulkan.h"
#include "render/gpu/vulkan/fixed_function_state.h"

#include <QtGui/private/qrhivulkan_p.h>
#include <QtGui/private/qrhivulkan_p_p.h>
#include <QVulkanDeviceFunctions>
#include <QVulkanInstance>

#include <array>

namespace vantrel::render::gpu::vulkan {

// Looks up the SPIR-V 1.0 variant of the standard shader. A shader baked without it gives an empty
// array, which build_composite_pipeline turns into an error.
QByteArray spirv_of(const QShader& shader) {
    return shader.shader({QShader::SpirvShader, QShaderVersion(100), QShader::StandardShader})
        .shader();
}

std::unique_ptr<NativePipelines> NativePipelines::create(QRhi* rhi, QVulkanInstance* instance) {
    if (!rhi || !instance || rhi->backend() != QRhi::Vulkan) return nullptr;
    const auto* handles = static_cast<const QRhiVulkanNativeHandles*>(rhi->nativeHandles());
    if (!handles || !handles->dev) return nullptr;
    std::unique_ptr<NativePipelines> p(new NativePipelines());
    p->device_ = handles->dev;
    // Looked up here, on the render thread: the instance's table is not
    // guarded, and the functions it returns may then be called from any thread.
    p->df_ = instance->deviceFunctions(handles->dev);
    if (!p->df_) return nullptr;
    return p;
}

// Copies the handles out of QRhi's objects without taking ownership of them. A null pass or layout
// leaves its handle null; that is no error here, but build_composite_pipeline refuses such a
// target.
NativeTarget NativePipelines::target(int tag, QRhiRenderPassDescriptor* pass,
                                     QRhiShaderResourceBindings* layout, int sample_count,
                                     const QShader& vertex) {
    NativeTarget t;
    t.tag = tag;
    if (pass)
        t.pass = static_cast<const QRhiVulkanRenderPassNativeHandles*>(pass->nativeHandles())
                     ->renderPass;
    // The set layout has no public accessor in QRhi, so it is read from the private Vulkan class.
    // The cast is unchecked and holds only for a layout made by a Vulkan QRhi.
    if (layout) t.bindings = static_cast<QVkShaderResourceBindings*>(layout)->layout;
    t.sample_count = sample_count;
    t.vertex = spirv_of(vertex);
    return t;
}

// Only reads the two members set in create(), so calls on several threads do not disturb each
// other.
base::Result<NativePipeline> NativePipelines::create_composite(const NativeTarget& target,
                                                               const QShader& fragment) const {
    return build_composite_pipeline(df_, device_, target.pass, target.bindings, target.sample_count,
                                    target.vertex, spirv_of(fragment));
}

base::Result<NativePipeline> build_composite_pipeline(QVulkanDeviceFunctions* df, VkDevice device,
                                                      VkRenderPass pass,
                                                      VkDescriptorSetLayout bindings,
                                                      int sample_count, const QByteArray& vertex,
                                                      const QByteArray& fs) {
    if (pass == VK_NULL_HANDLE || bindings == VK_NULL_HANDLE)
        return base::fail("the target has no render pass or binding layout");
    if (vertex.isEmpty() || fs.isEmpty()) return base::fail("a program has no SPIR-V");

    // Each owner gets the device it must destroy its handle with before there is any handle. Every
    // early return below relies on this to release what was made so far.
    NativePipeline made{{df, device}, {df, device}};
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    // One descriptor set and no push constants: the program's resources must all be in set 0, as
    // the QRhi binding layout has them.
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &bindings;
    if (VkResult r = df->vkCreatePipelineLayout(device, &layout, nullptr, made.layout.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a composite pipeline layout"));

    // The modules are needed only while the pipeline is being created, so they are locals and go
    // when this function returns, on success as well.
    std::array<OwnedShaderModule, 2> modules{OwnedShaderModule{df, device},
                                             OwnedShaderModule{df, device}};
    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    const std::array<const QByteArray*, 2> code{&vertex, &fs};
    const std::array<VkShaderStageFlagBits, 2> kinds{VK_SHADER_STAGE_VERTEX_BIT,
                                                     VK_SHADER_STAGE_FRAGMENT_BIT};
    for (size_t i = 0; i < 2; ++i) {
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // The size is in bytes although the code is read as 32-bit words.
        info.codeSize = size_t(code[i]->size());
        info.pCode = reinterpret_cast<const uint32_t*>(code[i]->constData());
        if (VkResult r = df->vkCreateShaderModule(device, &info, nullptr, modules[i].out());
            r != VK_SUCCESS)
            return std::unexpected(vulkan_error(r, "create a composite shader module"));
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = kinds[i];
        stages[i].module = modules[i].get();
        // The entry point's name in the SPIR-V has to be exactly this.
        stages[i].pName = "main";
    }

    // The state QRhi gives a pipeline with these settings: no vertex input, a
    // triangle strip, viewport and scissor set per draw, no culling, no depth.
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    // Restart affects indexed draws only, so it changes nothing for a plain strip of vertices.
    assembly.primitiveRestartEnable = VK_TRUE;
    // The sample count must be that of the target: Vulkan requires a pipeline's multisampling to
    // agree with the render pass it is used in.
    const FixedFunctionState fixed(sample_count);
    // The depth, stencil and depth bounds tests all stay disabled by the zero initialisation, so
    // the operations and bounds below have no effect on drawing.
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depth.depthCompareOp = VK_COMPARE_OP_LESS;
    depth.front.compareOp = depth.back.compareOp = VK_COMPARE_OP_ALWAYS;
    depth.front.failOp = depth.front.passOp = depth.front.depthFailOp = VK_STENCIL_OP_KEEP;
    // Has to follow the two lines above, since it copies the finished front state to the back.
    depth.back = depth.front;
    depth.maxDepthBounds = 1.0f;
    // Source colours are expected to be already multiplied by alpha. A source of 0.25 with alpha
    // 0.5 over a target of 0.8 gives 0.25 + 0.8 * (1 - 0.5) = 0.65; over an opaque target the
    // alpha stays 0.5 + 1 * 0.5 = 1.
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blending{};
    blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // Must equal the number of colour attachments in the subpass, which is subpass 0 as the info
    // below is zeroed.
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    fixed.apply(info);
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blending;
    info.layout = made.layout.get();
    // The pipeline may be used in any render pass compatible with this one, not just in this very
    // object.
    info.renderPass = pass;
    // No pipeline cache: QRhi's is used by the render thread without a lock.
    if (VkResult r = df->vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr,
                                                   made.pipeline.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a composite pipeline"));
    return made;
}

// adopt() writes QRhi's private pipeline members, whose layout was read from
// this Qt release: another one must be read again before it builds.
static_assert(QT_VERSION == QT_VERSION_CHECK(6, 4, 2),
              "NativePipelines::adopt was written against Qt 6.4.2's private QVkGraphicsPipeline");

void NativePipelines::adopt(QRhiGraphicsPipeline& shell, NativePipeline pipeline) {
    // The cast is unchecked: the shell must come from a Vulkan QRhi. Handles it already held would
    // be overwritten here and lost, hence the rule that it has not been created.
    auto& vk = static_cast<QVkGraphicsPipeline&>(shell);
    // QRhi releases them with the pipeline, after the frames that drew with it.
    vk.layout = pipeline.layout.release();
    // release() empties the owner, so the pipeline argument going out of scope does not destroy
    // what QRhi now holds.
    vk.pipeline = pipeline.pipeline.release();
    // No frame has used these handles yet.
    vk.lastActiveFrameSlot = -1;
    // QRhi compares the generation with the one it last bound, so a changed number makes it bind
    // the new handle even if the same object was current.
    vk.generation += 1;
}

}  // namespace vantrel::render::gpu::vulkan
