/*
 * Provides upload buffers that stay mapped for the CPU and records the native copies from them
 * into textures. A buffer is filled through its mapping, copied from in a frame, and handed back
 * through request_map, whose callback waits until enough later frames have begun. The frame
 * serial, the list of waiting callbacks and the retired flag are shared by every buffer through
 * one Impl and guarded by its mutex. The render thread drives the waiting with frame_begun or
 * gpu_idle, and retire has to come before the device is destroyed.
 */
#include "render/gpu/vulkan/vulkan_staging.h"

#include <QtGui/private/qrhivulkan_p.h>
#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include <functional>

#include "base/log.h"
#include "render/gpu/vulkan/device_owned.h"
#include "vantrel_alloc_trace/vulkan_hook.h"

namespace vantrel::render::gpu::vulkan {

namespace {
constexpr std::string_view kTarget = "vantrel_render::gpu::hap_staging";
}

struct VulkanStagingBuffers::Impl {
    VkDevice device = VK_NULL_HANDLE;
    QVulkanDeviceFunctions* df = nullptr;
    uint32_t memory_type = 0;
    uint64_t non_coherent_atom = 1;
    int frames_in_flight = 2;

    std::mutex mutex;  // the pending re-mappings and the device's life
    // Frames begun so far. A re-mapping is stamped with the value at its request.
    uint64_t serial = 0;
    bool retired = false;
    struct Pending {
        uint64_t serial;
        std::function<void(bool)> done;
    };
    std::vector<Pending> pending;

    // Runs the callbacks that are due, or every one when all is set. They are moved out under the
    // lock and called after it is dropped: a callback may request another mapping or destroy a
    // buffer, and both take this same mutex, which is not recursive.
    void complete(bool all) {
        std::vector<std::function<void(bool)>> ready;
        {
            std::lock_guard lock(mutex);
            std::erase_if(pending, [&](Pending& p) {
                // With 2 frames in flight, a request stamped 10 is kept at serial 11 and completes
                // at 12. By then QRhi has waited for the frame slot that frame 10 used, so the GPU
                // is done with the buffer.
                if (!all && p.serial + uint64_t(frames_in_flight) > serial) return false;
                ready.push_back(std::move(p.done));
                return true;
            });
        }
        for (auto& f : ready) f(true);
    }
};

namespace {

// A buffer with its own memory, mapped from creation to destruction. Holding the factory by shared
// pointer keeps the Impl and its mutex alive for as long as any buffer exists, even after
// retire().
class VulkanStagingBuffer final : public media::gpu::StagingBuffer {
  public:
    VulkanStagingBuffer(std::shared_ptr<VulkanStagingBuffers> owner, OwnedBuffer buffer,
                        OwnedMemory memory, std::span<uint8_t> mapped)
        : owner_(std::move(owner)),
          memory_(std::move(memory)),
          buffer_(std::move(buffer)),
          mapped_(mapped) {}
    ~VulkanStagingBuffer() override {
        auto& impl = owner_->impl();
        // Held until the handles are gone, so retire() cannot slip in between the check and the
        // Vulkan calls. The lock ends before owner_ is destroyed, so the mutex outlives it.
        std::lock_guard lock(impl.mutex);
        if (impl.retired) {
            // The device is gone with everything made on it.
            (void)buffer_.release();
            (void)memory_.release();
            return;
        }
        impl.df->vkUnmapMemory(impl.device, memory_.get());
        // The buffer goes before the memory it is bound to.
        buffer_.reset();
        memory_.reset();
    }
    std::span<uint8_t> mapped() override { return mapped_; }
    // No Vulkan mapping happens here, as the memory is never unmapped in between: the request only
    // waits for the GPU. The callback comes later, on the thread that calls frame_begun or
    // gpu_idle.
    bool request_map(std::function<void(bool)> done) override {
        auto& impl = owner_->impl();
        std::lock_guard lock(impl.mutex);
        impl.pending.push_back({impl.serial, std::move(done)});
        return true;
    }
    const void* device() const override { return owner_->device(); }
    VkBuffer buffer() const { return buffer_.get(); }

