#pragma once
// The toolkit's windows by the opaque ids the runtime logic speaks.

#include <QPointer>
#include <QWindow>

#include <map>
#include <optional>

#include "ui/output/output_placement.h"

namespace vantrel::ui::qt {

using output::WindowId;

class WindowRegistry {
  public:
    // Ids start at 1 and are never reused.
    WindowId add(QWindow* window);
    void remove(WindowId id);
    // Null for an unknown id or a window already destroyed.
    QWindow* find(WindowId id) const;
    std::optional<WindowId> id_of(const QWindow* window) const;
    // The newest window still alive (discovery asks for one).
    std::optional<WindowId> most_recent() const;

  private:
    std::map<WindowId, QPointer<QWindow>> windows_;
    WindowId next_ = 1;
};

}  // namespace vantrel::ui::qt
