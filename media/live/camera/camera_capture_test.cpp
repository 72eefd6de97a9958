/*
 * Runs the camera capture against real GStreamer pipelines, hand-made samples and stub openers, so
 * no camera is needed. The first tests parse launch lines and check modes, samples and published
 * frames on their own. The later ones go through a CameraReceiverRegistry: a connect starts a
 * worker thread, that thread calls the opener, and receivers of the same camera share the worker
 * and its frames. Start-up timing is steered through an atomic flag that holds the opener back,
 * together with the registry's startup_limit and adopt_window. Those limits have to be set before
 * the connect they are meant to affect.
 */
#include "media/live/camera/camera_capture.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/test_time.h"
#include "media/live/camera/camera_receiver.h"
#include "media/live/camera/camera_target.h"

namespace vantrel::media::live::camera {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 10000ms) {
    // Tests wait on capture threads through this helper instead of sleeping a fixed time, so a
    // fast machine goes on within about 5 ms of the condition turning true.
    const auto end = vantrel::testing::deadline(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline: a condition that turned true during the final sleep still
    // counts.
    return cond();
}

// A start-up held back until the test lets it go; a test that failed before
// letting go still ends, the opener giving up at a deadline.
void hold_until(const std::atomic<bool>& release) {
    const auto end = vantrel::testing::deadline(60s);
    // Returns the same way whether released or timed out, so the calling opener carries on in both
    // cases and its thread can be joined.
    while (!release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
}

// Counts direct children of the bin. The iterator does not descend into nested bins, so a
// decodebin counts as one element whatever it holds inside.
int element_count(GstElement* bin) {
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    int n = 0;
    gst_iterator_foreach(
        it, [](const GValue*, gpointer c) { ++*static_cast<int*>(c); }, &n);
    // The iterator belongs to the caller and is freed here; foreach does not consume it.
    gst_iterator_free(it);
    return n;
}

struct Gst : ::testing::Test {
    // gst_init_check may be called again once GStreamer is initialised and then just returns true,
    // so each test can run alone or after others. A failed assertion in SetUp keeps the test body
    // from running.
    void SetUp() override { ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr)); }
};

// Whatever a template or the command line put into a target, the parser of
// the launch line sees one v4l2src whose device is that text, and nothing else.
TEST_F(Gst, TargetsNeverChangeTheLaunchLine) {
    if (!gst_element_factory_find("v4l2src")) GTEST_SKIP() << "no v4l2src plugin";
    // Each target strains the quoting in its own way: a bare quote that would close the string, a
    // backslash before a quote, a newline, shell characters, a final backslash that would escape
    // the closing quote, a NUL byte, and sheer length. The NUL case needs the s suffix, since a
    // plain literal would end at the NUL when turned into a string.
    const std::vector<std::string> targets = {
        "/dev/v4l/by-id/usb-Cam-video-index0",
        R"(/dev/v4l/by-id/a" ! filesink location="/tmp/x)",
        R"(/dev/v4l/by-id/a\" ! fakesink name=\"sink)",
        "/dev/v4l/by-id/a\nb ! queue",
        "/dev/v4l/by-id/$(rm -rf ~); `id` 'quoted' ; | & > <",
        "/dev/v4l/by-id/trailing\\",
        "/dev/v4l/by-id/nul\0inside"s,
        "/dev/v4l/by-id/" + std::string(4000, 'L'),
    };
    for (const auto& t : targets) {
        auto line = camera_pipeline_line({CameraCaptureTarget::Kind::V4l2, t}, 2);
        ASSERT_TRUE(line);
        auto parsed = parse_camera_pipeline(*line, t);
        ASSERT_TRUE(parsed) << t << ": " << parsed.error().alternate();
        GstElement* p = *parsed;
        // Ours alone: one unref frees the pipeline and closes the device.
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(p), 1) << t;
        // Looking an element up by name returns a new reference to the source, not to the
        // pipeline, so it is released separately below.
        GstElement* source = gst_bin_get_by_name(GST_BIN(p), "source");
        ASSERT_NE(source, nullptr) << t;
        gchar* device = nullptr;
        g_object_get(source, "device", &device, nullptr);
        // A string property ends at its first NUL, so the line has to leave NULs out rather than
        // pass them on: "nul\0inside" is expected to arrive as "nulinside", not cut to "nul".
        std::string expected = t;
        std::erase(expected, '\0');
        EXPECT_EQ(device ? device : "", expected);
        g_free(device);
        gst_object_unref(source);
        // Source, queue, mode, decodebin, videoconvert, caps, sink: nothing added.
        EXPECT_EQ(element_count(p), 7) << t;
        gst_object_unref(p);
    }
}

