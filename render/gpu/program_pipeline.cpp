#include "render/gpu/program_pipeline.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>
#include <tuple>

#include <fmt/ranges.h>

#include "base/log.h"

#include "base/perf/perf.h"
#include "base/time.h"
#include "render/gpu/composite_bakery.h"
#include "render/gpu/shader_library.h"

namespace vantrel::render::gpu {

bool TargetSpec::operator<(const TargetSpec& o) const {
    return std::tie(format, encodes_srgb, window_y_up, sample_count) <
           std::tie(o.format, o.encodes_srgb, o.window_y_up, o.sample_count);
}

namespace {
constexpr auto kFragment = QRhiShaderResourceBinding::FragmentStage;

QRhiGraphicsPipeline::TargetBlend additive_blend() {
    QRhiGraphicsPipeline::TargetBlend b;
    b.enable = true;
    b.srcColor = b.dstColor = b.srcAlpha = b.dstAlpha = QRhiGraphicsPipeline::One;
    return b;
}

constexpr std::string_view kPipelineTarget = "vantrel::render::pipeline";

std::string target_name(const TargetSpec& t) {
    return fmt::format("{}{}{}x{}", t.format == QRhiTexture::BGRA8 ? "bgra8" : "rgba8",
                       t.encodes_srgb ? "-srgb" : "", t.window_y_up ? "-yup" : "", t.sample_count);
}

std::string variant_name(const program::CompositeVariant& v) {
    return fmt::format("{} layers, sampling {}, blend {}, paths {}, overall {}", v.layer_count,
                       fmt::join(v.sampling, "/"), fmt::join(v.blend, "/"), fmt::join(v.paths, "/"),
                       v.overall);
}

QByteArray specialised_name(const program::CompositeVariant& v, const TargetSpec& t) {
    return QByteArray::fromStdString(
        fmt::format("composite ({}) for {}", variant_name(v), target_name(t)));
}

// Blackout and the black level: programs that draw no layer.
std::array<program::CompositeVariant, 2> layerless_variants() {
    std::array<program::CompositeVariant, 2> v{};
    v[0].overall = program::OVERALL_PATH_BLACKOUT;
    v[1].overall = program::OVERALL_PATH_BLACK_LEVEL;
    return v;
}

QRhiGraphicsPipeline::TargetBlend premultiplied_blend() {
    QRhiGraphicsPipeline::TargetBlend b;
    b.enable = true;
    b.srcColor = QRhiGraphicsPipeline::One;
    b.dstColor = QRhiGraphicsPipeline::OneMinusSrcAlpha;
    b.srcAlpha = QRhiGraphicsPipeline::One;
    b.dstAlpha = QRhiGraphicsPipeline::OneMinusSrcAlpha;
    return b;
}
}  // namespace

ProgramPreviewPipeline::ProgramPreviewPipeline(GpuDevice& device)
    : rhi_(device.rhi()), caps_(device.capabilities()) {
    cpu_device_ = caps_.backend != GpuBackend::Null &&
                  rhi_->driverInfo().deviceType == QRhiDriverInfo::CpuDevice;
    set_specialisation(CompositeSpecialisation::Auto);
    if (caps_.backend == GpuBackend::Vulkan) {
        std::optional<std::filesystem::path> kept;
        if (device.keep_dir()) kept = *device.keep_dir() / "programs";
        // A hardware driver builds a program's code when its pipeline is
        // made: only a software device's first draw is worth drawing ahead.
        bakery_ = std::make_unique<CompositeBakery>(
            caps_.backend, std::move(kept),
            vulkan::NativePipelines::create(rhi_, device.vulkan_instance()),
            cpu_device_ ? vulkan::WarmDevice::create(rhi_, device.vulkan_instance()) : nullptr);
    }
    // The offscreen views' and composite targets' kind (RGBA8 sRGB), and an
    // output window's swapchain (BGRA8, sRGB on Vulkan).
    TargetSpec spec;
    spec.encodes_srgb = caps_.srgb_render_targets;
    TargetSpec window;
    window.format = QRhiTexture::BGRA8;
    window.encodes_srgb = caps_.backend == GpuBackend::Vulkan;
    window.window_y_up = caps_.y_up_in_framebuffer;
    sampler_.reset(rhi_->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::Linear,
                                    QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge));
    sampler_->setName("iced_program_preview_sampler");
    sampler_->create();
    level_sampler_.reset(rhi_->newSampler(QRhiSampler::Linear, QRhiSampler::Linear,
                                          QRhiSampler::None, QRhiSampler::ClampToEdge,
                                          QRhiSampler::ClampToEdge));
    level_sampler_->setName("iced_program_preview_level_sampler");
    level_sampler_->create();
    dummy_.reset(rhi_->newTexture(QRhiTexture::RGBA8, QSize(1, 1), 1, {}));
    dummy_->setName("iced_program_preview_dummy");
    dummy_->create();
    {
        // Transparent black texels; recorded with the first frame's updates.
        QRhiResourceUpdateBatch* b = rhi_->nextResourceUpdateBatch();
        const uchar zero[36] = {};
        b->uploadTexture(
            dummy_.get(),
            QRhiTextureUploadDescription({0, 0, QRhiTextureSubresourceUploadDescription(zero, 4)}));
        for (int i = 0; i < 4; ++i) {
            const bool mipped = i >= 2, pot = i % 2 == 1;
            const QSize size = pot ? QSize(2, 2) : QSize(3, 3);
            QRhiTexture::Flags flags = QRhiTexture::sRGB;
            if (mipped) flags |= QRhiTexture::MipMapped;
            auto& t = fade_stand_ins_[size_t(i)];
            t.reset(rhi_->newTexture(QRhiTexture::RGBA8, size, 1, flags));
            t->setName("iced_clip_fade_stand_in");
            t->create();
            const quint32 bytes = quint32(size.width() * size.height() * 4);
            QList<QRhiTextureUploadEntry> levels{
                {0, 0, QRhiTextureSubresourceUploadDescription(zero, bytes)}};
            if (mipped) levels.append({0, 1, QRhiTextureSubresourceUploadDescription(zero, 4)});
            QRhiTextureUploadDescription upload;
            upload.setEntries(levels.cbegin(), levels.cend());
            b->uploadTexture(t.get(), upload);
        }
        QRhiCommandBuffer* cb = nullptr;
        if (rhi_->beginOffscreenFrame(&cb) == QRhi::FrameOpSuccess) {
            cb->resourceUpdate(b);
            rhi_->endOffscreenFrame();
        } else {
            b->release();
        }
    }
    layout_uniforms_.reset(
        rhi_->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, PROGRAM_UNIFORMS_BYTES));
    layout_uniforms_->create();
    layout_post_.reset(
        rhi_->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, OUTPUT_POST_BYTES));
    layout_post_->create();
    composite_layout_ = new_composite_bindings(layout_uniforms_.get(), {});
    if (specialises_ && cpu_device_ && bakery_) {
        // The programs that draw no layer compile on the bakery's thread
        // while the rest is built here (and their pipelines for each target,
        // against the layout just made); one program serves both targets.
        for (const TargetSpec& t : {spec, window}) {
            for (const auto& v : layerless_variants()) {
                waiting_.insert({t, v});
                bakery_->request({!t.encodes_srgb, v}, false, native_target(t),
                                 warm_draw(t, composite_layout_.get()));
            }
        }
    }
    post_layout_.reset(rhi_->newShaderResourceBindings());
    post_layout_->setBindings(
        {QRhiShaderResourceBinding::sampledTexture(0, kFragment, dummy_.get(), sampler_.get()),
         QRhiShaderResourceBinding::uniformBuffer(2, kFragment, layout_post_.get()),
         QRhiShaderResourceBinding::sampledTexture(3, kFragment, dummy_.get(), sampler_.get())});
    post_layout_->create();
    overlay_layout_.reset(rhi_->newShaderResourceBindings());
    overlay_layout_->setBindings(
        {QRhiShaderResourceBinding::sampledTexture(0, kFragment, dummy_.get(), sampler_.get())});
    overlay_layout_->create();

    pass_timer_ =
        vulkan::GpuPassTimer::create(rhi_, device.vulkan_instance(), MESH_PREPASS_TIMED_PASSES);

    // Layer textures and planes.
    layer_mips_.rgba_srgb = composite_mips(QRhiTexture::RGBA8, true, MipKind::Box);
    layer_mips_.bgra_srgb = composite_mips(QRhiTexture::BGRA8, true, MipKind::Box);
    layer_mips_.rgba_unorm = composite_mips(QRhiTexture::RGBA8, false, MipKind::Box);
    layer_mips_.luma8 = composite_mips(QRhiTexture::R8, false, MipKind::LumaLinear);
    layer_mips_.chroma8 = composite_mips(QRhiTexture::RG8, false, MipKind::Box);
    if (caps_.r16_textures) {
        layer_mips_.luma16 = composite_mips(QRhiTexture::R16, false, MipKind::LumaLinear);
        layer_mips_.chroma16 = composite_mips(QRhiTexture::RG16, false, MipKind::Box);
    }

    // The offscreen views' target: RGBA8 sRGB.
    warm_texture_.reset(rhi_->newTexture(QRhiTexture::RGBA8, QSize(1, 1), 1,
                                         QRhiTexture::RenderTarget | QRhiTexture::sRGB));
    warm_texture_->create();
    warm_target_.reset(rhi_->newTextureRenderTarget({QRhiColorAttachment(warm_texture_.get())}));
    warm_pass_.reset(warm_target_->newCompatibleRenderPassDescriptor());
    warm_target_->setRenderPassDescriptor(warm_pass_.get());
    warm_target_->create();
    spec.pass = warm_pass_.get();
    // Where every record draws with a program of its own, the general one
    // (the longest build of all) is built only if one of those fails.
    if (!composites_offscreen_kind()) composite_pipeline(spec);
    output_post_pipeline(spec);
    output_copy_pipeline(spec);
    bright_pass_pipeline(spec);
    overlay_pipeline(spec);
    clip_fade_pipeline(spec);
    // An output window's swapchain (BGRA8, sRGB on Vulkan): its first frame
    // would otherwise build these while the audience waits for it.
    window.pass = pass_for(window);
    // Where the output composites into a texture of the offscreen views' kind
    // its window draws the post pass only (and the layerless programs below).
    if (!composites_offscreen_kind()) composite_pipeline(window);
    output_post_pipeline(window);
    output_copy_pipeline(window);
    overlay_pipeline(window);
    composite_mips(QRhiTexture::RGBA8, true, MipKind::Quad);
    // Their first draws are left to warm_layerless(): a start draws its
    // show's first picture before them. Only a software device needs them.
    if (specialises_ && cpu_device_ && bakery_)
        layerless_targets_ = {
            {spec, warm_target_.get()},
            {window,
             passes_[std::make_tuple(int(window.format), window.encodes_srgb, window.sample_count)]
                 .target.get()}};
    base::perf::record_event("program_output_preview.pipeline_new");
}

