/*
 * Checks that a lock held by this process or by another one is reported as busy until its holder
 * goes, and that an OS failure is kept apart from busy. The final test covers the wake hook
 * instead. It counts calls in global counters and expects a process in which no wake was
 * registered earlier.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/runtime_wake.h"
#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"

namespace fs = std::filesystem;

namespace vantrel::base {
namespace {

TEST(FileLock, SecondHandleIsBusyUntilFirstDrops) {
    const test_support::TempDir dir("vantrel-lock");
    fs::path p = dir / "a.lock";
    auto first = FileLock::try_acquire_path(p);
    ASSERT_TRUE(first.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second open creates a separate open file description, which flock treats as another owner
    // although the process is the same.
    UniqueFd opened = std::move(*open_lock_file(p));
    // Noted before the handle is moved away, so that fcntl can show that this number no longer
    // names an open descriptor.
    const int fd2 = opened.get();
    auto second = FileLock::try_acquire(std::move(opened));
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(is_busy(second.error()));
    // The refused handle was consumed.
    EXPECT_EQ(::fcntl(fd2, F_GETFD), -1);

    first = std::unexpected(LockError(LockBusy{}));  // drop the lock
    EXPECT_TRUE(FileLock::try_acquire_path(p).has_value());
    EXPECT_TRUE(fs::exists(p));
}

TEST(FileLock, OsErrorIsNotBusy) {
    // O_CREAT creates the file but not its parent directories, hence ENOENT.
    auto r = FileLock::try_acquire_path("/proc/self/definitely/not/here.lock");
    ASSERT_FALSE(r.has_value());
    ASSERT_FALSE(is_busy(r.error()));
    EXPECT_EQ(std::get<LockOsError>(r.error()).error.os_error(), ENOENT);
    auto bad_fd = FileLock::try_acquire(UniqueFd(-1));
    ASSERT_FALSE(bad_fd.has_value());
    EXPECT_FALSE(is_busy(bad_fd.error()));
}

// Another process holding the lock with flock(1): busy while it lives, free after.
TEST(FileLock, HeldByAnotherProcess) {
    if (::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "flock(1) missing";
    const test_support::TempDir dir("vantrel-lock");
    fs::path p = dir / "other.lock";
    fs::path ready = dir / "other.ready";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    ::setpgid(pid, pid);
    if (pid == 0) {
        ::setpgid(0, 0);
        // The shell starts only once flock has the lock, so the ready file proves that the lock is
        // held.
        std::string script = "touch '" + ready.string() + "'; sleep 30";
        execlp("flock", "flock", "-n", p.c_str(), "sh", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    const auto started_by = vantrel::testing::deadline(std::chrono::seconds(10));
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < started_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready));
    auto busy = FileLock::try_acquire_path(p);
    ASSERT_FALSE(busy.has_value());
    EXPECT_TRUE(is_busy(busy.error()));

    // flock(1) runs the shell as its child, which holds the lock too: end the group.
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::expected<FileLock, LockError> freed = std::unexpected(LockError(LockBusy{}));
    const auto freed_by = vantrel::testing::deadline(std::chrono::seconds(5));
    // waitpid reaps only the flock process. The killed shell and sleep may keep their copies of
    // the locked descriptor a moment longer, so the lock is polled for instead of tried once.
    for (;;) {
        freed = FileLock::try_acquire_path(p);
        if (freed || std::chrono::steady_clock::now() >= freed_by) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(freed.has_value());
}

std::atomic<int> g_first_calls{0};
std::atomic<int> g_second_calls{0};
void first_wake() {
    g_first_calls++;
}
void second_wake() {
    g_second_calls++;
}

// The count of first_wake goes 1, 2, 3: its own registration, the refused registration of
// second_wake, then the wake from the other thread.
TEST(RuntimeWake, FirstRegistrationWinsAndIsCalledOnEachRegistration) {
    EXPECT_FALSE(runtime_wake::is_registered());
    runtime_wake::wake();  // nothing registered: no effect
    runtime_wake::register_wake(&first_wake);
    EXPECT_EQ(g_first_calls.load(), 1);
    runtime_wake::register_wake(&second_wake);
    EXPECT_EQ(g_first_calls.load(), 2);
    EXPECT_EQ(g_second_calls.load(), 0);
    std::thread t([] { runtime_wake::wake(); });
    t.join();
    EXPECT_EQ(g_first_calls.load(), 3);
}

}  // namespace
}  // namespace vantrel::base