// The installed pipewiresrc builds the PipeWire line whatever the identity
// holds: a node name, an object serial, or text that would break the quoting.
// Its client shows as the program's own, and it reports a lost camera to the
// capture loop's own checks instead of ending the pipeline where the plugin
// can be told so.
TEST_F(Gst, PipeWireTargetsParseWithTheInstalledPlugin) {
    if (!gst_element_factory_find("pipewiresrc")) GTEST_SKIP() << "no pipewiresrc plugin";
    // The list holds the bare identities. The "pipewire:" prefix is added for parsing and must be
    // gone again from target-object, so "pipewire:42" is expected to give "42".
    for (const std::string& t : {"v4l2_input.platform-vivid.0"s, "42"s,
                                 R"(cam" ! filesink location="/tmp/x)"s, "trailing\\"s}) {
        auto line = camera_pipeline_line(CameraCaptureTarget::parse("pipewire:" + t), 2);
        ASSERT_TRUE(line);
        auto parsed = parse_camera_pipeline(*line, "pipewire:" + t);
        ASSERT_TRUE(parsed) << t << ": " << parsed.error().alternate();
        GstElement* p = *parsed;
        GstElement* source = gst_bin_get_by_name(GST_BIN(p), "source");
        ASSERT_NE(source, nullptr) << t;
        EXPECT_STREQ(G_OBJECT_TYPE_NAME(source), "GstPipeWireSrc");
        gchar* object = nullptr;
        gchar* client = nullptr;
        // g_object_get leaves a variable untouched when the element has no such property, so these
        // start values make a missing property fail the checks below instead of reading garbage.
        gboolean stamped = false, copies = false;
        g_object_get(source, "target-object", &object, "client-name", &client, "do-timestamp",
                     &stamped, "always-copy", &copies, nullptr);
        EXPECT_EQ(object ? object : "", t);
        EXPECT_STREQ(client, "Vantrel Camera");
        EXPECT_TRUE(stamped);
        // Buffers that point into PipeWire's memory crash the converter when
        // the stream renegotiates under the queue.
        EXPECT_TRUE(copies);
        g_free(object);
        g_free(client);
        // The property is looked up first because a plugin without it is accepted too; reading it
        // blindly would only give a warning and no value.
        if (GParamSpec* spec =
                g_object_class_find_property(G_OBJECT_GET_CLASS(source), "on-disconnect")) {
            // The property's type is defined inside the plugin, so it is read through a GValue of
            // whatever type the spec names and compared as serialized text. That avoids depending
            // on a plugin header or on a numeric enum value.
            GValue v = G_VALUE_INIT;
            g_value_init(&v, spec->value_type);
            g_object_get_property(G_OBJECT(source), "on-disconnect", &v);
            gchar* text = gst_value_serialize(&v);
            EXPECT_STREQ(text, "none");
            g_free(text);
            g_value_unset(&v);
        }
        gst_object_unref(source);
        EXPECT_EQ(element_count(p), 7) << t;
        gst_object_unref(p);
    }
}

