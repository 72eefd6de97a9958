#pragma once
// Runs this very test program again as a child with extra environment, for
// faults that end a process. The child's work is chosen by a variable that a
// start-up hook in the test file reads before any test runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vantrel::core::diagnostics::testing {

struct ChildRun {
    int exit_status = -1;  // when it exited
    int signal = 0;        // when a signal ended it
    std::string err;
};

class Child {
  public:
    explicit Child(const std::vector<std::string>& extra_env) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const auto& kv : extra_env) env.push_back(kv);
        std::vector<char*> envp;
        for (auto& kv : env) envp.push_back(kv.data());
        envp.push_back(nullptr);
        int err_pipe[2];
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        std::string exe = "/proc/self/exe";
        char* argv[] = {exe.data(), nullptr};
        if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(err_pipe[1]);
        err_fd_ = err_pipe[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    pid_t pid() const { return pid_; }

    // Reads the child's error stream until it holds `text` (or the stream ends).
    bool wait_for_err(const std::string& text) {
        while (err_.find(text) == std::string::npos) {
            char buf[512];
            ssize_t n = ::read(err_fd_, buf, sizeof buf);
            if (n <= 0) return false;
            err_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    ChildRun wait() {
        ChildRun run;
        char buf[4096];
        ssize_t n;
        while (err_fd_ >= 0 && (n = ::read(err_fd_, buf, sizeof buf)) > 0)
            err_.append(buf, static_cast<size_t>(n));
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        }
        pid_ = -1;
        run.err = err_;
        return run;
    }

  private:
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string err_;
};

}  // namespace vantrel::core::diagnostics::testing
