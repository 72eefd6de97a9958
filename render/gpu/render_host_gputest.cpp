#include "render/gpu/render_host.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/perf/accumulator.h"
#include "base/perf/log_capture_for_test.h"
#include "base/perf/perf.h"
#include "base/process_end.h"
#include "base/testing/test_time.h"
#include "render/gpu/gpu_device.h"
#include "render/gpu/testing/program_frames.h"

namespace vantrel::render::gpu {
namespace {

// The boot log is read to find where start-up time went: it must name the
// thread that really built the pipelines.
TEST(FrameDriverBoot, TheBootLogSaysThePipelinesAreBuiltOnTheRenderThread) {
    base::perf::boot_timeline_start();
    base::perf::testing::LogCapture capture;
    base::log::install(&capture);
    auto platform = GpuPlatform::create(GpuBackend::Null);
    auto made = FrameDriver::create(platform->backend(), platform.get());
    base::log::install(nullptr);
    ASSERT_TRUE(made.has_value());
    std::vector<std::string> pipeline_lines;
    for (const auto& line : capture.messages(base::perf::PERF_LOG_TARGET))
        if (line.find("pipeline") != std::string::npos) pipeline_lines.push_back(line);
    ASSERT_EQ(pipeline_lines.size(), 2u);
    EXPECT_NE(pipeline_lines[0].find("program-preview pipelines building on the render thread"),
              std::string::npos)
        << pipeline_lines[0];
    EXPECT_NE(pipeline_lines[1].find("program-preview pipelines built in "), std::string::npos)
        << pipeline_lines[1];
    EXPECT_NE(pipeline_lines[1].find(" ms on the render thread"), std::string::npos)
        << pipeline_lines[1];
    for (const auto& line : pipeline_lines)
        EXPECT_EQ(line.find("background"), std::string::npos) << line;
}

// Waits (with the machine's deadline) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    const auto end = vantrel::testing::deadline(std::chrono::seconds(20));
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

// A preview with nothing to show is cleared: the render thread neither draws
// it nor hands its last picture on while the other views go on drawing, and
// it draws again from its next submission.
TEST(RenderHost, AClearedViewIsNotDrawnUntilItsNextSubmission) {
    auto started = RenderHost::start(GpuBackend::Vulkan);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    RenderHost& host = **started;
    std::atomic<int> kept{0}, cleared{0};
    const ViewId other = host.add_offscreen_view(QSize(16, 9), [&](QImage) { ++kept; });
    const ViewId preview = host.add_offscreen_view(QSize(16, 9), [&](QImage) { ++cleared; });
    uint64_t serial = 1;
    auto submit = [&](ViewId view) {
        auto picture = testing::solid_picture(16, 9, {255, 0, 0, 255}, 100, serial++);
        host.submit(
            view, {testing::program_of({testing::layer_input(picture, 0)}, 16, 9), {16, 9}, 1.0f});
    };
    // Each of the other view's frames drawn before the next is asked for.
    auto draw_other = [&] {
        const int before = kept.load();
        submit(other);
        return eventually([&] { return kept.load() > before; });
    };
    submit(preview);
    ASSERT_TRUE(draw_other());
    ASSERT_TRUE(eventually([&] { return cleared.load() >= 1; }));

    host.clear_inputs(preview);
    // The clear runs before the next frame is drawn.
    ASSERT_TRUE(draw_other());
    const int at_clear = cleared.load();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(draw_other());
    EXPECT_EQ(cleared.load(), at_clear) << "a cleared view was drawn";

    submit(preview);
    EXPECT_TRUE(eventually([&] { return cleared.load() > at_clear; }))
        << "the view drew nothing after its next submission";
    host.remove_view(other);
    host.remove_view(preview);
}

// Adding a view is queued for the render thread: the GUI thread adds one while
// the render thread is inside a long frame (a first draw compiling its
// programs, here a sink that holds it) and goes on at once.
TEST(RenderHost, AddingAViewDoesNotWaitForAFrameInProgress) {
    struct Latch {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
    };
    auto latch = std::make_shared<Latch>();
    auto release = [latch] {
        std::lock_guard lock(latch->mutex);
        latch->released = true;
        latch->changed.notify_all();
    };
    auto host = RenderHost::start(GpuBackend::Null);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    RenderHost& h = **host;
    const ViewId held = h.add_offscreen_view(QSize(16, 9), [latch](QImage) {
        std::unique_lock lock(latch->mutex);
        latch->entered = true;
        latch->changed.notify_all();
        latch->changed.wait(lock, [&] { return latch->released; });
    });
    const auto picture = testing::solid_picture(4, 4, {0, 0, 255, 255}, 10, 1);
    h.submit(held, {testing::program_of({testing::layer_input(picture, 0)}, 16, 9), {16, 9}, 1.0f});
    {
        std::unique_lock lock(latch->mutex);
        ASSERT_TRUE(latch->changed.wait_until(lock,
                                              vantrel::testing::deadline(std::chrono::seconds(30)),
                                              [&] { return latch->entered; }));
    }
    auto window = std::make_unique<QWindow>();
    struct Case {
        const char* name;
        std::function<ViewId()> add;
    };
    const Case cases[] = {
        {"offscreen", [&] { return h.add_offscreen_view(QSize(8, 8), [](QImage) {}); }},
        {"window", [&] { return h.add_window_view(window.get()); }},
    };
    std::vector<ViewId> added;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = std::async(std::launch::async, c.add);
        const bool returned = call.wait_for(vantrel::testing::scaled(std::chrono::seconds(5))) ==
                              std::future_status::ready;
        if (!returned) release();  // lets a waiting call end, so the test can
        EXPECT_TRUE(returned) << "adding a view waited for the render thread's frame";
        added.push_back(call.get());
    }
    EXPECT_NE(added[0], added[1]);
    EXPECT_NE(added[0], held);
    release();
    h.remove_view(added[0]);
    h.remove_window_view(added[1], std::move(window));
    h.remove_view(held);
}

// A frame that never ends (a driver call that does not return) is left to the
// process's end: the host's end, the program's exit, waits for it only so long.
TEST(RenderHostExit, AFrameThatNeverEndsDoesNotHoldTheHostsEnd) {
    struct Latch {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false, by_watchdog = false, host_ended = false;
    };
    auto latch = std::make_shared<Latch>();
    auto host = RenderHost::start(GpuBackend::Null);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    // The read-back picture's sink runs inside the frame, on the render thread.
    const ViewId view = (*host)->add_offscreen_view(QSize(16, 9), [latch](QImage) {
        std::unique_lock lock(latch->mutex);
        latch->entered = true;
        latch->changed.notify_all();
        latch->changed.wait(lock, [&] { return latch->released; });
    });
    const auto picture = testing::solid_picture(4, 4, {0, 0, 255, 255}, 10, 1);
    (*host)->submit(
        view, {testing::program_of({testing::layer_input(picture, 0)}, 16, 9), {16, 9}, 1.0f});
    {
        std::unique_lock lock(latch->mutex);
        ASSERT_TRUE(latch->changed.wait_until(lock,
                                              vantrel::testing::deadline(std::chrono::seconds(30)),
                                              [&] { return latch->entered; }));
    }
    // Lets the frame go only if the host's end is still waiting by then.
    std::thread watchdog([latch] {
        std::unique_lock lock(latch->mutex);
        if (!latch->changed.wait_until(lock, vantrel::testing::deadline(std::chrono::seconds(60)),
                                       [&] { return latch->host_ended; }))
            latch->by_watchdog = true;
        latch->released = true;
        latch->changed.notify_all();
    });
    base::perf::testing::LogCapture logs(base::log::Level::Warn);
    base::perf::testing::ScopedLogCapture scoped(logs);
    host->reset();
    {
        std::lock_guard lock(latch->mutex);
        latch->host_ended = true;
        latch->changed.notify_all();
    }
    watchdog.join();
    EXPECT_FALSE(latch->by_watchdog) << "the host's end waited for the stuck frame";
    const auto said = logs.messages("vantrel_render::render_host");
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "Render thread still running after 5s; exiting without it"),
              said.end());
    // The thread may still use what the static destructors would destroy: the
    // process is told to end without them.
    EXPECT_EQ(base::left_running_at_exit(), std::optional<std::string>("the render thread"));
}

}  // namespace
}  // namespace vantrel::render::gpu