TEST_F(Gst, LocksTheLargestModeWithinTheBoundElseTheSmallestAbove) {
    struct Case {
        const char* caps;
        std::string mode;
    };
    // In order: raw beats JPEG at equal size and rate, and 60/1 beats 30/1; with both modes above
    // 1920x1080 the smaller one wins; a rate range up to 2147483647/1 counts as unknown, so JPEG
    // with a known 30/1 beats raw; the same range alone still gives a mode, shown as negotiable; a
    // size range is cut to the bound and 60/2 is shown as 30/1; raw wins even when listed after
    // JPEG; DMABuf memory gives no mode.
    const std::vector<Case> cases = {
        {"video/x-raw,width=1920,height=1080,framerate={30/1,60/1}; "
         "image/jpeg,width=1920,height=1080,framerate=60/1",
         "1920x1080 raw 60/1 fps"},
        {"video/x-raw,width=3840,height=2160,framerate=30/1; "
         "video/x-raw,width=2560,height=1440,framerate=30/1",
         "2560x1440 raw 30/1 fps"},
        {"video/x-raw,width=1280,height=720,framerate=[1/1,2147483647/1]; "
         "image/jpeg,width=1280,height=720,framerate=30/1",
         "1280x720 MJPEG 30/1 fps"},
        {"video/x-raw,width=640,height=480,framerate=[1/1,2147483647/1]",
         "640x480 raw negotiable fps"},
        {"video/x-raw,width=[1,4096],height=[1,4096],framerate=60/2", "1920x1080 raw 30/1 fps"},
        {"image/jpeg,width=1280,height=720,framerate=30/1; "
         "video/x-raw,width=1280,height=720,framerate=30/1",
         "1280x720 raw 30/1 fps"},
        {"video/x-raw(memory:DMABuf),width=640,height=480", ""},
    };
    for (const auto& c : cases) {
        GstCaps* caps = gst_caps_from_string(c.caps);
        ASSERT_NE(caps, nullptr) << c.caps;
        auto m = choose_camera_mode(caps);
        // The caps can go before the result is read, because a CameraMode keeps its caps as text
        // of its own.
        gst_caps_unref(caps);
        EXPECT_EQ(m ? m->display() : "", c.mode) << c.caps;
    }
}

// Builds a sample that the caller must unref. Without a stride the buffer carries no video meta
// and the layout follows from the caps. With one, the meta sets stride and offset for a 4x2 RGBA
// picture, so such a case needs caps of that size; an offset given without a stride has no effect.
GstSample* sample(const char* caps_text, std::vector<uint8_t> bytes, int stride = -1,
                  size_t offset = 0, bool with_buffer = true) {
    GstCaps* caps = caps_text ? gst_caps_from_string(caps_text) : nullptr;
    GstBuffer* b = nullptr;
    if (with_buffer) {
        b = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
        gst_buffer_fill(b, 0, bytes.data(), bytes.size());
        if (stride >= 0) {
            gsize offsets[4] = {offset};
            gint strides[4] = {stride};
            gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_RGBA, 4,
                                           2, 1, offsets, strides);
        }
    }
    GstSample* s = gst_sample_new(b, caps, nullptr, nullptr);
    // The sample holds its own references to the buffer and caps, so the ones made here are
    // dropped and a single unref of the sample later frees all three.
    if (b) gst_buffer_unref(b);
    if (caps) gst_caps_unref(caps);
    return s;
}

