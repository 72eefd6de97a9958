#pragma once
// The compositor's device-wide GPU state: the composite, output post, bright
// pass and mesh-warp programs, the shared sampler, the mip generators, the
// dummy texture and the per-view instance resources (uniform buffer and
// bindings). Used on the render thread only.

#include <QtGui/private/qrhi_p.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "render/gpu/composite_bakery.h"
#include "render/gpu/draw_ledger.h"
#include "render/gpu/gpu_device.h"
#include "render/gpu/layer_textures.h"
#include "render/gpu/mip_generator.h"
#include "render/gpu/vulkan/gpu_pass_timer.h"
#include "render/program/composite_variant.h"
#include "render/program/program_uniforms.h"

namespace vantrel::render::gpu {

inline constexpr size_t PROGRAM_UNIFORMS_BYTES = 4144;
inline constexpr size_t OUTPUT_POST_BYTES = 704;
// Mesh-warp passes one prepass times on the GPU.
inline constexpr uint32_t MESH_PREPASS_TIMED_PASSES = 4;
using ProgramUniformBytes = std::array<std::byte, PROGRAM_UNIFORMS_BYTES>;
using OutputPostBytes = std::array<std::byte, OUTPUT_POST_BYTES>;

// What a pipeline needs to know of the target it draws into.
struct TargetSpec {
    QRhiRenderPassDescriptor* pass = nullptr;
    QRhiTexture::Format format = QRhiTexture::RGBA8;
    // The target encodes linear values to sRGB on write; otherwise the shader does.
    bool encodes_srgb = true;
    // A GL window's framebuffer has row 0 at the bottom; textures never do.
    bool window_y_up = false;
    int sample_count = 1;
    bool operator<(const TargetSpec& o) const;
};

// One layer as the composite pass binds it.
struct BoundLayer {
    QRhiTexture* colour = nullptr;
    QRhiTexture* second = nullptr;
    QRhiTexture* uv_map = nullptr;
    QRhiTexture* outgoing = nullptr;
    std::optional<uint64_t> identity;  // the cache's generation of the colour texture
    // A texture of the kind the layer's fade would bind for its outgoing
    // picture, whether it fades or not (a fade target's kind follows the picture).
    QRhiTexture* fade_kind = nullptr;
};

struct InstanceResources {
    std::unique_ptr<QRhiBuffer> uniforms;
    std::unique_ptr<QRhiShaderResourceBindings> bindings;
    std::array<std::optional<uint64_t>, 4> identities;
    ProgramUniformBytes written{};
    // The paths the written record reaches (for a specialised program).
    program::CompositeVariant variant;
    // The layers the variant keeps the fade's path for.
    uint32_t may_fade = 0;

    // The variant draws no layer and the bindings hold the stand-in only.
    bool blank = false;
};

// Whether composites draw with programs specialised to their uniform record.
// Auto: on software rasterizers only, where the general program's untaken
// branches cost as much as the taken ones. Vulkan devices only.
// Background: a hardware device's way on any device (tests on a software
// one): a record draws with the general program until its own, compiled and
// built between frames, is there.
enum class CompositeSpecialisation : uint8_t { Auto, Always, Never, Background };

enum class InstanceUpdate : uint8_t { Hit, HitUniformWrite, Created };

class ProgramPreviewPipeline {
  public:
    // Builds every program for the device's texture targets and the mip
    // generators, so the first frame compiles nothing.
    explicit ProgramPreviewPipeline(GpuDevice& device);
    ~ProgramPreviewPipeline();

    QRhi* rhi() const { return rhi_; }
    const DeviceCapabilities& caps() const { return caps_; }
    QRhiSampler* sampler() const { return sampler_.get(); }
    // The sampler for `texture`: without a mip filter when it has one level,
    // since OpenGL treats a one-level texture under a mip filter as incomplete
    // and samples it as opaque black.
    QRhiSampler* sampler_for(const QRhiTexture* texture) const;
    QRhiTexture* dummy_texture() const { return dummy_.get(); }
    const LayerMipGenerators& layer_mips() const { return layer_mips_; }
    MipGenerator* composite_mips(QRhiTexture::Format format, bool srgb, MipKind kind);

