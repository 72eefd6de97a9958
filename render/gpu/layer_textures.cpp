/*
 * Puts layer pictures (RGBA, two-plane YUV and block-compressed HAP) into cached GPU textures.
 * Each upload function checks its input, then compares the slot's entry with the picture: a
 * matching key means no upload, a matching shape with a new key is rewritten in place, and
 * anything else gets newly acquired planes and a new entry. Uploads gather in the UploadContext's
 * shared batch and mip work in its list, and nothing reaches the GPU until submit() records them.
 * Uploads that reference the frame's bytes directly need those bytes to stay alive until then.
 */
#include "render/gpu/layer_textures.h"

#include <QFloat16>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/perf/perf.h"
#include "base/perf/thread_cycles.h"
#include "media/video/hap/bc_decode.h"
#include "render/gpu/vulkan/vulkan_staging.h"
#include "render/program/texture_role_keys.h"
#include "vantrel_alloc_trace/allocation_trace.h"

namespace vantrel::render::gpu {

namespace hap = media::video::hap;
using hap::HapTextureFormat;

// The batch is taken on first use and shared by the writes that follow. The pointer is good only
// until submit(), which hands the batch to QRhi, so fetch it again for each write rather than
// keeping it.
QRhiResourceUpdateBatch* UploadContext::batch() {
    if (!batch_) batch_ = rhi_->nextResourceUpdateBatch();
    return batch_;
}

// Stores raw pointers, so the generator and scaffold must outlive the next submit(). Moving a
// cache entry afterwards is fine, because that moves the owning pointer and not the scaffold. A
// null generator or scaffold, or a count of 1 or less, queues nothing, so callers need not test
// for these.
void UploadContext::queue_mips(MipGenerator* generator, MipChainScaffold* scaffold, int levels) {
    if (generator && scaffold && levels > 1) mips_.push_back({generator, scaffold, levels});
}

// Must be called outside a render pass, as QRhi's resourceUpdate requires. The mip passes come
// last because they read the base level that the uploads and copies before them fill; run earlier,
// they would shrink the previous picture.
void UploadContext::submit(QRhiCommandBuffer* cb) {
    if (batch_) {
        cb->resourceUpdate(batch_);
        // QRhi takes the batch back once it is recorded. Clearing the pointer makes the next
        // batch() call fetch a new one instead of writing into a returned batch.
        batch_ = nullptr;
    }
    if (staged_) staged_->record(cb);
    for (auto& pass : passes_) pass(cb);
    passes_.clear();
    for (const auto& work : mips_) {
        mip_passes_ += work.generator->generate(cb, *work.scaffold, work.levels);
    }
    if (!mips_.empty()) base::perf::record_event("iced_shader.mip_generate.submit");
    mips_.clear();
}

// The longer side decides: 512x100 gets five levels, 511x511 gets one.
int video_mip_levels(uint32_t width, uint32_t height) {
    return std::max(width, height) >= 512 ? 5 : 1;
}

// Both planes share one level count, so the half-size chroma plane sets the limit. bit_width of
// its shorter side is the number of halvings down to 1, plus one: 1920x1080 gives 540, bit width
// 10, capped to 5, while 512x16 gives 8 and so 4 levels (8, 4, 2, 1).
int nv12_mip_levels(uint32_t width, uint32_t height) {
    if (std::max(width, height) < 512) return 1;
    const uint32_t half = std::max<uint32_t>(1, std::min(width / 2, height / 2));
    return std::min(5, static_cast<int>(std::bit_width(half)));
}

namespace {

constexpr std::string_view kUploadTarget =
    "vantrel_render::iced_control_preview_shader::cpu_upload";

// Of the flags only sRGB matters here, and only for formats with an sRGB twin. A format without a
// case is described as RGBA8, so a new plane format needs its own case, or its descriptor would
// equal that of an RGBA8 texture.
program::TextureFormat pooled_format(QRhiTexture::Format format, QRhiTexture::Flags flags) {
    using K = program::TextureFormatKind;
    const bool srgb = flags.testFlag(QRhiTexture::sRGB);
    switch (format) {
        case QRhiTexture::R8:
            return {K::R8Unorm};
        case QRhiTexture::RG8:
            return {K::Rg8Unorm};
        case QRhiTexture::R16:
            return {K::R16Unorm};
        case QRhiTexture::RG16:
            return {K::Rg16Unorm};
        case QRhiTexture::BGRA8:
            return {srgb ? K::Bgra8UnormSrgb : K::Bgra8Unorm};
        case QRhiTexture::RGBA16F:
            return {K::Rgba16Float};
        case QRhiTexture::RGBA32F:
            return {K::Rgba32Float};
        case QRhiTexture::BC1:
            return {srgb ? K::Bc1RgbaUnormSrgb : K::Bc1RgbaUnorm};
        case QRhiTexture::BC3:
            return {srgb ? K::Bc3RgbaUnormSrgb : K::Bc3RgbaUnorm};
        case QRhiTexture::BC4:
            return {K::Bc4RUnorm};
        case QRhiTexture::BC5:
            return {K::Bc5RgUnorm};
        case QRhiTexture::BC6H:
            return {K::Bc6hRgbUfloat};
        case QRhiTexture::BC7:
            return {srgb ? K::Bc7RgbaUnormSrgb : K::Bc7RgbaUnorm};
        default:
            return {srgb ? K::Rgba8UnormSrgb : K::Rgba8Unorm};
    }
}

// One queue write, timed under the general key and the role's key while
// performance capture is on; the YUV and HAP writes also count the thread's
// cycles, when the machine has a cycle counter.
template <class F>
void timed_write(const UploadContext& ctx, std::string_view key, F&& write) {
    // An empty start time means capture is off: the write below still runs, but no cycles are read
    // and nothing is recorded.
    const auto started = base::perf::metric_now();
    const auto cycles_key = started ? base::perf::texture_write_cycles_key(key) : std::nullopt;
    const auto cycles_before = cycles_key ? base::perf::thread_cycles_now() : std::nullopt;
    std::forward<F>(write)();
    if (!started) return;
    const auto cycles_after = cycles_before ? base::perf::thread_cycles_now() : std::nullopt;
    std::optional<std::pair<std::string_view, uint64_t>> cycles;
    if (cycles_key)
        cycles.emplace(*cycles_key, base::perf::cycles_between(cycles_before, cycles_after));
    base::perf::record_timed_span(key, *started, base::Instant::now(),
                                  program::texture_role_key(key, ctx.role()), cycles);
}

// A HAP plane's queue write, whose allocation activity the GPU allocation
// trace attributes to it (QRhi makes its staging buffer when the batch is
// submitted, so the write itself mostly shows none).
template <class F>
void timed_hap_write(const UploadContext& ctx, uint64_t bytes, F&& write) {
    constexpr std::string_view key = "iced_shader.texture_write.hap";
    const auto& trace = alloc_trace::process_trace();
    if (!trace.enabled()) return timed_write(ctx, key, std::forward<F>(write));
    const auto before = trace.snapshot();
    // The times are taken inside the callback so that they enclose the write alone, without
    // timed_write's own bookkeeping. With capture off both stay empty and no HAP write is
    // recorded, even though the trace is enabled.
    std::optional<base::Instant> started, ended;
    timed_write(ctx, key, [&] {
        started = base::perf::metric_now();
        write();
        if (started) ended = base::Instant::now();
    });
    if (!ended) return;
    if (auto* recorder = alloc_trace::process_recorder())
        recorder->record_hap_write(*started, *ended, bytes,
                                   alloc_trace::delta_since(trace.snapshot(), before));
}

void write_plane(QRhiResourceUpdateBatch* batch, QRhiTexture* texture, const uint8_t* data,
                 size_t bytes, uint32_t stride, QSize size) {
    // The frame's bytes outlive the frame's command recording, so QRhi reads
    // them in place instead of copying each plane first.
    QRhiTextureSubresourceUploadDescription sub(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(bytes)));
    sub.setSourceSize(size);
    // A stride of 0 leaves QRhi to assume tightly packed rows, which is what the RGBA path passes.
    if (stride) sub.setDataStride(stride);
    batch->uploadTexture(texture, QRhiTextureUploadDescription({0, 0, sub}));
}

struct RgbaFormat {
    QRhiTexture::Format format;
    QRhiTexture::Flags flags;
};
// Must stay in step with rgba_generator, which switches on the same code: the generator has to
// match the format of the texture whose mips it draws. Codes other than 1 and 2 fall to sRGB RGBA
// in both.
RgbaFormat rgba_format(uint32_t code) {
    switch (code) {
        case 1:
            return {QRhiTexture::BGRA8, QRhiTexture::sRGB};
        case 2:
            return {QRhiTexture::RGBA8, {}};
        default:
            return {QRhiTexture::RGBA8, QRhiTexture::sRGB};
    }
}
MipGenerator* rgba_generator(uint32_t code, const LayerMipGenerators& m) {
    switch (code) {
        case 1:
            return m.bgra_srgb;
        case 2:
            return m.rgba_unorm;
        default:
            return m.rgba_srgb;
    }
}

// A picture that already lives in a texture is copied on the GPU and its pixels are not looked at;
// QRhi needs such a source created with UsedAsTransferSource. Otherwise exactly `bytes` bytes are
// uploaded, so a longer pixel buffer does no harm.
void write_rgba(UploadContext& ctx, QRhiTexture* target, const RgbaUpload& image, uint64_t bytes,
                QSize size) {
    if (image.source) {
        ctx.batch()->copyTexture(target, image.source);
    } else {
        timed_write(ctx, "iced_shader.texture_write.rgba",
                    [&] { write_plane(ctx.batch(), target, image.pixels.data(), bytes, 0, size); });
    }
}

}  // namespace

