#include "ui/qt/application.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "base/perf/frame_telemetry.h"
#include "base/time.h"
#include "ui/qt/input_events.h"

namespace vantrel::ui::qt {

namespace {

QPointer<QWidget> g_interact_window;

// Input from the display reaches the window first, which finds the widget
// under the pointer or with the focus; events sent to a widget directly start
// there.
bool is_in_interact_window(QObject* receiver) {
    QWidget* window = g_interact_window.data();
    if (!window) return false;
    if (receiver->isWindowType()) return receiver == window->windowHandle();
    return receiver->isWidgetType() && static_cast<QWidget*>(receiver)->window() == window;
}

}  // namespace

void set_interact_window(QWidget* window) {
    g_interact_window = window;
}

bool Application::notify(QObject* receiver, QEvent* event) {
    // Only the outermost delivery is timed: an event that bubbles to a parent
    // or makes a widget send another one is one interaction.
    if (input_depth_ > 0 || !is_operator_input(event->type()) || !is_in_interact_window(receiver))
        return QApplication::notify(receiver, event);
    const base::Instant started = base::Instant::now();
    ++input_depth_;
    const bool handled = QApplication::notify(receiver, event);
    --input_depth_;
    namespace perf = base::perf;
    perf::process_frame_telemetry().span(
        perf::frame_span_key(perf::FrameSpanKind::Interact, perf::FrameWindowRole::Control),
        started, base::Instant::now());
    return handled;
}

}  // namespace vantrel::ui::qt