    // The general program, or with a variant on a specialising device the
    // program specialised to it (built on first use; the general one when
    // that fails).
    // `bindings`: what the frame binds, so that a software device draws the
    // new program once as that frame will before the frame gets it.
    QRhiGraphicsPipeline* composite_pipeline(const TargetSpec& target,
                                             const program::CompositeVariant* variant = nullptr,
                                             const QRhiShaderResourceBindings* bindings = nullptr,
                                             const ProgramUniformBytes* uniforms = nullptr);
    // The program a frame draws `instance` with. On a software device a look
    // whose program is not built yet is drawn with the program last drawn
    // into this kind of target for the same layers sampled the same way,
    // while the new one is made off the render thread: what that draws is the
    // layers' previous look. Otherwise as composite_pipeline.
    QRhiGraphicsPipeline* composite_for_frame(const TargetSpec& target,
                                              const InstanceResources& instance);
    // Whether the last composite_for_frame gave the previous look's program
    // rather than the instance's own.
    bool last_stood_in() const { return stood_in_; }
    // Whether programs asked for are still being made (the views redraw until they are).
    bool specialising() const {
        return bakery_ && !bake_failed_ &&
               (!waiting_.empty() ||
                std::ranges::any_of(first_draws_, [](const auto& d) { return !d.second; }));
    }
    // Between frames: builds up to `at_most` of the specialised pipelines
    // whose programs finished compiling (on their own thread); true when any was.
    bool adopt_specialised(size_t at_most);
    // Waits for every asked-for specialised program and builds its pipeline
    // (benches and tests that compare the two programs).
    void finish_specialising();
    // Blackout's and the black level's programs, built and drawn once into
    // each kind of target the output draws them in (a software device builds
    // a program's code at its first draw, while the output waits), outside
    // any frame; false when that was done before or is not needed here.
    bool warm_layerless();
    // Benches: whether the bake thread draws each new program once on its
    // own device before the frames get it (on where the device allows it).
    void set_draws_ahead(bool on) {
        if (bakery_) bakery_->set_draws_first(on);
    }
    void set_specialisation(CompositeSpecialisation mode);
    bool specialises() const { return specialises_; }
    // Whether the output composites into a texture of the offscreen views'
    // kind (RGBA8) and draws only the post pass into its window (BGRA8): on a
    // software device each program is built, and built again at its first
    // draw, for every kind of target, while the output waits; with one kind,
    // a look the control window's preview and the output both show is built
    // once for the two of them.
    bool composites_offscreen_kind() const {
        return specialises_ && builds_in_frame() && bakery_ && !bake_failed_;
    }
    size_t specialised_count() const { return specialised_.size(); }
    // The specialised pipelines whose creation ran on the bakery's thread.
    int pipelines_created_ahead() const { return created_ahead_; }
    // Between frames: drops the specialised pipelines least recently used
    // beyond `keep`.
    void trim_specialised(size_t keep);
    // Before the view's pass, on a software device: once `instance`'s layers
    // show a look (program paths and bound texture kinds) a layer has not
    // shown before on this kind of target, builds and draws the programs of
    // every mix of looks the layers have shown, `COMBINATIONS_AT_ONCE` a call
    // (the output presents between them), so that a later mix neither builds
    // a program while the output waits nor grows the memory the show holds.
    // Returns how many it drew.
    size_t warm_combinations(QRhiCommandBuffer* cb, const TargetSpec& target,
                             const InstanceResources& instance,
                             const std::array<BoundLayer, 4>& layers);
    static constexpr size_t COMBINATIONS_AT_ONCE = 1;
    // A show whose layers have shown more mixes than this builds the rest as it meets them.
    static constexpr size_t COMBINATIONS_AHEAD = 32;
    QRhiGraphicsPipeline* output_post_pipeline(const TargetSpec& target);
    // The post pass of a composite with nothing to add: a plain copy.
    QRhiGraphicsPipeline* output_copy_pipeline(const TargetSpec& target);
    QRhiGraphicsPipeline* bright_pass_pipeline(const TargetSpec& target);
    QRhiGraphicsPipeline* clip_fade_pipeline(const TargetSpec& target);
    // Bound where a layer that may fade reads its outgoing picture while it
    // does not fade: a texture of the kind its fade's target would be (RGBA8
    // sRGB, with or without mips, sides powers of two or not), so that a
    // software device's code for the draw, built for the bound kinds, serves
    // the fade's frames too.
    QRhiTexture* fade_stand_in(bool mipped, bool power_of_two) const {
        return fade_stand_ins_[(mipped ? 2 : 0) + (power_of_two ? 1 : 0)].get();
    }
    QRhiGraphicsPipeline* mesh_warp_pipeline(QRhiRenderPassDescriptor* pass);
    // Null when the device writes no timestamps.
    vulkan::GpuPassTimer* pass_timer() const { return pass_timer_.get(); }
    // A premultiplied picture at binding 0 blended over the target.
    QRhiGraphicsPipeline* overlay_pipeline(const TargetSpec& target);
    QRhiShaderResourceBindings* overlay_layout() const { return overlay_layout_.get(); }

