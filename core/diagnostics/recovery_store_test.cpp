/*
 * Runs the crash-recovery store against real files in temporary directories. Apart from the
 * quarantine numbering and text checks, the tests lay out session, marker or lock files, run the
 * start-up claim and inspect the returned variant together with what is left on disk or in the
 * log. A claim's result can carry the lease, so the lifetime of each local variable decides who
 * owns the store. A restored session moves to the recovering path and stays there as the marker,
 * while whatever is set aside goes to the failed series.
 */
#include "core/diagnostics/recovery_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "base/perf/log_capture_for_test.h"
#include "core/diagnostics/testing/record_fixture.h"
#include "core/diagnostics/testing/recovery_fixture.h"

namespace vantrel::core::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace cr = claimed_recovery;
namespace rp = recovery_problem;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;
using base::test_support::read_file;
using base::test_support::TempDir;
using testing::names_in;
using testing::put_file;

// Members initialise in declaration order, and later ones use earlier ones: data needs root, paths
// needs data, scoped needs logs. The data directory itself is not created here, so a test that
// puts files straight into it must create it first.
class Recovery : public ::testing::Test {
  protected:
    TempDir root;
    fs::path data = root / "data";
    RecoveryPaths paths = RecoveryPaths::in(data);
    LogCapture logs{base::log::Level::Info};
    ScopedLogCapture scoped{logs};

    // Returns void because ASSERT_TRUE needs that. A failed save ends only this helper, not the
    // calling test. The number picks the template, so a test can later tell which file was
    // restored by comparing with the same number.
    void write_session(const fs::path& path, int n) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(testing::show_template(n).save(path).has_value());
    }
    std::vector<std::string> lines() { return logs.messages(RECOVERY_LOG_TARGET); }
};

TEST_F(Recovery, NothingToRecover) {
    // This result must stay in a named variable: its lease holds the lock that makes the next
    // claim fail. Both claims run in one process, so the lock has to conflict between two
    // acquisitions inside the same process, which POSIX fcntl record locks would not do.
    ClaimedRecovery claim = claim_recovery_at(paths);
    ASSERT_TRUE(std::holds_alternative<cr::Fresh>(claim));
    EXPECT_TRUE(fs::exists(paths.lock));
    // The lock stays with the first owner; a second one is told the store is busy.
    ClaimedRecovery second = claim_recovery_at(paths);
    auto* blocked = std::get_if<cr::Blocked>(&second);
    ASSERT_NE(blocked, nullptr);
    EXPECT_FALSE(blocked->lease.has_value());
    EXPECT_EQ(blocked->problem.title(), "Vantrel is already running");
    EXPECT_EQ(blocked->problem.operator_message(),
              "Another Vantrel process owns crash recovery. Close it before continuing: " +
                  paths.lock.string());
    // Assigning a lease on another directory drops the last copy of the lease on paths and so
    // releases that lock. The claim on the next line can then own the store again.
    claim = cr::Fresh{*RecoveryStoreLease::acquire(RecoveryPaths::in(root / "other"))};
    EXPECT_TRUE(std::holds_alternative<cr::Fresh>(claim_recovery_at(paths)));
}

TEST_F(Recovery, SessionIsRestoredAndKeptAsMarker) {
    write_session(paths.session, 7);
    // Read before the claim, which moves the file away. Comparing bytes later shows that the
    // marker is the session file unchanged, not the template saved a second time.
    std::string bytes = read_file(paths.session);
    ClaimedRecovery claim = claim_recovery_at(paths);
    auto* restored = std::get_if<cr::Restored>(&claim);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(*restored->preset, testing::show_template(7));
    EXPECT_FALSE(fs::exists(paths.session));
    EXPECT_EQ(read_file(paths.recovering), bytes);
    EXPECT_FALSE(restored->kept_at_exit) << "no kept mark: a crashed run's session";
}

