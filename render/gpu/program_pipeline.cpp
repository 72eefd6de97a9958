#include "render/gpu/program_pipeline.h"

#include <QtShaderTools/private/qshaderbaker_p.h>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "base/log.h"

#include "base/perf/perf.h"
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
        // One transparent black texel; recorded with the first frame's updates.
        QRhiResourceUpdateBatch* b = rhi_->nextResourceUpdateBatch();
        const uchar zero[4] = {0, 0, 0, 0};
        QRhiTextureSubresourceUploadDescription sub(zero, 4);
        b->uploadTexture(dummy_.get(), QRhiTextureUploadDescription({0, 0, sub}));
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

    pass_timer_ = GpuPassTimer::create(rhi_, device.vulkan_instance(), MESH_PREPASS_TIMED_PASSES);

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
    TargetSpec spec;
    spec.pass = warm_pass_.get();
    spec.encodes_srgb = caps_.srgb_render_targets;
    composite_pipeline(spec);
    output_post_pipeline(spec);
    bright_pass_pipeline(spec);
    composite_mips(QRhiTexture::RGBA8, true, MipKind::Quad);
    base::perf::record_event("program_output_preview.pipeline_new");
}

ProgramPreviewPipeline::~ProgramPreviewPipeline() = default;

MipGenerator* ProgramPreviewPipeline::composite_mips(QRhiTexture::Format format, bool srgb,
                                                     MipKind kind) {
    auto key = std::make_tuple(int(format), srgb, int(kind));
    auto& slot = generators_[key];
    if (!slot) {
        slot = std::make_unique<MipGenerator>(
            rhi_, format, srgb ? QRhiTexture::sRGB : QRhiTexture::Flags{}, kind);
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
    if (!p->create()) return nullptr;
    ++pipelines_built_;
    auto* raw = p.get();
    cache[key] = std::move(p);
    return raw;
}

namespace {

// The assembled composite source with the variant's constants, compiled for
// the device's backend; an invalid shader when the source or compile fails.
QShader bake_composite(GpuBackend backend, bool encode, const program::CompositeVariant& variant,
                       QString* error) {
    static thread_local QHash<bool, QByteArray> sources;
    auto it = sources.find(encode);
    if (it == sources.end()) {
        QFile f(encode ? QStringLiteral(":/vantrel/gpu/src/composite_encode.frag")
                       : QStringLiteral(":/vantrel/gpu/src/composite.frag"));
        it = sources.insert(encode, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    if (it->isEmpty()) {
        *error = QStringLiteral("the composite program's source is missing");
        return {};
    }
    QShaderBaker baker;
    baker.setSourceString(*it, QShader::FragmentStage);
    baker.setPreamble(QByteArray::fromStdString(program::composite_variant_defines(variant)));
    baker.setGeneratedShaderVariants({QShader::StandardShader});
    if (backend == GpuBackend::Vulkan) {
        baker.setGeneratedShaders({{QShader::SpirvShader, QShaderVersion(100)}});
    } else {
        baker.setGeneratedShaders(
            {{QShader::GlslShader, QShaderVersion(300, QShaderVersion::GlslEs)},
             {QShader::GlslShader, QShaderVersion(330)}});
    }
    QShader shader = baker.bake();
    if (!shader.isValid()) *error = baker.errorMessage();
    return shader;
}

}  // namespace

void ProgramPreviewPipeline::set_specialisation(CompositeSpecialisation mode) {
    // Not on OpenGL: its programs specialised at run time drew differently
    // from the general one on llvmpipe, and a wrong picture is worse than a slow one.
    specialises_ = caps_.backend == GpuBackend::Vulkan &&
                   (mode == CompositeSpecialisation::Always ||
                    (mode == CompositeSpecialisation::Auto && cpu_device_));
}

QRhiGraphicsPipeline* ProgramPreviewPipeline::composite_pipeline(
    const TargetSpec& target, const program::CompositeVariant* variant) {
    QRhiGraphicsPipeline* general =
        pipeline_for(composite_, target, nullptr, "composite.frag", "composite_encode.frag",
                     composite_layout_.get(), Blend::Over);
    if (!variant || !specialises_ || bake_failed_ || !target.pass) return general;
    TargetSpec spec = target;
    spec.pass = nullptr;
    auto key = std::make_pair(spec, *variant);
    if (auto it = specialised_.find(key); it != specialised_.end()) {
        it->second.last_use = ++use_clock_;
        return it->second.pipeline.get();
    }
    QString error;
    const bool encode = !target.encodes_srgb;
    QShader fs = bake_composite(caps_.backend, encode, *variant, &error);
    std::unique_ptr<QRhiGraphicsPipeline> p;
    if (fs.isValid()) {
        const char* vs =
            target.window_y_up ? "fullscreen_window_yup.vert" : "fullscreen_texture.vert";
        p.reset(rhi_->newGraphicsPipeline());
        p->setShaderStages({{QRhiShaderStage::Vertex, load_compositor_shader(vs)},
                            {QRhiShaderStage::Fragment, fs}});
        p->setTopology(QRhiGraphicsPipeline::TriangleStrip);
        p->setVertexInputLayout({});
        p->setSampleCount(target.sample_count);
        p->setTargetBlends({premultiplied_blend()});
        p->setShaderResourceBindings(composite_layout_.get());
        p->setRenderPassDescriptor(target.pass);
        if (!p->create()) {
            p.reset();
            error = QStringLiteral("the pipeline could not be created");
        }
    }
    if (!p) {
        // Drawing on with the general program is slower but correct.
        bake_failed_ = true;
        VLOG_ERROR("vantrel::render",
                   "specialised composite program failed, drawing with the general one: {}",
                   error.toStdString());
        return general;
    }
    ++pipelines_built_;
    auto* raw = p.get();
    specialised_[key] = {std::move(p), ++use_clock_};
    return raw;
}

void ProgramPreviewPipeline::trim_specialised(size_t keep) {
    while (specialised_.size() > keep) {
        auto oldest = specialised_.begin();
        for (auto it = specialised_.begin(); it != specialised_.end(); ++it) {
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        }
        specialised_.erase(oldest);
    }
}
QRhiGraphicsPipeline* ProgramPreviewPipeline::output_post_pipeline(const TargetSpec& target) {
    return pipeline_for(post_, target, nullptr, "output_post.frag", "output_post_encode.frag",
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

std::vector<program::CompositeVariant> ProgramPreviewPipeline::clip_fade_variants(
    const program::CompositeVariant& current, uint32_t layers) {
    auto fading = [&](uint32_t mask) {
        program::CompositeVariant v = current;
        for (uint32_t i = 0; i < v.layer_count; ++i)
            if (mask & (1u << i)) v.paths[i] |= program::LAYER_PATH_FADE;
        return v;
    };
    layers &= (1u << std::min(current.layer_count, 31u)) - 1u;
    std::vector<program::CompositeVariant> out;
    auto add = [&](const program::CompositeVariant& v) {
        if (v != current && std::ranges::find(out, v) == out.end()) out.push_back(v);
    };
    for (uint32_t i = 0; i < current.layer_count; ++i)
        if (layers & (1u << i)) add(fading(1u << i));
    if (std::popcount(layers) > 1) add(fading(layers));
    return out;
}

bool ProgramPreviewPipeline::prepare_clip_fade(const TargetSpec& target,
                                               const program::CompositeVariant& current,
                                               uint32_t layers) {
    layers &= (1u << std::min(current.layer_count, 31u)) - 1u;
    if (!layers) return true;
    // The prepass draws into an RGBA8 sRGB texture, as the warm-up target is.
    TargetSpec prepass;
    prepass.pass = warm_pass_.get();
    prepass.encodes_srgb = caps_.srgb_render_targets;
    TargetSpec prepass_key = prepass;
    prepass_key.encodes_srgb = true;
    if (!clip_fade_.contains(prepass_key)) {
        clip_fade_pipeline(prepass);
        return false;
    }
    if (!specialises_ || bake_failed_ || !target.pass) return true;
    TargetSpec key = target;
    key.pass = nullptr;
    for (const auto& v : clip_fade_variants(current, layers)) {
        if (specialised_.contains({key, v})) continue;
        composite_pipeline(target, &v);
        return false;
    }
    return true;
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
    p->setRenderPassDescriptor(pass);
    if (!p->create()) return nullptr;
    ++pipelines_built_;
    mesh_warp_ = std::move(p);
    return mesh_warp_.get();
}

namespace {
program::CompositeVariant variant_of(const ProgramUniformBytes& bytes) {
    program::ProgramUniforms u;
    std::memcpy(static_cast<void*>(&u), bytes.data(), sizeof(u));
    return program::composite_variant(u);
}
}  // namespace

InstanceUpdate ProgramPreviewPipeline::update_instance(InstanceResources& instance, bool exists,
                                                       const std::array<BoundLayer, 4>& layers,
                                                       const ProgramUniformBytes& bytes,
                                                       bool rebuild,
                                                       QRhiResourceUpdateBatch* batch) {
    std::array<std::optional<uint64_t>, 4> ids;
    for (int i = 0; i < 4; ++i) ids[i] = layers[i].identity;
    if (exists && !rebuild && instance.bindings && ids == instance.identities) {
        if (std::memcmp(instance.written.data(), bytes.data(), PROGRAM_UNIFORMS_BYTES) == 0) {
            return InstanceUpdate::Hit;
        }
        batch->updateDynamicBuffer(instance.uniforms.get(), 0, PROGRAM_UNIFORMS_BYTES,
                                   bytes.data());
        instance.written = bytes;
        instance.variant = variant_of(bytes);
        return InstanceUpdate::HitUniformWrite;
    }
    if (!instance.uniforms) {
        instance.uniforms.reset(rhi_->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer,
                                                PROGRAM_UNIFORMS_BYTES));
        instance.uniforms->setName("iced_program_preview_instance_uniforms");
        instance.uniforms->create();
    }
    batch->updateDynamicBuffer(instance.uniforms.get(), 0, PROGRAM_UNIFORMS_BYTES, bytes.data());
    instance.written = bytes;
    instance.variant = variant_of(bytes);
    instance.bindings = new_composite_bindings(instance.uniforms.get(), layers);
    instance.identities = ids;
    return InstanceUpdate::Created;
}

void ProgramPreviewPipeline::draw_warm(QRhiCommandBuffer* cb, const WarmDraw& draw) {
    if (!draw.pipeline || !draw.bindings) return;
    cb->setGraphicsPipeline(draw.pipeline);
    cb->setViewport({-4, -4, 2, 2});
    cb->setShaderResources(draw.bindings);
    cb->draw(4);
}

void ProgramPreviewPipeline::draw_strip(QRhiCommandBuffer* cb, QRhiGraphicsPipeline* pipeline,
                                        QRhiShaderResourceBindings* bindings, QSize target_size) {
    if (!pipeline || !bindings) return;
    cb->setGraphicsPipeline(pipeline);
    cb->setViewport({0, 0, float(target_size.width()), float(target_size.height())});
    cb->setShaderResources(bindings);
    cb->draw(4);
}

}  // namespace vantrel::render::gpu
