#pragma once
// The compositor as the render host drives it, once per frame: prepare every
// view (frame slots read once per frame, layer textures, uniforms, bindings,
// the offscreen composite), draw each into its target, then trim idle
// resources. Render thread only; nothing here is locked.

#include <QtGui/private/qrhi_p.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/time.h"
#include "render/gpu/composite_target.h"
#include "render/gpu/layer_textures.h"
#include "render/gpu/program_pipeline.h"
#include "render/program/clip_fade_target.h"
#include "render/program/materializer.h"
#include "render/program/render_feedback.h"

namespace vantrel::render::gpu::vulkan {
class VulkanStagingBuffers;
}

namespace vantrel::render::gpu {

using program::ProgramPreviewKind;
using program::ProgramPreviewLayerInput;
using program::ProgramPreviewProgram;
using program::ProgramPreviewSurface;
using program::ProgramUniformView;

struct ProgramPreviewInstanceKey {
    std::array<ProgramTextureSlotKey, 4> layer_slots{};
    std::array<ProgramTextureSlotKey, 4> fade_slots{};
    uint8_t mesh_active = 0;
    ProgramPreviewKind kind = ProgramPreviewKind::ProgramOutput;
    ProgramPreviewSurface surface = ProgramPreviewSurface::Control;
    auto operator<=>(const ProgramPreviewInstanceKey&) const = default;
};

// The frame taken from each decoder slot in the current frame, compared by
// slot identity; emptied by every trim.
class PreparedFrames {
  public:
    // The recorded frame, or the slot's current one (recorded now).
    std::optional<program::LayerPicture> take(const program::LayerFrameSlot& slot);
    // Only what a prepare recorded; a slot no prepare read has no frame.
    std::optional<program::LayerPicture> recorded(const program::LayerFrameSlot& slot) const;
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

  private:
    std::vector<std::pair<program::LayerFrameSlot, std::optional<program::LayerPicture>>> entries_;
};

// One view as prepared and drawn this frame.
struct ViewFrame {
    const ProgramPreviewProgram* program = nullptr;
    std::array<float, 2> bounds{1, 1};
    float scale = 1.0f;
};

// While the capture's cadence trace records: the frame each layer of a program
// handed to the renderer shows, as it was selected ("select_program" for the
// program, "select_source" for a source preview). Called where the program is
// handed over, before the render thread prepares it.
void record_selected_frames(const ProgramPreviewProgram& program);

class GpuSourceImporter;

class ProgramRenderer {
  public:
    explicit ProgramRenderer(GpuDevice& device);
    ~ProgramRenderer();

    ProgramPreviewPipeline& pipeline() { return *pipeline_; }
    GpuTextureCache& textures() { return cache_; }
    PreparedFrames& prepared_frames() { return prepared_; }
    size_t instance_count() const { return instances_.size(); }
    const CompositeTarget* composite_target(ProgramPreviewSurface surface) const {
        auto it = composites_.find(surface);
        return it == composites_.end() ? nullptr : it->second.get();
    }