// A mark left beside no session (the session was moved away by hand) is used
// up too, so the next crash's session is not taken for a kept one.
TEST_F(Recovery, AKeptMarkIsUsedUpByTheClaimThatFindsIt) {
    write_session(paths.session, 7);
    put_file(paths.kept, "");
    EXPECT_TRUE(std::get<cr::Restored>(claim_recovery_at(paths)).kept_at_exit);
    EXPECT_FALSE(fs::exists(paths.kept));

    // A second directory is needed because the first claim left a restore marker in the old one,
    // and a marker without a session would give Blocked instead of Fresh.
    TempDir other;
    const RecoveryPaths alone = RecoveryPaths::in(other.path());
    put_file(alone.kept, "");
    EXPECT_TRUE(std::holds_alternative<cr::Fresh>(claim_recovery_at(alone)));
    EXPECT_FALSE(fs::exists(alone.kept));
}

// File names are compared as an exact set, so a stray or missing file fails the row. With both
// files present, the old marker is moved to the failed series first, and the session then takes
// its place as the new marker. session_readable matters only when session is set.
TEST_F(Recovery, LayoutsAndTheirOutcomes) {
    struct Case {
        const char* what;
        bool session, marker, session_readable;
        const char* outcome;  // "fresh", "restored", or the problem's title
        std::set<std::string> files_after;
    } cases[] = {
        {"unreadable session",
         true,
         false,
         false,
         "fresh",
         {"crash.session.lock", "crash.session.failed.json"}},
        {"marker only",
         false,
         true,
         true,
         "Last restore didn't finish",
         {"crash.session.lock", "crash.session.recovering.json"}},
        {"both",
         true,
         true,
         true,
         "restored",
         {"crash.session.lock", "crash.session.recovering.json", "crash.session.failed.json"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RecoveryPaths p = RecoveryPaths::in(dir.path());
        if (c.session) {
            if (c.session_readable)
                write_session(p.session, 1);
            else
                put_file(p.session, "{\"version\":3,\"preset\":");
        }
        if (c.marker) write_session(p.recovering, 2);
        // Captured messages pile up across rows. Without this, the line logged for the unreadable
        // session would still be there when the marker-only row compares the whole log.
        logs.clear();
        ClaimedRecovery claim = claim_recovery_at(p);
        std::string outcome = std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                // The branches must be chosen at compile time, since only Blocked has a problem
                // member. A further alternative in ClaimedRecovery without that member would stop
                // this from compiling.
                if constexpr (std::is_same_v<T, cr::Fresh>)
                    return "fresh";
                else if constexpr (std::is_same_v<T, cr::Restored>)
                    return "restored";
                else
                    return v.problem.title();
            },
            claim);
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(names_in(dir.path()), c.files_after) << c.what;
        // Of these rows only the marker-only one ends here. Its lease is kept, so the operator's
        // choice can later be carried out under the same lock.
        if (auto* b = std::get_if<cr::Blocked>(&claim)) {
            EXPECT_TRUE(b->lease.has_value());
            EXPECT_EQ(b->problem.path(), p.recovering);
            EXPECT_EQ(lines(),
                      std::vector<std::string>{"crash-recovery: " + b->problem.operator_message()});
        }
    }
}

