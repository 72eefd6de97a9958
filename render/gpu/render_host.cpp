#include "render/gpu/render_host.h"

#include <QtGui/private/qrhi_p.h>
#include <QObject>
#include <QWindow>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "base/app_paths.h"
#include "base/cache_dir.h"
#include "base/log.h"
#include "base/named_thread.h"
#include "base/perf/capture.h"
#include "base/perf/frame_telemetry.h"
#include "base/perf/perf.h"
#include "base/process_end.h"
#include "base/runtime_options.h"
#include "media/gpu/hap_staging.h"
#include "render/gpu/gpu_import_runs.h"
#include "render/gpu/offscreen_target.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/vulkan/gpu_pass_timer.h"
#include "render/gpu/vulkan/vulkan_staging.h"
#include "render/program/gpu_timing.h"
#include "render/program/render_feedback.h"

namespace vantrel::render::gpu {

namespace {
constexpr std::string_view kTarget = "vantrel_render::render_host";
// The pace of frames drawn for a program that moves by itself.
constexpr base::Duration MOVING_REDRAW_INTERVAL = base::Duration::from_millis(16);

// The device-lost hook: Qt's RHI reports a lost device through the result of
// the frame it could not begin or end, whichever window or target that was.
QRhi::FrameOpResult noting_device_loss(QRhi::FrameOpResult result) {
    if (result == QRhi::FrameOpDeviceLost)
        mark_retained_device_lost("the GPU reported the device lost at a frame");
    return result;
}

// What render threads left running at their host's end draw through (the
// platform, removed views' windows): such a thread may still use it, so it is
// kept, still owned, until the process ends, never destroyed under it.
void keep_until_exit(std::shared_ptr<void> owned) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(owned));
}
}  // namespace

struct FrameDriver::View {
    ViewId id = 0;
    std::optional<ViewInputs> inputs;
    // Offscreen views.
    std::unique_ptr<OffscreenTarget> target;
    ImageSink sink;
    QImage last_image;
    // Window views.
    QWindow* window = nullptr;
    std::unique_ptr<QRhiSwapChain> swapchain;
    std::unique_ptr<QRhiRenderPassDescriptor> swapchain_pass;
    QSize swapchain_size;
    TargetSpec window_spec;
    SwapchainPresentation presentation;
    bool swapchain_logged = false;
    // The overlay picture as the GPU holds it.
    std::shared_ptr<const QImage> overlay_shown;
    std::unique_ptr<QRhiShaderResourceBindings> overlay_bindings;
    std::unique_ptr<QRhiTexture> overlay_texture;
};

void FrameDriver::prepare_overlay(View& v, QRhiCommandBuffer* cb) {
    const auto& image = v.inputs->overlay;
    if (!image || image->isNull()) {
        v.overlay_shown.reset();
        v.overlay_bindings.reset();
        v.overlay_texture.reset();
        return;
    }
    if (image == v.overlay_shown) return;
    QRhi* rhi = device_->rhi();
    if (!v.overlay_texture || v.overlay_texture->pixelSize() != image->size()) {
        v.overlay_bindings.reset();
        v.overlay_texture.reset(rhi->newTexture(QRhiTexture::RGBA8, image->size()));
        if (!v.overlay_texture->create()) {
            v.overlay_texture.reset();
            v.overlay_shown.reset();
            return;
        }
        auto& pipeline = renderer_->pipeline();
        v.overlay_bindings.reset(rhi->newShaderResourceBindings());
        v.overlay_bindings->setBindings({QRhiShaderResourceBinding::sampledTexture(
            0, QRhiShaderResourceBinding::FragmentStage, v.overlay_texture.get(),
            pipeline.sampler_for(v.overlay_texture.get()))});
        if (!v.overlay_bindings->create()) {
            v.overlay_bindings.reset();
            v.overlay_shown.reset();
            return;
        }
    }
    QImage pixels = image->format() == QImage::Format_RGBA8888_Premultiplied
                        ? *image
                        : image->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QRhiResourceUpdateBatch* batch = rhi->nextResourceUpdateBatch();
    batch->uploadTexture(v.overlay_texture.get(),
                         QRhiTextureUploadDescription(
                             {0, 0, QRhiTextureSubresourceUploadDescription(std::move(pixels))}));
    cb->resourceUpdate(batch);
    v.overlay_shown = image;
}

void FrameDriver::draw_overlay(View& v, QRhiCommandBuffer* cb, const TargetSpec& target,
                               QSize size) {
    if (!v.overlay_shown || !v.overlay_bindings) return;
    renderer_->pipeline().draw_strip(cb, renderer_->pipeline().overlay_pipeline(target),
                                     v.overlay_bindings.get(), size);
}

base::Result<std::unique_ptr<FrameDriver>> FrameDriver::create(
    GpuBackend backend, const GpuPlatform* platform,
    std::optional<std::filesystem::path> keep_dir) {
    auto d = open_device(backend, platform, std::move(keep_dir));
    if (d) {
        (*d)->build_programs();
        (*d)->renderer_->pipeline().warm_layerless();
    }
    return d;
}