TEST_F(Gst, ChecksEverySampleBeforeReadingItsRows) {
    const char* rgba = "video/x-raw,format=RGBA,width=4,height=2,framerate=60/2";
    // 48 bytes are two rows of 24: 16 bytes of pixels and 8 of padding each. Every byte holds its
    // own index, so a row read from the wrong place shows up in the comparison.
    std::vector<uint8_t> padded(48);
    for (size_t i = 0; i < padded.size(); ++i) padded[i] = uint8_t(i);
    struct Case {
        const char* name;
        GstSample* s;
        std::string error;
    };
    // A row is 4 pixels of 4 bytes, 16 in all. Stride 12 is therefore too short, offset 49 lies
    // beyond the 48 bytes, and 20 bytes cannot hold two rows at stride 16, which need 32. Stride
    // 24 needs 24 + 16 = 40 bytes and fits in 48, so that sample passes.
    const std::vector<Case> cases = {
        {"no caps", sample(nullptr, padded), "camera sample has no caps"},
        {"not video", sample("audio/x-raw", padded),
         "camera sample caps are not valid video info: Failed to create VideoInfo from caps"},
        {"BGRA", sample("video/x-raw,format=BGRA,width=4,height=2", padded),
         "camera sample format is Bgra, expected RGBA"},
        {"I420", sample("video/x-raw,format=I420,width=4,height=2", padded),
         "camera sample format is I420, expected RGBA"},
        {"no buffer", sample(rgba, {}, -1, 0, false), "camera sample has no buffer"},
        {"short stride", sample(rgba, padded, 12),
         "camera sample RGBA stride 12 is shorter than row length 16"},
        {"offset past the end", sample(rgba, padded, 16, 49),
         "camera sample plane offset is outside its buffer"},
        {"rows past the end", sample(rgba, std::vector<uint8_t>(20), 16),
         "camera sample RGBA layout is invalid"},
        {"padded rows", sample(rgba, padded, 24), ""},
    };
    video::FramePlanePool pool;
    for (const auto& c : cases) {
        auto r = camera_frame_from_rgba_sample(c.s, pool);
        // The sample is released before the result is looked at, so the frame's pixels must not
        // depend on the sample staying alive.
        gst_sample_unref(c.s);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().alternate();
        EXPECT_EQ(r->width, 4u);
        EXPECT_EQ(r->height, 2u);
        EXPECT_EQ(r->rate, (Fraction{30, 1}));
        ASSERT_EQ(r->pixels.size(), 32u);
        // Rows packed tightly, and opaque whatever the fourth byte said.
        std::vector<uint8_t> rows(padded.begin(), padded.begin() + 16);
        // The second row starts at byte 24, one stride in; bytes 16 to 23 are padding and must not
        // appear in the frame.
        rows.insert(rows.end(), padded.begin() + 24, padded.begin() + 40);
        // The fourth byte of each pixel is alpha: the source holds 3 in the first pixel and 27 in
        // the first of the second row, and both must come out as 255.
        for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 0xff;
        EXPECT_EQ(std::vector<uint8_t>(r->pixels.data(), r->pixels.data() + 32), rows);
    }
}

TEST(CameraFrame, IsPublishedAsTightRowsOrDroppedWithItsReason) {
    // 40 bytes cover a 2x5 frame exactly (2 * 4 * 5) and leave 8 spare after a 4x2 frame (4 * 4 *
    // 2 = 32). The 20-byte slice falls 12 short of those 32 and is refused.
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    const auto all = video::SharedBytes::copy_of(bytes);
    struct Case {
        const char* name;
        uint32_t width, height;
        video::SharedBytes pixels;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no width", 0, 2, all, "camera frame dimensions are invalid: 0x2"},
        {"no height", 4, 0, all, "camera frame dimensions are invalid: 4x0"},
        {"rows short of the height", 4, 2, all.slice(0, 20),
         "plane layout invalid: stride=16, row_len=16, rows=2, bytes=20"},
        {"bytes past the last row", 4, 2, all, ""},
        {"exactly the rows", 2, 5, all, ""},
    };
    video::FramePlanePool pool;
    for (const auto& c : cases) {
        auto r =
            live_preview_frame(CameraFrame{c.pixels, c.width, c.height, Fraction{30, 1}}, 7, pool);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().alternate();
        EXPECT_EQ(r->frame.pixels.size(), size_t(c.width) * 4 * c.height) << c.name;
        // Same storage means the spare bytes were cut by narrowing the view. A copy would give
        // equal pixels, so comparing contents alone would not notice it.
        EXPECT_EQ(r->frame.pixels.storage(), all.storage()) << c.name << ": copied, not cut";
        EXPECT_EQ(std::memcmp(r->frame.pixels.data(), bytes.data(), r->frame.pixels.size()), 0);
        // The pts carries the sequence number as nanoseconds, not a time: frame 7 gets 7 ns. Tests
        // further down rely on this when they wait for a pts of at least 3 ns, which means the
        // third frame.
        EXPECT_EQ(r->frame.pts, base::Duration::from_nanos(7));
        EXPECT_EQ(r->rate, (Fraction{30, 1}));
    }
}

