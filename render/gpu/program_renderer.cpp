/*
 * Turns a view's program into GPU work. prepare() resolves the layers to this frame's pictures,
 * uploads them into a texture cache the views share, updates the view's uniforms and bindings and,
 * where wanted, renders an offscreen composite; draw() then records the strip or the post pass
 * into the target. A frame runs frame_begun(), plan_monitor(), prepare() and draw() for the views,
 * output before monitor, and trim() last. prepared_ pins the picture taken from each slot until
 * trim(), so the steps agree on it. content_epoch_ rises when something already drawn could look
 * different, which lets unchanged composites and windows be skipped. The used and idle sets tell
 * trim() what may go.
 */
#include "render/gpu/program_renderer.h"

#include "render/gpu/gpu_source_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/overloaded.h"
#include "base/perf/memory_telemetry.h"
#include "base/perf/perf.h"
#include "base/perf/runtime.h"
#include "base/runtime_wake.h"
#include "media/gpu/hap_staging.h"
#include "render/gpu/draw_ledger.h"
#include "render/gpu/mip_policy.h"
#include "render/gpu/vulkan/vulkan_staging.h"
#include "render/program/clip_fade_target.h"
#include "render/program/frame_trace.h"
#include "render/program/gpu_timing.h"
#include "render/program/render_feedback.h"
#include "vantrel_alloc_trace/allocation_trace.h"
#include "vantrel_alloc_trace/vulkan_hook.h"

namespace vantrel::render::gpu {

namespace {

using O = ProgramTexturePrepareOutcome;

// A capture counts what each frame of its measured views draws, so those
// always draw; the Output Monitor's witness only waits for its first picture.
bool counts_every_frame(const program::ProgramPreviewProgram& p) {
    return p.capture_witness && p.capture_witness->target != program::CaptureRenderTarget::Monitor;
}

// Dotted per-layer keys are built once: the recorders keep the view they get.
enum class LayerEvent : uint8_t { SlotChanged, Reuse, Upload, Write, Create, Import };
// n is the zero-based layer and must be below 4, the size of the table's last column; the text
// carries n + 1. ProgramOutput, Upload and 0 give "program_output_preview.texture_upload.layer.1".
// The table is a static filled on the first call, so the returned reference holds for the rest of
// the run.
const std::string& layer_key(ProgramPreviewKind kind, LayerEvent what, size_t n) {
    static const auto table = [] {
        std::array<std::array<std::array<std::string, 4>, 6>, 2> t;
        // The order follows LayerEvent, whose value is the index: Write is 3 and picks
        // texture_write. A new event needs its name at the same position and a larger table.
        const char* names[] = {"prepare.layer.{}.source_slot_changed",
                               "texture_reuse.layer.{}",
                               "texture_upload.layer.{}",
                               "texture_write.layer.{}",
                               "texture_create.layer.{}",
                               "texture_direct_import.layer.{}"};
        for (int k = 0; k < 2; ++k)
            for (int w = 0; w < 6; ++w)
                for (int l = 0; l < 4; ++l)
                    t[k][w][l] =
                        std::string(k == 0 ? "program_output_preview." : "source_preview.") +
                        fmt::format(fmt::runtime(names[w]), l + 1);
        return t;
    }();
    return table[kind == ProgramPreviewKind::ProgramOutput ? 0 : 1][static_cast<size_t>(what)][n];
}

// The values index the columns of the key table in record_view_event(), so both must keep one
// order.
enum class ViewEvent : uint8_t { InstanceHit, InstanceCreate, UniformWrite };
void record_view_event(ProgramPreviewKind kind, ViewEvent e) {
    // String literals last for the whole run, so views are enough where layer_key() has to keep
    // built strings.
    static const std::string_view keys[2][3] = {
        {"program_output_preview.prepare.instance_hit",
         "program_output_preview.prepare.instance_create",
         "program_output_preview.prepare.uniform_write"},
        {"source_preview.prepare.instance_hit", "source_preview.prepare.instance_create",
         "source_preview.prepare.uniform_write"}};
    base::perf::record_event(keys[kind == ProgramPreviewKind::ProgramOutput ? 0 : 1][int(e)]);
}

// Goes with the dummy texel in every prepare_instance(), so that its picture keeps one identity
// from frame to frame.
const ShaderImageKey kDummyKey{};

// The kind of clip-fade target a fade from the layer's picture would draw into.
struct FadeTargetKind {
    bool mipped = false;
    // True only when both sides are powers of two: 1024x512 qualifies, 1920x1080 does not.
    bool pot = false;
};
std::optional<FadeTargetKind> fade_target_kind(const ProgramPreviewLayerInput& layer,
                                               const DeviceCapabilities& caps) {
    if (!layer.image) return std::nullopt;
    // The limit is raised to 0 before the cast, since a negative value would turn into a huge
    // unsigned one.
    const auto plan = program::clip_fade_target_plan({layer.image, layer.image_key, 1.0f},
                                                     uint32_t(std::max(caps.max_texture_size, 0)));
    if (!plan) return std::nullopt;
    return FadeTargetKind{plan->mip_levels > 1,
                          std::has_single_bit(plan->width) && std::has_single_bit(plan->height)};
}
constexpr std::string_view kClipFadeTarget = "vantrel_render::clip_fade";
constexpr std::string_view kMeshWarpTarget = "vantrel_render::mesh_warp";

// A cadence row for each key that carries a presented frame, while the
// capture's cadence trace records.
void cadence_rows(
    std::string_view stage, std::span<const ProgramPreviewLayerInput> layers,
    const std::function<std::optional<ShaderImageKey>(const ProgramPreviewLayerInput&)>& key_of) {
    auto* trace = program::frame_trace();
    if (!trace) return;
    // One reading serves as start and end of every row below, so the layers of a stage share one
    // instant.
    const auto now = trace->cadence_clock();
    if (!now) return;
    for (const auto& layer : layers) {
        // The caller picks which key counts: the one the layer asks for, or the one its cache slot
        // really holds.
        const auto key = key_of(layer);
        const auto frame = key ? program::presented_frame_of(*key) : std::nullopt;
        // Only pictures published from the CPU get a row. Keys that carry no presented frame, or
        // one of another domain, are passed over.
        if (frame && frame->domain.kind == program::FrameDomain::Kind::CpuPublication) {
            trace->cadence_record(stage, {frame->domain.producer, frame->source_id, frame->ordinal},
                                  *now, *now);
        }
    }
}

}  // namespace

// Writes the first stage of the cadence trace, from the frames the slots hold at the moment of the
// call. prepare() adds the prepare_* and cache_* rows for the same producers and ordinals, so a
// frame can be followed from stage to stage. Without a running trace it returns before resolving
// anything.
void record_selected_frames(const ProgramPreviewProgram& program) {
    auto* trace = program::frame_trace();
    if (!trace || !trace->cadence_clock()) return;
    // The slots are read, not taken: the render thread's prepare takes them.
    const auto layers = program::resolve_program_layers(
        program.layers, [](const program::LayerFrameSlot& slot) { return slot.current(); });
    cadence_rows(
        program.kind == ProgramPreviewKind::ProgramOutput ? "select_program" : "select_source",
        layers, [](const ProgramPreviewLayerInput& l) { return std::optional(l.image_key); });
}

// Returns the picture recorded for the slot, or reads the slot's current one and records it. An
// empty answer is recorded too: a slot that was empty at the first take stays empty until trim()
// clears the entries, even if a picture arrives in between. Otherwise two views of one frame could
// show different pictures.
std::optional<program::LayerPicture> PreparedFrames::take(const program::LayerFrameSlot& slot) {
    for (const auto& [s, frame] : entries_) {
        if (s.is(slot)) return frame;
    }
    auto frame = slot.current();
    entries_.emplace_back(slot, frame);
    return frame;
}

// Never reads the slot itself, so draw() cannot pick up a picture newer than the one prepare()
// uploaded. A slot nobody has taken yields nothing.
std::optional<program::LayerPicture> PreparedFrames::recorded(
    const program::LayerFrameSlot& slot) const {
    for (const auto& [s, frame] : entries_) {
        if (s.is(slot)) return frame;
    }
    return std::nullopt;
}

ProgramRenderer::ProgramRenderer(GpuDevice& device)
    : pipeline_(std::make_unique<ProgramPreviewPipeline>(device)),
      gpu_sources_(std::make_unique<GpuSourceImporter>(device.rhi(), device.vulkan_instance(),
                                                       device.capabilities())) {}

// The destructor's body runs before the members go, so the imports are still alive while finish()
// waits for the GPU.
ProgramRenderer::~ProgramRenderer() {
    // The cache's YUV imports release native images at once: the GPU must be done with them.
    if (!cache_.yuv_imports().empty()) pipeline_->rhi()->finish();
}

// Has to run before the frame's other calls: resolve() reads frame_instant_, and prepare()
// compares frame_ with the frame the output's composite was made in.
void ProgramRenderer::frame_begun() {
    // One a frame: building a pipeline still takes the driver a moment. A
    // program taken up may be a look a view drew the previous look for: no
    // picture drawn before it counts as the same picture.
    if (pipeline_->adopt_specialised(1)) ++content_epoch_;
    // A composite noted under an earlier number no longer counts as this frame's, which stops the
    // monitor from sharing an old one.
    ++frame_;
    // All views resolve fades and beat-driven looks at this one instant, so output and monitor
    // agree and draw() repeats what prepare() computed.
    frame_instant_ = base::Instant::now();
    gpu_sources_->frame_begun();
}

// Outcomes that leave the texture as it was, or give none, keep the epoch. Written, Created and
// DirectImport raise it, and so does SharedBound, although prepare_instance() reports that one as
// a reuse.
void ProgramRenderer::count_write(ProgramTexturePrepareOutcome outcome) {
    if (outcome != O::Reused && outcome != O::RetainedPrior && outcome != O::Unavailable)
        ++content_epoch_;
}

int ProgramRenderer::composite_mips_wanted(const ViewFrame& view) const {
    // Blur reads the whole chain; a smaller monitor the levels about its scale.
    if (view.program->output_effects.blur > 0.001f) return 64;
    // Filtering between levels reads the two about the wanted one. A level of detail of 1.58 needs
    // levels 1 and 2, so with level 0 the count is 1 + 2 = 3.
    if (monitor_reads_output(view) && monitor_lod_ > 0.0f) return int(std::floor(monitor_lod_)) + 2;
    return 1;
}

// monitor_program_ is set only between a successful plan_monitor() and the next trim() or plan, so
// outside that span the answer is no.
bool ProgramRenderer::monitor_reads_output(const ViewFrame& view) const {
    return monitor_program_ && view.program->kind == ProgramPreviewKind::ProgramOutput &&
           view.program->surface == ProgramPreviewSurface::Output;
}

// Says whether the view goes through an offscreen target and a post pass. resolve(), prepare(),
// picture_of() and draw() each ask again and need one answer within a frame, because it also
// decides which pass applies the overlay and the masks. It depends on monitor_program_, so the
// plan must not change between a view's prepare and its draw.
bool ProgramRenderer::composite_demanded(const ViewFrame& view) const {
    const auto& p = *view.program;
    const bool effects = p.output_effects.blur > 0.001f || p.output_effects.bloom > 0.001f;
    // Blackout and the black level draw no layer: straight into the window.
    const bool one_kind = p.surface == ProgramPreviewSurface::Output &&
                          p.overall_flags[3] <= 0.5f && pipeline_->composites_offscreen_kind();
    return p.kind == ProgramPreviewKind::ProgramOutput &&
           (p.freeze_epoch.has_value() || effects || monitor_reads_output(view) || one_kind);
}

namespace {

std::array<float, 2> view_bounds(const ViewFrame& view) {
    // NaN is tested first because std::max(NaN, 1) returns the NaN: every comparison with it is
    // false.
    auto side = [](float v) { return std::isnan(v) ? 1.0f : std::max(v, 1.0f); };
    return {side(view.bounds[0]), side(view.bounds[1])};
}

// Rounds to whole pixels and keeps each side between 1 and INT32_MAX. Bounds of 960.4 by 540 at
// scale 1.5 give 1440.6 by 810, so 1441 by 810.
QSize composite_size(std::array<float, 2> bounds, float scale) {
    auto round = [](float v) {
        return std::max<int64_t>(1, std::clamp<int64_t>(std::llround(double(v)), 0, INT32_MAX));
    };
    return QSize(int(round(bounds[0] * scale)), int(round(bounds[1] * scale)));
}

// Compares layers position by position: picture, deck, mesh and the pictures and weights of a
// running fade. Mesh lists compare by pointer, so two equal lists in separate objects count as
// different, which merely costs the sharing. Weights compare exactly, which works because both
// views were resolved at the same instant.
bool same_layer_pictures(std::span<const ProgramPreviewLayerInput> a,
                         std::span<const ProgramPreviewLayerInput> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto &x = a[i], &y = b[i];
        if (!(x.image_key == y.image_key) || x.source_layer_index != y.source_layer_index ||
            x.mesh_warp != y.mesh_warp || x.outgoing.has_value() != y.outgoing.has_value())
            return false;
        if (x.outgoing) {
            const auto &f = x.outgoing->frames, &g = y.outgoing->frames;
            if (f.size() != g.size()) return false;
            for (size_t k = 0; k < f.size(); ++k)
                if (!(f[k].image_key == g[k].image_key) || f[k].weight != g[k].weight) return false;
        }
    }
    return true;
}

}  // namespace

