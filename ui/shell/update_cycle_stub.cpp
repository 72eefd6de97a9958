// Temporary: the least cycle that lets the loop run (loads, runtime sync and a
// rebuild) until the full control-window update cycle replaces this file.

#include "ui/shell/shell.h"
#include "ui/shell/update_cycle.h"

namespace vantrel::ui::shell {

namespace {
void apply(IcedShell& shell, const core::app::AppAction& action, base::Instant now) {
    if (const auto* load = std::get_if<core::app::action::LoadVideo>(&action)) {
        // A layer index past the end is dropped here, before it can index the layer list.
        if (load->layer.get() >= shell.model.layers.size()) return;
        // The model records the path first, because the load call below is handed the same model.
        shell.model.layers[load->layer.get()].set_media_source(load->path);
        (void)shell.standalone->load_media_for_layer(load->layer, load->path, std::nullopt,
                                                     runtime::MediaOpenKind::plain(), shell.model, shell.media_ui);
    }
    (void)now;
}

// The order matters: the sync runs first, its layer state is absorbed next, and the rebuild comes
// last so that it draws from both.
void sync_and_rebuild(IcedShell& shell, base::Instant now) {
    shell.standalone->sync_all_at(shell.model, shell.media_ui, now);
    shell.absorb_runtime_layer_ui();
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}
}  // namespace

std::optional<core::app::AppAction> update_shell_message(IcedShell& shell, IcedMessage message) {
    const auto now = base::Instant::now();
    std::optional<core::app::AppAction> resolved;
    if (auto* d = std::get_if<message::Dispatch>(&message)) resolved = d->action;
    if (auto* d = std::get_if<message::DispatchKeepingMenu>(&message)) resolved = d->action;
    if (resolved) apply(shell, *resolved, now);
    // Runs for messages that carry no action too, so each message ends in a rebuild.
    sync_and_rebuild(shell, now);
    return std::nullopt;
}

void update_shell_dispatch_batch(IcedShell& shell, std::vector<core::app::AppAction> actions) {
    const auto now = base::Instant::now();
    // One time stamp serves the whole batch, and an empty batch still syncs and rebuilds.
    for (const auto& a : actions) apply(shell, a, now);
    sync_and_rebuild(shell, now);
}

}  // namespace vantrel::ui::shell
