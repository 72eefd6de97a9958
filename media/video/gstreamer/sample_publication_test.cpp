/*
 * Feeds GStreamer samples, hand-built or pulled from a short real pipeline, to the two publishing
 * functions and checks what comes out of the hand-off. The usual path is to build caps and a
 * buffer, wrap them in a sample, publish it with a layout cache, release the sample, then take the
 * latest frame and inspect the variant it holds. Releasing the sample before reading the frame
 * also shows that the frame does not depend on it. Two tests skip the hand-off and call the colour
 * and orientation mappings directly.
 */
#include "media/video/gstreamer/sample_publication.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/perf/perf.h"

namespace vantrel::media::video::gstreamer {
namespace {

using base::Duration;

// The buffer holds exactly `bytes` bytes, all 0x40, and its size is not compared with the caps, so
// a test can ask for a payload that does not fit them. The caps text has to parse, because the
// result is used unchecked. The caller owns the returned sample and must unref it.
GstSample* make_sample(const char* caps_text, size_t bytes, std::optional<GstClockTime> pts) {
    gst_init(nullptr, nullptr);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(buffer, 0, 0x40, bytes);
    // Without a value the buffer keeps GST_CLOCK_TIME_NONE, which a new buffer starts with; that
    // is how a test expresses a missing presentation time.
    if (pts) GST_BUFFER_PTS(buffer) = *pts;
    GstCaps* caps = gst_caps_from_string(caps_text);
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    // gst_sample_new took its own references to the buffer and caps, so dropping the local ones
    // leaves the sample as their holder.
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    return sample;
}

TEST(SamplePublication, RgbaPayloadMustMatchItsSizeExactly) {
    auto handoff = LatestFrameHandoff::create([] {});
    RgbaLayoutCache cache;
    const char* caps = "video/x-raw,format=RGBA,width=4,height=2,framerate=25/1";
    // Four by two pixels at 4 bytes each need 32 bytes; this sample has 31.
    GstSample* short_by_one = make_sample(caps, 4 * 2 * 4 - 1, GST_SECOND);
    EXPECT_EQ(publish_sample_to_handoff(short_by_one, *handoff, cache), FLOW_ERROR);
    // A refused sample must not leave a half-made frame waiting in the hand-off.
    EXPECT_FALSE(handoff->frame_pending());
    gst_sample_unref(short_by_one);

    // Half of GST_SECOND is 500,000,000 ns, which has to come back as the 500 ms checked below.
    GstSample* exact = make_sample(caps, 4 * 2 * 4, GST_SECOND / 2);
    EXPECT_EQ(publish_sample_to_handoff(exact, *handoff, cache), FLOW_OK);
    gst_sample_unref(exact);
    auto frame = handoff->take_latest();
    // Both layers are tested because the next line dereferences both.
    ASSERT_TRUE(frame && *frame);
    auto& rgba = std::get<VideoFrame>((*frame)->value);
    EXPECT_EQ(rgba.width, 4u);
    EXPECT_EQ(rgba.pts, Duration::from_millis(500));
    EXPECT_EQ(rgba.pixels.size(), 32u);
}

TEST(SamplePublication, Nv12FramesCarryStridesAndColour) {
    gst_init(nullptr, nullptr);  // caps are parsed before the first sample is made
    auto handoff = LatestFrameHandoff::create([] {});
    Nv12InfoCache cache;
    const char* caps = "video/x-raw,format=NV12,width=16,height=8,framerate=25/1,colorimetry=bt709";
    GstVideoInfo info;
    GstCaps* parsed = gst_caps_from_string(caps);
    ASSERT_TRUE(gst_video_info_from_caps(&info, parsed));
    gst_caps_unref(parsed);
    // The size comes from GStreamer's own layout of the caps: 16x8 luma is 128 bytes and the
    // half-height chroma plane 64, so 192 in all.
    GstSample* sample = make_sample(caps, GST_VIDEO_INFO_SIZE(&info), std::nullopt);
    EXPECT_EQ(publish_nv12_sample_measured(sample, *handoff, cache, false), FLOW_OK);
    gst_sample_unref(sample);
    auto frame = handoff->take_latest();
    ASSERT_TRUE(frame && *frame);
    auto& yuv = std::get<YuvFrame>((*frame)->value);
    EXPECT_EQ(yuv.y_stride, 16u);
    EXPECT_EQ(yuv.matrix, YuvColorMatrix::Bt709);
    // The bt709 colorimetry name stands for the BT.709 matrix together with 16-235 range, hence
    // Limited without a separate range field in the caps.
    EXPECT_EQ(yuv.range, YuvColorRange::Limited);
    EXPECT_EQ(yuv.pts, Duration::zero());  // no presentation time gives media time 0

    // P010 on an open without P010 permission is refused.
    GstSample* p010 = make_sample("video/x-raw,format=P010_10LE,width=16,height=8,framerate=25/1",
                                  16 * 8 * 3, std::nullopt);
    // The P010 sample is full size: 1.5 samples per pixel at 2 bytes each is 3 bytes per pixel, or
    // 384. A short payload therefore cannot be the cause of the refusal, and the new cache carries
    // nothing over from the NV12 caps.
    Nv12InfoCache fresh;
    EXPECT_EQ(publish_nv12_sample_measured(p010, *handoff, fresh, false), FLOW_ERROR);
    gst_sample_unref(p010);
}

// One frame of a real pipeline: videotestsrc's pattern in `format`, through
// videoconvert when the format is not the source's own.
GstSample* test_pattern_sample(const char* format, int width, int height) {
    gst_init(nullptr, nullptr);
    // The source is pinned to I420 before videoconvert, so calls that differ only in `format`
    // start from the same picture. For I420 itself the converter has nothing to change.
    std::string launch =
        "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=" +
        std::to_string(width) + ",height=" + std::to_string(height) +
        " ! videoconvert ! video/x-raw,format=" + format + " ! appsink name=sink";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    // A launch line that cannot be built gives null, which the calling test catches with its
    // assertion.
    if (!pipeline) {
        g_clear_error(&error);
        return nullptr;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The change to PLAYING may still be in progress here, so the pull waits up to five seconds
    // for the frame. It returns null on timeout or end of stream, and that null goes to the
    // caller.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    // Elements must be back in the NULL state before their last reference goes. The pulled sample
    // holds its own buffer reference and outlives the pipeline.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return sample;
}

// The decoder's I420 reaches the hand-off as the NV12 record videoconvert would
// have made of it, byte for byte (a width whose chroma rows have a 16-pair run
// and a tail).
TEST(SamplePublication, I420IsInterleavedIntoTheNv12RecordVideoconvertWouldMake) {
    // A width of 66 gives 33 chroma pairs per row, which is two runs of 16 and a tail of one. It
    // is also no multiple of 4, so GStreamer's default luma stride is 68 and rows carry padding.
    constexpr int W = 66, H = 10;
    GstSample* i420 = test_pattern_sample("I420", W, H);
    GstSample* nv12 = test_pattern_sample("NV12", W, H);
    ASSERT_TRUE(i420 && nv12);
    auto ours = LatestFrameHandoff::create([] {});
    auto reference = LatestFrameHandoff::create([] {});
    // The two inputs have different caps, so each publish gets its own cache.
    Nv12InfoCache a, b;
    ASSERT_EQ(publish_nv12_sample_measured(i420, *ours, a, false), FLOW_OK);
    ASSERT_EQ(publish_nv12_sample_measured(nv12, *reference, b, false), FLOW_OK);
    auto got = ours->take_latest();
    auto want = reference->take_latest();
    ASSERT_TRUE(got && *got && want && *want);
    const auto& g = std::get<YuvFrame>((*got)->value);
    const auto& w = std::get<YuvFrame>((*want)->value);
    EXPECT_EQ(g.format, YuvFrameFormat::Nv12);
    EXPECT_EQ(g.width, w.width);
    EXPECT_EQ(g.height, w.height);
    // An interleaved row of 33 pairs takes 66 bytes, so the expected chroma stride equals the
    // width with no padding.
    EXPECT_EQ(g.uv_stride, static_cast<uint32_t>(W));
    EXPECT_EQ(g.matrix, w.matrix);
    EXPECT_EQ(g.range, w.range);
    // Rows are compared one at a time, each side stepping by its own stride, and only W bytes
    // count, so differing strides or padding cannot fail the test.
    for (int y = 0; y < H; ++y) {
        ASSERT_EQ(
            0, std::memcmp(g.y_plane.data() + y * g.y_stride, w.y_plane.data() + y * w.y_stride, W))
            << "luma row " << y;
    }
    // Chroma is subsampled vertically, so 10 luma rows have 5 chroma rows, each still W bytes wide
    // because U and V alternate.
    for (int y = 0; y < H / 2; ++y) {
        ASSERT_EQ(0, std::memcmp(g.uv_plane.data() + y * g.uv_stride,
                                 w.uv_plane.data() + y * w.uv_stride, W))
            << "chroma row " << y;
    }

    // A mapping one byte short of the V plane's end is refused.
    GstBuffer* buffer = gst_sample_get_buffer(i420);
    // The buffer is borrowed from the I420 sample, so it is not unreffed here and the sample must
    // stay alive until the shortened copy is made. V is the last plane of I420, so cutting the
    // final byte shortens that plane alone.
    const size_t size = gst_buffer_get_size(buffer);
    GstBuffer* shorter = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, 0, size - 1);
    GstSample* truncated = gst_sample_new(shorter, gst_sample_get_caps(i420), nullptr, nullptr);
    gst_buffer_unref(shorter);
    Nv12InfoCache c;
    EXPECT_EQ(publish_nv12_sample_measured(truncated, *ours, c, false), FLOW_ERROR);
    gst_sample_unref(truncated);
    gst_sample_unref(i420);
    gst_sample_unref(nv12);
}

// A frame points into the decoder's buffer where holding it cannot starve the
// decoder (no pool, or a pool without a bound) and copies it otherwise; either
// way the planes stay readable after the sample is gone.
TEST(SamplePublication, PlanesShareTheDecodersBufferOnlyWhenItMayBeHeld) {
    gst_init(nullptr, nullptr);
    const char* caps_text = "video/x-raw,format=NV12,width=16,height=8,framerate=25/1";
    GstVideoInfo info;
    GstCaps* caps = gst_caps_from_string(caps_text);
    ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
    // `shared` is the expected outcome: true when the frame's planes must point into the sample's
    // own memory, false when they must point elsewhere.
    struct Case {
        const char* name;
        bool pooled;
        guint max_buffers;
        bool shared;
    };
    // In a GStreamer pool configuration a maximum of 0 means no limit, so the second case can
    // always allocate another buffer while the third runs dry after four.
    const Case cases[] = {{"no pool", false, 0, true},
                          {"unbounded pool", true, 0, true},
                          {"bounded pool", true, 4, false}};
    for (const Case& c : cases) {
        GstBufferPool* pool = nullptr;
        GstBuffer* buffer = nullptr;
        if (c.pooled) {
            pool = gst_buffer_pool_new();
            GstStructure* config = gst_buffer_pool_get_config(pool);
            gst_buffer_pool_config_set_params(config, caps, GST_VIDEO_INFO_SIZE(&info), 0,
                                              c.max_buffers);
            // Setting the configuration takes ownership of the structure, so it is not freed here.
            // It has to come before activation, and a buffer can only be acquired from an active
            // pool.
            ASSERT_TRUE(gst_buffer_pool_set_config(pool, config));
            ASSERT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
            ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr), GST_FLOW_OK);
        } else {
            buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        }
        // Chroma starts at byte 128 for 16x8. Filling the two planes with different values lets
        // the first and last byte checks below notice a plane that starts or ends in the wrong
        // place.
        const size_t chroma_at = GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
        gst_buffer_memset(buffer, 0, 0x51, chroma_at);
        gst_buffer_memset(buffer, chroma_at, 0x80, GST_VIDEO_INFO_SIZE(&info) - chroma_at);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        // The address is kept past the unmap only to be compared with the frame's plane pointers;
        // it is never read through.
        const uint8_t* data = map.data;
        gst_buffer_unmap(buffer, &map);
        GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        gst_buffer_unref(buffer);
        auto handoff = LatestFrameHandoff::create([] {});
        Nv12InfoCache cache;
        ASSERT_EQ(publish_nv12_sample_measured(sample, *handoff, cache, false), FLOW_OK) << c.name;
        gst_sample_unref(sample);
        {
            auto frame = handoff->take_latest();
            ASSERT_TRUE(frame && *frame) << c.name;
            const auto& yuv = std::get<YuvFrame>((*frame)->value);
            // Comparing the pointer equality with the flag tests both directions: a shared plane
            // must have the buffer's address and a copied one must not.
            EXPECT_EQ(yuv.y_plane.data() == data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0), c.shared)
                << c.name;
            EXPECT_EQ(yuv.uv_plane.data() == data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1), c.shared)
                << c.name;
            // A copy takes one pooled buffer for both planes, luma first.
            if (!c.shared) {
                EXPECT_EQ(yuv.uv_plane.data(), yuv.y_plane.data() + yuv.y_plane.size()) << c.name;
            }
            EXPECT_EQ(yuv.y_plane.data()[0], 0x51) << c.name;
            EXPECT_EQ(yuv.y_plane.data()[yuv.y_plane.size() - 1], 0x51) << c.name;
            EXPECT_EQ(yuv.uv_plane.data()[0], 0x80) << c.name;
            EXPECT_EQ(yuv.uv_plane.data()[yuv.uv_plane.size() - 1], 0x80) << c.name;
        }  // the frame lets go of the buffer before its pool stops
        // The case without a pool leaves this null. Deactivating lets the pool free its buffers
        // before the last reference is dropped.
        if (pool) {
            gst_buffer_pool_set_active(pool, FALSE);
            gst_object_unref(pool);
        }
    }
    gst_caps_unref(caps);
}

