// The Output Monitor beside a real output window: one composite per frame
// shown by both, a composite whose inputs did not change is not drawn again,
// pictures that differ between the two still get their own composite, and a
// Source Preview reading a layer's slot leaves that layer on the output.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QWindow>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/testing/test_time.h"
#include "render/gpu/program_renderer.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/gpu_rig.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

using program::ProgramPreviewSurface;
using testing::layer_input;
using testing::program_of;
using testing::solid_picture;

bool near(QRgb p, std::array<int, 3> rgb, int tolerance = 12) {
    return std::abs(qRed(p) - rgb[0]) <= tolerance && std::abs(qGreen(p) - rgb[1]) <= tolerance &&
           std::abs(qBlue(p) - rgb[2]) <= tolerance;
}
constexpr std::array<int, 3> kRed{255, 0, 0}, kBlue{0, 0, 255};

// Red over the canvas, blue pinned to its right half: a picture a wrong scale
// or a missing layer would show.
program::ProgramPreviewProgram two_halves(uint64_t serial, ProgramPreviewSurface surface) {
    auto red = layer_input(solid_picture(16, 9, {255, 0, 0, 255}, 100, serial), 0);
    auto blue = layer_input(solid_picture(16, 9, {0, 0, 255, 255}, 101, serial), 1);
    blue.layer.uniforms.corners_01 = {0, 1, 1, 1};
    blue.layer.uniforms.corners_23 = {0, -1, 1, -1};
    auto p = program_of({red, blue}, 16, 9);
    p.surface = surface;
    return p;
}

class OutputMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_ = GpuPlatform::create(GpuBackend::Vulkan);
        ASSERT_EQ(platform_->backend(), GpuBackend::Vulkan);
        auto made = FrameDriver::create(platform_->backend(), platform_.get());
        ASSERT_TRUE(made.has_value()) << made.error().message();
        driver_ = std::move(*made);
        window_.setSurfaceType(QSurface::VulkanSurface);
        window_.setVulkanInstance(platform_->vulkan_instance());
        window_.setTitle("vantrel output monitor test");
        window_.resize(320, 180);
        window_.show();
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(20));
        while (!window_.isExposed() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(window_.isExposed());
        output_ = driver_->add_window_view(&window_);
        monitor_ = driver_->add_offscreen_view(QSize(160, 90), [this](QImage i) {
            image_ = std::move(i);
            ++images_;
        });
        driver_->renderer().set_monitor_sharing(ProgramRenderer::MonitorSharing::Always);
    }
    void TearDown() override {
        if (driver_) {
            driver_->remove_view(output_);
            driver_->remove_view(monitor_);
        }
    }
    void show(const program::ProgramPreviewProgram& output,
              const program::ProgramPreviewProgram& monitor) {
        driver_->set_inputs(output_, {output, {320, 180}, 1.0f});
        driver_->set_inputs(monitor_, {monitor, {160, 90}, 1.0f});
    }
    // Composite passes of one frame: into a composite target, or straight into a view.
    struct Passes {
        uint64_t offscreen = 0, direct = 0, reused = 0;
    };
    // `windows_only`: a frame a decoder's new picture woke.
    Passes frame(bool windows_only = false) {
        const auto& r = driver_->renderer();
        const Passes before{r.composite_renders(), r.direct_composites(), r.composite_reuses()};
        EXPECT_TRUE(driver_->run_frame(windows_only));
        return {r.composite_renders() - before.offscreen, r.direct_composites() - before.direct,
                r.composite_reuses() - before.reused};
    }
    QImage output_screenshot(const std::function<bool(const QImage&)>& shows) {
        const QString path = QDir::tempPath() + "/vantrel-output-monitor-" +
                             QString::number(QCoreApplication::applicationPid()) + ".png";
        QImage shot;
        const auto end = vantrel::testing::deadline(std::chrono::seconds(20));
        while (std::chrono::steady_clock::now() < end) {
            driver_->run_frame();
            QCoreApplication::processEvents();
            QProcess import;
            import.start("import", {"-window", QString::number(window_.winId()), path});
            if (import.waitForFinished(20000) && import.exitCode() == 0) shot = QImage(path);
            if (!shot.isNull() && shows(shot)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        QFile::remove(path);
        return shot;
    }

    std::unique_ptr<GpuPlatform> platform_;
    std::unique_ptr<FrameDriver> driver_;
    QWindow window_;
    ViewId output_ = 0, monitor_ = 0;
    QImage image_;
    int images_ = 0;
};

TEST_F(OutputMonitor, ShowsTheOutputsCompositeOfTheSameFrameScaled) {
    // The monitor alone: its own composite is the reference picture.
    driver_->set_inputs(monitor_, {two_halves(1, ProgramPreviewSurface::Control), {160, 90}, 1});
    driver_->clear_inputs(output_);
    ASSERT_TRUE(driver_->run_frame());
    const QImage alone = image_;
    ASSERT_EQ(alone.size(), QSize(160, 90));

    show(two_halves(1, ProgramPreviewSurface::Output),
         two_halves(1, ProgramPreviewSurface::Control));
    const Passes shared = frame();
    EXPECT_EQ(shared.offscreen + shared.direct, 1u) << "one composite for both views";
    EXPECT_EQ(shared.offscreen, 1u);
    ASSERT_EQ(image_.size(), QSize(160, 90));
    int worst = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            // The seam between the halves is filtered differently by the two paths.
            if (std::abs(x - 80) <= 2) continue;
            const QRgb a = alone.pixel(x, y), b = image_.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    EXPECT_LE(worst, 3) << "the monitor shows what it showed on its own";
    EXPECT_TRUE(near(image_.pixel(40, 45), kRed));
    EXPECT_TRUE(near(image_.pixel(120, 45), kBlue));

    // The output window itself still shows the program, drawn from the composite.
    const QImage shot = output_screenshot([](const QImage& i) {
        return near(i.pixel(i.width() / 4, i.height() / 2), kRed) &&
               near(i.pixel(3 * i.width() / 4, i.height() / 2), kBlue);
    });
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(near(shot.pixel(80, 90), kRed));
    EXPECT_TRUE(near(shot.pixel(240, 90), kBlue));
}

TEST_F(OutputMonitor, AnUnchangedFrameIsNotCompositedAgain) {
    show(two_halves(1, ProgramPreviewSurface::Output),
         two_halves(1, ProgramPreviewSurface::Control));
    EXPECT_EQ(frame().offscreen, 1u);
    const int shown = images_;
    const uint64_t repeats = driver_->renderer().picture_repeats();
    const uint64_t window_repeats = driver_->renderer().window_repeat_count();
    const Passes still = frame();
    EXPECT_EQ(still.offscreen + still.direct, 0u);
    // The output window begins no frame: not even its post pass runs.
    EXPECT_EQ(still.reused, 0u);
    EXPECT_EQ(driver_->renderer().window_repeat_count(), window_repeats + 1);
    // Nor is the monitor's unchanged picture drawn and read back again: it is
    // handed the picture it had.
    EXPECT_EQ(driver_->renderer().picture_repeats(), repeats + 1);
    EXPECT_EQ(images_, shown + 1);
    EXPECT_TRUE(near(image_.pixel(120, 45), kBlue)) << "the monitor still shows the picture";

    // A new frame of one layer, then a moved layer: each is composited once.
    auto moved = two_halves(2, ProgramPreviewSurface::Output);
    show(moved, two_halves(2, ProgramPreviewSurface::Control));
    EXPECT_EQ(frame().offscreen, 1u);
    moved.layers[1].layer.uniforms.corners_01 = {-1, 1, 0, 1};
    moved.layers[1].layer.uniforms.corners_23 = {-1, -1, 0, -1};
    auto moved_monitor = moved;
    moved_monitor.surface = ProgramPreviewSurface::Control;
    show(moved, moved_monitor);
    EXPECT_EQ(frame().offscreen, 1u);
    EXPECT_EQ(driver_->renderer().picture_repeats(), repeats + 1)
        << "each changed picture is drawn and read back";
    EXPECT_TRUE(near(image_.pixel(40, 45), kBlue)) << "the blue half moved left";
    EXPECT_TRUE(near(image_.pixel(120, 45), kRed));
}

// A decoder's new picture wakes a frame of the output window alone: it is
// drawn through the composite the monitor reads, as every other frame, and
// the monitor's next frame reads that composite instead of building its own.
// Drawn the other way, the output dropped its composite at each such frame and
// built it again at the next, and took the other path to its picture.
TEST_F(OutputMonitor, AFrameOfTheWindowsAloneDrawsTheOutputThroughTheSharedComposite) {
    show(two_halves(1, ProgramPreviewSurface::Output),
         two_halves(1, ProgramPreviewSurface::Control));
    EXPECT_EQ(frame().offscreen, 1u);
    const int shown = images_;
    // The blue half moved left: the picture the wake brings.
    auto moved = two_halves(2, ProgramPreviewSurface::Output);
    moved.layers[1].layer.uniforms.corners_01 = {-1, 1, 0, 1};
    moved.layers[1].layer.uniforms.corners_23 = {-1, -1, 0, -1};
    auto moved_monitor = moved;
    moved_monitor.surface = ProgramPreviewSurface::Control;
    show(moved, moved_monitor);
    const Passes woken = frame(true);
    EXPECT_EQ(woken.offscreen, 1u) << "the output's composite";
    EXPECT_EQ(woken.direct, 0u) << "the output drawn without its composite";
    EXPECT_EQ(images_, shown) << "the monitor is not drawn in a frame of the windows";
    // The main thread's next submission: the output repeats, and the monitor
    // reads the composite the woken frame drew.
    show(moved, moved_monitor);
    const Passes next = frame();
    EXPECT_EQ(next.offscreen + next.direct, 0u) << "a composite built again";
    EXPECT_EQ(images_, shown + 1);
    EXPECT_TRUE(near(image_.pixel(40, 45), kBlue)) << "the monitor shows the woken picture";
    EXPECT_TRUE(near(image_.pixel(120, 45), kRed));
    const QImage shot = output_screenshot([](const QImage& i) {
        return near(i.pixel(i.width() / 4, i.height() / 2), kBlue) &&
               near(i.pixel(3 * i.width() / 4, i.height() / 2), kRed);
    });
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(near(shot.pixel(80, 90), kBlue));
    EXPECT_TRUE(near(shot.pixel(240, 90), kRed));
}

// Small pictures need no mip levels on either view: the monitor's own
// composite then draws fewer pixels than the output's post pass would.
TEST_F(OutputMonitor, ByDefaultSharesOnlyWhenThatDrawsFewerPixels) {
    driver_->renderer().set_monitor_sharing(ProgramRenderer::MonitorSharing::WhenCheaper);
    show(two_halves(1, ProgramPreviewSurface::Output),
         two_halves(1, ProgramPreviewSurface::Control));
    // A software device composites the output into a texture of the
    // monitor's kind, so that both draw with one program; a hardware one
    // draws it straight into the window.
    const bool one_kind = driver_->renderer().pipeline().composites_offscreen_kind();
    const Passes own = frame();
    EXPECT_EQ(own.direct, one_kind ? 1u : 2u);
    EXPECT_EQ(own.offscreen, one_kind ? 1u : 0u);
    EXPECT_TRUE(near(image_.pixel(120, 45), kBlue));

    // Its own composite of an unchanged frame is not drawn again either, nor
    // is the output window's: it keeps the picture it presented.
    const uint64_t repeats = driver_->renderer().picture_repeats();
    EXPECT_EQ(frame().direct, 0u);
    EXPECT_EQ(driver_->renderer().picture_repeats(), repeats + 1);
    EXPECT_TRUE(near(image_.pixel(120, 45), kBlue));
    // One layer's new frame is a new picture.
    show(two_halves(2, ProgramPreviewSurface::Output),
         two_halves(2, ProgramPreviewSurface::Control));
    const Passes changed = frame();
    EXPECT_EQ(changed.direct + changed.offscreen, 2u);
    EXPECT_EQ(changed.direct, one_kind ? 1u : 2u);
    EXPECT_EQ(driver_->renderer().picture_repeats(), repeats + 1);
}

// The output window and the monitor each composite a new look (their pictures
// are not shared): on a software device, where a program is built for each
// kind of target and again at its first draw, the look is built once for both.
TEST_F(OutputMonitor, ANewLookBothViewsShowIsBuiltOnceForTheTwo) {
    driver_->renderer().set_monitor_sharing(ProgramRenderer::MonitorSharing::Never);
    auto& pipeline = driver_->renderer().pipeline();
    if (!pipeline.composites_offscreen_kind()) GTEST_SKIP() << "a hardware device";
    show(two_halves(1, ProgramPreviewSurface::Output),
         two_halves(1, ProgramPreviewSurface::Control));
    frame();
    auto inverted = [](uint64_t serial, ProgramPreviewSurface surface) {
        auto p = two_halves(serial, surface);
        p.layers[1].layer.uniforms.invert = 1.0f;
        return p;
    };
    const int built = pipeline.pipelines_built();
    const size_t drawn = pipeline.draws().pairs();
    show(inverted(2, ProgramPreviewSurface::Output), inverted(2, ProgramPreviewSurface::Control));
    // The frame that meets the look waits for nothing: both views draw the
    // layers' previous look while its program is made off the render thread.
    const Passes first = frame();
    EXPECT_EQ(first.direct + first.offscreen, 2u) << "each view composites its own";
    EXPECT_EQ(pipeline.pipelines_built() - built, 0) << "the frame waited for a program";
    EXPECT_TRUE(near(image_.pixel(120, 45), kBlue)) << "the monitor shows the previous look";
    // A still show: nothing but the program's arrival makes a new picture,
    // and the frames then draw the look (not a repeat of the previous one).
    const auto end = vantrel::testing::deadline(std::chrono::seconds(30));
    while (std::chrono::steady_clock::now() < end && !near(image_.pixel(120, 45), {255, 255, 0})) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pipeline.pipelines_built() - built, 1) << "the inverted look's programs built";
    EXPECT_EQ(pipeline.draws().pairs() - drawn, 1u) << "first draws of a program";
    EXPECT_TRUE(near(image_.pixel(120, 45), {255, 255, 0})) << "the monitor shows the look";
    const QImage shot = output_screenshot([](const QImage& i) {
        return near(i.pixel(240, 90), {255, 255, 0});
    });
    EXPECT_TRUE(near(shot.pixel(240, 90), {255, 255, 0})) << "the output shows the look";
    EXPECT_TRUE(near(shot.pixel(80, 90), kRed));
}