    QRhiShaderResourceBindings* composite_layout() const { return composite_layout_.get(); }
    QRhiShaderResourceBindings* post_layout() const { return post_layout_.get(); }

    // Brings one view's instance resources up to date: reused while the bound
    // texture identities are the same and `rebuild` is clear, the uniform
    // buffer written only when its bytes changed. Uploads go into `batch`.
    // `may_fade`: the program layers whose variant keeps the fade's path.
    InstanceUpdate update_instance(InstanceResources& instance, bool exists,
                                   const std::array<BoundLayer, 4>& layers,
                                   const program::ProgramUniforms& uniforms, bool rebuild,
                                   QRhiResourceUpdateBatch* batch, uint32_t may_fade = 0);

    // A full-target draw of 4 strip vertices with the given bindings.
    void draw_strip(QRhiCommandBuffer* cb, QRhiGraphicsPipeline* pipeline,
                    QRhiShaderResourceBindings* bindings, QSize target_size);
    // The pipeline and bound-texture pairs this device has drawn (a software
    // device's; a hardware device builds no code at a draw).
    const DrawLedger& draws() const { return ledger_; }
    // Whether the warm-up built any pipeline this process (for the first draw's log).
    int pipelines_built() const { return pipelines_built_; }

    // One outgoing frame's bindings for the clip-fade prepass: the frame at
    // binding 0, its second plane (or itself) at 6, the dummy elsewhere.
    std::unique_ptr<QRhiShaderResourceBindings> new_clip_fade_bindings(QRhiBuffer* uniforms,
                                                                       QRhiTexture* frame,
                                                                       QRhiTexture* second);

  private:
    // Takes the bakery's finished programs, noting the draws made with them
    // off the output; true when a draw a frame waited for was among them.
    bool take_baked();
    // Whether a frame may draw `instance` with its own program: built, and
    // on a software device drawn once off the output with what it binds
    // (asked for when not).
    bool drawn_first_for(const TargetSpec& spec, const InstanceResources& instance);
    // The pipeline of every waiting target the compiled program serves;
    // false when none was built (a failed one turns specialising off).
    bool build_specialised(BakedProgram& b);
    // What the bakery creates a specialised pipeline for `spec` against (none
    // when it creates no pipelines or the target has no pass).
    std::optional<vulkan::NativeTarget> native_target(const TargetSpec& spec);
    // The specialised program for `spec` without waiting: null (and asked
    // for, behind what a frame waits for) while it is not built.
    QRhiGraphicsPipeline* specialised_or_ask(const TargetSpec& spec,
                                             const program::CompositeVariant& variant,
                                             const QRhiShaderResourceBindings& bindings);
    // What the bakery draws a new program once as, on its own device, for a
    // draw into `target` with `bindings` (none on a hardware device).
    std::optional<vulkan::WarmDraw> warm_draw(const TargetSpec& target,
                                              const QRhiShaderResourceBindings* bindings,
                                              const ProgramUniformBytes* uniforms = nullptr);
    // Builds and draws once the programs that draw no layer, for each target.
    void warm_layerless(const std::vector<std::pair<TargetSpec, QRhiRenderTarget*>>& targets);
    // The targets warm_layerless() has still to draw them into.
    std::vector<std::pair<TargetSpec, QRhiRenderTarget*>> layerless_targets_;
    enum class Blend : uint8_t { None, Over, Add };
    QRhiGraphicsPipeline* pipeline_for(
        std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>>& cache,
        const TargetSpec& target, const char* vertex, const char* fragment,
        const char* fragment_encode, QRhiShaderResourceBindings* layout, Blend blend);
    std::unique_ptr<QRhiShaderResourceBindings> new_composite_bindings(
        QRhiBuffer* uniforms, const std::array<BoundLayer, 4>& layers);
    // A pass compatible with every target of this format and sample count.
    QRhiRenderPassDescriptor* pass_for(const TargetSpec& target);

