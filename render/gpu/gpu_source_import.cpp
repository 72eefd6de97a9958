/*
 * Turns DMA-BUF frames into textures bound to a cache slot, by one of two roads that carries_yuv()
 * picks. On the single-plane road, prepare() gets a texture from import(), which looks in imports_
 * or imports anew, and then copies it or binds it directly. On the other, prepare_yuv() borrows an
 * import kept per source in the texture cache and queues a pass that copies luma and chroma into
 * the slot's planes. Both roads stamp what they use with frame_, and retiring_ holds evicted
 * imports and borrowed frames until enough later frames have begun. frame_begun() therefore has to
 * run once per frame, or stamps stand still and nothing retired is released.
 */
#include "render/gpu/gpu_source_import.h"

#include <QtGui/private/qrhi_p.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>

#include "base/log.h"
#include "base/perf/perf.h"
#include "base/runtime_options.h"
#include "render/gpu/gpu_device.h"

namespace vantrel::render::gpu {

namespace {
using O = ProgramTexturePrepareOutcome;
using media::video::DmabufFrameDescriptor;

// An NV12 or P010 frame without yuv_color answers false and so goes down the single-plane road,
// where import() refuses it unless its plan is of the SinglePlane kind.
bool carries_yuv(const DmabufFrameDescriptor& f) {
    return (f.fourcc == media::video::DRM_FORMAT_NV12_CODE ||
            f.fourcc == media::video::DRM_FORMAT_P010_CODE) &&
           f.yuv_color.has_value();
}

QRhiTexture::Format luma_format(bool p010) {
    return p010 ? QRhiTexture::R16 : QRhiTexture::R8;
}
QRhiTexture::Format chroma_format(bool p010) {
    return p010 ? QRhiTexture::RG16 : QRhiTexture::RG8;
}

// What one copy keeps alive until its frame completed: the import it reads
// and the producer's read ticket that keeps the buffer from being rewritten.
struct BorrowedYuvFrame {
    std::shared_ptr<YuvImport> import;
    std::optional<media::video::ReadTicket> ticket;
};

// A one-level plane texture is only ever a copy target: made here, never pooled.
std::optional<GpuTexture> create_yuv_copy_target(QRhi* rhi, const char* label,
                                                 std::string_view metric_key, QSize size,
                                                 QRhiTexture::Format format) {
    const auto started = base::Instant::now();
    GpuTexture t;
    // The plane copy draws into this texture, and QRhi needs the RenderTarget flag for it to be a
    // colour attachment.
    t.texture.reset(rhi->newTexture(format, size, 1, QRhiTexture::RenderTarget));
    t.texture->setName(label);
    if (!t.texture->create()) return std::nullopt;
    // Only a successful creation is timed; the early return above records nothing.
    if (base::perf::enabled()) {
        base::perf::record_timed_span(metric_key, started, base::Instant::now(), std::nullopt);
    }
    return t;
}
}  // namespace

// An fd number cannot name a buffer: it can be closed and reused, and two duplicates of one buffer
// have different numbers. The device and inode from fstat() stay the same for the same file, so
// they stand for it here, with offsets, strides and layout telling apart different uses of that
// file.
base::Result<DmabufBufferKey> dmabuf_buffer_key(const DmabufFrameDescriptor& frame) {
    if (frame.planes.empty() || !frame.planes[0].fd) {
        return base::fail("DMA-BUF import binding references missing plane fd 0");
    }
    struct stat st {};
    if (::fstat(frame.planes[0].fd->get(), &st) != 0) {
        return std::unexpected(base::Error::from_errno(errno, "identify a decoder buffer"));
    }
    DmabufBufferKey k;
    k.offset0 = frame.planes[0].offset;
    k.stride0 = frame.planes[0].stride;
    if (frame.planes.size() > 1) {
        k.offset1 = frame.planes[1].offset;
        k.stride1 = frame.planes[1].stride;
    }
    k.device = st.st_dev;
    k.inode = st.st_ino;
    k.modifier = frame.modifier;
    k.fourcc = frame.fourcc;
    k.width = frame.width;
    k.height = frame.height;
    return k;
}

base::Result<YuvBufferKey> yuv_buffer_key(const DmabufFrameDescriptor& frame) {
    if (frame.planes.size() != 2) {
        return base::fail(fmt::format("a YUV frame names {} planes, not two", frame.planes.size()));
    }
    return dmabuf_buffer_key(frame);
}

// With source_id 7 and data_ptr 5000, a colour frame gets identity 7 and variant 0, while a YUV
// frame gets identity 7 and variant 5000. With source_id 0 the identity falls back to 5000.
// Successive frames of a numbered source thus share an identity, which prepare_yuv() relies on to
// find its planes and imports again.
GpuSharedTextureKey gpu_source_shared_texture_key(const program::UiGpuFrameSource& source,
                                                  const ShaderImageKey& key) {
    GpuSharedTextureKey k;
    k.identity =
        source.frame_key.source_id != 0 ? source.frame_key.source_id : uint64_t(key.data_ptr);
    k.width = key.width;
    k.height = key.height;
    k.variant = source.descriptor && carries_yuv(source.descriptor->dmabuf()) ? key.data_ptr : 0;
    k.texture_kind = key.texture_kind;
    k.texture_format_code = key.texture_format_code;
    return k;
}

// Serves as the constructor's default argument, so the options are read each time an importer is
// built without explicit modes.
GpuImportModes GpuImportModes::from_options() {
    return {base::dmabuf_args().dmabuf_direct_sample,
            base::diagnostics_args().import_readback_probe};
}

// Construction does not report failure. A missing device leaves device_ empty and its reason in
// unavailable_, which import() and import_yuv_buffer() hand back for each frame that gets that
// far.
GpuSourceImporter::GpuSourceImporter(QRhi* rhi, QVulkanInstance* instance,
                                     const DeviceCapabilities& caps, GpuImportModes modes,
                                     RgbaImporter rgba_importer)
    : rhi_(rhi), modes_(modes), rgba_importer_(std::move(rgba_importer)) {
    const auto support =
        vulkan::dmabuf_import_support(caps.enabled_extensions, caps.backend == GpuBackend::Vulkan);
    auto device = vulkan::vulkan_import_device(rhi, instance, support);
    if (device) {
        device_ = *device;
        auto copiers = PlaneCopiers::create(*device_);
        // Missing copiers cost only the YUV road: device_ stays set, so single-plane imports still
        // work, while import_yuv_buffer() fails.
        if (copiers) {
            copiers_ = std::move(*copiers);
        } else {
            VLOG_WARN("vantrel_render::iced_dmabuf_import", "YUV plane copies unavailable: {}",
                      copiers.error().alternate());
        }
    } else {
        unavailable_ = device.error();
    }
    // A given rgba_importer_ counts as a way to import, so the mode then survives even without a
    // device.
    if (modes_.direct_sample && !device_ && !rgba_importer_) {
        // Nothing could ever be bound: say so once, at start, and copy as usual.
        VLOG_WARN("vantrel_render::iced_control_preview_shader::gpu_import",
                  "DMA-BUF direct-sample proof refused: this GPU device cannot import DMA-BUF "
                  "frames ({}); imported frames would be copied into sampled textures instead",
                  unavailable_.alternate());
        modes_.direct_sample = false;
    }
    // The limit is raised to at least 1 before the cast, since a negative value would turn into a
    // huge unsigned one. A null rhi keeps the default of one frame.
    if (rhi) frames_in_flight_ = uint64_t(std::max(1, rhi->resourceLimit(QRhi::FramesInFlight)));
}

GpuSourceImporter::~GpuSourceImporter() {
    // Native images go at once, so the GPU must be done with them (and with
    // the probe's readback).
    if (rhi_ && (!retiring_.empty() || !imports_.empty() || copiers_ || probe_)) rhi_->finish();
    // Retired YUV imports can hold descriptor sets that copiers_ made, so they are dropped before
    // copiers_.
    retiring_.clear();
    imports_.clear();
    copiers_.reset();
}

void GpuSourceImporter::frame_begun() {
    ++frame_;
    // An entry stamped 5 with two frames in flight goes once frame_ is 8, as 5 + 2 < 8. Only the
    // front is tested, and the stamps need not be sorted: an evicted import may carry an older
    // stamp than the entry ahead of it. It then waits for that entry, which can delay its release
    // but not bring it forward.
    while (!retiring_.empty() && retiring_.front().first + frames_in_flight_ < frame_) {
        retiring_.pop_front();
    }
}

ImportAttempt GpuSourceImporter::import(const program::UiGpuFrameSource& source,
                                        QRhiTexture** texture) {
    const auto& frame = source.descriptor->dmabuf();
    auto plan = vulkan::dmabuf_vulkan_import_plan(frame);
    if (!plan) return plan.error();
    if (plan->kind != vulkan::DmabufVulkanImportKind::SinglePlane) {
        return base::Error(fmt::format(
            "DMA-BUF fourcc {} is not a single-plane colour format; NV12 imports for direct "
            "plane sampling",
            plan->fourcc_label));
    }
    // A frame without a fence passes -1. While the fence is pending the producer may still be
    // writing, so the attempt ends without blocking the render thread and a later prepare() has to
    // try again.
    auto fence = vulkan::poll_acquire_fence_if_present(
        frame.acquire_fence ? frame.acquire_fence->get() : -1);
    if (!fence) return fence.error();
    if (*fence == vulkan::AcquireFencePoll::Pending) return FencePending{};
    if (rgba_importer_) {
        auto faked = rgba_importer_(frame);
        if (!faked) return faked.error();
        *texture = *faked;
        return Imported{};
    }
    if (!device_) return unavailable_;
    auto key = dmabuf_buffer_key(frame);
    if (!key) return key.error();
    auto it = imports_.find(*key);
    if (it == imports_.end()) {
        // Import and wrap both finish before the eviction below, so a buffer that fails to import
        // pushes nothing out of the cache.
        auto image = vulkan::import_dmabuf_image(*device_, frame, *plan);
        if (!image) return image.error();
        auto wrapped = vulkan::DmabufImportedTexture::wrap(rhi_, std::move(*image));
        if (!wrapped) return wrapped.error();
        // With 8 entries held, a ninth buffer evicts the one with the smallest last_used, so the
        // map does not grow past MAX_CACHED_IMPORTS.
        if (imports_.size() >= MAX_CACHED_IMPORTS) {
            auto oldest = std::min_element(imports_.begin(), imports_.end(), [](auto& a, auto& b) {
                return a.second.last_used < b.second.last_used;
            });
            // Recorded frames may still read the evicted texture, so it is moved to retiring_
            // before the erase instead of being destroyed by it. Its stamp is the last frame that
            // used it, not the current one.
            retiring_.emplace_back(
                oldest->second.last_used,
                std::shared_ptr<vulkan::DmabufImportedTexture>(std::move(oldest->second.texture)));
            imports_.erase(oldest);
        }
        it = imports_.emplace(*key, Cached{std::move(*wrapped), frame_}).first;
    }
    // Hits refresh the stamp too. Both the choice of the stalest entry and the wait after eviction
    // depend on it.
    it->second.last_used = frame_;
    *texture = it->second.texture->texture();
    return Imported{};
}

// Fills the slot for one frame and reports how. Colour frames pass from import() through
// settle_import_attempt() to bind_direct() or upload_rgba(); YUV frames leave early for
// prepare_yuv().
ProgramTexturePrepareOutcome GpuSourceImporter::prepare(UploadContext& ctx, GpuTextureCache& cache,
                                                        const ProgramTextureSlotKey& slot,
                                                        const program::UiGpuFrameSource& source,
                                                        const ShaderImageKey& key,
                                                        const GpuSourceMips& mips) {
    // A frame with no descriptor or a zero side also empties the slot, so an earlier picture does
    // not linger in its place.
    if (!source.descriptor || source.descriptor->width() == 0 || source.descriptor->height() == 0) {
        cache.discard(slot);
        return O::Unavailable;
    }
    const auto& frame = source.descriptor->dmabuf();
    if (carries_yuv(frame)) return prepare_yuv(ctx, cache, slot, source, key, mips);
    GpuCacheEntry* entry = cache.get_mut(slot);
    const bool same_size = entry && entry->width == frame.width && entry->height == frame.height;
    // A slot bound to an import is only as good as the import: it is looked up again below.
    if (same_size && entry->image_key == key && !entry->primary.borrowed) return O::Reused;
    const auto shared = gpu_source_shared_texture_key(source, key);
    QRhiTexture* imported = nullptr;
    const ImportAttempt attempt = import(source, &imported);
    // The slot's present picture may stand in for this frame only if it has the same size and came
    // from the same source_id.
    const bool prior =
        same_size && entry->image_key && entry->image_key->source_id == key.source_id;
    ImportSource feedback{source.import_feedback, std::nullopt};
    // A settled outcome means there is no new texture to use this time. Without one the code goes
    // on, and from there imported is taken to be set.
    if (auto settled = settle_import_attempt(attempt, runs_, feedback, shared, base::Instant::now(),
                                             prior, [&] { cache.discard(slot); })) {
        if (*settled == O::Unavailable) cache.discard(slot);
        return *settled;
    }
    source.import_feedback.note_imported();
    base::perf::record_event("iced_shader.texture_import.dmabuf");
    if (modes_.readback_probe) {
        // QRhi fills a readback result after this call has returned, so it has to live in a member
        // and not on the stack. One object is made and passed again on later calls.
        if (!probe_) probe_ = std::make_unique<QRhiReadbackResult>();
        vulkan::run_readback_probe(ctx.batch(), imported, frame.width, frame.height, *probe_);
    }
    if (modes_.direct_sample) return bind_direct(cache, slot, imported, frame, key);
    // DRM names these formats as little-endian words, so the bytes of ARGB8888 lie in memory as B,
    // G, R, A. The flag tells the upload about that swapped order.
    const bool bgra = frame.fourcc == media::video::fourcc_code('A', 'R', '2', '4') ||
                      frame.fourcc == media::video::fourcc_code('X', 'R', '2', '4');
    RgbaUpload upload{{}, frame.width, frame.height, bgra ? 1u : 0u, imported};
    return upload_rgba(ctx, cache, slot, upload, key, 1, 1, {});
}

// When the slot already borrows this texture at this size, an equal key gives Reused, and a new
// key is merely noted, since the bound memory itself shows what the producer wrote. Any other case
// replaces the whole entry.
ProgramTexturePrepareOutcome GpuSourceImporter::bind_direct(GpuTextureCache& cache,
                                                            const ProgramTextureSlotKey& slot,
                                                            QRhiTexture* imported,
                                                            const DmabufFrameDescriptor& frame,
                                                            const ShaderImageKey& key) {
    // exchange() returns the old value, so only the first call in the process logs, however many
    // importers exist.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        VLOG_INFO("vantrel_render::iced_control_preview_shader::gpu_import",
                  "DMA-BUF direct-sample proof enabled; Vantrel will bind imported DMA-BUF "
                  "textures directly and skip the sampled-texture GPU copy. Colors are sampled "
                  "through a native linear view (no sRGB decode), so they are not gamma-faithful "
                  "vs the default copy path — this proves binding/sampling, not color");
    }
    GpuCacheEntry* entry = cache.get_mut(slot);
    if (entry && entry->primary.borrowed == imported && entry->width == frame.width &&
        entry->height == frame.height) {
        if (entry->image_key == key) return O::Reused;
        entry->image_key = key;
        base::perf::record_event("iced_shader.texture_direct_sample.dmabuf");
        return O::DirectImport;
    }
    // The import's own texture, in its own (linear) format: no copy, no mips.
    GpuCacheEntry bound{};
    bound.primary.borrowed = imported;
    bound.width = frame.width;
    bound.height = frame.height;
    bound.mip_level_count = 1;
    bound.mip.generated = bound.mip.requested = 1;
    bound.texture_kind = key.texture_kind;
    bound.image_key = key;
    // The texture belongs to the import, so the cache must not hand it out again as a plane of its
    // own.
    bound.recyclable = false;
    cache.store(slot, std::move(bound));
    base::perf::record_event("iced_shader.texture_direct_sample.dmabuf");
    return O::DirectImport;
}

