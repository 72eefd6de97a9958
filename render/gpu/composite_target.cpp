/*
 * Renders a program view into an offscreen sRGB texture, derives smaller mip levels and a
 * half-size bloom chain from it, and draws the result through a post pass. The constructor creates
 * the GPU objects for one fixed size. In a frame, render() fills the composite, refresh_bloom()
 * rebuilds the bloom from it, and draw_post() or draw_scaled() reads both. The uniform records
 * come from write_effects() and write_scaled(), which run before the draws that use them.
 * mips_ready_ and bloom_fresh track which derived images still match level 0.
 */
#include "render/gpu/composite_target.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vantrel::render::gpu {

namespace {
// Process-wide, so a target made where another was freed never repeats its numbers.
uint64_t next_picture_generation() {
    static std::atomic<uint64_t> generation{0};
    // Pre-increment makes the first number 1, so 0 stays the mark of a target that has had no pass
    // yet.
    return ++generation;
}
}  // namespace

int composite_mip_levels(QSize size) {
    // A 1920x1080 target could have 11 levels and gets 7; a 40x20 one keeps its full 6.
    return std::min(full_mip_levels(size), 7);
}

namespace {
constexpr auto kFragment = QRhiShaderResourceBinding::FragmentStage;

// Members are destroyed in reverse order, so the pass descriptor and the target go before the
// texture they refer to.
struct MippedTarget {
    std::unique_ptr<QRhiTexture> texture;
    std::unique_ptr<QRhiTextureRenderTarget> target;
    std::unique_ptr<QRhiRenderPassDescriptor> pass;
};
MippedTarget mipped_render_texture(QRhi* rhi, QSize size, int levels, const char* label) {
    MippedTarget t;
    // UsedAsTransferSource is what lets the picture be copied or read back later.
    QRhiTexture::Flags flags =
        QRhiTexture::RenderTarget | QRhiTexture::sRGB | QRhiTexture::UsedAsTransferSource;
    if (levels > 1) flags |= QRhiTexture::MipMapped;
    t.texture.reset(rhi->newTexture(QRhiTexture::RGBA8, size, 1, flags));
    t.texture->setName(label);
    t.texture->create();
    t.target.reset(rhi->newTextureRenderTarget({QRhiColorAttachment(t.texture.get())}));
    // QRhi needs the descriptor set on the target before create(), and it can only be made from
    // the target's attachments.
    t.pass.reset(t.target->newCompatibleRenderPassDescriptor());
    t.target->setRenderPassDescriptor(t.pass.get());
    t.target->create();
    return t;
}
}  // namespace

