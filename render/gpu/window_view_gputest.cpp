// A window view for real: an output window under Xvfb whose swapchain the
// render thread presents, checked on screenshots of the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/perf/accumulator.h"
#include "base/perf/log_capture_for_test.h"
#include "base/perf/perf.h"
#include "base/testing/test_time.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/program_frames.h"
#include "render/program/gpu_timing.h"
#include "render/program/render_feedback.h"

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
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
    do {
        QCoreApplication::processEvents();
        shot = screenshot(window, path);
        if (!shot.isNull() && shows(shot)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return shot;
}

// Shows a Vulkan window of the host's instance at `size` and waits (at most
// 20 s) until the window system exposes it.
bool show_exposed(QWindow& window, RenderHost& host, QSize size) {
    window.setSurfaceType(QSurface::VulkanSurface);
    window.setVulkanInstance(host.vulkan_instance());
    window.resize(size);
    window.show();
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(20));
    while (!window.isExposed() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return window.isExposed();
}

bool reddish(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}
bool dark(QRgb p) {
    return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40;
}

TEST(WindowView, RenderThreadPresentsTheProgramAndAMovingPictureChangesTheWindow) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    ASSERT_NE((*host)->vulkan_instance(), nullptr);
    auto window = std::make_unique<QWindow>();
    window->setTitle("vantrel output window test");
    ASSERT_TRUE(show_exposed(*window, **host, QSize(320, 180)));
    const ViewId view = (*host)->add_window_view(window.get());
    const QString dir = QDir::tempPath() + "/vantrel-window-view-" +
                        QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);

    // The picture moves: first over the whole canvas, then pinned to its left half.
    const auto red = solid_picture(16, 9, {255, 0, 0, 255}, 100, 1);
    (*host)->submit(view, {program_of({layer_input(red, 0)}, 16, 9), {320, 180}, 1.0f});
    const QImage whole = wait_for(window->winId(), dir + "/whole.png", [](const QImage& i) {
        return reddish(i.pixel(i.width() / 4, i.height() / 2)) &&
               reddish(i.pixel(3 * i.width() / 4, i.height() / 2));
    });
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.size(), QSize(320, 180));
    EXPECT_TRUE(reddish(whole.pixel(240, 90))) << "the program fills the window";

    auto moved = layer_input(solid_picture(16, 9, {255, 0, 0, 255}, 100, 2), 0);
    moved.layer.uniforms.corners_01 = {-1, 1, 0, 1};
    moved.layer.uniforms.corners_23 = {-1, -1, 0, -1};
    (*host)->submit(view, {program_of({moved}, 16, 9), {320, 180}, 1.0f});
    const QImage half = wait_for(window->winId(), dir + "/half.png", [](const QImage& i) {
        return reddish(i.pixel(i.width() / 4, i.height() / 2)) &&
               dark(i.pixel(3 * i.width() / 4, i.height() / 2));
    });
    ASSERT_FALSE(half.isNull());
    EXPECT_TRUE(reddish(half.pixel(80, 90))) << "the left half still shows the picture";
    EXPECT_TRUE(dark(half.pixel(240, 90))) << "the right half no longer does";
    EXPECT_NE(whole, half);
    EXPECT_GE((*host)->frames(), 2u);
    (*host)->remove_window_view(view, std::move(window));
    QDir(dir).removeRecursively();
}