bool ProgramPreviewPipeline::warm_layerless() {
    if (layerless_targets_.empty()) return false;
    const auto targets = std::exchange(layerless_targets_, {});
    warm_layerless(targets);
    return true;
}

void ProgramPreviewPipeline::warm_layerless(
    const std::vector<std::pair<TargetSpec, QRhiRenderTarget*>>& targets) {
    // Blackout and black level draw no layer, and a software device builds a
    // program's code at its first draw while the output waits: both are built
    // and drawn once here, into each kind of target the output draws them in.
    if (!specialises_ || !cpu_device_ || !bakery_) return;
    QRhiCommandBuffer* cb = nullptr;
    if (rhi_->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) return;
    for (const auto& [spec, target] : targets) {
        if (!target) continue;
        cb->beginPass(target, Qt::transparent, {1.0f, 0});
        for (const auto& layerless : layerless_variants()) {
            QRhiGraphicsPipeline* own = composite_pipeline(spec, &layerless);
            // Without its own program the general one would draw: its first
            // draw is the long compile this spares the output, not one for here.
            TargetSpec key = spec;
            key.pass = nullptr;
            if (own && specialised_.contains({key, layerless}))
                draw_strip(cb, own, composite_layout_.get(), target->pixelSize());
        }
        cb->endPass();
    }
    rhi_->endOffscreenFrame();
}

