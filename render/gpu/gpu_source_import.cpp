#include "render/gpu/gpu_source_import.h"

#include <QtGui/private/qrhi_p.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "base/perf/perf.h"
#include "base/runtime_options.h"
#include "render/gpu/gpu_device.h"

namespace vantrel::render::gpu {

namespace {
using O = ProgramTexturePrepareOutcome;
using media::video::DmabufFrameDescriptor;

bool carries_yuv(const DmabufFrameDescriptor& f) {
    return (f.fourcc == media::video::DRM_FORMAT_NV12_CODE ||
            f.fourcc == media::video::DRM_FORMAT_P010_CODE) &&
           f.yuv_color.has_value();
}
}  // namespace

base::Result<DmabufBufferKey> dmabuf_buffer_key(const DmabufFrameDescriptor& frame) {
    if (frame.planes.empty() || !frame.planes[0].fd) {
        return base::fail("DMA-BUF import binding references missing plane fd 0");
    }
    struct stat st {};
    if (::fstat(frame.planes[0].fd->get(), &st) != 0) {
        return std::unexpected(base::Error::from_errno(errno, "identify a decoder buffer"));
    }
    return DmabufBufferKey{st.st_dev,           st.st_ino,      frame.planes[0].offset,
                           frame.planes[0].stride, frame.modifier, frame.fourcc,
                           frame.width,         frame.height};
}

GpuSharedTextureKey gpu_source_shared_texture_key(const program::UiGpuFrameSource& source,
                                                  const ShaderImageKey& key) {
    GpuSharedTextureKey k;
    k.identity = source.frame_key.source_id != 0 ? source.frame_key.source_id
                                                 : uint64_t(key.data_ptr);
    k.width = key.width;
    k.height = key.height;
    k.variant = source.descriptor && carries_yuv(source.descriptor->dmabuf()) ? key.data_ptr : 0;
    k.texture_kind = key.texture_kind;
    k.texture_format_code = key.texture_format_code;
    return k;
}

GpuSourceImporter::GpuSourceImporter(QRhi* rhi, QVulkanInstance* instance,
                                     const DeviceCapabilities& caps)
    : rhi_(rhi) {
    const auto support =
        dmabuf_import_support(caps.enabled_extensions, caps.backend == GpuBackend::Vulkan);
    auto device = vulkan_import_device(rhi, instance, support);
    if (device) {
        device_ = *device;
    } else {
        unavailable_ = device.error();
    }
    if (rhi) frames_in_flight_ = uint64_t(std::max(1, rhi->resourceLimit(QRhi::FramesInFlight)));
}

GpuSourceImporter::~GpuSourceImporter() {
    // Native images go at once, so the GPU must be done with them.
    if (rhi_ && (!retiring_.empty() || !imports_.empty())) rhi_->finish();
    retiring_.clear();
    imports_.clear();
}

void GpuSourceImporter::frame_begun() {
    ++frame_;
    while (!retiring_.empty() && retiring_.front().first + frames_in_flight_ < frame_) {
        retiring_.pop_front();
    }
}

ImportAttempt GpuSourceImporter::import(const program::UiGpuFrameSource& source,
                                        QRhiTexture** texture) {
    const auto& frame = source.descriptor->dmabuf();
    auto plan = dmabuf_vulkan_import_plan(frame);
    if (!plan) return plan.error();
    if (plan->kind != DmabufVulkanImportKind::SinglePlane) {
        return base::Error(fmt::format(
            "DMA-BUF fourcc {} is not a single-plane colour format; NV12 imports for direct "
            "plane sampling",
            plan->fourcc_label));
    }
    auto fence = poll_acquire_fence_if_present(frame.acquire_fence ? frame.acquire_fence->get() : -1);
    if (!fence) return fence.error();
    if (*fence == AcquireFencePoll::Pending) return FencePending{};
    if (!device_) return unavailable_;
    auto key = dmabuf_buffer_key(frame);
    if (!key) return key.error();
    auto it = imports_.find(*key);
    if (it == imports_.end()) {
        auto image = import_dmabuf_image(*device_, frame, *plan);
        if (!image) return image.error();
        auto wrapped = DmabufImportedTexture::wrap(rhi_, std::move(*image));
        if (!wrapped) return wrapped.error();
        if (imports_.size() >= MAX_CACHED_IMPORTS) {
            auto oldest = std::min_element(imports_.begin(), imports_.end(), [](auto& a, auto& b) {
                return a.second.last_used < b.second.last_used;
            });
            retiring_.emplace_back(oldest->second.last_used, std::move(oldest->second.texture));
            imports_.erase(oldest);
        }
        it = imports_.emplace(*key, Cached{std::move(*wrapped), frame_}).first;
    }
    it->second.last_used = frame_;
    *texture = it->second.texture->texture();
    return Imported{};
}

ProgramTexturePrepareOutcome GpuSourceImporter::prepare(UploadContext& ctx, GpuTextureCache& cache,
                                                        const ProgramTextureSlotKey& slot,
                                                        const program::UiGpuFrameSource& source,
                                                        const ShaderImageKey& key) {
    if (!source.descriptor || source.descriptor->width() == 0 || source.descriptor->height() == 0) {
        cache.discard(slot);
        return O::Unavailable;
    }
    const auto& frame = source.descriptor->dmabuf();
    const GpuCacheEntry* entry = cache.get_mut(slot);
    const bool same_size =
        entry && entry->width == frame.width && entry->height == frame.height;
    if (same_size && entry->image_key == key) return O::Reused;
    // Two-plane YUV frames need plane copies into the layer's Y and UV textures,
    // which this device does not offer (it answers no to YUV import).
    if (carries_yuv(frame)) {
        cache.discard(slot);
        return O::Unavailable;
    }
    const auto shared = gpu_source_shared_texture_key(source, key);
    QRhiTexture* imported = nullptr;
    const ImportAttempt attempt = import(source, &imported);
    const bool prior = same_size && entry->image_key && entry->image_key->source_id == key.source_id;
    ImportSource feedback{source.import_feedback, std::nullopt};
    if (auto settled = settle_import_attempt(attempt, runs_, feedback, shared, base::Instant::now(),
                                             prior, [&] { cache.discard(slot); })) {
        if (*settled == O::Unavailable) cache.discard(slot);
        return *settled;
    }
    source.import_feedback.note_imported();
    base::perf::record_event("iced_shader.texture_import.dmabuf");
    const bool bgra = frame.fourcc == media::video::fourcc_code('A', 'R', '2', '4') ||
                      frame.fourcc == media::video::fourcc_code('X', 'R', '2', '4');
    RgbaUpload upload{{}, frame.width, frame.height, bgra ? 1u : 0u, imported};
    return upload_rgba(ctx, cache, slot, upload, key, 1, 1, {});
}

}  // namespace vantrel::render::gpu