base::Result<std::unique_ptr<FrameDriver>> FrameDriver::open_device(
    GpuBackend backend, const GpuPlatform* platform,
    std::optional<std::filesystem::path> keep_dir) {
    auto device = GpuDevice::create(backend, platform, std::move(keep_dir));
    if (!device) return std::unexpected(device.error());
    std::unique_ptr<FrameDriver> d(new FrameDriver());
    d->device_ = std::move(*device);
    d->vulkan_instance_ = platform ? platform->vulkan_instance() : nullptr;
    on_device_created(d->device_->capabilities());
    if (platform) {
        d->staging_ =
            vulkan::VulkanStagingBuffers::create(d->device_->rhi(), platform->vulkan_instance());
    }
    if (d->staging_) {
        media::gpu::install_unless_disabled(d->staging_, base::decode_args().no_hap_worker_staging);
    }
    return d;
}

void FrameDriver::build_programs() {
    // QRhi is single-threaded: the general pipelines are built here, on the
    // render thread, before its first frame; the specialised programs compile
    // on a thread of their own (CompositeBakery).
    base::perf::boot_milestone("program-preview pipelines building on the render thread");
    const auto started = base::Instant::now();
    renderer_ = std::make_unique<ProgramRenderer>(*device_);
    // Only the first device's buffers back the process-wide ring.
    if (staging_ && media::gpu::staging_service() &&
        media::gpu::staging_service()->serves(staging_.get())) {
        renderer_->set_staging(staging_.get());
    }
    base::perf::boot_milestone(
        fmt::format("program-preview pipelines built in {} ms on the render thread",
                    base::Instant::now().saturating_duration_since(started).as_millis_u64()));
    present_timer_ = vulkan::GpuPassTimer::create(device_->rhi(), vulkan_instance_, 1);
    programs_built_ = base::Instant::now();
}

void FrameDriver::warm_after_start() {
    // The programs that draw no layer (Blackout, the black level) hold the
    // device's queue a second under load at their first draw: drawn before
    // the show's first picture they made the start wait for them. They are
    // drawn once the output has shown every layer, or a while after the
    // start when no output shows them sooner; a Blackout before that builds
    // its program in its frame.
    if (!renderer_) return;
    const bool late =
        base::Instant::now().saturating_duration_since(programs_built_) >= LAYERLESS_WARM_AFTER;
    if (!output_showed_every_layer_ && !late) return;
    const auto started = base::Instant::now();
    if (renderer_->pipeline().warm_layerless())
        base::perf::boot_milestone(
            fmt::format("blackout and black-level programs drawn in {} ms",
                        base::Instant::now().saturating_duration_since(started).as_millis_u64()));
}

void FrameDriver::note_output_boot(std::pair<size_t, size_t> layer_pictures) {
    const auto [pictures, layers] = layer_pictures;
    if (!std::exchange(output_presented_once_, true))
        base::perf::boot_milestone("first output frame presented");
    if (pictures > 0 && !std::exchange(output_showed_clip_, true))
        base::perf::boot_milestone(
            fmt::format("first output frame with a clip ({} of {} layers)", pictures, layers));
    if (pictures > 0 && pictures == layers && !std::exchange(output_showed_every_layer_, true))
        base::perf::boot_milestone(
            fmt::format("first output frame with every layer ({} layers)", layers));
}

void FrameDriver::begin_present_timing(QRhiCommandBuffer* cb) {
    if (!present_timer_) return;
    for (const auto& gpu_time : present_timer_->collect(cb))
        program::publish_present_gpu_time(gpu_time.as_nanos_u64());
    present_timer_->begin_pass(cb);
}

void FrameDriver::end_present_timing(QRhiCommandBuffer* cb) {
    if (!present_timer_) return;
    present_timer_->end_pass(cb);
    present_timer_->finish_batch();
}

FrameDriver::~FrameDriver() {
    views_.clear();
    present_timer_.reset();
    renderer_.reset();
    if (staging_) {
        if (auto ring = media::gpu::staging_service(); ring && ring->serves(staging_.get())) {
            ring->release_idle_slots();
        }
        staging_->retire();
    }
    device_.reset();
}

std::vector<program::LayerFrameSlot> FrameDriver::watched_slots() const {
    std::vector<program::LayerFrameSlot> slots;
    for (const auto& v : views_) {
        if (!v->inputs) continue;
        for (const auto& layer : v->inputs->program.layers) {
            if (!layer.frame_slot) continue;
            if (std::ranges::none_of(slots, [&](const auto& s) { return s.is(*layer.frame_slot); }))
                slots.push_back(*layer.frame_slot);
        }
    }
    return slots;
}