    // Before the view's pass: uploads, uniforms, bindings and, when the view
    // needs one, the offscreen composite with its bloom chain. A layer whose
    // texture cannot be made is left out of the view for the frame. False
    // when the view could not be prepared this frame.
    bool prepare(QRhiCommandBuffer* cb, const ViewFrame& view, const TargetSpec& target);
    // Of the layers the last prepared view's program names, how many had a
    // picture to draw (a clip's decoder may not have given its first yet).
    std::pair<size_t, size_t> prepared_layer_pictures() const { return prepared_layer_pictures_; }
    // Once per pass over the views: lets go of GPU-source imports no frame in flight uses.
    void frame_begun();
    // Inside the view's pass on its target.
    void draw(QRhiCommandBuffer* cb, const ViewFrame& view, const TargetSpec& target, QSize size);
    // After prepare, before the pass of an offscreen view: true when the view
    // would draw exactly the picture it drew into `target` last time (the
    // same composite picture and post record, or the same instance with no
    // texture written since), so its pass and read-back can be left out.
    bool repeats_last_picture(const ViewFrame& view, const void* target, QSize size);
    uint64_t picture_repeats() const { return picture_repeats_; }
    // Before a window view's frame is begun (its slots are then read for the
    // frame, as prepare reads them): true when the window would present the
    // picture it last presented into `target`, at `size` and under the same
    // overlay, with nothing it draws from changed since. No frame is then
    // begun for it: the swapchain keeps showing that picture. Its resources
    // count as used for the frame's trim.
    bool window_repeats(const ViewFrame& view, const void* target, QSize size, const void* overlay);
    // The window presented what it prepared after the last window_repeats.
    void window_presented(const void* target);
    // The window's next frame is drawn whatever it shows (its pixels were lost).
    void forget_window(const void* target) { presented_windows_.erase(target); }
    // Window frames left unbegun because they would have repeated the last present.
    uint64_t window_repeat_count() const { return window_repeats_; }
    // Benches compare against drawing every picture.
    void set_picture_repeats(bool on) { picture_repeats_on_ = on; }
    // Once per frame, after every view was drawn.
    void trim(base::Instant now);
    // The output window took the frame last drawn for it: while perf logging
    // is on, each layer's frame counts as fresh, repeated, skipped or rewound
    // ("presented_frame.layer.N.*"), so a long run shows its frame pacing.
    void output_presented();
    // HAP planes the staging ring holds are then copied from its buffers.
    void set_staging(vulkan::VulkanStagingBuffers* buffers) { staging_ = buffers; }
    // Once per frame, before the views are prepared: when the output window's
    // program and the Output Monitor's would give the same picture, the
    // output composites offscreen and the monitor draws a scaled read of that
    // composite (the output must then be prepared first). `monitor_size` is
    // the monitor's target size; either view may be null.
    void plan_monitor(const ViewFrame* output, const ViewFrame* monitor, QSize monitor_size);
    // When the monitor reads the output's composite: by default only when
    // that draws fewer pixels than the monitor's own composite would (on a
    // software rasterizer a pass costs about its pixels).
    enum class MonitorSharing : uint8_t { WhenCheaper, Always, Never };
    void set_monitor_sharing(MonitorSharing sharing) { monitor_sharing_ = sharing; }
    // Once per frame, before the views are drawn: whose present starts a clip
    // fade's clock. The output's, when a window of it draws the layers this
    // frame (not frozen, blacked out or showing the black level); else the
    // control window's.
    void plan_fade_witness(ProgramPreviewSurface surface) { fade_witness_ = surface; }
    // After the frame of the view last drawn ended: when it was presented,
    // the clip fades it drew with their own programs for the first time are
    // stamped as shown now (their clocks run from here) and the loop is woken.
    void view_presented(bool presented);
    // The planned monitor, until the frame's trim.
    const ProgramPreviewProgram* shared_monitor() const { return monitor_program_; }
    // Composite passes into a composite target so far, and how many of them
    // were skipped because nothing they draw from had changed.
    uint64_t composite_renders() const { return composite_renders_; }
    // Program views composited straight into their own target.
    uint64_t direct_composites() const { return direct_composites_; }
    uint64_t composite_reuses() const { return composite_reuses_; }

  private:
    struct Resolved {
        std::vector<ProgramPreviewLayerInput> layers;
        program::ProgramUniformView uniforms;
    };
    Resolved resolve(const ViewFrame& view, const program::SlotSampler& sample) const;
    struct ViewPicture;
    std::optional<ViewPicture> picture_of(const ViewFrame& view,
                                          const ProgramPreviewInstanceKey& key, bool shared,
                                          bool ready) const;
    // `draws_into`: the target the instance will draw into, when known (a
    // software device then draws ahead the mixes of looks its layers showed).
    bool prepare_instance(QRhiCommandBuffer* cb, const ViewFrame& view, const Resolved& r,
                          const ProgramPreviewInstanceKey& key, const TargetSpec* draws_into);
    ProgramTexturePrepareOutcome prepare_texture(UploadContext& ctx,
                                                 const program::ProgramShaderImageSource& image,
                                                 const ShaderImageKey& key,
                                                 const std::function<uint32_t(int)>& wanted,
                                                 bool single_level);
    bool prepare_outgoing_textures(UploadContext& ctx, const Resolved& r);
    bool render_clip_fades(QRhiCommandBuffer* cb, const Resolved& r);
    bool render_clip_fade(QRhiCommandBuffer* cb, const ProgramPreviewLayerInput& layer);
    ProgramTexturePrepareOutcome prepare_layer_texture(UploadContext& ctx,
                                                       const ProgramPreviewLayerInput& layer,
                                                       const ProgramUniformView& uniforms);
    ProgramPreviewInstanceKey instance_key(const ViewFrame& view, const Resolved& r) const;
    // The program layers (one bit each) whose deck layer may start a clip fade.
    static uint32_t clip_fade_layers(const ProgramPreviewProgram& p, const Resolved& r);
    // The textures a view's composite binds; the layers of `may_fade` (one
    // bit per program layer) also bind their deck layer's clip-fade target,
    // or the pipeline's stand-in for one while they do not fade.
    bool bound_layers(const ViewFrame& view, const Resolved& r, uint32_t may_fade,
                      std::array<BoundLayer, 4>& bound) const;
    // Ahead of a clip fade on a layer that may fade, once for each kind of
    // picture it shows: the fade's prepass over that picture and the mips of
    // its target, so that the fade's first frame builds no code for them.
    void warm_clip_fades(QRhiCommandBuffer* cb, const ViewFrame& view, const Resolved& r);
    std::set<std::string> fade_kinds_warmed_;
    // The image key of the texture the cache holds for this key's slot.
    std::optional<ShaderImageKey> cached_key(const ShaderImageKey& key) const;
    void count_output_frames(
        const ProgramPreviewProgram& p, std::span<const ProgramPreviewLayerInput> layers,
        const std::function<std::optional<ShaderImageKey>(const ShaderImageKey&)>& key_of);
    bool composite_demanded(const ViewFrame& view) const;
    bool monitor_reads_output(const ViewFrame& view) const;
    int composite_mips_wanted(const ViewFrame& view) const;
    void count_write(ProgramTexturePrepareOutcome outcome);
    bool replaces_composite(const ViewFrame& view) const;
    void prepare_composite(QRhiCommandBuffer* cb, const ViewFrame& view, const Resolved& r,
                           bool ready, const TargetSpec& target);

