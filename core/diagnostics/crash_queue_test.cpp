/*
 * Runs the start-up claim on temporary directories filled with hand-made record files, then checks
 * the report, the lease, the log lines and the names left on disk. File names matter most, since
 * the suffix carries a record's state. Disk failures are produced by passing a move function that
 * refuses chosen steps and does the real move otherwise. The retention tests call the pruning
 * functions directly, with a fixed time in place of the system clock.
 */
#include "core/diagnostics/crash_queue.h"

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"
#include "core/diagnostics/file_entries.h"
#include "core/diagnostics/testing/record_fixture.h"

namespace vantrel::core::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::perf::testing::LogCapture;
using base::perf::testing::ScopedLogCapture;
using base::test_support::TempDir;
using testing::names_in;
using testing::put_file;
using testing::sample_record;

constexpr uint64_t NOW = TRUSTED_TIME_FLOOR_MS + 86'400'000;  // a day after the sample records

// Takes the file name's number from the record itself, so name and content agree. The default
// suffix is the state in which a writer leaves a record.
void put_record(const fs::path& dir, const CrashRecord& r, std::string_view suffix = "json") {
    put_file(record_path(dir, r.seq, suffix), crash_record_to_json(r));
}

class Queue : public ::testing::Test {
  protected:
    TempDir dir;
    // Info level is needed because the message about a queue owned by another process is logged
    // below warning.
    LogCapture logs{base::log::Level::Info};
    // Refers to `logs`, so it must be declared after it: members are destroyed in reverse, and the
    // capture ends before its buffer goes.
    ScopedLogCapture scoped{logs};
    std::vector<std::string> messages() { return logs.messages(DIAGNOSTICS_LOG_TARGET); }
};

TEST_F(Queue, EmptyDirectoryKeepsTheLeaseQuietly) {
    StartupCrashClaim claim = claim_pending_in(dir.path(), NOW);
    EXPECT_FALSE(claim.report.has_value());
    ASSERT_TRUE(claim.lease.has_value());
    // With nothing to report, a successful claim writes no log line at all.
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(testing::mode_of(dir / ".vantrel-crash-upload.lock"), 0600u);
    // A second owner is refused while the lease lives, and admitted after.
    auto second = CrashUploadLease::acquire(dir.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text, "crash upload queue is already owned at " +
                                       (dir / ".vantrel-crash-upload.lock").string());
    // The busy case comes back as an empty claim with one information line, not as an error.
    StartupCrashClaim busy = claim_pending_in(dir.path(), NOW);
    EXPECT_FALSE(busy.lease.has_value());
    EXPECT_EQ(messages().back(), "crash-diagnostics: another process owns the upload queue");
    // Dropping the lease is what frees the queue; the lock also excludes a second owner inside the
    // same process.
    claim.lease.reset();
    EXPECT_TRUE(CrashUploadLease::acquire(dir.path()).has_value());
}