void count_layer_mips(bool generated) {
    base::perf::record_event(generated ? "iced_shader.layer_mips.generated"
                                       : "iced_shader.layer_mips.skipped");
}

program::TextureFormat pooled_plane_format(QRhiTexture::Format format) {
    return pooled_format(format, {});
}

// Gets one plane's texture from the cache, with a creation callback for when a new one has to be
// made. The descriptor is filled in before the acquire, so it is set even when the result is
// nullopt; callers keep it in the entry and compare its format on later frames.
std::optional<GpuTexture> acquire_plane(UploadContext& ctx, GpuTextureCache& cache,
                                        const PlaneRequest& r,
                                        program::PooledTextureDescriptor& descriptor) {
    program::TextureRequest request;
    request.label = r.label;
    request.metric_key = r.metric_key;
    request.view_metric_key = program::texture_role_key(r.metric_key, ctx.role());
    request.width = uint32_t(r.size.width());
    request.height = uint32_t(r.size.height());
    request.mip_level_count = uint32_t(r.levels);
    request.format = pooled_format(r.format, r.flags);
    descriptor = request.descriptor();
    // The callback can only return a texture, so a failed create() is reported through this
    // captured flag.
    bool failed = false;
    GpuTexture t = cache.acquire(request, [&](const program::TextureRequest&) {
        GpuTexture made;
        QRhiTexture::Flags flags = r.flags;
        // Mip levels are produced by drawing, so a texture with more than one level must also be a
        // render target.
        if (r.levels > 1) flags |= QRhiTexture::MipMapped | QRhiTexture::RenderTarget;
        made.texture.reset(ctx.rhi()->newTexture(r.format, r.size, 1, flags));
        made.texture->setName(r.label);
        if (!made.texture->create()) failed = true;
        return made;
    });
    if (failed || !t.texture) return std::nullopt;
    // The scaffold belongs to the texture and is built only when absent, so a texture that comes
    // back with one keeps it. HAP planes pass no generator and get none, which queue_mips then
    // ignores.
    if (!t.mips && r.generator) t.mips = r.generator->build_scaffold(t.texture.get(), r.levels);
    return t;
}

