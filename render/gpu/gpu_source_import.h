#pragma once
// GPU-resident frames into program textures on the render thread. Single-plane
// colour frames are imported once per producer buffer and copied into the
// layer's own sRGB-viewed texture each frame. Two-plane YUV frames are
// imported once per decoder buffer and their luma and chroma planes copied
// into the layer's plane textures, between ownership barriers that take the
// image from the producer's queue and hand it back. An import, and the
// producer's read ticket, are let go only after the frames that copied from
// them have completed. While an import is pending or failing the layer keeps
// its previous picture for a grace period.

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "render/gpu/gpu_import_runs.h"
#include "render/gpu/layer_textures.h"
#include "render/gpu/plane_copier.h"
#include "render/gpu/vulkan/dmabuf_vulkan.h"
#include "render/program/frame_sources.h"

class QRhi;
class QVulkanInstance;
struct QRhiReadbackResult;

namespace vantrel::render::gpu {

// One producer buffer: the same file, the placement of its planes (the
// second is zero for single-plane frames) and the layout.
struct DmabufBufferKey {
    uint64_t offset0 = 0;
    uint32_t stride0 = 0;
    uint64_t offset1 = 0;
    uint32_t stride1 = 0;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t modifier = 0;
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    auto operator<=>(const DmabufBufferKey&) const = default;
};
base::Result<DmabufBufferKey> dmabuf_buffer_key(const media::video::DmabufFrameDescriptor& frame);
// A decoder buffer of a two-plane frame; refuses any other plane count.
using YuvBufferKey = DmabufBufferKey;
base::Result<YuvBufferKey> yuv_buffer_key(const media::video::DmabufFrameDescriptor& frame);

// One imported decoder buffer: the image, its plane views and the sets that
// bind them for the plane copies (released in that reverse order).
struct YuvImport {
    std::unique_ptr<vulkan::ImportedVulkanImage> image;
    std::optional<vulkan::YuvPlaneViews> views;
    std::optional<PlaneSourceSets> sets;
};
// The imports of one source's decoder buffers (kept in the texture cache).
struct YuvSourceImports {
    static constexpr size_t MAX_BUFFERS = 32;
    struct Cached {
        std::shared_ptr<YuvImport> import;
        uint64_t last_used = 0;
    };
    std::map<YuvBufferKey, Cached> buffers;
};

// Where one YUV copy writes: the layer's plane textures and their pass targets.
struct YuvCopyTargets {
    QRhiTexture* luma = nullptr;
    QRhiTexture* chroma = nullptr;
    std::shared_ptr<PlaneCopyTarget> luma_target;
    std::shared_ptr<PlaneCopyTarget> chroma_target;
};

// A new decoder buffer: the direct-sampling check, the import, its plane
// views and their copy sets. Releases what it made on every failure.
base::Result<std::shared_ptr<YuvImport>> import_yuv_buffer(
    const vulkan::VulkanImportDevice& dev, const PlaneCopiers& copiers,
    const media::video::DmabufFrameDescriptor& frame, const vulkan::DmabufVulkanImportPlan& plan);

// How many mip levels a YUV frame's planes get and how many to make now.
struct GpuSourceMips {
    bool single_level = true;
    std::function<uint32_t(int)> wanted;
    const LayerMipGenerators* generators = nullptr;
};

GpuSharedTextureKey gpu_source_shared_texture_key(const program::UiGpuFrameSource& source,
                                                  const ShaderImageKey& key);

// How imported single-plane frames reach the shader, from the command line.
struct GpuImportModes {
    // The import itself is bound for sampling (through its linear view), with
    // no copy into the layer's sRGB-viewed texture.
    bool direct_sample = false;
    // The first imported texture is read back once and its counts logged.
    bool readback_probe = false;
    static GpuImportModes from_options();
};

class GpuSourceImporter {
  public:
    static constexpr size_t MAX_CACHED_IMPORTS = 8;
    // The Vulkan half of a single-plane import; a fake stands in for the
    // device's import in tests (the texture stays the fake's).
    using RgbaImporter =
        std::function<base::Result<QRhiTexture*>(const media::video::DmabufFrameDescriptor&)>;
    // Without a Vulkan device able to import, every frame fails with the
    // reason, and the direct-sample mode is refused at once with it.
    GpuSourceImporter(QRhi* rhi, QVulkanInstance* instance, const DeviceCapabilities& caps,
                      GpuImportModes modes = GpuImportModes::from_options(),
                      RgbaImporter rgba_importer = {});
    ~GpuSourceImporter();
    bool direct_sample() const { return modes_.direct_sample; }

