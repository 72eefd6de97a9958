/*
 * Shows programs in a frameless top-level window through a render host view whose life is tied to
 * Qt's platform surface. Surface events add and remove that view; programs, redraws on expose and
 * the status text all go through it, and nothing is submitted while there is none. Status text is
 * painted into an image, wrapped as a one-layer program and sent like any other. retire() passes a
 * closing window that has a view to the host, while detach() removes the view at once when the
 * surface goes first.
 */
#include "ui/qt/output_window.h"

#include <QExposeEvent>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QScreen>

#include "render/program/layer_input.h"
#include "ui/qt/screen_monitors.h"

namespace vantrel::ui::qt {

namespace {

// Keys the status picture apart from every layer's frames.
constexpr uint64_t kStatusSource = 0x5354'4154'5553ull;
constexpr QSize kStatusSize(960, 540);

// The serial goes into the key's data_ptr in place of an address. Each call copies the pixels to
// new memory, so a real address would make an unchanged text look like a new picture.
render::program::ProgramPreviewProgram status_program(const QString& text, uint64_t serial) {
    QImage image(kStatusSize, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    {
        // The block ends the painter before the pixels are read below.
        QPainter p(&image);
        p.setPen(QColor(220, 220, 220));
        QFont font = p.font();
        font.setPixelSize(28);
        p.setFont(font);
        p.drawText(image.rect().adjusted(40, 40, -40, -40), Qt::AlignCenter | Qt::TextWordWrap,
                   text);
    }
    const auto w = static_cast<uint32_t>(image.width());
    const auto h = static_cast<uint32_t>(image.height());
    render::program::RgbaImageSource src;
    src.width = w;
    src.height = h;
    // The image dies with this call, so its bytes are copied. A line is 960 * 4 = 3840 bytes with
    // no padding, 2073600 bytes in all.
    src.pixels = media::video::SharedBytes::copy_of(
        std::span<const uint8_t>(image.constBits(), static_cast<size_t>(image.sizeInBytes())));
    render::program::ShaderImageKey key;
    key.source_id = kStatusSource;
    key.width = key.coded_width = w;
    key.height = key.coded_height = h;
    key.byte_len = static_cast<size_t>(image.sizeInBytes());
    key.data_ptr = serial;
    render::program::ProgramPreviewLayerInput layer;
    layer.image = render::program::make_image_source(
        render::program::ProgramShaderImageSource{std::move(src)});
    layer.image_key = key;
    layer.source_layer_index = base::LayerIndex(0);
    render::program::ProgramPreviewProgram program;
    program.layers.push_back(std::move(layer));
    program.canvas_width = w;
    program.canvas_height = h;
    return program;
}

}  // namespace

OutputWindow::OutputWindow(render::gpu::RenderHost& host,
                           render::gpu::SwapchainPresentation presentation)
    : host_(host), presentation_(presentation) {
    // Qt reads the surface type when it creates the platform window, so it is set here, before
    // create() or show().
    if (host.backend() == render::gpu::GpuBackend::Vulkan) {
        setSurfaceType(QSurface::VulkanSurface);
        setVulkanInstance(host.vulkan_instance());
    } else if (host.backend() == render::gpu::GpuBackend::OpenGles) {
        setSurfaceType(QSurface::OpenGLSurface);
    }
    setFlag(Qt::FramelessWindowHint);
    setTitle(QStringLiteral("Vantrel Output"));
    resize(1280, 720);
}

OutputWindow::~OutputWindow() {
    // Must happen here: once QWindow's own destructor runs, surface events no longer reach this
    // class's event().
    detach();
}

void OutputWindow::attach() {
    if (!view_ && host_.backend() != render::gpu::GpuBackend::Null)
        view_ = host_.add_window_view(this, presentation_);
}

void OutputWindow::retire(std::unique_ptr<OutputWindow> window) {
    if (!window) return;
    // Emptying view_ first keeps the destructor, when the host deletes the window, from removing
    // the view a second time.
    const auto view = std::exchange(window->view_, std::nullopt);
    if (!view) return;  // no swapchain: deleted here
    render::gpu::RenderHost& host = window->host_;
    host.remove_window_view(*view, std::move(window));
}

void OutputWindow::detach() {
    // Only a surface Qt destroys while the window stays, or a window deleted
    // without being retired, gets here with a view: that surface cannot be kept.
    if (view_) host_.remove_window_view_now(*std::exchange(view_, std::nullopt));
}

bool OutputWindow::event(QEvent* event) {
    if (event->type() == QEvent::PlatformSurface) {
        const auto type = static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType();
        // Qt reads the platform window on the render thread every frame:
        // it must have let go before the surface is destroyed.
        if (type == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) detach();
        if (type == QPlatformSurfaceEvent::SurfaceCreated) attach();
    }
    return QWindow::event(event);
}

void OutputWindow::exposeEvent(QExposeEvent* event) {
    // The render thread presents a picture only when it changed, and X keeps
    // no pixels of a window that was covered or unmapped.
    if (view_ && isExposed()) host_.redraw(*view_);
    QWindow::exposeEvent(event);
}

void OutputWindow::present(render::gpu::ViewInputs inputs) {
    if (!view_) return;
    host_.submit(*view_, std::move(inputs));
}

void OutputWindow::show_status(const QString& text) {
    // The serial is 0 only before the first call, so a first text that is empty, and thus equal to
    // status_, still gets serial 1. The texts A, A, B get 1, 1, 2.
    if (text != status_ || status_serial_ == 0) {
        status_ = text;
        ++status_serial_;
    }
    // size() is in device-independent pixels: 1280x720 at a ratio of 1.5 gives a view of
    // 1920x1080.
    const QSize px = size() * devicePixelRatio();
    present({status_program(status_, status_serial_),
             {static_cast<float>(px.width()), static_cast<float>(px.height())},
             1.0f});
}

std::optional<output::OutputWindowPlacementMove> OutputWindow::place_on_monitor(
    output::WindowId id, std::string_view monitor_id, double scale_factor) {
    if (QScreen* screen = screen_for_monitor_id(monitor_id)) {
        const QRect g = screen->geometry();
        setScreen(screen);
        setPosition(g.topLeft());
        const output::OutputWindowPlacementMove move{double(g.x()), double(g.y()),
                                                     double(g.width()), double(g.height()),
                                                     screen->devicePixelRatio()};
        output::log_output_window_placement(id, monitor_id, move);
        return move;
    }
    auto move = output::output_window_monitor_placement(id, monitor_id, scale_factor);
    // Only the position is applied, with fractions cut toward zero: 10.9 becomes 10.
    if (move) setPosition(QPoint(static_cast<int>(move->x), static_cast<int>(move->y)));
    return move;
}

// An unknown id leaves the window untouched. The screen and geometry are set before going
// fullscreen, so the window already lies on the chosen display.
bool OutputWindow::cover_monitor(std::string_view monitor_id) {
    QScreen* screen = screen_for_monitor_id(monitor_id);
    if (!screen) return false;
    setScreen(screen);
    setGeometry(screen->geometry());
    showFullScreen();
    return true;
}

}  // namespace vantrel::ui::qt