// Four layers read from their decoders' frame slots, as the program draws
// them; every layer paused means no slot gets a new frame.
struct PausedShow {
    std::vector<program::LayerFrameSlot> slots = std::vector<program::LayerFrameSlot>(4);
    std::array<float, 4> opacity{1, 1, 1, 1};
    uint64_t serial = 1;
    void publish(size_t layer) const {
        const std::array<uint8_t, 4> colours[] = {
            {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}};
        slots[layer].publish(solid_picture(16, 9, colours[layer], 100 + layer, serial));
    }
    // Each layer on its own quarter of the canvas, left to right.
    program::ProgramPreviewProgram program(ProgramPreviewSurface surface) const {
        std::vector<program::ProgramPreviewLayerInput> layers;
        for (size_t i = 0; i < slots.size(); ++i) {
            program::ProgramPreviewLayerInput in;
            in.source_layer_index = base::LayerIndex(i);
            in.frame_slot = slots[i];
            in.weight = opacity[i];
            const float l = -1.0f + 0.5f * float(i), r = l + 0.5f;
            in.layer.uniforms.corners_01 = {l, 1, r, 1};
            in.layer.uniforms.corners_23 = {l, -1, r, -1};
            layers.push_back(std::move(in));
        }
        auto p = program_of(std::move(layers), 16, 9);
        p.surface = surface;
        return p;
    }
};