uint64_t FrameDriver::watch_window() const {
    for (const auto& v : views_)
        if (v->window && v->inputs && v->presentation.trace_window != 0)
            return v->presentation.trace_window;
    return 0;
}

size_t FrameDriver::view_count() const {
    return views_.size();
}

ViewId FrameDriver::add_offscreen_view(QSize size, ImageSink sink) {
    const ViewId id = next_id_;
    add_offscreen_view(id, size, std::move(sink));
    return id;
}

ViewId FrameDriver::add_window_view(QWindow* window, SwapchainPresentation presentation) {
    const ViewId id = next_id_;
    add_window_view(id, window, presentation);
    return id;
}

void FrameDriver::add_offscreen_view(ViewId id, QSize size, ImageSink sink) {
    auto v = std::make_unique<View>();
    v->id = id;
    next_id_ = std::max(next_id_, id + 1);
    v->target = std::make_unique<OffscreenTarget>(device_->rhi(), device_->capabilities(), size);
    v->sink = std::move(sink);
    views_.push_back(std::move(v));
}

void FrameDriver::add_window_view(ViewId id, QWindow* window, SwapchainPresentation presentation) {
    auto v = std::make_unique<View>();
    v->id = id;
    next_id_ = std::max(next_id_, id + 1);
    v->window = window;
    v->presentation = presentation;
    v->swapchain.reset(device_->rhi()->newSwapChain());
    v->swapchain->setWindow(window);
    QRhiSwapChain::Flags flags = QRhiSwapChain::sRGB;
    const SwapchainKnobs knobs = swapchain_knobs(presentation);
    if (knobs.no_vsync) flags |= QRhiSwapChain::NoVSync;
    if (knobs.minimal_buffers) flags |= QRhiSwapChain::MinimalBufferCount;
    v->swapchain->setFlags(flags);
    v->swapchain_pass.reset(v->swapchain->newCompatibleRenderPassDescriptor());
    v->swapchain->setRenderPassDescriptor(v->swapchain_pass.get());
    v->window_spec.pass = v->swapchain_pass.get();
    v->window_spec.format = QRhiTexture::BGRA8;
    // Vulkan picks an sRGB surface format when asked; a GL default
    // framebuffer may ignore the request, so the shader encodes there.
    v->window_spec.encodes_srgb = device_->capabilities().backend == GpuBackend::Vulkan;
    v->window_spec.window_y_up = device_->capabilities().y_up_in_framebuffer;
    views_.push_back(std::move(v));
}

void FrameDriver::remove_view(ViewId id) {
    for (auto& v : views_)
        if (v->id == id) renderer_->forget_window(v.get());
    std::erase_if(views_, [&](const auto& v) { return v->id == id; });
}

void FrameDriver::redraw(ViewId id) {
    for (auto& v : views_)
        if (v->id == id) renderer_->forget_window(v.get());
}

void FrameDriver::set_inputs(ViewId id, ViewInputs inputs) {
    for (auto& v : views_) {
        if (v->id == id) v->inputs = std::move(inputs);
    }
}

std::optional<base::Instant> FrameDriver::next_redraw(base::Instant now) const {
    // A view drawing a layer's previous look shows the new one once its program is made.
    if (renderer_->pipeline().specialising()) return now + MOVING_REDRAW_INTERVAL;
    for (const auto& v : views_)
        if (v->inputs && (program::program_moves_between_rebuilds(v->inputs->program, now) ||
                          program::program_retries_import(v->inputs->program)))
            return now + MOVING_REDRAW_INTERVAL;
    return std::nullopt;
}

void FrameDriver::clear_inputs(ViewId id) {
    for (auto& v : views_) {
        if (v->id == id) v->inputs.reset();
    }
}

void FrameDriver::resize_offscreen(ViewId id, QSize size) {
    for (auto& v : views_) {
        if (v->id == id && v->target && v->target->size() != size) {
            v->target =
                std::make_unique<OffscreenTarget>(device_->rhi(), device_->capabilities(), size);
        }
    }
}

namespace {

namespace perf = base::perf;
namespace wt = base::perf::capture::window_trace;

// Times one phase of a view's frame under its frame key.
class PhaseClock {
  public:
    explicit PhaseClock(perf::FrameWindowRole role)
        : role_(role), live_(perf::process_frame_telemetry().live()) {
        if (live_) at_ = base::Instant::now();
    }
    void lap(perf::FrameSpanKind kind) {
        if (kind == perf::FrameSpanKind::Present)
            perf::process_frame_telemetry().boot_span(kind, base::Duration::zero());
        if (!live_) return;
        const auto now = base::Instant::now();
        perf::process_frame_telemetry().span(perf::frame_span_key(kind, role_), at_, now);
        at_ = now;
    }