// Decides whether the monitor may show a scaled read of the output's composite in place of drawing
// its own. Each early return leaves monitor_program_ null, and the monitor then draws for itself.
// It has to run before either view is prepared, since the answer changes composite_demanded() and
// the number of mip levels the output builds.
void ProgramRenderer::plan_monitor(const ViewFrame* output, const ViewFrame* monitor,
                                   QSize monitor_size) {
    // Cleared before the resolve() calls below, which ask composite_demanded() and would otherwise
    // see the previous plan.
    monitor_program_ = nullptr;
    if (!output || !monitor || monitor_size.isEmpty() || monitor_sharing_ == MonitorSharing::Never)
        return;
    const auto& o = *output->program;
    const auto& m = *monitor->program;
    if (o.kind != ProgramPreviewKind::ProgramOutput || o.surface != ProgramPreviewSurface::Output ||
        m.kind != ProgramPreviewKind::ProgramOutput || m.surface != ProgramPreviewSurface::Control)
        return;
    // Blackout, the black-level pattern and Freeze belong to the projector alone.
    if (o.overall_flags[3] != 0.0f || o.freeze_epoch || m.freeze_epoch) return;
    // These are the things the output's composite and post pass are made with, so a difference in
    // one of them would show on the monitor. The masks are compared byte for byte.
    if (o.canvas_width != m.canvas_width || o.canvas_height != m.canvas_height ||
        o.overall_flags != m.overall_flags || o.output_effects.blur != m.output_effects.blur ||
        o.output_effects.bloom != m.output_effects.bloom ||
        std::memcmp(o.output_masks.data(), m.output_masks.data(), sizeof(o.output_masks)) != 0)
        return;
    // A scaled read is the same picture only for the same shape.
    const auto ob = view_bounds(*output), mb = view_bounds(*monitor);
    // Cross-multiplied, so no division is needed, with half a percent of slack for rounding.
    // Against an output of 1920x1080, a monitor of 640x361 differs by 1920 with 3465.6 allowed and
    // passes; 640x366 differs by 11520 with about 3514 allowed and does not.
    if (std::abs(ob[0] * mb[1] - ob[1] * mb[0]) > 0.005f * ob[0] * mb[1]) return;
    // The first view to resolve fixes every slot's frame for the whole frame.
    auto take = [this](const program::LayerFrameSlot& slot) { return prepared_.take(slot); };
    // Both views resolve through take(), so a slot they share gives the same picture even if a new
    // one arrives between the two calls. prepare() later finds these pictures recorded.
    const Resolved ro = resolve(*output, take);
    Resolved rm = resolve(*monitor, take);
    if (!same_layer_pictures(ro.layers, rm.layers)) return;
    // Everything the composite reads but the view's size.
    auto shared_view = [&](ProgramUniformView u) {
        // Both sides get the output's size, because the monitor would read a composite made at
        // that size. The third flag and the masks are blanked on both, as the post pass applies
        // them and resolve() may have blanked them for just one view.
        u.bounds_size = ob;
        u.overall_flags[2] = 0;
        u.output_masks = {};
        return u;
    };
    const auto uo = program::program_uniforms_from_inputs(shared_view(ro.uniforms), ro.layers);
    const auto um = program::program_uniforms_from_inputs(shared_view(rm.uniforms), rm.layers);
    if (!program::uniform_bytes_match(uo.bytes(), um)) return;
    const QSize size = composite_size(ob, output->scale);
    // The axis that shrinks more sets the scale, so neither is read from too fine a level.
    const float ratio = std::max(float(size.width()) / float(monitor_size.width()),
                                 float(size.height()) / float(monitor_size.height()));
    // A composite of 1920x1080 shown at 640x360 has ratio 3 and level log2(3), about 1.58. A
    // monitor as large as the output or larger reads the base level.
    const float lod = ratio > 1.0f ? std::log2(ratio) : 0.0f;
    if (monitor_sharing_ == MonitorSharing::WhenCheaper) {
        // Sharing adds the output's post pass and the composite levels the
        // monitor reads; it saves the layer mips only the monitor needs (its
        // own composite and the post pass it then draws cost about the same).
        const uint64_t out_px = uint64_t(size.width()) * uint64_t(size.height());
        uint64_t added = out_px;
        // Each level has a quarter of the pixels of the one before. For 1920x1080 at level 1.58
        // two levels are added: 2073600 + 518400 + 129600 = 2721600. Sharing goes ahead only if
        // the monitor's own layer mips would come to more than that.
        for (int level = 1; level <= int(lod) + 1; ++level) added += out_px >> (2 * level);
        if (monitor_mip_pixels(ro, rm) <= added) return;
    }
    // Set last, after all tests. prepare() and draw() recognise the monitor by this pointer, so
    // they must be given the same program object.
    monitor_program_ = monitor->program;
    monitor_lod_ = lod;
}

// Estimates the texels of the layer mip levels that the monitor's size calls for beyond those the
// output's size already does. Layers are paired by index, which holds because plan_monitor() has
// compared the two lists first.
uint64_t ProgramRenderer::monitor_mip_pixels(const Resolved& output,
                                             const Resolved& monitor) const {
    uint64_t pixels = 0;
    for (size_t i = 0; i < monitor.layers.size() && i < output.layers.size(); ++i) {
        const auto& layer = monitor.layers[i];
        if (!layer.image) continue;
        // A texture that holds this picture already has its levels.
        if (cached_key(layer.image_key) == std::optional(layer.image_key)) continue;
        const auto [dw, dh] = layer.image->display_size();
        int levels = 0;
        double planes = 1.0;  // texels per picture pixel
        if (const auto* rgba = std::get_if<program::RgbaImageSource>(&layer.image->value)) {
            levels = video_mip_levels(rgba->width, rgba->height);
        } else if (const auto* yuv = std::get_if<program::UiYuvFrameSource>(&layer.image->value)) {
            levels = nv12_mip_levels(yuv->width, yuv->height);
            planes = 1.25;  // luma and half-size chroma
        } else {
            continue;  // block-compressed and imported pictures get no generated levels
        }
        const auto& c = layer.layer.uniforms;
        // The last two corners are taken in swapped order, just as in prepare_layer_texture(). The
        // two must stay alike, or the estimate no longer matches the levels that get generated.
        const std::array<Corner, 4> corners = {{{c.corners_01[0], c.corners_01[1]},
                                                {c.corners_01[2], c.corners_01[3]},
                                                {c.corners_23[2], c.corners_23[3]},
                                                {c.corners_23[0], c.corners_23[1]}}};
        const bool mesh = layer.mesh_warp && !layer.mesh_warp->empty();
        // The same question prepare_layer_texture() asks, with only the canvas and the bounds of
        // the view changing. A canvas side of 0 counts as 1.
        auto wanted = [&](const ProgramUniformView& u) {
            return mip_levels_to_generate(
                uint32_t(levels), {float(dw), float(dh)},
                {float(std::max(u.canvas_width, 1u)), float(std::max(u.canvas_height, 1u))},
                u.bounds_size, corners, mesh);
        };
        // At least 1, so that level 0 is never counted: it is the picture itself and gets uploaded
        // in either case.
        const uint32_t from = std::max(wanted(output.uniforms), 1u);
        const uint32_t to = wanted(monitor.uniforms);
        // For a 1920x1080 picture with from 1 and to 3 this adds 960x540 and 480x270, 648000
        // texels. A YUV picture has chroma at half size both ways, a quarter more, so it comes to
        // 810000.
        for (uint32_t level = from; level < to; ++level)
            pixels += uint64_t(double((uint64_t(dw) >> level) * (uint64_t(dh) >> level)) * planes);
    }
    return pixels;
}