TEST_F(OutputMonitor, APausedOutputCompositesNothingUntilSomethingChanges) {
    for (auto sharing :
         {ProgramRenderer::MonitorSharing::Always, ProgramRenderer::MonitorSharing::Never}) {
        SCOPED_TRACE(sharing == ProgramRenderer::MonitorSharing::Always ? "shared monitor"
                                                                        : "own monitor");
        driver_->renderer().set_monitor_sharing(sharing);
        PausedShow paused;
        for (size_t i = 0; i < 4; ++i) paused.publish(i);
        auto submit = [&] {
            show(paused.program(ProgramPreviewSurface::Output),
                 paused.program(ProgramPreviewSurface::Control));
        };
        auto total = [](Passes p) { return p.offscreen + p.direct; };
        submit();
        EXPECT_GE(total(frame()), 1u);
        uint64_t window_repeats = driver_->renderer().window_repeat_count();
        const int images = images_;
        for (int n = 0; n < 5; ++n) {
            submit();  // the program's tick hands the same program on
            const Passes p = frame();
            EXPECT_EQ(total(p), 0u) << "frame " << n;
        }
        EXPECT_EQ(driver_->renderer().window_repeat_count(), window_repeats += 5);
        EXPECT_EQ(images_, images + 5) << "the monitor is handed its picture each frame";
        EXPECT_TRUE(near(image_.pixel(20, 45), kRed));
        EXPECT_TRUE(near(image_.pixel(60, 45), kBlue));

        struct Change {
            const char* name;
            std::function<void()> apply;
        } changes[] = {
            {"layer 2 at half opacity", [&] { paused.opacity[1] = 0.5f; }},
            {"layer 3 unpaused", [&] { ++paused.serial, paused.publish(2); }},
            {"the output exposed again", [&] { driver_->redraw(output_); }},
        };
        for (const auto& c : changes) {
            c.apply();
            submit();
            const Passes changed = frame();
            // An exposed window is drawn again from the composite it still holds.
            EXPECT_GE(total(changed) + changed.reused, 1u) << c.name;
            EXPECT_EQ(driver_->renderer().window_repeat_count(), window_repeats)
                << c.name << ": the output presented";
            // And it pauses again.
            submit();
            EXPECT_EQ(total(frame()), 0u) << c.name;
            EXPECT_EQ(driver_->renderer().window_repeat_count(), ++window_repeats) << c.name;
        }
        const QRgb half = image_.pixel(60, 45);
        // Premultiplied, sRGB-encoded: half of linear blue.
        EXPECT_TRUE(near(half, {0, 0, 188}) && std::abs(qAlpha(half) - 128) <= 4)
            << "layer 2 at half opacity: " << qRed(half) << "," << qGreen(half) << ","
            << qBlue(half) << "," << qAlpha(half);
    }
    // The window still shows the paused picture after frames that presented nothing.
    const QImage shot = output_screenshot([](const QImage& i) {
        return near(i.pixel(i.width() / 8, i.height() / 2), kRed) &&
               near(i.pixel(7 * i.width() / 8, i.height() / 2), {255, 255, 0});
    });
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(near(shot.pixel(40, 90), kRed));
    EXPECT_TRUE(near(shot.pixel(200, 90), {0, 255, 0}));
    EXPECT_TRUE(near(shot.pixel(280, 90), {255, 255, 0}));
}

