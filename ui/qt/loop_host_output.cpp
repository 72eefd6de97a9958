// The output window's operations of the loop host: the window is made on the
// render host, placed and covered on the GUI thread, and every operation
// answers with its message.

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "base/log.h"
#include "base/perf/capture.h"
#include "render/program/materializer.h"
#include "ui/effects/off_executor.h"
#include "ui/effects/output_program.h"
#include "ui/output/window_settings.h"
#include "ui/qt/loop_host.h"
#include "ui/qt/output_window.h"
#include "ui/qt/screen_monitors.h"
#include "ui/qt/window_events.h"
#include "ui/shell/shell.h"
#include "ui/views/mapping_overlays.h"

namespace vantrel::ui::qt {

namespace m = values::message;
namespace wt = base::perf::capture::window_trace;

namespace {

// Carries out the output-window steps of the task plans. A new window gets an id from windows_ and
// is kept in outputs_ under it, and later steps find it by that id, so a step that arrives after
// the close finds nothing. Results go back through post, which leaves the next step to the update.
// Picture content flows the other way: submit_output_program hands the current program or status
// text to the visible windows. A close takes the window out of the maps before
// OutputWindow::retire gets it.
render::gpu::SwapchainPresentation::Mode swapchain_mode(output::PresentMode mode) {
    using M = render::gpu::SwapchainPresentation::Mode;
    switch (mode) {
        case output::PresentMode::Configured:
            return M::Configured;
        case output::PresentMode::Immediate:
            return M::Immediate;
        case output::PresentMode::Fifo:
            return M::Fifo;
        case output::PresentMode::AutoNoVsync:
            return M::AutoNoVsync;
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case; a
    // value outside the cases ends up here.
    return M::Configured;
}

}  // namespace

// Can still return null after trying to start the preview, so callers check the result. While
// program_feed_ stays null, each call tries again.
render::gpu::RenderHost* LoopHost::render_host() const {
    // The control window's program preview starts with it; a capture window's
    // starts with the output.
    if (!program_feed_) const_cast<LoopHost*>(this)->start_program_preview();
    return render_.get();
}

// Null for an id that is not an open output window. The pointer is borrowed from outputs_, so it
// must not be kept across a close.
OutputWindow* LoopHost::output_window(values::WindowId id) const {
    auto it = outputs_.find(id);
    return it == outputs_.end() ? nullptr : it->second.get();
}

void LoopHost::open_output_window(const output::PendingOutputWindowOpen& request, bool visible) {
    render::gpu::RenderHost* host = render_host();
    if (!host) {
        VLOG_ERROR(effects::LOOP_LOG_TARGET,
                   "No renderer is running: the output window cannot open");
        // No window exists to report, so this path posts no OutputWindowOpened and writes the
        // outcome straight into the shell state.
        shell_->ui.output.enabled = false;
        shell_->ui.output.show_status("Output unavailable — no renderer is running");
        return;
    }
    // An admitted present probe measures the output at a fixed present mode.
    const bool probing = wt::present_probe_phase(base::Instant::now()).has_value();
    const output::WindowSettings settings = output::standalone_output_window_settings(
        visible, request.present_policy, probing, output::desktop_application_id());
    const auto& asked = settings.presentation;
    VLOG_INFO(effects::LOOP_LOG_TARGET, "Opening the output window with the {} present policy",
              output::output_present_policy_label(request.present_policy));
    auto window = std::make_unique<OutputWindow>(
        *host,
        render::gpu::SwapchainPresentation{swapchain_mode(asked.mode), asked.max_frame_latency});
    // The id has to exist before the translator below is made, because the translator is given it
    // for the events it reports.
    const WindowId id = windows_.add(window.get());
    window->set_trace_window(id);
    // The callback only traces and posts. A close request therefore leaves the window in outputs_
    // until close_output_window is called for it.
    new WindowEventTranslator(window.get(), id, [this](const WindowEvent& e) {
        if (const auto* close = std::get_if<WindowCloseRequested>(&e)) {
            wt::instant(close->window, wt::CloseRequested{});
            post(m::WindowCloseRequested{close->window});
        }
        if (const auto* moved = std::get_if<WindowMoved>(&e))
            post(m::OutputWindowMoved{moved->window});
        if (const auto* focus = std::get_if<WindowFocusChanged>(&e)) {
            wt::instant(focus->window, wt::Focused{focus->focused});
            post(m::WindowFocusChanged{focus->window, focus->focused});
        }
    });
    // Creates the native window even when it is not to be shown yet.
    window->create();
    if (visible) window->show();
    wt::instant(id, wt::Created{window->isActive(), window->isVisible()});
    // This empties the local pointer, so the trace that reads the window comes first. The entry is
    // in place before OutputWindowOpened is posted, so a plan answering that message can find the
    // id.
    outputs_.emplace(id, std::move(window));
    trace_window_roles();
    post(m::OutputWindowOpened{id, request});
}

void LoopHost::cover_exact_output_window(const effects::plan::CoverExactOutputWindow& cover) {
    OutputWindow* window = output_window(cover.window);
    // The checks short-circuit: cover_monitor runs only for an open window and a monitor id that
    // yields a geometry. A failure is still answered, with covered false.
    const bool covered = window && output::output_monitor_geometry_from_id(cover.monitor_id) &&
                         window->cover_monitor(cover.monitor_id);
    post(m::ExactOutputCovered{cover.window, cover.monitor_id, cover.render_generation, covered});
}

void LoopHost::measure_output_window_scale_factor(
    const effects::plan::MeasureOutputWindowScaleFactorForTarget& measure) {
    OutputWindow* window = output_window(measure.window);
    // A window that is gone gets no answer here, unlike the cover step, which reports false.
    if (!window) return;
    // Windowed first: the placement moves a normal window, then promotes it.
    if (window->windowStates() & Qt::WindowFullScreen) window->showNormal();
    post(m::OutputWindowScaleFactorMeasuredForTarget{
        measure.monitor_id, measure.window, static_cast<float>(window->devicePixelRatio())});
}

void LoopHost::apply_output_window_placement(
    const effects::plan::ApplyOutputWindowMonitorPlacement& p) {
    OutputWindow* window = output_window(p.window);
    if (!window) return;
    // A refused placement ends here without a message; only an accepted one is reported as
    // submitted.
    if (!window->place_on_monitor(p.window, p.monitor_id, p.scale_factor)) return;
    post(m::OutputWindowPlacementSubmitted{p.window, {p.monitor_id, p.window, p.placement}});
}

void LoopHost::promote_output_window(const effects::plan::PromoteOutputWindowToFullscreen& p) {
    OutputWindow* window = output_window(p.window);
    if (!window) return;
    // With no matching screen the move is skipped and the window goes fullscreen where it already
    // is. Otherwise it is moved first, since fullscreen applies to the window's current screen.
    if (QScreen* screen = screen_for_monitor_id(p.monitor_id)) {
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
    }
    window->showFullScreen();
}

void LoopHost::measure_output_window_monitor_size(uint64_t window,
                                                  values::OutputWindowMonitorMeasurePhase phase) {
    OutputWindow* w = output_window(window);
    const QScreen* screen = w ? w->screen() : nullptr;
    // Stays empty when the window or its screen is missing, and the message is posted all the
    // same.
    std::optional<std::pair<float, float>> size;
    if (screen) {
        // QScreen sizes are device-independent: a 3840x2160 display at ratio 2 is reported as
        // 1920x1080.
        size = std::pair{static_cast<float>(screen->size().width()),
                         static_cast<float>(screen->size().height())};
    }
    post(m::OutputWindowMonitorSizeMeasured{window, phase, size});
}

void LoopHost::relocate_control_window(const effects::plan::RelocateControlWindow& r) {
    QWindow* window = windows_.find(r.window);
    if (!window) return;
    // The casts drop the fraction, so 100.7 becomes 100.
    const QPoint to(static_cast<int>(r.x), static_cast<int>(r.y));
    // A maximized window is restored, moved and maximized again, so that it ends up maximized at
    // the new place.
    if (window->windowStates() & Qt::WindowMaximized) {
        window->showNormal();
        window->setPosition(to);
        window->showMaximized();
        return;
    }
    window->setPosition(to);
}

void LoopHost::check_control_window_off_output(
    const effects::plan::CheckControlWindowOffOutput& c) {
    QWindow* window = windows_.find(c.window);
    if (!window) return;
    std::vector<values::ReportedMonitor> monitors;
    const QScreen* holder = window->screen();
    for (QScreen* screen : QGuiApplication::screens()) {
        // Physical pixels, as the output's display id gives them.
        const QRect g = screen->geometry();
        const qreal dpr = screen->devicePixelRatio();
        // A 1280x720 geometry at ratio 1.5 is reported as 1920x1080, with any fraction dropped.
        // The last field marks the screen that holds the control window.
        monitors.push_back({static_cast<int32_t>(g.x() * dpr), static_cast<int32_t>(g.y() * dpr),
                            static_cast<uint32_t>(g.width() * dpr),
                            static_cast<uint32_t>(g.height() * dpr), screen == holder});
    }
    // Wayland compositors place windows themselves.
    const bool movable = !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
    // The prefix test also covers platform names such as wayland-egl.
    post(values::message::ControlWindowMonitorsReported{
        c.window, c.monitor_id, std::move(monitors), static_cast<float>(window->devicePixelRatio()),
        movable});
}

// Hidden windows count too: control_ turns null only when the widget is destroyed, and outputs_
// keeps hidden outputs.
bool LoopHost::has_application_window() const {
    return !control_.isNull() || !outputs_.empty();
}

output::OutputMonitorDiscoveryResult LoopHost::settle_output_monitor_discovery(
    output::OutputMonitorDiscoveryResult result) const {
    return with_screen_fallback(std::move(result));
}

// False means the id is not an output window and nothing was changed.
bool LoopHost::close_output_window(values::WindowId id) {
    auto it = outputs_.find(id);
    if (it == outputs_.end()) return false;
    // The render thread lets go of the surface before it is destroyed; the
    // GUI thread does not wait for it.
    std::unique_ptr<OutputWindow> window = std::move(it->second);
    // Once erased, the id no longer resolves through output_window and submit_output_program no
    // longer reaches the window.
    outputs_.erase(it);
    projector_overlays_.erase(id);
    windows_.remove(id);
    OutputWindow::retire(std::move(window));
    wt::instant(id, wt::Removed{});
    trace_window_roles();
    post(m::WindowClosed{id});
    return true;
}

// Posts no WindowClosed, unlike close_output_window. Taking begin() afresh on each pass avoids
// using an iterator that the erase has invalidated.
void LoopHost::close_all_output_windows() {
    while (!outputs_.empty()) {
        auto it = outputs_.begin();
        windows_.remove(it->first);
        std::unique_ptr<OutputWindow> window = std::move(it->second);
        outputs_.erase(it);
        OutputWindow::retire(std::move(window));
    }
}

void LoopHost::submit_output_program() {
    for (auto& [window_id, window] : outputs_) {
        // A window without a view, or a hidden one, is skipped before its content is worked out.
        if (!window->view() || !window->isVisible()) continue;
        auto content =
            effects::output_window_content(*shell_, state_, window_id, base::Instant::now());
        if (auto* program = std::get_if<render::program::ProgramPreviewProgram>(&content)) {
            // Physical pixels: a 1280x720 window at ratio 1.5 is drawn at 1920x1080. The outline
            // picture gets the same size, so both cover the same area.
            const QSize px = window->size() * window->devicePixelRatio();
            render::gpu::ViewInputs inputs{
                std::move(*program), {float(px.width()), float(px.height())}, 1.0f};
            // The index creates the window's overlay entry on first use; close_output_window
            // erases it.
            inputs.overlay =
                projector_overlays_[window_id].picture(views::projector_mask_outline(*shell_), px);
            window->present(std::move(inputs));
            continue;
        }
        // Anything but a program is taken to be a status here; std::get would throw if the content
        // held some third alternative.
        window->show_status(
            QString::fromStdString(std::get<effects::OutputWindowStatus>(content).text));
    }
}

}  // namespace vantrel::ui::qt