// A null entry simply gives false. Formats are compared as well as sizes because an 8-bit and a
// 16-bit frame of the same dimensions need different textures. True also guarantees a second
// plane, which lets upload_yuv dereference `secondary` without another test.
bool holds_yuv_planes(const GpuCacheEntry* entry, uint32_t width, uint32_t height, bool p010,
                      int levels) {
    return entry && entry->width == width && entry->height == height &&
           entry->mip_level_count == uint32_t(levels) && entry->secondary &&
           entry->primary_descriptor.format ==
               pooled_format(p010 ? QRhiTexture::R16 : QRhiTexture::R8, {}) &&
           entry->secondary_descriptor.format ==
               pooled_format(p010 ? QRhiTexture::RG16 : QRhiTexture::RG8, {});
}

ProgramTexturePrepareOutcome upload_rgba(UploadContext& ctx, GpuTextureCache& cache,
                                         const ProgramTextureSlotKey& slot, const RgbaUpload& image,
                                         const ShaderImageKey& key, int levels, uint32_t generate,
                                         const LayerMipGenerators& mips) {
    using O = ProgramTexturePrepareOutcome;
    // Widened before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits and
    // let an empty buffer pass the size check.
    const uint64_t need = uint64_t(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || (!image.source && image.pixels.size() < need) ||
        image.width > uint32_t(ctx.caps().max_texture_size) ||
        image.height > uint32_t(ctx.caps().max_texture_size)) {
        // Dropping the entry keeps the slot from going on showing an earlier picture under the new
        // request.
        cache.discard(slot);
        return O::Unavailable;
    }
    const QSize size(int(image.width), int(image.height));
    const RgbaFormat fmt = rgba_format(image.pixel_format_code);
    MipGenerator* generator = rgba_generator(image.pixel_format_code, mips);
    GpuCacheEntry* entry = cache.get_mut(slot);
    // Size alone is not enough, since the slot's entry may have another pixel format, level count
    // or texture kind. Any mismatch leads to a new texture, because these cannot be changed on an
    // existing one.
    const bool fits = entry && entry->width == image.width && entry->height == image.height &&
                      entry->mip_level_count == uint32_t(levels) && entry->texture_kind == 0 &&
                      entry->primary_descriptor.format == pooled_format(fmt.format, fmt.flags);
    if (fits && entry->image_key == key) {
        // The picture is unchanged, so no pixels move. Mips are queued only if record_reuse
        // reports that more are wanted, and the level count is read after that call, which updates
        // the entry's mip record.
        const bool more = entry->mip.record_reuse(generate);
        if (more) ctx.queue_mips(generator, entry->primary.mips.get(), int(entry->mip.generated));
        count_layer_mips(more);
        return O::Reused;
    }
    if (fits) {
        write_rgba(ctx, entry->primary.get(), image, need, size);
        entry->mip.record_rewrite(generate);
        ctx.queue_mips(generator, entry->primary.mips.get(), int(entry->mip.generated));
        count_layer_mips(entry->mip.generated > 1);
        // The key states what the texture holds, so it changes together with the write; the next
        // call with the same key then takes the reuse branch above.
        entry->image_key = key;
        return O::Written;
    }
    GpuCacheEntry fresh{};
    auto texture = acquire_plane(ctx, cache,
                                 {"iced_program_preview_layer", "iced_shader.texture_create.rgba",
                                  size, fmt.format, fmt.flags, levels, generator},
                                 fresh.primary_descriptor);
    if (!texture) {
        cache.discard(slot);
        return O::Unavailable;
    }
    fresh.primary = std::move(*texture);
    // Recording the write before the entry is moved into the cache is fine: the batch refers to
    // the QRhiTexture itself, whose address does not change when its owner moves.
    write_rgba(ctx, fresh.primary.get(), image, need, size);
    ctx.queue_mips(generator, fresh.primary.mips.get(), int(generate));
    count_layer_mips(generate > 1);
    fresh.width = image.width;
    fresh.height = image.height;
    fresh.mip_level_count = uint32_t(levels);
    fresh.mip.generated = fresh.mip.requested = generate;
    fresh.image_key = key;
    cache.store(slot, std::move(fresh));
    return O::Created;
}

