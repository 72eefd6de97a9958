#pragma once
// The staging ring's buffers on the QRhi's own Vulkan device, and the copies
// the render thread records from them. QRhi 6.4 has neither buffer-to-texture
// copies nor buffers the sample thread may allocate (its allocator is
// externally synchronised), so both go through native Vulkan: host-visible,
// coherent buffers stay mapped for their whole life, and a slot becomes
// writable again only once the frame that copied from it has completed.

#include <QtGui/private/qrhi_p.h>

#include <memory>
#include <mutex>
#include <vector>

#include "media/gpu/hap_staging.h"

class QVulkanInstance;

namespace vantrel::render::gpu::vulkan {

class VulkanStagingBuffers final : public media::gpu::StagingBufferFactory,
                                   public std::enable_shared_from_this<VulkanStagingBuffers> {
  public:
    // Null when the QRhi is not Vulkan or has no host-visible coherent memory.
    static std::shared_ptr<VulkanStagingBuffers> create(QRhi* rhi, QVulkanInstance* instance);
    ~VulkanStagingBuffers() override;

    // Any thread.
    std::unique_ptr<media::gpu::StagingBuffer> create(uint64_t size) override;
    const void* device() const;

    // Render thread, after each frame has begun: completes the re-mappings
    // whose frames the GPU has finished.
    void frame_begun();
    // Render thread, when the GPU is idle (after QRhi::finish, or an offscreen
    // frame, which waits for itself).
    void gpu_idle();
    // Before the device goes: no buffers are made any more, and buffers still
    // leased when it has gone are abandoned with it.
    void retire();

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    explicit VulkanStagingBuffers(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The staged planes one prepare copies into textures: at most 16, recorded
// together outside any pass. Each plane's lease lives until `record`.
class StagedCopyBatch {
  public:
    static constexpr size_t CAPACITY = 16;
    // Without buffers (not Vulkan, staging off) every copy is refused.
    explicit StagedCopyBatch(VulkanStagingBuffers* buffers) : buffers_(buffers) {}
    // False when the plane belongs to another device or the batch is full:
    // the caller then writes the plane by queue.
    bool copy(media::gpu::HapStagedPlane plane, QRhiTexture* target);
    // Records every copy onto the command buffer and lets the leases go.
    void record(QRhiCommandBuffer* cb);
    size_t size() const { return copies_.size(); }

  private:
    struct Copy {
        media::gpu::HapStagedPlane plane;
        QRhiTexture* target;
    };
    VulkanStagingBuffers* buffers_;
    std::vector<Copy> copies_;
};

// The buffer's native handle (a VkBuffer), for the copies.
uint64_t native_staging_buffer(const media::gpu::StagingBuffer& buffer);

}  // namespace vantrel::render::gpu::vulkan
