#pragma once
// Fills the lower mip levels of a texture from level 0, one downsample pass per
// level. QRhi cannot render into level i+1 while sampling level i of the same
// texture, so each level is rendered into a scratch texture of its size and
// copied into place.

#include <QtGui/private/qrhi_p.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel::render::gpu {

enum class MipKind : uint8_t {
    Box = 0,         // one bilinear tap at the texel centre (sRGB averages in linear light)
    Quad = 1,        // four taps a quarter texel from the centre (the bloom chain)
    LumaLinear = 2,  // four texels of a single-channel sRGB-coded plane, averaged in linear light
};

// Per mip-mapped texture: the scratch targets and bindings of every level.
struct MipChainScaffold {
    struct Level {
        std::unique_ptr<QRhiTexture> scratch;
        std::unique_ptr<QRhiTextureRenderTarget> target;
        std::unique_ptr<QRhiRenderPassDescriptor> pass;
        std::unique_ptr<QRhiBuffer> level_uniform;
        std::unique_ptr<QRhiShaderResourceBindings> bindings;
        QSize size;
    };
    QRhiTexture* texture = nullptr;
    std::vector<Level> levels;  // entry i makes level i + 1 from level i
    bool uniforms_uploaded = false;
};

class DrawLedger;

class MipGenerator {
  public:
    // `ledger`: where its draws are noted (none: not noted).
    MipGenerator(QRhi* rhi, QRhiTexture::Format format, QRhiTexture::Flags flags, MipKind kind,
                 DrawLedger* ledger = nullptr);
    ~MipGenerator();
    MipKind kind() const { return kind_; }

    // None for one level or less.
    std::unique_ptr<MipChainScaffold> build_scaffold(QRhiTexture* texture, int level_count);
    // Records the passes for levels 1 .. level_count - 1 (outside any pass);
    // answers the number of passes recorded.
    int generate(QRhiCommandBuffer* cb, MipChainScaffold& scaffold, int level_count);

  private:
    QRhi* rhi_;
    DrawLedger* ledger_;
    QRhiTexture::Format format_;
    QRhiTexture::Flags flags_;
    MipKind kind_;
    std::unique_ptr<QRhiSampler> sampler_;
    std::unique_ptr<QRhiTexture> layout_texture_;
    std::unique_ptr<QRhiTextureRenderTarget> layout_target_;
    std::unique_ptr<QRhiRenderPassDescriptor> layout_pass_;
    std::unique_ptr<QRhiBuffer> layout_uniform_;
    std::unique_ptr<QRhiShaderResourceBindings> layout_bindings_;
    std::unique_ptr<QRhiGraphicsPipeline> pipeline_;
};

// Mip levels of a full chain: floor(log2(max(w, h))) + 1.
int full_mip_levels(QSize size);
QSize mip_level_size(QSize size, int level);

}  // namespace vantrel::render::gpu
