#pragma once
// Composite pipelines created on a thread other than the render thread.
// QRhi is not thread-safe, but Vulkan lets any thread create a pipeline on
// the device: the bake thread creates a composite program's pipeline against
// the QRhi's own device, render pass and binding layout, and the render
// thread hands the finished handles to a QRhi pipeline in no time. On a
// software device the creation is the long part (most of a second under load),
// which the output would otherwise wait for.

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qshader_p.h>
#include <QByteArray>

#include <memory>

#include "base/error.h"
#include "render/gpu/vulkan/device_owned.h"

class QVulkanInstance;

namespace vantrel::render::gpu::vulkan {

// What a pipeline must match of the target it draws into. Its handles belong
// to QRhi objects the render thread keeps alive while any creation may use them.
struct NativeTarget {
    // Chosen by the render thread to find the pipeline's target again.
    int tag = 0;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkDescriptorSetLayout bindings = VK_NULL_HANDLE;
    int sample_count = 1;
    // The vertex program's SPIR-V.
    QByteArray vertex;
    bool operator==(const NativeTarget& o) const { return tag == o.tag; }
};

struct NativePipeline {
    OwnedPipelineLayout layout;
    OwnedPipeline pipeline;
};

// A composite program's SPIR-V.
QByteArray spirv_of(const QShader& shader);

// Any thread: the pipeline create_composite makes, on any device.
base::Result<NativePipeline> build_composite_pipeline(QVulkanDeviceFunctions* df, VkDevice device,
                                                      VkRenderPass pass,
                                                      VkDescriptorSetLayout bindings,
                                                      int sample_count, const QByteArray& vertex,
                                                      const QByteArray& fragment);

// The device the pipelines are created on; its creation calls are safe on any thread.
class NativePipelines {
  public:
    // Render thread. Null unless the QRhi is Vulkan.
    static std::unique_ptr<NativePipelines> create(QRhi* rhi, QVulkanInstance* instance);

    // Render thread: the target a pipeline drawing into passes compatible
    // with `pass` with bindings laid out as `layout` needs.
    static NativeTarget target(int tag, QRhiRenderPassDescriptor* pass,
                               QRhiShaderResourceBindings* layout, int sample_count,
                               const QShader& vertex);

    // Any thread: a full-target strip of 4 vertices blended premultiplied over
    // the target, as the QRhi composite pipelines are, with `fragment`'s SPIR-V.
    base::Result<NativePipeline> create_composite(const NativeTarget& target,
                                                  const QShader& fragment) const;

    // Render thread: a QRhi pipeline that owns the handles from now on and
    // draws as if it had been created by QRhi with the same state. `shell` has
    // its state set and is not created.
    static void adopt(QRhiGraphicsPipeline& shell, NativePipeline pipeline);

  private:
    NativePipelines() = default;
    VkDevice device_ = VK_NULL_HANDLE;
    QVulkanDeviceFunctions* df_ = nullptr;
};

}  // namespace vantrel::render::gpu::vulkan
