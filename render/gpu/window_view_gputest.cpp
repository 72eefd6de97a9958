// A window view for real: an output window under Xvfb whose swapchain the
// render thread presents, checked on screenshots of the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QWindow>

#include <chrono>
#include <functional>
#include <thread>

#include "render/gpu/render_host.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

using testing::layer_input;
using testing::program_of;
using testing::solid_picture;

QImage screenshot(WId window, const QString& path) {
    QProcess import;
    import.start("import", {"-window", QString::number(window), path});
    if (!import.waitForFinished(20000) || import.exitCode() != 0) return {};
    return QImage(path);
}

// Screenshots until `shows` holds for one (the render thread presents on its
// own time) or the wait gives up; the last screenshot either way.
QImage wait_for(WId window, const QString& path, const std::function<bool(const QImage&)>& shows) {
    QImage shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        QCoreApplication::processEvents();
        shot = screenshot(window, path);
        if (!shot.isNull() && shows(shot)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return shot;
}

bool reddish(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool dark(QRgb p) { return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40; }

TEST(WindowView, RenderThreadPresentsTheProgramAndAMovingPictureChangesTheWindow) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    ASSERT_NE((*host)->vulkan_instance(), nullptr);
    QWindow window;
    window.setSurfaceType(QSurface::VulkanSurface);
    window.setVulkanInstance((*host)->vulkan_instance());
    window.setTitle("vantrel output window test");
    window.resize(320, 180);
    window.show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!window.isExposed() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(window.isExposed());
    const ViewId view = (*host)->add_window_view(&window);
    const QString dir = QDir::tempPath() + "/vantrel-window-view-" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);

    // The picture moves: first over the whole canvas, then pinned to its left half.
    const auto red = solid_picture(16, 9, {255, 0, 0, 255}, 100, 1);
    (*host)->submit(view, {program_of({layer_input(red, 0)}, 16, 9), {320, 180}, 1.0f});
    const QImage whole = wait_for(window.winId(), dir + "/whole.png", [](const QImage& i) {
        return reddish(i.pixel(i.width() / 4, i.height() / 2)) && reddish(i.pixel(3 * i.width() / 4, i.height() / 2));
    });
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.size(), QSize(320, 180));
    EXPECT_TRUE(reddish(whole.pixel(240, 90))) << "the program fills the window";

    auto moved = layer_input(solid_picture(16, 9, {255, 0, 0, 255}, 100, 2), 0);
    moved.layer.uniforms.corners_01 = {-1, 1, 0, 1};
    moved.layer.uniforms.corners_23 = {-1, -1, 0, -1};
    (*host)->submit(view, {program_of({moved}, 16, 9), {320, 180}, 1.0f});
    const QImage half = wait_for(window.winId(), dir + "/half.png", [](const QImage& i) {
        return reddish(i.pixel(i.width() / 4, i.height() / 2)) && dark(i.pixel(3 * i.width() / 4, i.height() / 2));
    });
    ASSERT_FALSE(half.isNull());
    EXPECT_TRUE(reddish(half.pixel(80, 90))) << "the left half still shows the picture";
    EXPECT_TRUE(dark(half.pixel(240, 90))) << "the right half no longer does";
    EXPECT_NE(whole, half);
    EXPECT_GE((*host)->frames(), 2u);
    (*host)->remove_view(view);
    QDir(dir).removeRecursively();
}

}  // namespace
}  // namespace vantrel::render::gpu