// Says whether the post pass may stand in for the direct draw. An Output view under blackout
// answers no even when composite_demanded() says yes, for instance during a freeze: its composite
// target is kept but not shown, and draw() takes the direct path.
bool ProgramRenderer::replaces_composite(const ViewFrame& view) const {
    const auto& p = *view.program;
    return p.kind == ProgramPreviewKind::ProgramOutput &&
           !(p.surface == ProgramPreviewSurface::Output && p.overall_flags[3] > 0.5f);
}

// Makes the layers and uniforms of this frame from the program. The sampler decides where slot
// pictures come from: take() while planning and preparing, recorded() while drawing. The result
// also depends on frame_instant_, undrawable_ and the monitor plan; draw() resolves again and
// looks its instance up by the resulting key, so these must not change after prepare().
ProgramRenderer::Resolved ProgramRenderer::resolve(const ViewFrame& view,
                                                   const program::SlotSampler& sample) const {
    Resolved r;
    const auto& p = *view.program;
    // Running fades and looks that follow the beat or the audio are rendered
    // at this frame's instant, not at the one the program was built at.
    const bool fading = std::ranges::any_of(p.layers, [](const ProgramPreviewLayerInput& l) {
        // A fade counts as running once its timing has a start; until then the layers stay as the
        // program was built.
        return l.fade && l.fade->timing.start();
    });
    // Modulated layers need a beat clock as well; without one they are drawn as built.
    const bool moving =
        p.beat_clock && std::any_of(p.layers.begin(), p.layers.end(),
                                    [](const auto& in) { return in.modulation.has_value(); });
    if (fading || moving) {
        std::optional<core::app::BeatPulse> beat;
        std::optional<float> envelope;
        // A frame that is merely fading leaves beat and envelope empty and does not call the audio
        // source.
        if (moving) {
            beat = program::beat_pulse_at(*p.beat_clock, frame_instant_);
            // Both the pointer and the function it points to may be empty; either way the look
            // gets no envelope.
            envelope = p.audio && *p.audio ? (*p.audio)() : std::nullopt;
        }
        r.layers = program::resolve_program_layers(
            program::modulated_program_layers(p.layers, beat, envelope, frame_instant_), sample);
    } else {
        r.layers = program::resolve_program_layers(p.layers, sample);
    }
    // This is what makes a second pass in prepare() differ from the first: pictures that failed
    // since the last trim() are left out, so the layers after them move up.
    if (!undrawable_.empty()) {
        program::leave_out_undrawable(r.layers, [this](const ShaderImageKey& key) {
            return undrawable_.contains(program::program_texture_slot_key(key));
        });
    }
    // run_mesh_prepass() raises the flag the first time the device fails, and from then on each
    // view resolves without warps.
    if (mesh_warp_unsupported_) {
        for (auto& layer : r.layers) layer.mesh_warp.reset();
    }
    r.uniforms.canvas_width = p.canvas_width;
    r.uniforms.canvas_height = p.canvas_height;
    // The same rule as view_bounds(): NaN and sizes below 1 become 1.
    r.uniforms.bounds_size = {std::isnan(view.bounds[0]) ? 1.0f : std::max(view.bounds[0], 1.0f),
                              std::isnan(view.bounds[1]) ? 1.0f : std::max(view.bounds[1], 1.0f)};
    r.uniforms.overall_flags = p.overall_flags;
    r.uniforms.output_masks = p.output_masks;
    if (composite_demanded(view)) {
        // The post pass applies the overlay and the output masks once.
        r.uniforms.overall_flags[2] = 0;
        r.uniforms.output_masks = {};
    }
    return r;
}

// Translates a mask by deck into a mask by position in the resolved list, which differ once a
// layer is left out or the order changes. With bit 2 set and layers from decks 0 and 2, deck 2
// sits at position 1 and the result has bit 1 set.
uint32_t ProgramRenderer::clip_fade_layers(const ProgramPreviewProgram& p, const Resolved& r) {
    uint32_t layers = 0;
    for (size_t i = 0; i < r.layers.size() && i < 4; ++i) {
        const size_t deck = r.layers[i].source_layer_index.get();
        if (deck < 8 && (p.clip_fade_layers & (1u << deck))) layers |= 1u << i;
    }
    return layers;
}

// Names the set of bindings a view draws with. It is built from texture slots, not from pictures,
// so a new video frame in the same slot finds its instance again, while a change of slot, warp,
// kind or surface asks for another one.
ProgramPreviewInstanceKey ProgramRenderer::instance_key(const ViewFrame& view,
                                                        const Resolved& r) const {
    ProgramPreviewInstanceKey key;
    for (size_t i = 0; i < 4 && i < r.layers.size(); ++i) {
        const auto& layer = r.layers[i];
        key.layer_slots[i] = program::program_texture_slot_key(layer.image_key);
        // The last outgoing frame stands for the whole fade; render_clip_fade() sizes its target
        // from the same one.
        if (layer.outgoing && !layer.outgoing->frames.empty()) {
            key.fade_slots[i] =
                program::program_texture_slot_key(layer.outgoing->frames.back().image_key);
        }
        if (layer.mesh_warp && !layer.mesh_warp->empty()) key.mesh_active |= uint8_t(1u << i);
    }
    key.kind = view.program->kind;
    key.surface = view.program->surface;
    return key;
}

// Uploads a layer's own picture with as many mip levels as its size on screen calls for. A layer
// without an image is Unavailable, which makes prepare() try again without it.
ProgramTexturePrepareOutcome ProgramRenderer::prepare_layer_texture(
    UploadContext& ctx, const ProgramPreviewLayerInput& layer, const ProgramUniformView& u) {
    if (!layer.image) return O::Unavailable;
    const auto [dw, dh] = layer.image->display_size();
    const auto& c = layer.layer.uniforms;
    const std::array<Corner, 4> corners = {{{c.corners_01[0], c.corners_01[1]},
                                            {c.corners_01[2], c.corners_01[3]},
                                            {c.corners_23[2], c.corners_23[3]},
                                            {c.corners_23[0], c.corners_23[1]}}};
    const bool mesh = layer.mesh_warp && !layer.mesh_warp->empty();
    // Passed on as a function because the number of levels a picture can have depends on its
    // format, which is known only inside prepare_texture().
    auto wanted = [&](int levels) {
        return mip_levels_to_generate(
            uint32_t(levels), {float(dw), float(dh)},
            {float(std::max(u.canvas_width, 1u)), float(std::max(u.canvas_height, 1u))},
            u.bounds_size, corners, mesh);
    };
    return prepare_texture(ctx, *layer.image, layer.image_key, wanted, false);
}

// Picks the upload by the kind of picture and puts the result in the cache slot derived from the
// key. With single_level the callback may be empty, as prepare_outgoing_textures() passes it: the
// RGBA and YUV branches test the flag before they would call it.
ProgramTexturePrepareOutcome ProgramRenderer::prepare_texture(
    UploadContext& ctx, const program::ProgramShaderImageSource& image, const ShaderImageKey& key,
    const std::function<uint32_t(int)>& wanted, bool single_level) {
    const auto slot = program::program_texture_slot_key(key);
    const auto& mips = pipeline_->layer_mips();
    return std::visit(
        base::Overloaded{
            [&](const program::RgbaImageSource& s) {
                // levels is the length of chain the picture's size allows, and wanted(levels) how
                // many of them this view's size calls for.
                const int levels = single_level ? 1 : video_mip_levels(s.width, s.height);
                return upload_rgba(
                    ctx, cache_, slot,
                    {s.pixels.span(), s.width, s.height, program::pixel_format_code(s.format)}, key,
                    levels, single_level ? 1 : wanted(levels), mips);
            },
            [&](const program::UiHapFrameSource& s) {
                if (!s.frame) return O::Unavailable;
                return upload_hap(ctx, cache_, slot, s.payload(), key);
            },
            [&](const program::UiYuvFrameSource& s) {
                const int levels = single_level ? 1 : nv12_mip_levels(s.width, s.height);
                // P010 stores each 10-bit sample in 16 bits, so the planes have twice the bytes of
                // 8-bit ones and the upload has to know which it gets.
                return upload_yuv(
                    ctx, cache_, slot,
                    {s.y_plane.span(), s.uv_plane.span(), s.width, s.height, s.y_stride,
                     s.uv_stride, s.format == media::video::YuvFrameFormat::P010},
                    key, levels, single_level ? 1 : wanted(levels), mips);
            },
            [&](const program::UiGpuFrameSource& s) {
                return gpu_sources_->prepare(ctx, cache_, slot, s, key,
                                             {single_level, wanted, &mips});
            },
        },
        image.value);
}

// Uploads the pictures that running fades still show, so that render_clip_fades() finds them in
// the cache. It stops at the first failure and puts that slot in undrawable_, so the next pass in
// prepare() leaves it out.
bool ProgramRenderer::prepare_outgoing_textures(UploadContext& ctx, const Resolved& r) {
    for (size_t i = 0; i < r.layers.size() && i < 4; ++i) {
        if (!r.layers[i].outgoing) continue;
        for (const auto& frame : r.layers[i].outgoing->frames) {
            const auto slot = program::program_texture_slot_key(frame.image_key);
            // Marked before the upload is tried, so the following trim() counts the slot as in use
            // whatever the outcome.
            used_slots_.insert(slot);
            idle_slots_.erase(slot);
            const O outcome = frame.image
                                  ? prepare_texture(ctx, *frame.image, frame.image_key, {}, true)
                                  : O::Unavailable;
            count_write(outcome);
            if (outcome == O::Unavailable) {
                undrawable_.insert(slot);
                return false;
            }
        }
    }
    return true;
}

// Needs the outgoing textures in the cache and their uploads already submitted to cb, because it
// begins render passes that sample them.
bool ProgramRenderer::render_clip_fades(QRhiCommandBuffer* cb, const Resolved& r) {
    for (size_t i = 0; i < r.layers.size() && i < 4; ++i) {
        const auto& layer = r.layers[i];
        if (layer.outgoing && !render_clip_fade(cb, layer)) return false;
    }
    return true;
}

