#pragma once
// Qt's event types as the kit reads them, in one place: which mouse events the
// left-button state machines see, and which events are the operator's input.

#include <optional>

#include <QEvent>

#include "ui/element/input_event.h"

namespace vantrel::ui::qt {

// Press and release of the left button, and moves with any button; none for
// every other event.
std::optional<element::EventKind> left_button_kind(const QEvent* event);

// Pointer, wheel, key and touch input: what an interaction's timing measures.
bool is_operator_input(QEvent::Type type);

}  // namespace vantrel::ui::qt