    std::unique_ptr<ProgramPreviewPipeline> pipeline_;
    vulkan::VulkanStagingBuffers* staging_ = nullptr;
    std::unique_ptr<GpuSourceImporter> gpu_sources_;
    GpuTextureCache cache_;
    PreparedFrames prepared_;
    // The texture slots whose picture could not be prepared this frame: every
    // view leaves those layers out until the trim, so prepare and draw agree.
    std::set<ProgramTextureSlotKey> undrawable_;
    std::map<ProgramPreviewInstanceKey, InstanceResources> instances_;
    std::set<ProgramPreviewInstanceKey> used_instances_;
    std::map<ProgramPreviewInstanceKey, uint8_t> idle_instances_;
    std::set<ProgramTextureSlotKey> used_slots_;
    std::map<ProgramTextureSlotKey, uint8_t> idle_slots_;
    std::array<std::optional<ProgramTextureSlotKey>, 4> last_layer_slot_;
    std::map<ProgramPreviewSurface, std::unique_ptr<CompositeTarget>> composites_;
    // What each surface's composite target was last rendered from.
    struct RenderedComposite {
        ProgramPreviewInstanceKey key;
        uint64_t content_epoch = 0;
    };
    std::map<ProgramPreviewSurface, RenderedComposite> composite_keys_;
    // The Output Monitor's share of the output composite (plan_monitor).
    const ProgramPreviewProgram* monitor_program_ = nullptr;
    MonitorSharing monitor_sharing_ = MonitorSharing::WhenCheaper;
    uint64_t monitor_mip_pixels(const Resolved& output, const Resolved& monitor) const;
    float monitor_lod_ = 0.0f;
    uint64_t frame_ = 0;
    uint64_t output_composite_frame_ = 0;
    bool monitor_prepared_shared_ = false;
    // Whether the last prepare_instance kept its bindings and uniforms as they were.
    bool last_instance_hit_ = false;
    // Advances with every texture write, mesh-warp map and clip-fade render.
    uint64_t content_epoch_ = 0;
    uint64_t composite_renders_ = 0;
    uint64_t composite_reuses_ = 0;
    uint64_t direct_composites_ = 0;
    // What an offscreen view drew last, per target: the composite picture it
    // read (its generation and post record), or the instance and the content
    // epoch it composited from.
    struct ViewPicture {
        const CompositeTarget* composite = nullptr;
        uint64_t generation = 0;
        OutputPostBytes post{};
        std::optional<ProgramPreviewInstanceKey> instance;
        ProgramUniformBytes uniforms{};
        uint64_t content_epoch = 0;
        QSize size;
        bool operator==(const ViewPicture&) const = default;
    };
    // The picture the view just prepared would draw; none when that is not known.
    std::optional<ViewPicture> prepared_picture_;
    std::pair<size_t, size_t> prepared_layer_pictures_{0, 0};
    // The fades of the view being drawn whose first frame on screen this is.
    using FadeShows = std::vector<std::shared_ptr<program::ClipFadeShown>>;
    static FadeShows fades_not_yet_shown(std::span<const ProgramPreviewLayerInput> layers);
    void note_fades_drawn(const ProgramPreviewProgram& p, const FadeShows& fades);
    ProgramPreviewSurface fade_witness_ = ProgramPreviewSurface::Output;
    FadeShows drawn_fades_;
    // Per surface: the fades its composite target holds with their own programs.
    std::map<ProgramPreviewSurface, FadeShows> composite_fades_;
    // Every view of one frame renders its moving looks at the same instant.
    base::Instant frame_instant_ = base::Instant::now();
    std::map<const void*, ViewPicture> drawn_pictures_;
    // What a window view presented last: every input its composite and post
    // pass read, and the content epoch its textures were written at.
    struct WindowPicture {
        ProgramPreviewInstanceKey key;
        std::vector<ShaderImageKey> images;
        std::vector<float> weights;
        std::vector<const void*> meshes;
        ProgramUniformBytes uniforms{};
        program::Vec4 overall_flags{};
        std::array<std::byte, sizeof(ProgramPreviewProgram::output_masks)> masks{};
        std::array<float, 2> effects{};
        std::optional<uint64_t> freeze_epoch;
        uint64_t override_revision = 0;
        uint64_t content_epoch = 0;
        QSize size;
        const void* overlay = nullptr;
        bool operator==(const WindowPicture&) const = default;
    };
    void keep_window_resources(const Resolved& r, const ProgramPreviewInstanceKey& key,
                               ProgramPreviewSurface surface);
    std::map<const void*, WindowPicture> presented_windows_;
    std::optional<std::pair<const void*, WindowPicture>> pending_window_;
    uint64_t window_repeats_ = 0;
    uint64_t picture_repeats_ = 0;
    bool picture_repeats_on_ = true;
    program::PresentedCadence output_cadence_;

