#pragma once
// The render thread "vantrel-render" and the views it drives. It owns the one
// QRhi and all compositor GPU state; the main thread hands each view its
// latest inputs through a mailbox (a newer submission replaces an older one
// not yet drawn) and receives offscreen views' pictures as images, latest
// first. Window views present through the window's own swapchain.

#include <QImage>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/time.h"
#include "render/gpu/gpu_device.h"
#include "render/gpu/swapchain_presentation.h"
#include "render/program/materializer.h"

class QWindow;
class QVulkanInstance;
class QRhiCommandBuffer;

namespace vantrel::render::gpu::vulkan {
class GpuPassTimer;
class VulkanStagingBuffers;
}  // namespace vantrel::render::gpu::vulkan

namespace vantrel::render::gpu {

class ProgramRenderer;
struct TargetSpec;

struct ViewInputs {
    program::ProgramPreviewProgram program;
    std::array<float, 2> bounds{1, 1};
    float scale = 1.0f;
    // Drawn over the program across the whole view (premultiplied RGBA8888);
    // uploaded again only when another picture is handed over.
    std::shared_ptr<const QImage> overlay = {};
};

using ViewId = uint64_t;
using ImageSink = std::function<void(QImage)>;

// Draws every view once per call: prepare all, draw each, trim. Owns the
// device; used on one thread only (the render thread, or a test's).
class FrameDriver {
  public:
    // `keep_dir`: where compiled programs are kept between runs (GpuDevice).
    static base::Result<std::unique_ptr<FrameDriver>> create(
        GpuBackend backend, const GpuPlatform* platform,
        std::optional<std::filesystem::path> keep_dir = std::nullopt);
    // The device alone: nothing can be drawn until build_programs.
    static base::Result<std::unique_ptr<FrameDriver>> open_device(
        GpuBackend backend, const GpuPlatform* platform,
        std::optional<std::filesystem::path> keep_dir);
    // The general pipelines, on the thread that draws; create() also draws
    // the layerless programs once, a render host's start after its first picture.
    void build_programs();
    ~FrameDriver();

    GpuDevice& device() { return *device_; }
    ProgramRenderer& renderer() { return *renderer_; }

    ViewId add_offscreen_view(QSize size, ImageSink sink);
    // The window must have its surface type and Vulkan instance set and be created.
    ViewId add_window_view(QWindow* window, SwapchainPresentation presentation = {});
    // Under an id the caller chose (one no view of this driver has had).
    void add_offscreen_view(ViewId id, QSize size, ImageSink sink);
    void add_window_view(ViewId id, QWindow* window, SwapchainPresentation presentation);
    void remove_view(ViewId id);
    void set_inputs(ViewId id, ViewInputs inputs);
    // The view draws nothing until its next inputs.
    void clear_inputs(ViewId id);
    void resize_offscreen(ViewId id, QSize size);
    // The view's next frame is drawn even if nothing it shows changed.
    void redraw(ViewId id);
    // One frame over all views that have inputs; false when no frame could run.
    // `windows_only`: only the window views draw (a decoder's new frame: the
    // control window's pictures follow the main thread's own submissions).
    bool run_frame(bool windows_only = false);
    // When the views want their next frame although no new inputs come: 16 ms
    // after `now` while some view's program moves between rebuilds.
    std::optional<base::Instant> next_redraw(base::Instant now) const;
    // The frame slots the views' programs read, each once.
    std::vector<program::LayerFrameSlot> watched_slots() const;
    // The window trace's name for the window those wakes draw first (0: none).
    uint64_t watch_window() const;
    size_t view_count() const;

