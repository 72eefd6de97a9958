/*
 * Parses, checks and builds camera target strings, and turns a checked target into GStreamer
 * pipeline text. Free text becomes a kind plus a value; V4L2 paths must then be a video node or a
 * capture link. The link readers pair each usable link with the node it resolves to, and the
 * resolver uses those pairs to swap a changeable /dev/videoN for a lasting name. Discovery builds
 * its keys from the same helpers, so what it lists parses back here. Path checks on the target
 * text don't touch the disk; the resolver does.
 */
#include "media/live/camera/camera_target.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/debug_format.h"
#include "base/log.h"
#include "base/text_checks.h"

namespace vantrel::media::live::camera {
namespace {

constexpr const char* kLinuxTarget = "vantrel_media::video::camera::linux";
constexpr std::string_view kDmabufPrefix = "pipewire-dmabuf:";
constexpr std::string_view kPipeWirePrefix = "pipewire:";
constexpr std::string_view kV4l2Prefix = "v4l2:";
constexpr std::string_view kDevPrefix = "/dev/";

std::string trimmed(std::string_view s) {
    return std::string(base::text::trim_whitespace(s));
}

// Component-wise: `path` lies below `dir` and climbs nowhere on the way.
bool lies_under(const fs::path& path, const fs::path& dir) {
    // Whole components are compared, so /dev/v4l/by-idx/cam is not below /dev/v4l/by-id although
    // the text starts alike. The directory itself fails, as do ".." steps and a trailing slash,
    // which yields an empty component.
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (p == path.end() || *p != *d) return false;
    }
    if (p == path.end()) return false;
    for (; p != path.end(); ++p) {
        if (*p == ".." || *p == "." || p->empty()) return false;
    }
    return true;
}

std::optional<std::string> read_trimmed(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // Tests for a read error alone: an empty file is a valid answer and gives an empty string, not
    // nullopt.
    if (in.bad()) return std::nullopt;
    return trimmed(ss.str());
}

std::optional<fs::path> canonical_or_none(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

std::optional<std::string> first_stable_key(const fs::path& device,
                                            const std::vector<V4l2StableCameraLink>& links) {
    std::vector<std::string> keys;
    for (const auto& l : links) {
        if (!v4l2_resolved_device_is_video_node(l.resolved) || l.resolved != device) continue;
        if (auto k = v4l2_camera_target_from_stable_path(l.path)) keys.push_back(std::move(*k));
    }
    if (keys.empty()) return std::nullopt;
    // The smallest key in text order, so that a device with several links gets the same name
    // whatever order the directory was read in.
    return *std::min_element(keys.begin(), keys.end());
}

}  // namespace

// Accepts any text and leaves checking to parse_non_empty_camera_target. " v4l2: /dev/video2 "
// gives V4l2 with "/dev/video2", a bare "/dev/video2" gives the same, and text without a known
// prefix, such as "57", is taken as a PipeWire target.
CameraCaptureTarget CameraCaptureTarget::parse(std::string_view key) {
    const std::string_view t = base::text::trim_whitespace(key);
    if (t.starts_with(kDmabufPrefix))
        return {Kind::PipeWireDmabuf, trimmed(t.substr(kDmabufPrefix.size()))};
    if (t.starts_with(kPipeWirePrefix))
        return {Kind::PipeWire, trimmed(t.substr(kPipeWirePrefix.size()))};
    if (t.starts_with(kV4l2Prefix)) return {Kind::V4l2, trimmed(t.substr(kV4l2Prefix.size()))};
    if (t.starts_with(kDevPrefix)) return {Kind::V4l2, std::string(t)};
    return {Kind::PipeWire, std::string(t)};
}

base::Result<CameraCaptureTarget> parse_non_empty_camera_target(std::string_view key,
                                                                const V4l2Roots& roots) {
    auto t = CameraCaptureTarget::parse(key);
    switch (t.kind) {
        case CameraCaptureTarget::Kind::PipeWire:
            if (t.text.empty()) return base::fail("camera PipeWire target is empty");
            return t;
        case CameraCaptureTarget::Kind::PipeWireDmabuf:
            if (t.text.empty()) return base::fail("camera PipeWire DMA-BUF target is empty");
            return t;
        case CameraCaptureTarget::Kind::V4l2:
            break;
    }
    if (t.text.empty()) return base::fail("camera V4L2 device path is empty");
    // Judged by the text alone, so a link passes on its own name here; where it leads is checked
    // by camera_registry_key_and_target.
    const fs::path p(t.text);
    const std::string name = p.filename().string();
    // The parent must equal the device root exactly, which rules out subdirectories and detours
    // such as /dev/../tmp/video0.
    const bool node = p.parent_path() == roots.dev && v4l2_resolved_device_is_video_node(p);
    const bool link =
        (lies_under(p, roots.v4l / "by-id") || lies_under(p, roots.v4l / "by-path")) &&
        base::text::is_valid_utf8(name) && v4l2_stable_name_is_capture_node(name);
    if (!node && !link)
        return base::fail("camera V4L2 device path must be /dev/videoN or a /dev/v4l capture link");
    return t;
}

std::string pipewire_identity_target(std::string_view identity) {
    // The test is whether the name would parse back as PipeWire. A node called "v4l2:cam" would
    // not, so it becomes "pipewire:v4l2:cam", from which parse strips just the first prefix.
    if (CameraCaptureTarget::parse(identity).kind == CameraCaptureTarget::Kind::PipeWire)
        return std::string(identity);
    return fmt::format("pipewire:{}", base::text::trim_whitespace(identity));
}

// Looks at the file name and not at the device, so callers that care must resolve links first and
// check the parent directory themselves.
bool v4l2_resolved_device_is_video_node(const fs::path& path) {
    const std::string name = path.filename().string();
    // Five letters plus at least one digit make the minimum of 6: "video" fails, "video0" passes,
    // and "video0a" falls to the digit check below.
    if (!base::text::is_valid_utf8(name) || name.size() < 6 || !name.starts_with("video"))
        return false;
    return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One camera can expose several nodes, and index 0 is taken as the one that captures.
// "usb-cam-video-index0" passes, "-video-index1" and "-video-index10" don't, and a name without an
// index is accepted.
bool v4l2_stable_name_is_capture_node(std::string_view name) {
    if (name.find("media-index") != std::string_view::npos) return false;
    const auto at = name.rfind("video-index");
    if (at == std::string_view::npos) return true;
    return name.substr(at + std::string_view("video-index").size()) == "0";
}

std::optional<std::string> v4l2_camera_target_from_stable_path(const fs::path& link) {
    const std::string name = link.filename().string();
    if (!base::text::is_valid_utf8(name) || !v4l2_stable_name_is_capture_node(name))
        return std::nullopt;
    // The directory part is checked as well, since the full path goes into the key.
    if (!base::text::is_valid_utf8(link.native())) return std::nullopt;
    return fmt::format("v4l2:{}", link.native());
}

std::vector<V4l2StableCameraLink> read_v4l2_stable_camera_links(const fs::path& dir,
                                                                std::string_view label,
                                                                const fs::path& dev_root) {
    std::vector<V4l2StableCameraLink> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing directory is normal on a machine without such links, so it yields an empty list
    // and is logged just when diagnostics are asked for.
    if (ec) {
        if (camera_discovery_diagnostics_requested()) {
            VLOG_INFO(kLinuxTarget, "camera v4l2 {} fallback unavailable at {}: {}", label,
                      dir.string(), ec.message());
        }
        return out;
    }
    // The root is resolved like the links, so the comparison still holds if the root is itself a
    // symlink. If it can't be resolved, no link is accepted.
    const auto dev = canonical_or_none(dev_root);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!v4l2_camera_target_from_stable_path(path)) continue;
        auto resolved = canonical_or_none(path);
        // A dangling link, as when a camera is pulled out during the scan, is passed over without
        // ending the scan.
        if (!resolved) continue;
        if (!dev || resolved->parent_path() != *dev) {
            VLOG_DEBUG(kLinuxTarget, "camera v4l2 {} link {} leads outside {}; skipped", label,
                       path.string(), dev_root.string());
            continue;
        }
        out.push_back({path, std::move(*resolved)});
    }
    return out;
}

