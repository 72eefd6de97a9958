// Our BC decoders against Mesa's: random blocks (of every mode and partition
// for BC7 and BC6H) are uploaded as a block-compressed texture on lavapipe, every texel
// is fetched by a compute shader and read back, and compared with the CPU.
// QRhi has no signed BC6H format, so that one goes through Vulkan directly on
// the QRhi's device.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhivulkan_p.h>
#include <QtGui/private/qshader_p.h>
#include <QFile>
#include <QVulkanInstance>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "media/video/hap/bc_decode.h"
#include "media/video/hap/bc_test_blocks.h"

// Vulkan create-info structs are written {sType} with the rest zeroed.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantrel::media::video::hap {
namespace {

using testing::Block;

// Both the QRhi and the direct Vulkan path run this shader, so their resource bindings must agree.
// If the resource cannot be opened the result is an empty shader, which the Vulkan path notices by
// its missing SPIR-V.
QShader fetch_shader() {
    QFile f(":/vantrel/media_test/bc_fetch.comp.qsb");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QShader::fromSerialized(f.readAll());
}

// Blocks laid out row-major, `blocks_wide` per row; 8-byte formats use the
// first half of each block.
struct BlockImage {
    std::vector<Block> blocks;
    int blocks_wide = 64;
    size_t block_bytes = 16;
    int width() const { return blocks_wide * 4; }
    // Rounds up to whole rows of blocks: 65 blocks at 64 per row take two rows, 8 texels high.
    int height() const { return int((blocks.size() + blocks_wide - 1) / blocks_wide) * 4; }
    QByteArray bytes() const {
        QByteArray out;
        // Covers the full texture, including unused places in the last row, which stay zero. The
        // upload needs data for the whole rectangle.
        size_t full = size_t(width() / 4) * (height() / 4);
        out.resize(qsizetype(full * block_bytes));
        std::memset(out.data(), 0, out.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            std::memcpy(out.data() + i * block_bytes, blocks[i].data(), block_bytes);
        return out;
    }
};

// `inst` is declared before `rhi`, so destruction would release the QRhi before the instance it
// runs on.
struct GpuDevice {
    QVulkanInstance inst;
    std::unique_ptr<QRhi> rhi;
};

// Created at the first call and shared by all tests until the process ends. The pointer is not
// null, but `rhi` stays empty when the instance or the QRhi cannot be created, so each test checks
// it first.
GpuDevice* gpu() {
    static GpuDevice* device = [] {
        auto* d = new GpuDevice;
        d->inst.setExtensions(QRhiVulkanInitParams::preferredInstanceExtensions());
        if (!d->inst.create()) return d;
        QRhiVulkanInitParams params;
        params.inst = &d->inst;
        d->rhi.reset(QRhi::create(QRhi::Vulkan, &params));
        return d;
    }();
    return device;
}

// Texels as RGBA floats, fetched through QRhi.
std::optional<std::vector<float>> qrhi_decode(QRhi* rhi, QRhiTexture::Format format,
                                              const BlockImage& image) {
    const int w = image.width(), h = image.height();
    std::unique_ptr<QRhiTexture> tex(rhi->newTexture(format, QSize(w, h), 1, {}));
    // Sixteen bytes per texel: four floats, whatever the block format.
    std::unique_ptr<QRhiBuffer> buf(
        rhi->newBuffer(QRhiBuffer::Static, QRhiBuffer::StorageBuffer, quint32(w * h * 16)));
    // The texture is bound together with a sampler, so one is needed here; nearest filtering keeps
    // neighbouring texels from mixing.
    std::unique_ptr<QRhiSampler> sampler(
        rhi->newSampler(QRhiSampler::Nearest, QRhiSampler::Nearest, QRhiSampler::None,
                        QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge));
    if (!tex->create() || !buf->create() || !sampler->create()) return std::nullopt;
    std::unique_ptr<QRhiShaderResourceBindings> srb(rhi->newShaderResourceBindings());
    srb->setBindings({QRhiShaderResourceBinding::sampledTexture(
                          0, QRhiShaderResourceBinding::ComputeStage, tex.get(), sampler.get()),
                      QRhiShaderResourceBinding::bufferLoadStore(
                          1, QRhiShaderResourceBinding::ComputeStage, buf.get())});
    if (!srb->create()) return std::nullopt;
    std::unique_ptr<QRhiComputePipeline> pipeline(rhi->newComputePipeline());
    pipeline->setShaderStage({QRhiShaderStage::Compute, fetch_shader()});
    pipeline->setShaderResourceBindings(srb.get());
    if (!pipeline->create()) return std::nullopt;

    QRhiCommandBuffer* cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) return std::nullopt;
    QRhiResourceUpdateBatch* upload = rhi->nextResourceUpdateBatch();
    // One upload of the whole mip level 0; the batch is handed to the compute pass below, so the
    // texture is filled before the dispatch.
    upload->uploadTexture(tex.get(),
                          QRhiTextureUploadDescription(QRhiTextureUploadEntry(
                              0, 0, QRhiTextureSubresourceUploadDescription(image.bytes()))));
    cb->beginComputePass(upload);
    cb->setComputePipeline(pipeline.get());
    cb->setShaderResources();
    // One workgroup per 4x4 block, so 64 across at the default width.
    cb->dispatch(w / 4, h / 4, 1);
    // Must outlive `endOffscreenFrame`, which submits the work, waits for it and fills in the
    // readback.
    QRhiBufferReadbackResult result;
    QRhiResourceUpdateBatch* readback = rhi->nextResourceUpdateBatch();
    readback->readBackBuffer(buf.get(), 0, w * h * 16, &result);
    cb->endComputePass(readback);
    rhi->endOffscreenFrame();
    // A failed readback leaves the data short, and this turns it into an empty result instead of a
    // copy past its end.
    if (result.data.size() != w * h * 16) return std::nullopt;
    std::vector<float> out(size_t(w) * h * 4);
    std::memcpy(out.data(), result.data.constData(), out.size() * 4);
    return out;
}

// The same fetch written against Vulkan, for formats QRhi cannot name.
class VulkanFetch {
  public:
    // Borrows the device and queue of the QRhi, which must therefore outlive this object. The cast
    // is valid just for a QRhi on the Vulkan backend.
    VulkanFetch(QRhi* rhi) {
        auto* h = static_cast<const QRhiVulkanNativeHandles*>(rhi->nativeHandles());
        phys_ = h->physDev;
        dev_ = h->dev;
        queue_ = h->gfxQueue;
        family_ = uint32_t(h->gfxQueueFamilyIdx);
    }

