/*
 * Turns one window's Qt events into plain values tagged with its id and hands them to the sink;
 * apart from a refused close, every event still goes on to the window.
 */
#include "ui/qt/window_events.h"

#include <QCloseEvent>
#include <QScreen>
#include <QWindow>

namespace vantrel::ui::qt {

// The window must not be null: it is used at once and, as QObject parent, it also deletes this
// translator.
WindowEventTranslator::WindowEventTranslator(QWindow* window, WindowId id, WindowEventSink sink)
    : QObject(window), window_(window), id_(id), sink_(std::move(sink)) {
    window->installEventFilter(this);
    QObject::connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
        sink_(WindowScreenChanged{id_, screen ? screen->name().toStdString() : std::string()});
    });
}

bool WindowEventTranslator::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::Close:
            if (allow_close_) {
                sink_(WindowClosed{id_});
                return false;
            }
            // Returning true keeps the event from the window, but whoever sent it reads the
            // accepted flag, so ignore() is what reports the refusal.
            event->ignore();
            sink_(WindowCloseRequested{id_});
            return true;
        case QEvent::Move: {
            const QPoint p = static_cast<QMoveEvent*>(event)->pos();
            sink_(WindowMoved{id_, p.x(), p.y()});
            return false;
        }
        case QEvent::FocusIn:
            sink_(WindowFocusChanged{id_, true});
            return false;
        case QEvent::FocusOut:
            sink_(WindowFocusChanged{id_, false});
            return false;
        default:
            return false;
    }
}

}  // namespace vantrel::ui::qt
