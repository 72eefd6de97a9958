// vantrel-camera-capture: one camera's capture pipeline, started by the
// program for a layer that plays the camera, on the socket the program hands
// it. Not a command for people: its arguments are the program's.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "media/live/camera/camera_process.h"

int main(int argc, char** argv) {
    // Ends with the program, however the program ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::optional<int> fd;
    std::optional<pid_t> parent;
    std::optional<std::string> target, launch;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--socket-fd") {
            fd = std::atoi(value);
        } else if (key == "--parent-pid") {
            parent = pid_t(std::atol(value));
        } else if (key == "--target") {
            target = value;
        } else if (key == "--launch") {
            launch = value;
        } else {
            std::fprintf(stderr, "vantrel-camera-capture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (argc % 2 != 1 || !fd || *fd < 3 || !parent || !target) {
        std::fprintf(stderr, "vantrel-camera-capture is started by vantrel, not by hand\n");
        return 2;
    }
    // The program may have ended before the death signal was armed.
    if (::getppid() != *parent) return 3;
    // Nothing of the program's but the socket: no lock, socket or device it
    // holds stays open in here.
    if (*fd != 3) return 2;
    ::close_range(4, ~0U, 0);
    return vantrel::media::live::camera::run_camera_capture_process(*fd, *target, launch);
}