    // Mesh-warp UV maps per surface: each warped layer's mesh rasterised with
    // 4x multisampling into a map the composite reads the undeformed point from.
    struct UvMapState {
        std::unique_ptr<QRhiTexture> map;
        std::unique_ptr<QRhiTextureRenderTarget> target;
        std::unique_ptr<QRhiRenderPassDescriptor> pass;
        std::unique_ptr<QRhiBuffer> vertices;
        std::shared_ptr<const program::MeshWarpVertices> list;
        QSize size;
    };
    struct MeshTargets {
        base::Instant last_use;
        // Used by a prepare since the last trim: kept however long that frame took.
        bool used = false;
        std::array<std::optional<UvMapState>, 4> maps;
        std::unique_ptr<QRhiTexture> scratch;
    };
    void run_mesh_prepass(QRhiCommandBuffer* cb, const ViewFrame& view, const Resolved& r);

    // One deck layer's flattened outgoing pictures (Σ weight × picture).
    struct FrameResources {
        std::unique_ptr<QRhiBuffer> uniforms;
        std::unique_ptr<QRhiShaderResourceBindings> bindings;
    };
    struct ClipFadeTarget {
        program::ClipFadeTargetPlan plan;
        std::unique_ptr<QRhiTexture> texture;
        std::unique_ptr<QRhiTextureRenderTarget> target;
        std::unique_ptr<QRhiRenderPassDescriptor> pass;
        std::unique_ptr<MipChainScaffold> mips;
        std::optional<program::ClipFadeSignature> rendered;
        std::vector<FrameResources> frame_resources;
        bool used = false;
    };
    std::array<std::unique_ptr<ClipFadeTarget>, 4> clip_fades_;
    uint64_t clip_fade_renders_ = 0;

  public:
    // The clip-fade target of a deck layer (tests) and how often one was drawn.
    const QRhiTexture* clip_fade_texture(size_t deck) const {
        return deck < 4 && clip_fades_[deck] ? clip_fades_[deck]->texture.get() : nullptr;
    }
    uint64_t clip_fade_renders() const { return clip_fade_renders_; }
    // Set once the device failed to make the multisampled UV map: from then on
    // warped layers are drawn unwarped rather than not at all.
    bool mesh_warp_unsupported() const { return mesh_warp_unsupported_; }
    std::map<ProgramPreviewSurface, MeshTargets> mesh_targets_;

  private:
    bool mesh_warp_unsupported_ = false;
};

}  // namespace vantrel::render::gpu