    // Builds everything for one image, submits it, waits and copies the texels out; nothing is
    // cached between calls. The result has the same layout as that of `qrhi_decode`, so one
    // comparison serves both.
    std::optional<std::vector<float>> decode(VkFormat format, const BlockImage& image) {
        const uint32_t w = uint32_t(image.width()), h = uint32_t(image.height());
        const QByteArray data = image.bytes();
        const VkDeviceSize out_size = VkDeviceSize(w) * h * 16;
        // Shared by the allocations below. The helpers clear it and do not set it again, so one
        // test can cover several calls.
        bool ok = true;
        Buffer staging =
            make_buffer(VkDeviceSize(data.size()), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, ok);
        Buffer output = make_buffer(out_size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, ok);
        if (!ok) return std::nullopt;
        void* mapped = nullptr;
        vkMapMemory(dev_, staging.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        // The staging memory is host coherent, so the write needs no explicit flush before the
        // submit.
        std::memcpy(mapped, data.constData(), size_t(data.size()));
        vkUnmapMemory(dev_, staging.memory);

        VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = format;
        ici.extent = {w, h, 1};
        ici.mipLevels = 1;
        ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        // Optimal tiling has no layout the host could write, hence the staging buffer and the
        // transfer-destination usage.
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage vk_image = VK_NULL_HANDLE;
        if (vkCreateImage(dev_, &ici, nullptr, &vk_image) != VK_SUCCESS) return std::nullopt;
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(dev_, vk_image, &req);
        // The image must have memory bound before a view of it is created.
        VkDeviceMemory image_memory = allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, ok);
        if (!ok) return std::nullopt;
        vkBindImageMemory(dev_, vk_image, image_memory, 0);

        VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vci.image = vk_image;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = format;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        vkCreateImageView(dev_, &vci, nullptr, &view);
        VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
        sci.addressModeU = sci.addressModeV = sci.addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        VkSampler sampler = VK_NULL_HANDLE;
        vkCreateSampler(dev_, &sci, nullptr, &sampler);

        // Binding 0 is the texture and binding 1 the output buffer, the same numbers as in
        // `qrhi_decode`, because the shader is the same.
        VkDescriptorSetLayoutBinding bindings[2] = {
            {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        };
        VkDescriptorSetLayoutCreateInfo dlci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        dlci.bindingCount = 2;
        dlci.pBindings = bindings;
        VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
        vkCreateDescriptorSetLayout(dev_, &dlci, nullptr, &set_layout);
        VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        plci.setLayoutCount = 1;
        plci.pSetLayouts = &set_layout;
        VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
        vkCreatePipelineLayout(dev_, &plci, nullptr, &pipeline_layout);

        // Asks the shader pack for its SPIR-V 1.0 variant, which is empty if the pack has none.
        // The array must stay alive until the module is created, since `pCode` points into it.
        QByteArray spirv =
            fetch_shader().shader(QShaderKey(QShader::SpirvShader, QShaderVersion(100))).shader();
        VkShaderModuleCreateInfo smci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // Counted in bytes, although `pCode` points to 32-bit words.
        smci.codeSize = size_t(spirv.size());
        smci.pCode = reinterpret_cast<const uint32_t*>(spirv.constData());
        VkShaderModule module = VK_NULL_HANDLE;
        if (spirv.isEmpty() || vkCreateShaderModule(dev_, &smci, nullptr, &module) != VK_SUCCESS) {
            return std::nullopt;
        }
        VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        cpci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        cpci.stage.module = module;
        cpci.stage.pName = "main";
        cpci.layout = pipeline_layout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        if (vkCreateComputePipelines(dev_, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipeline) !=
            VK_SUCCESS) {
            return std::nullopt;
        }

        // Sized for the single set allocated from it: one texture and one buffer.
        VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
        VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        dpci.maxSets = 1;
        dpci.poolSizeCount = 2;
        dpci.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        vkCreateDescriptorPool(dev_, &dpci, nullptr, &pool);
        VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        dsai.descriptorPool = pool;
        dsai.descriptorSetCount = 1;
        dsai.pSetLayouts = &set_layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        vkAllocateDescriptorSets(dev_, &dsai, &set);
        // The layout named here must be the one the image is in when the shader runs; the second
        // barrier below puts it there.
        VkDescriptorImageInfo dii{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkDescriptorBufferInfo dbi{output.buffer, 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                          {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
        writes[0].dstSet = set;
        writes[0].dstBinding = 0;
        writes[0].descriptorCount = 1;
        writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[0].pImageInfo = &dii;
        writes[1].dstSet = set;
        writes[1].dstBinding = 1;
        writes[1].descriptorCount = 1;
        writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[1].pBufferInfo = &dbi;
        // Done before the set is bound, because changing a bound set would invalidate the recorded
        // command buffer.
        vkUpdateDescriptorSets(dev_, 2, writes, 0, nullptr);

        VkCommandPoolCreateInfo cpoci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Command buffers can be submitted just to queues of their pool's family, so this must be
        // the family of `queue_`.
        cpoci.queueFamilyIndex = family_;
        VkCommandPool cmd_pool = VK_NULL_HANDLE;
        vkCreateCommandPool(dev_, &cpoci, nullptr, &cmd_pool);
        VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        cbai.commandPool = cmd_pool;
        cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cbai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        vkAllocateCommandBuffers(dev_, &cbai, &cb);
        VkCommandBufferBeginInfo cbbi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        cbbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &cbbi);
        // Starting from the undefined layout discards the old contents, which is fine because the
        // copy fills the entire image.
        image_barrier(cb, vk_image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT);
        // The zeroed row length and height mean tightly packed data, which is how
        // `BlockImage::bytes` lays out the blocks. The extent is still given in texels, not
        // blocks.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        vkCmdCopyBufferToImage(cb, staging.buffer, vk_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               1, &region);
        // Makes the copy finish and its data visible before the shader reads, and moves the image
        // to the layout named in the descriptor.
        image_barrier(cb, vk_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1, &set, 0,
                                nullptr);
        vkCmdDispatch(cb, w / 4, h / 4, 1);
        // Makes the shader's writes visible to the host. The fence tells that the work is done,
        // but does not by itself make the data available to a mapped read.
        VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                             0, 1, &mb, 0, nullptr, 0, nullptr);
        vkEndCommandBuffer(cb);

        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VkFence fence = VK_NULL_HANDLE;
        vkCreateFence(dev_, &fci, nullptr, &fence);
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        // Waits without a time limit; if the submit fails, the wait is skipped, as nothing would
        // signal the fence.
        bool submitted = vkQueueSubmit(queue_, 1, &si, fence) == VK_SUCCESS &&
                         vkWaitForFences(dev_, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;

        std::optional<std::vector<float>> out;
        if (submitted) {
            // Four floats per texel, so the copy below takes exactly the `out_size` bytes the
            // buffer was made with.
            out.emplace(size_t(w) * h * 4);
            vkMapMemory(dev_, output.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
            std::memcpy(out->data(), mapped, out->size() * 4);
            vkUnmapMemory(dev_, output.memory);
        }
        // Runs after the wait, when the GPU no longer uses these objects. Destroying the two pools
        // also frees the command buffer and the descriptor set, which is why neither has a call of
        // its own.
        vkDestroyFence(dev_, fence, nullptr);
        vkDestroyCommandPool(dev_, cmd_pool, nullptr);
        vkDestroyDescriptorPool(dev_, pool, nullptr);
        vkDestroyPipeline(dev_, pipeline, nullptr);
        vkDestroyShaderModule(dev_, module, nullptr);
        vkDestroyPipelineLayout(dev_, pipeline_layout, nullptr);
        vkDestroyDescriptorSetLayout(dev_, set_layout, nullptr);
        vkDestroySampler(dev_, sampler, nullptr);
        vkDestroyImageView(dev_, view, nullptr);
        vkDestroyImage(dev_, vk_image, nullptr);
        vkFreeMemory(dev_, image_memory, nullptr);
        destroy(staging);
        destroy(output);
        return out;
    }

  private:
    // A plain pair of handles without a destructor, so copies refer to the same objects and
    // `destroy` must be called once.
    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };

    // Takes the first memory type the resource accepts that has all the wanted flags, and tries
    // the next match when an allocation fails. Acceptance is a bit mask: 0b101 admits types 0 and
    // 2. Without any success it clears `ok` and returns a null handle.
    VkDeviceMemory allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags flags,
                            bool& ok) {
        VkPhysicalDeviceMemoryProperties props;
        vkGetPhysicalDeviceMemoryProperties(phys_, &props);
        for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
            if ((req.memoryTypeBits & (1u << i)) &&
                (props.memoryTypes[i].propertyFlags & flags) == flags) {
                VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
                mai.allocationSize = req.size;
                mai.memoryTypeIndex = i;
                VkDeviceMemory memory = VK_NULL_HANDLE;
                if (vkAllocateMemory(dev_, &mai, nullptr, &memory) == VK_SUCCESS) return memory;
            }
        }
        ok = false;
        return VK_NULL_HANDLE;
    }

    // Memory is host visible and coherent for both uses, writing the blocks and reading the
    // texels, so mapping needs neither flush nor invalidate.
    Buffer make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, bool& ok) {
        Buffer b;
        VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bci.size = size;
        bci.usage = usage;
        if (vkCreateBuffer(dev_, &bci, nullptr, &b.buffer) != VK_SUCCESS) {
            ok = false;
            return b;
        }
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(dev_, b.buffer, &req);
        b.memory = allocate(
            req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, ok);
        // `ok` may already be false from an earlier call, in which case the bind is skipped here
        // too.
        if (ok) vkBindBufferMemory(dev_, b.buffer, b.memory, 0);
        return b;
    }

