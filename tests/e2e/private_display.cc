/*
 * Runs an Xvfb server and an openbox window manager as child processes for the lifetime of one
 * object. Order matters in the constructor: the server reports its number through a pipe, display_
 * is built from it, and only then can openbox and the xprop probe connect. If the server never
 * reports, display_ stays empty. spawn returns without waiting, leaving its caller to reap the
 * pid, while command_output blocks until the command closes its output.
 */
#include "private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantrel::e2e {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::string& display) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    return pid;
}

std::string command_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

PrivateDisplay::PrivateDisplay() {
    // Xvfb picks a free display itself and names it on a pipe once it takes
    // connections, so parallel tests never race for a number.
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    xvfb_ = fork();
    if (xvfb_ == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early gives end-of-file at once
    // instead of using up the 20-second poll.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Declared outside the loop because its last value tells a complete number from a cut-off one:
    // "99\n" yields "99" and leaves the newline here.
    char c = 0;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty() || c != '\n') {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        xvfb_ = -1;
        return;
    }
    display_ = ":" + number;
    // The window manager owns the screen once it advertises what it supports;
    // one that failed to start is started again.
    const std::string check = env() + "xprop -root _NET_SUPPORTED 2>/dev/null";
    for (int start = 0; start < 3; ++start) {
        wm_ = spawn({"openbox", "--sm-disable"}, display_);
        // 200 rounds of 50 ms allow about ten seconds per start, plus the time xprop takes.
        for (int i = 0; i < 200; ++i) {
            if (command_output(check).find("_NET_ACTIVE_WINDOW") != std::string::npos) return;
            if (waitpid(wm_, nullptr, WNOHANG) == wm_) break;
            std::this_thread::sleep_for(50ms);
        }
        kill(wm_, SIGTERM);
        waitpid(wm_, nullptr, 0);
        wm_ = -1;
    }
}

PrivateDisplay::~PrivateDisplay() {
    for (pid_t p : {wm_, xvfb_}) {
        if (p <= 0) continue;
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
}

}  // namespace vantrel::e2e