ProgramPreviewPipeline::~ProgramPreviewPipeline() {
    // The bakery's thread stops before the pipelines it feeds go.
    bakery_.reset();
}

QRhiRenderPassDescriptor* ProgramPreviewPipeline::pass_for(const TargetSpec& target) {
    const auto key = std::make_tuple(int(target.format), target.encodes_srgb, target.sample_count);
    auto& pass = passes_[key];
    if (pass.pass) return pass.pass.get();
    // A texture of the target's format: a pipeline built for its pass draws
    // into every compatible one (same formats and sample count).
    QRhiTexture::Flags flags = QRhiTexture::RenderTarget;
    if (target.encodes_srgb) flags |= QRhiTexture::sRGB;
    pass.texture.reset(rhi_->newTexture(target.format, QSize(1, 1), target.sample_count, flags));
    if (!pass.texture->create()) return nullptr;
    pass.target.reset(rhi_->newTextureRenderTarget({QRhiColorAttachment(pass.texture.get())}));
    pass.pass.reset(pass.target->newCompatibleRenderPassDescriptor());
    pass.target->setRenderPassDescriptor(pass.pass.get());
    if (!pass.target->create()) return nullptr;
    return pass.pass.get();
}

MipGenerator* ProgramPreviewPipeline::composite_mips(QRhiTexture::Format format, bool srgb,
                                                     MipKind kind) {
    auto key = std::make_tuple(int(format), srgb, int(kind));
    auto& slot = generators_[key];
    if (!slot) {
        slot = std::make_unique<MipGenerator>(rhi_, format,
                                              srgb ? QRhiTexture::sRGB : QRhiTexture::Flags{}, kind,
                                              cpu_device_ ? &ledger_ : nullptr);
    }
    return slot.get();
}

QRhiSampler* ProgramPreviewPipeline::sampler_for(const QRhiTexture* texture) const {
    return texture && texture->flags().testFlag(QRhiTexture::MipMapped) ? sampler_.get()
                                                                        : level_sampler_.get();
}

std::unique_ptr<QRhiShaderResourceBindings> ProgramPreviewPipeline::new_clip_fade_bindings(
    QRhiBuffer* uniforms, QRhiTexture* frame, QRhiTexture* second) {
    std::array<BoundLayer, 4> layers{};
    layers[0].colour = frame;
    layers[0].second = second ? second : frame;
    auto srb = new_composite_bindings(uniforms, layers);
    if (srb) srb->setName("iced_clip_fade_sampling_bind_group");
    return srb;
}