// Adds the weighted outgoing pictures of one layer into its deck's own target, which the composite
// then samples as a single picture. The target is kept while its size holds, and drawn again only
// when the frames' signature changes. False means the view cannot be drawn with this fade.
bool ProgramRenderer::render_clip_fade(QRhiCommandBuffer* cb,
                                       const ProgramPreviewLayerInput& layer) {
    const size_t deck = layer.source_layer_index.get();
    const auto& frames = layer.outgoing->frames;
    // Targets exist for decks 0 to 3, and an empty frame list has no picture to take a size from.
    if (deck > 3 || frames.empty()) return false;
    const auto plan = program::clip_fade_target_plan(
        frames.back(), uint32_t(std::max(pipeline_->caps().max_texture_size, 0)));
    if (!plan) {
        VLOG_ERROR(kClipFadeTarget, "{}", plan.error());
        return false;
    }
    QRhi* rhi = pipeline_->rhi();
    auto& target = clip_fades_[deck];
    if (!target || target->plan.width != plan->width || target->plan.height != plan->height) {
        const bool replaced = target != nullptr;
        // Built aside and moved into place only after the creation calls have succeeded, so a
        // failure leaves the earlier target and the bindings that refer to it as they were.
        auto t = std::make_unique<ClipFadeTarget>();
        t->plan = *plan;
        const int levels = int(plan->mip_levels);
        QRhiTexture::Flags flags = QRhiTexture::RenderTarget | QRhiTexture::sRGB;
        if (levels > 1) flags |= QRhiTexture::MipMapped | QRhiTexture::UsedAsTransferSource;
        t->texture.reset(rhi->newTexture(QRhiTexture::RGBA8,
                                         QSize(int(plan->width), int(plan->height)), 1, flags));
        t->texture->setName("iced_clip_fade_source_target");
        if (!t->texture->create()) return false;
        t->target.reset(rhi->newTextureRenderTarget({QRhiColorAttachment(t->texture.get())}));
        // Qt RHI wants the pass descriptor set on a render target before create() is called.
        t->pass.reset(t->target->newCompatibleRenderPassDescriptor());
        t->target->setRenderPassDescriptor(t->pass.get());
        if (!t->target->create()) return false;
        if (levels > 1) {
            t->mips = pipeline_->composite_mips(QRhiTexture::RGBA8, true, MipKind::Box)
                          ->build_scaffold(t->texture.get(), levels);
        }
        target = std::move(t);
        // Every view's bindings hold the old target (without one they hold
        // the dummy, which stays).
        if (replaced) {
            // Bindings refer to the texture by pointer, so none may outlive it. run of
            // prepare_instance() that got this far builds its own instance afterwards.
            instances_.clear();
            idle_instances_.clear();
        }
    }
    // Set before the early return below, so that a fade whose picture stands still also survives
    // the next trim().
    target->used = true;
    auto signature = program::clip_fade_signature(frames);
    // The same frames at the same weights have already been summed into the target, so there is
    // nothing to draw.
    if (target->rendered && *target->rendered == signature) return true;
    // Buffers and bindings of the previous render: its frame has ended.
    target->frame_resources.clear();
    QRhiResourceUpdateBatch* batch = rhi->nextResourceUpdateBatch();
    std::vector<QRhiShaderResourceBindings*> bindings;
    for (const auto& frame : frames) {
        const GpuCacheEntry* entry = cache_.get(program::program_texture_slot_key(frame.image_key));
        if (!entry || !cache_.get(program::DUMMY_TEXTURE_SLOT_KEY)) {
            // A batch taken from the RHI but never given to the command buffer has to be released,
            // or it stays taken from the pool.
            batch->release();
            return false;
        }
        const auto u = program::clip_fade_uniforms(frame);
        // Each frame has a uniform buffer of its own. The draws share one pass, and one buffer
        // would give all of them the values written last.
        FrameResources res;
        res.uniforms.reset(
            rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, PROGRAM_UNIFORMS_BYTES));
        res.uniforms->setName("iced_clip_fade_sampling_uniforms");
        res.uniforms->create();
        batch->updateDynamicBuffer(res.uniforms.get(), 0, PROGRAM_UNIFORMS_BYTES, u.bytes().data());
        res.bindings =
            pipeline_->new_clip_fade_bindings(res.uniforms.get(), entry->primary.get(),
                                              entry->secondary ? entry->secondary->get() : nullptr);
        if (!res.bindings) {
            batch->release();
            return false;
        }
        // The raw pointer stays good after res is moved below: the move hands over ownership and
        // leaves the object where it is.
        bindings.push_back(res.bindings.get());
        target->frame_resources.push_back(std::move(res));
    }
    TargetSpec spec;
    spec.pass = target->pass.get();
    spec.encodes_srgb = pipeline_->caps().srgb_render_targets;
    QRhiGraphicsPipeline* prepass = pipeline_->clip_fade_pipeline(spec);
    if (!prepass) {
        batch->release();
        return false;
    }
    const QSize size(int(target->plan.width), int(target->plan.height));
    // One pass: cleared once, then every frame adds its weighted picture.
    cb->beginPass(target->target.get(), Qt::transparent, {1.0f, 0}, batch);
    for (auto* b : bindings) pipeline_->draw_strip(cb, prepass, b, size);
    cb->endPass();
    // Levels can be generated only after the pass has ended, when the base level holds the full
    // sum.
    if (target->mips) {
        pipeline_->composite_mips(QRhiTexture::RGBA8, true, MipKind::Box)
            ->generate(cb, *target->mips, int(target->plan.mip_levels));
    }
    // Stored only once the whole fade is recorded, so one that failed part way is drawn again next
    // time.
    target->rendered = std::move(signature);
    ++clip_fade_renders_;
    // Composites and windows drawn from this target no longer match what it holds.
    ++content_epoch_;
    return true;
}

// Draws each warped layer's vertex list into a UV map of the view's size, which the layer's
// bindings then refer to. The maps belong to the surface and are kept from frame to frame, until a
// list or the size changes. prepare_instance() calls it before it looks up the instance, because
// new maps erase the instances of that surface.
void ProgramRenderer::run_mesh_prepass(QRhiCommandBuffer* cb, const ViewFrame& view,
                                       const Resolved& r) {
    vulkan::GpuPassTimer* timer = pipeline_->pass_timer();
    // Results of earlier passes are collected before the early returns, so they are reported even
    // when nothing is warped now.
    if (timer) {
        for (const auto& gpu_time : timer->collect(cb))
            base::perf::record_live_duration(program::MESH_WARP_PREPASS_GPU_KEY, gpu_time);
    }
    auto warped = [&](size_t i) {
        return i < r.layers.size() && r.layers[i].mesh_warp && !r.layers[i].mesh_warp->empty();
    };
    bool any = false;
    for (size_t i = 0; i < 4; ++i) any = any || warped(i);
    if (!any) return;
    auto round = [](float v) {
        return int(std::clamp<int64_t>(std::llround(double(v)), 1, 16384));
    };
    const QSize size(round(r.uniforms.bounds_size[0]), round(r.uniforms.bounds_size[1]));
    const auto surface = view.program->surface;
    MeshTargets& targets = mesh_targets_[surface];
    // Both marks are set before the check for unchanged maps: trim() keeps the targets by them,
    // also in frames that draw no map.
    targets.last_use = base::Instant::now();
    targets.used = true;
    bool current = true;
    for (size_t i = 0; i < 4; ++i) {
        if (!warped(i)) continue;
        const auto& m = targets.maps[i];
        // The list is compared by pointer, so a changed warp has to arrive as a new list; an edit
        // in place would go unnoticed.
        current = current && m && m->list == r.layers[i].mesh_warp && m->size == size;
    }
    if (current) return;
    QRhi* rhi = pipeline_->rhi();
    // The four-sample texture is shared by the surface's maps, each drawn into it in turn and
    // resolved into its own texture. A new one makes the existing render targets stale, so every
    // warped layer is drawn again.
    const bool new_scratch = !targets.scratch || targets.scratch->pixelSize() != size;
    if (new_scratch) {
        targets.scratch.reset(
            rhi->newTexture(QRhiTexture::RGBA16F, size, 4, QRhiTexture::RenderTarget));
        targets.scratch->setName("iced_mesh_warp_uvmap_msaa");
        targets.scratch->create();
    }
    bool recreated = false;
    int rendered = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (!warped(i)) continue;
        auto& m = targets.maps[i];
        if (m && m->list == r.layers[i].mesh_warp && m->size == size && !new_scratch) continue;
        if (!m || m->size != size) {
            m.emplace();
            m->map.reset(rhi->newTexture(QRhiTexture::RGBA16F, size, 1, QRhiTexture::RenderTarget));
            m->map->setName("iced_mesh_warp_uvmap");
            m->map->create();
            m->size = size;
            recreated = true;
        }
        bool usable = true;
        // A render target is tied to the textures it was built with, so a new scratch texture or a
        // new map calls for a new target.
        if (!m->target || new_scratch || recreated) {
            QRhiColorAttachment colour(targets.scratch.get());
            // The pass draws into the multisampled scratch texture, and the resolve leaves the
            // averaged result in the map.
            colour.setResolveTexture(m->map.get());
            m->target.reset(rhi->newTextureRenderTarget({colour}));
            m->pass.reset(m->target->newCompatibleRenderPassDescriptor());
            m->target->setRenderPassDescriptor(m->pass.get());
            usable = m->target->create();
        }
        QRhiGraphicsPipeline* prepass =
            usable ? pipeline_->mesh_warp_pipeline(m->pass.get()) : nullptr;
        if (!prepass) {
            // A device that cannot render the multisampled UV map (llvmpipe's
            // OpenGL ES) keeps none. This frame the layer samples the empty
            // map; later ones resolve it without its warp, so it shows.
            m.reset();
            // Warned about once. After this resolve() drops the warps, so later frames do not come
            // back to this branch.
            if (!mesh_warp_unsupported_) {
                VLOG_WARN(kMeshWarpTarget,
                          "Mesh warp is unavailable on this GPU (it cannot render the "
                          "multisampled UV map); warped layers are drawn unwarped");
                mesh_warp_unsupported_ = true;
            }
            continue;
        }
        const auto& list = *r.layers[i].mesh_warp;
        const quint32 bytes = quint32(list.size() * sizeof(program::Vec4));
        // A buffer of exactly this list's size, made anew each time the map is drawn, since lists
        // differ in length.
        m->vertices.reset(rhi->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::VertexBuffer, bytes));
        m->vertices->setName("iced_mesh_warp_prepass_vertices");
        m->vertices->create();
        QRhiResourceUpdateBatch* batch = rhi->nextResourceUpdateBatch();
        batch->uploadStaticBuffer(m->vertices.get(), list.data());
        // The upload goes first, so that the pass's timestamps take in the pass alone.
        cb->resourceUpdate(batch);
        const bool timed = timer && timer->begin_pass(cb);
        cb->beginPass(m->target.get(), Qt::transparent, {1.0f, 0});
        cb->setGraphicsPipeline(prepass);
        cb->setViewport({0, 0, float(size.width()), float(size.height())});
        cb->setShaderResources();
        const QRhiCommandBuffer::VertexInput input(m->vertices.get(), 0);
        cb->setVertexInput(0, 1, &input);
        cb->draw(quint32(list.size()));
        cb->endPass();
        if (timed) timer->end_pass(cb);
        // Holding the list keeps it alive, so its address cannot be taken by another list and the
        // pointer comparison above stays sound.
        m->list = r.layers[i].mesh_warp;
        ++rendered;
    }
    // The surface's instances still refer to the maps that were replaced. Instances of other
    // surfaces use maps of their own and stay.
    if (recreated)
        std::erase_if(instances_, [&](const auto& e) { return e.first.surface == surface; });
    if (rendered > 0 || recreated) ++content_epoch_;
    if (timer) timer->finish_batch();
    if (rendered > 0) base::perf::record_event(program::MESH_WARP_PREPASS_EVENT_KEY);
}

