// The screen-based display list where the query cannot run, and the window
// events the owner receives.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QWindow>

#include "ui/qt/screen_monitors.h"
#include "ui/qt/window_events.h"
#include "ui/qt/window_registry.h"

namespace vantrel::ui::qt {
namespace {

using Failure = output::OutputMonitorDiscoveryFailure;

TEST(ScreenMonitors, AFailedQueryIsAnsweredFromTheScreensAndATimeOutIsNot) {
    const auto screens = output_monitors_from_screens();
    // One record per Qt screen is expected, and the list must not be empty or the loop below would
    // check nothing.
    ASSERT_EQ(screens.size(), static_cast<size_t>(QGuiApplication::screens().size()));
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(std::ranges::count_if(screens, [](const auto& m) { return m.primary; }), 1);
    // Ids round-trip through the parser the rest of the system uses.
    for (const auto& m : screens) {
        EXPECT_TRUE(output::output_monitor_geometry_from_id(m.id).has_value()) << m.id;
        EXPECT_EQ(screen_for_monitor_id(m.id)->name().toStdString(),
                  output::output_monitor_name_from_id(m.id));
    }
    // The error text is arbitrary here; the fallback looks at the failure's kind, and uses the
    // text for its log line.
    const auto failed =
        with_screen_fallback(std::unexpected(Failure::failed("failed to start xrandr --query: x")));
    ASSERT_TRUE(failed.has_value());
    // Comparing whole lists relies on the screens staying as they were when the first list was
    // taken.
    EXPECT_EQ(*failed, screens);
    const auto timed_out =
        with_screen_fallback(std::unexpected(Failure{Failure::Kind::QueryTimedOut, {}}));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().kind, Failure::Kind::QueryTimedOut);
    // The name matches no screen, so the geometry in the id is never compared.
    EXPECT_EQ(screen_for_monitor_id("no-such-output|1x1|0,0"), nullptr);
}

TEST(WindowEvents, CloseIsRefusedAndReportedUntilTheOwnerAllowsIt) {
    WindowRegistry registry;
    auto window = std::make_unique<QWindow>();
    const WindowId id = registry.add(window.get());
    std::vector<WindowEvent> events;
    auto* translator = new WindowEventTranslator(
        window.get(), id, [&](const WindowEvent& e) { events.push_back(e); });

    // Qt creates events accepted, so finding this one unaccepted shows that the translator refused
    // it. sendEvent delivers before it returns, so no event loop has to run.
    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    QMoveEvent move(QPoint(30, 40), QPoint(0, 0));
    QCoreApplication::sendEvent(window.get(), &move);
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(window.get(), &focus);
    // From here on the same kind of close event is reported as WindowClosed instead of
    // WindowCloseRequested.
    translator->allow_close();
    QCloseEvent owned;
    QCoreApplication::sendEvent(window.get(), &owned);
    // Equality over the full vector checks the order as well, and that none of the four events was
    // reported twice.
    const std::vector<WindowEvent> expected = {WindowCloseRequested{id}, WindowMoved{id, 30, 40},
                                               WindowFocusChanged{id, true}, WindowClosed{id}};
    EXPECT_EQ(events, expected);

    EXPECT_EQ(registry.most_recent(), id);
    EXPECT_EQ(registry.id_of(window.get()), id);
    // Nothing removes the window from the registry explicitly; destroying it must be enough for
    // both lookups to forget it.
    window.reset();
    EXPECT_EQ(registry.find(id), nullptr);
    EXPECT_EQ(registry.most_recent(), std::nullopt);
}

}  // namespace
}  // namespace vantrel::ui::qt