ProgramTexturePrepareOutcome upload_yuv(UploadContext& ctx, GpuTextureCache& cache,
                                        const ProgramTextureSlotKey& slot, const YuvUpload& f,
                                        const ShaderImageKey& key, int levels, uint32_t generate,
                                        const LayerMipGenerators& mips) {
    using O = ProgramTexturePrepareOutcome;
    const uint64_t s = f.p010 ? 2 : 1;
    // Bytes in one row, the same for both planes: chroma has half the pixels but two channels. At
    // 1920 wide with 16-bit samples, luma is 1920 x 2 and chroma 960 x 2 x 2, both 3840.
    const uint64_t t = s * f.width;
    // A negative limit becomes 0, which rejects every frame instead of turning into a huge
    // unsigned number.
    const uint64_t max = uint64_t(std::max(ctx.caps().max_texture_size, 0));
    const uint64_t chroma_rows = std::max<uint64_t>(1, f.height / 2);
    // The order matters: height is known to be above zero before height - 1 is computed. The last
    // row may lack its stride padding, so a 1920x1080 8-bit frame with stride 2048 needs 2048 x
    // 1079 + 1920 = 2211712 luma bytes and 2048 x 539 + 1920 = 1105792 chroma bytes.
    bool valid = (!f.p010 || ctx.caps().r16_textures) && f.width > 0 && f.height > 0 &&
                 f.width % 2 == 0 && f.height % 2 == 0 && f.width <= max && f.height <= max &&
                 t <= UINT32_MAX && f.y_stride >= t && f.uv_stride >= t &&
                 f.y_plane.size() >= uint64_t(f.y_stride) * (f.height - 1) + t &&
                 f.uv_plane.size() >= uint64_t(f.uv_stride) * (chroma_rows - 1) + t;
    // Strides must be whole texels: 2 bytes for R16 and 4 bytes for RG16.
    if (valid && f.p010) valid = f.y_stride % 2 == 0 && f.uv_stride % 4 == 0;
    if (!valid) {
        cache.discard(slot);
        return O::Unavailable;
    }
    const QSize size(int(f.width), int(f.height));
    const QSize half(int(f.width / 2), int(f.height / 2));
    const auto luma_format = f.p010 ? QRhiTexture::R16 : QRhiTexture::R8;
    const auto chroma_format = f.p010 ? QRhiTexture::RG16 : QRhiTexture::RG8;
    MipGenerator* luma_gen = f.p010 ? mips.luma16 : mips.luma8;
    MipGenerator* chroma_gen = f.p010 ? mips.chroma16 : mips.chroma8;
    auto write_both = [&](GpuCacheEntry& e) {
        timed_write(ctx, "iced_shader.texture_write.yuv_y", [&] {
            write_plane(ctx.batch(), e.primary.get(), f.y_plane.data(), f.y_plane.size(),
                        f.y_stride, size);
        });
        timed_write(ctx, "iced_shader.texture_write.yuv_uv", [&] {
            write_plane(ctx.batch(), e.secondary->get(), f.uv_plane.data(), f.uv_plane.size(),
                        f.uv_stride, half);
        });
    };
    // Each plane has its own generator and scaffold, but the layer is counted once, not once per
    // plane.
    auto queue = [&](GpuCacheEntry& e, int n) {
        ctx.queue_mips(luma_gen, e.primary.mips.get(), n);
        ctx.queue_mips(chroma_gen, e.secondary->mips.get(), n);
        count_layer_mips(n > 1);
    };
    GpuCacheEntry* entry = cache.get_mut(slot);
    // The kind is compared beside the planes, so an entry with matching textures but another
    // texture kind is replaced, not rewritten.
    const bool fits = entry && entry->texture_kind == key.texture_kind &&
                      holds_yuv_planes(entry, f.width, f.height, f.p010, levels);
    if (fits && entry->image_key == key) {
        const bool more = entry->mip.record_reuse(generate);
        if (more)
            queue(*entry, int(entry->mip.generated));
        else
            count_layer_mips(false);
        return O::Reused;
    }
    if (fits) {
        write_both(*entry);
        entry->mip.record_rewrite(generate);
        queue(*entry, int(entry->mip.generated));
        entry->image_key = key;
        return O::Written;
    }
    GpuCacheEntry e{};
    auto luma = acquire_plane(ctx, cache,
                              {"iced_program_preview_yuv_y",
                               "iced_shader.texture_create.yuv_y",
                               size,
                               luma_format,
                               {},
                               levels,
                               luma_gen},
                              e.primary_descriptor);
    auto chroma = acquire_plane(ctx, cache,
                                {"iced_program_preview_yuv_uv",
                                 "iced_shader.texture_create.yuv_uv",
                                 half,
                                 chroma_format,
                                 {},
                                 levels,
                                 chroma_gen},
                                e.secondary_descriptor);
    // Both planes or nothing: if one acquire fails, the other plane is let go with its local
    // variable and no half-filled entry is stored.
    if (!luma || !chroma) {
        cache.discard(slot);
        return O::Unavailable;
    }
    e.primary = std::move(*luma);
    e.secondary = std::move(*chroma);
    e.width = f.width;
    e.height = f.height;
    e.texture_kind = key.texture_kind;
    e.mip_level_count = uint32_t(levels);
    e.mip.generated = e.mip.requested = generate;
    e.image_key = key;
    write_both(e);
    queue(e, int(generate));
    cache.store(slot, std::move(e));
    return O::Created;
}

