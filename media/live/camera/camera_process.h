#pragma once
// Camera capture in a process of its own. GStreamer's capture code, the
// drivers and PipeWire run in `vantrel-camera-capture`; a fault in any of them
// ends that process and the layers on its camera, never the show. The helper
// writes each frame's rows once into a ring of sealed memfds it shares with
// the program, and sends the slot's number on a Unix socket; the program's
// frames are those same pages, handed back to the helper when the last holder
// lets go. The program never waits on the helper: it reads the socket with a
// time-out, and a helper that stops sending is ended like a stalled camera.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "media/live/camera/camera_capture.h"

namespace vantrel::media::live::camera {

inline constexpr const char* CAMERA_CAPTURE_HELPER = "vantrel-camera-capture";
// Frames the program may hold at once before the helper skips samples.
inline constexpr uint32_t CAMERA_PROCESS_SLOTS = 6;

// The helper the program starts: the one beside the running executable, unless
// a test program named another.
std::filesystem::path camera_capture_helper();
void set_camera_capture_helper(std::filesystem::path helper);

// Starts the helper for `target` and waits for its pipeline to start, until
// it answers, ends, or `cancel` is raised (the helper is then killed).
// `launch_override` replaces the launch line, as for the in-process source.
base::Result<std::unique_ptr<CameraFrameSource>> open_camera_process(
    const std::filesystem::path& helper, const std::string& target, const std::atomic<bool>& cancel,
    const std::optional<std::string>& launch_override = std::nullopt);

// The helper's side, on the socket it was given: open the target, then send
// frames until the pipeline ends or the program closes the socket. Returns
// the process's exit status.
int run_camera_capture_process(int socket_fd, const std::string& target,
                               const std::optional<std::string>& launch_override);

// How a child's wait status reads in a log line: "exited with status 1",
// "was killed by signal 11 (SIGSEGV)".
std::string describe_wait_status(int status);

}  // namespace vantrel::media::live::camera
