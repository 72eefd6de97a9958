/*
 * Plans two kinds of background write, the crash snapshot and the settings, and decides when the
 * autosave and the thumbnail flush are due. An autosave passes the due check, is admitted in the
 * loop state and runs on a worker; its answer comes back with the admitted generation as token,
 * which tells it apart from an older one. Each plan pairs the work with a second closure that
 * answers with an error if the worker is lost.
 */
#include "ui/update/upkeep.h"

#include "base/log.h"
#include "core/diagnostics/autosave.h"
#include "core/preset/show_state.h"
#include "ui/shell/shell.h"
#include "ui/shell/template_apply.h"

namespace vantrel::ui::effects {

std::optional<core::app::TickNeed> AutosaveRuntime::next_due() const {
    // No wake-up is asked for while a write is in flight: its answer either clears the dirty flag
    // or leaves it set, and then a time is due again.
    if (!dirty || in_flight) return std::nullopt;
    if (!last_attempt) return core::app::TickNeed::now();
    // Counts from the last attempt, failed or not: tried at 100 s with a 30 s interval, the next
    // is due at 130 s.
    return core::app::TickNeed::at(*last_attempt + interval);
}

bool AutosaveRuntime::due_at(base::Instant now) const {
    return core::diagnostics::autosave_due(in_flight, dirty, last_attempt, now, interval);
}

void AutosaveRuntime::complete(uint64_t answered, bool succeeded) {
    // A repeated answer finds in_flight already false and an older one carries another number, so
    // neither can end the write now running.
    if (!in_flight || answered != admitted_generation) return;
    in_flight = false;
    if (!succeeded) {
        mark_dirty();
    } else if (generation == admitted_generation) {
        // Cleared only if nothing moved generation during the write. Admitted at 7 and now at 8,
        // the show stays dirty and a later snapshot picks up the change.
        dirty = false;
    }
}

}  // namespace vantrel::ui::effects

namespace vantrel::ui::update {

namespace m = values::message;

std::optional<effects::StandaloneTaskPlan> maybe_autosave_crash_snapshot(
    const shell::IcedShell& shell, effects::LoopState& loop, base::Instant now, bool tick) {
    if (!tick) return std::nullopt;
    const auto* active = loop.recovery.active();
    if (!active || !loop.autosave.due_at(now)) return std::nullopt;
    core::diagnostics::ActiveRecoveryStore store(active->lease);
    std::optional<core::diagnostics::RecoveryClaim> claim;
    if (active->restored_claim)
        claim.emplace(core::diagnostics::ActiveRecoveryStore(*active->restored_claim));
    // Captured before the work is handed over, so the worker owns its preset and never reads the
    // shell.
    auto preset = shell::capture_show_preset(shell);
    // Must come before the next line, which reads the generation this admission is answered by.
    loop.autosave.admit(now);
    const uint64_t generation = loop.autosave.admitted_generation;
    // Mutable because running it moves the store, claim and preset out; it can do its work only
    // once.
    auto work = [store = std::move(store), claim = std::move(claim), preset = std::move(preset),
                 generation, gate = loop.autosave_gate]() mutable -> values::IcedMessage {
        auto written = core::diagnostics::save_autosave_snapshot(std::move(store), std::move(claim),
                                                                 std::move(preset), *gate);
        m::AutosaveCompleted done;
        done.token = generation;
        if (!written) {
            done.kind = m::AutosaveCompleted::Kind::Failed;
            done.error = written.error();
        } else if (std::holds_alternative<core::diagnostics::autosave_outcome::Skipped>(*written)) {
            done.kind = m::AutosaveCompleted::Kind::Skipped;
        } else if (const auto& retired =
                       std::get<core::diagnostics::autosave_outcome::Written>(*written)
                           .retirement) {
            // A failed retirement doesn't make the snapshot a failure: the message travels beside
            // a successful write, and the claim stays unspent.
            if (const auto* failed = std::get_if<core::diagnostics::retirement::Failed>(&*retired))
                done.retirement_failure = failed->message;
            else
                done.claim_spent = true;
        }
        return done;
    };
    // Carries the same token as the work, so a lost worker still ends the admission. Without an
    // answer in_flight would stay set and no autosave would come due again.
    auto lost = [generation]() -> values::IcedMessage {
        return m::AutosaveCompleted{.kind = m::AutosaveCompleted::Kind::Failed,
                                    .error = std::string(AUTOSAVE_WORKER_LOST),
                                    .token = generation};
    };
    return effects::StandaloneTaskPlan(
        effects::plan::OffExecutor{"autosave_snapshot", std::move(work), std::move(lost)});
}

void apply_autosave_completed(effects::LoopState& loop, const m::AutosaveCompleted& done) {
    const bool current = loop.autosave.in_flight && done.token == loop.autosave.admitted_generation;
    if (done.error) {
        if (!current) {
            // An older snapshot's failure says nothing of the one being written.
            VLOG_WARN(effects::LOOP_LOG_TARGET,
                      "ignoring stale crash-recovery autosave failure: {}", *done.error);
            return;
        }
        VLOG_WARN(effects::LOOP_LOG_TARGET, "crash-recovery autosave failed: {}", *done.error);
    }
    // Skipped counts as success here. A stale token changes nothing, but the claim and retirement
    // results below still apply.
    loop.autosave.complete(done.token, done.kind != m::AutosaveCompleted::Kind::Failed);
    if (done.claim_spent) loop.recovery.spend_claim();
    if (done.retirement_failure) {
        VLOG_WARN(core::diagnostics::RECOVERY_LOG_TARGET,
                  "crash-recovery marker retirement will retry with the next snapshot: {}",
                  *done.retirement_failure);
        // Has to follow complete(), which may just have cleared the dirty flag; the other order
        // could lose the retry.
        loop.autosave.mark_dirty();
    }
}

std::optional<effects::StandaloneTaskPlan> settings_save_task(shell::IcedShell& shell) {
    auto write = shell.settings_saves.start_next();
    if (!write) return std::nullopt;
    // Copied out before write is moved into the work closure, since the lost closure needs it too.
    const uint64_t token = write->generation;
    auto work = [write = std::move(*write)]() -> values::IcedMessage {
        return m::SettingsSaveCompleted{.error = write.run(), .token = write.generation};
    };
    auto lost = [token]() -> values::IcedMessage {
        return m::SettingsSaveCompleted{
            .error = std::string(core::settings::SETTINGS_WORKER_STOPPED), .token = token};
    };
    return effects::StandaloneTaskPlan(
        effects::plan::OffExecutor{"settings_write", std::move(work), std::move(lost)});
}

bool thumbnail_flush_due(bool tick, bool clean_exit, bool has_unsaved, bool flush_in_progress,
                         std::optional<base::Instant> last_flush, base::Instant now) {
    if (!tick || clean_exit || !has_unsaved || flush_in_progress) return false;
    // With no earlier flush it is due at once. Whole seconds are compared, so 4.9 s counts as 4
    // and waits.
    return !last_flush || (now - *last_flush).as_secs() >= THUMBNAIL_FLUSH_INTERVAL.as_secs();
}

}  // namespace vantrel::ui::update
