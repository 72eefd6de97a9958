#include "render/gpu/vulkan/warm_device.h"

#include "render/gpu/vulkan/dmabuf_vulkan.h"
#include "render/gpu/vulkan/native_pipeline.h"

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhivulkan_p.h>
#include <QtGui/private/qrhivulkan_p_p.h>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vantrel::render::gpu::vulkan {

namespace {
// Any filter but Nearest becomes linear, as Vulkan's core filters have no third case here.
VkFilter filter_of(QRhiSampler::Filter f) {
    return f == QRhiSampler::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
}
// Modes other than Repeat and Mirror fall back to clamping at the edge.
VkSamplerAddressMode address_of(QRhiSampler::AddressMode m) {
    switch (m) {
        case QRhiSampler::Repeat:
            return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case QRhiSampler::Mirror:
            return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        default:
            return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
}
// Relies on Vulkan's core format enum, where the BC, ETC2, EAC and ASTC block formats lie next to
// each other from the first name to the last.
bool block_compressed(VkFormat f) {
    return f >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK;
}
}  // namespace

// Each failed step returns null. Once the WarmDevice exists it holds what was made so far, so an
// early return also lets go of the half-built device.
std::unique_ptr<WarmDevice> WarmDevice::create(QRhi* rhi, QVulkanInstance* instance) {
    if (!rhi || !instance || rhi->backend() != QRhi::Vulkan) return nullptr;
    const auto* handles = static_cast<const QRhiVulkanNativeHandles*>(rhi->nativeHandles());
    if (!handles || !handles->physDev) return nullptr;
    QVulkanFunctions* f = instance->functions();
    uint32_t families = 0;
    // The first call only asks for the count, which sizes the vector the second call fills.
    f->vkGetPhysicalDeviceQueueFamilyProperties(handles->physDev, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    f->vkGetPhysicalDeviceQueueFamilyProperties(handles->physDev, &families, props.data());
    const auto graphics = std::ranges::find_if(props, [](const VkQueueFamilyProperties& p) {
        return p.queueFlags & VK_QUEUE_GRAPHICS_BIT;
    });
    if (graphics == props.end()) return nullptr;
    // The position in the list is the family index Vulkan expects; the queue, its lookup and the
    // command pool must all use this same number.
    const uint32_t family = uint32_t(graphics - props.begin());

    // The features the QRhi's device has: a program's code may depend on them.
    VkPhysicalDeviceFeatures features{};
    f->vkGetPhysicalDeviceFeatures(handles->physDev, &features);
    // Queue priorities run from 0.0 to 1.0, so this asks for the lowest. The variable has to
    // outlive vkCreateDevice, which reads it through a pointer.
    const float priority = 0.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.pEnabledFeatures = &features;
    VkDevice device = VK_NULL_HANDLE;
    if (f->vkCreateDevice(handles->physDev, &info, nullptr, &device) != VK_SUCCESS) return nullptr;

    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<WarmDevice> w(new WarmDevice());
    // The device is handed to its owner before anything else can fail, so the returns below do not
    // leak it.
    w->owned_.hold(instance, device);
    w->device_ = device;
    // Looked up here, on the render thread: the instance's table is not guarded.
    w->df_ = instance->deviceFunctions(device);
    f->vkGetPhysicalDeviceMemoryProperties(handles->physDev, &w->memory_);
    // Index 0 is the only valid one, since one queue was asked for in this family.
    w->df_->vkGetDeviceQueue(device, family, 0, &w->queue_);

    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets draw_once() reset its single command buffer by itself, without resetting the whole
    // pool.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = family;
    w->pool_ = OwnedCommandPool(w->df_, device);
    if (w->df_->vkCreateCommandPool(device, &pool, nullptr, w->pool_.out()) != VK_SUCCESS)
        return nullptr;
    VkCommandBufferAllocateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb.commandPool = w->pool_.get();
    cb.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb.commandBufferCount = 1;
    if (w->df_->vkAllocateCommandBuffers(device, &cb, &w->cb_) != VK_SUCCESS) return nullptr;
    // Made without the signalled flag, because a fence must be unsignalled when it is passed to a
    // submit. draw_once() brings it back to that state after its wait.
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    w->fence_ = OwnedFence(w->df_, device);
    if (w->df_->vkCreateFence(device, &fence, nullptr, w->fence_.out()) != VK_SUCCESS)
        return nullptr;
    // Room for one set at a time, with up to 64 textures in it. A draw writes at most one uniform
    // buffer, and draw_once() resets the pool before each allocation.
    const std::array<VkDescriptorPoolSize, 2> sizes{
        VkDescriptorPoolSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64},
        VkDescriptorPoolSize{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}};
    VkDescriptorPoolCreateInfo dp{};
    dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dp.maxSets = 1;
    dp.poolSizeCount = uint32_t(sizes.size());
    dp.pPoolSizes = sizes.data();
    w->descriptors_ = OwnedDescriptorPool(w->df_, device);
    if (w->df_->vkCreateDescriptorPool(device, &dp, nullptr, w->descriptors_.out()) != VK_SUCCESS)
        return nullptr;
    return w;
}

// Copies plain values out of the bindings and keeps no pointer to them, so the result can go to
// another thread while the textures change. The casts to QVkTexture hold only for textures of a
// Vulkan QRhi. The uniforms' bytes and the label are left empty for the caller to fill.
WarmDraw WarmDevice::describe(const QRhiTexture& target,
                              const QRhiShaderResourceBindings& bindings) {
    WarmDraw d;
    d.target = static_cast<const QVkTexture&>(target).vkformat;
    // A count below 1 is taken as 1, since the number is later used directly as a Vulkan sample
    // count.
    d.sample_count = std::max(target.sampleCount(), 1);
    for (auto* b = bindings.cbeginBindings(); b != bindings.cendBindings(); ++b) {
        const auto* data = b->data();
        // WarmDraw has room for one uniform buffer: with several bound, the last one in binding
        // order of this list is kept.
        if (data->type == QRhiShaderResourceBinding::UniformBuffer && data->u.ubuf.buf) {
            d.uniforms_binding = data->binding;
            // A size of 0 in the binding stands for the whole buffer, so the buffer's own size is
            // used then.
            d.uniforms_bytes =
                data->u.ubuf.maybeSize ? data->u.ubuf.maybeSize : data->u.ubuf.buf->size();
            continue;
        }
        if (data->type != QRhiShaderResourceBinding::SampledTexture || data->u.stex.count < 1)
            continue;
        // Only the first element of an array binding is described, in line with the descriptor
        // count of 1 in layout().
        const auto* tex = static_cast<const QVkTexture*>(data->u.stex.texSamplers[0].tex);
        const QRhiSampler* s = data->u.stex.texSamplers[0].sampler;
        if (!tex || !s) continue;
        WarmTexture t;
        t.binding = data->binding;
        t.format = tex->vkformat;
        t.mipped = tex->mipLevelCount > 1;
        const QSize size = tex->pixelSize();
        // A power of two has exactly one bit set: 1024 gives true, 1920 gives false. The lower
        // bound of 1 keeps an empty or negative size from turning into a huge unsigned number, and
        // counts it as a power of two.
        t.pot_width = std::has_single_bit(unsigned(std::max(size.width(), 1)));
        t.pot_height = std::has_single_bit(unsigned(std::max(size.height(), 1)));
        // As QRhi makes a sampler: no mip filter is the nearest level 0 alone.
        t.mag = filter_of(s->magFilter());
        t.min = filter_of(s->minFilter());
        t.mip_mode = s->mipmapMode() == QRhiSampler::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                            : VK_SAMPLER_MIPMAP_MODE_NEAREST;
        // With nearest mip selection a level of at most 0.25 rounds to 0, yet it can still be
        // above 0, so the minifying filter stays distinct from the magnifying one. 1000 is beyond
        // any real mip chain and so limits nothing.
        t.max_lod = s->mipmapMode() == QRhiSampler::None ? 0.25f : 1000.0f;
        t.u = address_of(s->addressU());
        t.v = address_of(s->addressV());
        // A 2D texture's third wrap is still part of what the code is built for.
        t.w = address_of(s->addressW());
        d.textures.push_back(t);
    }
    return d;
}

// Returns the lowest type index that the resource allows and that has every wanted property. With
// bits 0b110, type 0 is passed over and types 1 and 2 are checked in turn. A wanted value of 0
// accepts the first allowed type.
base::Result<uint32_t> WarmDevice::memory_type(uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) && (memory_.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    }
    return base::fail("no memory of the kind a warm draw needs");
}