TEST_F(Recovery, UnreadableSessionIsLoggedAndQuarantined) {
    fs::create_directories(data);
    put_file(paths.session, "not json");
    ClaimedRecovery claim = claim_recovery_at(paths);
    EXPECT_TRUE(std::holds_alternative<cr::Fresh>(claim));
    ASSERT_EQ(lines().size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the line is left open, so the wording
    // of the load error is not fixed by this test.
    EXPECT_EQ(lines()[0].rfind("crash-recovery: discarding an unreadable session: ", 0), 0u)
        << lines()[0];
    EXPECT_EQ(read_file(paths.failed), "not json");
}

// The next ordinal is one above the highest in use, not the first gap: the base name counts as 0,
// so 0, 3 and 12 give 13 although 1 and 2 are free. The names ending in -x.json and -7.txt are not
// part of the series.
TEST_F(Recovery, QuarantineSeriesNumberingAndPruning) {
    fs::create_directories(data);
    for (const char* n : {"crash.session.failed.json", "crash.session.failed-3.json",
                          "crash.session.failed-12.json", "crash.session.failed-x.json",
                          "crash.session.failed-7.txt"})
        put_file(data / n, n);
    put_file(paths.recovering, "marker");
    auto moved = quarantine_failed_recovery(paths);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, data / "crash.session.failed-13.json");

    // Adds 14 to 30, which makes 21 files with 0, 3, 12 and 13. The next quarantine takes 31, and
    // pruning to MAX_FAILED_SESSIONS (16) drops the six lowest ordinals, 0, 3, 12, 13, 14 and 15,
    // leaving 16 to 31.
    for (int i = 14; i < 31; ++i)
        put_file(data / ("crash.session.failed-" + std::to_string(i) + ".json"), "");
    put_file(paths.recovering, "marker");
    ASSERT_TRUE(quarantine_failed_recovery(paths).has_value());
    auto series = recovery_quarantine_files(paths.failed);
    ASSERT_TRUE(series.has_value());
    std::vector<uint32_t> ordinals;
    for (auto& [n, p] : *series) ordinals.push_back(n);
    // Sorted here so that the test does not depend on the order in which the series is returned.
    std::sort(ordinals.begin(), ordinals.end());
    ASSERT_EQ(ordinals.size(), 16u);
    EXPECT_EQ(ordinals.front(), 16u);
    EXPECT_EQ(ordinals.back(), 31u);
    EXPECT_TRUE(fs::exists(data / "crash.session.failed-x.json"));
    EXPECT_TRUE(fs::exists(data / "crash.session.failed-7.txt"));

    // Ordinal 0 is the base path itself. Higher ordinals go before the extension, or at the end
    // when the name has none.
    EXPECT_EQ(*recovery_quarantine_collision_path(paths.failed, 0), paths.failed);
    EXPECT_EQ(*recovery_quarantine_collision_path(data / "failed", 4), data / "failed-4");
}

TEST_F(Recovery, EntriesThatAreNotFiles) {
    // Puts a directory where the session file belongs. The claim neither restores it nor sets it
    // aside, but reports the entry by its path and keeps the lease.
    fs::create_directories(paths.session);
    ClaimedRecovery claim = claim_recovery_at(paths);
    auto* blocked = std::get_if<cr::Blocked>(&claim);
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->problem.title(), "Recovery files need attention");
    EXPECT_EQ(blocked->problem.path(), paths.session);
    EXPECT_EQ(blocked->problem.error(),
              "recovery marker is not a regular file: " + paths.session.string());
    EXPECT_TRUE(blocked->lease.has_value());
    EXPECT_TRUE(session_waiting_for_recovery_at(paths));
}

TEST_F(Recovery, NoDataDirectory) {
    ClaimedRecovery claim = claim_recovery_at(std::nullopt);
    auto* blocked = std::get_if<cr::Blocked>(&claim);
    ASSERT_NE(blocked, nullptr);
    // With no paths there is no lock file to take, so this Blocked carries no lease and its
    // message shows a placeholder instead of a real path.
    EXPECT_FALSE(blocked->lease.has_value());
    EXPECT_EQ(blocked->problem.operator_message(),
              "Crash recovery is unavailable (platform data directory could not be resolved). "
              "Vantrel cannot safely "
              "start the mutable workspace: <platform data directory>");
    // An unresolved data directory counts as a waiting session, whereas a known location with
    // nothing in it, here a directory that was never created, does not.
    EXPECT_TRUE(session_waiting_for_recovery_at(std::nullopt));
    EXPECT_FALSE(session_waiting_for_recovery_at(paths));

    // A regular file in place of the parent directory makes the data directory impossible to
    // create, even for root, which a permission-based setup could not ensure. The problem names
    // the data directory, not the lock file.
    put_file(root / "file", "");
    ClaimedRecovery unusable = claim_recovery_at(RecoveryPaths::in(root / "file" / "data"));
    auto* u = std::get_if<cr::Blocked>(&unusable);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->problem.title(), "Crash recovery is unavailable");
    EXPECT_EQ(u->problem.path(), root / "file" / "data");
}

