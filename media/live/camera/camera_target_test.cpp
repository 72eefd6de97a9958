/*
 * Runs the camera key functions over tables of inputs and expected results: parsing, key checks,
 * name rules, discovery keys, the diagnostics switch and launch text. The rules that depend on
 * udev links and USB attributes run against a temporary directory tree, which a fixture builds and
 * hands to the resolver as its roots. That tree must be complete before the resolver is made,
 * because the fallback keys and device lookups work from the link lists it read. The table loops
 * stream their input into the expectation, so a failing row names itself.
 */
#include "media/live/camera/camera_target.h"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

namespace vantrel::media::live::camera {
namespace {

using Kind = CameraCaptureTarget::Kind;

// Whitespace goes both around the key and after the prefix, so "  v4l2:  /dev/video0 \n" gives
// "/dev/video0". Prefixes are case-sensitive and one is taken off at most: "V4L2:/dev/video0"
// stays a whole PipeWire identity, and "pipewire:v4l2:x" leaves "v4l2:x". An empty text still
// parses; refusing it is left to the checking function.
TEST(CameraTarget, ParsesEveryKeyForm) {
    struct Case {
        const char* key;
        Kind kind;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"  v4l2:  /dev/video0 \n", Kind::V4l2, "/dev/video0"},
        {"/dev/video0", Kind::V4l2, "/dev/video0"},
        {"42", Kind::PipeWire, "42"},
        {"pipewire:42", Kind::PipeWire, "42"},
        {"pipewire-dmabuf:", Kind::PipeWireDmabuf, ""},
        {"pipewire-dmabuf: 7 ", Kind::PipeWireDmabuf, "7"},
        {"alsa_input.usb-cam", Kind::PipeWire, "alsa_input.usb-cam"},
        {"V4L2:/dev/video0", Kind::PipeWire, "V4L2:/dev/video0"},
        {"pipewire:v4l2:x", Kind::PipeWire, "v4l2:x"},
    };
    for (const auto& c : cases) {
        const auto t = CameraCaptureTarget::parse(c.key);
        EXPECT_EQ(t.kind, c.kind) << c.key;
        EXPECT_EQ(t.text, c.text) << c.key;
    }
}

TEST(CameraTarget, ChecksKeysWithoutTouchingTheDisk) {
    // One message covers each badly formed device path below; an empty path has its own.
    const std::string bad_path =
        "camera V4L2 device path must be /dev/videoN or a /dev/v4l capture link";
    // An empty expected string means the key is accepted. Acceptance goes by the form of the path:
    // a link name holding quotes, spaces and semicolons passes, while "..", a second index such as
    // video-index1 or a folder other than /dev and /dev/v4l does not. A link name without an index
    // passes too.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"v4l2:/dev/video0", ""},
        {"/dev/video12", ""},
        {"v4l2:/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0", ""},
        {"v4l2:/dev/v4l/by-id/usb-Cam_Model_123-video-index0", ""},
        {"v4l2:/dev/v4l/by-id/usb-Cam_Model_123", ""},
        {"v4l2:/dev/v4l/by-id/usb-\"; rm -rf ~; echo \"-video-index0", ""},
        {"pipewire:", "camera PipeWire target is empty"},
        {"   ", "camera PipeWire target is empty"},
        {"pipewire-dmabuf:", "camera PipeWire DMA-BUF target is empty"},
        {"v4l2:", "camera V4L2 device path is empty"},
        {"/dev/video", bad_path},
        {"/dev/videoX", bad_path},
        {"/dev/vbi0", bad_path},
        {"/dev/sda", bad_path},
        {"v4l2:/tmp/video0", bad_path},
        {"v4l2:/dev/snd/video0", bad_path},
        {"v4l2:/dev/v4l/by-id/usb-Cam-video-index1", bad_path},
        {"v4l2:/dev/v4l/by-path/usb-Cam-media-index0", bad_path},
        {"v4l2:/dev/v4l/by-id/../../../etc/passwd", bad_path},
        {"v4l2:/dev/v4l/by-id", bad_path},
    };
    for (const auto& [key, error] : cases) {
        const auto r = parse_non_empty_camera_target(key);
        if (error.empty()) {
            // The streamed r.error() is evaluated only when the expectation fails, which is when r
            // does hold an error.
            EXPECT_TRUE(r) << key << ": " << r.error().message();
        } else {
            // ASSERT leaves the test here if the key was accepted, since the next line reads an
            // error that would not exist.
            ASSERT_FALSE(r) << key;
            EXPECT_EQ(r.error().message(), error) << key;
        }
    }
}