    ProgramTexturePrepareOutcome prepare(UploadContext& ctx, GpuTextureCache& cache,
                                         const ProgramTextureSlotKey& slot,
                                         const program::UiGpuFrameSource& source,
                                         const ShaderImageKey& key, const GpuSourceMips& mips = {});
    // Once per rendered frame, after it began: releases imports no frame in flight uses.
    void frame_begun();
    size_t cached_imports() const { return imports_.size(); }
    // Imports and read tickets held until the frames that used them complete.
    size_t retiring() const { return retiring_.size(); }
    bool can_import() const { return device_.has_value(); }

    // The Vulkan half of a YUV buffer import; a fake stands in for it in tests.
    using YuvImporter = std::function<base::Result<std::shared_ptr<YuvImport>>(
        const media::video::DmabufFrameDescriptor&)>;
    void set_yuv_importer(YuvImporter importer) { yuv_importer_ = std::move(importer); }
    // Records the plane copies of one borrowed import; a stand-in can replace it.
    using YuvCopier =
        std::function<void(QRhiCommandBuffer*, const YuvImport&, const YuvCopyTargets&, bool p010)>;
    void set_yuv_copier(YuvCopier copier) { yuv_copier_ = std::move(copier); }

  private:
    ImportAttempt import(const program::UiGpuFrameSource& source, QRhiTexture** texture);
    ProgramTexturePrepareOutcome bind_direct(GpuTextureCache& cache,
                                             const ProgramTextureSlotKey& slot,
                                             QRhiTexture* imported,
                                             const media::video::DmabufFrameDescriptor& frame,
                                             const ShaderImageKey& key);
    ProgramTexturePrepareOutcome prepare_yuv(UploadContext& ctx, GpuTextureCache& cache,
                                             const ProgramTextureSlotKey& slot,
                                             const program::UiGpuFrameSource& source,
                                             const ShaderImageKey& key, const GpuSourceMips& mips);
    base::Result<std::shared_ptr<YuvImport>> borrow_yuv_import(
        GpuTextureCache& cache, uint64_t identity,
        const media::video::DmabufFrameDescriptor& frame);
    base::Result<std::shared_ptr<YuvImport>> import_yuv_buffer(
        const media::video::DmabufFrameDescriptor& frame);
    base::Result<void> prepare_copy_targets(GpuTexture& luma, GpuTexture& chroma, bool p010);
    void record_yuv_copies(QRhiCommandBuffer* cb, const YuvImport& import,
                           const YuvCopyTargets& targets, bool p010);

    QRhi* rhi_;
    GpuImportModes modes_;
    RgbaImporter rgba_importer_;
    // The readback probe's bytes, read once the frame that asked completed.
    std::unique_ptr<QRhiReadbackResult> probe_;
    std::optional<vulkan::VulkanImportDevice> device_;
    base::Error unavailable_{""};
    ImportFailureRuns runs_;
    struct Cached {
        std::unique_ptr<vulkan::DmabufImportedTexture> texture;
        uint64_t last_used = 0;
    };
    std::map<DmabufBufferKey, Cached> imports_;
    std::unique_ptr<PlaneCopiers> copiers_;
    YuvImporter yuv_importer_;
    YuvCopier yuv_copier_;
    // Whatever a recorded frame still reads, with the frame that read it last.
    std::deque<std::pair<uint64_t, std::shared_ptr<void>>> retiring_;
    uint64_t frame_ = 0;
    uint64_t frames_in_flight_ = 1;
};

}  // namespace vantrel::render::gpu
