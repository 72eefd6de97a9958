#pragma once
// Camera capture targets: the text key that names a camera in a show, a
// template and the LIVE list, its checks, and the stable V4L2 names udev keeps
// under /dev/v4l (by-id after the device, by-path after its port) that make a
// key survive re-plugging. The roots of /dev and sysfs can be moved so the
// by-id rules are tested without USB hardware.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vantrel::media::live::camera {

namespace fs = std::filesystem;

struct CameraCaptureTarget {
    enum class Kind : uint8_t { PipeWire, V4l2, PipeWireDmabuf };
    Kind kind = Kind::PipeWire;
    std::string text;  // PipeWire identity or V4L2 device path

    static CameraCaptureTarget parse(std::string_view key);
    bool operator==(const CameraCaptureTarget&) const = default;
};

// Where the stable links, the device nodes and the video4linux class live.
struct V4l2Roots {
    fs::path dev = "/dev";
    fs::path v4l = "/dev/v4l";
    fs::path video4linux = "/sys/class/video4linux";
};

base::Result<CameraCaptureTarget> parse_non_empty_camera_target(std::string_view key,
                                                                const V4l2Roots& roots = {});
std::string pipewire_identity_target(std::string_view identity);

bool v4l2_resolved_device_is_video_node(const fs::path& path);
bool v4l2_stable_name_is_capture_node(std::string_view name);
std::optional<std::string> v4l2_camera_target_from_stable_path(const fs::path& link);

struct V4l2StableCameraLink {
    fs::path path;
    fs::path resolved;
    bool operator==(const V4l2StableCameraLink&) const = default;
};

// Links whose target is not a video node directly inside `dev_root` are left
// out: a name under /dev/v4l must not lead a capture anywhere else.
std::vector<V4l2StableCameraLink> read_v4l2_stable_camera_links(const fs::path& dir,
                                                                std::string_view label,
                                                                const fs::path& dev_root = "/dev");

struct V4l2StableTargetResolver {
    std::vector<V4l2StableCameraLink> by_id;
    std::vector<V4l2StableCameraLink> by_path;

    static V4l2StableTargetResolver from_system() { return from_roots({}); }
    static V4l2StableTargetResolver from_roots(const V4l2Roots& roots);
};

std::optional<std::string> v4l2_usb_identity(const fs::path& usb_device_dir);
std::optional<std::string> v4l2_stable_target_from_resolved_links(
    const fs::path& canonical_device, const std::vector<V4l2StableCameraLink>& by_id,
    const std::vector<V4l2StableCameraLink>& by_path);
std::string v4l2_target_for_device_path(const fs::path& path,
                                        const V4l2StableTargetResolver* resolver);

struct CameraTargetIdentity {
    std::optional<std::string> node_name;
    std::optional<std::string> object_serial;
    std::optional<std::string> device_path;
    bool operator==(const CameraTargetIdentity&) const = default;
};
using NodeNameCounts = std::map<std::string, size_t>;
std::optional<std::string> camera_target_object_from_identity(
    const CameraTargetIdentity& identity, const NodeNameCounts& counts,
    const V4l2StableTargetResolver* resolver);
void push_v4l2_targets_from_stable_links(const std::vector<V4l2StableCameraLink>& links,
                                         std::set<fs::path>& named, std::vector<std::string>& keys);

// The keys of the stable links when the device monitor finds nothing: each
// device once, by its unambiguous by-id link when it has one.
std::vector<std::string> v4l2_stable_fallback_targets(const V4l2StableTargetResolver& resolver);

bool camera_discovery_diagnostics_requested();

// ---- capture pipeline text ----

// For values placed between double quotes in a launch line.
std::string escape_gst_launch_string(std::string_view text);
// The key in double quotes with backslash escapes, as messages show it.
std::string quoted_target(std::string_view key);
base::Result<std::string> camera_launch_line(const CameraCaptureTarget& target,
                                             uint32_t converter_threads);
// The line that is parsed: the same elements with the source's value left
// empty. GStreamer's parser reads a backslash before a closing quote as an
// escape however many backslashes precede it, so no escaping keeps every
// target inside its quotes; the value is set on the element afterwards.
// Properties the source's plugin gained in later releases (pipewiresrc's
// on-disconnect) are set afterwards too, and only where the element has them:
// an older plugin would otherwise fail the whole line.
struct CameraPipelineLine {
    std::string line;
    const char* property = "";  // the source element's property for the value
    std::string value;
    std::vector<std::pair<const char*, const char*>> if_supported;
};
// `raw_known`: the mode is known to be raw video before the start, so no
// decoder is put in (a decoder linked once data flows makes pipewiresrc
// renegotiate its stream, after which a node served by GStreamer's
// pipewiresink sends nothing more).
base::Result<CameraPipelineLine> camera_pipeline_line(const CameraCaptureTarget& target,
                                                      uint32_t converter_threads,
                                                      bool raw_known = false);
bool camera_bus_error_is_no_sender(std::string_view detail);

inline constexpr const char* CAMERA_DMABUF_REFUSED =
    "camera PipeWire DMA-BUF targets must be opened through the DMA-BUF receiver";

}  // namespace vantrel::media::live::camera