  private:
    std::shared_ptr<VulkanStagingBuffers> owner_;
    OwnedMemory memory_;
    OwnedBuffer buffer_;
    std::span<uint8_t> mapped_;
};

}  // namespace

VulkanStagingBuffers::VulkanStagingBuffers(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VulkanStagingBuffers::~VulkanStagingBuffers() = default;

std::shared_ptr<VulkanStagingBuffers> VulkanStagingBuffers::create(QRhi* rhi,
                                                                   QVulkanInstance* instance) {
    if (!rhi || !instance || rhi->backend() != QRhi::Vulkan) return nullptr;
    const auto* handles = static_cast<const QRhiVulkanNativeHandles*>(rhi->nativeHandles());
    if (!handles || !handles->dev || !handles->physDev) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->device = handles->dev;
    impl->df = instance->deviceFunctions(handles->dev);
    // At least 1, so a re-mapping never completes within the frame that requested it unless the
    // GPU is idle.
    impl->frames_in_flight = std::max(1, rhi->resourceLimit(QRhi::FramesInFlight));
    VkPhysicalDeviceMemoryProperties props{};
    instance->functions()->vkGetPhysicalDeviceMemoryProperties(handles->physDev, &props);
    const VkMemoryPropertyFlags want =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    bool found = false;
    // Takes the first type with both properties. Coherent memory is required because nothing here
    // flushes the CPU's writes.
    for (uint32_t i = 0; i < props.memoryTypeCount && !found; ++i) {
        if ((props.memoryTypes[i].propertyFlags & want) == want) {
            impl->memory_type = i;
            found = true;
        }
    }
    if (!found) return nullptr;
    // The constructor is private, so every factory is owned by a shared pointer, which
    // shared_from_this() in create(size) depends on.
    return std::shared_ptr<VulkanStagingBuffers>(new VulkanStagingBuffers(std::move(impl)));
}

const void* VulkanStagingBuffers::device() const {
    return impl_->device;
}

// Holds the lock throughout, so the device cannot be retired halfway. Null means no buffer, and
// the owners free whatever had been made by then.
std::unique_ptr<media::gpu::StagingBuffer> VulkanStagingBuffers::create(uint64_t size) {
    auto& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    if (impl.retired) return nullptr;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    OwnedBuffer buffer(impl.df, impl.device);
    const alloc_trace::OwnBufferScope ours;  // the trace's staging count is QRhi's own
    if (impl.df->vkCreateBuffer(impl.device, &info, nullptr, buffer.out()) != VK_SUCCESS)
        return nullptr;
    VkMemoryRequirements req{};
    impl.df->vkGetBufferMemoryRequirements(impl.device, buffer.get(), &req);
    // Bit n is set when memory type n suits the buffer: for type 3 the mask is 8. Only the type
    // chosen at creation is tried.
    if (!(req.memoryTypeBits & (1u << impl.memory_type))) return nullptr;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size, which may exceed the requested one through alignment. The span given out
    // below still covers only the requested bytes.
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = impl.memory_type;
    OwnedMemory memory(impl.df, impl.device);
    void* mapped = nullptr;
    if (impl.df->vkAllocateMemory(impl.device, &alloc, nullptr, memory.out()) != VK_SUCCESS)
        return nullptr;
    if (impl.df->vkBindBufferMemory(impl.device, buffer.get(), memory.get(), 0) != VK_SUCCESS ||
        impl.df->vkMapMemory(impl.device, memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped) !=
            VK_SUCCESS) {
        VLOG_WARN(kTarget, "a staging buffer of {} bytes could not be mapped", size);
        return nullptr;
    }
    return std::make_unique<VulkanStagingBuffer>(shared_from_this(), std::move(buffer),
                                                 std::move(memory),
                                                 std::span(static_cast<uint8_t*>(mapped), size));
}

// The lock is dropped before complete(), which takes it again; the increment comes first so that
// the due test sees the new frame.
void VulkanStagingBuffers::frame_begun() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->serial += 1;
    }
    impl_->complete(false);
}

