#pragma once
// The projector output: a frameless top-level window whose swapchain the
// render thread drives. Made and destroyed on the GUI thread; before its
// surface goes away the render thread lets go of it (closed, the window is
// handed to the render host, which deletes it once the render thread has).

#include <QString>
#include <QWindow>

#include <memory>
#include <optional>
#include <string_view>

#include "render/gpu/render_host.h"
#include "ui/output/output_placement.h"

namespace vantrel::ui::qt {

class OutputWindow : public QWindow {
  public:
    OutputWindow(render::gpu::RenderHost& host, render::gpu::SwapchainPresentation presentation);
    ~OutputWindow() override;
    // Closes the window without waiting for the render thread: the host keeps
    // it until the render thread let go of its swapchain, then deletes it.
    static void retire(std::unique_ptr<OutputWindow> window);

    // The render view, once the surface exists.
    std::optional<render::gpu::ViewId> view() const { return view_; }
    // Before the view attaches: the id its present rows carry in a window trace.
    void set_trace_window(uint64_t id) { presentation_.trace_window = id; }
    // The latest program for the render thread (latest wins).
    void present(render::gpu::ViewInputs inputs);
    // Only the status text (while closing or with output off), painted here
    // and drawn by the render thread like any picture.
    void show_status(const QString& text);

    // Moves onto the display a monitor id names, using that screen's own
    // geometry (mixed-DPI desktops scale each screen apart); falls back to
    // the id's physical geometry over `scale_factor`. None without either.
    std::optional<output::OutputWindowPlacementMove> place_on_monitor(output::WindowId id,
                                                                      std::string_view monitor_id,
                                                                      double scale_factor);
    // Covers the named display fullscreen; false when no screen has that name
    // (and geometry, when the id carries one).
    bool cover_monitor(std::string_view monitor_id);

  protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;

  private:
    void attach();
    void detach();
    render::gpu::RenderHost& host_;
    render::gpu::SwapchainPresentation presentation_;
    std::optional<render::gpu::ViewId> view_;
    QString status_;
    uint64_t status_serial_ = 0;
};

}  // namespace vantrel::ui::qt
