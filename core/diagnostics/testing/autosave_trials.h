#pragma once
// SIGKILL at random moments while a child process autosaves in a loop: after
// each kill the next start must find a whole session (never a torn or empty
// file) and restore it. Shared by the test (a few trials) and the bench
// command (a thousand).

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/diagnostics/autosave.h"
#include "core/diagnostics/testing/child_process.h"
#include "core/diagnostics/testing/recovery_fixture.h"

namespace vantrel::core::diagnostics::testing {

inline constexpr const char* AUTOSAVE_CHILD_ENV = "VANTREL_AUTOSAVE_CHILD_DIR";

inline int clips_for(int n) {
    return 100 + n % 97;
}

// The child: own the store, autosave different shows forever.
[[noreturn]] inline void run_autosave_child(const std::filesystem::path& dir) {
    ActiveRecoveryStore store = acquire_store(RecoveryPaths::in(dir));
    AutosaveGate gate;
    for (int n = 0;; ++n) {
        auto r = save_autosave_snapshot(store, std::nullopt, show_template(n, clips_for(n)), gate);
        if (!r) std::_Exit(2);
        if (n == 0) {
            static const char READY[] = "autosaving\n";
            (void)::write(2, READY, sizeof READY - 1);
        }
    }
}

inline bool autosave_child_requested() {
    if (const char* dir = std::getenv(AUTOSAVE_CHILD_ENV)) run_autosave_child(dir);
    return false;
}

struct TrialResult {
    bool ok = false;
    std::string problem;
};

// One trial in `dir` (emptied by the caller): start, kill after `delay`, claim.
inline TrialResult autosave_kill_trial(const std::filesystem::path& dir,
                                       std::chrono::microseconds delay) {
    {
        Child child({std::string(AUTOSAVE_CHILD_ENV) + "=" + dir.string()});
        if (!child.wait_for_err("autosaving")) return {false, "the child never autosaved"};
        std::this_thread::sleep_for(delay);
        ::kill(child.pid(), SIGKILL);
        child.wait();
    }
    ClaimedRecovery claim = claim_recovery_at(RecoveryPaths::in(dir));
    auto* restored = std::get_if<claimed_recovery::Restored>(&claim);
    if (!restored) return {false, "the next start did not restore a session"};
    const preset::PresetWireV2& wire = restored->preset->wire();
    int n = static_cast<int>(wire.bpm - 100.0f);
    if (!(*restored->preset == show_template(n, clips_for(n))))
        return {false, "the restored show is not one that was saved"};
    return {true, {}};
}

}  // namespace vantrel::core::diagnostics::testing
