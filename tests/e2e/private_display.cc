#include "private_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vantrel::e2e {

namespace fs = std::filesystem;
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
    // A free display number well away from the ones test runners pick.
    for (int n = 150 + getpid() % 50; n < 400 && display_.empty(); n += 7) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        const std::string name = ":" + std::to_string(n);
        xvfb_ = spawn({"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, "");
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(100ms);
        if (!fs::exists(socket)) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
            xvfb_ = -1;
            continue;
        }
        display_ = name;
    }
    if (display_.empty()) return;
    wm_ = spawn({"openbox"}, display_);
    std::this_thread::sleep_for(500ms);  // the window manager takes the screen
}

PrivateDisplay::~PrivateDisplay() {
    for (pid_t p : {wm_, xvfb_}) {
        if (p <= 0) continue;
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
}

}  // namespace vantrel::e2e
