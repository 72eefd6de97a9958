#pragma once
// Action constructors shared by several views.

#include <filesystem>

#include "core/app/app_action.h"

namespace vantrel::ui::kit::editor_action_policy {

// Rescans the Sources directory; the action owns its copy of the path.
core::app::AppAction browser_refresh_action(const std::filesystem::path& directory);

}  // namespace vantrel::ui::kit::editor_action_policy
