#pragma once
// After a message: synchronise the layer media runtime with the model when
// the message asks for it, rebuild only the panels its scope names, keep two
// invariants every message can break, refresh the Performance Monitor while
// it is open, and warn (at most once a second) when that took too long.

#include <mutex>
#include <optional>

#include "base/time.h"
#include "ui/update/cycle.h"

namespace vantrel::ui::update {

// Nothing for a scope that is never slow; the cycle is slow when strictly longer.
std::optional<base::Duration> slow_post_cycle_threshold(ShellRebuildScope scope);

// At most one line a second, process-wide; a clock that went backwards
// counts as too soon.
class LogRateGate {
  public:
    explicit LogRateGate(base::Duration spacing = base::Duration::from_secs(1))
        : spacing_(spacing) {}
    bool admit(base::Instant now);

  private:
    std::mutex mutex_;
    std::optional<base::Instant> last_;
    base::Duration spacing_;
};
LogRateGate& slow_post_cycle_log_gate();
LogRateGate& broad_rebuild_log_gate();

// The panels a scope rebuilds.
struct ShellPanelSet {
    bool top_bar = false, crossfader = false, media_browser = false, sidebar = false,
         preset_controls = false, deck_transports = false, deck_mix_fx = false,
         deck_transforms = false, deck_warps = false, deck_previews = false,
         clip_launch_modes = false, clip_slots = false;
    bool any() const;
    bool operator==(const ShellPanelSet&) const = default;
};
ShellPanelSet shell_rebuild_scope_panels(ShellRebuildScope scope);

struct PostCycleTimings {
    base::Duration total, runtime_sync, rebuild;
};

PostCycleTimings run_shell_post_message_cycle_with_kind_at(shell::IcedShell& shell,
                                                           base::Instant now,
                                                           ShellMessagePostCycleKind kind,
                                                           ShellRebuildScope scope);
void rebuild_shell_with_media_updates_at(shell::IcedShell& shell, base::Instant now);
// The RuntimeSidebar rebuild, also run when the output's presentation changes.
void rebuild_shell_runtime_sidebar_scope(shell::IcedShell& shell);
base::Duration shell_present_cadence(const shell::IcedShell& shell);

}  // namespace vantrel::ui::update