base::Result<std::shared_ptr<YuvImport>> import_yuv_buffer(
    const vulkan::VulkanImportDevice& dev, const PlaneCopiers& copiers,
    const DmabufFrameDescriptor& frame, const vulkan::DmabufVulkanImportPlan& plan) {
    if (auto ok = vulkan::ensure_yuv_direct_sampling_supported(&dev, plan, frame); !ok) {
        return std::unexpected(ok.error());
    }
    auto image = vulkan::import_dmabuf_image(dev, frame, plan);
    if (!image) return std::unexpected(image.error());
    // Each part is stored here as soon as it is made, so a failing step need only return and the
    // shared_ptr releases the rest. The image goes in first because the views are made from it,
    // and the sets from the views.
    auto import = std::make_shared<YuvImport>();
    import->image = std::move(*image);
    // The views and sets name the image's own copy of the entry points.
    const vulkan::VulkanImportDevice& owner = import->image->device();
    auto views = vulkan::YuvPlaneViews::create(owner, import->image->image(), plan.is_p010);
    if (!views) return std::unexpected(views.error());
    import->views.emplace(std::move(*views));
    auto sets = copiers.source_sets(owner, import->views->luma, import->views->chroma);
    if (!sets) return std::unexpected(sets.error());
    import->sets.emplace(std::move(*sets));
    return import;
}