// With everything unknown the height decides between the matrices. 1024x576 stays Bt601 although
// it is wide, while 720x577 is narrower but one row taller and becomes Bt709. An unknown range
// becomes Limited.
TEST(SamplePublication, UnknownMatrixFollowsTheFrameSize) {
    struct Case {
        uint32_t w, h;
        YuvColorMatrix matrix;
    };
    const Case cases[] = {{1280, 720, YuvColorMatrix::Bt709},
                          {1024, 576, YuvColorMatrix::Bt601},
                          {720, 577, YuvColorMatrix::Bt709}};
    for (const auto& c : cases) {
        auto color = nv12_color_from_gstreamer(
            GST_VIDEO_COLOR_RANGE_UNKNOWN, GST_VIDEO_COLOR_MATRIX_UNKNOWN,
            GST_VIDEO_TRANSFER_UNKNOWN, GST_VIDEO_COLOR_PRIMARIES_UNKNOWN, c.w, c.h, 0);
        EXPECT_EQ(color.matrix, c.matrix) << c.w << "x" << c.h;
        EXPECT_EQ(color.range, YuvColorRange::Limited);
    }
    // Explicit values are carried over instead of being derived from the size, and the last
    // argument, 4000, returns as the peak of the PQ transfer.
    auto pq = nv12_color_from_gstreamer(GST_VIDEO_COLOR_RANGE_0_255, GST_VIDEO_COLOR_MATRIX_BT2020,
                                        GST_VIDEO_TRANSFER_SMPTE2084,
                                        GST_VIDEO_COLOR_PRIMARIES_BT2020, 64, 64, 4000);
    EXPECT_EQ(pq.transfer, VideoColorTransfer::pq(4000));
    EXPECT_EQ(pq.primaries, VideoColorPrimaries::Bt2020);
    EXPECT_EQ(pq.range, YuvColorRange::Full);
}