// A decoder publishing into a layer's frame slot: each new frame reaches the
// window on the render thread's own wake, with no new submission from the
// main thread (whose tick may be late).
TEST(WindowView, ADecodersNewFrameReachesTheWindowWithoutANewSubmission) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    auto window = std::make_unique<QWindow>();
    ASSERT_TRUE(show_exposed(*window, **host, QSize(160, 90)));
    const ViewId view = (*host)->add_window_view(window.get());
    const QString dir = QDir::tempPath() + "/vantrel-window-wake-" +
                        QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    auto frame = [](std::array<uint8_t, 4> rgba, uint64_t pts_ms) {
        media::video::VideoFrame f;
        f.pts = base::Duration::from_millis(pts_ms);
        std::vector<uint8_t> px(16 * 9 * 4);
        for (size_t i = 0; i < px.size(); i += 4)
            std::copy(rgba.begin(), rgba.end(), px.begin() + i);
        f.pixels = media::video::SharedBytes::from_vector(std::move(px));
        f.width = 16;
        f.height = 9;
        return media::video::VideoSnapshotPayload::Rgba(std::move(f));
    };
    program::LayerFrameSlot slot;
    auto sink = slot.claim(media::video::VideoOrientation::Upright, 100);
    ASSERT_TRUE(sink->publish(frame({255, 0, 0, 255}, 1)));
    auto layer = layer_input(*slot.current(), 0);
    layer.frame_slot = slot;
    (*host)->submit(view, {program_of({layer}, 16, 9), {160, 90}, 1.0f});
    const QImage red = wait_for(window->winId(), dir + "/red.png",
                                [](const QImage& i) { return reddish(i.pixel(80, 45)); });
    ASSERT_TRUE(reddish(red.pixel(80, 45))) << "the slot's first frame is not shown";

    struct Step {
        std::array<uint8_t, 4> rgba;
        bool (*shows)(QRgb);
    };
    const Step steps[] = {
        {{0, 0, 255, 255}, [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 60; }},
        {{0, 255, 0, 255}, [](QRgb p) { return qGreen(p) > 200 && qRed(p) < 60; }},
        {{255, 0, 0, 255}, reddish},
    };
    uint64_t pts = 2;
    for (const auto& step : steps) {
        ASSERT_TRUE(sink->publish(frame(step.rgba, pts++)));
        const QImage shot = wait_for(window->winId(), dir + "/step.png",
                                     [&](const QImage& i) { return step.shows(i.pixel(80, 45)); });
        EXPECT_TRUE(step.shows(shot.pixel(80, 45)))
            << "frame " << pts - 1 << " did not reach the window";
    }
    (*host)->remove_window_view(view, std::move(window));
    QDir(dir).removeRecursively();
}