// A decoder's frame of one colour, as its sink receives it.
media::video::VideoSnapshotPayload decoded(std::array<uint8_t, 4> rgba, int64_t pts_ms) {
    media::video::VideoFrame f;
    f.pts = base::Duration::from_millis(pts_ms);
    std::vector<uint8_t> px(16 * 9 * 4);
    for (size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), px.begin() + i);
    f.pixels = media::video::SharedBytes::from_vector(std::move(px));
    f.width = 16;
    f.height = 9;
    return media::video::VideoSnapshotPayload::Rgba(std::move(f));
}

// The selected layer's Source Preview reads the same decoder slot as the
// output and the monitor, in every frame and in the frames a decoder woke for
// the windows alone: the output keeps the layer, the preview shows it, and
// the decoder stays the slot's holder, its every frame taken.
TEST_F(OutputMonitor, ASourcePreviewOfALayerLeavesItOnTheOutput) {
    std::vector<program::LayerFrameSlot> slots(2);
    std::vector<std::shared_ptr<program::DecoderFrameSink>> sinks;
    for (size_t i = 0; i < slots.size(); ++i)
        sinks.push_back(slots[i].claim(media::video::VideoOrientation::Upright, 100 + i));
    // Red over the canvas, blue pinned to its right half, each from its slot.
    auto program = [&](ProgramPreviewSurface surface) {
        std::vector<program::ProgramPreviewLayerInput> layers(2);
        for (size_t i = 0; i < 2; ++i) {
            layers[i].source_layer_index = base::LayerIndex(i);
            layers[i].frame_slot = slots[i];
        }
        layers[1].layer.uniforms.corners_01 = {0, 1, 1, 1};
        layers[1].layer.uniforms.corners_23 = {0, -1, 1, -1};
        auto p = program_of(std::move(layers), 16, 9);
        p.surface = surface;
        return p;
    };
    // Blue's source before its look: the whole picture.
    program::ProgramPreviewLayerInput source;
    source.source_layer_index = base::LayerIndex(1);
    source.frame_slot = slots[1];
    auto preview_program = program_of({source}, 16, 9);
    preview_program.kind = program::ProgramPreviewKind::SourcePreview;
    QImage previewed;
    const ViewId preview =
        driver_->add_offscreen_view(QSize(48, 27), [&](QImage i) { previewed = std::move(i); });

    int64_t pts = 0;
    for (int n = 0; n < 6; ++n) {
        ++pts;
        ASSERT_TRUE(sinks[0]->publish(decoded({255, 0, 0, 255}, pts))) << "frame " << n;
        ASSERT_TRUE(sinks[1]->publish(decoded({0, 0, 255, 255}, pts))) << "frame " << n;
        const bool woken = n % 2 == 1;  // every other frame a decoder's wake
        if (!woken) {
            show(program(ProgramPreviewSurface::Output), program(ProgramPreviewSurface::Control));
            driver_->set_inputs(preview, {preview_program, {48, 27}, 1.0f});
        }
        frame(woken);
        EXPECT_TRUE(near(image_.pixel(40, 45), kRed)) << "frame " << n;
        EXPECT_TRUE(near(image_.pixel(120, 45), kBlue)) << "blue left the monitor at " << n;
        ASSERT_FALSE(previewed.isNull());
        EXPECT_TRUE(near(previewed.pixel(4, 13), kBlue) && near(previewed.pixel(44, 13), kBlue))
            << "the preview is not the whole blue source at frame " << n;
        for (size_t i = 0; i < slots.size(); ++i) {
            EXPECT_EQ(slots[i].claims(), 1u) << "slot " << i;
            EXPECT_EQ(slots[i].holder(), std::optional<uint64_t>(sinks[i]->claim()))
                << "slot " << i;
        }
    }
    const QImage shot = output_screenshot([](const QImage& i) {
        return near(i.pixel(i.width() / 4, i.height() / 2), kRed) &&
               near(i.pixel(3 * i.width() / 4, i.height() / 2), kBlue);
    });
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(near(shot.pixel(80, 90), kRed));
    EXPECT_TRUE(near(shot.pixel(240, 90), kBlue)) << "the previewed layer left the output";
    driver_->remove_view(preview);
}

