#pragma once
// Layer pictures in CPU memory made samplable: an RGBA image as one texture,
// NV12 / P010 as a luma and a half-size chroma texture, HAP as one or two BC
// textures (decoded on the CPU into plain textures where the device lacks the
// format). Each upload keeps, rewrites or replaces the slot's textures.

#include <QtGui/private/qrhi_p.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "media/video/hap/hap_frame.h"
#include "render/gpu/gpu_device.h"
#include "render/gpu/mip_generator.h"

namespace vantrel::render::gpu {

// The slot's textures: primary, optional second plane (HAP alpha, YUV chroma).
struct LayerTextures {
    std::unique_ptr<QRhiTexture> primary;
    std::unique_ptr<QRhiTexture> secondary;
    std::unique_ptr<MipChainScaffold> primary_mips;
    std::unique_ptr<MipChainScaffold> secondary_mips;
    QSize size;
    uint32_t texture_kind = 0;
    int level_count = 1;
    QRhiTexture::Format primary_format = QRhiTexture::RGBA8;
    QRhiTexture::Format secondary_format = QRhiTexture::UnknownFormat;
    // Levels written by the last generation and the most asked for since the
    // last rewrite.
    uint32_t mips_generated = 1;
    uint32_t mips_requested = 1;

    // After new contents: levels to regenerate.
    uint32_t record_rewrite(uint32_t levels);
    // Unchanged contents: true when more levels must be generated now.
    bool record_reuse(uint32_t levels);
};

enum class PrepareOutcome : uint8_t { Unavailable = 0, Reused = 2, Written = 3, Created = 4 };

struct RgbaUpload {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixel_format_code = 0;  // 0 Rgba8UnormSrgb, 1 Bgra8UnormSrgb, 2 Rgba8Unorm
};

struct YuvUpload {
    std::span<const uint8_t> y_plane;
    std::span<const uint8_t> uv_plane;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t y_stride = 0;
    uint32_t uv_stride = 0;
    bool p010 = false;
    uint32_t texture_kind = 0;  // the picture's sampling code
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
    // Records the uploads, then the queued mip passes, onto the command buffer.
    void submit(QRhiCommandBuffer* cb);
    int mip_passes() const { return mip_passes_; }

private:
    QRhi* rhi_;
    const DeviceCapabilities& caps_;
    QRhiResourceUpdateBatch* batch_ = nullptr;
    std::vector<MipWork> mips_;
    int mip_passes_ = 0;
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

// `entry` is the slot's current textures (or empty); `same_image` says the
// slot already holds this picture. `levels` is the texture's level count and
// `generate` the number of levels wanted on screen now.
PrepareOutcome upload_rgba(UploadContext& ctx, std::optional<LayerTextures>& entry,
                           const RgbaUpload& image, bool same_image, int levels, uint32_t generate,
                           const LayerMipGenerators& mips);
PrepareOutcome upload_yuv(UploadContext& ctx, std::optional<LayerTextures>& entry,
                          const YuvUpload& frame, bool same_image, int levels, uint32_t generate,
                          const LayerMipGenerators& mips);
PrepareOutcome upload_hap(UploadContext& ctx, std::optional<LayerTextures>& entry,
                          const media::video::hap::HapTexturePayload& payload,
                          uint32_t texture_kind, bool same_image);

// Mip levels by the two rules: 5 for a video of 512 or more on its longer
// side, else 1; NV12 also limited by what its half-size chroma plane carries.
int video_mip_levels(uint32_t width, uint32_t height);
int nv12_mip_levels(uint32_t width, uint32_t height);

}  // namespace vantrel::render::gpu
