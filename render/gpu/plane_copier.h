#pragma once
// Texel-for-texel copies of a native plane view (the luma or chroma plane of
// an imported two-plane image) into a layer's plane texture. QRhi cannot
// sample a view it did not make, so the copy is a full-target triangle drawn
// natively inside a QRhi pass on the plane texture: QRhi keeps tracking the
// target's layout, the copy owns only its pipeline and descriptor sets.

#include <vulkan/vulkan_core.h>

#include <QtGui/private/qrhi_p.h>

#include <map>
#include <memory>
#include <utility>

#include "base/error.h"
#include "render/gpu/vulkan/dmabuf_vulkan.h"

namespace vantrel::render::gpu {

// The render target a plane copy draws into: level 0 of the plane texture.
struct PlaneCopyTarget {
    std::unique_ptr<QRhiTextureRenderTarget> target;
    std::unique_ptr<QRhiRenderPassDescriptor> pass;
    static base::Result<std::unique_ptr<PlaneCopyTarget>> create(QRhi* rhi, QRhiTexture* texture);
};

// The descriptor sets of one import's luma and chroma views, in their own
// pool: they go together with the views they name.
class PlaneSourceSets {
  public:
    PlaneSourceSets(PlaneSourceSets&& o) noexcept
        : dev_(o.dev_),
          pool_(std::exchange(o.pool_, VK_NULL_HANDLE)),
          luma(o.luma),
          chroma(o.chroma) {}
    PlaneSourceSets& operator=(PlaneSourceSets&&) = delete;
    ~PlaneSourceSets();

  private:
    friend class PlaneCopiers;
    explicit PlaneSourceSets(const vulkan::VulkanImportDevice* dev) : dev_(dev) {}
    const vulkan::VulkanImportDevice* dev_;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;

  public:
    VkDescriptorSet luma = VK_NULL_HANDLE;
    VkDescriptorSet chroma = VK_NULL_HANDLE;
};

class PlaneCopiers {
  public:
    // Everything but the pipelines, which need a target's render pass.
    static base::Result<std::unique_ptr<PlaneCopiers>> create(
        const vulkan::VulkanImportDevice& dev);
    ~PlaneCopiers();
    const vulkan::VulkanImportDevice& device() const { return dev_; }

    // `dev` must outlive the sets (the import that owns the views).
    base::Result<PlaneSourceSets> source_sets(const vulkan::VulkanImportDevice& dev,
                                              VkImageView luma, VkImageView chroma) const;
    // Makes the pipeline for the target's format now, so that recording cannot fail on it.
    base::Result<void> prepare(const PlaneCopyTarget& target, QRhiTexture::Format format);
    // One pass over the whole target; `source` must have the target's size
    // and be in SHADER_READ_ONLY_OPTIMAL.
    base::Result<void> copy(QRhiCommandBuffer* cb, PlaneCopyTarget& target,
                            QRhiTexture::Format format, VkDescriptorSet source, QSize size);
    size_t pipelines() const { return pipelines_.size(); }

  private:
    explicit PlaneCopiers(const vulkan::VulkanImportDevice& dev) : dev_(dev) {}
    vulkan::VulkanImportDevice dev_;
    VkShaderModule vertex_ = VK_NULL_HANDLE;
    VkShaderModule fragment_ = VK_NULL_HANDLE;
    VkSampler sampler_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    std::map<QRhiTexture::Format, VkPipeline> pipelines_;
};

}  // namespace vantrel::render::gpu