// Both CPU publishers take the PQ peak from the caps by the one rule that HAP
// preparation applies too, so a clip rolls off its highlights alike played and
// prepared: a content light level only when it is valid, else a mastering
// maximum in range whose minimum is not above it, raised to reference white and
// rounded up.
TEST(SamplePublication, PqPeakOfTheCapsFollowsTheOneSourcePeakRule) {
    gst_init(nullptr, nullptr);
    // Mastering values are in units of 0.0001 cd/m2, so 40'000'000 is 4000 nits. 40'005'000 is
    // 4000.5 and rounds up to 4001, and 40'000 is only 4 nits and falls out of range. A content
    // level of 150 is valid but is raised to 203.
    struct Case {
        const char* name;
        std::optional<std::pair<guint16, guint16>> cll;        // max content, max frame average
        std::optional<std::pair<guint32, guint32>> mastering;  // max, min in 0.0001 cd/m2
        // 1000 is the peak expected when neither kind of metadata is usable. The 500/600 case
        // gives 4000 because its content level is invalid and the mastering maximum takes over.
        uint16_t peak;
    } cases[] = {
        {"content level below reference white", std::pair<guint16, guint16>{150, 100}, std::nullopt,
         203},
        {"content level beyond 10000 nits", std::pair<guint16, guint16>{20000, 100}, std::nullopt,
         1000},
        {"frame average above the content level", std::pair<guint16, guint16>{500, 600},
         std::pair<guint32, guint32>{40'000'000, 50}, 4000},
        {"fractional mastering maximum", std::nullopt, std::pair<guint32, guint32>{40'005'000, 50},
         4001},
        {"mastering maximum below 5 nits", std::nullopt, std::pair<guint32, guint32>{40'000, 50},
         1000},
        {"mastering minimum above its maximum", std::nullopt,
         std::pair<guint32, guint32>{40'000'000, 50'000'000}, 1000},
    };
    for (const char* format : {"RGBA", "NV12"}) {
        for (const auto& c : cases) {
            GstCaps* caps =
                gst_caps_from_string((std::string("video/x-raw,format=") + format +
                                      ",width=16,height=8,framerate=25/1,colorimetry=bt2100-pq")
                                         .c_str());
            // Fields can only be added to writable caps. These were just created and have one
            // reference, so the metadata has to go in before the sample takes another.
            if (c.cll) {
                GstVideoContentLightLevel level;
                gst_video_content_light_level_init(&level);
                level.max_content_light_level = c.cll->first;
                level.max_frame_average_light_level = c.cll->second;
                ASSERT_TRUE(gst_video_content_light_level_add_to_caps(&level, caps)) << c.name;
            }
            if (c.mastering) {
                GstVideoMasteringDisplayInfo info;
                gst_video_mastering_display_info_init(&info);
                info.max_display_mastering_luminance = c.mastering->first;
                info.min_display_mastering_luminance = c.mastering->second;
                ASSERT_TRUE(gst_video_mastering_display_info_add_to_caps(&info, caps)) << c.name;
            }
            GstVideoInfo video;
            ASSERT_TRUE(gst_video_info_from_caps(&video, caps)) << c.name;
            GstBuffer* buffer =
                gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&video), nullptr);
            GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
            gst_buffer_unref(buffer);
            gst_caps_unref(caps);
            auto handoff = LatestFrameHandoff::create([] {});
            RgbaLayoutCache rgba;
            Nv12InfoCache nv12;
            const int flow = std::string_view(format) == "RGBA"
                                 ? publish_sample_to_handoff(sample, *handoff, rgba)
                                 : publish_nv12_sample_measured(sample, *handoff, nv12, false);
            // The sample is released before the assertion, so a failed publish does not leak it.
            gst_sample_unref(sample);
            ASSERT_EQ(flow, FLOW_OK) << format << " " << c.name;
            auto frame = handoff->take_latest();
            ASSERT_TRUE(frame && *frame) << format << " " << c.name;
            std::optional<uint16_t> peak;
            // RGBA arrives as a VideoFrame whose transfer sits inside its Rgba8Unorm format, while
            // NV12 arrives as a YuvFrame with the transfer directly on it.
            if (auto* f = std::get_if<VideoFrame>(&(*frame)->value)) {
                const auto* hdr = std::get_if<Rgba8Unorm>(&f->format);
                ASSERT_TRUE(hdr) << c.name;
                peak = hdr->transfer.pq_peak();
            } else {
                peak = std::get<YuvFrame>((*frame)->value).transfer.pq_peak();
            }
            // Comparing optionals makes a missing peak fail the check without dereferencing it.
            EXPECT_EQ(peak, std::optional<uint16_t>(c.peak)) << format << " " << c.name;
        }
    }
}

