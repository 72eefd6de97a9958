/*
 * Builds the QRhi device on Vulkan, OpenGL ES or Null and works out what it can do.
 * GpuPlatform::create comes first and settles the backend; GpuDevice::create then borrows its
 * Vulkan instance or GL surface. Creation keeps a strict order: the QRhi, the pipeline data of an
 * earlier run, the capability probes, then the DMA-BUF queries, which rest on the extensions found
 * before them. on_device_created passes the finished DeviceCapabilities on to the media code
 * through process-wide records. The pipeline data goes back to disk when the device is destroyed.
 */
#include "render/gpu/gpu_device.h"

#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhigles2_p.h>
#include <QtGui/private/qrhinull_p.h>
#include <QtGui/private/qrhivulkan_p.h>
#include <QCryptographicHash>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QVersionNumber>
#include <QVulkanFunctions>
#include <QVulkanInstance>
#include <algorithm>

#include "base/app_paths.h"
#include "base/cache_dir.h"
#include "base/log.h"
#include "base/runtime_wake.h"
#include "media/video/gstreamer/decoder_evidence.h"
#include "media/video/open/native_hap_services.h"
#include "render/gpu/srgb_probe.h"
#include "render/gpu/vulkan/dmabuf_import.h"
#include "render/gpu/vulkan/dmabuf_vulkan.h"
#include "vantrel_alloc_trace/vulkan_hook.h"

namespace vantrel::render::gpu {

namespace {
// A core profile: QRhi picks GLSL 1.20 for compatibility contexts, which
// cannot express the compositor's programs.
QSurfaceFormat gl_format() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // Only desktop GL is moved to 3.3 core; an OpenGL ES module keeps the default format. The
    // fallback surface and the QRhi context both take their format from here, so the two stay
    // compatible.
    if (QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGL) {
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
    }
    return format;
}
constexpr std::string_view kContextTarget = "vantrel_media::gpu::context";
constexpr std::string_view kDeviceTarget = "vantrel_render::retained_device";

// The extensions of `physical`, or of the adapter QRhi picks when none is given
// (the one QT_VK_PHYSICAL_DEVICE_INDEX names, else the first).
std::vector<std::string> offered_device_extensions(QVulkanInstance* instance,
                                                   VkPhysicalDevice physical = VK_NULL_HANDLE) {
    auto* f = instance->functions();
    if (!physical) {
        uint32_t count = 0;
        // The usual Vulkan pair of calls: the first, with a null array, only fetches the count
        // that sizes the vector, and the second fills it.
        f->vkEnumeratePhysicalDevices(instance->vkInstance(), &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        f->vkEnumeratePhysicalDevices(instance->vkInstance(), &count, devices.data());
        bool ok = false;
        const int wanted = qEnvironmentVariableIntValue("QT_VK_PHYSICAL_DEVICE_INDEX", &ok);
        // An unset, non-numeric, negative or too large index falls back to 0. With two adapters,
        // "1" gives 1, while "5" and "-1" both give 0.
        const size_t index = ok && wanted >= 0 && size_t(wanted) < count ? size_t(wanted) : 0;
        // Index 0 is still out of range when no adapter was listed; the caller then sees an empty
        // extension list.
        if (index >= devices.size()) return {};
        physical = devices[index];
    }
    uint32_t count = 0;
    f->vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> props(count);
    f->vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, props.data());
    std::vector<std::string> names;
    // Copies each name out of its fixed-size array, because props is gone when the function
    // returns.
    for (const auto& p : props) names.emplace_back(p.extensionName);
    return names;
}
}  // namespace

std::string_view backend_name(GpuBackend backend) {
    switch (backend) {
        case GpuBackend::Vulkan:
            return "Vulkan";
        case GpuBackend::OpenGles:
            return "OpenGL ES";
        case GpuBackend::Null:
            return "Null";
    }
    // Reached only by a value outside the enum. Without a default case in the switch, the compiler
    // can warn when a new backend has no name here.
    return "?";
}