std::string_view hap_reject_metric_key(HapUploadReject reject) {
    // There is no default case, so a compiler with switch warnings on can point out a reject
    // reason added without a key.
    switch (reject) {
        case HapUploadReject::UnsupportedPlaneLayout:
            return "gpu.hap_texture.unsupported_plane_layout";
        case HapUploadReject::UnsupportedGpuFeature:
            return "gpu.hap_texture.unsupported_gpu_feature";
        case HapUploadReject::UnsupportedDimensions:
            return "gpu.hap_texture.unsupported_dimensions";
        case HapUploadReject::InvalidPayload:
            return "gpu.hap_texture.invalid_payload";
    }
    return "";
}

std::string_view hap_reject_warning(HapUploadReject reject) {
    switch (reject) {
        case HapUploadReject::UnsupportedPlaneLayout:
            return "Native HAP GPU upload rejected unsupported layout";
        case HapUploadReject::UnsupportedGpuFeature:
            return "Native HAP GPU upload unsupported on this renderer; output cleared";
        case HapUploadReject::UnsupportedDimensions:
            return "Native HAP GPU upload exceeds this renderer's texture limits";
        case HapUploadReject::InvalidPayload:
            return "Native HAP GPU upload rejected invalid payload";
    }
    return "";
}

void record_hap_upload_reject(HapUploadReject reject) {
    base::perf::record_event(hap_reject_metric_key(reject));
    VLOG_WARN(kUploadTarget, "{}", hap_reject_warning(reject));
}

