#include "ui/effects/clean_exit.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/diagnostics/autosave.h"
#include "core/preset/show_state.h"
#include "core/preset/template_file.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/off_executor.h"
#include "ui/output/output_window_lifecycle.h"
#include "ui/shell/shell.h"
#include "ui/shell/template_apply.h"
#include "ui/shell/template_media.h"

namespace vantrel::ui::effects {

namespace m = values::message;
using Kind = CleanExitLoopState::FailureKind;

namespace {

void rebuild(shell::IcedShell& shell, base::Instant now) {
    shell.rebuild_from_runtime_at(shell.display_dt, now);
}

void reopen_save_queues(shell::IcedShell& shell) {
    shell.templates.saves.cancel_exit();
    shell.settings_saves.cancel_exit();
}

// The state the exit notice of the control window shows.
void publish(shell::IcedShell& shell, const LoopState& loop) {
    auto& shown = shell.chrome.clean_exit;
    shown = {};
    if (loop.clean_exit.preparing || loop.clean_exit.awaiting_saves) shown.begin();
    if (loop.clean_exit.preparing) shown.begin_preparation();
    if (const auto& f = loop.clean_exit.failure) {
        using SK = values::CleanExitFailure::Kind;
        const SK kind = f->kind == Kind::ThumbnailCache ? SK::ThumbnailCache
                        : f->kind == Kind::Preparation  ? SK::RecoveryMarker
                                                        : SK::Settings;
        shown.fail({kind, f->message});
    }
}

void fail(shell::IcedShell& shell, LoopState& loop, Kind kind, std::string message) {
    loop.clean_exit.preparing = false;
    loop.clean_exit.awaiting_saves.reset();
    loop.clean_exit.failure = CleanExitLoopState::Failure{kind, std::move(message)};
    publish(shell, loop);
}

bool saves_idle(const shell::IcedShell& shell) {
    return shell.templates.saves.is_idle() && shell.settings_saves.is_idle() &&
           shell.settings_saves.queue_empty();
}

std::optional<std::string> exit_blocking_settings_failure(const shell::IcedShell& shell) {
    using core::settings::SettingsGroup;
    for (auto group : {SettingsGroup::Control, SettingsGroup::Keymap})
        if (auto text = shell.settings_saves.status(group).message();
            text && shell.settings_saves.status(group).is_failed())
            return text;
    return std::nullopt;
}

}  // namespace

StandaloneTaskPlan prepare_clean_exit_plan(const LoopState& loop,
                                           std::optional<core::preset::Preset> keep) {
    std::optional<core::diagnostics::ActiveRecoveryStore> store;
    std::optional<core::diagnostics::RecoveryClaim> claim;
    if (const auto* active = loop.recovery.active()) {
        store.emplace(active->lease);
        if (active->restored_claim)
            claim.emplace(core::diagnostics::ActiveRecoveryStore(*active->restored_claim));
    }
    auto work = [store = std::move(store), claim = std::move(claim), keep = std::move(keep),
                 gate = loop.autosave_gate]() mutable -> values::IcedMessage {
        auto done = core::diagnostics::try_request_clean_exit(std::move(store), std::move(claim),
                                                              *gate, keep ? &*keep : nullptr);
        if (done) return m::CleanExitPrepared{};
        if (keep)
            return m::CleanExitPrepared{fmt::format(
                "Could not keep the unsaved show for the next start: {}", done.error().text)};
        return m::CleanExitPrepared{
            fmt::format("Could not remove the crash-recovery marker: {}", done.error().text)};
    };
    auto lost = []() -> values::IcedMessage {
        return m::CleanExitPrepared{
            "Could not remove the crash-recovery marker: its worker stopped unexpectedly."};
    };
    return plan::OffExecutor{"prepare_clean_exit", std::move(work), std::move(lost)};
}

StandaloneTaskPlan begin_clean_exit_with_previews(shell::IcedShell& shell, LoopState& loop,
                                                  bool skip_previews, base::Instant now) {
    // Remaining launch automation never runs after an exit request, even when the exit fails.
    loop.launch_show.reset();
    auto& windows = loop.output.windows;
    const bool dropped_open = windows.pending().has_value();
    windows.cancel_pending_open();
    std::optional<values::WindowId> retired;
    const auto& active = windows.active();
    const bool exact_starting =
        active && active->exact && !(active->exact->covered && shell.ui.output.render_confirmed());
    if (exact_starting) retired = windows.begin_close_active();
    if (exact_starting || (dropped_open && !windows.active())) {
        shell.ui.output.enabled = false;
        windows.cancel_pending_work();
        shell.ui.output.detach_active_target();
        shell.ui.output.show_status(OUTPUT_START_CANCELLED_BY_EXIT);
        rebuild(shell, now);
    }
    StandaloneTaskPlan settled = settle_clean_exit_with_previews(shell, loop, skip_previews, now);
    if (!retired) return settled;
    return batch_of({plan::CloseWindow{*retired}, std::move(settled)});
}

StandaloneTaskPlan settle_clean_exit_with_previews(shell::IcedShell& shell, LoopState& loop,
                                                   bool skip_previews, base::Instant now) {
    auto& exit = loop.clean_exit;
    if (exit.preparing || exit.awaiting_saves) return plan::None{};
    shell.templates.saves.begin_exit();
    using core::settings::SettingsGroup;
    for (auto group : {SettingsGroup::Control, SettingsGroup::Keymap})
        if (shell.settings_saves.status(group).is_failed() &&
            shell.settings_saves.slot(group).latest)
            shell.settings_saves.retry(group);
    shell.settings_saves.begin_exit();
    if (!saves_idle(shell)) {
        exit.failure.reset();
        exit.awaiting_saves = skip_previews;
        publish(shell, loop);
        rebuild(shell, now);
        return plan::None{};
    }
    // A blocked start owns no store: nothing of the show is on disk to keep or
    // remove, and the workspace never opened to make thumbnails.
    if (loop.recovery.is_blocked()) {
        exit.preparing = true;
        exit.failure.reset();
        loop.clean_exit_requested = true;
        publish(shell, loop);
        return prepare_clean_exit_plan(loop);
    }
    // Thumbnails are regenerable, but losing them costs the next start a full
    // decode, so a failed write asks the operator.
    auto& persistence = shell.library.persistence;
    if (skip_previews) {
        persistence.discard();
    } else {
        persistence.join_worker();
        persistence.capture_dirty_cache(shell.library.thumbnails.cache);
        persistence.set_last_flush_at(now);
        if (auto written = persistence.flush_pending_blocking(); !written) {
            const std::string why = written.error().alternate();
            VLOG_WARN(LOOP_LOG_TARGET, "Exit blocked while persisting thumbnail cache: {}", why);
            reopen_save_queues(shell);
            fail(shell, loop, Kind::ThumbnailCache,
                 fmt::format("Could not persist the thumbnail cache: {}", why));
            rebuild(shell, now);
            return plan::None{};
        }
    }
    exit.preparing = true;
    exit.failure.reset();
    loop.clean_exit_requested = true;
    publish(shell, loop);
    // A show brought back from the session and never saved since, one the
    // operator changed since it was last saved or opened, or one whose last
    // save failed, may exist nowhere else: it is kept in the session, as it is
    // now, for the next start, and the exit goes on.
    std::optional<core::preset::Preset> keep;
    if (shell.templates.restored_unsaved || shell.templates.unsaved_failure ||
        shell::show_edited_since_saved(shell))
        keep = shell::capture_show_preset(shell);
    // A show that cannot be written at all (a media path that is not UTF-8)
    // cannot be kept either: holding the exit for it would leave the operator
    // in a program they cannot quit, with the show no safer.
    if (keep) {
        if (auto text = core::preset::serialize_current_preset_file(keep->wire()); !text) {
            VLOG_WARN(LOOP_LOG_TARGET, "The unsaved show cannot be kept for the next start: {}",
                      text.error().message());
            keep.reset();
        }
    }
    return prepare_clean_exit_plan(loop, std::move(keep));
}

StandaloneTaskPlan finish_saves_before_exit(shell::IcedShell& shell, LoopState& loop,
                                            base::Instant now) {
    if (!saves_idle(shell)) return plan::None{};
    const auto awaited = std::exchange(loop.clean_exit.awaiting_saves, std::nullopt);
    if (!awaited) return plan::None{};
    return begin_clean_exit_with_previews(shell, loop, *awaited, now);
}

StandaloneTaskPlan apply_template_save_completed(shell::IcedShell& shell, LoopState& loop,
                                                 const m::TemplateSaveCompleted& done,
                                                 base::Instant now) {
    if (!shell::apply_template_save_completed(shell, done)) return plan::None{};
    if (done.error)
        VLOG_WARN(LOOP_LOG_TARGET, "Template save failed: {}{}{}", *done.error,
                  done.cause ? ": " : "", done.cause.value_or(""));
    if (loop.clean_exit.awaiting_saves && done.error) {
        // The show is not safe on disk: the exit is abandoned and the program
        // stays open; the template status says why. A later exit keeps the
        // show in the crash-recovery session until a save goes through.
        loop.clean_exit.awaiting_saves.reset();
        reopen_save_queues(shell);
        loop.clean_exit_requested = false;
        publish(shell, loop);
        rebuild(shell, now);
        return plan::None{};
    }
    return finish_saves_before_exit(shell, loop, now);
}

StandaloneTaskPlan apply_settings_save_completed(shell::IcedShell& shell, LoopState& loop,
                                                 uint64_t generation,
                                                 const std::optional<std::string>& error,
                                                 base::Instant now) {
    if (!shell.settings_saves.complete(generation, error)) return plan::None{};
    if (loop.clean_exit.awaiting_saves) {
        if (auto failure = exit_blocking_settings_failure(shell)) {
            reopen_save_queues(shell);
            fail(shell, loop, Kind::Settings,
                 fmt::format(
                     "Settings were not saved: {}. Exit cancelled; retry saving or retry exit.",
                     *failure));
            loop.clean_exit_requested = false;
            rebuild(shell, now);
            return plan::None{};
        }
    }
    if (shell.settings_saves.is_idle() && !exit_blocking_settings_failure(shell) &&
        loop.clean_exit.failure && loop.clean_exit.failure->kind == Kind::Settings) {
        loop.clean_exit.failure.reset();
        publish(shell, loop);
        rebuild(shell, now);
    }
    return finish_saves_before_exit(shell, loop, now);
}

StandaloneTaskPlan apply_clean_exit_prepared(shell::IcedShell& shell, LoopState& loop,
                                             const std::optional<std::string>& error,
                                             base::Instant now) {
    if (!error) {
        loop.clean_exit.preparing = false;
        loop.clean_exit.failure.reset();
        return plan::Exit{};
    }
    VLOG_WARN(LOOP_LOG_TARGET, "Exit blocked while removing crash-recovery marker: {}", *error);
    reopen_save_queues(shell);
    fail(shell, loop, Kind::Preparation, *error);
    loop.clean_exit_requested = false;
    rebuild(shell, now);
    return plan::None{};
}

StandaloneTaskPlan exit_without_saving(shell::IcedShell& shell, LoopState& loop,
                                       base::Instant now) {
    const auto& failure = loop.clean_exit.failure;
    // Only the regenerable thumbnail cache may be left behind; a failed
    // settings save or marker removal is retried, never skipped.
    if (loop.clean_exit.preparing || !failure || failure->kind != Kind::ThumbnailCache)
        return plan::None{};
    VLOG_WARN(LOOP_LOG_TARGET,
              "Operator chose to exit without persisting the regenerable thumbnail cache");
    return begin_clean_exit_with_previews(shell, loop, true, now);
}

}  // namespace vantrel::ui::effects