// Never returns null, but the platform may end up on another backend than `preferred`. Callers
// must pass backend() on to GpuDevice::create, not the value they asked for, or a machine without
// Vulkan gets an error instead of the OpenGL ES device.
std::unique_ptr<GpuPlatform> GpuPlatform::create(GpuBackend preferred, bool validation) {
    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<GpuPlatform> p(new GpuPlatform());
    p->backend_ = preferred;
    if (preferred == GpuBackend::Vulkan) {
        auto inst = std::make_unique<QVulkanInstance>();
        auto extensions = QRhiVulkanInitParams::preferredInstanceExtensions();
        QByteArrayList layers;
        // Only a process that traces its GPU allocations has our layer in
        // the loader's path; an instance asking for a missing layer fails.
        if (alloc_trace::vulkan_layer_attached()) {
            if (inst->supportedLayers().contains(alloc_trace::VULKAN_LAYER_NAME)) {
                layers.append(alloc_trace::VULKAN_LAYER_NAME);
            } else {
                VLOG_WARN(kDeviceTarget,
                          "the Vulkan loader does not offer {}; GPU allocations are not traced",
                          alloc_trace::VULKAN_LAYER_NAME);
            }
        }
        if (validation) {
            layers.append("VK_LAYER_KHRONOS_validation");
            extensions.append("VK_EXT_debug_report");
        }
        // Layers, extensions and API version only take effect in create(), so they must all be set
        // before it.
        inst->setLayers(layers);
        inst->setExtensions(extensions);
        // The import queries and DRM-modifier images are Vulkan 1.1 entry points.
        if (inst->supportedApiVersion() >= QVersionNumber(1, 1)) inst->setApiVersion({1, 1});
        if (inst->create()) {
            // The platform takes the instance over only once it works. A failed one is destroyed
            // at the end of this block, and vulkan_ stays null.
            p->vulkan_ = std::move(inst);
            return p;
        }
        VLOG_WARN(kDeviceTarget, "Vulkan is unavailable ({}); using OpenGL ES",
                  static_cast<int>(inst->errorCode()));
        // Must come before the test below: rewriting backend_ is what sends a failed Vulkan start
        // into the OpenGL ES branch.
        p->backend_ = GpuBackend::OpenGles;
    }
    // Tests backend_, not `preferred`, to catch the fallback as well. Null passes by with neither
    // an instance nor a surface.
    if (p->backend_ == GpuBackend::OpenGles) {
        p->surface_.reset(QRhiGles2InitParams::newFallbackSurface(gl_format()));
    }
    return p;
}

// Defined here because the header only forward-declares QVulkanInstance and QOffscreenSurface, and
// unique_ptr needs the complete types to delete them.
GpuPlatform::~GpuPlatform() = default;

namespace {
// Reading at creation and writing at destruction both get the name from this function. If the two
// differed, the saved pipelines would never be found again.
std::filesystem::path pipeline_cache_file(const std::filesystem::path& dir, QRhi* rhi) {
    // One file per backend and adapter: another driver's data is refused anyway.
    const auto& info = rhi->driverInfo();
    // Hashing turns a device name with spaces or slashes into something fit for a file name.
    const QByteArray id =
        QCryptographicHash::hash(info.deviceName + QByteArray::number(info.deviceId) +
                                     QByteArray::number(info.vendorId) + rhi->backendName(),
                                 QCryptographicHash::Sha256);
    // Sixteen hex digits are the first 8 bytes of the hash, enough to tell a few adapters apart.
    return dir / ("pipelines-" + id.toHex().left(16).toStdString() + ".bin");
}
}  // namespace