// Picks the texture format for a plane and whether its blocks must be decoded first. BC1 and BC3
// have no decoded fallback because upload_hap turns away devices without BC textures before
// asking. Each fallback keeps the channels and range of its block format: one 8-bit channel for
// BC4, sRGB RGBA8 for BC7, half floats for BC6H.
HapPlaneTexture hap_plane_texture(HapTextureFormat format, const DeviceCapabilities& caps) {
    switch (format) {
        // Hap1 is opaque RGB: QRhi's BC1 is the RGB block format, so 3-colour
        // blocks never turn into transparent texels.
        case HapTextureFormat::RgbDxt1:
            return {QRhiTexture::BC1, QRhiTexture::sRGB, false};
        case HapTextureFormat::RgbaDxt5:
            return {QRhiTexture::BC3, QRhiTexture::sRGB, false};
        case HapTextureFormat::YcocgDxt5:
            // No sRGB flag: the texels are YCoCg values, not colours, and an sRGB decode on
            // sampling would bend them before they are converted to RGB.
            return {QRhiTexture::BC3, {}, false};
        case HapTextureFormat::Rgtc1:
            return caps.bc4_bc5 ? HapPlaneTexture{QRhiTexture::BC4, {}, false}
                                : HapPlaneTexture{QRhiTexture::R8, {}, true};
        case HapTextureFormat::Bc7Rgba:
            return caps.bc7 ? HapPlaneTexture{QRhiTexture::BC7, QRhiTexture::sRGB, false}
                            : HapPlaneTexture{QRhiTexture::RGBA8, QRhiTexture::sRGB, true};
        case HapTextureFormat::Bc6hRgbUfloat:
            return caps.bc6h ? HapPlaneTexture{QRhiTexture::BC6H, {}, false}
                             : HapPlaneTexture{QRhiTexture::RGBA16F, {}, true};
        // QRhi has no signed BC6H: always decoded on the CPU.
        case HapTextureFormat::Bc6hRgbFloat:
            return {QRhiTexture::RGBA16F, {}, true};
    }
    return {};
}