  private:
    perf::FrameWindowRole role_;
    bool live_;
    base::Instant at_;
};

// The window a capture run knows the view as: the program on the output or in the control window.
program::WindowId capture_window_of(const ViewFrame& frame) {
    return frame.program->surface == program::ProgramPreviewSurface::Output
               ? program::CAPTURE_OUTPUT_WINDOW
               : program::CAPTURE_CONTROL_WINDOW;
}

void observe_capture(program::FrameSpanKind kind, const ViewFrame& frame) {
    if (frame.program->kind != program::ProgramPreviewKind::ProgramOutput) return;
    program::observe_capture_frame(kind, capture_window_of(frame), base::Instant::now());
}

// The output's last present; only the render thread's frames touch it.
std::optional<base::Instant> last_output_present;

perf::FrameWindowRole role_of(const ViewFrame& frame) {
    return frame.program->surface == program::ProgramPreviewSurface::Output
               ? perf::FrameWindowRole::Output
               : perf::FrameWindowRole::Control;
}

}  // namespace

void FrameDriver::plan_monitor(const std::vector<View*>& order) {
    using program::ProgramPreviewKind;
    using program::ProgramPreviewSurface;
    auto is = [](const View* v, ProgramPreviewSurface surface) {
        const auto& p = v->inputs->program;
        return p.kind == ProgramPreviewKind::ProgramOutput && p.surface == surface;
    };
    const View* output = nullptr;
    const View* monitor = nullptr;
    for (const View* v : order) {
        if (!output && v->window && is(v, ProgramPreviewSurface::Output)) output = v;
        if (!monitor && v->target && is(v, ProgramPreviewSurface::Control)) monitor = v;
    }
    if (!output || !monitor) {
        renderer_->plan_monitor(nullptr, nullptr, {});
        return;
    }
    const ViewFrame o{&output->inputs->program, output->inputs->bounds, output->inputs->scale};
    const ViewFrame m{&monitor->inputs->program, monitor->inputs->bounds, monitor->inputs->scale};
    renderer_->plan_monitor(&o, &m, monitor->target->size());
}