  private:
    FrameDriver() = default;
    struct View;
    void plan_monitor(const std::vector<View*>& order);
    void prepare_overlay(View& v, QRhiCommandBuffer* cb);
    void draw_overlay(View& v, QRhiCommandBuffer* cb, const TargetSpec& target, QSize size);
    // Around a view's frame: its GPU time is the present's, published once read back.
    void begin_present_timing(QRhiCommandBuffer* cb);
    void end_present_timing(QRhiCommandBuffer* cb);
    // The start's last milestones: the output's first picture, its first
    // with a clip in it and its first with every layer it names.
    void note_output_boot(std::pair<size_t, size_t> layer_pictures);
    // After a frame: the start's deferred first draws, once they are due.
    void warm_after_start();
    static constexpr base::Duration LAYERLESS_WARM_AFTER = base::Duration::from_secs(10);
    base::Instant programs_built_ = base::Instant::now();
    std::unique_ptr<GpuDevice> device_;
    QVulkanInstance* vulkan_instance_ = nullptr;
    std::unique_ptr<ProgramRenderer> renderer_;
    std::unique_ptr<vulkan::GpuPassTimer> present_timer_;
    std::shared_ptr<vulkan::VulkanStagingBuffers> staging_;
    std::vector<std::unique_ptr<View>> views_;
    ViewId next_id_ = 1;
    bool output_presented_once_ = false;
    bool output_showed_clip_ = false;
    bool output_showed_every_layer_ = false;
};

// The main thread's handle on the render thread.
// How long the exit waits for the render thread to finish its frame.
inline constexpr base::Duration RENDER_EXIT_BOUND = base::Duration::from_secs(5);

class RenderHost {
  public:
    // Makes the platform on the calling (GUI) thread, then starts the render
    // thread, which creates the device and builds the pipelines before its
    // first frame. Returns once the device exists (or failed), not waiting for
    // the pipelines: views added meanwhile are drawn from the first frame.
    static base::Result<std::unique_ptr<RenderHost>> start(GpuBackend preferred);
    ~RenderHost();

    GpuBackend backend() const;
    // What a window view's QWindow is given before create() (null unless Vulkan).
    QVulkanInstance* vulkan_instance() const;
    // Offscreen views read back into images handed to `sink` on the render thread.
    // Both return at once: the view is added before the render thread's next frame.
    ViewId add_offscreen_view(QSize size, ImageSink sink);
    ViewId add_window_view(QWindow* window, SwapchainPresentation presentation = {});
    // Returns at once, even while the render thread is inside a long frame.
    // An offscreen view's sink is not called once this returns (it waits only
    // for a call under way, and a sink hands its picture on and returns). A
    // window view's window is the caller's to keep until the host ends: hand
    // it to remove_window_view instead.
    void remove_view(ViewId id);
    // Returns at once. The window's surface must outlive the swapchain the
    // render thread draws through, so the host keeps the window, as it is,
    // until the render thread has let go of the view, then deletes it on this
    // (the GUI) thread; windows still kept when the host ends are deleted
    // there, after the render thread stopped.
    void remove_window_view(ViewId id, std::unique_ptr<QWindow> window);
    // Waits until the render thread let go of the view. Only for a surface Qt
    // destroys under a window that stays (moved to a screen of another
    // display): such a surface cannot be kept, so the GUI thread waits.
    void remove_window_view_now(ViewId id);
    void submit(ViewId id, ViewInputs inputs);
    // The view draws nothing (and reads no slot) until its next submission.
    void clear_inputs(ViewId id);
    void resize_offscreen(ViewId id, QSize size);
    // A window that lost its pixels (exposed again) presents its picture once
    // more, with or without new inputs.
    void redraw(ViewId id);
    // Whether the Output Monitor reads the output's composite (benches).
    void set_monitor_sharing(uint8_t sharing);
    // Whether an unchanged offscreen picture is handed on undrawn (benches).
    void set_picture_repeats(bool on);
    // Frames drawn so far (tests and diagnostics).
    uint64_t frames() const;
    // Window frames left unbegun because they would have shown the last present again.
    uint64_t window_repeats() const;

  private:
    RenderHost() = default;
    struct Shared;
    struct Sink;
    class KeptWindows;
    std::unique_ptr<GpuPlatform> platform_;
    std::shared_ptr<Shared> shared_;
    // The GUI thread's alone: each offscreen view's sink, cut off at its removal.
    std::map<ViewId, std::shared_ptr<Sink>> sinks_;
    // Removed window views' windows, until the render thread let go of them.
    std::unique_ptr<KeptWindows> kept_windows_;
};

}  // namespace vantrel::render::gpu
