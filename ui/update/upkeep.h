#pragma once
// The background work that keeps the show safe, started after a message and
// never waited for: the crash-recovery autosave when due, the next queued
// settings write, and the thumbnail flush rule. Each starts at most one piece
// of work per update, on an off-executor worker.

#include <optional>

#include "base/time.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/task_plan.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::update {

inline constexpr std::string_view AUTOSAVE_WORKER_LOST =
    "Crash-recovery autosave worker could not complete.";
inline constexpr base::Duration THUMBNAIL_FLUSH_INTERVAL = base::Duration::from_secs(5);

// On a tick, while the shell owns the recovery store and an autosave is due:
// captures the show here and writes it on a worker.
std::optional<effects::StandaloneTaskPlan> maybe_autosave_crash_snapshot(
    const shell::IcedShell& shell, effects::LoopState& loop, base::Instant now, bool tick);
// The next queued settings write, when none runs.
std::optional<effects::StandaloneTaskPlan> settings_save_task(shell::IcedShell& shell);
// Applies an autosave answer; a failure leaves the show dirty.
void apply_autosave_completed(effects::LoopState& loop,
                              const values::message::AutosaveCompleted& done);

// The thumbnail cache is flushed on a tick when it has something to write, no
// flush runs, and the last one is at least five whole seconds old.
bool thumbnail_flush_due(bool tick, bool clean_exit, bool has_unsaved, bool flush_in_progress,
                         std::optional<base::Instant> last_flush, base::Instant now);

}  // namespace vantrel::ui::update
