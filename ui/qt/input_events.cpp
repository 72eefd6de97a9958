/*
 * Sorts Qt events through one shared mapping of press, move and release, which the left-button
 * filter narrows and the operator-input test widens.
 */
#include "ui/qt/input_events.h"

#include <QMouseEvent>

namespace vantrel::ui::qt {
namespace {

using element::EventKind;

std::optional<EventKind> mouse_kind(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
            return EventKind::MousePressed;
        case QEvent::MouseMove:
            return EventKind::MouseMoved;
        case QEvent::MouseButtonRelease:
            return EventKind::MouseReleased;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<EventKind> left_button_kind(const QEvent* event) {
    const auto kind = mouse_kind(event->type());
    if (!kind) return std::nullopt;
    const auto* me = static_cast<const QMouseEvent*>(event);
    // Qt reports NoButton as the button of a move, so testing moves for the left button would drop
    // them all.
    if (*kind != EventKind::MouseMoved && me->button() != Qt::LeftButton) return std::nullopt;
    return kind;
}

bool is_operator_input(QEvent::Type type) {
    if (mouse_kind(type)) return true;
    switch (type) {
        // Counted as input here but absent from mouse_kind, so left_button_kind returns none for a
        // double click's second press.
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

}  // namespace vantrel::ui::qt
