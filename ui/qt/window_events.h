#pragma once
// What a window tells its owner, translated from Qt's events into plain
// values. A close request is refused by default: the owner decides, and
// closes the window itself.

#include <QObject>

#include <functional>
#include <string>
#include <variant>

#include "ui/output/output_placement.h"

class QWindow;

namespace vantrel::ui::qt {

using output::WindowId;

struct WindowCloseRequested {
    WindowId window = 0;
    bool operator==(const WindowCloseRequested&) const = default;
};
struct WindowMoved {
    WindowId window = 0;
    int x = 0;  // logical
    int y = 0;
    bool operator==(const WindowMoved&) const = default;
};
struct WindowFocusChanged {
    WindowId window = 0;
    bool focused = false;
    bool operator==(const WindowFocusChanged&) const = default;
};
struct WindowScreenChanged {
    WindowId window = 0;
    std::string screen;  // the screen's output name
    bool operator==(const WindowScreenChanged&) const = default;
};
struct WindowClosed {
    WindowId window = 0;
    bool operator==(const WindowClosed&) const = default;
};
using WindowEvent = std::variant<WindowCloseRequested, WindowMoved, WindowFocusChanged,
                                 WindowScreenChanged, WindowClosed>;
using WindowEventSink = std::function<void(const WindowEvent&)>;

// Watches one window; lives as the window's child.
class WindowEventTranslator : public QObject {
  public:
    WindowEventTranslator(QWindow* window, WindowId id, WindowEventSink sink);
    // Lets the next close event through (the owner's own close).
    void allow_close() { allow_close_ = true; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWindow* window_;
    WindowId id_;
    WindowEventSink sink_;
    bool allow_close_ = false;
};

}  // namespace vantrel::ui::qt
