/*
 * Hands out rising ids for windows held by QPointer, so a destroyed window reads as null while its
 * entry stays until remove().
 */
#include "ui/qt/window_registry.h"

namespace vantrel::ui::qt {

WindowId WindowRegistry::add(QWindow* window) {
    const WindowId id = next_++;
    windows_.emplace(id, window);
    return id;
}

void WindowRegistry::remove(WindowId id) {
    windows_.erase(id);
}

QWindow* WindowRegistry::find(WindowId id) const {
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.data();
}

std::optional<WindowId> WindowRegistry::id_of(const QWindow* window) const {
    if (!window) return std::nullopt;
    // Entries of destroyed windows hold null and cannot match, since a null argument was turned
    // away above.
    for (const auto& [id, w] : windows_) {
        if (w.data() == window) return id;
    }
    return std::nullopt;
}

std::optional<WindowId> WindowRegistry::most_recent() const {
    // Ids only grow, so walking backwards meets the newest window first.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (it->second) return it->first;
    }
    return std::nullopt;
}

}  // namespace vantrel::ui::qt