base::Result<std::shared_ptr<YuvImport>> GpuSourceImporter::import_yuv_buffer(
    const DmabufFrameDescriptor& frame) {
    if (yuv_importer_) return yuv_importer_(frame);
    auto plan = vulkan::dmabuf_vulkan_import_plan(frame);
    if (!plan) return std::unexpected(plan.error());
    // Separate allocations are refused before anything asks the device.
    if (auto ok = vulkan::ensure_yuv_shared_allocation(*plan, frame.plane_memory_topology); !ok) {
        return std::unexpected(ok.error());
    }
    if (!device_) return std::unexpected(unavailable_);
    if (!copiers_) return base::fail("YUV plane copies are unavailable on the retained device");
    // The gpu:: prefix is needed: inside the class the plain name finds this member and hides the
    // free function.
    return gpu::import_yuv_buffer(*device_, *copiers_, frame, *plan);
}

// Imports are kept by source identity and then by buffer key. The caller gets shared ownership, so
// an import evicted from the map lives on while a queued copy holds it. The key is made first, so
// a frame with the wrong plane count leaves no entry behind.
base::Result<std::shared_ptr<YuvImport>> GpuSourceImporter::borrow_yuv_import(
    GpuTextureCache& cache, uint64_t identity, const DmabufFrameDescriptor& frame) {
    auto key = yuv_buffer_key(frame);
    if (!key) return std::unexpected(key.error());
    auto& source = cache.yuv_imports()[identity];
    if (!source) source = std::make_shared<YuvSourceImports>();
    auto& buffers = source->buffers;
    auto it = buffers.find(*key);
    if (it == buffers.end()) {
        auto imported = import_yuv_buffer(frame);
        if (!imported) {
            // The lookup above may have just added this source, so an entry without buffers is
            // removed again. buffers and it refer into what is erased, so nothing may use them
            // after this.
            if (buffers.empty()) cache.yuv_imports().erase(identity);
            return imported;
        }
        if (buffers.size() >= YuvSourceImports::MAX_BUFFERS) {
            // A producer that never reuses its buffers: the stalest goes once its frames completed.
            auto oldest = std::min_element(buffers.begin(), buffers.end(), [](auto& a, auto& b) {
                return a.second.last_used < b.second.last_used;
            });
            // The stalest import is moved out before its entry is erased, and its own last_used
            // stamp decides when it may go.
            retiring_.emplace_back(oldest->second.last_used, std::move(oldest->second.import));
            buffers.erase(oldest);
        }
        it = buffers.emplace(*key, YuvSourceImports::Cached{std::move(*imported), frame_}).first;
    }
    it->second.last_used = frame_;
    return it->second.import;
}