// A test source through the camera's own start-up, loop and registry.
CameraSourceOpener test_source(std::string extra = "") {
    // The opener is kept by the registry after this function returns, so it holds its own copy of
    // the extra text, which lands among the properties of videotestsrc.
    return [extra](const std::string& target, const std::atomic<bool>& cancel) {
        // is-live makes the source deliver at the pace of its 30 fps caps instead of as fast as it
        // can, and the sink keeps at most two samples and drops old ones, much as a camera would
        // behave.
        return GstreamerCameraFrameSource::open_target(
            target, cancel,
            "videotestsrc name=source is-live=true pattern=ball " + extra +
                " ! video/x-raw,width=64,height=48,framerate=30/1 ! videoconvert ! "
                "video/x-raw,format=RGBA ! appsink name=sink emit-signals=false sync=false "
                "max-buffers=2 drop=true");
    };
}

TEST_F(Gst, LayersShareOneCaptureThatStopsWithTheLastReceiver) {
    CameraReceiverRegistry registry(test_source());
    auto a = registry.connect_target_receiver("v4l2:/dev/video7");
    ASSERT_TRUE(a) << a.error().alternate();
    auto b = registry.connect_target_receiver("/dev/video7");
    ASSERT_TRUE(b) << b.error().alternate();
    // The two spellings of the target must lead to one registry key; otherwise each receiver would
    // get a worker of its own and a second capture of the same device.
    EXPECT_EQ((*a)->worker(), (*b)->worker());

    ASSERT_TRUE(eventually([&] {
        auto f = (*a)->latest_frame();
        return f && f->pts >= base::Duration::from_nanos(3);
    }));
    const auto first = (*b)->latest_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 64u);
    EXPECT_EQ(first->pixels.size(), 64u * 48 * 4);
    // Receiver b must see the pts move on as well, which shows that it reads the running shared
    // state and not a frame stored at connect time.
    ASSERT_TRUE(eventually([&] { return (*b)->latest_frame()->pts > first->pts; }));
    EXPECT_TRUE((*a)->is_playing());
    auto snap = (*a)->poll();
    EXPECT_TRUE(snap.playing);
    ASSERT_TRUE(snap.payload);
    EXPECT_TRUE((*a)->poll_deadline());
    EXPECT_FALSE((*a)->latest_yuv_frame());

    // Held weakly so that the test does not itself keep the worker alive and hide whether the
    // receivers do.
    std::weak_ptr<CameraWorker> worker = (*a)->worker();
    a->reset();
    EXPECT_FALSE(worker.expired());
    b->reset();
    // Checked with no waiting: dropping the last receiver has to let go of the worker before reset
    // returns. The frame and snapshot still held above must not keep it alive either.
    EXPECT_TRUE(worker.expired());
    auto c = registry.connect_target_receiver("/dev/video7");
    ASSERT_TRUE(c);
}

TEST_F(Gst, AnEndedCaptureIsLostAndTheNextConnectStartsAfresh) {
    // Ten buffers at 30 fps end the stream after about a third of a second, by which time frames
    // have been captured.
    CameraReceiverRegistry registry(test_source("num-buffers=10"));
    auto a = registry.connect_target_receiver("/dev/video7");
    ASSERT_TRUE(a) << a.error().alternate();
    ASSERT_TRUE(eventually([&] { return (*a)->live_connection_lost(); }));
    EXPECT_FALSE((*a)->is_playing());
    // A camera that played and ended is reconnected, not failed.
    const auto snap = (*a)->poll();
    EXPECT_FALSE(snap.playing);
    EXPECT_FALSE(snap.terminal_event);
    // The first receiver still holds the ended worker here, so the registry cannot count on it
    // having expired; it has to notice that the capture is over and start another.
    auto b = registry.connect_target_receiver("/dev/video7");
    ASSERT_TRUE(b) << b.error().alternate();
    EXPECT_NE((*a)->worker(), (*b)->worker());
}