// Each layer's frame in each output present, against the frame it showed last:
// fresh, repeated, rewound, or fresh with the skipped count its publication
// ordinals reveal. Counted only while perf logging is on.
TEST(WindowView, OutputWindowPresentsCountEachLayersFrameCadence) {
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    // The process's counts go on from earlier tests' presents in the same
    // window: this test's are what it adds to them.
    const std::string_view keys[] = {
        "presented_frame.layer.1.fresh",   "presented_frame.layer.1.repeated",
        "presented_frame.layer.1.skipped", "presented_frame.layer.1.skip_known",
        "presented_frame.layer.2.fresh",   "presented_frame.layer.2.repeated",
        "presented_frame.layer.2.rewound", "presented_frame.layer.2.skipped"};
    const auto counts = [&]() -> std::optional<std::map<std::string_view, uint64_t>> {
        auto peeked = base::perf::peek_window(keys);
        if (!peeked) return std::nullopt;
        std::map<std::string_view, uint64_t> out;
        for (const auto& [key, stats] : peeked->stats) out[key] = stats.count;
        return out;
    };
    auto before = counts();
    ASSERT_TRUE(before.has_value());
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    auto window = std::make_unique<QWindow>();
    ASSERT_TRUE(show_exposed(*window, **host, QSize(64, 36)));
    const ViewId view = (*host)->add_window_view(window.get());

    auto frame = [](size_t layer, program::FrameDomain domain, unsigned __int128 ordinal) {
        auto picture = solid_picture(4, 4, {0, 0, 255, 255}, 10 + layer, uint64_t(ordinal));
        picture.key.frame_domain = domain;
        picture.key.pts_nanos = ordinal;
        return layer_input(picture, layer);
    };
    const auto publication = program::FrameDomain::cpu_publication(7);
    const auto media = program::FrameDomain::media_time();
    // Layer 1 (publication ordinals) and layer 2 (media time) in each present;
    // the third shows both frames again, under another opacity of layer 1 (an
    // unchanged picture would not be presented again).
    struct Present {
        unsigned ordinal, pts;
        float weight;
    };
    const Present presents[] = {{1, 100, 1.0f}, {2, 200, 1.0f}, {2, 200, 0.5f}, {5, 50, 1.0f}};
    for (const auto& [ordinal, pts, weight] : presents) {
        auto layer_1 = frame(0, publication, ordinal);
        layer_1.weight = weight;
        auto program = program_of({layer_1, frame(1, media, pts)}, 16, 9);
        program.surface = program::ProgramPreviewSurface::Output;
        const uint64_t before = (*host)->frames();
        // Resubmitted until the render thread drew it (a first present may wait for the swapchain).
        for (int i = 0; i < 200 && (*host)->frames() == before; ++i) {
            (*host)->submit(view, {program, {64, 36}, 1.0f});
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT((*host)->frames(), before);
    }
    (*host)->remove_window_view(view, std::move(window));

    const auto after = counts();
    ASSERT_TRUE(after.has_value());
    std::map<std::string_view, uint64_t> count;
    for (const auto& [key, n] : *after) count[key] = n - (*before)[key];
    // The same program submitted again presents nothing more; the counts
    // below hold however often each was submitted, as long as each was shown.
    EXPECT_EQ(count["presented_frame.layer.1.fresh"], 2u);
    EXPECT_EQ(count["presented_frame.layer.1.skipped"], 2u);
    EXPECT_EQ(count["presented_frame.layer.1.skip_known"], 2u);
    EXPECT_GE(count["presented_frame.layer.1.repeated"], 1u);
    EXPECT_EQ(count["presented_frame.layer.2.fresh"], 1u);
    EXPECT_GE(count["presented_frame.layer.2.repeated"], 1u);
    EXPECT_EQ(count["presented_frame.layer.2.rewound"], 1u);
    EXPECT_EQ(count["presented_frame.layer.2.skipped"], 0u);
}

// A start draws the show's first picture on the output before Blackout's and
// the black level's programs: on a software device their first draws held the
// device's one queue for a second under load, and the show's first picture
// waited behind them. They are still drawn once, right after it.
TEST(WindowView, AStartPresentsTheShowBeforeDrawingTheLayerlessPrograms) {
    base::perf::boot_timeline_start();
    base::perf::testing::LogCapture capture;
    base::log::install(&capture);
    struct Uninstall {
        ~Uninstall() { base::log::install(nullptr); }
    } uninstall;
    const auto milestone_at = [&](std::string_view label) -> std::optional<size_t> {
        const auto lines = capture.messages(base::perf::PERF_LOG_TARGET);
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(label) != std::string::npos) return i;
        return std::nullopt;
    };
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    auto window = std::make_unique<QWindow>();
    ASSERT_TRUE(show_exposed(*window, **host, QSize(64, 36)));
    const ViewId view = (*host)->add_window_view(window.get());
    auto program = program_of({layer_input(solid_picture(4, 4, {0, 0, 255, 255}, 3, 1), 0)}, 16, 9);
    program.surface = program::ProgramPreviewSurface::Output;
    const char* first = "first output frame with every layer";
    const char* layerless = "blackout and black-level programs drawn";
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(60));
    while ((!milestone_at(first) || !milestone_at(layerless)) &&
           std::chrono::steady_clock::now() < deadline) {
        (*host)->submit(view, {program, {64, 36}, 1.0f});
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (*host)->remove_window_view(view, std::move(window));
    const auto shown = milestone_at(first), warmed = milestone_at(layerless);
    ASSERT_TRUE(shown.has_value()) << "the output never presented the layer";
    ASSERT_TRUE(warmed.has_value()) << "the layerless programs were never drawn";
    EXPECT_LT(*shown, *warmed);
}

