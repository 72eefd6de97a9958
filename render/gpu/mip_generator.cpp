/*
 * Downsamples a texture's mip chain on the GPU by drawing each level from the one above it. The
 * constructor builds one pipeline that all levels share; a scaffold built per texture holds what
 * differs by level: the scratch target, the bindings and a uniform with the source level.
 * Generation walks the scaffold in ascending order, because each pass samples what the previous
 * one copied into the texture. The scaffold's bindings refer to the generator's sampler, so the
 * generator has to outlive the scaffolds it made.
 */
#include "render/gpu/mip_generator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/perf/perf.h"
#include "render/gpu/draw_ledger.h"
#include "render/gpu/shader_library.h"

namespace vantrel::render::gpu {

namespace {
const char* fragment_for(MipKind kind) {
    switch (kind) {
        case MipKind::Box:
            return "mip_kind0.frag";
        case MipKind::Quad:
            return "mip_kind1.frag";
        case MipKind::LumaLinear:
            return "mip_kind2.frag";
    }
    return "mip_kind0.frag";
}
}  // namespace

// The bit width of the longer side is the level count: 1920x1080 gives bit_width(1920) = 11, as
// 1920 lies between 1024 and 2047. The 1 in the max makes an empty size count as one level.
int full_mip_levels(QSize size) {
    const uint32_t m = static_cast<uint32_t>(std::max({size.width(), size.height(), 1}));
    return std::bit_width(m);
}

// Each side halves with rounding down and stops at 1: a 16x9 texture has 4x2 at level 2 and 1x1 at
// level 4, where the short side would shift to 0.
QSize mip_level_size(QSize size, int level) {
    return QSize(std::max(1, size.width() >> level), std::max(1, size.height() >> level));
}

// Of the caller's flags only sRGB is kept; usage flags such as MipMapped do not fit the
// single-level textures made here.
MipGenerator::MipGenerator(QRhi* rhi, QRhiTexture::Format format, QRhiTexture::Flags flags,
                           MipKind kind, DrawLedger* ledger)
    : rhi_(rhi), ledger_(ledger), format_(format), flags_(flags & QRhiTexture::sRGB), kind_(kind) {
    sampler_.reset(rhi_->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::Nearest,
                                    QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge));
    sampler_->create();
    // A QRhi pipeline is created against a binding layout and a render pass descriptor. This 1x1
    // texture and the objects below supply both and are never drawn with; generate() uses level
    // objects of the same binding layout and attachment format.
    layout_texture_.reset(
        rhi_->newTexture(format_, QSize(1, 1), 1, flags_ | QRhiTexture::RenderTarget));
    layout_texture_->create();
    layout_target_.reset(
        rhi_->newTextureRenderTarget({QRhiColorAttachment(layout_texture_.get())}));
    layout_pass_.reset(layout_target_->newCompatibleRenderPassDescriptor());
    layout_target_->setRenderPassDescriptor(layout_pass_.get());
    layout_target_->create();
    layout_uniform_.reset(rhi_->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::UniformBuffer, 16));
    layout_uniform_->create();
    layout_bindings_.reset(rhi_->newShaderResourceBindings());
    layout_bindings_->setBindings(
        {QRhiShaderResourceBinding::sampledTexture(0, QRhiShaderResourceBinding::FragmentStage,
                                                   layout_texture_.get(), sampler_.get()),
         QRhiShaderResourceBinding::uniformBuffer(1, QRhiShaderResourceBinding::FragmentStage,
                                                  layout_uniform_.get())});
    layout_bindings_->create();
    pipeline_.reset(rhi_->newGraphicsPipeline());
    pipeline_->setShaderStages(
        {{QRhiShaderStage::Vertex, load_compositor_shader("mip_triangle.vert")},
         {QRhiShaderStage::Fragment, load_compositor_shader(fragment_for(kind))}});
    // No vertex buffer is bound, so the vertex shader has only the vertex index to place the
    // triangle of draw(3).
    pipeline_->setVertexInputLayout({});
    pipeline_->setTopology(QRhiGraphicsPipeline::Triangles);
    pipeline_->setShaderResourceBindings(layout_bindings_.get());
    pipeline_->setRenderPassDescriptor(layout_pass_.get());
    pipeline_->setName(QByteArray(fragment_for(kind)) + " mips of format " +
                       QByteArray::number(int(format_)) +
                       (flags_.testFlag(QRhiTexture::sRGB) ? " srgb" : ""));
    pipeline_->create();
}

