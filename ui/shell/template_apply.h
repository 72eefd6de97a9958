#pragma once
// The control window's template apply entry: the operator's Open Template,
// also used by the launch automation.

#include <filesystem>

namespace vantrel::ui::shell {

class IcedShell;

// Opens the template at `path` into the show: true when it was opened and applied.
bool apply_preset_preview_route(IcedShell& shell, const std::filesystem::path& path);

}  // namespace vantrel::ui::shell
