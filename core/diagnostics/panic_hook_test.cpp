/*
 * Crashes child processes on purpose and checks what the hook leaves behind: the record on disk,
 * the exit status or signal, and the text on the error stream. A test names a fault in
 * VANTREL_CRASH_CHILD; in the child, the initializer of CRASH_CHILD sees it and runs the fault
 * before any test can start there. The parent waits for the child and reads its records from a
 * temporary folder passed in VANTREL_DIAGNOSTICS_DIR. The last two tests need no child and call
 * the functions directly.
 */
#include "core/diagnostics/panic_hook.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "base/crash_context.h"
#include "core/diagnostics/crash_diagnostics.h"
#include "core/diagnostics/crash_queue.h"
#include "core/diagnostics/testing/child_process.h"
#include "core/diagnostics/testing/record_fixture.h"

namespace vantrel::core::diagnostics {
namespace {

using base::test_support::read_file;
using base::test_support::TempDir;

// ---- the child: one fault, then the process is gone --------------------------------------

// The fault under test is the hardware's: the sanitizer must not catch it
// first, and the compiler must not see the null and drop the store.
[[gnu::no_sanitize("undefined")]] void store_through_null() {
    static volatile std::uintptr_t zero = 0;
    volatile int* p = reinterpret_cast<volatile int*>(zero);
    *p = 1;
}

// A mode either ends the process by its fault or falls through to the last line. The hook goes in
// first, so the handlers are in place before anything here can fault.
[[noreturn]] void run_crash_child(std::string_view mode) {
    install_panic_hook();
    const char* dir = std::getenv("VANTREL_DIAGNOSTICS_DIR");
    arm_with(ArmInputs{dir ? std::optional<std::filesystem::path>(dir) : std::nullopt, true,
                       "abcdef012"});
    if (mode == "panic") panic("index out of range");
    if (mode == "throw") throw std::out_of_range("vector index 7 is past the end");
    if (mode == "throw-int") throw 42;
    if (mode == "abort") std::abort();
    if (mode == "null") store_through_null();
    // The exception leaves the thread's own function, which calls std::terminate on that thread,
    // so `join` never returns.
    if (mode == "thread-throw")
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
    // Nothing catches this exception, so std::terminate runs without unwinding the stack and the
    // guard is still alive when the hook asks about the scope: no record is written, but the
    // report and status 101 remain.
    if (mode == "recoverable") {
        auto guard = base::RecoverablePanicGuard::enter();
        throw std::runtime_error("caught elsewhere");
    }
    if (mode == "fault-while-exiting") {
        // A thread faults while the main thread exits as a clean exit does.
        std::thread([] { store_through_null(); }).detach();
        while (!fault_being_recorded()) std::this_thread::yield();
        // Runs the exit handler that `install_panic_hook` registered, which holds this thread
        // while the other one records. An exit status of 0 would mean the exit won the race.
        std::exit(0);
    }
    if (mode == "wait") {
        static const char READY[] = "child ready\n";
        (void)::write(2, READY, sizeof READY - 1);
        for (;;) ::pause();
    }
    // Reached by an unknown mode or a fault that failed to end the process. No case expects status
    // 3, so the test then fails.
    std::_Exit(3);
}

const bool CRASH_CHILD = [] {
    if (const char* mode = std::getenv("VANTREL_CRASH_CHILD")) run_crash_child(mode);
    return false;
}();

testing::ChildRun run_child(const std::string& mode, const std::filesystem::path& dir) {
    testing::Child child(
        {"VANTREL_CRASH_CHILD=" + mode, "VANTREL_DIAGNOSTICS_DIR=" + dir.string()});
    return child.wait();
}

// Looks only at files still ending in .json, those not yet claimed. One that does not parse is
// left out, so a torn record shows up as a missing one.
std::vector<CrashRecord> fresh_records(const std::filesystem::path& dir) {
    std::vector<CrashRecord> out;
    auto files = record_seq_path_files_strict(dir, "json");
    for (auto& [seq, path] : *files)
        if (auto r = parse_crash_record(read_file(path))) out.push_back(*r);
    return out;
}

TEST(PanicHook, EachFaultLeavesOneRecordAndEndsAsBefore) {
    struct Case {
        const char* mode;
        int exit_status;
        int signal;
        const char* summary_start;  // empty: no record expected
        // Looked for anywhere in the summary; an empty string is found in any text and so checks
        // nothing.
        const char* summary_has;
    } cases[] = {
        {"panic", 101, 0, "index out of range (at ", "panic_hook_test.cpp:"},
        {"throw", 101, 0, "vector index 7 is past the end (at ", "+0x"},
        {"throw-int", 101, 0, "non-string panic payload (at ", ""},
        {"thread-throw", 101, 0, "worker failed (at ", ""},
        {"abort", 0, SIGABRT, "fatal signal SIGABRT (at ", ""},
        {"null", 0, SIGSEGV, "fatal signal SIGSEGV at address 0x0 (at ", ""},
        // The exit under way waits for the record and the process ends by the fault.
        {"fault-while-exiting", 0, SIGSEGV, "fatal signal SIGSEGV at address 0x0 (at ", ""},
        {"recoverable", 101, 0, "", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing::ChildRun run = run_child(c.mode, dir.path());
        // A child ended by a signal has no exit status of its own; the run is expected to hold -1
        // there.
        EXPECT_EQ(run.exit_status, c.signal ? -1 : c.exit_status) << c.mode << "\n" << run.err;
        EXPECT_EQ(run.signal, c.signal) << c.mode;
        auto records = fresh_records(dir.path());
        if (std::string_view(c.summary_start).empty()) {
            EXPECT_TRUE(records.empty()) << c.mode;
            EXPECT_NE(run.err.find("caught elsewhere"), std::string::npos) << run.err;
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << c.mode << "\n" << run.err;
        const CrashRecord& r = records[0];
        EXPECT_EQ(r.kind, CrashKind::Panic);
        // `rfind` limited to position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(r.summary.rfind(c.summary_start, 0), 0u) << c.mode << ": " << r.summary;
        EXPECT_NE(r.summary.find(c.summary_has), std::string::npos) << c.mode << ": " << r.summary;
        EXPECT_EQ(r.summary.back(), ')') << r.summary;
        // `render` right-aligns the frame number in four columns, so the first frame reads as
        // three spaces and a 0.
        EXPECT_NE(r.detail.find("   0: "), std::string::npos) << r.detail;
        EXPECT_EQ(testing::mode_of(record_path(dir.path(), r.seq, "json")), 0600u);
        // The usual report still reaches the error stream after the record.
        EXPECT_NE(run.err.find("thread '"), std::string::npos) << run.err;
    }
}

// Both children write to the same folder. SIGBUS is handled and leaves a record; SIGKILL cannot be
// handled, so the total stays at one.
TEST(PanicHook, SignalsFromOutsideAndSigkill) {
    TempDir dir;
    {
        testing::Child child(
            {"VANTREL_CRASH_CHILD=wait", "VANTREL_DIAGNOSTICS_DIR=" + dir.path().string()});
        // The ready line is printed after the hook is installed and armed; a signal sent earlier
        // could end the child with no record.
        ASSERT_TRUE(child.wait_for_err("child ready"));
        ::kill(child.pid(), SIGBUS);
        EXPECT_EQ(child.wait().signal, SIGBUS);
    }
    {
        testing::Child child(
            {"VANTREL_CRASH_CHILD=wait", "VANTREL_DIAGNOSTICS_DIR=" + dir.path().string()});
        ASSERT_TRUE(child.wait_for_err("child ready"));
        ::kill(child.pid(), SIGKILL);
        EXPECT_EQ(child.wait().signal, SIGKILL);
    }
    auto records = fresh_records(dir.path());
    ASSERT_EQ(records.size(), 1u);
    // The sender is named, not taken for a fault address.
    EXPECT_EQ(records[0].summary.rfind(
                  fmt::format("fatal signal SIGBUS sent by process {} (at ", ::getpid()), 0),
              0u)
        << records[0].summary;
}

// Two crashes, one torn record and one half-written temporary file go through a single claim. The
// report counts the two readable records and takes its summary from the later crash, while the
// details still hold the earlier one.
TEST(PanicHook, NextStartClaimsWhatCrashedProcessesLeft) {
    TempDir dir;
    run_child("throw", dir.path());
    run_child("null", dir.path());
    testing::put_file(dir / "crash-5.json", "{\"torn");
    // A record whose writer died mid-write: never offered, so it goes.
    pid_t ended = ::fork();
    // The child ends at once and is reaped, which yields the pid of a process known to be gone for
    // the temporary file's name.
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const auto unfinished = dir / fmt::format("crash-6.json.tmp-{}-1", ended);
    testing::put_file(unfinished, "{\"gpu\":{\"name\":\"\x01");
    StartupCrashClaim claim = claim_pending_in(dir.path(), current_unix_ms());
    ASSERT_TRUE(claim.report.has_value());
    EXPECT_EQ(claim.report->count, 2u);
    EXPECT_EQ(claim.report->summary.rfind("fatal signal SIGSEGV", 0), 0u) << claim.report->summary;
    EXPECT_NE(claim.report->details.find("[panic] vector index 7 is past the end"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "crash-5.failed"));
    EXPECT_EQ(record_seq_path_files_strict(dir.path(), "pending")->size(), 2u);
    EXPECT_TRUE(fresh_records(dir.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(unfinished));
}

TEST(PanicHook, MessagesOfPayloads) {
    auto of = [](auto value) { return panic_message(std::make_exception_ptr(value)); };
    EXPECT_EQ(of(std::runtime_error("text")), "text");
    EXPECT_EQ(of(std::string("owned")), "owned");
    // The literal decays to `const char*` when passed by value, so this goes through the C string
    // handler.
    EXPECT_EQ(of("borrowed"), "borrowed");
    EXPECT_EQ(of(3.5), "non-string panic payload");
    EXPECT_EQ(panic_summary("index out of range", "app/engine:82:5"),
              "index out of range (at app/engine:82:5)");
    try {
        panic("here");
    } catch (...) {
        std::string at = panic_location(std::current_exception());
        EXPECT_NE(at.find("panic_hook_test.cpp:"), std::string::npos) << at;
        // Two colons separate file, line and column; a path with a colon of its own would break
        // this count.
        EXPECT_EQ(std::count(at.begin(), at.end(), ':'), 2) << at;
    }
}

TEST(PanicHook, NestedRecoverableScopes) {
    EXPECT_FALSE(base::crash_context::in_recoverable_scope());
    {
        auto outer = base::RecoverablePanicGuard::enter();
        {
            auto inner = base::RecoverablePanicGuard::enter();
            EXPECT_TRUE(base::crash_context::in_recoverable_scope());
        }
        EXPECT_TRUE(base::crash_context::in_recoverable_scope());
        // The scope belongs to the thread that entered it: a thread started inside it is outside.
        std::thread([] { EXPECT_FALSE(base::crash_context::in_recoverable_scope()); }).join();
    }
    EXPECT_FALSE(base::crash_context::in_recoverable_scope());
}

}  // namespace
}  // namespace vantrel::core::diagnostics