bool FrameDriver::run_frame(bool windows_only) {
    QRhi* rhi = device_->rhi();
    bool drew = false;
    // Each window's frame slot comes round once per pass: re-mappings requested
    // frames-in-flight passes ago have had their fences waited.
    if (staging_) staging_->frame_begun();
    renderer_->frame_begun();
    // Window views first: the Output Monitor may read the output's composite.
    std::vector<View*> order;
    for (auto& v : views_)
        if (v->inputs && v->window) order.push_back(v.get());
    for (auto& v : views_)
        if (v->inputs && !v->window) order.push_back(v.get());
    // Planned over every view whichever draw: whether the output goes through
    // the composite the monitor reads is the views' fact, not the wake's. A
    // plan without the monitor would draw the output the other way in every
    // frame a decoder woke, its composite dropped and built again each time.
    plan_monitor(order);
    // A clip fade's clock runs from its first picture on the projector, when
    // one shows the layers; the control window's preview may draw the fade's
    // program a second or more before the output does.
    const bool output_shows_layers = std::ranges::any_of(order, [](const View* v) {
        const auto& p = v->inputs->program;
        return v->window && p.kind == program::ProgramPreviewKind::ProgramOutput &&
               p.surface == program::ProgramPreviewSurface::Output && !p.freeze_epoch &&
               !(p.overall_flags[3] > 0.5f);
    });
    renderer_->plan_fade_witness(output_shows_layers ? program::ProgramPreviewSurface::Output
                                                     : program::ProgramPreviewSurface::Control);
    if (windows_only) std::erase_if(order, [](const View* v) { return !v->window; });
    for (View* v : order) {
        ViewFrame frame{&v->inputs->program, v->inputs->bounds, v->inputs->scale};
        if (v->target) {
            QRhiCommandBuffer* cb = nullptr;
            if (noting_device_loss(rhi->beginOffscreenFrame(&cb)) != QRhi::FrameOpSuccess) continue;
            begin_present_timing(cb);
            PhaseClock phase(role_of(frame));
            observe_capture(program::FrameSpanKind::Draw, frame);
            renderer_->prepare(cb, frame, v->target->spec());
            const auto overlay_before = v->overlay_shown;
            prepare_overlay(*v, cb);
            const bool overlay_changed = v->overlay_shown != overlay_before;
            phase.lap(perf::FrameSpanKind::Prepare);
            // Nothing it shows changed: the picture it last read back is handed
            // on again (the receiver paces itself by the pictures it gets).
            const bool program_repeats =
                renderer_->repeats_last_picture(frame, v->target.get(), v->target->size());
            if (program_repeats && !overlay_changed) {
                end_present_timing(cb);
                noting_device_loss(rhi->endOffscreenFrame());
                if (v->sink && !v->last_image.isNull()) v->sink(v->last_image);
                observe_capture(program::FrameSpanKind::Present, frame);
                // The frame still ran: its trim lets go of the frames it took.
                drew = true;
                continue;
            }
            QRhiReadbackResult result;
            cb->beginPass(v->target->render_target(), Qt::transparent, {1.0f, 0});
            renderer_->draw(cb, frame, v->target->spec(), v->target->size());
            draw_overlay(*v, cb, v->target->spec(), v->target->size());
            QRhiResourceUpdateBatch* rb = nullptr;
            if (v->sink) {
                rb = rhi->nextResourceUpdateBatch();
                v->target->read_back(rb, &result);
            }
            cb->endPass(rb);
            end_present_timing(cb);
            phase.lap(perf::FrameSpanKind::Render);
            const bool offscreen_ended =
                noting_device_loss(rhi->endOffscreenFrame()) == QRhi::FrameOpSuccess;
            renderer_->view_presented(offscreen_ended);
            // An offscreen view reaches its window as the read-back picture.
            if (v->sink) {
                v->last_image = image_from_readback(result);
                v->sink(v->last_image);
            }
            phase.lap(perf::FrameSpanKind::Present);
            observe_capture(program::FrameSpanKind::Present, frame);
            drew = true;
            continue;
        }
        QRhiSwapChain* sc = v->swapchain.get();
        const QSize size = sc->surfacePixelSize();
        if (size.isEmpty()) continue;
        if (size != v->swapchain_size) {
            renderer_->forget_window(v);
            if (!sc->createOrResize()) continue;
            v->swapchain_size = size;
            if (!std::exchange(v->swapchain_logged, true)) {
                const SwapchainKnobs knobs = swapchain_knobs(v->presentation);
                VLOG_INFO(kTarget,
                          "Window swapchain {}x{} created: present mode {}, maximum frame "
                          "latency {} (vsync {}, {} buffers)",
                          size.width(), size.height(), present_mode_name(v->presentation.mode),
                          v->presentation.max_frame_latency, knobs.no_vsync ? "off" : "on",
                          knobs.minimal_buffers ? "fewest" : "default");
            }
        }
        // Nothing it shows changed: no frame is begun, and the window keeps the
        // picture it presented last. The frame still ran: its trim follows.
        if (renderer_->window_repeats(frame, v, size, v->inputs->overlay.get())) {
            drew = true;
            continue;
        }
        // The window trace's present rows: acquire, draw and surface present
        // inside one present of this window.
        const uint64_t traced = wt::clock() ? v->presentation.trace_window : 0;
        // Qt has no surface observer: the swapchain's acquire is the frame's
        // begin and its surface present the frame's end, timed here.
        const bool surface_spans = perf::process_frame_telemetry().live();
        const bool timed = traced || surface_spans;
        const base::Instant acquiring = timed ? base::Instant::now() : base::Instant{};
        if (traced) wt::record(traced, wt::PresentStarted{}, acquiring, acquiring);
        const QRhi::FrameOpResult begun = noting_device_loss(rhi->beginFrame(sc));
        const base::Instant acquired = timed ? base::Instant::now() : base::Instant{};
        if (surface_spans)
            perf::process_frame_telemetry().span(
                perf::frame_span_key(perf::FrameSpanKind::SurfaceAcquire, role_of(frame)),
                acquiring, acquired);
        if (traced) {
            wt::record(traced, wt::Acquire{}, acquiring, acquired);
            if (begun != QRhi::FrameOpSuccess)
                wt::record(traced, wt::PresentEnded{false}, acquired, acquired);
        }
        if (begun == QRhi::FrameOpSwapChainOutOfDate) {
            v->swapchain_size = {};
            continue;
        }
        if (begun != QRhi::FrameOpSuccess) {
            // A frame the device could not even begin is a failed present too.
            if (v->inputs->program.surface == program::ProgramPreviewSurface::Output)
                program::record_output_surface_present_failed(base::Instant::now());
            continue;
        }
        QRhiCommandBuffer* cb = sc->currentFrameCommandBuffer();
        begin_present_timing(cb);
        PhaseClock phase(role_of(frame));
        observe_capture(program::FrameSpanKind::Draw, frame);
        const bool prepared = renderer_->prepare(cb, frame, v->window_spec);
        const auto layer_pictures = renderer_->prepared_layer_pictures();
        prepare_overlay(*v, cb);
        phase.lap(perf::FrameSpanKind::Prepare);
        cb->beginPass(sc->currentFrameRenderTarget(), Qt::black, {1.0f, 0});
        renderer_->draw(cb, frame, v->window_spec, sc->currentPixelSize());
        draw_overlay(*v, cb, v->window_spec, sc->currentPixelSize());
        cb->endPass();
        end_present_timing(cb);
        phase.lap(perf::FrameSpanKind::Render);
        // Qt 6.4 reports no present completion: a frame the swapchain took counts as presented.
        const bool output = frame.program->surface == program::ProgramPreviewSurface::Output;
        const base::Instant presenting = timed ? base::Instant::now() : base::Instant{};
        const QRhi::FrameOpResult ended = noting_device_loss(rhi->endFrame(sc));
        const base::Instant presented = timed ? base::Instant::now() : base::Instant{};
        phase.lap(perf::FrameSpanKind::Present);
        if (surface_spans)
            perf::process_frame_telemetry().span(
                perf::frame_span_key(perf::FrameSpanKind::SurfacePresent, role_of(frame)),
                presenting, presented);
        if (traced) {
            wt::record(traced, wt::Draw{}, acquired, presenting);
            wt::record(traced, wt::SurfacePresent{}, presenting, presented);
            wt::record(traced, wt::Present{}, acquiring, presented);
            wt::record(traced, wt::PresentEnded{ended == QRhi::FrameOpSuccess}, presented,
                       presented);
        }
        // An overlay it could not upload would be tried again.
        const auto& asked = v->inputs->overlay;
        const bool overlay_shown =
            v->overlay_shown == asked || (!v->overlay_shown && (!asked || asked->isNull()));
        renderer_->view_presented(ended == QRhi::FrameOpSuccess && prepared);
        if (ended == QRhi::FrameOpSuccess && prepared && overlay_shown)
            renderer_->window_presented(v);
        else
            renderer_->forget_window(v);
        if (ended == QRhi::FrameOpSuccess) {
            observe_capture(program::FrameSpanKind::Present, frame);
            // Only the present of the window whose program carries the output's
            // feedback confirms it: a control window presented after an output
            // frame the swapchain refused says nothing of the projector.
            if (frame.program->output_feedback) program::record_output_surface_presented();
            if (output) {
                note_output_boot(layer_pictures);
                renderer_->output_presented();
                // How long the output stood still before this picture: the longest
                // such gap is what an audience would see freeze.
                const base::Instant now = base::Instant::now();
                if (last_output_present)
                    perf::record_duration("output.present_gap", now - *last_output_present);
                last_output_present = now;
            }
        } else {
            if (ended == QRhi::FrameOpSwapChainOutOfDate) v->swapchain_size = {};
            if (output) program::record_output_surface_present_failed(base::Instant::now());
        }
        drew = true;
    }
    if (drew) renderer_->trim(base::Instant::now());
    warm_after_start();
    return drew;
}

