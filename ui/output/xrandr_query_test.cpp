/*
 * Runs the query code against small shell scripts that act as xrandr, so spawning, pipes, signals
 * and the time limit are exercised for real without a display. The fixture makes a temporary
 * directory for each test and removes it afterwards; script() writes the program there and returns
 * its path, which a test passes on directly or lets be found through PATH.
 */
#include "ui/output/xrandr_query.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace vantrel::ui::output {
namespace {

namespace fs = std::filesystem;

class XrandrStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/vantrel-xrandr-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Each call overwrites the same file, so a path returned earlier then runs the newer body. The
    // file must be called xrandr for the PATH test to find it.
    std::string script(const std::string& body) {
        const auto path = dir_ / "xrandr";
        // The temporary stream closes at the end of this statement; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    fs::path dir_;
};

TEST_F(XrandrStandIn, OutputIsParsedAndArgumentsPassed) {
    // The script exits with 3 unless its first argument is --query. The Screen line and the noise
    // on stderr must not turn into monitors, and the shell's printf makes \377 the byte 0xFF,
    // which never occurs in UTF-8.
    const auto program = script(
        "[ \"$1\" = --query ] || exit 3\n"
        "echo 'Screen 0: minimum 8 x 8, current 3200 x 1080, maximum 32767 x 32767'\n"
        "echo 'HDMI-1 connected 1280x1024-1280+0 (normal left inverted right x axis y axis) 0mm x "
        "0mm'\n"
        "printf 'DP-\\377 connected primary 1920x1080+0+0\\n'\n"
        "echo noise >&2");
    const auto result = run_xrandr_query(program);
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    ASSERT_EQ(result->size(), 2u);
    // An id joins name, size and position; in 1280x1024-1280+0 the minus is the sign of x.
    EXPECT_EQ((*result)[0].id, "HDMI-1|1280x1024|-1280,0");
    // Invalid UTF-8 is replaced, not a failure.
    EXPECT_EQ((*result)[1].id, "DP-\xEF\xBF\xBD|1920x1080|0,0");
    EXPECT_TRUE((*result)[1].primary);
}

TEST_F(XrandrStandIn, FailuresAreValuesThatNameTheCause) {
    // The first script prints a usable line and still fails through its exit code; the second ends
    // itself by a signal, so its wait status carries no exit code at all.
    struct Case {
        std::string body;
        OutputMonitorDiscoveryFailure failure;
    } cases[] = {
        {"echo 'HDMI-1 connected 1920x1080+0+0'; exit 1",
         OutputMonitorDiscoveryFailure::failed("xrandr --query exited with exit status: 1")},
        {"kill -TERM $$",
         OutputMonitorDiscoveryFailure::failed("xrandr --query exited with signal: 15 (SIGTERM)")},
    };
    for (const auto& c : cases) {
        const auto result = run_xrandr_query(script(c.body));
        ASSERT_FALSE(result.has_value()) << c.body;
        EXPECT_EQ(result.error(), c.failure);
    }
    const auto missing = run_xrandr_query((dir_ / "absent").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("failed to start xrandr --query: "))
        << missing.error().message;
    EXPECT_EQ(OutputMonitorDiscoveryFailure::failed("x").debug(), "QueryFailed(\"x\")");
}

// A hang in a grandchild keeps the pipe open: the whole group is killed and
// the runner still returns within its limit.
TEST_F(XrandrStandIn, AHangingQueryTimesOutAndLeavesNothingRunning) {
    // The sleep inherits the script's stdout and `wait` keeps the script alive, so both are still
    // there when the 300 ms run out. The file passes the pid of the sleep back to the test.
    const auto pidfile = dir_ / "sleeper";
    const auto program = script("echo 'HDMI-1 connected 1920x1080+0+0'\nsleep 30 &\necho $! > " +
                                pidfile.string() + "\nwait");
    const auto result = run_xrandr_query(program, base::Duration::from_millis(300));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, OutputMonitorDiscoveryFailure::Kind::QueryTimedOut);
    EXPECT_EQ(result.error().debug(), "QueryTimedOut");
    pid_t sleeper = 0;
    std::ifstream(pidfile) >> sleeper;
    ASSERT_GT(sleeper, 0);
    // Killed with its group; at most a zombie awaiting its reaper remains. A
    // SIGKILL lands when the process is next scheduled, so a busy machine may
    // show it running for a moment.
    std::string state;
    // Looks up to 200 times, 10 ms apart, so for about two seconds. The third field of the stat
    // line is the state; if the process is gone nothing can be read and state stays empty.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string pid, comm;
        state.clear();
        if (!(stat >> pid >> comm >> state) || state == "Z") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!state.empty()) {
        EXPECT_EQ(state, "Z");
    }
}

TEST_F(XrandrStandIn, ProgramComesFromTheSystemPathFirstThenSearchPath) {
    const auto program = script("echo 'PATH-1 connected 640x480+0+0'");
    EXPECT_EQ(xrandr_program(program), program);
    EXPECT_EQ(xrandr_program((dir_ / "absent").string()), "xrandr");
    const char* old_path = ::getenv("PATH");
    // Copied, because setenv may invalidate the pointer from getenv. PATH is put back before the
    // assertions, so a fatal one cannot leave it changed for later tests.
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", (dir_.string() + ":" + saved).c_str(), 1);
    const auto result = run_xrandr_query(xrandr_program((dir_ / "absent").string()));
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].id, "PATH-1|640x480|0,0");
}

}  // namespace
}  // namespace vantrel::ui::output