MipGenerator::~MipGenerator() = default;

std::unique_ptr<MipChainScaffold> MipGenerator::build_scaffold(QRhiTexture* texture,
                                                               int level_count) {
    // Level 0 is the source, so five levels give four entries. The scaffold keeps the raw texture
    // pointer and bindings to it, so it must be rebuilt when the texture is replaced.
    if (level_count <= 1 || !texture) return nullptr;
    auto scaffold = std::make_unique<MipChainScaffold>();
    scaffold->texture = texture;
    const QSize base = texture->pixelSize();
    for (int i = 0; i + 1 < level_count; ++i) {
        MipChainScaffold::Level level;
        level.size = mip_level_size(base, i + 1);
        level.scratch.reset(rhi_->newTexture(
            format_, level.size, 1,
            flags_ | QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
        level.scratch->setName("iced_mip_downsample_level_view");
        level.scratch->create();
        level.target.reset(
            rhi_->newTextureRenderTarget({QRhiColorAttachment(level.scratch.get())}));
        level.pass.reset(level.target->newCompatibleRenderPassDescriptor());
        level.target->setRenderPassDescriptor(level.pass.get());
        level.target->create();
        // Carries the index of the level to read, as the bindings below cover the whole texture
        // and not a single level.
        level.level_uniform.reset(
            rhi_->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::UniformBuffer, 16));
        level.level_uniform->create();
        level.bindings.reset(rhi_->newShaderResourceBindings());
        level.bindings->setBindings(
            {QRhiShaderResourceBinding::sampledTexture(0, QRhiShaderResourceBinding::FragmentStage,
                                                       texture, sampler_.get()),
             QRhiShaderResourceBinding::uniformBuffer(1, QRhiShaderResourceBinding::FragmentStage,
                                                      level.level_uniform.get())});
        level.bindings->create();
        scaffold->levels.push_back(std::move(level));
    }
    return scaffold;
}

int MipGenerator::generate(QRhiCommandBuffer* cb, MipChainScaffold& scaffold, int level_count) {
    const int passes = std::min<int>(level_count - 1, static_cast<int>(scaffold.levels.size()));
    if (passes <= 0) return 0;
    QRhiResourceUpdateBatch* pending = nullptr;
    if (!scaffold.uniforms_uploaded) {
        pending = rhi_->nextResourceUpdateBatch();
        // All levels are filled, not just those of this call, because the flag blocks later
        // uploads: a first call for 2 levels may be followed by one for 5.
        for (size_t i = 0; i < scaffold.levels.size(); ++i) {
            float v[4] = {static_cast<float>(i), 0, 0, 0};
            pending->uploadStaticBuffer(scaffold.levels[i].level_uniform.get(), v);
        }
        scaffold.uniforms_uploaded = true;
    }
    for (int i = 0; i < passes; ++i) {
        auto& level = scaffold.levels[i];
        cb->beginPass(level.target.get(), Qt::transparent, {1.0f, 0}, pending);
        // beginPass takes over the batch, so only the first pass may receive it.
        pending = nullptr;
        cb->setGraphicsPipeline(pipeline_.get());
        cb->setViewport({0, 0, float(level.size.width()), float(level.size.height())});
        cb->setShaderResources(level.bindings.get());
        if (ledger_) ledger_->note(*pipeline_, *level.bindings, "draw");
        cb->draw(3);
        QRhiResourceUpdateBatch* copy = rhi_->nextResourceUpdateBatch();
        QRhiTextureCopyDescription desc;
        desc.setDestinationLevel(i + 1);
        desc.setPixelSize(level.size);
        // The copy runs as the pass ends, so level i + 1 is in place before the next pass samples
        // it.
        copy->copyTexture(scaffold.texture, level.scratch.get(), desc);
        cb->endPass(copy);
    }
    base::perf::record_event_count("iced_shader.mip_generate.passes", uint64_t(passes));
    return passes;
}

}  // namespace vantrel::render::gpu