// ---- the render thread ----

// An offscreen view's sink as the render thread calls it: cut off, under its
// lock, when the view is removed.
struct RenderHost::Sink {
    std::mutex mutex;
    ImageSink sink;
};

// Lives on the GUI thread: the windows of removed views, each deleted there
// once the render thread has released its swapchain.
class RenderHost::KeptWindows : public QObject {
  public:
    std::map<ViewId, std::unique_ptr<QWindow>> windows;
};

struct RenderHost::Shared {
    std::mutex mutex;
    // Where the render thread posts a released window; null once the host ends.
    KeptWindows* kept_windows = nullptr;
    std::condition_variable wake;
    std::deque<std::function<void(FrameDriver&)>> commands;
    std::map<ViewId, ViewInputs> mailbox;
    // When each view's pending redraw was first asked for: a newer submission
    // replaces the inputs, not the instant it is measured from.
    std::map<ViewId, base::Instant> asked;
    bool stop = false;
    // Set by the render thread as its last step.
    bool ended = false;
    // Set by the host's end when the thread did not end within the exit's
    // bound: the process is on its way out, so the thread leaves its device
    // as it is instead of tearing it down into services already gone.
    bool abandoned = false;
    // A frame is wanted although no new inputs came (a window lost its pixels).
    bool redraw = false;
    // A decoder published into a slot the views read since they were armed.
    bool slot_woken = false;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> window_repeats{0};
    // Ids are handed out by the caller's side, so adding a view never waits.
    std::atomic<ViewId> next_view{1};
    GpuBackend backend = GpuBackend::Null;
    base::NamedThread<void> thread;

    void post(std::function<void(FrameDriver&)> command) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        wake.notify_one();
    }
};

namespace {
// How long after the main thread asked for a view's new picture the render
// thread came to draw it, by the window it is drawn in.
void record_redraw_lateness(const std::map<ViewId, ViewInputs>& inputs,
                            const std::map<ViewId, base::Instant>& asked, base::Instant now) {
    for (const auto& [id, at] : asked) {
        const auto in = inputs.find(id);
        if (in == inputs.end() || now < at) continue;
        base::perf::record_duration(
            in->second.program.surface == program::ProgramPreviewSurface::Output
                ? "frame.redraw_lateness.output"
                : "frame.redraw_lateness.control",
            now - at);
    }
}
}  // namespace

