#pragma once
// Layer pictures in CPU memory made samplable: an RGBA image as one texture,
// NV12 / P010 as a luma and a half-size chroma texture, HAP as one or two BC
// textures (decoded on the CPU into plain textures where the device lacks the
// format). Each upload keeps, rewrites or replaces the slot's textures.

#include <QtGui/private/qrhi_p.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "media/video/hap_frame.h"
#include "render/gpu/gpu_device.h"
#include "render/gpu/mip_generator.h"
#include "render/program/texture_pool.h"

namespace vantrel::render::program {
// Declared alone: the full layer-input header clashes with Qt's keyword macros.
enum class ProgramPreviewKind : uint8_t;
}  // namespace vantrel::render::program

namespace vantrel::render::gpu::vulkan {
class StagedCopyBatch;
}

namespace vantrel::render::gpu {

struct PlaneCopyTarget;
struct YuvSourceImports;

// A texture with the scaffold its mip passes use; the pair travels together
// through the texture cache and its recycled pool.
struct GpuTexture {
    std::unique_ptr<QRhiTexture> texture;
    std::unique_ptr<MipChainScaffold> mips;
    // Made once the texture has been the target of a plane copy.
    std::shared_ptr<PlaneCopyTarget> copy_target;
    // A texture someone else owns, bound as it is (an imported DMA-BUF frame
    // sampled directly); its slot is never pooled.
    QRhiTexture* borrowed = nullptr;
    QRhiTexture* get() const { return texture ? texture.get() : borrowed; }
};
// Slots, the recycled pool, and per GPU source the imports of its decoder buffers.
using GpuTextureCache =
    program::ProgramTextureCache<GpuTexture, std::monostate, std::shared_ptr<YuvSourceImports>>;
using GpuCacheEntry = GpuTextureCache::Entry;
using program::ProgramTexturePrepareOutcome;
using program::ProgramTextureSlotKey;
using program::ShaderImageKey;

struct RgbaUpload {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixel_format_code = 0;  // 0 Rgba8UnormSrgb, 1 Bgra8UnormSrgb, 2 Rgba8Unorm
    // Copied on the GPU instead of `pixels` (an imported frame of the same size).
    QRhiTexture* source = nullptr;
};

struct YuvUpload {
    std::span<const uint8_t> y_plane;
    std::span<const uint8_t> uv_plane;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t y_stride = 0;
    uint32_t uv_stride = 0;
    bool p010 = false;
};

// Why a HAP payload cannot be uploaded, with its metric key and warning text.
enum class HapUploadReject : uint8_t {
    UnsupportedPlaneLayout = 2,
    UnsupportedGpuFeature = 3,
    UnsupportedDimensions = 5,
    InvalidPayload = 6,
};
std::string_view hap_reject_metric_key(HapUploadReject reject);
std::string_view hap_reject_warning(HapUploadReject reject);
// Counts and logs one rejection.
void record_hap_upload_reject(HapUploadReject reject);

// How one HAP plane lands on this device.
struct HapPlaneTexture {
    QRhiTexture::Format format = QRhiTexture::UnknownFormat;
    QRhiTexture::Flags flags;
    bool cpu_decode = false;  // the device lacks the block format
};
HapPlaneTexture hap_plane_texture(media::video::hap::HapTextureFormat format,
                                  const DeviceCapabilities& caps);

// Everything one prepare records before the composite: uploads go into one
// resource batch, mip passes follow it on the same command buffer.
class UploadContext {
  public:
    UploadContext(QRhi* rhi, const DeviceCapabilities& caps) : rhi_(rhi), caps_(caps) {}
    QRhi* rhi() const { return rhi_; }
    const DeviceCapabilities& caps() const { return caps_; }
    QRhiResourceUpdateBatch* batch();
    struct MipWork {
        MipGenerator* generator;
        MipChainScaffold* scaffold;
        int levels;
    };
    void queue_mips(MipGenerator* generator, MipChainScaffold* scaffold, int levels);
    // Passes that fill textures on the GPU (plane copies): after the uploads,
    // before the mip passes that read what they wrote.
    void queue_pass(std::function<void(QRhiCommandBuffer*)> pass) {
        passes_.push_back(std::move(pass));
    }
    // Where HAP planes the staging ring holds are copied from; none writes
    // every plane by queue.
    void set_staged_copies(vulkan::StagedCopyBatch* staged) { staged_ = staged; }
    vulkan::StagedCopyBatch* staged_copies() const { return staged_; }
    // The view the uploads are for: their timings are recorded under its keys too.
    void set_role(std::optional<program::ProgramPreviewKind> role) { role_ = role; }
    std::optional<program::ProgramPreviewKind> role() const { return role_; }
    // Records the uploads, then the queued mip passes, onto the command buffer.
    void submit(QRhiCommandBuffer* cb);
    int mip_passes() const { return mip_passes_; }