// Gathers the textures for the four layer positions of an instance. Positions without a layer take
// the dummy texture, so each has something to bind. False means a slot is missing from the cache,
// and the caller then gives the view up.
bool ProgramRenderer::bound_layers(const ViewFrame& view, const Resolved& r, uint32_t may_fade,
                                   std::array<BoundLayer, 4>& bound) const {
    for (size_t i = 0; i < 4; ++i) {
        const bool present = i < r.layers.size();
        const auto slot = present ? program::program_texture_slot_key(r.layers[i].image_key)
                                  : program::DUMMY_TEXTURE_SLOT_KEY;
        const GpuCacheEntry* entry = cache_.get(slot);
        if (!entry) return false;
        bound[i].colour = entry->primary.get();
        bound[i].second = entry->secondary ? entry->secondary->get() : nullptr;
        bound[i].identity = cache_.slot_generation(slot);
        // Only a specialising device draws mixes ahead, which is what reads it.
        if (present && pipeline_->specialises()) {
            if (const auto kind = fade_target_kind(r.layers[i], pipeline_->caps()))
                bound[i].fade_kind = pipeline_->fade_stand_in(kind->mipped, kind->pot);
        }
        if (present && (r.layers[i].outgoing || (may_fade & (1u << i)))) {
            const size_t deck = r.layers[i].source_layer_index.get();
            if (deck < 4 && clip_fades_[deck]) {
                bound[i].outgoing = clip_fades_[deck]->texture.get();
            } else if (!r.layers[i].outgoing) {
                const auto kind = fade_target_kind(r.layers[i], pipeline_->caps());
                if (kind) bound[i].outgoing = pipeline_->fade_stand_in(kind->mipped, kind->pot);
            }
        }
        if (present && r.layers[i].mesh_warp && !r.layers[i].mesh_warp->empty()) {
            auto mt = mesh_targets_.find(view.program->surface);
            // The map can be missing for a warped layer, when the device failed to render it this
            // frame.
            if (mt != mesh_targets_.end() && mt->second.maps[i]) {
                bound[i].uv_map = mt->second.maps[i]->map.get();
            }
        }
    }
    return true;
}

// Runs the fade prepass ahead of time, with made-up fades whose one outgoing picture is the
// layer's current picture. It works once per combination of texture kinds, and a combination
// counts as done only after its pass was recorded.
void ProgramRenderer::warm_clip_fades(QRhiCommandBuffer* cb, const ViewFrame& view,
                                      const Resolved& r) {
    // A fade's composite is the program the layer already draws with; what
    // is left for its first frame is the prepass over the outgoing picture,
    // and the mips of its target, built for the picture's texture kinds.
    Resolved outgoing;
    outgoing.uniforms = r.uniforms;
    std::vector<std::string> kinds;
    const uint32_t layers = clip_fade_layers(*view.program, r);
    for (size_t i = 0; i < r.layers.size() && i < 4; ++i) {
        const auto& layer = r.layers[i];
        // A layer that is fading already is passed over: the warm-up draws into its deck's target
        // and would overwrite the picture on show.
        if (!(layers & (1u << i)) || layer.outgoing || !layer.image) continue;
        const GpuCacheEntry* entry = cache_.get(program::program_texture_slot_key(layer.image_key));
        if (!entry || !entry->primary.get()) continue;
        // A picture with a single texture repeats it as the second, so that the kind string has
        // the same parts for every format.
        QRhiTexture* second = entry->secondary ? entry->secondary->get() : entry->primary.get();
        const auto target = fade_target_kind(layer, pipeline_->caps());
        if (!target) continue;
        std::string kind = fmt::format("{} {} {} {}", texture_kind(*entry->primary.get(), nullptr),
                                       texture_kind(*second, nullptr), target->mipped, target->pot);
        // Checked against earlier calls and against this one: two layers of the same kind are
        // warmed once.
        if (fade_kinds_warmed_.contains(kind) || std::ranges::count(kinds, kind)) continue;
        kinds.push_back(std::move(kind));
        auto warm = layer;
        auto k = warm.image_key;
        // The copy goes under a source id of its own, 1000 plus the deck, so 1002 for deck 2,
        // which keeps its key apart from the layer's own.
        k.source_id = 1000 + warm.source_layer_index.get();
        warm.outgoing = program::ProgramClipFadeInput{{{warm.image, k, 1.0f}}, 0.0f};
        outgoing.layers.push_back(std::move(warm));
    }
    if (outgoing.layers.empty()) return;
    UploadContext ctx(pipeline_->rhi(), pipeline_->caps());
    ctx.set_role(view.program->kind);
    const bool uploaded = prepare_outgoing_textures(ctx, outgoing);
    // Submitted even if an upload failed, since ctx may already hold those of the layers before
    // it.
    ctx.submit(cb);
    if (!uploaded || !render_clip_fades(cb, outgoing)) return;
    for (auto& kind : kinds) fade_kinds_warmed_.insert(std::move(kind));
    base::perf::record_event("program_output_preview.clip_fade_warm");
}

// Brings everything the view's draw binds up to date, in the order of dependence: UV maps, the
// dummy, layer and outgoing textures, the fade targets that sample them, and last the uniforms and
// bindings. When a layer or a fade fails, the instance under key is erased, so draw() finds
// nothing old to show. A failed picture also lands in undrawable_, which lets prepare() try again
// without it.
bool ProgramRenderer::prepare_instance(QRhiCommandBuffer* cb, const ViewFrame& view,
                                       const Resolved& r, const ProgramPreviewInstanceKey& key,
                                       const TargetSpec* draws_into) {
    const auto kind = view.program->kind;
    bool rebuild = false;
    // Cleared first, so each early return counts as a change and prepare_composite() does not
    // reuse its picture.
    last_instance_hit_ = false;
    // The output's prepare by stage, each from the end of the one before.
    struct StageTimer {
        // Empty for source previews and while perf is off; lap() then returns without reading the
        // clock.
        std::optional<base::Instant> mark;
        void lap(std::string_view key) {
            if (!mark) return;
            const auto now = base::Instant::now();
            base::perf::record_duration(key, now.saturating_duration_since(*mark));
            mark = now;
        }
    } stages{kind == ProgramPreviewKind::ProgramOutput && base::perf::enabled()
                 ? std::optional(base::Instant::now())
                 : std::nullopt};
    run_mesh_prepass(cb, view, r);
    stages.lap("program_output_preview.prepare.mesh_prepass");
    // Twice per prepare: slots retired by the last frame start re-mapping
    // before the uploads, and this prepare's copies retire theirs after it.
    struct Reclaim {
        // Holding the pointer keeps the ring alive until the second reclaim. It may be null when
        // there is no staging service.
        std::shared_ptr<media::gpu::HapStagingService> ring = media::gpu::staging_service();
        Reclaim() {
            if (ring) ring->reclaim();
        }
        ~Reclaim() {
            if (ring) ring->reclaim();
        }
    } reclaim;
    // The order of declaration matters: locals go in reverse, so ctx and this batch are finished
    // before reclaim's destructor looks for retired slots.
    vulkan::StagedCopyBatch staged(staging_);
    UploadContext ctx(pipeline_->rhi(), pipeline_->caps());
    ctx.set_staged_copies(&staged);
    ctx.set_role(kind);
    // The dummy texture under its fixed slot.
    used_slots_.insert(program::DUMMY_TEXTURE_SLOT_KEY);
    idle_slots_.erase(program::DUMMY_TEXTURE_SLOT_KEY);
    static const uint8_t zero[4] = {0, 0, 0, 0};
    const O dummy = upload_rgba(ctx, cache_, program::DUMMY_TEXTURE_SLOT_KEY, {zero, 1, 1, 2},
                                kDummyKey, 1, 1, pipeline_->layer_mips());
    // Empty layer positions and clip fades need the dummy, so the view is given up. No slot is
    // added to undrawable_, so prepare() does not try again this frame.
    if (dummy == O::Unavailable) {
        ctx.submit(cb);
        return false;
    }
    count_write(dummy);
    stages.lap("program_output_preview.prepare.dummy_texture");
    for (size_t i = 0; i < r.layers.size() && i < 4; ++i) {
        const auto& layer = r.layers[i];
        const auto slot = program::program_texture_slot_key(layer.image_key);
        used_slots_.insert(slot);
        idle_slots_.erase(slot);
        const size_t deck = layer.source_layer_index.get();
        if (deck < 4) {
            if (last_layer_slot_[deck] && *last_layer_slot_[deck] != slot) {
                base::perf::record_event(layer_key(kind, LayerEvent::SlotChanged, deck));
            }
            last_layer_slot_[deck] = slot;
        }
        const O outcome = prepare_layer_texture(ctx, layer, r.uniforms);
        count_write(outcome);
        // The event names go up to layer 4, so a deck beyond index 3 is counted under the last
        // one.
        const size_t n = deck < 4 ? deck : 3;
        switch (outcome) {
            // The uploads of earlier layers are already in ctx and are still submitted. The
            // instance goes as well, or draw() could show the layer's former picture.
            case O::Unavailable:
                undrawable_.insert(slot);
                ctx.submit(cb);
                instances_.erase(key);
                idle_instances_.erase(key);
                return false;
            case O::RetainedPrior:
            case O::Reused:
                base::perf::record_event(layer_key(kind, LayerEvent::Reuse, n));
                break;
            case O::SharedBound:
                base::perf::record_event(layer_key(kind, LayerEvent::Reuse, n));
                break;
            case O::Written:
                base::perf::record_event(layer_key(kind, LayerEvent::Upload, n));
                base::perf::record_event(layer_key(kind, LayerEvent::Write, n));
                break;
            // A new texture is also uploaded and written, so one outcome leaves three events;
            // Written leaves two.
            case O::Created:
                base::perf::record_event(layer_key(kind, LayerEvent::Upload, n));
                base::perf::record_event(layer_key(kind, LayerEvent::Write, n));
                base::perf::record_event(layer_key(kind, LayerEvent::Create, n));
                break;
            case O::DirectImport:
                base::perf::record_event(layer_key(kind, LayerEvent::Import, n));
                break;
        }
        // One layer with a new texture is enough to rebuild the bindings for all four.
        rebuild = rebuild || program::requires_bind_group_rebuild(outcome);
    }
    if (!prepare_outgoing_textures(ctx, r)) {
        ctx.submit(cb);
        instances_.erase(key);
        return false;
    }
    ctx.submit(cb);
    if (!render_clip_fades(cb, r)) {
        instances_.erase(key);
        return false;
    }
    stages.lap("program_output_preview.prepare.layer_textures");

    used_instances_.insert(key);
    idle_instances_.erase(key);
    const auto uniforms = program::program_uniforms_from_inputs(r.uniforms, r.layers);
    const uint32_t may_fade = clip_fade_layers(*view.program, r);
    std::array<BoundLayer, 4> bound{};
    if (!bound_layers(view, r, may_fade, bound)) {
        instances_.erase(key);
        return false;
    }
    // Looked up only now: new UV maps or a new fade target above may have erased the instance, and
    // an iterator taken earlier would dangle.
    auto it = instances_.find(key);
    const bool exists = it != instances_.end();
    InstanceResources& instance = exists ? it->second : instances_[key];
    QRhiResourceUpdateBatch* batch = pipeline_->rhi()->nextResourceUpdateBatch();
    const InstanceUpdate update =
        pipeline_->update_instance(instance, exists, bound, uniforms, rebuild, batch, may_fade);
    cb->resourceUpdate(batch);
    switch (update) {
        case InstanceUpdate::Hit:
            record_view_event(kind, ViewEvent::InstanceHit);
            break;
        case InstanceUpdate::HitUniformWrite:
            record_view_event(kind, ViewEvent::InstanceHit);
            record_view_event(kind, ViewEvent::UniformWrite);
            break;
        case InstanceUpdate::Created:
            record_view_event(kind, ViewEvent::InstanceCreate);
            break;
    }
    // An instance without bindings must not stay in the map, because draw() uses the bindings of
    // whatever it finds there.
    if (!instance.bindings) {
        instances_.erase(key);
        return false;
    }
    stages.lap("program_output_preview.prepare.instance");
    // draws_into is null when the view's composite target has not been made yet; the warming then
    // waits for a later frame.
    if (draws_into) pipeline_->warm_combinations(cb, *draws_into, instance, bound);
    // Strict on purpose: the same bindings, no uniform written and no texture replaced.
    // prepare_composite() keeps its picture on the strength of this together with the content
    // epoch.
    last_instance_hit_ = update == InstanceUpdate::Hit && !rebuild;
    return true;
}