    // Vulkan ignores null handles in both calls, so a partly built buffer can be passed.
    void destroy(Buffer& b) {
        vkDestroyBuffer(dev_, b.buffer, nullptr);
        vkFreeMemory(dev_, b.memory, nullptr);
    }

    // Covers the single mip level and layer that the image has. The ignored queue families mean
    // that no ownership moves between queues.
    static void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from,
                              VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                              VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.oldLayout = from;
        b.newLayout = to;
        b.srcAccessMask = src_access;
        b.dstAccessMask = dst_access;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    }

    VkPhysicalDevice phys_;
    VkDevice dev_;
    VkQueue queue_;
    uint32_t family_;
};

// The fixed seed makes the block numbers in a failure message repeatable from run to run.
BlockImage bc7_blocks() {
    std::mt19937 rng(7);
    BlockImage image;
    for (int mode = 0; mode < 8; ++mode) {
        int partitions = 1 << testing::BC7_PARTITION_BITS[mode];
        // With 6 partition bits, 64 partitions get 4 blocks each; with none, one partition gets
        // 256. The test relies on this when it prints `n` / 256 as the mode.
        int per = 256 / partitions;  // the same number of blocks for every mode
        for (int p = 0; p < partitions; ++p) {
            for (int i = 0; i < per; ++i) image.blocks.push_back(testing::bc7_block(rng, mode, p));
        }
    }
    // The reserved mode (no mode bit set).
    for (int i = 0; i < 64; ++i) {
        Block b = testing::random_block(rng);
        // Clears the byte that holds the mode prefix. These 64 blocks come last and would be
        // reported as mode 8.
        b[0] = 0;
        image.blocks.push_back(b);
    }
    return image;
}