// A node name needs digits right up to its end, so "/dev/video1a" is refused like "/dev/videoX".
TEST(CameraTarget, NamesNodesAndLinksAsUdevWritesThem) {
    for (auto [name, node] : std::vector<std::pair<const char*, bool>>{{"/dev/video0", true},
                                                                       {"/dev/video12", true},
                                                                       {"/dev/video", false},
                                                                       {"/dev/videoX", false},
                                                                       {"/dev/vbi0", false},
                                                                       {"/dev/video1a", false}}) {
        EXPECT_EQ(v4l2_resolved_device_is_video_node(name), node) << name;
    }
    // The end of a link name decides: "usb-video-index0-video-index2" is not a capture node though
    // it contains index0, and "usb-video-index1-video-index0" is one. A name with no index at all
    // counts as capture.
    for (auto [name, capture] :
         std::vector<std::pair<const char*, bool>>{{"usb-Cam-video-index0", true},
                                                   {"usb-Cam-video-index1", false},
                                                   {"usb-Cam-media-index0", false},
                                                   {"usb-Cam", true},
                                                   {"usb-video-index0-video-index2", false},
                                                   {"usb-video-index1-video-index0", true}}) {
        EXPECT_EQ(v4l2_stable_name_is_capture_node(name), capture) << name;
    }
    // An identity that would parse as a V4L2 key gets the "pipewire:" prefix, so parsing the
    // result yields a PipeWire target again. Names that already carry the prefix, or cannot be
    // mistaken, stay as they are.
    EXPECT_EQ(pipewire_identity_target("v4l2:/dev/video0"), "pipewire:v4l2:/dev/video0");
    EXPECT_EQ(pipewire_identity_target(" /dev/video0"), "pipewire:/dev/video0");
    EXPECT_EQ(pipewire_identity_target("pipewire:cam"), "pipewire:cam");
    EXPECT_EQ(pipewire_identity_target("node.cam"), "node.cam");
}

// A /dev and sysfs of our own: video nodes, udev's links and USB attributes.
struct FakeSystem {
    fs::path root;
    V4l2Roots roots;
    FakeSystem() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vantrel-v4l2-XXXXXX";
        root = ::mkdtemp(tmpl);
        // The link folder lies inside the fake device folder, as on a real system, so that a
        // relative target such as "../../video0" resolves from by-id to dev/video0.
        roots = {root / "dev", root / "dev/v4l", root / "sys/class/video4linux"};
        fs::create_directories(roots.v4l / "by-id");
        fs::create_directories(roots.v4l / "by-path");
        fs::create_directories(roots.video4linux);
    }
    ~FakeSystem() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A video node on a USB port with the given attributes (serial absent when empty).
    void camera(const std::string& node, const std::string& port, const std::string& vendor,
                const std::string& product, const std::string& serial) {
        // The node is an empty regular file, not a character device, so the resolver has to judge
        // it by its path and name.
        std::ofstream(roots.dev / node) << "";
        const fs::path usb = root / "sys/devices/usb1" / port;
        // Creates the port's directory along with the interface below it; the attribute files that
        // follow need it, as ofstream does not create directories.
        fs::create_directories(usb / (port + ":1.0"));
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        if (!serial.empty()) std::ofstream(usb / "serial") << serial << "\n";
        fs::create_directories(roots.video4linux / node);
        // As in sysfs, "device" leads to the USB interface (1-1:1.0), while idVendor, idProduct
        // and serial lie one level up, in the port's directory.
        fs::create_directory_symlink(usb / (port + ":1.0"), roots.video4linux / node / "device");
    }
    // A relative target counts from the link's own folder. The target need not exist, which lets a
    // test make a dangling link.
    void link(const std::string& kind, const std::string& name, const fs::path& target) {
        fs::create_symlink(target, roots.v4l / kind / name);
    }
    std::string key(const std::string& kind, const std::string& name) const {
        return "v4l2:" + (roots.v4l / kind / name).string();
    }
};