// Describes what draw() is about to show, so that two frames can be compared without drawing. A
// shared monitor is described by the output's composite and its scaled read, a view with a
// composite by that target and its post values, and a direct view by its instance, uniforms and
// content epoch. Empty means there is nothing to compare, and the view is drawn.
std::optional<ProgramRenderer::ViewPicture> ProgramRenderer::picture_of(
    const ViewFrame& view, const ProgramPreviewInstanceKey& key, bool shared, bool ready) const {
    if (!ready && !shared) return std::nullopt;
    const auto& p = *view.program;
    auto composite_picture = [&](ProgramPreviewSurface surface,
                                 bool scaled) -> std::optional<ViewPicture> {
        auto it = composites_.find(surface);
        if (it == composites_.end()) return std::nullopt;
        const CompositeTarget& c = *it->second;
        ViewPicture picture;
        picture.composite = &c;
        picture.generation = c.picture_generation();
        picture.post = scaled ? c.scaled_written() : c.written();
        // The added 1 tells a picture frozen under epoch 0, which gives 1, from a live one, which
        // gives 0.
        picture.content_epoch = c.frozen ? c.freeze_epoch + 1 : 0;
        return picture;
    };
    if (shared) return composite_picture(ProgramPreviewSurface::Output, true);
    if (replaces_composite(view) && composite_demanded(view)) {
        // draw() falls back to the direct composite when the freeze does not match.
        auto it = composites_.find(p.surface);
        // The same test as in draw(). The two have to stay alike, or a picture would be described
        // that is not the one drawn.
        if (it == composites_.end() || it->second->frozen != p.freeze_epoch.has_value() ||
            (p.freeze_epoch && it->second->freeze_epoch != *p.freeze_epoch))
            return std::nullopt;
        return composite_picture(p.surface, false);
    }
    // The instance as drawn: its textures (no write since bumps the epoch)
    // and the uniforms it holds.
    auto instance = instances_.find(key);
    if (instance == instances_.end() || !instance->second.bindings) return std::nullopt;
    ViewPicture picture;
    picture.instance = key;
    picture.uniforms = instance->second.written;
    picture.content_epoch = content_epoch_;
    return picture;
}

// Gets a view ready to draw and returns whether that worked. The output has to come before the
// monitor, which can share only a composite made in this same frame. draw() relies on the state
// left behind: the recorded slot pictures, the instance or composite, and
// monitor_prepared_shared_.
bool ProgramRenderer::prepare(QRhiCommandBuffer* cb, const ViewFrame& view,
                              const TargetSpec& target) {
    const auto started = base::Instant::now();
    // Prepare takes each slot's frame; draw reads back what prepare took.
    auto take = [this](const program::LayerFrameSlot& slot) { return prepared_.take(slot); };
    Resolved r = resolve(view, take);
    const bool program_view = view.program->kind == ProgramPreviewKind::ProgramOutput;
    cadence_rows(program_view ? "prepare_program" : "prepare_source", r.layers,
                 [](const ProgramPreviewLayerInput& l) { return std::optional(l.image_key); });
    auto key = instance_key(view, r);
    // The monitor reads the output's composite of this frame: nothing of its own to prepare.
    const bool shared = view.program == monitor_program_ && output_composite_frame_ == frame_ &&
                        composites_.contains(ProgramPreviewSurface::Output);
    // Stays set until trim(), as draw() reads it to choose the shared path.
    monitor_prepared_shared_ = monitor_prepared_shared_ || shared;
    bool ready = shared;
    // A layer whose picture cannot be made a texture is left out, and the
    // view prepared again without it: one producer the GPU cannot import must
    // not take the rest of the program (and the projector) with it. Each pass
    // leaves out at least one more layer or fade.
    // The output's own composite target, when it draws into one (made on its first frame).
    const TargetSpec* draws_into = &target;
    // Null means the composite target does not exist yet, so there is no format to warm pipelines
    // for.
    if (program_view && composite_demanded(view)) {
        auto it = composites_.find(view.program->surface);
        draws_into = it != composites_.end() && it->second ? &it->second->spec() : nullptr;
    }
    for (size_t pass = 0; !shared; ++pass) {
        const size_t left_out = undrawable_.size();
        ready = prepare_instance(cb, view, r, key, draws_into);
        // Stops on success, or when a failure named no new slot, since another pass would fail the
        // same way. The counter ends the loop after ten passes at the latest.
        if (ready || undrawable_.size() == left_out || pass > 8) break;
        // Resolving again drops the failed slot, so the layers and with them the instance key
        // change.
        r = resolve(view, take);
        key = instance_key(view, r);
    }
    // The warm-up is left until the view itself is ready, and is done only for programs that name
    // layers able to fade.
    if (ready && !shared && view.program->clip_fade_layers) warm_clip_fades(cb, view, r);
    // Unlike the prepare_* rows these carry the key of the picture that is really in the cache,
    // which can be an earlier one.
    cadence_rows(program_view ? "cache_program" : "cache_source", r.layers,
                 [&](const ProgramPreviewLayerInput& l) { return cached_key(l.image_key); });
    if (shared) {
        // While it shares, the monitor needs no target of its own. plan_monitor() admits only the
        // Control surface, so this never takes the Output entry used on the next line.
        composites_.erase(view.program->surface);
        CompositeTarget& output = *composites_.at(ProgramPreviewSurface::Output);
        // Levels the output's own frame may not have built (it was not shared then).
        if (monitor_lod_ > 0.0f)
            output.ensure_mips(cb, *pipeline_, int(std::floor(monitor_lod_)) + 2);
        QRhiResourceUpdateBatch* batch = pipeline_->rhi()->nextResourceUpdateBatch();
        output.write_scaled(batch, monitor_lod_);
        cb->resourceUpdate(batch);
    } else if (view.program->kind == ProgramPreviewKind::ProgramOutput) {
        if (composite_demanded(view)) {
            prepare_composite(cb, view, r, ready, target);
        } else {
            composites_.erase(view.program->surface);
        }
    }
    const auto& p = *view.program;
    prepared_picture_ = picture_of(view, key, shared, ready);
    // Counts the layers that have a picture beside all layers of the program, so a caller can see
    // when some were left out.
    prepared_layer_pictures_ = {
        size_t(std::ranges::count_if(r.layers, [](const auto& l) { return l.image != nullptr; })),
        p.layers.size()};
    if (const auto& feedback = p.output_feedback) {
        if (ready)
            feedback->record_prepared(p.output_override_revision);
        else
            feedback->record_invalid_at(base::Instant::now());
    }
    if (p.capture_witness) {
        // A frozen or blacked-out output does not show the layers just prepared, so the capture is
        // told that they are not ready.
        const bool blanked =
            p.surface == ProgramPreviewSurface::Output && p.overall_flags[3] > 0.5f;
        program::capture_prepared(p.capture_witness, r.layers,
                                  ready && !p.freeze_epoch && !blanked);
    }
    const auto ended = base::Instant::now();
    const auto elapsed = ended.saturating_duration_since(started);
    auto record = [&](std::string_view k) {
        base::perf::record_duration(k, elapsed);
        // The capture's filter keeps only the keys its report tracks.
        if (auto* capture = base::perf::process_perf().capture())
            capture->frame_span(k, started, ended);
    };
    const bool vulkan = pipeline_->rhi()->backend() == QRhi::Vulkan;
    if (auto* trace = alloc_trace::process_recorder()) trace->sample_prepare(vulkan);
    // The first prepared device is the one the memory sampler reads.
    if (vulkan)
        if (auto counters = alloc_trace::vulkan_counter_source())
            base::perf::memory_telemetry::record_gpu_device(std::move(counters));
    record(program_view ? "program_output_preview.iced_shader_prepare_upload"
                        : "source_preview.iced_shader_prepare_upload");
    if (program_view) {
        record(p.surface == ProgramPreviewSurface::Control ? "iced_shader.prepare_upload.control"
                                                           : "iced_shader.prepare_upload.output");
    }
    return ready;
}

