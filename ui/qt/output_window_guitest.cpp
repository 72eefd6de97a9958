// The projector output on a real desktop: a private Xvfb with openbox, the
// real xrandr, the render thread presenting into the window, xdotool moving
// it and ImageMagick reading what a person would see.
#include <gtest/gtest.h>
#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <future>
#include <thread>

#include "base/host_process.h"
#include "base/testing/test_time.h"
#include "render/gpu/render_host.h"
#include "render/gpu/testing/program_frames.h"
#include "render/program/render_feedback.h"
#include "ui/output/output_rediscovery.h"
#include "ui/qt/output_window.h"
#include "ui/qt/screen_monitors.h"
#include "ui/qt/window_events.h"
#include "ui/qt/window_registry.h"

namespace vantrel::ui::qt {
namespace {

using render::gpu::testing::layer_input;
using render::gpu::testing::program_of;
using render::gpu::testing::solid_picture;

constexpr const char* kDesktopEnv = "VANTREL_OUTPUT_DESKTOP";

int run(std::vector<std::string> argv) {
    base::Command command(argv.front());
    for (size_t i = 1; i < argv.size(); ++i) command.arg(argv[i]);
    auto child = command.spawn();
    if (!child) return -1;
    auto status = child->wait();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Runs a command while the event loop (and so the output) keeps going.
int run_alongside(std::vector<std::string> argv) {
    auto done = std::async(std::launch::async, [argv = std::move(argv)] { return run(argv); });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        vantrel::testing::scaled_ms(30000)));
    return done.get();
}

// The test proper runs in a child on its own X server, so its window manager
// disturbs no other window test on the shared display.
bool run_on_private_desktop(const std::string& test, const std::string& shots) {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    // Xvfb picks a free display itself and names it once it takes
    // connections, so parallel tests never race for a number; a window
    // manager that failed to start is started again.
    const std::string script =
        "f=$(mktemp); Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>\"$f\" 2>/dev/null & "
        "x=$!; "
        "until [ -s \"$f\" ]; do kill -0 $x 2>/dev/null || exit 90; sleep 0.05; done; "
        "export DISPLAY=:$(cat \"$f\"); rm -f \"$f\"; "
        "for start in 1 2 3; do openbox --sm-disable & wm=$!; "
        "  until xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; do "
        "    kill -0 $wm 2>/dev/null || break; sleep 0.05; done; "
        "  kill -0 $wm 2>/dev/null && break; done; "
        "\"$0\" --gtest_filter=\"$1\"; rc=$?; kill $wm $x; exit $rc";
    base::Command command("sh");
    command.arg("-c")
        .arg(script)
        .arg(std::string(std::filesystem::read_symlink(self)))
        .arg(test)
        .env(kDesktopEnv, shots);
    auto child = command.spawn();
    if (!child) return false;
    auto status = child->wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(OutputWindowOnDesktop, CoversTheScreenPresentsTheProgramAndRediscoversWhenMoved) {
    const char* shots = std::getenv(kDesktopEnv);
    if (!shots) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string dir =
            ::testing::TempDir() + "vantrel-" + std::to_string(::getpid()) + "-";
        ASSERT_TRUE(
            run_on_private_desktop(std::string(info->test_suite_name()) + "." + info->name(), dir))
            << "the run on the private desktop failed (its output is above)";
        std::printf("output screenshot: %soutput-window.png\n", dir.c_str());
        return;
    }

    // The real query lists Xvfb's one output, which the screens agree on.
    const auto listed =
        with_screen_fallback(output::standalone_output_monitors_from_system_result());
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].id, "screen|1280x720|0,0");
    EXPECT_EQ(output_monitors_from_screens().front().id, (*listed)[0].id);
    const auto options = output::output_monitor_options(*listed);

    auto host = render::gpu::RenderHost::start(render::gpu::GpuBackend::Vulkan);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    WindowRegistry registry;
    std::vector<WindowEvent> events;
    auto window = std::make_unique<OutputWindow>(**host, render::gpu::SwapchainPresentation{});
    const WindowId id = registry.add(window.get());
    new WindowEventTranslator(window.get(), id, [&](const WindowEvent& e) { events.push_back(e); });
    window->create();
    ASSERT_TRUE(window->view().has_value());
    EXPECT_EQ(registry.find(id), window.get());

    // --open-output=screen: the window covers the whole screen.
    const auto target =
        output::standalone_output_target_from_parts(options, std::string_view("screen"));
    ASSERT_TRUE(target.has_value());
    ASSERT_TRUE(window->cover_monitor(target->monitor_id));
    EXPECT_FALSE(window->cover_monitor("DP-7"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), vantrel::testing::scaled_ms(10000)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == window->screen()->geometry(); },
                                vantrel::testing::scaled_ms(10000)))
        << "window at " << window->geometry().width() << "x" << window->geometry().height();

    // The render thread presents; the first present of this arming is confirmed.
    const uint64_t generation = render::program::next_output_render_feedback_generation();
    const auto feedback = render::program::OutputRenderFeedback::armed(generation);
    render::program::observe_presents(feedback);
    uint64_t serial = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        auto program = program_of(
            {layer_input(solid_picture(16, 9, {255, 96, 0, 255}, 100, ++serial), 0)}, 16, 9);
        program.output_feedback = feedback;
        const QSize px = window->size() * window->devicePixelRatio();
        window->present({std::move(program), {float(px.width()), float(px.height())}, 1.0f});
    });
    ticks.start(16);
    std::optional<render::program::OutputRenderEvent> first;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (first = feedback.take()).has_value(); },
                                vantrel::testing::scaled_ms(60000)));
    EXPECT_TRUE(std::holds_alternative<render::program::OutputPresented>(*first));
    std::printf("first presented frame confirmed for generation %llu after %llu submissions\n",
                static_cast<unsigned long long>(generation),
                static_cast<unsigned long long>(serial));

    // What the projector shows: the program, edge to edge.
    const std::string shot = std::string(shots) + "output-window.png";
    ASSERT_EQ(run_alongside({"import", "-window", std::to_string(window->winId()), shot}), 0);
    QImage image(QString::fromStdString(shot));
    ASSERT_EQ(image.size(), QSize(1280, 720));
    for (QPoint p : {QPoint(640, 360), QPoint(2, 2), QPoint(1277, 717)}) {
        const QRgb c = image.pixel(p);
        EXPECT_GT(qRed(c), 200) << p.x() << "," << p.y();
        EXPECT_LT(qBlue(c), 60) << p.x() << "," << p.y();
    }

    // A close from the window manager is a request the owner decides on.
    // The window manager may move the focus around the close (the output
    // losing it comes after), so the request is looked for among what came;
    // under load it may also let the key go, so the key is sent again.
    events.clear();
    bool requested_close = false;
    for (int tries = 0; tries < 3 && !requested_close; ++tries) {
        ASSERT_EQ(run_alongside({"xdotool", "windowactivate", "--sync",
                                 std::to_string(window->winId()), "key", "alt+F4"}),
                  0);
        requested_close = QTest::qWaitFor(
            [&] {
                return std::any_of(events.begin(), events.end(), [](const WindowEvent& e) {
                    return std::holds_alternative<WindowCloseRequested>(e);
                });
            },
            vantrel::testing::scaled_ms(5000));
    }
    std::string seen;
    for (const auto& e : events) seen += std::to_string(e.index()) + " ";
    ASSERT_TRUE(requested_close) << "events since the key: " << seen;
    EXPECT_TRUE(window->isVisible());

    // Moved by someone else: the display is checked again.
    output::OutputPlacementChain chain;
    output::OutputMonitorRediscovery rediscovery;
    output::OutputDisplayLoss loss;
    std::optional<uint64_t> requested;
    std::optional<output::OutputMonitorDiscoveryResult> completed;
    std::thread worker;
    window->showNormal();
    window->resize(640, 360);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->width() == 640; },
                                vantrel::testing::scaled_ms(10000)));
    QCoreApplication::processEvents();
    events.clear();
    new WindowEventTranslator(window.get(), id, [&](const WindowEvent& e) {
        if (!std::holds_alternative<WindowMoved>(e) || requested || !chain.moved()) return;
        const uint64_t token = rediscovery.supersede();
        requested = token;
        worker = std::thread([&, token] {
            auto result = output::standalone_output_monitors_from_system_result();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&, token, result = std::move(result)]() mutable {
                    if (rediscovery.complete(token))
                        completed = with_screen_fallback(std::move(result));
                },
                Qt::QueuedConnection);
        });
    });
    ASSERT_EQ(run_alongside({"xdotool", "windowmove", "--sync", std::to_string(window->winId()),
                             "200", "120"}),
              0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return completed.has_value(); }, vantrel::testing::scaled_ms(10000)))
        << "no rediscovery after the move";
    worker.join();
    EXPECT_EQ(chain.display_state(), output::OutputWindowDisplayState::Moved);
    ASSERT_TRUE(completed->has_value());
    auto state = chain.display_state();
    EXPECT_EQ(
        loss.discovered(output::output_monitor_options(**completed), target->monitor_id, &state)
            .action,
        output::DisplayLossAction::None);
    EXPECT_EQ(state, output::OutputWindowDisplayState::Shown);

    // While closing, only the status text is drawn.
    // The owner hands it over on every tick, as it does the program: a new
    // picture can take a frame or two to be uploaded and drawn.
    ticks.disconnect();
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        window->show_status(QStringLiteral("Output window closed — available on screen"));
    });
    // Xvfb presents slowly on a loaded machine: look until the picture changes.
    const std::string status_shot = std::string(shots) + "output-status.png";
    QImage status;
    for (int attempt = 0; attempt < 60; ++attempt) {
        ASSERT_EQ(
            run_alongside({"import", "-window", std::to_string(window->winId()), status_shot}), 0);
        status = QImage(QString::fromStdString(status_shot));
        ASSERT_FALSE(status.isNull());
        if (qRed(status.pixel(2, 2)) < 30) break;
        QTest::qWait(250);
    }
    EXPECT_LT(qRed(status.pixel(2, 2)), 30);
    int lit = 0;
    for (int x = 0; x < status.width(); ++x)
        lit += qGreen(status.pixel(x, status.height() / 2)) > 100;
    EXPECT_GT(lit, 0) << "no status text across the middle";
    ticks.stop();

    window->destroy();
    EXPECT_FALSE(window->view().has_value());
    window.reset();
    EXPECT_EQ(registry.find(id), nullptr);
}

}  // namespace
}  // namespace vantrel::ui::qt