// video0 and video2 agree in vendor and product and have no serial, so a by-id name could move
// from one to the other and both are dropped. video4 shares their model but has serial ABC, and
// video6 is the sole camera of its model, so these two keep their by-id links.
TEST(CameraTarget, DropsAmbiguousUsbIdentitiesAndNamesThoseCamerasByPort) {
    FakeSystem sys;
    // Two identical cameras without a serial, one with its own serial, one alone of its model.
    sys.camera("video0", "1-1", "046d", "0825", "");
    sys.camera("video2", "1-2", "046d", "0825", "");
    sys.camera("video4", "1-3", "046d", "0825", "ABC");
    sys.camera("video6", "1-4", "1bcf", "2284", "");
    sys.link("by-id", "usb-Logi_C270-video-index0", "../../video0");
    sys.link("by-id", "usb-Logi_C270_2-video-index0", "../../video2");
    sys.link("by-id", "usb-Logi_C270_ABC-video-index0", "../../video4");
    sys.link("by-id", "usb-Other-video-index0", "../../video6");
    // A second link to video4 with index1, which must be left out although the device itself is
    // unambiguous.
    sys.link("by-id", "usb-Logi_C270_ABC-video-index1", "../../video4");
    for (auto [port, node] :
         {std::pair{"1-1", "video0"}, {"1-2", "video2"}, {"1-3", "video4"}, {"1-4", "video6"}}) {
        sys.link("by-path", std::string("usb-0:") + port + "-video-index0",
                 std::string("../../") + node);
    }
    // Links that lead outside the device folder, or nowhere, are never used.
    std::ofstream(sys.root / "video9") << "";
    sys.link("by-id", "usb-Escape-video-index0", sys.root / "video9");
    sys.link("by-id", "usb-Dangling-video-index0", "../../video8");

    const auto r = V4l2StableTargetResolver::from_roots(sys.roots);
    std::vector<std::string> ids;
    for (const auto& l : r.by_id) ids.push_back(l.path.filename());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"usb-Logi_C270_ABC-video-index0",
                                             "usb-Other-video-index0"}));
    // Ports tell identical cameras apart, so the by-path links of the four devices stay.
    EXPECT_EQ(r.by_path.size(), 4u);

    // The order counts here: by-id keys come first, then by-path keys for devices without one.
    // video4 and video6 are already named by id, so their by-path links add nothing.
    EXPECT_EQ(v4l2_stable_fallback_targets(r),
              (std::vector<std::string>{sys.key("by-id", "usb-Logi_C270_ABC-video-index0"),
                                        sys.key("by-id", "usb-Other-video-index0"),
                                        sys.key("by-path", "usb-0:1-1-video-index0"),
                                        sys.key("by-path", "usb-0:1-2-video-index0")}));
    // Any name of a device comes back as its stable key.
    EXPECT_EQ(v4l2_target_for_device_path(sys.roots.dev / "video2", &r),
              sys.key("by-path", "usb-0:1-2-video-index0"));
    EXPECT_EQ(
        v4l2_target_for_device_path(sys.roots.v4l / "by-id/usb-Logi_C270_ABC-video-index0", &r),
        sys.key("by-id", "usb-Logi_C270_ABC-video-index0"));
    // Without a resolver the node path just gets the prefix.
    EXPECT_EQ(v4l2_target_for_device_path("/dev/video0", nullptr), "v4l2:/dev/video0");
    // Swapping the two identical cameras between their ports swaps their keys.
    EXPECT_EQ(v4l2_stable_target_from_resolved_links(sys.roots.dev / "video0", r.by_id, r.by_path),
              sys.key("by-path", "usb-0:1-1-video-index0"));
}

TEST(CameraTarget, WithoutV4l2LinksDevicePathsKeepTheirNodeName) {
    FakeSystem sys;
    // Removes the link folder, so the resolver must turn missing directories into empty lists
    // rather than fail.
    fs::remove_all(sys.roots.v4l);
    const auto r = V4l2StableTargetResolver::from_roots(sys.roots);
    EXPECT_TRUE(r.by_id.empty());
    EXPECT_TRUE(r.by_path.empty());
    EXPECT_TRUE(v4l2_stable_fallback_targets(r).empty());
    EXPECT_EQ(v4l2_target_for_device_path("/dev/video3", &r), "v4l2:/dev/video3");
}

TEST(CameraTarget, KeysDiscoveredDevicesByUniqueNodeNameThenPathThenSerial) {
    // "shared" occurs twice, so it cannot identify a camera and the next choice is tried.
    const NodeNameCounts counts = {{"cam-a", 1}, {"shared", 2}, {"v4l2:/dev/video0", 1}};
    struct Case {
        CameraTargetIdentity id;
        std::optional<std::string> key;
    };
    // With "shared" the path /dev/video0 wins over serial 31; with "/dev", which is no video node,
    // serial 31 is used. If neither the path nor a serial helps, there is no key. A unique node
    // name that looks like a V4L2 key is returned with the PipeWire prefix.
    const std::vector<Case> cases = {
        {{"cam-a", "31", "/dev/video0"}, "cam-a"},
        {{"shared", "31", "/dev/video0"}, "v4l2:/dev/video0"},
        {{"shared", "31", "/dev"}, "31"},
        {{"shared", std::nullopt, "/sys/video0"}, std::nullopt},
        {{std::nullopt, "77", std::nullopt}, "77"},
        {{"v4l2:/dev/video0", std::nullopt, std::nullopt}, "pipewire:v4l2:/dev/video0"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camera_target_object_from_identity(c.id, counts, nullptr), c.key)
            << c.id.node_name.value_or("-");
    }
}

