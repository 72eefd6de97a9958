/*
 * Exercises the autosave rule, the durable write, marker retirement and the clean exit against
 * real files in temporary directories. The fixture gives each of its tests a private directory,
 * gate and log capture, so closing a gate in one cannot make saves in another return Skipped. Most
 * cases start from a fresh store or from restored_store, run a save or an exit, then check the
 * files left, the gate and the returned outcome. The last test repeats a kill trial with varying
 * delays.
 */
#include "core/diagnostics/autosave.h"

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

#include "base/perf/log_capture_for_test.h"
#include "core/diagnostics/testing/autosave_trials.h"
#include "core/diagnostics/testing/record_fixture.h"

namespace vantrel::core::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace cr = claimed_recovery;
using base::Duration;
using base::Instant;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;
using base::test_support::TempDir;
using testing::names_in;
using testing::show_template;

// Initialised ahead of the test registrations below, since globals in one source file are set up
// in order of definition; the call has therefore run before a test here starts.
const bool AUTOSAVE_CHILD = testing::autosave_child_requested();

// Member order matters: paths is computed from dir, and scoped refers to logs, so each must be
// declared after what it uses.
class Autosave : public ::testing::Test {
  protected:
    TempDir dir;
    RecoveryPaths paths = RecoveryPaths::in(dir.path());
    AutosaveGate gate;
    LogCapture logs{base::log::Level::Info};
    ScopedLogCapture scoped{logs};

    // A restore as the start-up claim leaves it: the store and the claim on the marker.
    std::pair<ActiveRecoveryStore, RecoveryClaim> restored_store() {
        // Saving a session first is what gives the claim something to restore. If the claim ends
        // in another state, std::get throws and the test fails here.
        EXPECT_TRUE(show_template(1).save(paths.session).has_value());
        ClaimedRecovery claim = claim_recovery_at(paths);
        auto& r = std::get<cr::Restored>(claim);
        ActiveRecoveryStore store(r.lease);
        return {store, RecoveryClaim(store)};
    }
    std::vector<std::string> lines() { return logs.messages(RECOVERY_LOG_TARGET); }
};