base::Result<std::unique_ptr<GpuDevice>> GpuDevice::create(
    GpuBackend backend, const GpuPlatform* platform,
    std::optional<std::filesystem::path> keep_dir) {
    std::unique_ptr<GpuDevice> d(new GpuDevice());
    std::vector<std::string> requested;
    // Without this flag QRhi does not keep the pipeline data retrievable, and the destructor would
    // have nothing to save.
    QRhi::Flags flags = QRhi::EnablePipelineCacheDataSave;
    switch (backend) {
        case GpuBackend::Vulkan: {
            // There is no fallback at this level: a platform that already went over to OpenGL ES
            // has no instance, and asking it for Vulkan is an error.
            if (!platform || !platform->vulkan_instance()) {
                return std::unexpected(base::Error("no Vulkan instance"));
            }
            QRhiVulkanInitParams params;
            params.inst = platform->vulkan_instance();
            d->vulkan_ = params.inst;
            // The QRhi does not exist yet, so this list comes from the adapter it is expected to
            // pick. The result is checked again below against the adapter really in use.
            const auto offered = offered_device_extensions(params.inst);
            requested = vulkan::dmabuf_device_extensions(offered,
                                                         vulkan::vantrel_dmabuf_import_requested());
            for (const auto& e : requested) params.deviceExtensions.append(QByteArray(e.c_str()));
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
    // QRhi::create reports failure as null. Returning here destroys `d`, whose destructor copes
    // with a missing rhi_.
    if (!d->rhi_) {
        return std::unexpected(
            base::Error(fmt::format("the {} device could not be created", backend_name(backend))));
    }
    QRhi* rhi = d->rhi_.get();
    // When the directory cannot be prepared, keep_dir_ stays empty: the device still works, but it
    // neither loads nor saves pipelines and keep_dir() reports none.
    if (keep_dir && base::ensure_private_cache_dir(*keep_dir)) {
        d->keep_dir_ = std::move(keep_dir);
        // Pipelines the driver compiled in an earlier run, before any is built in this one.
        QFile f(QString::fromStdString(pipeline_cache_file(*d->keep_dir_, rhi).string()));
        // A file that does not open, as on a first run, is no error; the pipelines are simply
        // compiled anew.
        if (f.open(QIODevice::ReadOnly)) rhi->setPipelineCacheData(f.readAll());
    }
    DeviceCapabilities& c = d->caps_;
    c.backend = backend;
    c.adapter =
        fmt::format("{} ({})", rhi->driverInfo().deviceName.toStdString(), backend_name(backend));
    // Covers BC1 and BC3 only. The later formats have flags of their own, so this can be true
    // while bc7 is false.
    c.bc_textures = rhi->isTextureFormatSupported(QRhiTexture::BC1) &&
                    rhi->isTextureFormatSupported(QRhiTexture::BC3);
    c.bc4_bc5 = rhi->isTextureFormatSupported(QRhiTexture::BC4) &&
                rhi->isTextureFormatSupported(QRhiTexture::BC5);
    c.bc6h = rhi->isTextureFormatSupported(QRhiTexture::BC6H);
    c.bc7 = rhi->isTextureFormatSupported(QRhiTexture::BC7);
    // P010 needs both: R16 holds its luma plane and RG16 its interleaved chroma.
    c.r16_textures = rhi->isTextureFormatSupported(QRhiTexture::R16) &&
                     rhi->isTextureFormatSupported(QRhiTexture::RG16);
    c.timestamps = rhi->isFeatureSupported(QRhi::Timestamps);
    c.render_to_mip_level = rhi->isFeatureSupported(QRhi::RenderToNonBaseMipLevel);
    c.max_texture_size = rhi->resourceLimit(QRhi::TextureSizeMax);
    c.y_up_in_framebuffer = rhi->isYUpInFramebuffer();
    // The backend test comes first so that Null reports false without running the probe.
    c.srgb_render_targets = backend != GpuBackend::Null && srgb_target_encodes(rhi);
    if (backend == GpuBackend::Vulkan) {
        // QRhi may have chosen another adapter than the first: keep what it offers.
        const auto* handles = static_cast<const QRhiVulkanNativeHandles*>(rhi->nativeHandles());
        // Without native handles this passes null, and the helper chooses an adapter by its own
        // rule again.
        const auto offered = offered_device_extensions(platform->vulkan_instance(),
                                                       handles ? handles->physDev : nullptr);
        // Keeps the requested names that this adapter offers, in request order: of A, B and C with
        // only A and C offered, A and C remain. The strings are moved out, so `requested` must not
        // be read after this loop.
        for (auto& e : requested) {
            if (std::find(offered.begin(), offered.end(), e) != offered.end()) {
                c.enabled_extensions.push_back(std::move(e));
            }
        }
        // The modifier queries run only when the import extensions are there; otherwise both flags
        // keep their false default. The `true` stands for Vulkan, which the enclosing branch has
        // established.
        if (vulkan::dmabuf_import_support(c.enabled_extensions, true).available()) {
            if (auto table = vulkan::vulkan_device_table(rhi, platform->vulkan_instance())) {
                c.nv12_modifiers =
                    vulkan::yuv_modifiers_listed(*table, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
                c.p010_modifiers = vulkan::yuv_modifiers_listed(
                    *table, VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16);
            }
        }
    }
    return d;
}

// Works from the capabilities alone, without a device. With both modifier flags set but
// r16_textures false, the answer is NV12 yes and P010 no.
YuvImportAnswer retained_yuv_import(const DeviceCapabilities& caps) {
    const bool importable =
        vulkan::dmabuf_import_support(caps.enabled_extensions, caps.backend == GpuBackend::Vulkan)
            .available();
    return {importable && caps.nv12_modifiers,
            importable && caps.p010_modifiers && caps.r16_textures};
}

// The body runs before the members are destroyed, so rhi_ can still hand out its data. It is null
// here when creation failed part-way.
GpuDevice::~GpuDevice() {
    if (!rhi_ || !keep_dir_) return;
    const QByteArray data = rhi_->pipelineCacheData();
    // Returning on empty data leaves the file of an earlier run as it was.
    if (data.isEmpty()) return;
    // Lost, the next start compiles again: nothing worse.
    (void)base::atomic_write_file_with_unix_mode(
        pipeline_cache_file(*keep_dir_, rhi_.get()),
        std::span(reinterpret_cast<const std::byte*>(data.constData()), size_t(data.size())), 0600);
}

void install_creation_probe() {
    media::video::gstreamer::p010::expect_retained_support();
}

void on_device_created(const DeviceCapabilities& caps) {
    using media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT;
    // 2 records that BC textures can be used and 1 that they cannot, so a recorded "no" still
    // differs from 0.
    const uint8_t hap = caps.bc_textures ? 2 : 1;
    // exchange returns the previous value, so only a change wakes the loop: going from 1 to 2
    // does, storing 2 over 2 does not.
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
    const auto support =
        vulkan::dmabuf_import_support(caps.enabled_extensions, caps.backend == GpuBackend::Vulkan);
    if (!support.available()) {
        VLOG_INFO(kDeviceTarget, "DMA-BUF import unavailable: {}",
                  support.unavailable_error().message());
    }
    const auto yuv = retained_yuv_import(caps);
    // P010 is recorded only together with NV12: an answer of NV12 false and P010 true is stored as
    // false for both.
    media::video::gstreamer::record_retained_yuv_import_support(yuv.nv12, yuv.nv12 && yuv.p010);
    VLOG_INFO(kDeviceTarget,
              "Retained device capabilities: DMA-BUF direct sampling supported NV12={} P010={}",
              yuv.nv12, yuv.p010);
}

}  // namespace vantrel::render::gpu
