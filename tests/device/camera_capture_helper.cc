// Test programs start the camera capture helper from the build folder, not
// from beside themselves as the program does.
#include "media/live/camera/camera_process.h"

namespace {
const bool kHelperFromTheBuild = [] {
    vantrel::media::live::camera::set_camera_capture_helper(VANTREL_BINARY_DIR
                                                            "/bin/vantrel-camera-capture");
    return true;
}();
}  // namespace