// Only the window whose program carries the output's feedback confirms it: a
// control window presenting after an output frame that was drawn but never
// presented says nothing of the projector.
TEST(WindowView, OnlyTheOutputsOwnPresentConfirmsIt) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    auto control = std::make_unique<QWindow>();
    auto output = std::make_unique<QWindow>();
    ASSERT_TRUE(show_exposed(*control, **host, QSize(64, 36)));
    ASSERT_TRUE(show_exposed(*output, **host, QSize(64, 36)));
    const ViewId control_view = (*host)->add_window_view(control.get());
    const ViewId output_view = (*host)->add_window_view(output.get());
    const auto feedback =
        program::OutputRenderFeedback::armed(program::next_output_render_feedback_generation());
    program::observe_presents(feedback);
    // The output's frame was prepared and drawn; its present is still owed.
    feedback.record_prepared(0);
    feedback.record_drawn();

    const auto present = [&](ViewId view, program::ProgramPreviewProgram program) {
        const uint64_t before = (*host)->frames();
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(10));
        while ((*host)->frames() == before && std::chrono::steady_clock::now() < deadline) {
            (*host)->submit(view, {program, {64, 36}, 1.0f});
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return (*host)->frames() > before;
    };
    uint64_t serial = 0;
    const auto picture = [&] {
        return program_of({layer_input(solid_picture(4, 4, {0, 255, 0, 255}, 30, ++serial), 0)}, 16,
                          9);
    };
    ASSERT_TRUE(present(control_view, picture()));
    EXPECT_FALSE(feedback.take().has_value()) << "the control window's present confirmed it";

    auto on_output = picture();
    on_output.surface = program::ProgramPreviewSurface::Output;
    on_output.output_feedback = feedback;
    std::optional<program::OutputRenderEvent> event;
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
    while (!(event = feedback.take()) && std::chrono::steady_clock::now() < deadline)
        ASSERT_TRUE(present(output_view, on_output));
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(std::holds_alternative<program::OutputPresented>(*event));
    (*host)->remove_window_view(control_view, std::move(control));
    (*host)->remove_window_view(output_view, std::move(output));
}

// The output's first present, on the real render thread: a window it cannot
// present to (never shown, so never given a size or surface) confirms nothing
// however often it is tried; a shown window presents and confirms the output.
TEST(WindowView, AnOutputWindowThatNeverPresentsConfirmsNothingAndAShownOneConfirms) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "a shown window" : "a window never shown");
        auto window = std::make_unique<QWindow>();
        if (shown) {
            ASSERT_TRUE(show_exposed(*window, **host, QSize(64, 36)));
        } else {
            window->setSurfaceType(QSurface::VulkanSurface);
            window->setVulkanInstance((*host)->vulkan_instance());
        }
        const ViewId view = (*host)->add_window_view(window.get());
        const uint64_t generation = program::next_output_render_feedback_generation();
        const auto feedback = program::OutputRenderFeedback::armed(generation);
        program::observe_presents(feedback);
        auto program =
            program_of({layer_input(solid_picture(4, 4, {0, 255, 0, 255}, 30, 1), 0)}, 16, 9);
        program.surface = program::ProgramPreviewSurface::Output;
        program.output_feedback = feedback;
        std::optional<program::OutputRenderEvent> event;
        // The never-shown window is tried for the output's 2 s; the shown one
        // until it presents.
        const auto deadline = shown ? vantrel::testing::deadline(std::chrono::seconds(30))
                                    : std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!(event = feedback.take()) && std::chrono::steady_clock::now() < deadline) {
            (*host)->submit(view, {program, {64, 36}, 1.0f});
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (shown) {
            ASSERT_TRUE(event.has_value());
            EXPECT_TRUE(std::holds_alternative<program::OutputPresented>(*event));
        } else {
            EXPECT_FALSE(event.has_value()) << "a window never shown confirmed the output";
        }
        (*host)->remove_window_view(view, std::move(window));
    }
}

