/*
 * Starts the built program in a child process, gathers its two output streams through pipes until
 * both close or stay silent for a minute, then reaps the child and deletes its temporary home. The
 * environment is changed between fork and exec, so the test process keeps its own.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace vantrel::e2e {

RunResult run_vantrel(const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env, const std::string& cwd,
                      const StderrWatch& on_stderr) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    // Each run gets data and config folders of its own (a test may name others),
    // so runs in parallel never share the settings file or the crash-recovery lock.
    char home_template[] = "/tmp/vantrel-e2e-home-XXXXXX";
    const char* home = mkdtemp(home_template);
    const std::string data_env =
        std::string("XDG_DATA_HOME=") + (home ? home : "/nonexistent") + "/data";
    const std::string config_env =
        std::string("XDG_CONFIG_HOME=") + (home ? home : "/nonexistent") + "/config";
    const std::string cache_env =
        std::string("XDG_CACHE_HOME=") + (home ? home : "/nonexistent") + "/cache";
    const std::string registry_env = shared_gstreamer_registry_env();
    pid_t pid = fork();
    if (pid == 0) {
        // The copies on 1 and 2 do not inherit close-on-exec, so they survive execv while the
        // original pipe ends close by themselves.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        putenv(const_cast<char*>(data_env.c_str()));
        putenv(const_cast<char*>(config_env.c_str()));
        putenv(const_cast<char*>(cache_env.c_str()));
        putenv(const_cast<char*>(registry_env.c_str()));
        // No display unless the test names one: a run that needs no window ends
        // at the GUI start instead of opening one.
        putenv(const_cast<char*>("DISPLAY="));
        unsetenv("WAYLAND_DISPLAY");
        // putenv replaces a name already set, so a test's entries win over the defaults above,
        // DISPLAY included. It keeps the pointer, and these strings live until execv.
        for (const auto& kv : extra_env) putenv(const_cast<char*>(kv.c_str()));
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VANTREL_EXE));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VANTREL_EXE, argv.data());
        _exit(127);
    }
    // While the parent held a write end, the pipes would never report their end, even with the
    // child gone.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult run;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (poll(fds, 2, 60000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            // A closed, drained pipe may report POLLHUP alone; read then returns 0 and the stream
            // is retired. poll skips an entry whose descriptor is -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
                if (i == 1 && on_stderr) on_stderr(pid, run.err);
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (home) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    // A child killed by signal 9 gives 137. A failed chdir shows as 126, a failed exec as 127.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace vantrel::e2e
