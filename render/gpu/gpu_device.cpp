#include "render/gpu/gpu_device.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QVulkanInstance>
#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhigles2_p.h>
#include <QtGui/private/qrhinull_p.h>
#include <QtGui/private/qrhivulkan_p.h>

#include "base/log.h"
#include "base/runtime_wake.h"
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/native_hap_services.h"
#include "render/gpu/srgb_probe.h"

namespace vantrel::render::gpu {

namespace {
// A core profile: QRhi picks GLSL 1.20 for compatibility contexts, which
// cannot express the compositor's programs.
QSurfaceFormat gl_format() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGL) {
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
    }
    return format;
}
constexpr std::string_view kContextTarget = "vantrel_media::gpu::context";
constexpr std::string_view kDeviceTarget = "vantrel_render::retained_device";
}  // namespace

std::string_view backend_name(GpuBackend backend) {
    switch (backend) {
        case GpuBackend::Vulkan: return "Vulkan";
        case GpuBackend::OpenGles: return "OpenGL ES";
        case GpuBackend::Null: return "Null";
    }
    return "?";
}

std::unique_ptr<GpuPlatform> GpuPlatform::create(GpuBackend preferred) {
    std::unique_ptr<GpuPlatform> p(new GpuPlatform());
    p->backend_ = preferred;
    if (preferred == GpuBackend::Vulkan) {
        auto inst = std::make_unique<QVulkanInstance>();
        inst->setExtensions(QRhiVulkanInitParams::preferredInstanceExtensions());
        if (inst->create()) {
            p->vulkan_ = std::move(inst);
            return p;
        }
        VLOG_WARN(kDeviceTarget, "Vulkan is unavailable ({}); using OpenGL ES",
                  static_cast<int>(inst->errorCode()));
        p->backend_ = GpuBackend::OpenGles;
    }
    if (p->backend_ == GpuBackend::OpenGles) {
        p->surface_.reset(QRhiGles2InitParams::newFallbackSurface(gl_format()));
    }
    return p;
}

GpuPlatform::~GpuPlatform() = default;

base::Result<std::unique_ptr<GpuDevice>> GpuDevice::create(GpuBackend backend,
                                                           const GpuPlatform* platform) {
    std::unique_ptr<GpuDevice> d(new GpuDevice());
    QRhi::Flags flags = QRhi::EnablePipelineCacheDataSave;
    switch (backend) {
        case GpuBackend::Vulkan: {
            if (!platform || !platform->vulkan_instance()) {
                return std::unexpected(base::Error("no Vulkan instance"));
            }
            QRhiVulkanInitParams params;
            params.inst = platform->vulkan_instance();
            d->rhi_.reset(QRhi::create(QRhi::Vulkan, &params, flags));
            break;
        }
        case GpuBackend::OpenGles: {
            if (!platform || !platform->fallback_surface()) {
                return std::unexpected(base::Error("no OpenGL fallback surface"));
            }
            QRhiGles2InitParams params;
            params.fallbackSurface = platform->fallback_surface();
            params.format = gl_format();
            d->rhi_.reset(QRhi::create(QRhi::OpenGLES2, &params, flags));
            break;
        }
        case GpuBackend::Null: {
            QRhiNullInitParams params;
            d->rhi_.reset(QRhi::create(QRhi::Null, &params, flags));
            break;
        }
    }
    if (!d->rhi_) {
        return std::unexpected(
            base::Error(fmt::format("the {} device could not be created", backend_name(backend))));
    }
    QRhi* rhi = d->rhi_.get();
    DeviceCapabilities& c = d->caps_;
    c.backend = backend;
    c.adapter = fmt::format("{} ({})", rhi->driverInfo().deviceName.toStdString(),
                            backend_name(backend));
    c.bc_textures = rhi->isTextureFormatSupported(QRhiTexture::BC1) &&
                    rhi->isTextureFormatSupported(QRhiTexture::BC3);
    c.bc4_bc5 = rhi->isTextureFormatSupported(QRhiTexture::BC4) &&
                rhi->isTextureFormatSupported(QRhiTexture::BC5);
    c.bc6h = rhi->isTextureFormatSupported(QRhiTexture::BC6H);
    c.bc7 = rhi->isTextureFormatSupported(QRhiTexture::BC7);
    c.r16_textures = rhi->isTextureFormatSupported(QRhiTexture::R16) &&
                     rhi->isTextureFormatSupported(QRhiTexture::RG16);
    c.timestamps = rhi->isFeatureSupported(QRhi::Timestamps);
    c.render_to_mip_level = rhi->isFeatureSupported(QRhi::RenderToNonBaseMipLevel);
    c.max_texture_size = rhi->resourceLimit(QRhi::TextureSizeMax);
    c.y_up_in_framebuffer = rhi->isYUpInFramebuffer();
    c.srgb_render_targets = backend != GpuBackend::Null && srgb_target_encodes(rhi);
    return d;
}

GpuDevice::~GpuDevice() = default;

void on_device_created(const DeviceCapabilities& caps) {
    using media::video::NATIVE_HAP_RETAINED_RENDERER_SUPPORT;
    const uint8_t hap = caps.bc_textures ? 2 : 1;
    if (NATIVE_HAP_RETAINED_RENDERER_SUPPORT.exchange(hap, std::memory_order_acq_rel) != hap) {
        base::runtime_wake::wake();
    }
    media::video::gstreamer::p010::record_retained_support(caps.r16_textures);
    VLOG_INFO(kContextTarget, "Native HAP renderer BC support probe: adapter='{}', supported={}",
              caps.adapter, caps.bc_textures);
    VLOG_INFO(kDeviceTarget,
              "Retained device capabilities: native-HAP BC textures supported={}, P010 normalized "
              "textures supported={}, 10-bit output (Rgb10a2Unorm render-attachment) supported={}",
              caps.bc_textures, caps.r16_textures, true);
    // QRhi 6.4 has no DMA-BUF import on its device: both answers are no.
    media::video::gstreamer::record_retained_yuv_import_support(false, false);
    VLOG_INFO(kDeviceTarget,
              "Retained device capabilities: DMA-BUF direct sampling supported NV12={} P010={}",
              false, false);
}

}  // namespace vantrel::render::gpu