TEST_F(Queue, ReportsNewestAndDetailsInOrder) {
    // Written out of order, so that the ascending details prove the sorting and not the order of
    // creation.
    for (uint64_t seq : {7, 3, 9})
        put_record(dir.path(), sample_record(seq, "fault " + std::to_string(seq)));
    put_record(dir.path(), sample_record(9, "run failed", CrashKind::RunFailure));  // overwrites 9
    // Truncated JSON: it must end up in quarantine and stay out of the count, which remains 3.
    put_file(dir / "crash-5.json", "{\"schema\":");
    StartupCrashClaim claim = claim_pending_in(dir.path(), NOW);
    ASSERT_TRUE(claim.report.has_value());
    EXPECT_EQ(claim.report->count, 3u);
    EXPECT_EQ(claim.report->summary, "run failed");
    EXPECT_EQ(claim.report->kind, CrashKind::RunFailure);
    EXPECT_EQ(claim.report->record, dir / "crash-9.pending") << "the newest record, as queued";
    std::string d = claim.report->details;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It pins the layout and shows that record 3 comes before record 7.
    EXPECT_EQ(d.rfind("[panic] fault 3\n  v1.2.0 (abcdef012) \u00b7 linux x86_64 \u00b7 "
                      "1795274277003ms\n   0: frame\n   1: caller\n\n[panic] fault 7\n",
                      0),
              0u)
        << d;
    EXPECT_NE(d.find("\n\n[run failure] run failed\n"), std::string::npos);
    // Compares the whole directory, so a leftover json or claimed file would fail the test too.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{".vantrel-crash-upload.lock", "crash-3.pending",
                                     "crash-7.pending", "crash-9.pending", "crash-5.failed"}));
    // The log names how many and what kind, never the summary.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0],
              "3 crash reports from the previous session are available; most recent (run failure)");
    PendingCrashReport one{"s", "d", 1, CrashKind::Panic, {}};
    EXPECT_EQ(one.log_line(), "a crash report from the previous session is available (panic)");
}

TEST_F(Queue, LeftoverClaimedRecordsAreQuarantined) {
    // Stands for a start that ended between claiming a record and queueing it.
    put_file(dir / "crash-5.claimed", "half");
    put_file(dir / "crash-5.failed", "older");
    put_record(dir.path(), sample_record(6));
    StartupCrashClaim claim = claim_pending_in(dir.path(), NOW);
    ASSERT_TRUE(claim.report.has_value());
    EXPECT_EQ(claim.report->count, 1u);
    // The name crash-5.failed was taken, so the leftover gets the -q1 name and the older file is
    // not overwritten.
    EXPECT_EQ(base::test_support::read_file(dir / "crash-5-q1.failed"), "half");
    EXPECT_FALSE(fs::exists(dir / "crash-5.claimed"));
}

// A record file far past any record's size is set aside unread, as a garbled
// one is, rather than read whole into memory.
TEST_F(Queue, OversizedRecordIsQuarantinedUnread) {
    put_record(dir.path(), sample_record(6));
    std::string huge = crash_record_to_json(sample_record(8));
    // The padding goes in before the last character and is only white space, so the text is still
    // valid JSON and size alone can cause the rejection.
    huge.insert(huge.size() - 1, std::string(MAX_DIAGNOSTIC_FILE_BYTES, ' '));
    put_file(dir / "crash-8.json", huge);
    StartupCrashClaim claim = claim_pending_in(dir.path(), NOW);
    ASSERT_TRUE(claim.report.has_value());
    // Record 6 is admitted all the same: one oversized file does not stop the pass.
    EXPECT_EQ(claim.report->count, 1u);
    EXPECT_TRUE(fs::exists(dir / "crash-8.failed"));
    EXPECT_TRUE(fs::exists(dir / "crash-6.pending"));
}

TEST_F(Queue, HardeningRefusesLinksAndNarrowsFiles) {
    put_record(dir.path(), sample_record(2));
    fs::permissions(dir / "crash-2.json", fs::perms(0644));
    put_file(dir / "target", "x");
    // A link under a record name: changing its mode would reach the target file instead.
    fs::create_symlink(dir / "target", dir / "crash-4.pending");
    StartupCrashClaim claim = claim_pending_in(dir.path(), NOW);
    EXPECT_FALSE(claim.report.has_value());
    EXPECT_FALSE(claim.lease.has_value());
    EXPECT_EQ(messages().back(),
              "crash-diagnostics: store permission hardening failed: diagnostics record is not a "
              "regular file: " +
                  (dir / "crash-4.pending").string());
    // Hardening comes before admission, so after the refusal the record still has its json name
    // and a later start can claim it.
    EXPECT_TRUE(fs::exists(dir / "crash-2.json"));
    EXPECT_TRUE(CrashUploadLease::acquire(dir.path()).has_value());  // released

    fs::remove(dir / "crash-4.pending");
    // The plain file has to go as well, since a folder holding anything besides diagnostics
    // entries is not narrowed to 0700.
    fs::remove(dir / "target");
    ASSERT_TRUE(harden_diagnostics_store_permissions(dir.path()).has_value());
    EXPECT_EQ(testing::mode_of(dir / "crash-2.json"), 0600u);
    EXPECT_EQ(testing::mode_of(dir.path()), 0700u);
}

