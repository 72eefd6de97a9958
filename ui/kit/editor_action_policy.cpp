/*
 * Wraps a directory path in a RefreshMediaBrowser action and returns it without dispatching
 * anything.
 */
#include "ui/kit/editor_action_policy.h"

namespace vantrel::ui::kit::editor_action_policy {

core::app::AppAction browser_refresh_action(const std::filesystem::path& directory) {
    return core::app::action::RefreshMediaBrowser{directory};
}

}  // namespace vantrel::ui::kit::editor_action_policy