std::unique_ptr<QRhiShaderResourceBindings> ProgramPreviewPipeline::new_composite_bindings(
    QRhiBuffer* uniforms, const std::array<BoundLayer, 4>& layers) {
    QRhiTexture* dummy = dummy_.get();
    std::vector<QRhiShaderResourceBinding> b;
    b.reserve(17);
    auto texture = [&](int binding, QRhiTexture* t) {
        t = t ? t : dummy;
        b.push_back(
            QRhiShaderResourceBinding::sampledTexture(binding, kFragment, t, sampler_for(t)));
    };
    for (int i = 0; i < 4; ++i) texture(i, layers[i].colour);
    b.push_back(QRhiShaderResourceBinding::uniformBuffer(5, kFragment, uniforms));
    for (int i = 0; i < 4; ++i) texture(6 + i, layers[i].second);
    for (int i = 0; i < 4; ++i) texture(10 + i, layers[i].uv_map);
    for (int i = 0; i < 4; ++i) texture(14 + i, layers[i].outgoing);
    std::unique_ptr<QRhiShaderResourceBindings> srb(rhi_->newShaderResourceBindings());
    srb->setName("iced_program_preview_instance_bind_group");
    srb->setBindings(b.begin(), b.end());
    if (!srb->create()) return nullptr;
    return srb;
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::pipeline_for(
    std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>>& cache, const TargetSpec& target,
    const char* vertex, const char* fragment, const char* fragment_encode,
    QRhiShaderResourceBindings* layout, Blend blend) {
    TargetSpec key = target;
    if (!fragment_encode) key.encodes_srgb = true;
    if (auto it = cache.find(key); it != cache.end()) return it->second.get();
    if (!target.pass) return nullptr;
    const char* vs =
        vertex ? vertex
               : (target.window_y_up ? "fullscreen_window_yup.vert" : "fullscreen_texture.vert");
    const char* fs = (!target.encodes_srgb && fragment_encode) ? fragment_encode : fragment;
    std::unique_ptr<QRhiGraphicsPipeline> p(rhi_->newGraphicsPipeline());
    p->setShaderStages({{QRhiShaderStage::Vertex, load_compositor_shader(vs)},
                        {QRhiShaderStage::Fragment, load_compositor_shader(fs)}});
    p->setTopology(QRhiGraphicsPipeline::TriangleStrip);
    p->setVertexInputLayout({});
    p->setSampleCount(target.sample_count);
    if (blend == Blend::Over) p->setTargetBlends({premultiplied_blend()});
    if (blend == Blend::Add) p->setTargetBlends({additive_blend()});
    p->setShaderResourceBindings(layout);
    p->setRenderPassDescriptor(target.pass);
    p->setName(QByteArray(fs) + " for " + QByteArray::fromStdString(target_name(key)));
    const auto started = base::Instant::now();
    if (!p->create()) return nullptr;
    VLOG_DEBUG(kPipelineTarget, "Built {} in {} ms", p->name().toStdString(),
               base::Instant::now().saturating_duration_since(started).as_millis_u64());
    ++pipelines_built_;
    auto* raw = p.get();
    cache[key] = std::move(p);
    return raw;
}

void ProgramPreviewPipeline::set_specialisation(CompositeSpecialisation mode) {
    // Not on OpenGL: its programs specialised at run time drew differently
    // from the general one on llvmpipe, and a wrong picture is worse than a slow one.
    specialises_ =
        caps_.backend == GpuBackend::Vulkan &&
        (mode == CompositeSpecialisation::Always || mode == CompositeSpecialisation::Background ||
         (mode == CompositeSpecialisation::Auto && cpu_device_));
    background_ = mode == CompositeSpecialisation::Background;
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::composite_pipeline(
    const TargetSpec& target, const program::CompositeVariant* variant,
    const QRhiShaderResourceBindings* bindings, const ProgramUniformBytes* uniforms) {
    // Built only when drawn with: where every record has its own program, an
    // output window's general one would be a start-up's long build for nothing.
    const auto general = [&] {
        return pipeline_for(composite_, target, nullptr, "composite.frag", "composite_encode.frag",
                            composite_layout_.get(), Blend::Over);
    };
    if (!variant || !specialises_ || bake_failed_ || !target.pass || !bakery_) return general();
    TargetSpec spec = target;
    spec.pass = nullptr;
    auto key = std::make_pair(spec, *variant);
    if (auto it = specialised_.find(key); it != specialised_.end()) {
        it->second.last_use = ++use_clock_;
        return it->second.pipeline.get();
    }
    const BakeKey bake{!target.encodes_srgb, *variant};
    const bool asked = !waiting_.insert(key).second;
    if (!builds_in_frame()) {
        // A hardware device runs the general program at full speed: it draws
        // the same picture until the specialised one is there.
        if (!asked) bakery_->request(bake, false, native_target(spec));
        return general();
    }
    if (!bindings) bindings = composite_layout_.get();
    // On a software rasterizer the general program's first draw is the long
    // compile (all of its paths, seconds under load), where this program's
    // own compile on its thread is a fraction of it: the frame takes this one.
    bakery_->request(bake, true, native_target(spec), warm_draw(spec, bindings, uniforms));
    const auto waiting = base::Instant::now();
    if (!bakery_->wait_for(bake)) return general();
    VLOG_DEBUG(kPipelineTarget, "Waited {} ms in the frame for the composite ({}) to compile",
               base::Instant::now().saturating_duration_since(waiting).as_millis_u64(),
               variant_name(*variant));
    take_baked();
    for (auto b = baked_.begin(); b != baked_.end(); ++b) {
        if (b->key != bake) continue;
        BakedProgram mine = std::move(*b);
        baked_.erase(b);
        build_specialised(mine);
        break;
    }
    if (auto it = specialised_.find(key); it != specialised_.end()) {
        it->second.last_use = ++use_clock_;
        return it->second.pipeline.get();
    }
    return general();
}

std::optional<vulkan::NativeTarget> ProgramPreviewPipeline::native_target(
    const TargetSpec& target) {
    if (!bakery_ || !bakery_->creates_pipelines() || !composite_layout_) return std::nullopt;
    TargetSpec spec = target;
    spec.pass = nullptr;
    if (auto it = native_targets_.find(spec); it != native_targets_.end()) return it->second;
    // The pass stands for every compatible target of its kind, as for QRhi's
    // own creations; it and the layout live as long as the bakery does.
    QRhiRenderPassDescriptor* pass = pass_for(spec);
    if (!pass) return std::nullopt;
    const char* vs = spec.window_y_up ? "fullscreen_window_yup.vert" : "fullscreen_texture.vert";
    auto made =
        vulkan::NativePipelines::target(int(native_targets_.size()), pass, composite_layout_.get(),
                                        spec.sample_count, load_compositor_shader(vs));
    native_targets_.emplace(spec, made);
    return made;
}

std::optional<vulkan::WarmDraw> ProgramPreviewPipeline::warm_draw(
    const TargetSpec& target, const QRhiShaderResourceBindings* bindings,
    const ProgramUniformBytes* uniforms) {
    if (!bakery_ || !bakery_->draws_first() || !bindings || !pass_for(target)) return std::nullopt;
    const auto& pass =
        passes_[std::make_tuple(int(target.format), target.encodes_srgb, target.sample_count)];
    if (!pass.texture) return std::nullopt;
    auto draw = vulkan::WarmDevice::describe(*pass.texture, *bindings);
    draw.label = bound_formats(*bindings);
    if (uniforms)
        draw.uniforms = QByteArray(reinterpret_cast<const char*>(uniforms->data()),
                                   qsizetype(uniforms->size()));
    return draw;
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::specialised_or_ask(
    const TargetSpec& spec, const program::CompositeVariant& variant,
    const QRhiShaderResourceBindings& bindings) {
    auto key = std::make_pair(spec, variant);
    key.first.pass = nullptr;
    if (auto it = specialised_.find(key); it != specialised_.end()) {
        it->second.last_use = ++use_clock_;
        return it->second.pipeline.get();
    }
    if (waiting_.insert(key).second)
        bakery_->request({!spec.encodes_srgb, variant}, false, native_target(spec),
                         warm_draw(spec, &bindings));
    return nullptr;
}

bool ProgramPreviewPipeline::drawn_first_for(const TargetSpec& spec,
                                             const InstanceResources& instance) {
    const auto& now = instance.variant;
    if (!specialised_.contains({spec, now})) return false;
    if (!bakery_->draws_first() || !instance.bindings) return true;
    std::string formats = bound_formats(*instance.bindings);
    if (ledger_.drawn(specialised_name(now, spec), formats)) return true;
    // The program is there, not yet its code for these bound kinds: drawn
    // once off the output first, asked for once.
    auto [it, asked] = first_draws_.try_emplace({spec, now, std::move(formats)}, false);
    if (asked)
        bakery_->request({!spec.encodes_srgb, now}, true, native_target(spec),
                         warm_draw(spec, instance.bindings.get(), &instance.written), false);
    return it->second;
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::composite_for_frame(
    const TargetSpec& target, const InstanceResources& instance) {
    const auto& now = instance.variant;
    stood_in_ = false;
    if (!builds_in_frame() || !specialises_ || bake_failed_ || !bakery_ || !target.pass)
        return composite_pipeline(target, &now);
    TargetSpec spec = target;
    spec.pass = nullptr;
    const auto shape = std::make_pair(spec, LayerShape{now.layer_count, now.sampling});
    if (!drawn_first_for(spec, instance)) {
        if (auto last = last_drawn_.find(shape); last != last_drawn_.end()) {
            if (auto it = specialised_.find({spec, last->second}); it != specialised_.end()) {
                it->second.last_use = ++use_clock_;
                if (!specialised_.contains({spec, now}) && waiting_.insert({spec, now}).second)
                    bakery_->request({!spec.encodes_srgb, now}, true, native_target(spec),
                                     warm_draw(spec, instance.bindings.get(), &instance.written));
                stood_in_ = true;
                return it->second.pipeline.get();
            }
        }
    }
    QRhiGraphicsPipeline* p =
        composite_pipeline(target, &now, instance.bindings.get(), &instance.written);
    if (specialised_.contains({spec, now})) last_drawn_[shape] = now;
    return p;
}

bool ProgramPreviewPipeline::build_specialised(BakedProgram& b) {
    if (!b.shader.isValid()) {
        // Drawing on with the general program is slower but correct.
        bake_failed_ = true;
        waiting_.clear();
        VLOG_ERROR("vantrel::render",
                   "specialised composite program failed, drawing with the general one: {}",
                   b.error.toStdString());
        return false;
    }
    bool made = false;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const auto& [spec, variant] = *it;
        if (variant != b.key.variant || !spec.encodes_srgb != b.key.encode) {
            ++it;
            continue;
        }
        QRhiRenderPassDescriptor* pass = pass_for(spec);
        const char* vs =
            spec.window_y_up ? "fullscreen_window_yup.vert" : "fullscreen_texture.vert";
        std::unique_ptr<QRhiGraphicsPipeline> p(rhi_->newGraphicsPipeline());
        p->setShaderStages({{QRhiShaderStage::Vertex, load_compositor_shader(vs)},
                            {QRhiShaderStage::Fragment, b.shader}});
        p->setTopology(QRhiGraphicsPipeline::TriangleStrip);
        p->setVertexInputLayout({});
        p->setSampleCount(spec.sample_count);
        p->setTargetBlends({premultiplied_blend()});
        p->setShaderResourceBindings(composite_layout_.get());
        p->setRenderPassDescriptor(pass);
        p->setName(specialised_name(variant, spec));
        const auto started = base::Instant::now();
        // Created on the bakery's thread: only handed over here.
        const auto tag = native_targets_.find(spec);
        const auto ahead = tag == native_targets_.end()
                               ? b.pipelines.end()
                               : std::ranges::find(b.pipelines, tag->second.tag,
                                                   [](const auto& e) { return e.first; });
        const bool adopted = pass && ahead != b.pipelines.end();
        if (adopted) {
            vulkan::NativePipelines::adopt(*p, std::move(ahead->second));
            b.pipelines.erase(ahead);
            ++created_ahead_;
        }
        if (!adopted && (!pass || !p->create())) {
            bake_failed_ = true;
            waiting_.clear();
            VLOG_ERROR("vantrel::render",
                       "specialised composite program failed, drawing with the general one: "
                       "the pipeline could not be created");
            return made;
        }
        VLOG_DEBUG(kPipelineTarget, "Built {} in {} ms{}", p->name().toStdString(),
                   base::Instant::now().saturating_duration_since(started).as_millis_u64(),
                   adopted ? " (created on the bake thread)" : "");
        ++pipelines_built_;
        made = true;
        specialised_[*it] = {std::move(p), ++use_clock_};
        it = waiting_.erase(it);
    }
    return made;
}

bool ProgramPreviewPipeline::take_baked() {
    bool drawn = false;
    for (auto& b : bakery_->take_finished()) {
        for (const auto& first : b.drawn_first) {
            const auto target = std::ranges::find_if(
                native_targets_, [&](const auto& t) { return t.second.tag == first.tag; });
            if (target == native_targets_.end()) continue;
            const TargetSpec& spec = target->first;
            if (first.drawn)
                ledger_.drawn_elsewhere(specialised_name(b.key.variant, spec), first.label);
            // Drawn or not, a frame waits for it no longer.
            auto pending = first_draws_.find({spec, b.key.variant, first.label});
            if (pending != first_draws_.end() && !pending->second) {
                pending->second = true;
                drawn = true;
            }
        }
        baked_.push_back(std::move(b));
    }
    return drawn;
}

bool ProgramPreviewPipeline::adopt_specialised(size_t at_most) {
    if (!bakery_) return false;
    // A program drawn once off the output for what a frame binds makes the
    // next picture a new one too.
    const bool drawn = take_baked();
    size_t made = 0;
    while (!baked_.empty() && made < at_most && !bake_failed_) {
        BakedProgram b = std::move(baked_.front());
        baked_.pop_front();
        if (build_specialised(b)) ++made;
    }
    return made > 0 || drawn;
}

void ProgramPreviewPipeline::finish_specialising() {
    while (bakery_ && !bake_failed_ && !waiting_.empty()) {
        // Idle first, then adopted: whatever still waits after that was never asked for.
        const bool idle = !bakery_->busy();
        adopt_specialised(SIZE_MAX);
        if (idle && baked_.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ProgramPreviewPipeline::trim_specialised(size_t keep) {
    uint64_t dropped = 0;
    // The layerless programs the warm-up drew go last: a Blackout long after
    // the last one must not build its program again while the output waits.
    const auto age = [](const auto& entry) {
        return entry.first.second.layer_count == 0 ? UINT64_MAX : entry.second.last_use;
    };
    while (specialised_.size() > keep) {
        auto oldest = specialised_.begin();
        for (auto it = specialised_.begin(); it != specialised_.end(); ++it) {
            if (age(*it) < age(*oldest)) oldest = it;
        }
        specialised_.erase(oldest);
        ++dropped;
    }
    // A dropped program is compiled again at its next use, inside a frame on
    // a software device: evictions at the bound are stand-stills to come.
    if (dropped)
        base::perf::record_event_count("program_output_preview.specialised_evicted", dropped);
}

ProgramPreviewPipeline::TextureKind ProgramPreviewPipeline::kind_of(const QRhiTexture* t) {
    if (!t) return {};
    const QSize size = t->pixelSize();
    return {int(t->format()), t->flags().testFlag(QRhiTexture::sRGB),
            t->flags().testFlag(QRhiTexture::MipMapped),
            std::has_single_bit(unsigned(std::max(size.width(), 1))),
            std::has_single_bit(unsigned(std::max(size.height(), 1)))};
}

QRhiTexture* ProgramPreviewPipeline::stand_in(const TextureKind& kind) {
    auto& t = kind_stand_ins_[kind];
    if (t) return t.get();
    // Blocks of compressed formats are 4x4: sides of 4 and 12 keep whole
    // blocks and the power-of-two sides apart.
    const bool compressed =
        kind.format >= int(QRhiTexture::BC1) && kind.format <= int(QRhiTexture::ASTC_12x12);
    const int pot = compressed ? 4 : 2, npot = compressed ? 12 : 3;
    QRhiTexture::Flags flags;
    if (kind.srgb) flags |= QRhiTexture::sRGB;
    if (kind.mipped) flags |= QRhiTexture::MipMapped;
    t.reset(rhi_->newTexture(QRhiTexture::Format(kind.format),
                             QSize(kind.pot_width ? pot : npot, kind.pot_height ? pot : npot), 1,
                             flags));
    t->setName("iced_combination_stand_in");
    // Never written: only the kind of what the draw samples matters, not its texels.
    if (!t->create()) t.reset();
    return t.get();
}

size_t ProgramPreviewPipeline::warm_combinations(QRhiCommandBuffer* cb, const TargetSpec& target,
                                                 const InstanceResources& instance,
                                                 const std::array<BoundLayer, 4>& layers) {
    const auto& v = instance.variant;
    if (!builds_in_frame() || !specialises_ || !bakery_ || bake_failed_ || instance.blank ||
        v.layer_count == 0 || !target.pass)
        return 0;
    TargetSpec spec = target;
    spec.pass = nullptr;
    auto& shape = looks_[std::make_tuple(int(spec.format), spec.encodes_srgb, spec.sample_count,
                                         v.layer_count, v.overall)];
    auto& looks = shape.slots;
    std::array<SlotLook, 4> now;
    bool grew = false;
    for (size_t i = 0; i < 4; ++i) {
        now[i] = {v.sampling[i],
                  v.blend[i],
                  v.paths[i],
                  {kind_of(layers[i].colour ? layers[i].colour : dummy_.get()),
                   kind_of(layers[i].second ? layers[i].second : dummy_.get()),
                   kind_of(layers[i].uv_map ? layers[i].uv_map : dummy_.get()),
                   kind_of(layers[i].outgoing ? layers[i].outgoing : dummy_.get())}};
        SlotLook picture = now[i];
        picture.paths &= ~program::LAYER_PATH_FADE;
        picture.kinds[3] = kind_of(layers[i].fade_kind ? layers[i].fade_kind : dummy_.get());
        grew = looks[i].pictures.insert(picture).second || grew;
        grew = looks[i].fades.insert((now[i].paths & program::LAYER_PATH_FADE) != 0).second || grew;
    }
    shape.pending = shape.pending || grew;
    if (!shape.pending) return 0;
    // A show whose layers have shown that many looks builds the rest as it
    // meets them: ahead, they would hold the output for minutes.
    size_t count = 1;
    for (const auto& slot : looks) count *= slot.pictures.size() * slot.fades.size();
    if (count > COMBINATIONS_AHEAD) {
        shape.pending = false;
        return 0;
    }
    // Every mix of the looks each slot has shown, the one drawn now aside.
    std::vector<std::array<SlotLook, 4>> mixes(1);
    for (size_t i = 0; i < 4; ++i) {
        std::vector<std::array<SlotLook, 4>> next;
        for (const auto& mix : mixes) {
            for (const auto& picture : looks[i].pictures) {
                for (const bool fades : looks[i].fades) {
                    next.push_back(mix);
                    SlotLook& look = next.back()[i];
                    look = picture;
                    if (fades)
                        look.paths |= program::LAYER_PATH_FADE;
                    else
                        look.kinds[3] = kind_of(dummy_.get());
                }
            }
        }
        mixes = std::move(next);
    }
    QRhiRenderTarget* into = nullptr;
    if (pass_for(spec)) {
        into = passes_[std::make_tuple(int(spec.format), spec.encodes_srgb, spec.sample_count)]
                   .target.get();
    }
    if (!into) return 0;
    const auto started = base::Instant::now();
    size_t drawn = 0, asked = 0;
    // Whether a mix is left once this call's are drawn.
    bool left = false;
    for (const auto& mix : mixes) {
        if (mix == now) continue;
        program::CompositeVariant cv = v;
        std::array<BoundLayer, 4> bound{};
        for (size_t i = 0; i < 4; ++i) {
            cv.sampling[i] = mix[i].sampling;
            cv.blend[i] = mix[i].blend;
            cv.paths[i] = mix[i].paths;
        }
        if (bakery_->draws_first()) {
            // Made and drawn once on the bake thread's own device, not here:
            // the output's first draw with it later loads the code that draw
            // had the driver build, and the output draws nothing ahead.
            if (specialised_.contains({spec, cv})) continue;
            left = true;
            if (waiting_.contains({spec, cv})) continue;
        }
        for (size_t i = 0; i < 4; ++i) {
            bound[i] = {stand_in(mix[i].kinds[0]), stand_in(mix[i].kinds[1]),
                        stand_in(mix[i].kinds[2]), stand_in(mix[i].kinds[3]), std::nullopt};
        }
        auto bindings = new_composite_bindings(layout_uniforms_.get(), bound);
        if (bindings && bakery_->draws_first()) {
            specialised_or_ask(spec, cv, *bindings);
            ++asked;
            continue;
        }
        if (!bindings || ledger_.drawn(specialised_name(cv, spec), bound_formats(*bindings)))
            continue;
        if (drawn >= COMBINATIONS_AT_ONCE) {
            left = true;
            break;
        }
        // Never waited for here: a mix whose program is not built yet is
        // drawn ahead in a later frame, once the bakery has made it.
        QRhiGraphicsPipeline* p = specialised_or_ask(spec, cv, *bindings);
        if (!p) {
            left = true;
            continue;
        }
        cb->beginPass(into, Qt::transparent, {1.0f, 0});
        draw_strip(cb, p, bindings.get(), into->pixelSize());
        cb->endPass();
        ++drawn;
    }
    shape.pending = left;
    if (asked) {
        VLOG_INFO(kPipelineTarget, "Asked for {} mix{} of the layers' looks ahead for {}", asked,
                  asked == 1 ? "" : "es", target_name(spec));
        base::perf::record_event_count("program_output_preview.combinations_warmed", asked);
    }
    if (drawn) {
        // The output's next present waits for these: a hold worth a line.
        VLOG_INFO(kPipelineTarget,
                  "Drew {} mix{} of the layers' looks ahead for {} ({} ms here, its code is "
                  "built as the frame is submitted){}",
                  drawn, drawn == 1 ? "" : "es", target_name(spec),
                  base::Instant::now().saturating_duration_since(started).as_millis_u64(),
                  left ? "; more to come" : "");
        base::perf::record_event_count("program_output_preview.combinations_warmed", drawn);
    }
    return drawn;
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::output_post_pipeline(const TargetSpec& target) {
    return pipeline_for(post_, target, nullptr, "output_post.frag", "output_post_encode.frag",
                        post_layout_.get(), Blend::Over);
}
QRhiGraphicsPipeline* ProgramPreviewPipeline::output_copy_pipeline(const TargetSpec& target) {
    return pipeline_for(copy_, target, nullptr, "output_copy.frag", "output_copy_encode.frag",
                        post_layout_.get(), Blend::Over);
}
QRhiGraphicsPipeline* ProgramPreviewPipeline::bright_pass_pipeline(const TargetSpec& target) {
    return pipeline_for(bright_, target, nullptr, "bright_pass.frag", nullptr, post_layout_.get(),
                        Blend::None);
}
QRhiGraphicsPipeline* ProgramPreviewPipeline::clip_fade_pipeline(const TargetSpec& target) {
    // Each outgoing frame adds its weighted picture: the target holds the mix.
    return pipeline_for(clip_fade_, target, nullptr, "clip_fade_source.frag", nullptr,
                        composite_layout_.get(), Blend::Add);
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::overlay_pipeline(const TargetSpec& target) {
    return pipeline_for(overlay_, target, nullptr, "overlay.frag", "overlay_encode.frag",
                        overlay_layout_.get(), Blend::Over);
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::mesh_warp_pipeline(QRhiRenderPassDescriptor* pass) {
    if (mesh_warp_) return mesh_warp_.get();
    if (!pass) return nullptr;
    std::unique_ptr<QRhiGraphicsPipeline> p(rhi_->newGraphicsPipeline());
    p->setShaderStages({{QRhiShaderStage::Vertex, load_compositor_shader("mesh_warp.vert")},
                        {QRhiShaderStage::Fragment, load_compositor_shader("mesh_warp.frag")}});
    QRhiVertexInputLayout layout;
    layout.setBindings({{16}});
    layout.setAttributes({{0, 0, QRhiVertexInputAttribute::Float4, 0}});
    p->setVertexInputLayout(layout);
    p->setTopology(QRhiGraphicsPipeline::Triangles);
    p->setSampleCount(4);
    mesh_layout_.reset(rhi_->newShaderResourceBindings());
    mesh_layout_->create();
    p->setShaderResourceBindings(mesh_layout_.get());
    p->setName("mesh_warp.frag");
    p->setRenderPassDescriptor(pass);
    if (!p->create()) return nullptr;
    ++pipelines_built_;
    mesh_warp_ = std::move(p);
    return mesh_warp_.get();
}

InstanceUpdate ProgramPreviewPipeline::update_instance(InstanceResources& instance, bool exists,
                                                       const std::array<BoundLayer, 4>& layers,
                                                       const program::ProgramUniforms& uniforms,
                                                       bool rebuild, QRhiResourceUpdateBatch* batch,
                                                       uint32_t may_fade) {
    const auto bytes = uniforms.bytes();
    const auto variant = program::composite_variant(uniforms, may_fade);
    // A program that draws no layer (blackout, black level) samples nothing:
    // it binds the stand-in everywhere, so that a software device's code for
    // its draw is the one the warm-up built, whatever the layers would bind.
    static const std::array<BoundLayer, 4> none{};
    const auto& bind = variant.layer_count == 0 ? none : layers;
    std::array<std::optional<uint64_t>, 4> ids;
    for (int i = 0; i < 4; ++i) ids[i] = bind[i].identity;
    const bool blank = &bind == &none;
    if (exists && !rebuild && instance.bindings && ids == instance.identities &&
        blank == instance.blank) {
        instance.variant = variant;
        instance.may_fade = may_fade;
        if (program::uniform_bytes_match(instance.written, uniforms)) return InstanceUpdate::Hit;
        batch->updateDynamicBuffer(instance.uniforms.get(), 0, PROGRAM_UNIFORMS_BYTES,
                                   bytes.data());
        std::memcpy(instance.written.data(), bytes.data(), PROGRAM_UNIFORMS_BYTES);
        return InstanceUpdate::HitUniformWrite;
    }
    if (!instance.uniforms) {
        instance.uniforms.reset(rhi_->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer,
                                                PROGRAM_UNIFORMS_BYTES));
        instance.uniforms->setName("iced_program_preview_instance_uniforms");
        instance.uniforms->create();
    }
    batch->updateDynamicBuffer(instance.uniforms.get(), 0, PROGRAM_UNIFORMS_BYTES, bytes.data());
    std::memcpy(instance.written.data(), bytes.data(), PROGRAM_UNIFORMS_BYTES);
    instance.variant = variant;
    instance.may_fade = may_fade;
    instance.bindings = new_composite_bindings(instance.uniforms.get(), bind);
    instance.identities = ids;
    instance.blank = blank;
    return InstanceUpdate::Created;
}

void ProgramPreviewPipeline::draw_strip(QRhiCommandBuffer* cb, QRhiGraphicsPipeline* pipeline,
                                        QRhiShaderResourceBindings* bindings, QSize target_size) {
    if (!pipeline || !bindings) return;
    // Only a software device builds code at a first draw.
    if (cpu_device_) ledger_.note(*pipeline, *bindings, "draw");
    cb->setGraphicsPipeline(pipeline);
    cb->setViewport({0, 0, float(target_size.width()), float(target_size.height())});
    cb->setShaderResources(bindings);
    cb->draw(4);
}

}  // namespace vantrel::render::gpu