base::Result<std::unique_ptr<RenderHost>> RenderHost::start(GpuBackend preferred) {
    std::unique_ptr<RenderHost> host(new RenderHost());
    host->platform_ = GpuPlatform::create(preferred);
    host->shared_ = std::make_shared<Shared>();
    host->shared_->backend = host->platform_->backend();
    host->kept_windows_ = std::make_unique<KeptWindows>();
    host->shared_->kept_windows = host->kept_windows_.get();
    std::promise<base::Result<void>> started;
    auto ready = started.get_future();
    const GpuPlatform* platform = host->platform_.get();
    auto thread = base::spawn_named("vantrel-render", [shared = host->shared_, platform,
                                                       started = std::move(started)]() mutable {
        struct EndOnExit {
            Shared& shared;
            ~EndOnExit() {
                {
                    std::lock_guard lock(shared.mutex);
                    shared.ended = true;
                }
                shared.wake.notify_all();
            }
        } end_on_exit{*shared};
        std::optional<std::filesystem::path> keep;
        if (auto dir = base::platform_cache_dir()) keep = *dir / "gpu";
        auto driver = FrameDriver::open_device(shared->backend, platform, std::move(keep));
        if (!driver) {
            started.set_value(std::unexpected(driver.error()));
            return;
        }
        // The caller goes on once the device exists: its windows open and its
        // views are queued while the pipelines build here, before any frame.
        started.set_value({});
        (*driver)->build_programs();
        // A decoder's new frame draws the views at once, not at the main
        // thread's next submission: the output never waits for the UI's tick.
        program::SlotWatch slot_state;
        std::optional<program::FrameSlotWatch> watch;
        const std::weak_ptr<Shared> weak = shared;
        const program::FrameWaker waker = [weak] {
            auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard lock(s->mutex);
                s->slot_woken = true;
            }
            s->wake.notify_one();
        };
        for (;;) {
            std::deque<std::function<void(FrameDriver&)>> commands;
            std::map<ViewId, ViewInputs> inputs;
            std::map<ViewId, base::Instant> asked;
            bool redraw = false;
            // A beat look or a fade moves on by itself: its next frame is drawn
            // with no new program from the main thread. Asked before the lock:
            // the audio envelope it may read has a lock of its own.
            const auto due = (*driver)->next_redraw(base::Instant::now());
            bool woken = false;
            {
                std::unique_lock lock(shared->mutex);
                const auto wakes = [&] {
                    return shared->stop || !shared->commands.empty() || !shared->mailbox.empty() ||
                           shared->redraw || shared->slot_woken;
                };
                if (due) {
                    const auto wait =
                        std::chrono::nanoseconds((*due - base::Instant::now()).as_nanos_u64());
                    if (!shared->wake.wait_for(lock, wait, wakes)) redraw = true;
                } else {
                    shared->wake.wait(lock, wakes);
                }
                if (shared->stop) break;
                commands.swap(shared->commands);
                inputs.swap(shared->mailbox);
                asked.swap(shared->asked);
                redraw = std::exchange(shared->redraw, false) || redraw;
                woken = std::exchange(shared->slot_woken, false);
            }
            for (auto& c : commands) c(**driver);
            record_redraw_lateness(inputs, asked, base::Instant::now());
            const bool moved = woken && watch && watch->check(slot_state);
            for (auto& [id, in] : inputs) (*driver)->set_inputs(id, std::move(in));
            // Armed before the frame reads the slots: a publication while it
            // draws wakes the next one.
            watch.emplace((*driver)->watched_slots(), (*driver)->watch_window());
            watch->arm(slot_state, waker);
            const bool all = !inputs.empty() || redraw;
            if ((all || moved) && (*driver)->run_frame(!all)) {
                shared->window_repeats.store((*driver)->renderer().window_repeat_count());
                shared->frames.fetch_add(1);
            }
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->abandoned) {
                (void)driver->release();
                return;
            }
        }
        // QRhi resources go with the driver, on this thread.
        driver->reset();
    });
    if (!thread) return std::unexpected(thread.error());
    host->shared_->thread = std::move(*thread);
    if (auto r = ready.get(); !r) {
        host->shared_->thread.join();
        return std::unexpected(r.error());
    }
    VLOG_INFO(kTarget, "Render thread started on {}", backend_name(host->shared_->backend));
    return host;
}

RenderHost::~RenderHost() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        // Windows released from now on are deleted below, not by a posted call.
        shared_->kept_windows = nullptr;
    }
    shared_->wake.notify_all();
    // A frame stuck in the driver (a present that never returns) must not
    // hold the exit: past the bound the thread is left to the process's end,
    // with the platform it draws through.
    bool ended;
    {
        std::unique_lock lock(shared_->mutex);
        const auto bound = std::chrono::nanoseconds(RENDER_EXIT_BOUND.as_nanos_u64());
        ended = shared_->wake.wait_for(lock, bound, [&] { return shared_->ended; });
        if (!ended) shared_->abandoned = true;
    }
    if (ended) {
        shared_->thread.join();
        // The thread let go of every swapchain: the windows go before the
        // platform whose Vulkan instance their surfaces belong to.
        kept_windows_.reset();
        return;
    }
    VLOG_WARN(kTarget, "Render thread still running after {}; exiting without it",
              base::debug_duration(RENDER_EXIT_BOUND));
    shared_->thread.detach("the render thread did not stop within the exit's bound");
    base::note_left_running_at_exit("the render thread");
    keep_until_exit(std::shared_ptr<KeptWindows>(std::move(kept_windows_)));
    keep_until_exit(std::shared_ptr<GpuPlatform>(std::move(platform_)));
}