// With perf logging off and no capture run, a sample's map and pack are not
// timed at all: nothing reaches the metric accumulator, whose lock every
// decoded frame would otherwise take.
TEST(SamplePublication, MapAndPackRecordNothingWhilePerfLoggingIsOff) {
    // The test means nothing with perf logging on, so it stops here in that case.
    ASSERT_FALSE(base::perf::enabled());
    gst_init(nullptr, nullptr);
    const char* nv12_caps = "video/x-raw,format=NV12,width=16,height=8,framerate=25/1";
    GstVideoInfo info;
    GstCaps* parsed = gst_caps_from_string(nv12_caps);
    ASSERT_TRUE(gst_video_info_from_caps(&info, parsed));
    gst_caps_unref(parsed);
    auto handoff = LatestFrameHandoff::create([] {});
    // Visible and hidden publishing have separate metric keys, so both modes are run; hiding
    // pixels must still give FLOW_OK.
    for (bool hidden : {false, true}) {
        handoff->set_publish_pixels(!hidden);
        GstSample* rgba = make_sample("video/x-raw,format=RGBA,width=4,height=2,framerate=25/1",
                                      4 * 2 * 4, GST_SECOND);
        RgbaLayoutCache rgba_cache;
        EXPECT_EQ(publish_sample_to_handoff(rgba, *handoff, rgba_cache), FLOW_OK);
        gst_sample_unref(rgba);
        GstSample* nv12 = make_sample(nv12_caps, GST_VIDEO_INFO_SIZE(&info), GST_SECOND);
        Nv12InfoCache nv12_cache;
        EXPECT_EQ(publish_nv12_sample_measured(nv12, *handoff, nv12_cache, false), FLOW_OK);
        gst_sample_unref(nv12);
    }
    // Only the metrics named here are looked up, so a new map or pack key goes unchecked until it
    // is added.
    static constexpr std::string_view keys[] = {
        "video.gstreamer.rgba.sample_map",        "video.gstreamer.rgba.sample_pack",
        "video.gstreamer.rgba.hidden.sample_map", "video.gstreamer.rgba.hidden.sample_pack",
        "video.gstreamer.nv12.sample_map",        "video.gstreamer.nv12.sample_pack",
        "video.gstreamer.nv12.hidden.sample_map", "video.gstreamer.nv12.hidden.sample_pack"};
    auto window = base::perf::peek_window(keys);
    ASSERT_TRUE(window);
    // Any entry in the window is a recording, and each one fails the test under its own key.
    for (const auto& [key, stats] : window->stats) ADD_FAILURE() << key << " was recorded";
}

// A mirrored rotation is not treated as the plain one: it falls back to Upright, as does a null
// tag.
TEST(SamplePublication, OrientationTags) {
    EXPECT_EQ(orientation_from_tag("rotate-90"), VideoOrientation::Clockwise90);
    EXPECT_EQ(orientation_from_tag("rotate-270"), VideoOrientation::Clockwise270);
    EXPECT_EQ(orientation_from_tag("flip-rotate-90"), VideoOrientation::Upright);
    EXPECT_EQ(orientation_from_tag(nullptr), VideoOrientation::Upright);
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