// Renders the composite if something it reads has changed, then readies what the post pass needs:
// masks, effects, mip levels and bloom. When the view is not ready, or is blacked out, a target
// from an earlier frame is kept with its picture.
void ProgramRenderer::prepare_composite(QRhiCommandBuffer* cb, const ViewFrame& view,
                                        const Resolved& r, bool ready, const TargetSpec&) {
    const auto& p = *view.program;
    // Adds an empty entry when the surface has none. If no target gets made, the entry is taken
    // out again further down, so the map never keeps a null target.
    auto& slot = composites_[p.surface];
    if (ready && replaces_composite(view)) {
        // A freeze renders once per epoch. Later frames with the same epoch keep the held picture,
        // whatever the layers do meanwhile.
        const bool frozen_same =
            p.freeze_epoch && slot && slot->frozen && slot->freeze_epoch == *p.freeze_epoch;
        const auto key = instance_key(view, r);
        auto instance = instances_.find(key);
        if (!frozen_same && instance != instances_.end()) {
            const QSize size = composite_size(r.uniforms.bounds_size, view.scale);
            if (!slot || slot->size() != size) {
                slot = std::make_unique<CompositeTarget>(*pipeline_, size);
                // A new target holds no picture yet, so the record of the last render must not
                // make it look unchanged.
                composite_keys_.erase(p.surface);
            }
            // A composite of the same instance with nothing it reads changed
            // is the picture the target already holds.
            auto last = composite_keys_.find(p.surface);
            // All of these are needed. The hit shows that bindings and uniforms held, and the
            // epoch that no texture was written since, perhaps by another view; a freeze beginning
            // or ending forces a render.
            const bool unchanged = last_instance_hit_ && !slot->frozen && !p.freeze_epoch &&
                                   last != composite_keys_.end() && last->second.key == key &&
                                   last->second.content_epoch == content_epoch_;
            if (unchanged) {
                ++composite_reuses_;
            } else {
                slot->render(cb, *pipeline_, instance->second, nullptr,
                             composite_mips_wanted(view));
                // A look drawn for the previous one does not show the fade.
                composite_fades_[p.surface] =
                    pipeline_->last_stood_in() ? FadeShows{} : fades_not_yet_shown(r.layers);
                composite_keys_.insert_or_assign(p.surface, RenderedComposite{key, content_epoch_});
                ++composite_renders_;
            }
            // What the post pass will show, for the capture's evidence.
            slot->evidence.clear();
            for (const auto& layer : r.layers) {
                ProgramPreviewLayerInput shown;
                shown.source_layer_index = layer.source_layer_index;
                // A slot can still hold an earlier picture than the layer asked for, and that one
                // is what the composite shows. The asked-for key serves only if the cache has
                // none.
                shown.image_key = cached_key(layer.image_key).value_or(layer.image_key);
                slot->evidence.push_back(std::move(shown));
            }
            slot->frozen = p.freeze_epoch.has_value();
            slot->freeze_epoch = p.freeze_epoch.value_or(0);
            if (slot->frozen) base::perf::record_event("program_output_preview.freeze_capture");
            std::array<std::byte, OUTPUT_POST_BYTES - 32> block{};
            // Fills the first 32 bytes of the block, with the masks following at byte 32. The
            // flags come from the program and not from r.uniforms, where resolve() has already
            // zeroed the third one for the composite.
            const float fit_flags[8] = {float(std::max(p.canvas_width, 1u)),
                                        float(std::max(p.canvas_height, 1u)),
                                        r.uniforms.bounds_size[0],
                                        r.uniforms.bounds_size[1],
                                        p.overall_flags[0],
                                        p.overall_flags[1],
                                        p.overall_flags[2],
                                        0};
            std::memcpy(block.data(), fit_flags, sizeof(fit_flags));
            std::memcpy(block.data() + 32, p.output_masks.data(), sizeof(p.output_masks));
            slot->set_mask_block(block);
        }
    }
    if (!slot) {
        composites_.erase(p.surface);
        composite_keys_.erase(p.surface);
        composite_fades_.erase(p.surface);
        return;
    }
    // Needed even when the render was skipped: blur may have been turned up, or the monitor may
    // have begun to read this composite, and both want more levels than the last render built.
    slot->ensure_mips(cb, *pipeline_, composite_mips_wanted(view));
    // Lets the monitor's prepare() share this composite. A view that is not ready leaves the
    // number as it was, and the monitor then draws for itself.
    if (ready && monitor_reads_output(view)) output_composite_frame_ = frame_;
    QRhiResourceUpdateBatch* batch = pipeline_->rhi()->nextResourceUpdateBatch();
    slot->write_effects(batch, p.output_effects.blur, p.output_effects.bloom);
    cb->resourceUpdate(batch);
    if (p.output_effects.bloom > 0.001f &&
        !(p.surface == ProgramPreviewSurface::Output && p.overall_flags[3] > 0.5f)) {
        slot->refresh_bloom(cb, *pipeline_);
    }
}

// True when the target already shows the picture just prepared. The prepared picture is used up,
// so one prepare() answers one question. A false answer has already recorded the new picture as
// shown, so the caller has to draw after it.
bool ProgramRenderer::repeats_last_picture(const ViewFrame& view, const void* target, QSize size) {
    std::optional<ViewPicture> now = std::exchange(prepared_picture_, std::nullopt);
    // A capture counts what each frame draws: it always draws.
    if (!now || counts_every_frame(*view.program) || !picture_repeats_on_) {
        drawn_pictures_.erase(target);
        return false;
    }
    now->size = size;
    auto [it, added] = drawn_pictures_.try_emplace(target, *now);
    // On the first sight of a target the new entry equals now, so added has to be tested before
    // the comparison.
    if (!added && it->second == *now) {
        ++picture_repeats_;
        return true;
    }
    it->second = *now;
    return false;
}

// Answers before prepare() whether the window would show just what it last presented. The new
// description waits in pending_window_ and becomes the record only when window_presented()
// confirms it, so a frame that never reached the window is not taken for shown. Slot pictures go
// through take(), so a prepare() that follows uses the ones compared.
bool ProgramRenderer::window_repeats(const ViewFrame& view, const void* target, QSize size,
                                     const void* overlay) {
    pending_window_.reset();
    const auto& p = *view.program;
    // A capture counts what each frame draws; a failing output keeps trying.
    if (!picture_repeats_on_ || counts_every_frame(p) ||
        (p.output_feedback && p.output_feedback->grace_deadline())) {
        presented_windows_.erase(target);
        return false;
    }
    const Resolved r =
        resolve(view, [this](const program::LayerFrameSlot& slot) { return prepared_.take(slot); });
    WindowPicture picture;
    picture.key = instance_key(view, r);
    for (const auto& layer : r.layers) {
        picture.images.push_back(layer.image_key);
        picture.meshes.push_back(layer.mesh_warp.get());
        if (!layer.outgoing) continue;
        // Progress and weights change while a fade runs, even when its pictures stay the same, so
        // they belong to the comparison.
        picture.weights.push_back(layer.outgoing->progress);
        for (const auto& frame : layer.outgoing->frames) {
            picture.images.push_back(frame.image_key);
            picture.weights.push_back(frame.weight);
        }
    }
    const auto uniforms = program::program_uniforms_from_inputs(r.uniforms, r.layers);
    std::memcpy(picture.uniforms.data(), uniforms.bytes().data(), PROGRAM_UNIFORMS_BYTES);
    // Taken from the program because the uniforms above may lack the overlay flag and the masks,
    // which resolve() blanks when a post pass applies them.
    picture.overall_flags = p.overall_flags;
    std::memcpy(picture.masks.data(), p.output_masks.data(), sizeof(p.output_masks));
    picture.effects = {p.output_effects.blur, p.output_effects.bloom};
    picture.freeze_epoch = p.freeze_epoch;
    picture.override_revision = p.output_override_revision;
    picture.content_epoch = content_epoch_;
    picture.size = size;
    picture.overlay = overlay;
    auto last = presented_windows_.find(target);
    if (last != presented_windows_.end() && last->second == picture) {
        keep_window_resources(r, picture.key, p.surface);
        // The composite it presented from still holds that picture: a monitor
        // showing the same may read it as it did.
        if (monitor_reads_output(view) && composites_.contains(ProgramPreviewSurface::Output) &&
            composite_keys_.contains(ProgramPreviewSurface::Output))
            output_composite_frame_ = frame_;
        ++window_repeats_;
        return true;
    }
    pending_window_.emplace(target, std::move(picture));
    return false;
}

// Confirms the pending description for this target. Its epoch is renewed first: if
// window_repeats() saw 41 and prepare() then wrote two textures, the window shows 43, and a record
// of 41 would not match on the next unchanged frame.
void ProgramRenderer::window_presented(const void* target) {
    // A picture with a layer left out is drawn again, so the import is tried
    // again even when no new frame arrives.
    if (!pending_window_ || pending_window_->first != target || !undrawable_.empty()) {
        // A description waiting for another target is left alone.
        if (pending_window_ && pending_window_->first == target) pending_window_.reset();
        presented_windows_.erase(target);
        return;
    }
    // Its own prepare may have written textures: what it shows is as of now.
    pending_window_->second.content_epoch = content_epoch_;
    presented_windows_.insert_or_assign(target, std::move(pending_window_->second));
    pending_window_.reset();
}

