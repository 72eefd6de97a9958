// A PipeWire camera played the way a layer plays it: through the live-backend
// factory and the program's camera registry, named by its PipeWire node; and
// unplugged while it plays. The daemon keeps the unplugged camera open, so it
// cannot be plugged in again in the same boot: this file's tests run last of
// the device tests (the folder is the last one added, the file the last in it).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/runtime_options.h"
#include "base/testing/test_time.h"
#include "tests/device/require_device.h"
#include "tests/device/vivid.h"
#include "ui/runtime/live_backends.h"
#include "ui/wiring/live_kinds.h"

namespace vantrel::ui::wiring {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 60000ms) {
    const auto end = vantrel::testing::deadline(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// The pixel at the middle of the picture, as red, green, blue and alpha.
std::array<uint8_t, 4> middle(const media::video::VideoFrame& f) {
    const size_t at = (size_t(f.height / 2) * f.width + f.width / 2) * 4;
    const uint8_t* p = f.pixels.data() + at;
    return {p[0], p[1], p[2], p[3]};
}

// A pixel of the picture's left part, below vivid's lines of text, as red,
// green, blue and alpha. vivid's TV input draws its 720x576 picture into the
// top-left corner of a larger frame when the frame's size is set by
// PipeWire, which leaves the device's compose rectangle as it was
// (GStreamer's own V4L2 source resets it); the rest of the frame is zeros,
// dark green once converted. A real camera fills its whole frame, and this
// pixel too.
std::array<uint8_t, 4> inside(const media::video::VideoFrame& f) {
    const size_t at = (size_t(f.height / 4) * f.width + f.width / 16) * 4;
    const uint8_t* p = f.pixels.data() + at;
    return {p[0], p[1], p[2], p[3]};
}

// True when the picture shows opaque white (or black).
bool shows(const std::optional<media::video::VideoFrame>& f, bool white) {
    if (!f || f->pixels.size() < size_t(f->width) * f->height * 4) return false;
    const auto px = inside(*f);
    for (int c = 0; c < 3; ++c) {
        if (white ? px[c] < 180 : px[c] > 60) return false;
    }
    return px[3] == 0xff;
}

std::string inside_text(const std::optional<media::video::VideoFrame>& f) {
    if (!f) return "no frame";
    return ::testing::PrintToString(inside(*f));
}

constexpr const char* kPattern = "Test Pattern";
constexpr bool kWhite = true, kBlack = false;

TEST(PipeWireCameraLayer, TheFactoryPlaysAPipeWireNodeAsACameraAndLosesItWhenUnplugged) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    VANTREL_REQUIRE_PIPEWIRE();
    const auto factory = runtime::live_backend_factory(
        live_kind_connectors(LiveKindSet{}.add(core::app::LiveInputBackendKind::Camera)));
    const auto source = core::app::LiveInputSource::camera("v4l2_input.platform-vivid.0");
    // WirePlumber may still be making the node, and the VM may take longer
    // than a connect's limit to start the stream: connect as a layer retries.
    runtime::LiveConnectResult connected = std::unexpected(runtime::LiveConnectError{});
    eventually([&] {
        connected = factory(source);
        return connected.has_value() ||
               connected.error().kind == runtime::LiveConnectError::Kind::NotConfigured ||
               connected.error().error.find("refused") != std::string::npos;
    });
    ASSERT_TRUE(connected) << connected.error().error;
    auto& decoder = *connected;
    ASSERT_TRUE(eventually([&] { return decoder.latest_frame().has_value(); }));
    EXPECT_TRUE(decoder.is_playing());
    EXPECT_FALSE(decoder.live_connection_lost());

    // Its largest mode within 1920x1080, as the camera offers it directly,
    // and an opaque picture, though the camera's fourth byte may be 0.
    const auto first = *decoder.latest_frame();
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.height, 1080u);
    EXPECT_EQ(middle(first)[3], 0xff);

    // The picture follows the camera.
    ASSERT_TRUE(::vantrel::testing::set_vivid_menu_control(kPattern, "100% White"));
    EXPECT_TRUE(eventually([&] { return shows(decoder.latest_frame(), kWhite); }))
        << "pixel " << inside_text(decoder.latest_frame());
    ASSERT_TRUE(::vantrel::testing::set_vivid_menu_control(kPattern, "100% Black"));
    EXPECT_TRUE(eventually([&] { return shows(decoder.latest_frame(), kBlack); }))
        << "pixel " << inside_text(decoder.latest_frame());

    // A camera that keeps sending is held: a minute without its capture ending.
    const auto held = decoder.latest_frame()->pts;
    const auto minute = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < minute) {
        ASSERT_FALSE(decoder.live_connection_lost());
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(decoder.is_playing());
    EXPECT_GT(decoder.latest_frame()->pts, held);
    EXPECT_EQ(middle(*decoder.latest_frame())[3], 0xff);

    // Unplugged while it plays: the daemon drops the node, no more frames
    // come, and the layer's receiver reads as lost.
    ASSERT_TRUE(::vantrel::testing::disconnect_vivid());
    EXPECT_TRUE(eventually([&] { return decoder.live_connection_lost(); }));
    EXPECT_FALSE(decoder.is_playing());
}

}  // namespace
}  // namespace vantrel::ui::wiring