// Runs before the pass is queued, while a failure can still reach the caller; record_yuv_copies()
// can only log one.
base::Result<void> GpuSourceImporter::prepare_copy_targets(GpuTexture& luma, GpuTexture& chroma,
                                                           bool p010) {
    GpuTexture* planes[] = {&luma, &chroma};
    const QRhiTexture::Format formats[] = {luma_format(p010), chroma_format(p010)};
    for (int i = 0; i < 2; ++i) {
        // The target is kept on the texture, so planes written again in place skip this step. If
        // chroma fails, the luma target stays for the next try.
        if (!planes[i]->copy_target) {
            auto target = PlaneCopyTarget::create(rhi_, planes[i]->get());
            if (!target) return std::unexpected(target.error());
            planes[i]->copy_target = std::move(*target);
        }
        if (copiers_) {
            if (auto ok = copiers_->prepare(*planes[i]->copy_target, formats[i]); !ok) return ok;
        }
    }
    return {};
}

void GpuSourceImporter::record_yuv_copies(QRhiCommandBuffer* cb, const YuvImport& import,
                                          const YuvCopyTargets& t, bool p010) {
    if (yuv_copier_) {
        yuv_copier_(cb, import, t, p010);
        return;
    }
    if (!device_ || !copiers_ || !import.image || !import.sets) return;
    const VkImage image = import.image->image();
    // Acquire from the producer's queue, copy both planes, hand the image back.
    auto report = [](const base::Result<void>& r) {
        if (!r)
            VLOG_ERROR("vantrel_render::iced_dmabuf_import", "YUV import copy: {}",
                       r.error().alternate());
        return bool(r);
    };
    // The image must not be read before it is acquired. If that fails nothing is copied, and no
    // release follows for an image that was not taken.
    if (!report(vulkan::record_foreign_ownership_barrier(rhi_, cb, *device_, image, false))) return;
    // From here a failed copy is only logged. Chroma is still tried after a luma failure, and the
    // closing barrier is recorded in any case, since the producer's queue needs the image handed
    // back.
    report(copiers_->copy(cb, *t.luma_target, luma_format(p010), import.sets->luma,
                          t.luma->pixelSize()));
    report(copiers_->copy(cb, *t.chroma_target, chroma_format(p010), import.sets->chroma,
                          t.chroma->pixelSize()));
    report(vulkan::record_foreign_ownership_barrier(rhi_, cb, *device_, image, true));
}