// The way out of an unfinished restore that the blocked window offers.
TEST_F(Recovery, InterruptedRestoreIsResolvedByTheOperatorsChoice) {
    struct Case {
        const char* what;
        InterruptedRestoreChoice choice;
        bool marker_readable;
        const char* outcome;
        std::set<std::string> files_after;
    } cases[] = {
        {"restore",
         InterruptedRestoreChoice::Restore,
         true,
         "restored",
         {"crash.session.lock", "crash.session.recovering.json"}},
        {"restore an unreadable marker",
         InterruptedRestoreChoice::Restore,
         false,
         "fresh",
         {"crash.session.lock", "crash.session.failed.json"}},
        {"set aside",
         InterruptedRestoreChoice::SetAside,
         true,
         "fresh",
         {"crash.session.lock", "crash.session.failed.json"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RecoveryPaths p = RecoveryPaths::in(dir.path());
        if (c.marker_readable)
            write_session(p.recovering, 5);
        else
            put_file(p.recovering, "{\"version\":3");
        const std::string marker = read_file(p.recovering);
        ClaimedRecovery blocked = claim_recovery_at(p);
        auto* b = std::get_if<cr::Blocked>(&blocked);
        ASSERT_NE(b, nullptr) << c.what;
        ASSERT_TRUE(b->lease.has_value()) << c.what;
        // Passes a copy of the lease while blocked still holds its own, so the lock is never
        // released between the blocked start and the operator's choice.
        ClaimedRecovery claim = resolve_interrupted_restore(*b->lease, c.choice);
        std::string outcome = std::holds_alternative<cr::Fresh>(claim)      ? "fresh"
                              : std::holds_alternative<cr::Restored>(claim) ? "restored"
                                                                            : "blocked";
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(names_in(dir.path()), c.files_after) << c.what;
        if (auto* r = std::get_if<cr::Restored>(&claim)) {
            EXPECT_EQ(*r->preset, testing::show_template(5)) << c.what;
            EXPECT_EQ(read_file(p.recovering), marker) << c.what;
            // same_lease compares the shared inner object, so this shows that the existing lock
            // was handed on and not acquired anew.
            EXPECT_TRUE(r->lease.same_lease(*b->lease)) << c.what;
        } else {
            EXPECT_EQ(read_file(p.failed), marker) << c.what;  // set aside, never deleted
        }
    }
}

TEST_F(Recovery, InterruptedRestoreChoiceFollowsWhatIsOnDiskNow) {
    write_session(paths.recovering, 1);
    ClaimedRecovery blocked = claim_recovery_at(paths);
    RecoveryStoreLease lease = *std::get<cr::Blocked>(blocked).lease;
    // The operator moved the marker away meanwhile and put a session back.
    fs::rename(paths.recovering, root / "kept.json");
    write_session(paths.session, 2);
    ClaimedRecovery claim = resolve_interrupted_restore(lease, InterruptedRestoreChoice::SetAside);
    auto* restored = std::get_if<cr::Restored>(&claim);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(*restored->preset, testing::show_template(2));
    EXPECT_EQ(names_in(data),
              (std::set<std::string>{"crash.session.lock", "crash.session.recovering.json"}));
}

// A kill during an autosave leaves its temporary; the next claim removes ours only.
TEST_F(Recovery, StaleSessionTemporariesAreRemovedAtTheClaim) {
    fs::create_directories(data);
    // A temporary with this process's own pid may belong to a write still in progress, so the
    // claim must leave it alone.
    const std::string own = "crash.session.json.tmp-" + std::to_string(::getpid()) + "-5";
    // Only the first two names are removed: they have the session's exact name followed by a
    // numeric pid and a numeric second part. Pid 1 normally belongs to a running process, yet its
    // file goes too, because holding the lease is what makes it stale, not a check whether the
    // process lives.
    for (const char* n :
         {"crash.session.json.tmp-4000000-1734480000000000000", "crash.session.json.tmp-1-2",
          "crash.session.json.tmp-x-2", "crash.session.json.tmp-12-", "crash.session.jsonx.tmp-1-2",
          "show.json.tmp-1-2", "crash.session.recovering.json"})
        put_file(data / n, "{");
    put_file(data / own, "{");
    // Matches the pattern but is a directory, so it has to survive.
    fs::create_directories(data / "crash.session.json.tmp-7-8");
    write_session(paths.session, 3);
    ClaimedRecovery claim = claim_recovery_at(paths);
    EXPECT_TRUE(std::holds_alternative<cr::Restored>(claim));
    EXPECT_EQ(names_in(data),
              (std::set<std::string>{"crash.session.lock", "crash.session.recovering.json",
                                     "crash.session.failed.json", "crash.session.json.tmp-x-2",
                                     "crash.session.json.tmp-12-", "crash.session.jsonx.tmp-1-2",
                                     "show.json.tmp-1-2", own, "crash.session.json.tmp-7-8"}));
    // Removed before the layout was read: the old marker went to the failed series.
    EXPECT_EQ(read_file(paths.failed), "{");
}

TEST_F(Recovery, StoreFilesAreOwnerOnly) {
    fs::create_directories(data);
    // The lock file exists beforehand with wider permissions, so setting the mode only when
    // creating it would not be enough. The session needs the same care, as a rename keeps the old
    // mode.
    put_file(paths.lock, "");
    fs::permissions(paths.lock, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
    write_session(paths.session, 4);
    fs::permissions(paths.session,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ClaimedRecovery claim = claim_recovery_at(paths);
    ASSERT_TRUE(std::holds_alternative<cr::Restored>(claim));
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(paths.lock).permissions(), owner_rw);
    EXPECT_EQ(fs::status(paths.recovering).permissions(), owner_rw);
}

TEST(RecoveryProblemTexts, EveryCase) {
    // The detail text belongs in operator_message() only; guidance() stays the same whatever the
    // detail says.
    RecoveryProblem p{rp::FilesUnresolved{"/d/crash.session.json", "boom (retained at /d/x)"}};
    EXPECT_EQ(
        p.guidance(),
        "Vantrel couldn't sort out the recovery files from your last session. Move or delete this "
        "file, then start Vantrel again.");
    EXPECT_EQ(p.operator_message(),
              "Crash-recovery files could not be resolved (boom (retained at /d/x)). Evidence "
              "remains at: "
              "/d/crash.session.json");
    RecoveryProblem r{rp::RestoreInterrupted{"/d/m.json"}};
    // RestoreInterrupted has no detail field, so there is no error text to return.
    EXPECT_EQ(r.error(), std::nullopt);
    EXPECT_EQ(
        r.guidance(),
        "Vantrel stopped while restoring your last session. Move or delete this file, then start "
        "Vantrel again.");
    EXPECT_EQ(r.operator_message(),
              "A previous session restore did not finish. The retained session must be resolved "
              "before Vantrel can continue: /d/m.json");
    EXPECT_EQ((RecoveryProblem{rp::StoreBusy{"/l"}}.guidance()),
              "Another Vantrel window is open. Close it, then start Vantrel again.");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((RecoveryProblem{rp::Unavailable{"/l", "x"}}.guidance()),
              "Vantrel can't use its recovery folder, so it won't open the workspace. Check this "
              "location, then start "
              "Vantrel again.");
    // The two layouts with just one file present are covered through claim_recovery_at in
    // LayoutsAndTheirOutcomes.
    EXPECT_EQ(plan_recovery_startup(false, false), RecoveryStartupPlan::Fresh);
    EXPECT_EQ(plan_recovery_startup(true, true), RecoveryStartupPlan::QuarantineMarkerThenClaim);
}

}  // namespace
}  // namespace vantrel::core::diagnostics
