/*
 * Draws a source image view into a QRhi texture with raw Vulkan commands recorded inside a QRhi
 * pass. The shaders, sampler and layouts are built once by PlaneCopiers::create, while pipelines
 * are added per texture format because they need a render pass to compile against. A caller wraps
 * each destination in a PlaneCopyTarget, turns a pair of views into descriptor sets with
 * source_sets, then passes one target and one set to copy. Calling prepare beforehand is optional,
 * since copy does it too and finds the cached pipeline. Failures come back as a base::Result, and
 * destructors release whatever had been made by then.
 */
#include "render/gpu/plane_copier.h"

#include <QtGui/private/qrhivulkan_p.h>
#include <QtGui/private/qshader_p.h>
#include <fmt/format.h>

#include "render/gpu/shader_library.h"
#include "render/gpu/vulkan/fixed_function_state.h"

namespace vantrel::render::gpu {

namespace {

// The caller owns the returned module and has to destroy it. The SPIR-V is only needed during the
// create call, so the local byte array may go away on return.
base::Result<VkShaderModule> shader_module(const vulkan::VulkanImportDevice& dev,
                                           const char* name) {
    const QShader shader = load_compositor_shader(name);
    // The lookup key has to match a variant baked into the shader, here SPIR-V 1.0. A missing
    // variant gives an empty array rather than an error, which the next check turns into a
    // failure.
    const QByteArray code = shader.shader({QShader::SpirvShader, QShaderVersion(100)}).shader();
    if (code.isEmpty()) return base::fail(fmt::format("the {} program has no SPIR-V", name));
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize counts bytes although pCode points at 32-bit words, so a 400-byte program is passed
    // as 400, not 100.
    info.codeSize = size_t(code.size());
    info.pCode = reinterpret_cast<const uint32_t*>(code.constData());
    VkShaderModule module = VK_NULL_HANDLE;
    if (VkResult r = dev.create_shader_module(dev.device, &info, nullptr, &module);
        r != VK_SUCCESS) {
        return std::unexpected(vulkan::vulkan_error(r, "create iced_plane_copy_shader"));
    }
    return module;
}

}  // namespace

// The texture is borrowed: it must already be created as a render target and must outlive the
// result.
base::Result<std::unique_ptr<PlaneCopyTarget>> PlaneCopyTarget::create(QRhi* rhi,
                                                                       QRhiTexture* texture) {
    auto t = std::make_unique<PlaneCopyTarget>();
    t->target.reset(rhi->newTextureRenderTarget({QRhiColorAttachment(texture)}));
    t->target->setName("iced_plane_copy_pass");
    // QRhi derives the pass description from the attachments, so they are set first, and the
    // descriptor must be attached before create() builds the target. prepare later reads the
    // native render pass out of this descriptor.
    t->pass.reset(t->target->newCompatibleRenderPassDescriptor());
    t->target->setRenderPassDescriptor(t->pass.get());
    if (!t->target->create()) return base::fail("create the plane copy target");
    return t;
}

PlaneSourceSets::~PlaneSourceSets() {
    // Freeing the pool frees its sets.
    if (pool_ != VK_NULL_HANDLE) dev_->destroy_descriptor_pool(dev_->device, pool_, nullptr);
}

base::Result<std::unique_ptr<PlaneCopiers>> PlaneCopiers::create(
    const vulkan::VulkanImportDevice& dev) {
    // The constructor is private, so make_unique cannot be used. From here on every early return
    // runs the destructor, which frees only the handles already stored in c.
    std::unique_ptr<PlaneCopiers> c(new PlaneCopiers(dev));
    auto vertex = shader_module(dev, "mip_triangle.vert");
    if (!vertex) return std::unexpected(vertex.error());
    c->vertex_ = *vertex;
    auto fragment = shader_module(dev, "plane_copy.frag");
    if (!fragment) return std::unexpected(fragment.error());
    c->fragment_ = *fragment;

    // texelFetch ignores filtering; the combined image sampler still needs one.
    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (VkResult r = dev.create_sampler(dev.device, &sampler, nullptr, &c->sampler_);
        r != VK_SUCCESS) {
        // After a failed create call the output handle can't be relied on, so it is put back to
        // null to keep the destructor from destroying it. The two layouts below do the same.
        c->sampler_ = VK_NULL_HANDLE;
        return std::unexpected(vulkan::vulkan_error(r, "create iced_plane_copy sampler"));
    }
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    // Baking the sampler into the layout means descriptor writes need only an image view. In
    // return the sampler must live as long as the set layout, which is why both belong to this
    // object.
    binding.pImmutableSamplers = &c->sampler_;
    VkDescriptorSetLayoutCreateInfo set{};
    set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set.bindingCount = 1;
    set.pBindings = &binding;
    if (VkResult r = dev.create_descriptor_set_layout(dev.device, &set, nullptr, &c->set_layout_);
        r != VK_SUCCESS) {
        c->set_layout_ = VK_NULL_HANDLE;
        return std::unexpected(vulkan::vulkan_error(r, "create iced_plane_copy_bind_group_layout"));
    }
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &c->set_layout_;
    if (VkResult r = dev.create_pipeline_layout(dev.device, &layout, nullptr, &c->layout_);
        r != VK_SUCCESS) {
        c->layout_ = VK_NULL_HANDLE;
        return std::unexpected(vulkan::vulkan_error(r, "create iced_plane_copy_pipeline_layout"));
    }
    return c;
}

// Destruction is immediate, so the GPU must have finished all command buffers that use these
// pipelines.
PlaneCopiers::~PlaneCopiers() {
    for (auto& [format, pipeline] : pipelines_)
        dev_.destroy_pipeline(dev_.device, pipeline, nullptr);
    if (layout_) dev_.destroy_pipeline_layout(dev_.device, layout_, nullptr);
    if (set_layout_) dev_.destroy_descriptor_set_layout(dev_.device, set_layout_, nullptr);
    if (sampler_) dev_.destroy_sampler(dev_.device, sampler_, nullptr);
    if (fragment_) dev_.destroy_shader_module(dev_.device, fragment_, nullptr);
    if (vertex_) dev_.destroy_shader_module(dev_.device, vertex_, nullptr);
}

// Each call makes a separate pool with exactly two sets of one descriptor, so nothing is shared
// between imports. The sets use the layout made on dev_, so dev must refer to the same VkDevice.
base::Result<PlaneSourceSets> PlaneCopiers::source_sets(const vulkan::VulkanImportDevice& dev,
                                                        VkImageView luma,
                                                        VkImageView chroma) const {
    PlaneSourceSets sets(&dev);
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.maxSets = 2;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    if (VkResult r = dev.create_descriptor_pool(dev.device, &pool, nullptr, &sets.pool_);
        r != VK_SUCCESS) {
        sets.pool_ = VK_NULL_HANDLE;
        return std::unexpected(vulkan::vulkan_error(r, "create iced_plane_copy_bind_group pool"));
    }
    const VkDescriptorSetLayout layouts[] = {set_layout_, set_layout_};
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = sets.pool_;
    alloc.descriptorSetCount = 2;
    alloc.pSetLayouts = layouts;
    VkDescriptorSet out[2] = {};
    if (VkResult r = dev.allocate_descriptor_sets(dev.device, &alloc, out); r != VK_SUCCESS) {
        // Returning here destroys sets, and with it the pool just created.
        return std::unexpected(vulkan::vulkan_error(r, "allocate iced_plane_copy_bind_group"));
    }
    sets.luma = out[0];
    sets.chroma = out[1];
    // The sampler fields stay null because the layout's immutable sampler is used instead. The
    // sets don't keep the views alive, so both views must exist for as long as the sets are used.
    const VkDescriptorImageInfo images[] = {
        {VK_NULL_HANDLE, luma, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {VK_NULL_HANDLE, chroma, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet writes[2] = {};
    for (int i = 0; i < 2; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = out[i];
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = &images[i];
    }
    dev.update_descriptor_sets(dev.device, 2, writes, 0, nullptr);
    // The move empties the source's pool_, so only the returned object destroys the pool.
    return sets;
}

base::Result<void> PlaneCopiers::prepare(const PlaneCopyTarget& target,
                                         QRhiTexture::Format format) {
    // One pipeline serves all targets of a format, although it is built from the first one's
    // render pass. Vulkan allows this as long as the later render passes are compatible, which
    // includes the same attachment format and sample count. Copying to two R8 targets and one RG8
    // target, for example, leaves two entries in the map.
    if (pipelines_.contains(format)) return {};
    const auto* rp =
        static_cast<const QRhiVulkanRenderPassNativeHandles*>(target.pass->nativeHandles());
    if (!rp || !rp->renderPass) {
        return base::fail("the retained device's command encoder is not Vulkan-backed");
    }
    const VkPipelineShaderStageCreateInfo stages[] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_VERTEX_BIT, vertex_, "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_FRAGMENT_BIT, fragment_, "main", nullptr}};
    // No bindings or attributes are declared, so the vertex shader gets no buffer data and has to
    // produce its three positions itself.
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const vulkan::FixedFunctionState fixed(1);
    // Blending stays off through zero initialization, so the fragment output replaces the texel.
    // The write mask must be set explicitly, as zero would discard every channel.
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    fixed.apply(info);
    info.pColorBlendState = &blend;
    info.layout = layout_;
    info.renderPass = rp->renderPass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (VkResult r = dev_.create_graphics_pipelines(dev_.device, VK_NULL_HANDLE, 1, &info, nullptr,
                                                    &pipeline);
        r != VK_SUCCESS) {
        return std::unexpected(vulkan::vulkan_error(r, "create iced_plane_copy_pipeline"));
    }
    // Only a successful pipeline is stored, so a failed attempt is tried again on the next call.
    pipelines_.emplace(format, pipeline);
    return {};
}

base::Result<void> PlaneCopiers::copy(QRhiCommandBuffer* cb, PlaneCopyTarget& target,
                                      QRhiTexture::Format format, VkDescriptorSet source,
                                      QSize size) {
    // This runs before the pass begins, so a failure leaves nothing open on the command buffer. It
    // also guarantees that the lookup below finds an entry.
    if (auto ok = prepare(target, format); !ok) return ok;
    const VkPipeline pipeline = pipelines_.at(format);
    // ExternalContent is required for beginExternal inside a pass. On Vulkan, QRhi then records
    // the pass through secondary command buffers.
    cb->beginPass(target.target.get(), QColor(0, 0, 0, 0), {1.0f, 0}, nullptr,
                  QRhiCommandBuffer::ExternalContent);
    cb->beginExternal();
    // The handles must be fetched after beginExternal, since the current native command buffer may
    // now be a secondary one rather than the one seen before.
    const auto* h = static_cast<const QRhiVulkanCommandBufferNativeHandles*>(cb->nativeHandles());
    if (!h || !h->commandBuffer) {
        // Both scopes are closed even on failure, so the caller can keep recording on cb. The pass
        // has still been recorded, including its clear.
        cb->endExternal();
        cb->endPass();
        return base::fail("the retained device's command encoder is not Vulkan-backed");
    }
    VkCommandBuffer vk = h->commandBuffer;
    // The size is that of the plane being written, not of the whole picture: with 4:2:0 video at
    // 1920x1080, luma uses 1920x1080 and chroma 960x540. A secondary command buffer inherits no
    // bound state, so pipeline, viewport, scissor and descriptor set are all set here for each
    // copy.
    const VkViewport viewport{0, 0, float(size.width()), float(size.height()), 0, 1};
    const VkRect2D scissor{{0, 0}, {uint32_t(size.width()), uint32_t(size.height())}};
    dev_.cmd_bind_pipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    dev_.cmd_set_viewport(vk, 0, 1, &viewport);
    dev_.cmd_set_scissor(vk, 0, 1, &scissor);
    dev_.cmd_bind_descriptor_sets(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &source, 0,
                                  nullptr);
    dev_.cmd_draw(vk, 3, 1, 0, 0);
    // endExternal has to come before endPass, so that QRhi takes back the command buffer before
    // closing its own pass.
    cb->endExternal();
    cb->endPass();
    return {};
}

}  // namespace vantrel::render::gpu