// The steps run in order: reuse by key, fence, read ticket, import, plane textures, copy targets.
// None of them writes new picture data into the slot's planes, so until the pass is queued a
// failure can still fall back on the previous picture.
ProgramTexturePrepareOutcome GpuSourceImporter::prepare_yuv(
    UploadContext& ctx, GpuTextureCache& cache, const ProgramTextureSlotKey& slot,
    const program::UiGpuFrameSource& source, const ShaderImageKey& key, const GpuSourceMips& mips) {
    const auto& frame = source.descriptor->dmabuf();
    const bool p010 = frame.fourcc == media::video::DRM_FORMAT_P010_CODE;
    // No 16-bit normalised planes on this device: nothing to draw, and no failure.
    if (p010 && !ctx.caps().r16_textures) {
        cache.discard(slot);
        return O::Unavailable;
    }
    const uint32_t w = frame.width, h = frame.height;
    const int levels = mips.single_level ? 1 : nv12_mip_levels(w, h);
    // levels is how many the textures have room for, generate how many to fill now. wanted is
    // tested first because calling an empty std::function throws.
    const uint32_t generate = mips.single_level || !mips.wanted ? 1 : mips.wanted(levels);
    MipGenerator* luma_gen = nullptr;
    MipGenerator* chroma_gen = nullptr;
    // NV12 planes are R8 and RG8, P010 planes R16 and RG16, so each of the four formats has its
    // own generator. Without a set of generators both pointers stay null.
    if (mips.generators) {
        luma_gen = p010 ? mips.generators->luma16 : mips.generators->luma8;
        chroma_gen = p010 ? mips.generators->chroma16 : mips.generators->chroma8;
    }
    // The entry must have its second plane, which is dereferenced here.
    auto queue_mips = [&](GpuCacheEntry& e, uint32_t n) {
        ctx.queue_mips(luma_gen, e.primary.mips.get(), int(n));
        ctx.queue_mips(chroma_gen, e.secondary->mips.get(), int(n));
    };
    const auto shared = gpu_source_shared_texture_key(source, key);
    GpuCacheEntry* entry = cache.get_mut(slot);
    // Planes this road made for this source (they are render targets).
    auto own_planes = [&](GpuCacheEntry* e) {
        // entry may be null, so holds_yuv_planes() is asked first and the fields are read only
        // after it agrees. The identity test keeps a frame from being written over planes made for
        // another source, even at equal size and format.
        return holds_yuv_planes(e, w, h, p010, levels) && e->shared_source_key &&
               e->shared_source_key->identity == shared.identity;
    };
    // The picture is already in place, but the layer may now want more mip levels than it has. In
    // that case only the mips are queued, without another copy.
    if (own_planes(entry) && entry->image_key == key) {
        const bool more = entry->mip.record_reuse(generate);
        if (more) queue_mips(*entry, entry->mip.generated);
        count_layer_mips(more);
        return O::Reused;
    }
    // Carries out the choice between keeping and dropping the old picture. The level count comes
    // from the entry itself, not from levels, so planes with another number of mips may still
    // stand in, which own_planes() would refuse.
    auto retain_previous = [&](bool retained) {
        GpuCacheEntry* e = cache.get_mut(slot);
        if (retained && e && e->secondary && e->shared_source_key &&
            e->shared_source_key->identity == shared.identity && e->width == w && e->height == h &&
            holds_yuv_planes(e, w, h, p010, int(e->mip_level_count))) {
            const bool more = e->mip.record_reuse(generate);
            if (more) queue_mips(*e, e->mip.generated);
            count_layer_mips(more);
            return O::RetainedPrior;
        }
        cache.discard(slot);
        return O::Unavailable;
    };
    ImportSource feedback{source.import_feedback, std::nullopt};
    // The failure bookkeeping answers whether the old picture may stay, and retain_previous() acts
    // on that answer.
    auto fail = [&](const base::Error& error) {
        return retain_previous(retain_through_import_failure(runs_, feedback, shared, error,
                                                             base::Instant::now(), {}));
    };

    auto fence = vulkan::poll_acquire_fence_if_present(
        frame.acquire_fence ? frame.acquire_fence->get() : -1);
    if (!fence) return fail(fence.error());
    // Waiting is not a failure: this path goes around fail(), so a slow fence adds nothing to the
    // failure runs.
    if (*fence == vulkan::AcquireFencePoll::Pending) {
        source.import_feedback.mark_retrying(std::nullopt);
        base::perf::record_event("iced_shader.texture_import.dmabuf.acquire_fence_pending");
        return retain_previous(true);
    }
    // On the early returns below this is the sole owner, so the ticket is released at once. After
    // queueing, the pass and retiring_ share it.
    auto borrowed = std::make_shared<BorrowedYuvFrame>();
    if (frame.producer) {
        borrowed->ticket = frame.producer->acquire_read();
        // No ticket means the buffer cannot be kept from being rewritten, so it is not read at all
        // and the old picture is kept where possible.
        if (!borrowed->ticket) {
            base::perf::record_event("iced_shader.texture_import.nv12.producer_retired");
            return retain_previous(true);
        }
    }
    auto import = borrow_yuv_import(cache, shared.identity, frame);
    if (!import) return fail(import.error());
    borrowed->import = *import;
    // record_yuv_copies() would return without copying for such an import and leave the planes
    // unwritten, so it is refused while the failure can still be reported.
    if (!yuv_copier_ && (!(*import)->image || !(*import)->sets)) {
        return fail(base::Error("imported NV12 texture is not Vulkan-backed"));
    }

    // Planes the slot already has for this source are written in place; otherwise new ones are
    // built in fresh, and the slot is replaced only after everything has succeeded.
    const bool created = !own_planes(entry);
    GpuCacheEntry fresh{};
    GpuCacheEntry* target = entry;
    if (created) {
        // Chroma has half the size each way: 1920x1080 luma goes with 960x540 chroma. The shift
        // rounds an odd side down.
        const QSize size{int(w), int(h)}, half{int(w >> 1), int(h >> 1)};
        std::optional<GpuTexture> y, uv;
        if (levels > 1) {
            y = acquire_plane(ctx, cache,
                              {"iced_program_preview_yuv_import_y",
                               "iced_shader.texture_create.yuv_y",
                               size,
                               luma_format(p010),
                               {},
                               levels,
                               luma_gen},
                              fresh.primary_descriptor);
            uv = acquire_plane(ctx, cache,
                               {"iced_program_preview_yuv_import_uv",
                                "iced_shader.texture_create.yuv_uv",
                                half,
                                chroma_format(p010),
                                {},
                                levels,
                                chroma_gen},
                               fresh.secondary_descriptor);
        } else {
            y = create_yuv_copy_target(rhi_, "iced_program_preview_yuv_import_y",
                                       "iced_shader.texture_create.yuv_y", size, luma_format(p010));
            uv = create_yuv_copy_target(rhi_, "iced_program_preview_yuv_import_uv",
                                        "iced_shader.texture_create.yuv_uv", half,
                                        chroma_format(p010));
            // create_yuv_copy_target() takes no descriptor to fill, unlike the acquire_plane()
            // calls above, so both are written by hand with a single level.
            fresh.primary_descriptor = {pooled_plane_format(luma_format(p010)), w, h, 1};
            fresh.secondary_descriptor = {pooled_plane_format(chroma_format(p010)), w >> 1, h >> 1,
                                          1};
            fresh.recyclable = false;
        }
        // If just one plane was made, it is freed on return together with fresh.
        if (!y || !uv) return fail(base::Error("create the YUV import plane textures"));
        fresh.primary = std::move(*y);
        fresh.secondary = std::move(*uv);
        fresh.width = w;
        fresh.height = h;
        fresh.texture_kind = key.texture_kind;
        fresh.mip_level_count = uint32_t(levels);
        // Only the identity is matched later, so the next frame of this source finds these planes
        // although its data_ptr differs.
        fresh.shared_source_key = program::ProgramGpuSharedTextureKey{shared.identity, 0};
        target = &fresh;
    }
    if (auto ok = prepare_copy_targets(target->primary, *target->secondary, p010); !ok) {
        return fail(ok.error());
    }
    // The textures move into the cache below; the pass names what they own.
    YuvCopyTargets targets{target->primary.get(), target->secondary->get(),
                           target->primary.copy_target, target->secondary->copy_target};
    // borrowed and targets are captured by value, which keeps the import, ticket and pass targets
    // alive until recording. this is a bare pointer, so the importer must outlive the queued pass.
    ctx.queue_pass([this, borrowed, targets, p010](QRhiCommandBuffer* cb) {
        record_yuv_copies(cb, *borrowed->import, targets, p010);
    });
    // The lambda above took its own copy, so the original can be moved. Recording alone does not
    // end the need for it: the GPU reads the buffer later, and this entry covers that time.
    retiring_.emplace_back(frame_, std::move(borrowed));

    if (created) {
        fresh.mip.generated = fresh.mip.requested = generate;
        fresh.image_key = key;
        // Queued after the copy pass because the smaller levels are made from the plane it writes.
        // The mips objects are held by pointer, so they stay where they are when fresh moves into
        // the cache.
        queue_mips(fresh, generate);
        count_layer_mips(generate > 1);
        cache.store(slot, std::move(fresh));
    } else {
        // The new copy makes the old smaller levels stale. How many to make again is read from
        // mip.generated after this call, which may differ from generate.
        entry->mip.record_rewrite(generate);
        queue_mips(*entry, entry->mip.generated);
        count_layer_mips(entry->mip.generated > 1);
        entry->image_key = key;
    }
    // A successful frame ends the failure run kept under this key, so a later failure starts
    // counting afresh.
    runs_.clear(shared);
    source.import_feedback.note_imported();
    base::perf::record_event("iced_shader.texture_copy.nv12");
    // Comes after the store, because a new source's imports have no slot naming their identity
    // until then.
    cache.prune_unreferenced_yuv_imports();
    return created ? O::Created : O::Written;
}

}  // namespace vantrel::render::gpu