TEST_F(Gst, ASourceThatCannotBeCapturedFailsItsReceiversOnce) {
    struct Case {
        const char* name;
        std::string after_source;
        const char* reason;
    };
    // Samples no RGBA conversion was asked for, and a stream error before
    // the first frame.
    const std::vector<Case> cases = {
        {"only invalid samples", "", "camera sample format is I420, expected RGBA"},
        {"stream error", " ! identity error-after=20", "Failed after iterations as requested"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraReceiverRegistry registry(
            [&](const std::string& target, const std::atomic<bool>& cancel) {
                return GstreamerCameraFrameSource::open_target(
                    target, cancel,
                    "videotestsrc name=source is-live=true ! "
                    "video/x-raw,format=I420,width=64,height=48,framerate=30/1" +
                        c.after_source +
                        " ! appsink name=sink emit-signals=false sync=false max-buffers=2 "
                        "drop=true");
            });
        auto a = registry.connect_target_receiver("/dev/video7");
        ASSERT_TRUE(a) << a.error().alternate();
        // Both receivers must be connected before the capture fails, as each is expected to get
        // the event. Connecting succeeds in both cases because the trouble shows after start-up.
        auto b = registry.connect_target_receiver("/dev/video7");
        ASSERT_TRUE(b) << b.error().alternate();
        ASSERT_TRUE(eventually([&] { return (*a)->live_connection_lost(); }));
        auto failed = (*a)->poll();
        ASSERT_TRUE(failed.terminal_event);
        EXPECT_THAT(failed.terminal_event->reason(),
                    ::testing::StartsWith("camera \"v4l2:/dev/video7\" cannot be captured: "));
        EXPECT_THAT(failed.terminal_event->reason(), ::testing::HasSubstr(c.reason));
        EXPECT_FALSE(failed.playing);
        // The first poll took the event, so a second one has none; a layer does not report the
        // same failure again on each poll.
        EXPECT_FALSE((*a)->poll().terminal_event);
        // Every layer on the camera is told, once.
        auto other = (*b)->take_terminal_event();
        ASSERT_TRUE(other);
        EXPECT_EQ(other->reason(), failed.terminal_event->reason());
        EXPECT_FALSE((*b)->poll().terminal_event);
    }
}

TEST_F(Gst, AMissingDeviceIsNoSenderAndBadTargetsAreRefused) {
    if (!gst_element_factory_find("v4l2src")) GTEST_SKIP() << "no v4l2src plugin";
    if (fs::exists("/dev/video99")) GTEST_SKIP();
    // With no arguments the registry uses its real opener, so this goes through the actual v4l2src
    // start-up.
    CameraReceiverRegistry registry;
    auto gone = registry.connect_target_receiver("v4l2:/dev/video99");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(camera_error_is_no_sender(gone.error())) << gone.error().alternate();
    EXPECT_TRUE(
        gone.error().message().starts_with("camera target \"v4l2:/dev/video99\" not found: "))
        << gone.error().message();

    // Refused targets must stay apart from "no sender": that class is for a camera that may come
    // back, while these two fail because of what the target names.
    auto dmabuf = registry.connect_target_receiver("pipewire-dmabuf:5");
    ASSERT_FALSE(dmabuf);
    EXPECT_EQ(dmabuf.error().message(), CAMERA_DMABUF_REFUSED);
    EXPECT_FALSE(camera_error_is_no_sender(dmabuf.error()));
    auto disk = registry.connect_target_receiver("/dev/sda");
    ASSERT_FALSE(disk);
    EXPECT_FALSE(camera_error_is_no_sender(disk.error()));
}

TEST(CameraRegistry, ALinkOutOfTheDeviceFolderIsRefused) {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/vantrel-cam-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    V4l2Roots roots{root / "dev", root / "dev/v4l", root / "sys"};
    fs::create_directories(roots.v4l / "by-id");
    // video0 lies beside the dev folder and video1 inside it. Both are plain empty files, so what
    // tells them apart is where they are, not their name or type.
    std::ofstream(root / "video0") << "";
    std::ofstream(roots.dev / "video1") << "";
    fs::create_symlink(root / "video0", roots.v4l / "by-id/usb-Out-video-index0");
    fs::create_symlink("/dev/null", roots.v4l / "by-id/usb-Null-video-index0");
    // Relative to by-id, the two steps up lead to the dev folder, so this link ends at dev/video1
    // and is accepted.
    fs::create_symlink("../../video1", roots.v4l / "by-id/usb-In-video-index0");
    for (const char* name : {"usb-Out-video-index0", "usb-Null-video-index0"}) {
        auto r =
            camera_registry_key_and_target("v4l2:" + (roots.v4l / "by-id" / name).string(), roots);
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().message().find("does not lead to a video node"), std::string::npos);
    }
    auto ok = camera_registry_key_and_target(
        "v4l2:" + (roots.v4l / "by-id/usb-In-video-index0").string(), roots);
    ASSERT_TRUE(ok) << ok.error().message();
    // The key is the node the link leads to, so the link and the node share one capture, while the
    // target keeps the link as it was given.
    EXPECT_EQ(ok->first, "v4l2:" + (roots.dev / "video1").string());
    EXPECT_EQ(ok->second, "v4l2:" + (roots.v4l / "by-id/usb-In-video-index0").string());
    fs::remove_all(root);
}