GpuBackend RenderHost::backend() const {
    return shared_->backend;
}

QVulkanInstance* RenderHost::vulkan_instance() const {
    return platform_->vulkan_instance();
}

ViewId RenderHost::add_offscreen_view(QSize size, ImageSink sink) {
    // Queued, not waited for: the render thread may be inside a long frame
    // (a first draw compiling its programs) and the GUI thread never waits on it.
    const ViewId id = shared_->next_view.fetch_add(1);
    ImageSink guarded;
    if (sink) {
        auto cell = std::make_shared<Sink>();
        cell->sink = std::move(sink);
        sinks_.emplace(id, cell);
        guarded = [cell](QImage image) {
            std::lock_guard lock(cell->mutex);
            if (cell->sink) cell->sink(std::move(image));
        };
    }
    shared_->post([id, size, sink = std::move(guarded)](FrameDriver& d) mutable {
        d.add_offscreen_view(id, size, std::move(sink));
    });
    return id;
}

ViewId RenderHost::add_window_view(QWindow* window, SwapchainPresentation presentation) {
    // As an offscreen view: queued. The window outlives the command, as its
    // removal is queued behind it and the window kept until that ran.
    const ViewId id = shared_->next_view.fetch_add(1);
    shared_->post([id, window, presentation](FrameDriver& d) {
        d.add_window_view(id, window, presentation);
    });
    return id;
}

void RenderHost::remove_view(ViewId id) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->mailbox.erase(id);
        shared_->asked.erase(id);
    }
    if (auto cell = sinks_.extract(id)) {
        ImageSink gone;
        {
            std::lock_guard lock(cell.mapped()->mutex);
            gone = std::move(cell.mapped()->sink);
        }
    }
    shared_->post([id](FrameDriver& d) { d.remove_view(id); });
}

void RenderHost::remove_window_view(ViewId id, std::unique_ptr<QWindow> window) {
    // The GUI thread does not wait for the render thread's frame (hundreds of
    // milliseconds on a loaded software device). The window stays as it is
    // meanwhile: hidden, its last present could wait on the window system's
    // slow pace for unmapped windows, holding every other view's frame.
    remove_view(id);
    if (!window) return;
    kept_windows_->windows.insert_or_assign(id, std::move(window));
    shared_->post([shared = shared_.get(), id](FrameDriver&) {
        // Queued behind the removal: the swapchain is gone.
        std::lock_guard lock(shared->mutex);
        if (KeptWindows* kept = shared->kept_windows)
            QMetaObject::invokeMethod(
                kept,
                [kept, id] {
                    // Out of the map first: a window's end may post or close others.
                    auto node = kept->windows.extract(id);
                },
                Qt::QueuedConnection);
    });
}

void RenderHost::remove_window_view_now(ViewId id) {
    remove_view(id);
    std::promise<void> done;
    auto finished = done.get_future();
    shared_->post([&done](FrameDriver&) { done.set_value(); });
    finished.get();
}

void RenderHost::submit(ViewId id, ViewInputs inputs) {
    const auto asked_at = base::perf::metric_now();
    record_selected_frames(inputs.program);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->mailbox.insert_or_assign(id, std::move(inputs));
        if (asked_at) shared_->asked.try_emplace(id, *asked_at);
    }
    shared_->wake.notify_one();
}

void RenderHost::clear_inputs(ViewId id) {
    {
        std::lock_guard lock(shared_->mutex);
        // Inputs submitted before are dropped; one submitted after lands
        // after the command, which runs before the mailbox is read.
        shared_->mailbox.erase(id);
        shared_->asked.erase(id);
        shared_->commands.push_back([id](FrameDriver& d) { d.clear_inputs(id); });
    }
    shared_->wake.notify_one();
}

void RenderHost::redraw(ViewId id) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->commands.push_back([id](FrameDriver& d) { d.redraw(id); });
        shared_->redraw = true;
    }
    shared_->wake.notify_one();
}

uint64_t RenderHost::window_repeats() const {
    return shared_->window_repeats.load();
}

void RenderHost::resize_offscreen(ViewId id, QSize size) {
    shared_->post([id, size](FrameDriver& d) { d.resize_offscreen(id, size); });
}

void RenderHost::set_picture_repeats(bool on) {
    shared_->post([on](FrameDriver& d) { d.renderer().set_picture_repeats(on); });
}

void RenderHost::set_monitor_sharing(uint8_t sharing) {
    shared_->post([sharing](FrameDriver& d) {
        d.renderer().set_monitor_sharing(ProgramRenderer::MonitorSharing(sharing));
    });
}

uint64_t RenderHost::frames() const {
    return shared_->frames.load();
}

}  // namespace vantrel::render::gpu
