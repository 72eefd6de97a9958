// A PipeWire camera played the way a layer plays it: through the live-backend
// factory and the program's camera registry, named by its PipeWire node; and
// unplugged while it plays. The daemon keeps the unplugged camera open, so it
// cannot be plugged in again in the same boot: this file's tests run last of
// the device tests (the folder is the last one added, the file the last in it).

#include <gtest/gtest.h>

#include <chrono>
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

TEST(PipeWireCameraLayer, TheFactoryPlaysAPipeWireNodeAndLosesItWhenUnplugged) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    VANTREL_REQUIRE_PIPEWIRE();
    base::LiveInputOptIns opt_ins;
    opt_ins.camera = true;
    const auto factory = runtime::live_backend_factory(live_kind_connectors(opt_ins));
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
    EXPECT_TRUE(eventually([&] { return decoder.latest_frame().has_value(); }));
    EXPECT_TRUE(decoder.is_playing());
    EXPECT_FALSE(decoder.live_connection_lost());

    // Unplugged while it plays: the daemon drops the node, no more frames
    // come, and the layer's receiver reads as lost.
    ASSERT_TRUE(::vantrel::testing::disconnect_vivid());
    EXPECT_TRUE(eventually([&] { return decoder.live_connection_lost(); }));
    EXPECT_FALSE(decoder.is_playing());
}

}  // namespace
}  // namespace vantrel::ui::wiring