// Covers each mode code with 256 blocks, spread over 32 partitions at 8 each for two regions, so
// `n` / 256 is the position in the code list and not the code itself. Keep that count when
// changing the loops.
BlockImage bc6h_blocks() {
    std::mt19937 rng(6);
    BlockImage image;
    for (uint8_t code : testing::BC6H_MODE_CODES) {
        int partitions = testing::bc6h_two_regions(code) ? 32 : 1;
        for (int p = 0; p < partitions; ++p) {
            for (int i = 0; i < 256 / partitions; ++i) {
                image.blocks.push_back(testing::bc6h_block(rng, code, p));
            }
        }
    }
    // Reserved codes come after the valid ones, so they do not disturb that numbering; our decoder
    // gives black for them.
    for (uint8_t code : testing::BC6H_RESERVED_CODES) {
        for (int i = 0; i < 16; ++i) image.blocks.push_back(testing::bc6h_block(rng, code, 0));
    }
    return image;
}

// Bytes are printed in memory order, so a reported block can be typed back in as it stands.
std::string block_hex(const Block& b) {
    std::string s;
    for (uint8_t v : b) s += fmt::format("{:02x}", v);
    return s;
}

TEST(BcDecodeGpu, Bc7MatchesMesa) {
    GpuDevice* d = gpu();
    ASSERT_TRUE(d->rhi) << "no Vulkan QRhi";
    ASSERT_TRUE(d->rhi->isTextureFormatSupported(QRhiTexture::BC7));
    ASSERT_TRUE(d->rhi->isFeatureSupported(QRhi::Compute));
    BlockImage image = bc7_blocks();
    auto gpu_texels = qrhi_decode(d->rhi.get(), QRhiTexture::BC7, image);
    ASSERT_TRUE(gpu_texels.has_value());
    const int w = image.width();
    int mismatched_blocks = 0;
    for (size_t n = 0; n < image.blocks.size(); ++n) {
        uint8_t cpu[64];
        decode_bc7_block(image.blocks[n].data(), cpu, 16);
        // Position of the block in the image: with 64 per row, block 65 is at column 1, row 1.
        const int bx = int(n % image.blocks_wide), by = int(n / image.blocks_wide);
        bool same = true;
        for (int t = 0; t < 16 && same; ++t) {
            // The GPU result is row-major over the whole image, while the CPU buffer holds just
            // this block, hence the two ways of indexing.
            const float* g = gpu_texels->data() + (size_t(by * 4 + t / 4) * w + bx * 4 + t % 4) * 4;
            for (int c = 0; c < 4; ++c) {
                // The shader returns 0 to 1, so scaling and rounding recovers the 8-bit value. The
                // match must be exact for BC7.
                if (int(std::lround(g[c] * 255.0f)) != cpu[t * 4 + c]) same = false;
            }
        }
        // Details are printed for the first five bad blocks; the count goes on for the final
        // check.
        if (!same && ++mismatched_blocks <= 5) {
            ADD_FAILURE() << "BC7 block " << n << " (mode " << (n / 256) << ") "
                          << block_hex(image.blocks[n]) << " differs from Mesa";
        }
    }
    EXPECT_EQ(mismatched_blocks, 0);
}