std::optional<std::string> v4l2_usb_identity(const fs::path& usb_device_dir) {
    auto vendor = read_trimmed(usb_device_dir / "idVendor");
    auto product = read_trimmed(usb_device_dir / "idProduct");
    if (!vendor || !product) return std::nullopt;
    // The serial may be missing. Two such cameras of one model then share an identity like
    // "1234:5678:", which is the clash from_roots looks for.
    auto serial = read_trimmed(usb_device_dir / "serial");
    return fmt::format("{}:{}:{}", *vendor, *product, serial.value_or(""));
}

// Drops by-id links that can't tell two cameras apart. Nodes video0 and video2 that both read
// "1234:5678:" give that identity a count of 2, so neither keeps its by-id link and both fall back
// to by-path, which names the port.
V4l2StableTargetResolver V4l2StableTargetResolver::from_roots(const V4l2Roots& roots) {
    V4l2StableTargetResolver r;
    r.by_path = read_v4l2_stable_camera_links(roots.v4l / "by-path", "by-path", roots.dev);
    auto by_id = read_v4l2_stable_camera_links(roots.v4l / "by-id", "by-id", roots.dev);
    std::map<fs::path, std::string> identity_of;
    std::set<fs::path> visited;
    auto visit = [&](const V4l2StableCameraLink& l) {
        // Nodes are visited once however many links lead to them; otherwise a camera with both a
        // by-id and a by-path link would be looked up twice.
        if (!visited.insert(l.resolved).second) return;
        const fs::path name = l.resolved.filename();
        if (name.empty()) return;
        auto device = canonical_or_none(roots.video4linux / name / "device");
        if (!device) return;
        // The "device" entry resolves to the USB interface, and the vendor, product and serial
        // files lie one directory above it.
        if (auto id = v4l2_usb_identity(device->parent_path())) identity_of[l.resolved] = *id;
    };
    for (const auto& l : by_id) visit(l);
    // The by-path links are visited too, because a twin camera may have no by-id link of its own:
    // identical names leave room for just one.
    for (const auto& l : r.by_path) visit(l);
    std::map<std::string, size_t> count;
    for (const auto& [path, id] : identity_of) ++count[id];
    for (auto& l : by_id) {
        auto id = identity_of.find(l.resolved);
        // A node without a readable USB identity keeps its link, as nothing shows that it clashes.
        if (id == identity_of.end() || count[id->second] == 1) r.by_id.push_back(std::move(l));
    }
    return r;
}

