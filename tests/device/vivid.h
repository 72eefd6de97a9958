#pragma once
// The device VM's vivid camera, unplugged from inside a test.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string_view>

namespace vantrel::testing {

// Sets one of vivid's controls, found by its name; false when it has none.
inline bool set_vivid_control(std::string_view name, int value) {
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool done = false;
    while (::ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
        if (std::string_view(reinterpret_cast<const char*>(q.name)) == name) {
            v4l2_control c{q.id, value};
            done = ::ioctl(fd, VIDIOC_S_CTRL, &c) == 0;
            break;
        }
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    return done;
}

// Switches vivid to its input of this name ("TV 0", "Webcam 0", ...); false
// when it has none or the device is streaming.
inline bool select_vivid_input(std::string_view name) {
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = false;
    v4l2_input input{};
    for (input.index = 0; ::ioctl(fd, VIDIOC_ENUMINPUT, &input) == 0; ++input.index) {
        if (std::string_view(reinterpret_cast<const char*>(input.name)) == name) {
            int index = int(input.index);
            done = ::ioctl(fd, VIDIOC_S_INPUT, &index) == 0;
            break;
        }
    }
    ::close(fd);
    return done;
}

// Sets a menu control of vivid to the item with this name; false when
// there is no such control or item.
inline bool set_vivid_menu_control(std::string_view name, std::string_view item) {
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool done = false;
    while (!done && ::ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
        if (std::string_view(reinterpret_cast<const char*>(q.name)) == name &&
            q.type == V4L2_CTRL_TYPE_MENU) {
            for (int i = q.minimum; i <= q.maximum; ++i) {
                v4l2_querymenu m{};
                m.id = q.id;
                m.index = uint32_t(i);
                if (::ioctl(fd, VIDIOC_QUERYMENU, &m) != 0 ||
                    std::string_view(reinterpret_cast<const char*>(m.name)) != item)
                    continue;
                v4l2_control c{q.id, i};
                done = ::ioctl(fd, VIDIOC_S_CTRL, &c) == 0;
                break;
            }
            break;
        }
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    return done;
}

// vivid's "Disconnect" control unregisters the node as if the camera were unplugged.
inline bool disconnect_vivid() {
    return set_vivid_control("Disconnect", 1);
}

}  // namespace vantrel::testing