// How late each view's asked-for picture was drawn, by the window it is drawn
// in: the output window's and the control window's previews apart; and the
// window's swapchain acquire and surface present, timed around its frame.
TEST(WindowView, RedrawsRecordHowLateTheyCameByWindowAndTheSurfaceSpans) {
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    auto window = std::make_unique<QWindow>();
    ASSERT_TRUE(show_exposed(*window, **host, QSize(64, 36)));
    const ViewId output = (*host)->add_window_view(window.get());
    const ViewId control = (*host)->add_offscreen_view(QSize(64, 36), [](QImage) {});
    const std::string_view keys[] = {
        "frame.redraw_lateness.control", "frame.redraw_lateness.output",
        "frame.present.surface_acquire", "frame.present.surface_present"};
    std::map<std::string_view, uint64_t> count;
    for (int i = 0; i < 200 && count.size() < std::size(keys); ++i) {
        auto program = program_of(
            {layer_input(solid_picture(4, 4, {0, 0, 255, 255}, 100, uint64_t(i) + 1), 0)});
        (*host)->submit(control, {program, {64, 36}, 1.0f});
        program.surface = program::ProgramPreviewSurface::Output;
        (*host)->submit(output, {program, {64, 36}, 1.0f});
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (auto peeked = base::perf::peek_window(keys))
            for (const auto& [key, stats] : peeked->stats) count[key] = stats.count;
    }
    (*host)->remove_window_view(output, std::move(window));
    (*host)->remove_view(control);
    EXPECT_GE(count["frame.redraw_lateness.control"], 1u);
    EXPECT_GE(count["frame.redraw_lateness.output"], 1u);
    EXPECT_GE(count["frame.present.surface_acquire"], 1u);
    EXPECT_GE(count["frame.present.surface_present"], 1u);
}