// Completes every request regardless of its age, so it must be called only when no submitted work
// still reads a buffer.
void VulkanStagingBuffers::gpu_idle() {
    impl_->complete(true);
}

void VulkanStagingBuffers::retire() {
    std::lock_guard lock(impl_->mutex);
    impl_->retired = true;
    // The waiting callbacks are dropped without being called.
    impl_->pending.clear();
}

// The cast is unchecked, so the buffer must come from this factory. StagedCopyBatch ensures that
// by comparing devices before it accepts a plane.
uint64_t native_staging_buffer(const media::gpu::StagingBuffer& buffer) {
    return uint64_t(static_cast<const VulkanStagingBuffer&>(buffer).buffer());
}

// Only queues the copy. The target is kept as a plain pointer and must live until record(), while
// the plane is held by value. The 17th plane of a batch is refused.
bool StagedCopyBatch::copy(media::gpu::HapStagedPlane plane, QRhiTexture* target) {
    if (!buffers_ || !target || copies_.size() >= CAPACITY) return false;
    if (plane.buffer().device() != buffers_->device()) return false;
    copies_.push_back({std::move(plane), target});
    return true;
}

void StagedCopyBatch::record(QRhiCommandBuffer* cb) {
    // Also covers a batch without buffers: copy() refuses everything then, so the list is empty
    // and the null pointer below is never followed.
    if (copies_.empty()) return;
    auto* df = buffers_->impl().df;
    cb->beginExternal();
    const auto* native =
        static_cast<const QRhiVulkanCommandBufferNativeHandles*>(cb->nativeHandles());
    VkCommandBuffer vcb = native->commandBuffer;
    for (auto& c : copies_) {
        const QRhiTexture::NativeTexture tex = c.target->nativeTexture();
        VkImage image = VkImage(tex.object);
        VkImageMemoryBarrier to_dst{};
        to_dst.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        to_dst.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        to_dst.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // Starts from the layout QRhi has on record, since a barrier must name the one the image
        // is really in. Waiting on all commands lets earlier sampling of the texture finish before
        // it is overwritten.
        to_dst.oldLayout = VkImageLayout(tex.layout);
        to_dst.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        to_dst.srcQueueFamilyIndex = to_dst.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        to_dst.image = image;
        to_dst.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        df->vkCmdPipelineBarrier(vcb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                 &to_dst);
        // Rows are whole blocks: the buffer's row length is in texels.
        VkBufferImageCopy region{};
        region.bufferOffset = 0;
        // Zero means tightly packed to the image extent. With 4x4 blocks, a texture 1918 texels
        // wide reads 480 blocks per row, the last one partly outside the image.
        region.bufferRowLength = 0;
        region.bufferImageHeight = 0;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        const QSize size = c.target->pixelSize();
        region.imageExtent = {uint32_t(size.width()), uint32_t(size.height()), 1};
        df->vkCmdCopyBufferToImage(vcb, VkBuffer(native_staging_buffer(c.plane.buffer())), image,
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // Copied from the first barrier to keep its image, range and queue families; only accesses
        // and layouts change. It makes the copied texels visible to shaders that sample them
        // later.
        VkImageMemoryBarrier to_read = to_dst;
        to_read.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        to_read.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        to_read.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        to_read.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        df->vkCmdPipelineBarrier(vcb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                 &to_read);
        // QRhi does not see native barriers. Without this it would keep the old layout on record
        // and start its next transition from the wrong one.
        c.target->setNativeLayout(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    cb->endExternal();
    // The buffers stay untouched until their re-mapping completes, which waits
    // for this frame: the leases can go now.
    copies_.clear();
}

}  // namespace vantrel::render::gpu::vulkan
