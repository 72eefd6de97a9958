// A view's overlay picture drawn over its program: opaque pixels replace the
// program, translucent ones blend over it, transparent ones leave it, and the
// overlay follows each new picture and goes with the last one.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "render/gpu/render_host.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

using testing::layer_input;
using testing::program_of;
using testing::solid_picture;

bool near(QRgb p, std::array<int, 3> rgb, int tolerance = 6) {
    return std::abs(qRed(p) - rgb[0]) <= tolerance && std::abs(qGreen(p) - rgb[1]) <= tolerance &&
           std::abs(qBlue(p) - rgb[2]) <= tolerance;
}
std::string rgb(QRgb p) {
    return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," +
           std::to_string(qBlue(p));
}

// Left half opaque red; the right half's top translucent white (half
// coverage, premultiplied), its bottom left clear.
std::shared_ptr<const QImage> overlay(QSize size, QColor left) {
    auto image = std::make_shared<QImage>(size, QImage::Format_RGBA8888_Premultiplied);
    image->fill(Qt::transparent);
    QPainter p(image.get());
    p.fillRect(0, 0, size.width() / 2, size.height(), left);
    p.fillRect(size.width() / 2, 0, size.width() / 2, size.height() / 2,
               QColor(255, 255, 255, 128));
    return image;
}

TEST(ViewOverlay, DrawnOverTheProgramAndGoneWithThePicture) {
    for (GpuBackend backend : {GpuBackend::Vulkan, GpuBackend::OpenGles}) {
        SCOPED_TRACE(backend == GpuBackend::Vulkan ? "Vulkan" : "OpenGL ES");
        auto platform = GpuPlatform::create(backend);
        auto made = FrameDriver::create(platform->backend(), platform.get());
        ASSERT_TRUE(made.has_value()) << made.error().message();
        FrameDriver& driver = **made;
        const QSize size(64, 36);
        QImage image;
        const ViewId view =
            driver.add_offscreen_view(size, [&](QImage i) { image = std::move(i); });
        const auto blue =
            program_of({layer_input(solid_picture(16, 9, {0, 0, 255, 255}, 100, 1), 0)}, 16, 9);
        auto draw = [&](std::shared_ptr<const QImage> picture) {
            render::gpu::ViewInputs in{blue, {64, 36}, 1.0f};
            in.overlay = std::move(picture);
            driver.set_inputs(view, std::move(in));
            EXPECT_TRUE(driver.run_frame());
            return image;
        };
        struct Step {
            const char* name;
            std::shared_ptr<const QImage> picture;
            std::array<int, 3> left, right_top, right_bottom;
        };
        // White at half coverage over blue: blended in linear light where the
        // target encodes sRGB (sRGB 188), of the codes where it stores them as
        // the shader writes them (the OpenGL ES fallback's, 128).
        const int mix = backend == GpuBackend::Vulkan ? 188 : 128;
        const std::vector<Step> steps = {
            {"no overlay", nullptr, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}},
            {"red and translucent white",
             overlay(size, Qt::red),
             {255, 0, 0},
             {mix, mix, 255},
             {0, 0, 255}},
            {"another picture",
             overlay(size, Qt::green),
             {0, 255, 0},
             {mix, mix, 255},
             {0, 0, 255}},
            {"the overlay gone", nullptr, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}},
        };
        for (const auto& s : steps) {
            SCOPED_TRACE(s.name);
            const QImage shot = draw(s.picture);
            ASSERT_FALSE(shot.isNull());
            const QRgb l = shot.pixel(10, 18), rt = shot.pixel(50, 8), rb = shot.pixel(50, 28);
            EXPECT_TRUE(near(l, s.left)) << rgb(l);
            EXPECT_TRUE(near(rt, s.right_top, 12)) << rgb(rt);
            EXPECT_TRUE(near(rb, s.right_bottom)) << rgb(rb);
        }
        driver.remove_view(view);
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