CompositeTarget::CompositeTarget(ProgramPreviewPipeline& pipeline, QSize size) : size_(size) {
    QRhi* rhi = pipeline.rhi();
    levels_ = composite_mip_levels(size);
    // Halving rounds down but stops at 1, so a 101x1 composite gets a 50x1 bloom texture and not
    // an empty one.
    bloom_size_ = QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2));
    bloom_levels_ = composite_mip_levels(bloom_size_);
    auto composite = mipped_render_texture(rhi, size, levels_, "iced_composite_target");
    composite_ = std::move(composite.texture);
    composite_target_ = std::move(composite.target);
    composite_pass_ = std::move(composite.pass);
    auto bloom = mipped_render_texture(rhi, bloom_size_, bloom_levels_, "iced_bloom_chain");
    bloom_ = std::move(bloom.texture);
    bloom_target_ = std::move(bloom.target);
    bloom_pass_ = std::move(bloom.pass);
    composite_mips_ = pipeline.composite_mips(QRhiTexture::RGBA8, true, MipKind::Box)
                          ->build_scaffold(composite_.get(), levels_);
    bloom_mips_ = pipeline.composite_mips(QRhiTexture::RGBA8, true, MipKind::Quad)
                      ->build_scaffold(bloom_.get(), bloom_levels_);
    post_uniforms_.reset(
        rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, OUTPUT_POST_BYTES));
    post_uniforms_->setName("iced_output_post_uniforms");
    post_uniforms_->create();
    post_bindings_.reset(rhi->newShaderResourceBindings());
    post_bindings_->setBindings(
        {QRhiShaderResourceBinding::sampledTexture(0, kFragment, composite_.get(),
                                                   pipeline.sampler_for(composite_.get())),
         QRhiShaderResourceBinding::uniformBuffer(2, kFragment, post_uniforms_.get()),
         QRhiShaderResourceBinding::sampledTexture(3, kFragment, bloom_.get(),
                                                   pipeline.sampler_for(bloom_.get()))});
    post_bindings_->setName("iced_output_post_bind_group");
    post_bindings_->create();
    // The bright pass renders into bloom_, which therefore can't be sampled at the same time. The
    // dummy texture fills binding 3 in its place.
    bright_bindings_.reset(rhi->newShaderResourceBindings());
    bright_bindings_->setBindings(
        {QRhiShaderResourceBinding::sampledTexture(0, kFragment, composite_.get(),
                                                   pipeline.sampler_for(composite_.get())),
         QRhiShaderResourceBinding::uniformBuffer(2, kFragment, post_uniforms_.get()),
         QRhiShaderResourceBinding::sampledTexture(
             3, kFragment, pipeline.dummy_texture(),
             pipeline.sampler_for(pipeline.dummy_texture()))});
    bright_bindings_->setName("iced_bright_pass_bind_group");
    bright_bindings_->create();
    // A dynamic buffer has one content per frame, so the scaled view needs its own buffer to
    // differ from a full-size draw in the same frame.
    scaled_uniforms_.reset(
        rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, OUTPUT_POST_BYTES));
    scaled_uniforms_->setName("iced_output_post_scaled_uniforms");
    scaled_uniforms_->create();
    scaled_bindings_.reset(rhi->newShaderResourceBindings());
    scaled_bindings_->setBindings(
        {QRhiShaderResourceBinding::sampledTexture(0, kFragment, composite_.get(),
                                                   pipeline.sampler_for(composite_.get())),
         QRhiShaderResourceBinding::uniformBuffer(2, kFragment, scaled_uniforms_.get()),
         QRhiShaderResourceBinding::sampledTexture(3, kFragment, bloom_.get(),
                                                   pipeline.sampler_for(bloom_.get()))});
    scaled_bindings_->setName("iced_output_post_scaled_bind_group");
    scaled_bindings_->create();
    spec_.pass = composite_pass_.get();
    spec_.encodes_srgb = pipeline.caps().srgb_render_targets;
    bloom_spec_.pass = bloom_pass_.get();
    bloom_spec_.encodes_srgb = pipeline.caps().srgb_render_targets;
    valid_ = composite_ && bloom_;
}

void CompositeTarget::render(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline,
                             InstanceResources& instance, QRhiResourceUpdateBatch* updates,
                             int mip_levels) {
    // Passing the updates here uploads them before the pass starts, in time for the draw inside
    // it.
    cb->beginPass(composite_target_.get(), Qt::transparent, {1.0f, 0}, updates);
    pipeline.draw_strip(cb, pipeline.composite_for_frame(spec_, instance), instance.bindings.get(),
                        size_);
    cb->endPass();
    picture_generation_ = next_picture_generation();
    // Only level 0 matches the new picture now. This must be reset before ensure_mips(), which
    // would otherwise take the old levels for current and return early.
    mips_ready_ = 1;
    bloom_fresh = false;
    ensure_mips(cb, pipeline, mip_levels);
}

void CompositeTarget::ensure_mips(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline,
                                  int mip_levels) {
    // With 7 levels, a request for 0 becomes 1 and one for 9 becomes 7. After a render with 3,
    // asking for 2 does nothing and asking for 5 generates again.
    const int levels = std::clamp(mip_levels, 1, levels_);
    if (levels <= mips_ready_ || !composite_mips_) return;
    pipeline.composite_mips(QRhiTexture::RGBA8, true, MipKind::Box)
        ->generate(cb, *composite_mips_, levels);
    picture_generation_ = next_picture_generation();
    mips_ready_ = levels;
}

