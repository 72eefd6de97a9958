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

namespace fs = std::filesystem;

namespace vantrel::base {
namespace {

fs::path temp_lock(const char* name) {
    fs::path dir = fs::temp_directory_path() / ("vantrel-lock-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

TEST(FileLock, SecondHandleIsBusyUntilFirstDrops) {
    fs::path p = temp_lock("a.lock");
    auto first = FileLock::try_acquire_path(p);
    ASSERT_TRUE(first.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    UniqueFd opened = std::move(*open_lock_file(p));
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
    fs::path p = temp_lock("other.lock");
    fs::path ready = temp_lock("other.ready");
    fs::remove(ready);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    ::setpgid(pid, pid);
    if (pid == 0) {
        ::setpgid(0, 0);
        std::string script = "touch '" + ready.string() + "'; sleep 30";
        execlp("flock", "flock", "-n", p.c_str(), "sh", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(ready));
    auto busy = FileLock::try_acquire_path(p);
    ASSERT_FALSE(busy.has_value());
    EXPECT_TRUE(is_busy(busy.error()));

    // flock(1) runs the shell as its child, which holds the lock too: end the group.
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::expected<FileLock, LockError> freed = std::unexpected(LockError(LockBusy{}));
    for (int i = 0; i < 500 && !freed; ++i) {
        freed = FileLock::try_acquire_path(p);
        if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