std::optional<std::string> v4l2_stable_target_from_resolved_links(
    const fs::path& canonical_device, const std::vector<V4l2StableCameraLink>& by_id,
    const std::vector<V4l2StableCameraLink>& by_path) {
    // By-id comes first because it follows the camera to another port, while by-path names the
    // port it is plugged into.
    if (auto k = first_stable_key(canonical_device, by_id)) return k;
    return first_stable_key(canonical_device, by_path);
}

std::string v4l2_target_for_device_path(const fs::path& path,
                                        const V4l2StableTargetResolver* resolver) {
    if (resolver) {
        // The links are stored with resolved nodes, so the path must be resolved before it can
        // match. One that can't be resolved is compared as given and normally ends up as plain
        // "v4l2:" plus the path.
        const fs::path canonical = canonical_or_none(path).value_or(path);
        if (auto k = v4l2_stable_target_from_resolved_links(canonical, resolver->by_id,
                                                            resolver->by_path))
            return *k;
    }
    return fmt::format("v4l2:{}", path.native());
}

std::optional<std::string> camera_target_object_from_identity(
    const CameraTargetIdentity& identity, const NodeNameCounts& counts,
    const V4l2StableTargetResolver* resolver) {
    // A node name is used when exactly one node bears it; with two cameras of the same name it
    // could open the wrong one, so the device path is tried next.
    if (identity.node_name) {
        auto c = counts.find(*identity.node_name);
        if (c != counts.end() && c->second == 1)
            return pipewire_identity_target(*identity.node_name);
    }
    if (identity.device_path && identity.device_path->size() > 4 &&
        identity.device_path->starts_with(kDevPrefix)) {
        return v4l2_target_for_device_path(*identity.device_path, resolver);
    }
    // Last resort, returned without a prefix: parse reads a bare serial such as "57" as a PipeWire
    // target.
    if (identity.object_serial) return *identity.object_serial;
    return std::nullopt;
}

void push_v4l2_targets_from_stable_links(const std::vector<V4l2StableCameraLink>& links,
                                         std::set<fs::path>& named,
                                         std::vector<std::string>& keys) {
    // Sorted on a copy so that, of several links to one device, the first in path order names it
    // on each run.
    auto sorted = links;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    for (const auto& l : sorted) {
        if (!v4l2_resolved_device_is_video_node(l.resolved)) continue;
        auto key = v4l2_camera_target_from_stable_path(l.path);
        if (!key) continue;
        // The device is marked after its key was made, so a link with no usable key doesn't block
        // a later one. `named` carries over between calls.
        if (named.insert(l.resolved).second) keys.push_back(std::move(*key));
    }
}

std::vector<std::string> v4l2_stable_fallback_targets(const V4l2StableTargetResolver& resolver) {
    std::vector<std::string> keys;
    std::set<fs::path> named;
    // This order matters: a device named by its by-id link is already in `named` when the by-path
    // links come, and so is listed once.
    push_v4l2_targets_from_stable_links(resolver.by_id, named, keys);
    push_v4l2_targets_from_stable_links(resolver.by_path, named, keys);
    return keys;
}

bool camera_discovery_diagnostics_requested() {
    const char* v = std::getenv("VANTREL_CAMERA_DISCOVERY_DIAGNOSTICS");
    if (!v || !base::text::is_valid_utf8(v)) return false;
    // Case and surrounding blanks don't matter, so " Yes " turns diagnostics on; an unset variable
    // or another word leaves them off.
    const std::string s = base::text::ascii_lower(base::text::trim_whitespace(v));
    return s == "1" || s == "on" || s == "yes" || s == "true";
}