// The palette formats of HAP, HAP Alpha and HAP Q: random blocks, so both
// palettes of each (endpoints in either order) are drawn about equally often.
// Our palettes are computed as Mesa's reference decoders do; lavapipe's own
// texel fetch approximates the interpolated entries, by up to two steps.
TEST(BcDecodeGpu, Bc1Bc3AndBc4MatchMesa) {
    GpuDevice* d = gpu();
    ASSERT_TRUE(d->rhi) << "no Vulkan QRhi";
    ASSERT_TRUE(d->rhi->isFeatureSupported(QRhi::Compute));
    struct Case {
        const char* name;
        QRhiTexture::Format format;
        size_t block_bytes;
        // Number of channels compared. BC4 writes one byte in four, and with 1 here the unwritten
        // bytes of `cpu` are not read.
        int channels;
        void (*decode)(const uint8_t* block, uint8_t* rgba);
    } cases[] = {
        {"BC1", QRhiTexture::BC1, 8, 4,
         [](const uint8_t* b, uint8_t* out) { decode_bc1_block(b, out, 16); }},
        {"BC3", QRhiTexture::BC3, 16, 4,
         [](const uint8_t* b, uint8_t* out) { decode_bc3_block(b, out, 16); }},
        {"BC4", QRhiTexture::BC4, 8, 1,
         [](const uint8_t* b, uint8_t* out) { decode_bc4_block(b, out, 4, 16); }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(d->rhi->isTextureFormatSupported(c.format)) << c.name;
        // A separate, repeatable sequence per format: seeds 12, 20 and 9.
        std::mt19937 rng(uint32_t(c.block_bytes + c.channels));
        BlockImage image;
        image.block_bytes = c.block_bytes;
        for (int i = 0; i < 4096; ++i) image.blocks.push_back(testing::random_block(rng));
        // Equal endpoints, where the two palettes meet.
        for (int i = 0; i < 64; ++i) {
            Block b = testing::random_block(rng);
            // These copies make the endpoints equal for each format: bytes 0 and 1 for BC4 and BC3
            // alpha, bytes 0 to 3 for BC1, and bytes 8 to 11 for the colour half of BC3.
            b[1] = b[0];
            b[3] = b[2] = b[0];
            b[9] = b[8];
            b[11] = b[10] = b[8];
            image.blocks.push_back(b);
        }
        auto gpu_texels = qrhi_decode(d->rhi.get(), c.format, image);
        ASSERT_TRUE(gpu_texels.has_value()) << c.name;
        const int w = image.width();
        int mismatched_blocks = 0;
        for (size_t n = 0; n < image.blocks.size(); ++n) {
            uint8_t cpu[64];
            c.decode(image.blocks[n].data(), cpu);
            const int bx = int(n % image.blocks_wide), by = int(n / image.blocks_wide);
            bool same = true;
            for (int t = 0; t < 16 && same; ++t) {
                const float* g =
                    gpu_texels->data() + (size_t(by * 4 + t / 4) * w + bx * 4 + t % 4) * 4;
                for (int ch = 0; ch < c.channels; ++ch)
                    if (std::abs(int(std::lround(g[ch] * 255.0f)) - cpu[t * 4 + ch]) > 2)
                        same = false;
            }
            if (!same && ++mismatched_blocks <= 5)
                ADD_FAILURE() << c.name << " block " << n << " " << block_hex(image.blocks[n])
                              << " differs from Mesa";
        }
        EXPECT_EQ(mismatched_blocks, 0) << c.name;
    }
}

// Shared by both signed and unsigned tests. `is_signed` must match the format the GPU read, since
// the block bytes do not tell which of the two they are.
void compare_bc6h(const BlockImage& image, const std::vector<float>& gpu_texels, bool is_signed) {
    const int w = image.width();
    int mismatched_blocks = 0;
    for (size_t n = 0; n < image.blocks.size(); ++n) {
        float cpu[48];
        decode_bc6h_block(image.blocks[n].data(), is_signed, cpu);
        const int bx = int(n % image.blocks_wide), by = int(n / image.blocks_wide);
        bool same = true;
        for (int t = 0; t < 16 && same; ++t) {
            const float* g = gpu_texels.data() + (size_t(by * 4 + t / 4) * w + bx * 4 + t % 4) * 4;
            for (int c = 0; c < 3; ++c) {
                // The GPU has four floats per texel and the CPU three; the fourth is not compared.
                float a = g[c], b = cpu[t * 3 + c];
                // A NaN is unequal even to itself, so two NaNs are accepted explicitly, whatever
                // their payloads. Other values must be equal without tolerance, with 0 and -0
                // counting as the same.
                bool both_nan = std::isnan(a) && std::isnan(b);
                if (!both_nan && a != b) same = false;
            }
        }
        if (!same && ++mismatched_blocks <= 5) {
            ADD_FAILURE() << (is_signed ? "signed" : "unsigned") << " BC6H block " << n
                          << " (mode index " << (n / 256) << ") " << block_hex(image.blocks[n])
                          << " differs from Mesa";
        }
    }
    EXPECT_EQ(mismatched_blocks, 0);
}

TEST(BcDecodeGpu, Bc6hUnsignedMatchesMesa) {
    GpuDevice* d = gpu();
    ASSERT_TRUE(d->rhi) << "no Vulkan QRhi";
    ASSERT_TRUE(d->rhi->isTextureFormatSupported(QRhiTexture::BC6H));
    BlockImage image = bc6h_blocks();
    auto gpu_texels = qrhi_decode(d->rhi.get(), QRhiTexture::BC6H, image);
    ASSERT_TRUE(gpu_texels.has_value());
    compare_bc6h(image, *gpu_texels, false);
}

TEST(BcDecodeGpu, Bc6hSignedMatchesMesa) {
    GpuDevice* d = gpu();
    ASSERT_TRUE(d->rhi) << "no Vulkan QRhi";
    // The same blocks serve both formats, as signedness changes how the endpoint bits are read and
    // not the block layout.
    BlockImage image = bc6h_blocks();
    VulkanFetch fetch(d->rhi.get());
    auto gpu_texels = fetch.decode(VK_FORMAT_BC6H_SFLOAT_BLOCK, image);
    ASSERT_TRUE(gpu_texels.has_value());
    compare_bc6h(image, *gpu_texels, true);
    // The direct path agrees with QRhi's on the unsigned format too.
    auto direct_unsigned = fetch.decode(VK_FORMAT_BC6H_UFLOAT_BLOCK, image);
    ASSERT_TRUE(direct_unsigned.has_value());
    // The two GPU paths are not compared with each other: each is held to the CPU decoder, the
    // QRhi one in the unsigned test above.
    compare_bc6h(image, *direct_unsigned, false);
}

}  // namespace
}  // namespace vantrel::media::video::hap