TEST_F(Queue, AdmittedRecordsAreReportedWhenAdmissionStopsHalfway) {
    for (uint64_t seq : {1, 2, 3})
        put_record(dir.path(), sample_record(seq, "fault " + std::to_string(seq)));
    int fresh_moves = 0;
    DurableMove failing_second =
        [&](const fs::path& from,
            const fs::path& to) -> std::expected<void, base::DurableMoveError> {
        // Counts moves to .claimed only, because && skips the counter for others. The first record
        // is claimed and queued, and the second fails at its claim, so two records are left as
        // json.
        if (to.extension() == ".claimed" && ++fresh_moves == 2)
            return std::unexpected(
                base::DurableMoveError{from, base::IoError{EIO, "disk said no"}});
        return base::move_file_no_replace_durable(from, to);
    };
    StartupCrashClaim claim = claim_pending_in(dir.path(), NOW, failing_second);
    ASSERT_TRUE(claim.report.has_value());
    // Checks the count but not which record it was, as the directory order decides which comes
    // first.
    EXPECT_EQ(claim.report->count, 1u);
    // No lease after a failed admission, even though there is a report.
    EXPECT_FALSE(claim.lease.has_value());
    auto lines = messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0].rfind(
            "crash-diagnostics: queue admission remains unresolved: disk said no (retained at ", 0),
        0u)
        << lines[0];
    EXPECT_EQ(lines[1], "a crash report from the previous session is available (panic)");
    // The next start picks up what was left.
    StartupCrashClaim next = claim_pending_in(dir.path(), NOW);
    ASSERT_TRUE(next.report.has_value());
    // Two, not three: the record queued by the first start is already pending and is not reported
    // again.
    EXPECT_EQ(next.report->count, 2u);
}

TEST_F(Queue, PendingCopyThatCannotBeKeptIsQuarantined) {
    put_record(dir.path(), sample_record(4));
    DurableMove refuse_pending =
        [](const fs::path& from,
           const fs::path& to) -> std::expected<void, base::DurableMoveError> {
        // Lets the claim succeed and refuses just the second step, so the record is stranded under
        // its claimed name.
        if (to.extension() == ".pending")
            return std::unexpected(base::DurableMoveError{from, base::IoError{EIO, "no room"}});
        return base::move_file_no_replace_durable(from, to);
    };
    StartupCrashClaim claim = claim_pending_in(dir.path(), NOW, refuse_pending);
    EXPECT_FALSE(claim.report.has_value());
    // Unlike a failed claim, this failure is settled by quarantining the record, so admission
    // counts as complete and the lease is kept.
    EXPECT_TRUE(claim.lease.has_value());
    EXPECT_EQ(
        messages().at(0),
        "crash-diagnostics: could not durably retain claimed record in pending queue: no room "
        "(retained at " +
            (dir / "crash-4.claimed").string() + ")");
    EXPECT_TRUE(fs::exists(dir / "crash-4.failed"));
}

TEST_F(Queue, RetentionKeepsTheNewestSixtyFour) {
    for (int seq = 1; seq <= 70; ++seq)
        put_file(dir / ("crash-" + std::to_string(seq) + ".pending"), "unreadable");
    ASSERT_TRUE(prune_pending_upload_records(dir.path(), NOW).has_value());
    auto left = record_seq_path_files_strict(dir.path(), "pending");
    ASSERT_EQ(left->size(), 64u);
    for (int seq = 1; seq <= 6; ++seq)
        EXPECT_FALSE(fs::exists(dir / ("crash-" + std::to_string(seq) + ".pending")));
}