TEST_F(OutputMonitor, PicturesThatDifferGetTheirOwnComposite) {
    struct Case {
        const char* name;
        std::function<void(program::ProgramPreviewProgram& output)> change;
        std::array<float, 2> output_bounds;
        // How the output draws: through its composite target on every
        // device (a freeze), or straight into the window on every device (Blackout).
        bool composited = false, direct = false;
    } cases[] = {
        {"Blackout on the projector only",
         [](auto& p) { p.overall_flags[3] = 1.0f; },
         {320, 180},
         false,
         true},
        {"a frozen output", [](auto& p) { p.freeze_epoch = 3; }, {320, 180}, true},
        {"another layer on the output", [](auto& p) { p.layers.pop_back(); }, {320, 180}},
        {"an output of another shape", [](auto&) {}, {320, 240}},
    };
    // A software device composites the output into a texture of the monitor's kind.
    const bool one_kind = driver_->renderer().pipeline().composites_offscreen_kind();
    uint64_t serial = 0;
    for (const auto& c : cases) {
        // New frames each case: an unchanged monitor picture would not be drawn again.
        auto output = two_halves(++serial, ProgramPreviewSurface::Output);
        c.change(output);
        driver_->set_inputs(output_, {output, c.output_bounds, 1.0f});
        driver_->set_inputs(monitor_,
                            {two_halves(serial, ProgramPreviewSurface::Control), {160, 90}, 1});
        const Passes p = frame();
        EXPECT_EQ(p.direct, c.composited || (one_kind && !c.direct) ? 1u : 2u) << c.name;
        EXPECT_TRUE(near(image_.pixel(40, 45), kRed)) << c.name;
        EXPECT_TRUE(near(image_.pixel(120, 45), kBlue)) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