TEST(CameraTarget, DiagnosticsSwitchAcceptsOnlyTheNamedWords) {
    for (auto [value, on] : std::vector<std::pair<const char*, bool>>{{" YES ", true},
                                                                      {"1", true},
                                                                      {"On", true},
                                                                      {"true", true},
                                                                      {"0", false},
                                                                      {"off", false},
                                                                      {"", false},
                                                                      {"enabled", false}}) {
        ::setenv("VANTREL_CAMERA_DISCOVERY_DIAGNOSTICS", value, 1);
        // The variable changes on each pass, so the function must read it at the call and not keep
        // an earlier answer. " YES " shows that spaces and case are ignored.
        EXPECT_EQ(camera_discovery_diagnostics_requested(), on) << '"' << value << '"';
    }
    ::unsetenv("VANTREL_CAMERA_DISCOVERY_DIAGNOSTICS");
    EXPECT_FALSE(camera_discovery_diagnostics_requested());
}

TEST(CameraTarget, EscapesLaunchValuesAndClassifiesMissingCameras) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the embedded NUL, which a plain literal converted to
    // std::string would cut off; the NUL itself is dropped from the result. For \" the backslash
    // is doubled and the quote escaped, giving \\\". An exclamation mark stays as it is.
    for (auto [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"/dev/video0", "/dev/video0"},
                                                          {R"(a"b)", R"(a\"b)"},
                                                          {R"(a\b)", R"(a\\b)"},
                                                          {R"(\")", R"(\\\")"},
                                                          {"a\0b"s, "ab"},
                                                          {"x ! fakesink", "x ! fakesink"}}) {
        EXPECT_EQ(escape_gst_launch_string(in), out) << in;
    }
    const auto line = camera_launch_line({Kind::V4l2, "/dev/video0"}, 3);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "v4l2src name=source device=\"/dev/video0\" do-timestamp=true ! queue "
              "max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! capsfilter "
              "name=mode caps=\"video/x-raw(memory:SystemMemory); image/jpeg\" ! decodebin ! "
              "videoconvert n-threads=3 ! video/x-raw,format=RGBA ! appsink name=sink "
              "emit-signals=false sync=false max-buffers=2 drop=true");
    // The quote inside the identity must arrive escaped, or it would end the target-object value
    // early.
    const auto pipewire = camera_launch_line({Kind::PipeWire, R"(cam"1)"}, 2);
    ASSERT_TRUE(pipewire);
    EXPECT_EQ(*pipewire,
              "pipewiresrc name=source target-object=\"cam\\\"1\" client-name=\"Vantrel Camera\" "
              "do-timestamp=true always-copy=true on-disconnect=none ! queue max-size-buffers=2 "
              "max-size-bytes=0 max-size-time=0 leaky=downstream ! capsfilter name=mode "
              "caps=\"video/x-raw(memory:SystemMemory); image/jpeg\" ! decodebin ! videoconvert "
              "n-threads=2 ! video/x-raw,format=RGBA ! appsink name=sink emit-signals=false "
              "sync=false max-buffers=2 drop=true");
    const auto dmabuf = camera_launch_line({Kind::PipeWireDmabuf, "7"}, 1);
    ASSERT_FALSE(dmabuf);
    EXPECT_EQ(dmabuf.error().message(), CAMERA_DMABUF_REFUSED);

    // The bus error is classified by its text. A general stream error must not count as a missing
    // camera.
    for (auto [detail, gone] : std::vector<std::pair<const char*, bool>>{
             {"Device '/dev/video0' is BUSY", true},
             {"Cannot identify device '/dev/video9'.", true},
             {"No such file or directory", true},
             {"target not found", true},
             {"PipeWire link to remote node was destroyed", true},
             {"Internal data stream error.", false}}) {
        EXPECT_EQ(camera_bus_error_is_no_sender(detail), gone) << detail;
    }
}

}  // namespace
}  // namespace vantrel::media::live::camera
