#pragma once
// The one QRhi device of the process and what it can do. The platform pieces
// (Vulkan instance, GL fallback surface) are made on the GUI thread; the QRhi
// itself is created, used and destroyed on the render thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

class QRhi;
class QVulkanInstance;
class QOffscreenSurface;

namespace vantrel::render::gpu {

enum class GpuBackend : uint8_t { Vulkan, OpenGles, Null };
std::string_view backend_name(GpuBackend backend);

// Made on the GUI thread before the render thread starts; outlives the device.
class GpuPlatform {
  public:
    // Vulkan first; a platform without Vulkan gets the GL fallback surface.
    // `validation` loads the Khronos validation layer (diagnostics and tests).
    static std::unique_ptr<GpuPlatform> create(GpuBackend preferred, bool validation = false);
    ~GpuPlatform();
    GpuBackend backend() const { return backend_; }
    QVulkanInstance* vulkan_instance() const { return vulkan_.get(); }
    QOffscreenSurface* fallback_surface() const { return surface_.get(); }

  private:
    GpuPlatform() = default;
    GpuBackend backend_ = GpuBackend::Null;
    std::unique_ptr<QVulkanInstance> vulkan_;
    std::unique_ptr<QOffscreenSurface> surface_;
};

struct DeviceCapabilities {
    GpuBackend backend = GpuBackend::Null;
    std::string adapter;
    bool bc_textures = false;  // BC1-BC7 sampling
    bool bc6h = false;
    bool bc7 = false;
    bool bc4_bc5 = false;
    bool r16_textures = false;  // r16unorm / rg16unorm, filterable
    bool timestamps = false;
    bool render_to_mip_level = false;
    bool srgb_render_targets = false;  // an sRGB texture encodes on write
    int max_texture_size = 0;
    bool y_up_in_framebuffer = false;
    // The Vulkan device extensions this system asked for and the device offered.
    std::vector<std::string> enabled_extensions;
    // The driver lists DRM modifiers that a two-plane import can sample and copy.
    bool nv12_modifiers = false;
    bool p010_modifiers = false;
};

// NV12 and P010 DMA-BUF import answers: the import extensions, the format's
// modifiers, and for P010 the 16-bit normalised plane textures too.
struct YuvImportAnswer {
    bool nv12 = false;
    bool p010 = false;
};
YuvImportAnswer retained_yuv_import(const DeviceCapabilities& caps);

class GpuDevice {
  public:
    // On the render thread. Null needs no platform.
    // `keep_dir`: where the driver's compiled pipelines are kept between runs
    // (read here, written when the device goes); none keeps nothing.
    static base::Result<std::unique_ptr<GpuDevice>> create(
        GpuBackend backend, const GpuPlatform* platform,
        std::optional<std::filesystem::path> keep_dir = std::nullopt);
    ~GpuDevice();
    // Where compiled programs of this device are kept, if anywhere.
    const std::optional<std::filesystem::path>& keep_dir() const { return keep_dir_; }
    QRhi* rhi() const { return rhi_.get(); }
    const DeviceCapabilities& capabilities() const { return caps_; }
    // The platform's instance (null off Vulkan), for native calls on this device.
    QVulkanInstance* vulkan_instance() const { return vulkan_; }

  private:
    GpuDevice() = default;
    std::unique_ptr<QRhi> rhi_;
    QVulkanInstance* vulkan_ = nullptr;
    DeviceCapabilities caps_;
    std::optional<std::filesystem::path> keep_dir_;
};

// What the device-creation hook records: the native HAP cell (waking the UI
// loop when it changed), the P010 and YUV import answers, and the log lines.
void on_device_created(const DeviceCapabilities& caps);

// At start-up, before any window: clips opened before the device exists wait
// for its P010 answer (the hook above gives it) instead of taking "no" and
// decoding 10-bit video to 8 bits.
void install_creation_probe();

}  // namespace vantrel::render::gpu