    QRhi* rhi_;
    DeviceCapabilities caps_;
    DrawLedger ledger_;
    std::unique_ptr<QRhiSampler> sampler_;
    std::unique_ptr<QRhiSampler> level_sampler_;
    std::unique_ptr<QRhiTexture> dummy_;
    std::array<std::unique_ptr<QRhiTexture>, 4> fade_stand_ins_;
    std::unique_ptr<QRhiBuffer> layout_uniforms_;
    std::unique_ptr<QRhiBuffer> layout_post_;
    std::unique_ptr<QRhiShaderResourceBindings> composite_layout_;
    std::unique_ptr<QRhiShaderResourceBindings> overlay_layout_;
    std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>> overlay_;
    std::unique_ptr<QRhiShaderResourceBindings> post_layout_;
    std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>> composite_;
    std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>> post_;
    std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>> copy_;
    std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>> bright_;
    std::map<TargetSpec, std::unique_ptr<QRhiGraphicsPipeline>> clip_fade_;
    std::unique_ptr<QRhiShaderResourceBindings> mesh_layout_;
    std::unique_ptr<QRhiGraphicsPipeline> mesh_warp_;
    std::map<std::tuple<int, bool, int>, std::unique_ptr<MipGenerator>> generators_;
    LayerMipGenerators layer_mips_;
    std::unique_ptr<vulkan::GpuPassTimer> pass_timer_;
    // Texture targets the warm-up builds for.
    std::unique_ptr<QRhiTexture> warm_texture_;
    std::unique_ptr<QRhiTextureRenderTarget> warm_target_;
    std::unique_ptr<QRhiRenderPassDescriptor> warm_pass_;
    int pipelines_built_ = 0;
    bool specialises_ = false;
    bool cpu_device_ = false;
    bool background_ = false;
    // A software device builds a program's code at its first draw, so a frame
    // takes a record's own program at once (the general one's first draw is
    // the longest build of all); a hardware device draws the general one meanwhile.
    bool builds_in_frame() const { return cpu_device_ && !background_; }
    struct Specialised {
        std::unique_ptr<QRhiGraphicsPipeline> pipeline;
        uint64_t last_use = 0;
    };
    std::map<std::pair<TargetSpec, program::CompositeVariant>, Specialised> specialised_;
    uint64_t use_clock_ = 0;
    bool bake_failed_ = false;
    int created_ahead_ = 0;
    bool stood_in_ = false;
    // The variant last drawn by a frame, by target and by the layers' count and sampling.
    using LayerShape = std::pair<uint32_t, std::array<uint32_t, 4>>;
    std::map<std::pair<TargetSpec, LayerShape>, program::CompositeVariant> last_drawn_;
    std::map<TargetSpec, vulkan::NativeTarget> native_targets_;
    struct WarmPass {
        std::unique_ptr<QRhiTexture> texture;
        std::unique_ptr<QRhiTextureRenderTarget> target;
        std::unique_ptr<QRhiRenderPassDescriptor> pass;
    };
    std::map<std::tuple<int, bool, int>, WarmPass> passes_;
    // What a software device builds a draw's code for, per bound texture.
    struct TextureKind {
        int format = 0;
        bool srgb = false, mipped = false, pot_width = false, pot_height = false;
        auto operator<=>(const TextureKind&) const = default;
    };
    static TextureKind kind_of(const QRhiTexture* texture);
    // One layer slot as a draw binds it: its program paths and the kinds of
    // its colour, second plane, UV map and outgoing textures.
    struct SlotLook {
        uint32_t sampling = 0, blend = 0, paths = 0;
        std::array<TextureKind, 4> kinds{};
        auto operator<=>(const SlotLook&) const = default;
    };
    // What each slot has shown, by target format, sRGB encoding, sample
    // count, layer count and overall paths: its pictures (a look without the
    // fade's path, with the outgoing kind its fade would bind) and, apart,
    // whether it kept the fade's path, since a layer that may fade next can
    // do so with any of its pictures.
    struct SlotHistory {
        std::set<SlotLook> pictures;
        std::set<bool> fades;
    };
    struct ShapeHistory {
        std::array<SlotHistory, 4> slots;
        // Mixes are left to draw ahead.
        bool pending = false;
    };
    std::map<std::tuple<int, bool, int, uint32_t, uint32_t>, ShapeHistory> looks_;
    QRhiTexture* stand_in(const TextureKind& kind);
    std::map<TextureKind, std::unique_ptr<QRhiTexture>> kind_stand_ins_;
    // Specialised programs asked for and not yet built, by target and variant.
    std::set<std::pair<TargetSpec, program::CompositeVariant>> waiting_;
    // Draws of built programs asked for off the output, by target, variant
    // and bound kinds; true once the bakery is done with them.
    std::map<std::tuple<TargetSpec, program::CompositeVariant, std::string>, bool> first_draws_;
    std::deque<BakedProgram> baked_;
    std::unique_ptr<CompositeBakery> bakery_;
};

}  // namespace vantrel::render::gpu