// The cases cover both sides of the boundary (29 s and 30 s against an interval of 30 s), the
// first write with no earlier start, and a start 5 s after now, where elapsed time saturates to
// zero and nothing is due.
TEST(AutosaveDue, Rule) {
    Instant t0 = Instant::from_offset(Duration::from_secs(100));
    Duration interval = Duration::from_secs(30);
    struct Case {
        bool in_flight, dirty;
        std::optional<Instant> last;
        Instant now;
        bool due;
    } cases[] = {
        {false, true, std::nullopt, t0, true},
        {true, true, std::nullopt, t0, false},
        {false, false, std::nullopt, t0, false},
        {false, true, t0, t0 + Duration::from_secs(29), false},
        {false, true, t0, t0 + Duration::from_secs(30), true},
        {false, true, t0 + Duration::from_secs(5), t0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autosave_due(c.in_flight, c.dirty, c.last, c.now, interval), c.due);
}

TEST_F(Autosave, FreshRunWritesWithoutRetirement) {
    ActiveRecoveryStore store = testing::acquire_store(paths);
    auto r = save_autosave_snapshot(store, std::nullopt, show_template(3), gate);
    ASSERT_TRUE(r.has_value()) << r.error();
    // With no claim the retirement is empty, which differs from AlreadyAbsent: no marker was
    // looked for.
    EXPECT_EQ(*r, AutosaveWriteOutcome(autosave_outcome::Written{std::nullopt}));
    EXPECT_EQ(*preset::Preset::load(paths.session), show_template(3));
}

// The session is the whole show with its media paths: owner-only whatever the
// umask, and a wider file left by an older build is narrowed by the next write.
TEST_F(Autosave, SnapshotIsOwnerOnly) {
    ActiveRecoveryStore store = testing::acquire_store(paths);
    // An ordinary save followed by explicit permissions gives a file readable by group and others,
    // whatever mode the save chose.
    ASSERT_TRUE(show_template(1).save(paths.session).has_value());
    fs::permissions(paths.session, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
    // A zero umask masks nothing, so the narrow mode checked below must come from the write
    // itself. The old mask is put back before the assertion, which could leave the test early.
    const mode_t old_mask = ::umask(0);
    auto r = save_autosave_snapshot(store, std::nullopt, show_template(2), gate);
    ::umask(old_mask);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(fs::status(paths.session).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// Goes through the three outcomes of retire_claim in turn: Retired, AlreadyAbsent and Failed.
TEST_F(Autosave, FirstSnapshotAfterRestoreRetiresTheMarker) {
    auto [store, claim] = restored_store();
    auto r = save_autosave_snapshot(store, claim, show_template(4), gate);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, AutosaveWriteOutcome(
                      autosave_outcome::Written{RetirementOutcome(retirement::Retired{})}));
    EXPECT_FALSE(fs::exists(paths.recovering));
    EXPECT_EQ(lines(),
              std::vector<std::string>{
                  "crash-recovery: restored session re-witnessed; retired the restore marker"});

    // Cleared so that the empty check below covers the second save alone. The same claim is passed
    // again, but its marker is gone, and that outcome logs nothing.
    logs.clear();
    r = save_autosave_snapshot(store, claim, show_template(5), gate);
    EXPECT_EQ(*r, AutosaveWriteOutcome(
                      autosave_outcome::Written{RetirementOutcome(retirement::AlreadyAbsent{})}));
    EXPECT_TRUE(lines().empty());

    // A store in a second directory has its own lease, so its claim must be refused although the
    // snapshot is durable.
    ActiveRecoveryStore other = testing::acquire_store(RecoveryPaths::in(dir / "elsewhere"));
    auto snapshot = write_durable_snapshot_with(store, show_template(6));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(retire_claim(RecoveryClaim(other), *snapshot),
              RetirementOutcome(retirement::Failed{
                  "recovery claim and durable snapshot belong to different stores"}));
}

TEST_F(Autosave, CleanExitRemovesFilesAndClosesTheGate) {
    auto [store, claim] = restored_store();
    ASSERT_TRUE(try_request_clean_exit(store, claim, gate).has_value());
    // The lock file stays, as the exit removes just the marker and the session.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"crash.session.lock"});
    EXPECT_TRUE(gate.closed);
    // The second exit returns success at the closed gate without touching the disk.
    ASSERT_TRUE(try_request_clean_exit(store, claim, gate).has_value());
    // Stands for a worker that gets the mutex after the exit: it must report Skipped and not bring
    // the session back.
    auto late = save_autosave_snapshot(store, std::nullopt, show_template(9), gate);
    EXPECT_EQ(*late, AutosaveWriteOutcome(autosave_outcome::Skipped{}));
    EXPECT_FALSE(fs::exists(paths.session));
}

// A restored show that was never saved leaves with its session: rewritten with
// the show as it is at the exit, marked as kept, the restore marker gone; the
// next start restores it and uses the mark up.
TEST_F(Autosave, CleanExitKeepsTheSessionOfAShowThatWasNeverSaved) {
    {
        // The enclosing block destroys store and claim before the next claim is made, as they
        // would be gone by the next start.
        auto [store, claim] = restored_store();
        const preset::Preset now = show_template(3);
        ASSERT_TRUE(try_request_clean_exit(store, claim, gate, &now).has_value());
        EXPECT_EQ(names_in(dir.path()),
                  (std::set<std::string>{"crash.session.json", "crash.session.kept",
                                         "crash.session.lock"}));
        EXPECT_TRUE(gate.closed);
        // The mark is an empty file, yet it gets the same owner-only mode as the session.
        EXPECT_EQ(fs::status(paths.kept).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
        auto late = save_autosave_snapshot(store, std::nullopt, show_template(9), gate);
        EXPECT_EQ(*late, AutosaveWriteOutcome(autosave_outcome::Skipped{}));
    }
    ClaimedRecovery next = claim_recovery_at(paths);
    auto* restored = std::get_if<cr::Restored>(&next);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(*restored->preset, show_template(3)) << "the show as it was at the exit";
    EXPECT_TRUE(restored->kept_at_exit);
    EXPECT_FALSE(fs::exists(paths.kept));
}

// The session cannot be written: nothing is removed (the restore marker may be
// the show's only copy) and the gate stays open for a retry.
TEST_F(Autosave, AKeptSessionThatCannotBeWrittenRemovesNothing) {
    auto [store, claim] = restored_store();
    fs::create_directory(paths.session);  // the rename onto it fails
    const preset::Preset now = show_template(3);
    // The session write comes first in the exit, so its failure returns before the mark is
    // written, the marker removed or the gate closed; the three checks below follow that order.
    EXPECT_FALSE(try_request_clean_exit(store, claim, gate, &now).has_value());
    EXPECT_TRUE(fs::exists(paths.recovering));
    EXPECT_FALSE(fs::exists(paths.kept));
    EXPECT_FALSE(gate.closed);
}

// Without a store the exit has no recovery files of its own to remove, so a session found there
// stays; the gate closes all the same, to stop late saves.
TEST_F(Autosave, CleanExitWithoutStoreTouchesNothing) {
    ASSERT_TRUE(show_template(1).save(paths.session).has_value());
    ASSERT_TRUE(try_request_clean_exit(std::nullopt, std::nullopt, gate).has_value());
    EXPECT_TRUE(fs::exists(paths.session));
    EXPECT_TRUE(gate.closed);
}

TEST_F(Autosave, WriteFailureKeepsThePreviousSnapshot) {
    ActiveRecoveryStore store = testing::acquire_store(paths);
    ASSERT_TRUE(save_autosave_snapshot(store, std::nullopt, show_template(1), gate).has_value());
    // The file has to make way before a directory can take its name.
    fs::remove(paths.session);
    fs::create_directory(paths.session);  // the rename onto it fails
    // The exact text matters because callers get the error as a string to log.
    auto r = save_autosave_snapshot(store, std::nullopt, show_template(2), gate);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "failed to atomically write preset to " + paths.session.string())
        << r.error();
    // A failed clean exit leaves the gate open.
    EXPECT_FALSE(try_request_clean_exit(store, std::nullopt, gate).has_value());
    EXPECT_FALSE(gate.closed);
}

// The fixed seed repeats the generator's sequence on each run, though the moment a kill lands
// still depends on scheduling. The 12 delays lie between 0 and 20 ms, to hit different stages of
// the child's work.
TEST(AutosaveKill, SigkillNeverLeavesATornSession) {
    std::mt19937 rng(24);
    std::uniform_int_distribution<int> delay_us(0, 20'000);
    for (int trial = 0; trial < 12; ++trial) {
        // A new directory for each trial keeps the remains of one kill from passing or failing the
        // next.
        TempDir dir;
        testing::TrialResult r =
            testing::autosave_kill_trial(dir.path(), std::chrono::microseconds(delay_us(rng)));
        ASSERT_TRUE(r.ok) << "trial " << trial << ": " << r.problem;
    }
}

}  // namespace
}  // namespace vantrel::core::diagnostics