  private:
    QRhi* rhi_;
    const DeviceCapabilities& caps_;
    QRhiResourceUpdateBatch* batch_ = nullptr;
    std::vector<MipWork> mips_;
    std::vector<std::function<void(QRhiCommandBuffer*)>> passes_;
    int mip_passes_ = 0;
    vulkan::StagedCopyBatch* staged_ = nullptr;
    std::optional<program::ProgramPreviewKind> role_;
};

struct LayerMipGenerators {
    MipGenerator* rgba_srgb = nullptr;
    MipGenerator* bgra_srgb = nullptr;
    MipGenerator* rgba_unorm = nullptr;
    MipGenerator* luma8 = nullptr;
    MipGenerator* chroma8 = nullptr;
    MipGenerator* luma16 = nullptr;
    MipGenerator* chroma16 = nullptr;
};

// The uploads look the slot up in the cache and keep, rewrite or replace its
// textures. `levels` is the texture's level count and `generate` the number
// of levels wanted on screen now. The bytes are not copied here: QRhi reads
// them in place when the batch is submitted (OpenGL: when the frame ends), so
// they must stay alive until the frame has ended.
ProgramTexturePrepareOutcome upload_rgba(UploadContext& ctx, GpuTextureCache& cache,
                                         const ProgramTextureSlotKey& slot, const RgbaUpload& image,
                                         const ShaderImageKey& key, int levels, uint32_t generate,
                                         const LayerMipGenerators& mips);
ProgramTexturePrepareOutcome upload_yuv(UploadContext& ctx, GpuTextureCache& cache,
                                        const ProgramTextureSlotKey& slot, const YuvUpload& frame,
                                        const ShaderImageKey& key, int levels, uint32_t generate,
                                        const LayerMipGenerators& mips);
ProgramTexturePrepareOutcome upload_hap(UploadContext& ctx, GpuTextureCache& cache,
                                        const ProgramTextureSlotKey& slot,
                                        const media::video::hap::HapTexturePayload& payload,
                                        const ShaderImageKey& key);

// Mip levels by the two rules: 5 for a video of 512 or more on its longer
// side, else 1; NV12 also limited by what its half-size chroma plane carries.
int video_mip_levels(uint32_t width, uint32_t height);
// Whether the slot holds a luma and a chroma texture of this frame size, bit
// depth and level count.
bool holds_yuv_planes(const GpuCacheEntry* entry, uint32_t width, uint32_t height, bool p010,
                      int levels);
struct PlaneRequest {
    const char* label;
    std::string_view metric_key;
    QSize size;
    QRhiTexture::Format format;
    QRhiTexture::Flags flags;
    int levels;
    MipGenerator* generator;
};
// A texture from the cache's pool (creation timed under the metric key), or
// a new one, with its mip scaffold; none when creation failed.
std::optional<GpuTexture> acquire_plane(UploadContext& ctx, GpuTextureCache& cache,
                                        const PlaneRequest& r,
                                        program::PooledTextureDescriptor& descriptor);
// How a plane lands in the pool's descriptors (the pool keys by format).
program::TextureFormat pooled_plane_format(QRhiTexture::Format format);
void count_layer_mips(bool generated);
int nv12_mip_levels(uint32_t width, uint32_t height);

}  // namespace vantrel::render::gpu