// The output window's frames on the GPU: a present's GPU time is published
// once the render thread read it back, and taken once.
TEST(WindowView, OutputPresentsPublishTheirGpuTime) {
    auto host = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    auto window = std::make_unique<QWindow>();
    ASSERT_TRUE(show_exposed(*window, **host, QSize(64, 36)));
    program::take_present_gpu_time();
    const ViewId view = (*host)->add_window_view(window.get());
    uint64_t nanos = 0;
    for (int i = 0; i < 200 && nanos == 0; ++i) {
        // A new frame each time: an unchanged picture is not presented again.
        auto program = program_of(
            {layer_input(solid_picture(4, 4, {0, 255, 0, 255}, 100, uint64_t(i) + 1), 0)});
        program.surface = program::ProgramPreviewSurface::Output;
        (*host)->submit(view, {program, {64, 36}, 1.0f});
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        nanos = program::take_present_gpu_time();
    }
    // The later frame that read the figure back is counted once it returns.
    const auto counted = vantrel::testing::deadline(std::chrono::seconds(10));
    while ((*host)->frames() < 2 && std::chrono::steady_clock::now() < counted)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (*host)->remove_window_view(view, std::move(window));
    EXPECT_GE((*host)->frames(), 2u) << "a present is read back by a later frame";
    EXPECT_GT(nanos, 0u);
    EXPECT_LT(nanos, 10'000'000'000u) << "a wrapped or stale timestamp";
    EXPECT_EQ(program::take_present_gpu_time(), 0u) << "nothing presented since";
}

// Closing an output window while the render thread is inside a long frame
// (here an offscreen view's sink that holds it): the GUI thread goes on at
// once, the window is kept until the render thread let go of its swapchain and
// is then deleted on the GUI thread, by a posted call or, when the host ends
// first, by the host after its thread stopped. A view removed meanwhile whose
// turn in that frame was still to come hands on no picture.
TEST(WindowView, ClosingAWindowDuringALongFrameReturnsAtOnceAndDeletesItOnTheGuiThread) {
    // Notes which thread deleted it.
    class NotedWindow : public QWindow {
      public:
        explicit NotedWindow(std::shared_ptr<std::atomic<int>> deleted)
            : deleted_(std::move(deleted)), gui_(std::this_thread::get_id()) {}
        ~NotedWindow() override { *deleted_ = std::this_thread::get_id() == gui_ ? 1 : 2; }

      private:
        std::shared_ptr<std::atomic<int>> deleted_;
        std::thread::id gui_;
    };
    struct Latch {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false, by_watchdog = false;
        void release(bool watchdog) {
            std::lock_guard lock(mutex);
            if (!released) by_watchdog = watchdog;
            released = true;
            changed.notify_all();
        }
    };
    enum class End { Posted, HostEnds };
    for (const End end : {End::Posted, End::HostEnds}) {
        SCOPED_TRACE(end == End::Posted ? "deleted by a posted call" : "deleted as the host ends");
        auto host = RenderHost::start(GpuBackend::Vulkan);
        ASSERT_TRUE(host.has_value()) << host.error().message();
        auto deleted = std::make_shared<std::atomic<int>>(0);
        auto owned = std::make_unique<NotedWindow>(deleted);
        ASSERT_TRUE(show_exposed(*owned, **host, QSize(64, 36)));
        const QPointer<QWindow> window = owned.get();
        const ViewId output = (*host)->add_window_view(owned.get());
        auto latch = std::make_shared<Latch>();
        const ViewId held = (*host)->add_offscreen_view(QSize(16, 9), [latch](QImage) {
            std::unique_lock lock(latch->mutex);
            latch->entered = true;
            latch->changed.notify_all();
            latch->changed.wait(lock, [&] { return latch->released; });
        });
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto late_pictures = std::make_shared<std::atomic<int>>(0);
        const ViewId later =
            (*host)->add_offscreen_view(QSize(16, 9), [removed, late_pictures](QImage) {
                if (*removed) ++*late_pictures;
            });
        // Window views draw first, then the offscreen ones in the order added.
        const auto program =
            program_of({layer_input(solid_picture(4, 4, {0, 255, 0, 255}, 30, 1), 0)}, 16, 9);
        for (const ViewId v : {output, held, later}) (*host)->submit(v, {program, {64, 36}, 1.0f});
        {
            std::unique_lock lock(latch->mutex);
            ASSERT_TRUE(latch->changed.wait_until(
                lock, vantrel::testing::deadline(std::chrono::seconds(30)),
                [&] { return latch->entered; }));
        }
        // A removal that waited for the frame would be freed only by the watchdog.
        std::thread watchdog([latch] {
            std::unique_lock lock(latch->mutex);
            if (!latch->changed.wait_until(lock,
                                           vantrel::testing::deadline(std::chrono::seconds(10)),
                                           [&] { return latch->released; })) {
                lock.unlock();
                latch->release(true);
            }
        });
        (*host)->remove_window_view(output, std::move(owned));
        (*host)->remove_view(later);
        *removed = true;
        const bool held_still = [&] {
            std::lock_guard lock(latch->mutex);
            return !latch->released;
        }();
        QCoreApplication::processEvents();
        EXPECT_TRUE(held_still) << "closing the window waited for the render thread's frame";
        EXPECT_FALSE(window.isNull()) << "the window went while the render thread may draw to it";
        latch->release(false);
        watchdog.join();
        if (end == End::Posted) {
            const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
            while (window && std::chrono::steady_clock::now() < deadline) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(window.isNull()) << "the released window was never deleted";
            (*host)->remove_view(held);
        }
        host->reset();
        EXPECT_TRUE(window.isNull());
        EXPECT_EQ(deleted->load(), 1) << "0: never deleted, 2: deleted off the GUI thread";
        EXPECT_EQ(late_pictures->load(), 0) << "a removed view's sink was called";
    }
}

}  // namespace
}  // namespace vantrel::render::gpu
