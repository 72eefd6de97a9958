/*
 * Holds the table of live-input kinds to its promises without needing a camera, a sender or an NDI
 * runtime. One group of tests goes from command-line switches to the set of kinds that are on, and
 * from that set through the connectors to the backend factory a layer would call. Another calls
 * the camera's target check and the error readings directly, since those decide whether a failed
 * connect counts as an absent sender or a real failure. The table is shared and the tests keep no
 * state between them, so they can run in any order.
 */
#include "ui/wiring/live_kinds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "media/live/camera/camera_capture.h"
#include "media/live/camera/camera_receiver.h"

namespace vantrel::ui::wiring {
namespace {

using core::app::LiveInputBackendKind;
using core::app::LiveInputSource;
using E = runtime::LiveConnectError::Kind;

TEST(LiveKinds, OneDescriptorPerKindInKindOrder) {
    // Equal counts plus a matching row for each kind of the show model leave no room for a spare
    // or doubled row.
    ASSERT_EQ(live_source_kinds().size(), core::app::live_input_kinds().size());
    for (const auto& facts : core::app::live_input_kinds()) {
        SCOPED_TRACE(facts.label);
        EXPECT_EQ(live_source_kind(facts.kind).kind, facts.kind);
    }
}

TEST(LiveKinds, EachKindsRowSaysWhichSwitchTurnsItOn) {
    using K = LiveInputBackendKind;
    // These two are on with no switch given, so each expected set below starts from them.
    const LiveKindSet every_launch = LiveKindSet{}.add(K::Ndi).add(K::Camera);
    struct Case {
        const char* name;
        // Null stands for the bare command line. Otherwise exactly one switch is set on fresh
        // arguments, so a change in the set is owed to that switch alone.
        bool base::LiveInputArgs::*flag;
        LiveKindSet on;
    };
    const Case cases[] = {
        {"no switch", nullptr, every_launch},
        {"--dmabuf-socket", &base::LiveInputArgs::dmabuf_socket,
         LiveKindSet(every_launch).add(K::DmabufSocket)},
        // Nothing receives Spout here; the proof and DMA-BUF identity switches are no kind.
        {"--spout", &base::LiveInputArgs::spout, every_launch},
        {"--camera-dmabuf", &base::LiveInputArgs::camera_dmabuf, every_launch},
        {"--pipewire-dmabuf", &base::LiveInputArgs::pipewire_dmabuf, every_launch},
        {"--dmabuf-live-proof", &base::LiveInputArgs::dmabuf_live_proof, every_launch},
        {"--camera-autostart", &base::LiveInputArgs::camera_autostart, every_launch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::LiveInputArgs args;
        if (c.flag) args.*c.flag = true;
        // Bits in kind order, the last kind leftmost.
        EXPECT_EQ(live_kinds_opted_in(args).kinds.to_string(), c.on.kinds.to_string());
        // The connectors are indexed by the kind's numeric value, as the bits of the set are, and
        // a row out of place would show up here as a wrong gate.
        const auto connectors = live_kind_connectors(live_kinds_opted_in(args));
        for (const auto& facts : core::app::live_input_kinds())
            EXPECT_EQ(connectors[size_t(facts.kind)].opted_in, c.on.has(facts.kind)) << facts.label;
    }
}

// Every answer here comes before a receiver would touch a device: the opt-ins,
// the camera's refusals and the NDI runtime this machine does not have.
TEST(LiveKinds, TheProgramsConnectorsGateRefuseAndAnswerPerKind) {
    base::LiveInputArgs all;
    all.spout = all.dmabuf_socket = true;
    const auto on = runtime::live_backend_factory(live_kind_connectors(live_kinds_opted_in(all)));
    // An empty set is something no launch produces, as NDI and Camera are always on. It is used to
    // show that the gate also holds for those two.
    const auto off = runtime::live_backend_factory(live_kind_connectors({}));
    struct Case {
        const runtime::LiveBackendFactory* factory;
        LiveInputSource source;
        E kind;
        // Matched as a part of the error text, so an empty string accepts any text and such a case
        // checks the kind of error only.
        std::string text;
    };
    // The refused paths each break the rule differently. "/dev/v4l/by-id/../../sda" starts like a
    // stable link but climbs two levels to /dev/sda, "/dev/video0x" has a tail after the number,
    // and the index1 link is refused where an index0 link passes in the next test.
    const Case cases[] = {
        {&off, LiveInputSource::camera("/dev/video0"), E::NotConfigured, ""},
        {&off, LiveInputSource::dmabuf_socket("/run/user/1000/in.sock"), E::NotConfigured, ""},
        {&off, LiveInputSource::ndi("Stage"), E::NotConfigured, ""},
        {&on, LiveInputSource::camera("/etc/passwd"), E::Failed,
         "Camera target /etc/passwd refused"},
        {&on, LiveInputSource::camera("/dev/v4l/by-id/../../sda"), E::Failed, "refused"},
        {&on, LiveInputSource::camera("/dev/video0x"), E::Failed, "refused"},
        {&on, LiveInputSource::camera("v4l2:/dev/v4l/by-id/cam-video-index1"), E::Failed,
         "refused"},
        {&on, LiveInputSource::camera("pipewire:/tmp/x"), E::Failed,
         "not a V4L2 device or a PipeWire node"},
        {&on, LiveInputSource::camera("pipewire:"), E::Failed, "camera PipeWire target is empty"},
        {&on, LiveInputSource::ndi("Stage"), E::NotConfigured, ""},  // no NDI runtime in this run
        {&on, LiveInputSource::spout("Resolume"), E::NotConfigured, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.to_uri());
        auto r = (*c.factory)(c.source);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_THAT(r.error().error, ::testing::HasSubstr(c.text));
    }
}

TEST(LiveKinds, CameraTargetsThatNameAVideoNodeOrAPipeWireNodeAreNotRefused) {
    // The last target begins with "v4l2" but lacks the "v4l2:" prefix, so it has to be read as a
    // PipeWire node name and not as a device path.
    for (const char* target : {"/dev/video0", "/dev/v4l/by-id/usb-cam-index0",
                               "v4l2:/dev/v4l/by-path/pci-0-usb-0:1-video-index0", "pipewire:42",
                               "v4l2_input.pci-0000_00_14.0-usb-0_1_1.0"}) {
        EXPECT_EQ(refuse_camera_target(target), std::nullopt) << target;
    }
}

TEST(LiveKinds, AMissingSocketIsNoSenderAndEveryOtherErrorFailsWithItsText) {
    // Only the missing socket file means that nobody is sending yet. An address in use, or an
    // error without an errno, must come out as a failure with its text unchanged.
    EXPECT_EQ(dmabuf_connect_error(base::Error::from_errno(ENOENT)).kind, E::NoSender);
    const auto busy = dmabuf_connect_error(base::Error::from_errno(EADDRINUSE));
    EXPECT_EQ(busy.kind, E::Failed);
    EXPECT_EQ(busy.error, base::Error::from_errno(EADDRINUSE).to_string());
    const auto plain =
        dmabuf_connect_error(base::Error("DMA-BUF receiver startup is still in progress"));
    EXPECT_EQ(plain.kind, E::Failed);
    EXPECT_EQ(plain.error, "DMA-BUF receiver startup is still in progress");
}

// A camera that has not started yet is retried like an absent one; only a
// real failure ends the connect.
TEST(LiveKinds, ASlowCameraStartIsRetriedAndAFailureIsNot) {
    struct Case {
        const char* name;
        base::Error error;
        E kind;
        std::string text;
    };
    // Texts are compared whole here, so the empty one demands that a cancelled start carries no
    // text, while the timeout keeps its message although both count as no sender.
    const Case cases[] = {
        {"start-up past its limit", media::live::camera::camera_startup_timeout_error(),
         E::NoSender, "camera receiver worker did not start within 5s"},
        {"device gone", media::live::camera::camera_startup_cancelled_error("v4l2:/dev/video9"),
         E::NoSender, ""},
        {"broken pipeline", base::Error("camera capture appsink not found in pipeline"), E::Failed,
         "camera capture appsink not found in pipeline"},
    };
    for (const auto& c : cases) {
        const auto e = camera_connect_error(c.error);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_EQ(e.error, c.text) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::ui::wiring
