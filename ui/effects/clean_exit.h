#pragma once
// Quitting without losing work or leaving a false crash behind: the launch
// automation and an unfinished output start are cancelled, running template
// and settings saves are waited for, a worker removes the crash-recovery
// marker, and only then does the loop end. A failed step keeps the program
// open and says why. Two things keep the show where the session is its only
// copy: after a template save failed the exit is blocked until a save goes
// through (or the operator leaves without saving), and a show restored from
// the session and never saved leaves it in the session for the next start.

#include <optional>
#include <string>

#include "base/time.h"
#include "core/preset/template_file.h"
#include "ui/effects/task_plan.h"
#include "ui/values/message.h"

namespace vantrel::ui::shell {
class IcedShell;
}

namespace vantrel::ui::effects {

struct LoopState;

inline constexpr const char* OUTPUT_START_CANCELLED_BY_EXIT =
    "Output start cancelled by exit request — reopen to retry";

StandaloneTaskPlan begin_clean_exit_with_previews(shell::IcedShell& shell, LoopState& loop,
                                                  bool skip_previews, base::Instant now);
StandaloneTaskPlan settle_clean_exit_with_previews(shell::IcedShell& shell, LoopState& loop,
                                                   bool skip_previews, base::Instant now);
StandaloneTaskPlan finish_saves_before_exit(shell::IcedShell& shell, LoopState& loop,
                                            base::Instant now);
// The save queue's answer; a failed save during an exit cancels the exit.
StandaloneTaskPlan apply_template_save_completed(shell::IcedShell& shell, LoopState& loop,
                                                 const values::message::TemplateSaveCompleted& done,
                                                 base::Instant now);
StandaloneTaskPlan apply_settings_save_completed(shell::IcedShell& shell, LoopState& loop,
                                                 uint64_t generation,
                                                 const std::optional<std::string>& error,
                                                 base::Instant now);
StandaloneTaskPlan apply_clean_exit_prepared(shell::IcedShell& shell, LoopState& loop,
                                             const std::optional<std::string>& error,
                                             base::Instant now);
// Leaves without the thumbnail cache that could not be written, or without
// saving the show after a template save failed (its session goes with it).
StandaloneTaskPlan exit_without_saving(shell::IcedShell& shell, LoopState& loop, base::Instant now);

// The exit worker's plan: removes the crash-recovery marker (with the store handles the shell
// owns).
// With `keep`, the show the session is kept with instead of removed.
StandaloneTaskPlan prepare_clean_exit_plan(const LoopState& loop,
                                           std::optional<core::preset::Preset> keep = {});

}  // namespace vantrel::ui::effects