TEST(CameraRegistry, AHungStartUpTimesOutAndBlocksItsCameraUntilItEnds) {
    // Shared with the opener by value, because its thread goes on after the timed-out connect has
    // returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    CameraReceiverRegistry registry(
        [release](
            const std::string& target,
            const std::atomic<bool>&) -> base::Result<std::unique_ptr<GstreamerCameraFrameSource>> {
            // The cancel flag is ignored on purpose: this stands for a start-up stuck in a call
            // that cannot be interrupted.
            hold_until(*release);
            return std::unexpected(camera_startup_cancelled_error(target));
        });
    registry.startup_limit = base::Duration::from_millis(50);
    auto hung = registry.connect_target_receiver("/dev/video5");
    ASSERT_FALSE(hung);
    EXPECT_TRUE(camera_error_is_startup_timeout(hung.error()));
    // The text says 5s although the limit here is 50 ms: the message is fixed and does not follow
    // startup_limit.
    EXPECT_EQ(hung.error().message(), "camera receiver worker did not start within 5s");
    // While that thread hangs, the same camera answers at once; another camera does not wait on it.
    auto again = registry.connect_target_receiver("v4l2:/dev/video5");
    ASSERT_FALSE(again);
    EXPECT_TRUE(camera_error_is_startup_timeout(again.error()));
    release->store(true);
    // Waits for the released thread to finish. Without it the next connect could still find the
    // old start-up under way and get another timeout.
    CameraReceiverRegistry::join_orphaned_startup_workers();
    auto after = registry.connect_target_receiver("/dev/video5");
    ASSERT_FALSE(after);
    // The flag is now set, so a fresh start-up runs the opener straight through and its own error
    // comes back instead of the timeout.
    EXPECT_TRUE(camera_error_is_no_sender(after.error())) << after.error().message();
}