// Fills floats 0 to 7 of the record: blur, bloom, last composite level, last bloom level, texel
// width and height, and two zeros. At 1920x1080 both last levels are 6 and the texel is 1/1920 by
// 1/1080. A block given to set_mask_block() reaches the GPU only through the next call here.
void CompositeTarget::write_effects(QRhiResourceUpdateBatch* batch, float blur, float bloom) {
    const float amounts[8] = {std::clamp(blur, 0.0f, 1.0f),
                              std::clamp(bloom, 0.0f, 1.0f),
                              float(levels_ - 1),
                              float(bloom_levels_ - 1),
                              1.0f / float(size_.width()),
                              1.0f / float(size_.height()),
                              0,
                              0};
    std::memcpy(post_bytes_.data(), amounts, 32);
    std::memcpy(post_bytes_.data() + 32, mask_block_.data(), mask_block_.size());
    batch->updateDynamicBuffer(post_uniforms_.get(), 0, OUTPUT_POST_BYTES, post_bytes_.data());
}

// Begins its own pass, so it must be called outside any other. The bright pass binds
// post_uniforms_, so the batch from write_effects() has to be submitted by then. New effect
// amounts alone don't clear bloom_fresh; a render does.
void CompositeTarget::refresh_bloom(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline) {
    if (bloom_fresh) return;
    cb->beginPass(bloom_target_.get(), Qt::transparent, {1.0f, 0});
    pipeline.draw_strip(cb, pipeline.bright_pass_pipeline(bloom_spec_), bright_bindings_.get(),
                        bloom_size_);
    cb->endPass();
    if (bloom_mips_) {
        pipeline.composite_mips(QRhiTexture::RGBA8, true, MipKind::Quad)
            ->generate(cb, *bloom_mips_, bloom_levels_);
    }
    // The post pass samples the bloom chain, so a rebuilt chain counts as a changed picture.
    picture_generation_ = next_picture_generation();
    bloom_fresh = true;
}

void CompositeTarget::write_scaled(QRhiResourceUpdateBatch* batch, float lod) {
    // Works on a copy, so the full-size record keeps its zero in texel.z.
    OutputPostBytes bytes = post_bytes_;
    // texel.z: the finest level the scaled view reads.
    const float finest = std::clamp(lod, 0.0f, float(std::max(mips_ready_ - 1, 0)));
    // Byte 24 is the seventh float. The limit is the deepest level filled so far: with 3 levels
    // ready, a lod of 5 becomes 2. Call ensure_mips() first if a deeper level is wanted. The inner
    // max keeps the upper bound from falling below 0 before the first render, which std::clamp
    // doesn't allow.
    std::memcpy(bytes.data() + 24, &finest, sizeof(finest));
    batch->updateDynamicBuffer(scaled_uniforms_.get(), 0, OUTPUT_POST_BYTES, bytes.data());
    scaled_bytes_ = bytes;
}

// Uses the full post pipeline even when the amounts are zero, unlike draw_post().
void CompositeTarget::draw_scaled(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline,
                                  const TargetSpec& target, QSize target_size) {
    pipeline.draw_strip(cb, pipeline.output_post_pipeline(target), scaled_bindings_.get(),
                        target_size);
}

// Decides from the CPU copy of the last written record, not from the GPU buffer. Before the first
// write_effects() that copy is all zero and the answer is true. The small thresholds treat a blur
// of 0.0005 as none, while 0.01 needs the real pass.
bool CompositeTarget::post_adds_nothing() const {
    float amounts[2], flags[4], mask_params[4];
    std::memcpy(amounts, post_bytes_.data(), sizeof(amounts));
    std::memcpy(flags, post_bytes_.data() + 48, sizeof(flags));
    // The first output mask's record: its bounds, then its parameters (x: on).
    std::memcpy(mask_params, post_bytes_.data() + 64 + 16, sizeof(mask_params));
    return amounts[0] <= 0.001f && amounts[1] <= 0.001f && flags[2] <= 0.5f &&
           mask_params[0] < 0.5f;
}

void CompositeTarget::draw_post(QRhiCommandBuffer* cb, ProgramPreviewPipeline& pipeline,
                                const TargetSpec& target, QSize target_size) {
    QRhiGraphicsPipeline* post =
        post_adds_nothing() ? pipeline.output_copy_pipeline(target) : nullptr;
    // Reached with null either because there are effects to apply or because no copy pipeline was
    // returned; the full pass serves both cases. Both pipelines draw with post_bindings_, so their
    // layouts must stay compatible with it.
    if (!post) post = pipeline.output_post_pipeline(target);
    pipeline.draw_strip(cb, post, post_bindings_.get(), target_size);
}

}  // namespace vantrel::render::gpu