// Makes text fit between double quotes in a launch line: a"b becomes a\"b, and a backslash is
// doubled. A NUL is dropped, since GStreamer takes the line as a C string and would stop reading
// there.
std::string escape_gst_launch_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0') continue;
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string quoted_target(std::string_view key) {
    return base::debug_str(key);
}

namespace {
std::string launch_text(CameraCaptureTarget::Kind kind, std::string_view value,
                        uint32_t converter_threads, bool on_disconnect, bool decoder = true) {
    // Small on purpose: live video wants the newest frame, and deeper buffers would add delay
    // whenever the converter falls behind.
    constexpr uint32_t kQueueBuffers = 2, kSinkBuffers = 2;
    // Zero switches off the byte and time limits, leaving the buffer count in charge.
    // leaky=downstream throws out the oldest buffer when full, so a slow converter doesn't hold up
    // the camera.
    const std::string queue =
        fmt::format("queue max-size-buffers={} max-size-bytes=0 max-size-time=0 leaky=downstream",
                    kQueueBuffers);
    const std::string mode =
        "capsfilter name=mode caps=\"video/x-raw(memory:SystemMemory); image/jpeg\"";
    // `value` must already be escaped by the caller. Without `decoder` the line has no decodebin,
    // which suits a source known to send raw video. sync=false hands frames on without waiting for
    // their timestamps, and drop=true discards the oldest when the sink is full.
    const std::string tail = fmt::format(
        "{}videoconvert n-threads={} ! video/x-raw,format=RGBA ! appsink name=sink "
        "emit-signals=false sync=false max-buffers={} drop=true",
        decoder ? "decodebin ! " : "", converter_threads, kSinkBuffers);
    if (kind == CameraCaptureTarget::Kind::V4l2) {
        return fmt::format("v4l2src name=source device=\"{}\" do-timestamp=true ! {} ! {} ! {}",
                           value, queue, mode, tail);
    }
    // always-copy: a buffer pipewiresrc hands on otherwise points into
    // PipeWire's own memory, which it unmaps when the stream renegotiates
    // (decodebin linking late asks for that) while the queue still holds such
    // buffers; the converter then reads unmapped pages and the whole process
    // dies. A copy per frame keeps every buffer ours.
    return fmt::format(
        "pipewiresrc name=source target-object=\"{}\" client-name=\"{}\" "
        "do-timestamp=true always-copy=true{} ! {} ! {} ! {}",
        value, escape_gst_launch_string("Vantrel Camera"),
        on_disconnect ? " on-disconnect=none" : "", queue, mode, tail);
}
}  // namespace

base::Result<std::string> camera_launch_line(const CameraCaptureTarget& target,
                                             uint32_t converter_threads) {
    if (target.kind == CameraCaptureTarget::Kind::PipeWireDmabuf)
        return base::fail(CAMERA_DMABUF_REFUSED);
    return launch_text(target.kind, escape_gst_launch_string(target.text), converter_threads, true);
}

// Builds the line with an empty target and returns the value beside it, with the name of the
// property it belongs to. The value therefore needs no quoting and just loses its NULs.
base::Result<CameraPipelineLine> camera_pipeline_line(const CameraCaptureTarget& target,
                                                      uint32_t converter_threads, bool raw_known) {
    if (target.kind == CameraCaptureTarget::Kind::PipeWireDmabuf)
        return base::fail(CAMERA_DMABUF_REFUSED);
    std::string value = target.text;
    std::erase(value, '\0');
    const bool v4l2 = target.kind == CameraCaptureTarget::Kind::V4l2;
    CameraPipelineLine line{launch_text(target.kind, "", converter_threads, false, !raw_known),
                            v4l2 ? "device" : "target-object",
                            std::move(value),
                            {}};
    // Kept out of the text because a launch line naming a property the element lacks fails to
    // parse.
    if (!v4l2) line.if_supported = {{"on-disconnect", "none"}};
    return line;
}

bool camera_bus_error_is_no_sender(std::string_view detail) {
    // Lowered once here, so the phrases below must be written in lower case to match. They are
    // sought anywhere in the text: "Device '/dev/video0' is busy" matches on its last word, so a
    // camera held by another program counts as having no sender.
    const std::string d = base::text::ascii_lower(detail);
    for (std::string_view phrase :
         {"target not found", "pipewire link to remote node was destroyed", "no such device",
          "no such file or directory", "cannot identify device", "busy"}) {
        if (d.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vantrel::media::live::camera
