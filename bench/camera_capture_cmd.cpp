// camera_capture: what capturing a camera in its own process costs against
// capturing it in the program's. Both sides play the same live test source
// (1920x1080 at 30/1 by default) through the camera registry and its capture
// loop for the same span, rounds interleaved; each round reports the frames
// that reached the layer and the CPU time of the program and of its capture
// process from the first frame on (start-up left out), and the medians of
// both sides close the run.
//
//   camera_capture [--seconds S] [--rounds N] [--width W] [--height H] [--fps F]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media/live/camera/camera_process.h"
#include "media/live/camera/camera_receiver.h"
#include "media/live/camera/testing/capture_process.h"

namespace cam = vantrel::media::live::camera;

namespace {

double cpu_seconds(int who) {
    rusage r{};
    ::getrusage(who, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The CPU time of the capture processes this program runs now.
double children_cpu_seconds() {
    double total = 0;
    for (pid_t pid : cam::testing::capture_children()) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        // Fields 3 to 13, then utime (14) and stime (15).
        for (int i = 3; i <= 13; ++i) fields >> f;
        fields >> utime >> stime;
        total += double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    int rounds = 3, width = 1920, height = 1080, fps = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view k = argv[i];
        if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (k == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (k == "--width")
            width = std::atoi(argv[i + 1]);
        else if (k == "--height")
            height = std::atoi(argv[i + 1]);
        else if (k == "--fps")
            fps = std::atoi(argv[i + 1]);
    }
    const auto helper = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                        "bin" / cam::CAMERA_CAPTURE_HELPER;
    const std::string line =
        "videotestsrc name=source is-live=true pattern=ball ! video/x-raw,width=" +
        std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=" + std::to_string(fps) +
        "/1 ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink "
        "emit-signals=false sync=false max-buffers=2 drop=true";
    const cam::CameraSourceOpener in_program = [&](const std::string& target,
                                                   const std::atomic<bool>& cancel) {
        auto s = cam::GstreamerCameraFrameSource::open_target(target, cancel, line);
        if (!s)
            return vantrel::base::Result<std::unique_ptr<cam::CameraFrameSource>>(
                std::unexpected(s.error()));
        return vantrel::base::Result<std::unique_ptr<cam::CameraFrameSource>>(std::move(*s));
    };
    const cam::CameraSourceOpener in_helper = [&](const std::string& target,
                                                  const std::atomic<bool>& cancel) {
        return cam::open_camera_process(helper, target, cancel, line);
    };
    std::vector<double> fps_of[2], cpu_of[2];
    const char* names[2] = {"in the program", "in its process"};
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            double cpu = 0;
            uint64_t first = 0, last = 0;
            {
                cam::CameraReceiverRegistry registry(side == 0 ? in_program : in_helper);
                auto rx = registry.connect_target_receiver("/dev/video7");
                if (!rx) {
                    std::fprintf(stderr, "connect failed: %s\n", rx.error().alternate().c_str());
                    return 1;
                }
                // Counted from the first frame, so start-up is left out.
                while (!(*rx)->latest_frame())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                first = (*rx)->latest_frame()->pts.as_nanos_u64();
                const double self0 = cpu_seconds(RUSAGE_SELF), children0 = children_cpu_seconds();
                const auto end =
                    std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                while (std::chrono::steady_clock::now() < end) {
                    // As a layer does, frame by frame.
                    (void)(*rx)->poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                }
                last = (*rx)->latest_frame()->pts.as_nanos_u64();
                cpu = (cpu_seconds(RUSAGE_SELF) - self0) + (children_cpu_seconds() - children0);
            }
            const double frames = double(last - first);
            fps_of[side].push_back(frames / seconds);
            cpu_of[side].push_back(frames > 0 ? cpu * 1000 / frames : 0);
            std::printf("round %d %-15s %6.1f frames/s %7.2f ms CPU a frame\n", r + 1, names[side],
                        frames / seconds, frames > 0 ? cpu * 1000 / frames : 0.0);
        }
    }
    for (int side = 0; side < 2; ++side)
        std::printf("median %-15s %6.1f frames/s %7.2f ms CPU a frame\n", names[side],
                    median(fps_of[side]), median(cpu_of[side]));
    return 0;
}
