// Temporary: the template apply entry until the template routes land. Loads
// the file, restores it into the show and reloads the layers' media.

#include <fmt/format.h>

#include "core/preset/mod.h"
#include "core/preset/show_state.h"
#include "ui/shell/template_apply.h"
#include "ui/shell/shell.h"
#include "ui/shell/update_cycle.h"

namespace vantrel::ui::shell {

// Does a whole open in one call: reads the file, restores the model, moves the grid and scene data
// into the UI, reloads the media and rebuilds. When the output is enabled or the file does not
// load, it returns false with just the status changed.
bool apply_preset_preview_route(IcedShell& shell, const std::filesystem::path& path) {
    if (shell.ui.output.enabled) {
        shell.ui.preset.status = "Load skipped: stop live output or playback before restoring preset";
        return false;
    }
    auto loaded = core::preset::Preset::load(path);
    if (!loaded) {
        shell.ui.preset.status = fmt::format("Load failed: {}", loaded.error().message());
        return false;
    }
    // The relocation rule is left empty. This changes the model; what it hands back is then moved
    // into the UI.
    auto restored = core::preset::restore_preset_wire(loaded->wire(), shell.model, {});
    shell.ui.clip_scenes = std::move(restored.clip_scenes);
    shell.ui.scene_looks = std::move(restored.scene_looks);
    shell.ui.scene_names = std::move(restored.scene_names);
    shell.ui.active_scene = core::app::SceneIndex(restored.active_scene);
    shell.ui.preset.path_input = path.string();
    shell.ui.preset.status = fmt::format("Loaded preset from {}", path.string());
    if (shell.standalone)
        shell.standalone->reload_from_runtime_paths_with_settle_policy(shell.model, shell.media_ui,
                                                                       runtime::ReloadSettlePolicy::SettleInParallel);
    // Comes last, so that the rebuild sees the restored state.
    shell.rebuild_from_runtime_at(shell.display_dt, shell_now(shell));
    return true;
}

}  // namespace vantrel::ui::shell
