#pragma once
// The offscreen, mip-mapped composite a post-processed or frozen program view
// renders into, its half-size bloom chain and the post record that the output
// post pass reads.

#include <QtGui/private/qrhi_p.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "render/program/layer_input.h"

#include "render/gpu/mip_generator.h"
#include "render/gpu/program_pipeline.h"

namespace vantrel::render::gpu {

// min(floor(log2(max(w, h))) + 1, 7).
int composite_mip_levels(QSize size);

class CompositeTarget {
  public:
    CompositeTarget(ProgramPreviewPipeline& pipeline, QSize size);
    bool valid() const { return valid_; }
    QSize size() const { return size_; }
    int levels() const { return levels_; }
    int bloom_levels() const { return bloom_levels_; }
    QSize bloom_size() const { return bloom_size_; }
    const TargetSpec& spec() const { return spec_; }

    // Composites `instance` into level 0 and fills the first `mip_levels`
    // levels of the chain: only as deep as something samples it.
    void render(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline,
                InstanceResources& instance, QRhiResourceUpdateBatch* updates, int mip_levels);
    // Fills the chain to `mip_levels` when the last render left it shallower.
    void ensure_mips(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline, int mip_levels);
    int mips_ready() const { return mips_ready_; }
    // Bytes 32..703 of the post record: fit, flags, output masks.
    void set_mask_block(const std::array<std::byte, OUTPUT_POST_BYTES - 32>& block) {
        mask_block_ = block;
    }
    // Uploads the post record for the given blur and bloom amounts.
    void write_effects(QRhiResourceUpdateBatch* batch, float blur, float bloom);
    // The bright pass and the bloom chain, when stale.
    void refresh_bloom(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline);
    // The post pass, inside the view's pass.
    // No blur, bloom, output mask or calibration overlay: the post pass is a copy.
    bool post_adds_nothing() const;
    void draw_post(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline,
                   const TargetSpec& target, QSize target_size);
    // The same post record for a smaller view of this composite, read from
    // mip level `lod` up (after write_effects); before that view's pass.
    void write_scaled(QRhiResourceUpdateBatch* batch, float lod);
    // The post pass of that smaller view, inside its pass.
    void draw_scaled(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline,
                     const TargetSpec& target, QSize target_size);

    bool frozen = false;
    uint64_t freeze_epoch = 0;
    bool bloom_fresh = false;
    // The layers (deck index and cached image key) the composite was rendered
    // from: the capture's evidence when the post pass draws it.
    std::vector<program::ProgramPreviewLayerInput> evidence;
    const OutputPostBytes& written() const { return post_bytes_; }
    // What write_scaled last uploaded.
    const OutputPostBytes& scaled_written() const { return scaled_bytes_; }
    // Advances whenever a pass changes what the composite, its mips or its
    // bloom chain hold: equal generations read back equal pictures.
    uint64_t picture_generation() const { return picture_generation_; }

  private:
    QSize size_;
    QSize bloom_size_;
    int levels_ = 1;
    int bloom_levels_ = 1;
    bool valid_ = false;
    std::unique_ptr<QRhiTexture> composite_;
    std::unique_ptr<QRhiTextureRenderTarget> composite_target_;
    std::unique_ptr<QRhiRenderPassDescriptor> composite_pass_;
    std::unique_ptr<MipChainScaffold> composite_mips_;
    std::unique_ptr<QRhiTexture> bloom_;
    std::unique_ptr<QRhiTextureRenderTarget> bloom_target_;
    std::unique_ptr<QRhiRenderPassDescriptor> bloom_pass_;
    std::unique_ptr<MipChainScaffold> bloom_mips_;
    std::unique_ptr<QRhiBuffer> post_uniforms_;
    std::unique_ptr<QRhiShaderResourceBindings> post_bindings_;
    std::unique_ptr<QRhiShaderResourceBindings> bright_bindings_;
    std::unique_ptr<QRhiBuffer> scaled_uniforms_;
    std::unique_ptr<QRhiShaderResourceBindings> scaled_bindings_;
    int mips_ready_ = 0;
    std::array<std::byte, OUTPUT_POST_BYTES - 32> mask_block_{};
    OutputPostBytes post_bytes_{};
    OutputPostBytes scaled_bytes_{};
    uint64_t picture_generation_ = 0;
    TargetSpec spec_;
    TargetSpec bloom_spec_;
};

}  // namespace vantrel::render::gpu
