/*
 * Checks arming, record numbering, the OS description and the record writer against temporary
 * directories. Arming stores its choice, the next sequence number and the attempt count in
 * process-wide cells, so the fixture clears them around each test. Tests then arm at a directory,
 * trigger a write and read the results back from disk, which covers the writer and the parser
 * together. Pure helpers such as the os-release parser are tested without the fixture.
 */
#include "core/diagnostics/crash_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/app_paths.h"
#include "core/diagnostics/panic_hook.h"
#include "core/diagnostics/testing/record_fixture.h"

namespace vantrel::core::diagnostics {
namespace {

using base::test_support::read_file;
using base::test_support::TempDir;
using testing::names_in;
using testing::put_file;

class Armed : public ::testing::Test {
  protected:
    // Clears the cells on both sides, so a test neither inherits an armed directory nor leaves one
    // behind for the next test.
    void SetUp() override { testing::reset_diagnostics_for_test(); }
    void TearDown() override { testing::reset_diagnostics_for_test(); }
    // Goes through arm_with with fixed inputs, so the environment and the stored settings play no
    // part.
    void arm_at(const std::filesystem::path& dir, bool local = true) {
        arm_with(ArmInputs{dir, local, "abcdef012"});
    }
    std::vector<CrashRecord> records(const std::filesystem::path& dir) {
        std::vector<CrashRecord> out;
        auto files = record_seq_path_files_strict(dir, "json");
        for (auto& [seq, path] : *files) out.push_back(*parse_crash_record(read_file(path)));
        // A directory listing promises no order; sorting by number makes front() the record with
        // the lowest sequence.
        std::sort(out.begin(), out.end(),
                  [](const auto& a, const auto& b) { return a.seq < b.seq; });
        return out;
    }
};

TEST(OsVersion, PrettyNameRules) {
    // An empty quoted value does not count, so the search goes on to "Second". One matching pair
    // of double quotes is stripped, while single quotes and an unclosed quote stay in the name.
    // The key is case-sensitive, and spaces and a trailing carriage return are trimmed.
    struct Case {
        const char* text;
        std::optional<std::string> name;
    } cases[] = {
        {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=\"\"\nPRETTY_NAME=\"Second\"\n", "Second"},
        {"PRETTY_NAME='Single'\n", "'Single'"},
        {"PRETTY_NAME=\"Open only\n", "\"Open only"},
        {"  PRETTY_NAME=  Plain words  \r\n", "Plain words"},
        {"PRETTY_NAME=\n", std::nullopt},
        {"pretty_name=x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_os_release_pretty_name(c.text), c.name) << c.text;
}

TEST(OsVersion, CombinesWhatWasFound) {
    // The kernel release arrives with its newline, which must be trimmed; a blank or absent part
    // drops out together with its separator.
    EXPECT_EQ(os_version_from("PRETTY_NAME=\"D 12\"", "6.8.0-41-generic\n"),
              "D 12; kernel 6.8.0-41-generic");
    EXPECT_EQ(os_version_from(std::nullopt, "6.8.0-41-generic\n"), "kernel 6.8.0-41-generic");
    EXPECT_EQ(os_version_from("PRETTY_NAME=\"D 12\"", "  \n"), "D 12");
    EXPECT_EQ(os_version_from(std::nullopt, std::nullopt), "");
}

TEST(RecordNumbers, FloorAndExistingRecords) {
    // The start's seconds fill the upper 32 bits and the process id the lower ones, so a later
    // second outranks any process id of an earlier one.
    EXPECT_EQ(process_sequence_floor_at(1'700'000'000, 4242),
              (uint64_t{1'700'000'000} << 32) + 4242);
    // Seconds are clamped to the 32-bit range: -5 becomes 0 and leaves just the process id, and
    // 2^40 becomes 0xFFFFFFFF instead of overflowing the shift.
    EXPECT_EQ(process_sequence_floor_at(-5, 4242), 4242u);
    EXPECT_EQ(process_sequence_floor_at(int64_t{1} << 40, 1), (uint64_t{0xFFFFFFFF} << 32) | 1);

    TempDir dir;
    EXPECT_EQ(next_seq_after_existing(dir.path()), 0u);
    EXPECT_EQ(next_seq_after_existing(dir / "missing"), 0u);
    put_file(dir / "crash-41.pending", "");
    put_file(dir / "crash-9-q2.failed", "");
    put_file(dir / "crash-99.txt", "");
    // Every record state counts, not just json: 41 is the highest number, and crash-99.txt is no
    // record, so the next is 42.
    EXPECT_EQ(next_seq_after_existing(dir.path()), 42u);
    put_file(dir / "crash-18446744073709551615.json", "");
    // At the largest number the result saturates; wrapping to 0 would hand out old numbers again.
    EXPECT_EQ(next_seq_after_existing(dir.path()), UINT64_MAX);
}

// Sets a variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Borrowed, not copied: the name must outlive the object, as the string literals used here do.
    const char* name_;
    // Empty when the variable was unset, so the destructor removes it instead of leaving an empty
    // value.
    std::optional<std::string> old_;
};

TEST_F(Armed, EmptyVariableMeansTheDataDirectory) {
    TempDir data;
    ScopedEnv empty("VANTREL_DIAGNOSTICS_DIR", "");
    // Points the platform data directory at a temporary folder, so arming does not touch the
    // user's real one.
    ScopedEnv home("XDG_DATA_HOME", data.path().c_str());
    arm();
    ASSERT_TRUE(base::platform_data_dir());
    const auto diagnostics = *base::platform_data_dir() / "diagnostics";
    EXPECT_EQ(armed_dir(), diagnostics);
    EXPECT_EQ(testing::mode_of(diagnostics), 0700u);
    // Seeded from this start's second, so above the numbers of every earlier start.
    EXPECT_GE(testing::next_record_seq() >> 32, (process_sequence_floor() >> 32) - 60);
}

TEST_F(Armed, UnusableDirectoryLeavesDiagnosticsUnarmed) {
    TempDir dir;
    put_file(dir / "file", "");
    // A directory cannot be created below a regular file, so this choice must fail.
    arm_with(ArmInputs{dir / "file" / "diag", true, "h"});
    EXPECT_EQ(armed_dir(), std::nullopt);
    record_crash(CrashKind::Panic, "x", [] { return std::string(); });
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"file"});
}

TEST_F(Armed, NarrowsOnlyFoldersOfItsOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        bool narrowed;
    } cases[] = {
        {"empty", {}, true},
        {"only records",
         {"crash-3.pending", "crash-4-q1.failed", ".vantrel-crash-upload.lock", "crash-report.txt"},
         true},
        {"a home folder", {"crash-3.pending", ".bashrc"}, false},
    };
    for (const auto& c : cases) {
        // The directory is chosen once per process, so each case has to clear that choice before
        // arming again.
        testing::reset_diagnostics_for_test();
        TempDir dir;
        // Starts from an open mode, since a temporary folder may already be private and would hide
        // whether narrowing happened.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        for (const auto& e : c.entries) put_file(dir / e, "");
        arm_at(dir.path());
        EXPECT_EQ(armed_dir(), dir.path()) << c.what;
        EXPECT_EQ(testing::mode_of(dir.path()), c.narrowed ? 0700u : 0755u) << c.what;
    }
}

TEST_F(Armed, TakenNumbersAreSkipped) {
    TempDir dir;
    arm_at(dir.path());
    testing::set_next_record_seq(10);
    put_file(dir / "crash-10.pending", "");
    put_file(dir / "crash-11-q3.failed", "");
    auto written =
        write_record_at_next_available_sequence(dir.path(), CrashKind::RunFailure, "s", "d");
    ASSERT_TRUE(written.has_value());
    // Number 10 is taken by a pending record and 11 by a quarantined one, so the writer moves on
    // to 12 although neither has a json file.
    EXPECT_EQ(*written, dir / "crash-12.json");

    testing::set_next_record_seq(100);
    // Fills 100 to 163, exactly MAX_SEQUENCE_TRIES numbers, so every try collides and the writer
    // gives up before reaching the free 164.
    for (int n = 100; n < 164; ++n) put_file(dir / ("crash-" + std::to_string(n) + ".json"), "");
    auto exhausted =
        write_record_at_next_available_sequence(dir.path(), CrashKind::Panic, "s", "d");
    ASSERT_FALSE(exhausted.has_value());
    EXPECT_EQ(exhausted.error().text, "crash record sequence collision retry budget exhausted");
    EXPECT_TRUE(exhausted.error().already_exists());
}

TEST_F(Armed, BudgetOfSixteenAttemptsAndTheLocalSwitch) {
    TempDir dir;
    arm_at(dir.path(), false);
    int produced = 0;
    auto detail = [&] {
        ++produced;
        return std::string("trace");
    };
    record_crash(CrashKind::Panic, "while off", detail);
    // With the switch off the detail callback is not run, which spares the cost of building a
    // trace.
    EXPECT_EQ(produced, 0);
    EXPECT_TRUE(records(dir.path()).empty());

    // Flipping the flag takes effect without arming again. The sixteen records below also show
    // that the refused call used up none of the budget.
    LOCAL_DIAGNOSTICS = true;
    for (int i = 0; i < 17; ++i) record_panic("fault " + std::to_string(i), "here:1:1", detail);
    auto written = records(dir.path());
    ASSERT_EQ(written.size(), 16u);
    // The seventeenth call is turned away before its detail is produced, so the callback count
    // stops at 16 as well.
    EXPECT_EQ(produced, 16);
    EXPECT_EQ(written.front().summary, "fault 0 (at here:1:1)");
    EXPECT_EQ(written.front().kind, CrashKind::Panic);
    EXPECT_EQ(written.front().git_hash, "abcdef012");
    EXPECT_EQ(written.front().detail, "trace");
    EXPECT_EQ(written.front().os, "linux x86_64");
}

TEST_F(Armed, RunFailureCarriesTheWholeChain) {
    TempDir dir;
    arm_at(dir.path());
    record_run_failure(
        base::Error("disk gone").context("stand-alone GUI shell exited with an error"));
    auto written = records(dir.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].kind, CrashKind::RunFailure);
    // The outermost context becomes the summary; the root cause is found in the detail, below
    // "Caused by:".
    EXPECT_EQ(written[0].summary, "stand-alone GUI shell exited with an error");
    EXPECT_NE(written[0].detail.find("disk gone"), std::string::npos);
    EXPECT_NE(written[0].detail.find("Caused by:"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::core::diagnostics
