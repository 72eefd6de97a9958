#pragma once
// GPU-resident frames into program textures on the render thread. Single-plane
// colour frames are imported once per producer buffer and copied into the
// layer's own sRGB-viewed texture each frame; an import leaves the cache only
// after the frames that copied from it have completed. While an import is
// pending or failing the layer keeps its previous picture for a grace period.

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "render/gpu/dmabuf_vulkan.h"
#include "render/gpu/gpu_import_runs.h"
#include "render/gpu/layer_textures.h"
#include "render/program/frame_sources.h"

class QRhi;
class QVulkanInstance;

namespace vantrel::render::gpu {

// One producer buffer: the same file, placement and layout.
struct DmabufBufferKey {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t offset = 0;
    uint32_t stride = 0;
    uint64_t modifier = 0;
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    auto operator<=>(const DmabufBufferKey&) const = default;
};
base::Result<DmabufBufferKey> dmabuf_buffer_key(const media::video::DmabufFrameDescriptor& frame);

GpuSharedTextureKey gpu_source_shared_texture_key(const program::UiGpuFrameSource& source,
                                                  const ShaderImageKey& key);

class GpuSourceImporter {
public:
    static constexpr size_t MAX_CACHED_IMPORTS = 8;
    // Without a Vulkan device able to import, every frame fails with the reason.
    GpuSourceImporter(QRhi* rhi, QVulkanInstance* instance, const DeviceCapabilities& caps);
    ~GpuSourceImporter();

    ProgramTexturePrepareOutcome prepare(UploadContext& ctx, GpuTextureCache& cache,
                                         const ProgramTextureSlotKey& slot,
                                         const program::UiGpuFrameSource& source,
                                         const ShaderImageKey& key);
    // Once per rendered frame, after it began: releases imports no frame in flight uses.
    void frame_begun();
    size_t cached_imports() const { return imports_.size(); }
    bool can_import() const { return device_.has_value(); }

private:
    ImportAttempt import(const program::UiGpuFrameSource& source, QRhiTexture** texture);

    QRhi* rhi_;
    std::optional<VulkanImportDevice> device_;
    base::Error unavailable_{""};
    ImportFailureRuns runs_;
    struct Cached {
        std::unique_ptr<DmabufImportedTexture> texture;
        uint64_t last_used = 0;
    };
    std::map<DmabufBufferKey, Cached> imports_;
    std::deque<std::pair<uint64_t, std::unique_ptr<DmabufImportedTexture>>> retiring_;
    uint64_t frame_ = 0;
    uint64_t frames_in_flight_ = 1;
};

}  // namespace vantrel::render::gpu