base::Result<WarmDevice::Image*> WarmDevice::image(const ImageKey& key) {
    if (auto it = images_.find(key); it != images_.end()) return &it->second;
    const auto& [format, mipped, pot_width, pot_height] = key;
    // Blocks of compressed formats are 4x4: sides of 4 and 12 keep whole
    // blocks and the power-of-two sides apart.
    const bool blocks = block_compressed(format);
    // Plain formats use 2 and 3, the smallest power of two with a second mip level and the
    // smallest side that is no power of two. For blocks, 12 is three whole blocks of 4 and also no
    // power of two.
    const uint32_t pot = blocks ? 4 : 2, npot = blocks ? 12 : 3;
    const uint32_t w = pot_width ? pot : npot, h = pot_height ? pot : npot;
    // The owners start empty and are filled through out(), so a return halfway releases whatever
    // was already created.
    Image made{{df_, device_}, {df_, device_}, {df_, device_}, true};
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {w, h, 1};
    // The bit width of the longer side is the length of the full mip chain: 2 and 3 give 2 levels,
    // 4 gives 3 levels, and 12 gives 4 levels (12, 6, 3, 1).
    info.mipLevels = mipped ? uint32_t(std::bit_width(std::max(w, h))) : 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Sampling is the only use. No transfer use is asked for because no texels are uploaded.
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (VkResult r = df_->vkCreateImage(device_, &info, nullptr, made.image.out()); r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's texture"));
    VkMemoryRequirements req{};
    df_->vkGetImageMemoryRequirements(device_, made.image.get(), &req);
    // No property is demanded, since the CPU does not map this memory.
    auto type = memory_type(req.memoryTypeBits, 0);
    if (!type) return std::unexpected(type.error());
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (VkResult r = df_->vkAllocateMemory(device_, &alloc, nullptr, made.memory.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "allocate a warm draw's texture"));
    // The memory must be bound before a view of the image may be created.
    df_->vkBindImageMemory(device_, made.image.get(), made.memory.get(), 0);
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = made.image.get();
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, info.mipLevels, 0, 1};
    if (VkResult r = df_->vkCreateImageView(device_, &view, nullptr, made.view.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's texture view"));
    // Entered only after image, memory and view all exist, so a failed attempt leaves no partial
    // entry and the next call tries again.
    return &images_.emplace(key, std::move(made)).first->second;
}

// Shares one sampler between textures with equal sampling state; the binding, format and size kind
// are left out of the key because they do not affect it.
base::Result<VkSampler> WarmDevice::sampler(const WarmTexture& t) {
    const SamplerKey key{t.mag, t.min, t.mip_mode, t.u, t.v, t.w, t.max_lod};
    if (auto it = samplers_.find(key); it != samplers_.end()) return it->second.get();
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = t.mag;
    info.minFilter = t.min;
    info.mipmapMode = t.mip_mode;
    info.addressModeU = t.u;
    info.addressModeV = t.v;
    info.addressModeW = t.w;
    // Anisotropy and comparison both stay disabled through the zeroed struct, so this value and
    // the compare operation below have no effect on sampling.
    info.maxAnisotropy = 1.0f;
    info.compareOp = VK_COMPARE_OP_NEVER;
    info.maxLod = t.max_lod;
    OwnedSampler made(df_, device_);
    if (VkResult r = df_->vkCreateSampler(device_, &info, nullptr, made.out()); r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's sampler"));
    return samplers_.emplace(key, std::move(made)).first->second.get();
}

// Finds or makes the 1x1 colour image, render pass and framebuffer for a format and sample count.
// As in image(), the pointer stays valid and an entry is stored only when complete.
base::Result<WarmDevice::Target*> WarmDevice::target(VkFormat format, int samples) {
    const auto key = std::make_pair(format, samples);
    if (auto it = targets_.find(key); it != targets_.end()) return &it->second;
    Target made{
        {{df_, device_}, {df_, device_}, {df_, device_}, true}, {df_, device_}, {df_, device_}};
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {1, 1, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    // Vulkan's sample count bits have the same value as the count, so 4 is VK_SAMPLE_COUNT_4_BIT.
    // This works only for powers of two.
    info.samples = VkSampleCountFlagBits(samples);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (VkResult r = df_->vkCreateImage(device_, &info, nullptr, made.colour.image.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's target"));
    VkMemoryRequirements req{};
    df_->vkGetImageMemoryRequirements(device_, made.colour.image.get(), &req);
    auto type = memory_type(req.memoryTypeBits, 0);
    if (!type) return std::unexpected(type.error());
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (VkResult r = df_->vkAllocateMemory(device_, &alloc, nullptr, made.colour.memory.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "allocate a warm draw's target"));
    df_->vkBindImageMemory(device_, made.colour.image.get(), made.colour.memory.get(), 0);
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = made.colour.image.get();
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (VkResult r = df_->vkCreateImageView(device_, &view, nullptr, made.colour.view.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's target view"));

    VkAttachmentDescription colour{};
    colour.format = format;
    colour.samples = VkSampleCountFlagBits(samples);
    // The pixel's old content is replaced at the start and its result is thrown away at the end,
    // since nobody reads the target back.
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // An undefined starting layout is accepted whatever layout the image is in, so the first draw
    // and every reuse can begin the pass without a barrier.
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkRenderPassCreateInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    pass.attachmentCount = 1;
    pass.pAttachments = &colour;
    pass.subpassCount = 1;
    pass.pSubpasses = &subpass;
    if (VkResult r = df_->vkCreateRenderPass(device_, &pass, nullptr, made.pass.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's render pass"));
    VkImageView attachment = made.colour.view.get();
    // The framebuffer ties the view to the pass, so both have to exist by now. Its 1x1 size
    // matches the image's extent and the render area in draw_once().
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = made.pass.get();
    fb.attachmentCount = 1;
    fb.pAttachments = &attachment;
    fb.width = 1;
    fb.height = 1;
    fb.layers = 1;
    if (VkResult r = df_->vkCreateFramebuffer(device_, &fb, nullptr, made.framebuffer.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's framebuffer"));
    return &targets_.emplace(key, std::move(made)).first->second;
}

// The key lists each binding with a flag for texture or uniform buffer. Textures at 2 and 1 with
// uniforms at 0 give (0, false), (1, true), (2, true).
base::Result<VkDescriptorSetLayout> WarmDevice::layout(const WarmDraw& draw) {
    LayoutKey key;
    for (const auto& t : draw.textures) key.emplace_back(t.binding, true);
    // A negative binding means the draw has no uniform buffer.
    if (draw.uniforms_binding >= 0) key.emplace_back(draw.uniforms_binding, false);
    // Sorting makes draws that list the same bindings in another order share one layout.
    std::ranges::sort(key);
    if (auto it = layouts_.find(key); it != layouts_.end()) return it->second.get();
    std::vector<VkDescriptorSetLayoutBinding> b;
    for (const auto& [binding, texture] : key) {
        VkDescriptorSetLayoutBinding e{};
        e.binding = uint32_t(binding);
        e.descriptorType =
            texture ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        e.descriptorCount = 1;
        // The bindings are visible to the fragment stage alone, so a vertex program that reads one
        // of them would not fit this layout.
        e.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        b.push_back(e);
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = uint32_t(b.size());
    info.pBindings = b.data();
    OwnedDescriptorSetLayout made(df_, device_);
    if (VkResult r = df_->vkCreateDescriptorSetLayout(device_, &info, nullptr, made.out());
        r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's binding layout"));
    return layouts_.emplace(std::move(key), std::move(made)).first->second.get();
}

// Keeps one buffer that only grows: after a request for 64 bytes, one for 32 gets the same buffer
// and one for 128 makes a new one. The caller must hold the mutex, as the members are replaced
// here.
base::Result<VkBuffer> WarmDevice::uniforms(uint32_t bytes) {
    // Vulkan does not allow a buffer of size 0, so a draw with no stated size still gets 16 bytes.
    bytes = std::max<uint32_t>(bytes, 16);
    if (uniforms_ && uniforms_bytes_ >= bytes) return uniforms_.get();
    OwnedBuffer buffer(df_, device_);
    OwnedMemory memory(df_, device_);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (VkResult r = df_->vkCreateBuffer(device_, &info, nullptr, buffer.out()); r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "create a warm draw's uniforms"));
    VkMemoryRequirements req{};
    df_->vkGetBufferMemoryRequirements(device_, buffer.get(), &req);
    // Host visible memory can be mapped, and host coherent memory makes the writes reach the
    // device without an explicit flush.
    auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) return std::unexpected(type.error());
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (VkResult r = df_->vkAllocateMemory(device_, &alloc, nullptr, memory.out()); r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "allocate a warm draw's uniforms"));
    df_->vkBindBufferMemory(device_, buffer.get(), memory.get(), 0);
    void* mapped = nullptr;
    if (df_->vkMapMemory(device_, memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
        std::memset(mapped, 0, bytes);
        df_->vkUnmapMemory(device_, memory.get());
    }
    // The members change only after every fallible step, so a failed attempt to grow leaves the
    // earlier buffer and its size in place.
    uniforms_ = std::move(buffer);
    uniforms_memory_ = std::move(memory);
    uniforms_bytes_ = bytes;
    return uniforms_.get();
}

// Draws one program from start to finish and blocks until the GPU is done. Any failure comes back
// as an error naming the step, and objects already cached stay for the next call.
base::Result<void> WarmDevice::draw_once(const QByteArray& vertex, const QByteArray& fragment,
                                         const WarmDraw& draw) {
    // Held to the end, including the wait, because the command buffer, fence, descriptor set and
    // uniform buffer serve one draw at a time.
    std::lock_guard lock(mutex_);
    // The target comes first because the pipeline is built against its render pass, and the layout
    // because the pipeline needs it too.
    auto into = target(draw.target, draw.sample_count);
    if (!into) return std::unexpected(into.error());
    auto set_layout = layout(draw);
    if (!set_layout) return std::unexpected(set_layout.error());
    // The pipeline is built anew for each call and not cached. It is a local that lives past the
    // fence wait, as it must while the GPU uses it.
    auto pipeline = build_composite_pipeline(df_, device_, (*into)->pass.get(), *set_layout,
                                             draw.sample_count, vertex, fragment);
    if (!pipeline) return std::unexpected(pipeline.error());

    // Gives back the previous draw's set. The pool holds a single set, so the allocation below
    // depends on this.
    df_->vkResetDescriptorPool(device_, descriptors_.get(), 0);
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = descriptors_.get();
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &*set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (VkResult r = df_->vkAllocateDescriptorSets(device_, &alloc, &set); r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "allocate a warm draw's bindings"));

    // Sized up front because the writes keep pointers to its elements; growing it in the loop
    // could move them.
    std::vector<VkDescriptorImageInfo> images(draw.textures.size());
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<Image*> fresh;
    for (size_t i = 0; i < draw.textures.size(); ++i) {
        const WarmTexture& t = draw.textures[i];
        auto img = image({t.format, t.mipped, t.pot_width, t.pot_height});
        if (!img) return std::unexpected(img.error());
        auto smp = sampler(t);
        if (!smp) return std::unexpected(smp.error());
        // Two bindings of the same kind share one image, for example two plain textures of equal
        // format with power-of-two sides. It is listed once, so that it gets one layout change and
        // not two.
        if ((*img)->fresh && std::ranges::find(fresh, *img) == fresh.end()) fresh.push_back(*img);
        // Names the layout the image will have when it is sampled; the barrier recorded below
        // brings a fresh image into it.
        images[i] = {*smp, (*img)->view.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = uint32_t(t.binding);
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &images[i];
        writes.push_back(w);
    }
    // Declared outside the block because the write points to it until vkUpdateDescriptorSets has
    // run.
    VkDescriptorBufferInfo ubo{};
    if (draw.uniforms_binding >= 0) {
        auto buffer = uniforms(draw.uniforms_bytes);
        if (!buffer) return std::unexpected(buffer.error());
        // The range is this draw's size with the same minimum of 16 as in uniforms(), not the
        // buffer's size, which may be larger from an earlier draw.
        ubo = {*buffer, 0, std::max<uint32_t>(draw.uniforms_bytes, 16)};
        void* mapped = nullptr;
        if (df_->vkMapMemory(device_, uniforms_memory_.get(), 0, VK_WHOLE_SIZE, 0, &mapped) ==
            VK_SUCCESS) {
            // Clears the whole buffer first so that no bytes of an earlier draw remain. With a
            // 64-byte buffer and 48 bytes given, the last 16 read as zero.
            std::memset(mapped, 0, uniforms_bytes_);
            // The copy is cut at the buffer's size, and empty uniforms copy nothing and leave the
            // zeros.
            std::memcpy(mapped, draw.uniforms.constData(),
                        std::min<size_t>(size_t(draw.uniforms.size()), uniforms_bytes_));
            df_->vkUnmapMemory(device_, uniforms_memory_.get());
        }

        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = uint32_t(draw.uniforms_binding);
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &ubo;
        writes.push_back(w);
    }
    // The set has to be written before it is bound in the command buffer, and both kinds of write
    // go in with this one call.
    df_->vkUpdateDescriptorSets(device_, uint32_t(writes.size()), writes.data(), 0, nullptr);

    df_->vkResetCommandBuffer(cb_, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    df_->vkBeginCommandBuffer(cb_, &begin);
    // The stand-ins are never written: only their kind matters to the code
    // the driver builds, not their texels.
    std::vector<VkImageMemoryBarrier> barriers;
    // Only images still in their creation layout need a barrier. The undefined old layout lets the
    // driver discard the content, and there is no earlier access to wait for, so the source mask
    // stays 0.
    for (Image* img : fresh) {
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = img->image.get();
        // Covers the full mip chain without knowing its length, as the view can sample any level.
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
        barriers.push_back(b);
    }
    // Recorded before the render pass begins, and skipped when every image was already changed
    // over by an earlier draw.
    if (!barriers.empty())
        df_->vkCmdPipelineBarrier(cb_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr,
                                  uint32_t(barriers.size()), barriers.data());
    // The pass clears its attachment on load, so it needs a value; all zeros will do for a pixel
    // that is not kept.
    VkClearValue clear{};
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = (*into)->pass.get();
    rp.framebuffer = (*into)->framebuffer.get();
    rp.renderArea = {{0, 0}, {1, 1}};
    rp.clearValueCount = 1;
    rp.pClearValues = &clear;
    df_->vkCmdBeginRenderPass(cb_, &rp, VK_SUBPASS_CONTENTS_INLINE);
    df_->vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline.get());
    // Viewport and scissor match the target's single pixel, so the draw is rasterised there and at
    // least that pixel can run the fragment program.
    const VkViewport viewport{0, 0, 1, 1, 0, 1};
    const VkRect2D scissor{{0, 0}, {1, 1}};
    df_->vkCmdSetViewport(cb_, 0, 1, &viewport);
    df_->vkCmdSetScissor(cb_, 0, 1, &scissor);
    df_->vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout.get(), 0, 1,
                                 &set, 0, nullptr);
    // No vertex buffer is bound, so the vertex program has to make its four corners without vertex
    // input.
    df_->vkCmdDraw(cb_, 4, 1, 0, 0);
    df_->vkCmdEndRenderPass(cb_);
    if (VkResult r = df_->vkEndCommandBuffer(cb_); r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "record a warm draw"));
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb_;
    VkFence fence = fence_.get();
    if (VkResult r = df_->vkQueueSubmit(queue_, 1, &submit, fence); r != VK_SUCCESS)
        return std::unexpected(vulkan_error(r, "submit a warm draw"));
    // Waits without a time limit, since the locals and shared objects used by the draw may not be
    // released or reused while it runs.
    const VkResult waited = df_->vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX);
    // Reset before the result is checked, so that the fence is ready for the next submit.
    df_->vkResetFences(device_, 1, &fence);
    if (waited != VK_SUCCESS) return std::unexpected(vulkan_error(waited, "wait for a warm draw"));
    // Cleared only after the GPU has carried out the layout changes. A draw that fails earlier
    // leaves the flag set, and the next one records the barrier again.
    for (Image* img : fresh) img->fresh = false;
    return {};
}

}  // namespace vantrel::render::gpu::vulkan