// A camera that starts after the limit is late, not lost: the next connect
// takes over the worker that did start, without opening the device again,
// and that worker captures.
TEST_F(Gst, ACameraThatStartsAfterTheLimitIsAdoptedByTheNextConnect) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Counts calls of the opener; a second one would mean the device was opened again while the
    // first start-up still held it.
    auto opens = std::make_shared<std::atomic<int>>(0);
    CameraReceiverRegistry registry(
        [release, opens, open = test_source()](const std::string& target,
                                               const std::atomic<bool>& cancel) {
            ++*opens;
            hold_until(*release);
            return open(target, cancel);
        });
    registry.startup_limit = base::Duration::from_millis(50);
    auto late = registry.connect_target_receiver("/dev/video5");
    ASSERT_FALSE(late);
    EXPECT_TRUE(camera_error_is_startup_timeout(late.error())) << late.error().message();
    // Still starting: the retry waits again and opens nothing new.
    auto still = registry.connect_target_receiver("/dev/video5");
    ASSERT_FALSE(still);
    EXPECT_TRUE(camera_error_is_startup_timeout(still.error())) << still.error().message();
    EXPECT_EQ(opens->load(), 1);

    release->store(true);
    // The next connect has to wait for a real pipeline to start, which may well take longer than
    // 50 ms, so the limit is raised before it.
    registry.startup_limit =
        base::Duration::from_millis(uint64_t(vantrel::testing::scaled(10000ms).count()));
    auto adopted = registry.connect_target_receiver("v4l2:/dev/video5");
    ASSERT_TRUE(adopted) << adopted.error().alternate();
    EXPECT_EQ(opens->load(), 1);
    // Being handed the worker is not enough: a third frame shows that its capture loop really runs
    // after the adoption.
    ASSERT_TRUE(eventually([&] {
        auto f = (*adopted)->latest_frame();
        return f && f->pts >= base::Duration::from_nanos(3);
    }));
    // Once adopted, the worker is an ordinary shared one, and a further connect joins it.
    auto shared = registry.connect_target_receiver("/dev/video5");
    ASSERT_TRUE(shared);
    EXPECT_EQ((*shared)->worker(), (*adopted)->worker());
}

// Teardown does not wait out the adoption window of a late start that nobody took.
TEST_F(Gst, TeardownEndsALateStartThatWaitsToBeAdopted) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto opened = std::make_shared<std::atomic<bool>>(false);
    CameraReceiverRegistry registry(
        [release, opened, open = test_source()](const std::string& target,
                                                const std::atomic<bool>& cancel) {
            hold_until(*release);
            auto r = open(target, cancel);
            opened->store(true);
            return r;
        });
    registry.startup_limit = base::Duration::from_millis(50);
    // An hour, so that a teardown that did wait out the window would overrun the 10 s allowed
    // below by far.
    registry.adopt_window = base::Duration::from_secs(3600);
    auto late = registry.connect_target_receiver("/dev/video6");
    ASSERT_FALSE(late);
    release->store(true);
    // Set after the pipeline has opened, so the teardown meets a start that succeeded late and not
    // one still held back.
    ASSERT_TRUE(eventually([&] { return opened->load(); }));
    // Joined on another thread so that the wait for it can have a deadline.
    auto joined = std::async(std::launch::async,
                             [] { CameraReceiverRegistry::join_orphaned_startup_workers(); });
    EXPECT_EQ(joined.wait_until(vantrel::testing::deadline(10s)), std::future_status::ready);
}

// What must be ready before a start-up (the toolkit's one-time set-up) is not
// counted against the start-up limit, and its failure starts no capture.
TEST(CameraRegistry, PreparationRunsBeforeTheStartUpIsTimed) {
    struct Case {
        const char* name;
        std::chrono::milliseconds prepare_takes;
        std::optional<std::string> prepare_error;
        int opens;
        std::string error;
    };
    // Preparing for 750 ms exceeds the 500 ms limit set below. Were it counted, the connect would
    // report a start-up timeout; instead the opener runs once and its own error comes back. In the
    // second case the preparation's error is returned as it is and the opener is never called.
    const std::vector<Case> cases = {
        {"slower than the limit", 750ms, std::nullopt, 1,
         "camera target \"v4l2:/dev/video5\" not found: camera startup cancelled"},
        {"failing", 0ms, "no toolkit", 0, "no toolkit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opens = std::make_shared<std::atomic<int>>(0);
        CameraReceiverRegistry registry(
            [opens](const std::string& target, const std::atomic<bool>&)
                -> base::Result<std::unique_ptr<GstreamerCameraFrameSource>> {
                ++*opens;
                return std::unexpected(camera_startup_cancelled_error(target));
            },
            {},
            [&c]() -> base::Result<void> {
                std::this_thread::sleep_for(c.prepare_takes);
                if (c.prepare_error) return base::fail(*c.prepare_error);
                return {};
            });
        registry.startup_limit = base::Duration::from_millis(500);  // room for a loaded machine
        auto r = registry.connect_target_receiver("/dev/video5");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(opens->load(), c.opens);
    }
}

}  // namespace
}  // namespace vantrel::media::live::camera