// Makes the marks a skipped prepare() would have made, so that trim() treats the resources of a
// window standing still as in use.
void ProgramRenderer::keep_window_resources(const Resolved& r, const ProgramPreviewInstanceKey& key,
                                            ProgramPreviewSurface surface) {
    // The swapchain's picture still samples nothing, but the next change
    // should find the textures and bindings where the trim would take them.
    auto keep = [this](const ProgramTextureSlotKey& slot) {
        used_slots_.insert(slot);
        idle_slots_.erase(slot);
    };
    keep(program::DUMMY_TEXTURE_SLOT_KEY);
    bool meshes = false;
    for (const auto& layer : r.layers) {
        keep(program::program_texture_slot_key(layer.image_key));
        meshes = meshes || (layer.mesh_warp && !layer.mesh_warp->empty());
        if (!layer.outgoing) continue;
        for (const auto& frame : layer.outgoing->frames)
            keep(program::program_texture_slot_key(frame.image_key));
        const size_t deck = layer.source_layer_index.get();
        if (deck < 4 && clip_fades_[deck]) clip_fades_[deck]->used = true;
    }
    if (meshes) {
        if (auto it = mesh_targets_.find(surface); it != mesh_targets_.end()) {
            it->second.last_use = base::Instant::now();
            it->second.used = true;
        }
    }
    // Marked only if it exists, so that the used set holds no key without an instance.
    if (instances_.contains(key)) {
        used_instances_.insert(key);
        idle_instances_.erase(key);
    }
}

// Collects the fades whose first frame is in this picture but has not been stamped as presented.
// view_presented() sets the stamps.
ProgramRenderer::FadeShows ProgramRenderer::fades_not_yet_shown(
    std::span<const ProgramPreviewLayerInput> layers) {
    FadeShows fades;
    for (const auto& layer : layers) {
        // Drawn through the fade's path over the incoming picture.
        if (!layer.outgoing || !layer.fade || !layer.fade->timing.shown) continue;
        if (!layer.fade->timing.shown->at()) fades.push_back(layer.fade->timing.shown);
    }
    return fades;
}

// Only the surface in fade_witness_ may say that a fade has been seen; the same fade drawn for
// another surface is passed over.
void ProgramRenderer::note_fades_drawn(const ProgramPreviewProgram& p, const FadeShows& fades) {
    if (p.kind != ProgramPreviewKind::ProgramOutput || p.surface != fade_witness_) return;
    // Asked again because a reused composite brings the list from when it was rendered, and some
    // of those fades may have been stamped since.
    for (const auto& shown : fades)
        if (!shown->at()) drawn_fades_.push_back(shown);
}

// Stamps the fades of the last draw once their picture is really on screen. If presenting failed,
// the list is dropped without a stamp, and a later draw collects the same fades again.
void ProgramRenderer::view_presented(bool presented) {
    if (presented && !drawn_fades_.empty()) {
        const base::Instant now = base::Instant::now();
        for (const auto& shown : drawn_fades_) shown->stamp(now);
        // Comes after the stamps, so whoever is woken already finds them set.
        base::runtime_wake::wake();
    }
    drawn_fades_.clear();
}

// Takes one of three paths: the monitor's scaled read of the output's composite, the view's own
// composite through the post pass, or the layers straight into the target. It uploads no layer and
// takes no new slot picture; if prepare() left nothing to show, it records nothing.
void ProgramRenderer::draw(QRhiCommandBuffer* cb, const ViewFrame& view, const TargetSpec& target,
                           QSize size) {
    const auto& p = *view.program;
    drawn_fades_.clear();
    if (monitor_prepared_shared_ && view.program == monitor_program_) {
        auto it = composites_.find(ProgramPreviewSurface::Output);
        if (it == composites_.end()) return;
        it->second->draw_scaled(cb, *pipeline_, target, size);
        if (p.capture_witness) {
            program::capture_drawn(p.capture_witness, it->second->evidence,
                                   [](const ShaderImageKey& k) { return std::optional(k); });
        }
        return;
    }
    if (replaces_composite(view) && composite_demanded(view)) {
        auto it = composites_.find(p.surface);
        // A composite held from another freeze, or a live one during a freeze, is not what the
        // program asks for, so the view falls through to the direct draw.
        if (it != composites_.end() && it->second->frozen == p.freeze_epoch.has_value() &&
            (!p.freeze_epoch || it->second->freeze_epoch == *p.freeze_epoch)) {
            it->second->draw_post(cb, *pipeline_, target, size);
            if (auto fades = composite_fades_.find(p.surface); fades != composite_fades_.end())
                note_fades_drawn(p, fades->second);
            if (p.output_feedback) p.output_feedback->record_drawn();
            // The evidence already names the pictures the cache held when the composite was made,
            // so its keys are passed through. Asking the cache now could name a newer picture.
            count_output_frames(p, it->second->evidence,
                                [](const ShaderImageKey& k) { return std::optional(k); });
            if (p.capture_witness) {
                const auto& evidence = it->second->evidence;
                program::capture_drawn(p.capture_witness, evidence,
                                       [](const ShaderImageKey& k) { return std::optional(k); });
            }
            return;
        }
    }
    const Resolved r = resolve(
        view, [this](const program::LayerFrameSlot& slot) { return prepared_.recorded(slot); });
    // Has to come out as the key prepare() used, which is why the recorded slot pictures are
    // resolved and not the current ones.
    auto it = instances_.find(instance_key(view, r));
    if (it == instances_.end()) return;
    pipeline_->draw_strip(cb, pipeline_->composite_for_frame(target, it->second),
                          it->second.bindings.get(), size);
    // The same rule as for a composite: a frame drawn with a stood-in pipeline does not count as
    // showing the fade.
    if (!pipeline_->last_stood_in()) note_fades_drawn(p, fades_not_yet_shown(r.layers));
    if (p.kind == ProgramPreviewKind::ProgramOutput) ++direct_composites_;
    if (p.output_feedback) p.output_feedback->record_drawn();
    count_output_frames(p, r.layers, [this](const ShaderImageKey& k) { return cached_key(k); });
    if (p.capture_witness) {
        program::capture_drawn(p.capture_witness, r.layers,
                               [this](const ShaderImageKey& k) { return cached_key(k); });
    }
}

// Feeds the output's cadence count, for the Output surface of the program alone and only while
// perf is on.
void ProgramRenderer::count_output_frames(
    const ProgramPreviewProgram& p, std::span<const ProgramPreviewLayerInput> layers,
    const std::function<std::optional<ShaderImageKey>(const ShaderImageKey&)>& key_of) {
    if (p.surface != ProgramPreviewSurface::Output || p.kind != ProgramPreviewKind::ProgramOutput ||
        !base::perf::enabled())
        return;
    for (const auto& layer : layers) {
        const auto key = key_of(layer.image_key);
        // A layer without a presented frame is reported too, with an empty one.
        output_cadence_.drawn(layer.source_layer_index,
                              key ? program::presented_frame_of(*key) : std::nullopt);
    }
}

// Run after the picture reached the screen, it turns the frames noted by count_output_frames()
// into recorded steps.
void ProgramRenderer::output_presented() {
    for (const auto& step : output_cadence_.presented()) program::record_presented_step(step);
}

// The key of the picture the slot holds now, which may differ from the one asked for. Empty when
// there is no such slot or its entry carries no key.
std::optional<ShaderImageKey> ProgramRenderer::cached_key(const ShaderImageKey& key) const {
    const GpuCacheEntry* entry = cache_.get(program::program_texture_slot_key(key));
    return entry ? entry->image_key : std::nullopt;
}

// Closes the frame: forgets the taken pictures, the failed slots and the monitor plan, then
// releases what went unused. It must not run between a view's prepare and its draw, as recorded()
// would then find nothing. Afterwards slots give their newest picture again, and pictures that
// failed are tried anew.
void ProgramRenderer::trim(base::Instant now) {
    prepared_.clear();
    undrawable_.clear();
    monitor_program_ = nullptr;
    monitor_prepared_shared_ = false;
    base::perf::record_event("program_output_preview.trim");
    base::perf::record_event_count("program_output_preview.trim.instances_before",
                                   instances_.size());
    base::perf::record_event_count("program_output_preview.trim.textures_before", cache_.len());
    for (auto it = instances_.begin(); it != instances_.end();) {
        // The idle set carries an unused instance through a grace, so one left out for a moment
        // need not be rebuilt.
        if (program::retain_resource_through_trim_grace(it->first, used_instances_,
                                                        idle_instances_)) {
            ++it;
        } else {
            it = instances_.erase(it);
        }
    }
    used_instances_.clear();
    for (auto it = mesh_targets_.begin(); it != mesh_targets_.end();) {
        // Recent: used by this frame (a slow one can take more than a second),
        // last used less than a whole second ago, or in the future.
        const auto since = now.checked_duration_since(it->second.last_use);
        // The exchange stands first so that the mark is cleared on every trim. A target unused for
        // 0.9 s has 0 whole seconds and stays; at 1.2 s it has 1 and goes.
        if (std::exchange(it->second.used, false) || !since || since->as_secs() < 1) {
            ++it;
            continue;
        }
        const auto surface = it->first;
        // These instances are bound to the maps about to be destroyed, so they go first.
        std::erase_if(instances_, [&](const auto& e) { return e.first.surface == surface; });
        it = mesh_targets_.erase(it);
    }
    // Clip-fade targets no prepare used since the last trim go, and with them
    // every view's bindings.
    bool dropped_fade = false;
    // There is no time grace for these: one trim without use releases the target, so
    // keep_window_resources() has to mark it for a window that stands still.
    for (auto& t : clip_fades_) {
        if (t && !t->used) {
            t.reset();
            dropped_fade = true;
        } else if (t) {
            t->used = false;
        }
    }
    if (dropped_fade) {
        instances_.clear();
        idle_instances_.clear();
    }
    // Reads the marks made since the last trim, so used_slots_ may be cleared only after it.
    cache_.evict_inactive(used_slots_, idle_slots_);
    used_slots_.clear();
    pipeline_->trim_specialised(64);
    // Each kept program holds the driver's compiled code (on lavapipe several
    // MiB of host memory apiece): the count is the cache's share of the RSS.
    base::perf::record_event_count("program_output_preview.trim.specialised_after",
                                   pipeline_->specialised_count());
    base::perf::record_event_count("program_output_preview.trim.drawn_pairs_after",
                                   pipeline_->draws().pairs());
    auto& pool = cache_.recycled();
    base::perf::record_event_count("program_output_preview.trim.instances_after",
                                   instances_.size());
    base::perf::record_event_count("program_output_preview.trim.textures_after", cache_.len());
    base::perf::record_event_count("program_output_preview.texture_pool.idle_allocations",
                                   pool.idle_len());
    base::perf::record_event_count("program_output_preview.texture_pool.descriptors",
                                   pool.descriptor_len());
    base::perf::record_event_count("program_output_preview.texture_pool.idle_bytes",
                                   pool.idle_bytes());
}

}  // namespace vantrel::render::gpu