TEST(Retention, ExpiryNeedsATrustedClock) {
    constexpr uint64_t DAY = 86'400'000;
    // Ten days above the floor, so the capture time itself is believable and the cases turn on the
    // clock and the age.
    uint64_t captured = TRUSTED_TIME_FLOOR_MS + 10 * DAY;
    struct Case {
        std::optional<uint64_t> captured;
        uint64_t now;
        bool expired;
    } cases[] = {
        {captured, captured + 31 * DAY, true},
        {captured, captured + 30 * DAY, false},
        {captured, captured + 29 * DAY, false},
        {captured, TRUSTED_TIME_FLOOR_MS - 1, false},
        {captured, TRUSTED_TIME_FLOOR_MS + TRUSTED_CLOCK_WINDOW_MS + 1, false},
        {captured, TRUSTED_TIME_FLOOR_MS + TRUSTED_CLOCK_WINDOW_MS, true},
        {TRUSTED_TIME_FLOOR_MS - 40 * DAY, TRUSTED_TIME_FLOOR_MS + 40 * DAY, false},
        {std::nullopt, captured + 31 * DAY, false},
        {captured + 40 * DAY, captured + 31 * DAY, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pending_record_is_expired(PendingRecordFile{c.captured, "p", 1}, c.now),
                  c.expired)
            << c.captured.value_or(0) << " at " << c.now;

    TempDir dir;
    put_file(dir / "crash-1.pending", crash_record_to_json(sample_record(1)));
    // The clock is a day below the trusted floor, so pruning succeeds without deleting anything.
    ASSERT_TRUE(prune_pending_upload_records(dir.path(), TRUSTED_TIME_FLOOR_MS - DAY).has_value());
    EXPECT_TRUE(fs::exists(dir / "crash-1.pending"));
    // The same file under a trusted clock is about 31 days old, past the 30-day limit.
    ASSERT_TRUE(
        prune_pending_upload_records(dir.path(), TRUSTED_TIME_FLOOR_MS + 31 * DAY + 1).has_value());
    EXPECT_FALSE(fs::exists(dir / "crash-1.pending"));
}

TEST(Retention, SixteenNewestQuarantinedRecordsStay) {
    TempDir dir;
    std::vector<std::string> names;
    // Gives the numbers 9 to 25; with the three files of number 8 that makes 20 quarantined
    // records, four too many.
    for (int n = 1; n <= 17; ++n) names.push_back("crash-" + std::to_string(n + 8) + ".failed");
    for (const char* n : {"crash-8.failed", "crash-8-q1.failed", "crash-8-q2.failed"})
        names.push_back(n);
    for (const auto& n : names) put_file(dir / n, "");
    put_file(dir / "crash-1.pending", "");
    prune_quarantined_records(dir.path());
    auto left = names_in(dir.path());
    // Sixteen quarantined files plus the pending one, which this pruning does not count or touch.
    // The three files of number 8 and number 9 are the ones removed.
    EXPECT_EQ(left.size(), 17u);
    EXPECT_FALSE(left.count("crash-8.failed"));
    EXPECT_FALSE(left.count("crash-8-q1.failed"));
    EXPECT_FALSE(left.count("crash-8-q2.failed"));
    EXPECT_FALSE(left.count("crash-9.failed"));
    EXPECT_TRUE(left.count("crash-10.failed"));
    EXPECT_TRUE(left.count("crash-1.pending"));
}

// Without a directory there is nothing to lock, so the claim carries no lease either.
TEST(Retention, UnarmedDirectoryClaimsNothing) {
    StartupCrashClaim claim = claim_pending_in(std::nullopt, NOW);
    EXPECT_FALSE(claim.report || claim.lease);
}

}  // namespace
}  // namespace vantrel::core::diagnostics