namespace {

// BC4: two endpoints and sixteen 3-bit indices.
void decode_bc4_block(const uint8_t* block, uint8_t* out, size_t pitch) {
    // The order of the endpoints selects the palette. With r0 > r1 six values lie between them:
    // 210 and 70 give (6 x 210 + 70) / 7 = 190 at index 2. Otherwise there are four, plus exact 0
    // and 255: 50 and 100 give (4 x 50 + 100) / 5 = 60 at index 2.
    const int r0 = block[0], r1 = block[1];
    int palette[8] = {r0, r1};
    if (r0 > r1) {
        for (int i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * r0 + i * r1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) palette[i + 1] = ((5 - i) * r0 + i * r1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    // The six index bytes join into one 48-bit number, low byte first, because a 3-bit index can
    // straddle bytes. Texel 5 uses bits 15 to 17, from the second and third bytes, and lands in
    // row 1, column 1.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int t = 0; t < 16; ++t)
        out[(t / 4) * pitch + (t % 4)] = uint8_t(palette[(bits >> (3 * t)) & 7]);
}

// The plane decoded into texels of the fallback format; empty on failure.
std::vector<uint8_t> decode_plane_on_cpu(HapTextureFormat format, std::span<const uint8_t> blocks,
                                         uint32_t coded_w, uint32_t coded_h, size_t& texel_bytes) {
    // Blocks cover whole 4x4 squares, so decoding uses the rounded-up size: a coded width of 1918
    // gives 480 blocks and 1920 texels. The block data is read without bounds checks, so its
    // length must have passed check_hap_payload first.
    const uint32_t bw = (coded_w + 3) / 4, bh = (coded_h + 3) / 4;
    const uint32_t w = bw * 4, h = bh * 4;
    const size_t block_bytes = hap::hap_texture_bytes_per_block(format);
    std::vector<uint8_t> out;
    if (format == HapTextureFormat::Rgtc1) {
        texel_bytes = 1;
        out.resize(size_t(w) * h);
        for (uint32_t by = 0; by < bh; ++by)
            for (uint32_t bx = 0; bx < bw; ++bx)
                decode_bc4_block(blocks.data() + (size_t(by) * bw + bx) * block_bytes,
                                 out.data() + size_t(by) * 4 * w + bx * 4, w);
    } else if (format == HapTextureFormat::Bc7Rgba) {
        texel_bytes = 4;
        out.resize(size_t(w) * h * 4);
        for (uint32_t by = 0; by < bh; ++by)
            for (uint32_t bx = 0; bx < bw; ++bx)
                hap::decode_bc7_block(blocks.data() + (size_t(by) * bw + bx) * block_bytes,
                                      out.data() + (size_t(by) * 4 * w + bx * 4) * 4,
                                      size_t(w) * 4);
    } else {
        texel_bytes = 8;
        out.resize(size_t(w) * h * 8);
        const bool is_signed = format == HapTextureFormat::Bc6hRgbFloat;
        float texels[48];
        for (uint32_t by = 0; by < bh; ++by)
            for (uint32_t bx = 0; bx < bw; ++bx) {
                hap::decode_bc6h_block(blocks.data() + (size_t(by) * bw + bx) * block_bytes,
                                       is_signed, texels);
                for (int t = 0; t < 16; ++t) {
                    // BC6H carries no alpha, so each texel is filled out with an opaque 1.0 to
                    // make four half floats, 8 bytes.
                    qfloat16 px[4] = {qfloat16(texels[t * 3]), qfloat16(texels[t * 3 + 1]),
                                      qfloat16(texels[t * 3 + 2]), qfloat16(1.0f)};
                    // Byte offset of texel t in the whole picture. With w = 16, block row 1, block
                    // column 2 and t = 6, the texel is at row 5, column 10, so the offset is (5 x
                    // 16 + 10) x 8 = 720.
                    const size_t at = ((size_t(by) * 4 + t / 4) * w + bx * 4 + t % 4) * 8;
                    std::memcpy(out.data() + at, px, 8);
                }
            }
    }
    // Only the coded area is uploaded; rows are cut to the coded width.
    if (w != coded_w || h != coded_h) {
        // Rows are packed tightly at the coded width, since the upload that follows sets no
        // stride.
        std::vector<uint8_t> cut(size_t(coded_w) * coded_h * texel_bytes);
        for (uint32_t y = 0; y < coded_h; ++y)
            std::memcpy(cut.data() + size_t(y) * coded_w * texel_bytes,
                        out.data() + size_t(y) * w * texel_bytes, size_t(coded_w) * texel_bytes);
        out = std::move(cut);
    }
    return out;
}

std::optional<HapUploadReject> check_hap_payload(const hap::HapTexturePayload& p) {
    const auto& planes = p.planes;
    const bool one = planes.size() == 1;
    // Two planes are accepted only as YCoCg colour followed by a single-channel alpha, in that
    // order; upload_hap relies on it when it treats plane 1 as alpha.
    const bool two = planes.size() == 2 && planes[0].format == HapTextureFormat::YcocgDxt5 &&
                     planes[1].format == HapTextureFormat::Rgtc1;
    if (!one && !two) return HapUploadReject::UnsupportedPlaneLayout;
    if (p.coded_width == 0 || p.coded_height == 0 || p.coded_width > hap::HAP_MAX_DIMENSION ||
        p.coded_height > hap::HAP_MAX_DIMENSION) {
        return HapUploadReject::InvalidPayload;
    }
    // Partial blocks count as whole ones: 1918x1080 is 480 x 270 = 129600 blocks, or 2073600 bytes
    // at DXT5's 16 bytes each. The length must match exactly, which is what lets the block
    // decoders run without bounds checks.
    const uint64_t blocks = uint64_t((p.coded_width + 3) / 4) * ((p.coded_height + 3) / 4);
    for (const auto& plane : planes) {
        if (plane.bytes.size() != blocks * hap::hap_texture_bytes_per_block(plane.format)) {
            return HapUploadReject::InvalidPayload;
        }
    }
    return std::nullopt;
}

bool write_hap_plane(UploadContext& ctx, QRhiTexture* texture,
                     const hap::HapTexturePayload& payload, size_t index,
                     const HapPlaneTexture& how, uint32_t coded_w, uint32_t coded_h) {
    const hap::HapTexturePlane& plane = payload.planes[index];
    const QSize size{int(coded_w), int(coded_h)};
    if (!how.cpu_decode) {
        // Bytes already in a staging buffer are copied from there. If the plane was not staged or
        // the copy is refused, control falls through to the ordinary upload, so staging is never
        // required.
        if (ctx.staged_copies()) {
            auto staged = media::gpu::take_plane(payload.staged, index);
            if (staged && ctx.staged_copies()->copy(std::move(*staged), texture)) return true;
        }
        timed_hap_write(ctx, plane.bytes.size(), [&] {
            // The blocks are referenced, not copied, so the payload must outlive submit(). No size
            // or stride is set; QRhi works out the block layout from the texture.
            QRhiTextureSubresourceUploadDescription sub(QByteArray::fromRawData(
                reinterpret_cast<const char*>(plane.bytes.data()), qsizetype(plane.bytes.size())));
            ctx.batch()->uploadTexture(texture, QRhiTextureUploadDescription({0, 0, sub}));
        });
        return true;
    }
    size_t texel_bytes = 0;
    auto texels =
        decode_plane_on_cpu(plane.format, plane.bytes.span(), coded_w, coded_h, texel_bytes);
    if (texels.empty()) return false;
    timed_hap_write(ctx, texels.size(), [&] {
        // This QByteArray constructor makes a deep copy, and it has to: `texels` is destroyed on
        // return, while the batch is read later at submit().
        QRhiTextureSubresourceUploadDescription sub(
            QByteArray(reinterpret_cast<const char*>(texels.data()), qsizetype(texels.size())));
        sub.setSourceSize(size);
        ctx.batch()->uploadTexture(texture, QRhiTextureUploadDescription({0, 0, sub}));
    });
    return true;
}

}  // namespace

ProgramTexturePrepareOutcome upload_hap(UploadContext& ctx, GpuTextureCache& cache,
                                        const ProgramTextureSlotKey& slot,
                                        const hap::HapTexturePayload& payload,
                                        const ShaderImageKey& key) {
    using O = ProgramTexturePrepareOutcome;
    // Tested before anything else, so a device without BC textures is refused even for formats
    // that would be decoded on the CPU.
    if (!ctx.caps().bc_textures) {
        record_hap_upload_reject(HapUploadReject::UnsupportedGpuFeature);
        return O::Unavailable;
    }
    if (auto reject = check_hap_payload(payload)) {
        record_hap_upload_reject(*reject);
        return O::Unavailable;
    }
    const uint32_t max = uint32_t(std::max(ctx.caps().max_texture_size, 0));
    if (payload.coded_width > max || payload.coded_height > max) {
        record_hap_upload_reject(HapUploadReject::UnsupportedDimensions);
        return O::Unavailable;
    }
    const QSize coded(int(payload.coded_width), int(payload.coded_height));
    const HapPlaneTexture colour = hap_plane_texture(payload.planes[0].format, ctx.caps());
    const bool has_alpha = payload.planes.size() == 2;
    // Without a second plane this is a placeholder that nothing reads, as each use is guarded by
    // has_alpha.
    const HapPlaneTexture alpha =
        has_alpha ? hap_plane_texture(payload.planes[1].format, ctx.caps()) : HapPlaneTexture{};
    GpuCacheEntry* entry = cache.get_mut(slot);
    const bool fits = entry && entry->width == payload.coded_width &&
                      entry->height == payload.coded_height &&
                      entry->texture_kind == key.texture_kind;
    // HAP textures have a single level, so unlike the RGBA and YUV paths a reuse has no mips to
    // top up.
    if (fits && entry->image_key == key) return O::Reused;
    auto write_planes = [&](GpuCacheEntry& e) {
        bool ok = write_hap_plane(ctx, e.primary.get(), payload, 0, colour, payload.coded_width,
                                  payload.coded_height);
        if (ok && has_alpha) {
            ok = write_hap_plane(ctx, e.secondary->get(), payload, 1, alpha, payload.coded_width,
                                 payload.coded_height);
        }
        if (!ok) record_hap_upload_reject(HapUploadReject::InvalidPayload);
        return ok;
    };
    if (fits) {
        // write_planes dereferences `secondary` when there is an alpha plane, so this test has to
        // come first.
        if (has_alpha && !entry->secondary) return O::Unavailable;
        if (!write_planes(*entry)) return O::Unavailable;
        // Set only after the writes succeed; after a failure the old key stays, and the next call
        // with this key tries the write again.
        entry->image_key = key;
        return O::Written;
    }
    GpuCacheEntry e{};
    auto primary =
        acquire_plane(ctx, cache,
                      {"iced_program_preview_hap_layer", "iced_shader.texture_create.hap", coded,
                       colour.format, colour.flags, 1, nullptr},
                      e.primary_descriptor);
    if (!primary) return O::Unavailable;
    e.primary = std::move(*primary);
    if (has_alpha) {
        auto second =
            acquire_plane(ctx, cache,
                          {"iced_program_preview_hap_alpha", "iced_shader.texture_create.hap_alpha",
                           coded, alpha.format, alpha.flags, 1, nullptr},
                          e.secondary_descriptor);
        if (!second) return O::Unavailable;
        e.secondary = std::move(*second);
    }
    // The entry reaches the cache only once each plane is acquired and written, so an early return
    // here stores nothing.
    if (!write_planes(e)) return O::Unavailable;
    e.width = payload.coded_width;
    e.height = payload.coded_height;
    e.texture_kind = key.texture_kind;
    e.mip.generated = e.mip.requested = 1;
    e.image_key = key;
    cache.store(slot, std::move(e));
    return O::Created;
}

}  // namespace vantrel::render::gpu
