// vivid: GStreamer's v4l2src pulls real frames from the camera that the
// stable by-path name udev makes points at.

#include "tests/device/require_device.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr const char* kByPath = "/dev/v4l/by-path/platform-vivid.0-video-index0";

struct GstUnref {
    void operator()(GstElement* e) const {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
    }
    void operator()(GstSample* s) const { gst_sample_unref(s); }
};
using Pipeline = std::unique_ptr<GstElement, GstUnref>;
using Sample = std::unique_ptr<GstSample, GstUnref>;

TEST(VividCamera, ByPathNameResolvesToTheCaptureNode) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    std::error_code ec;
    const auto target = std::filesystem::canonical(kByPath, ec);
    ASSERT_FALSE(ec) << kByPath << ": " << ec.message();
    EXPECT_EQ(target, "/dev/video0");
}

TEST(VividCamera, V4l2srcPullsFramesOfTheAskedSize) {
    VANTREL_REQUIRE_DEVICE("/dev/video0");
    gst_init(nullptr, nullptr);
    constexpr int kWidth = 640, kHeight = 360, kFrames = 5;
    GError* error = nullptr;
    const std::string description =
        std::string("v4l2src device=/dev/video0 num-buffers=") + std::to_string(kFrames) +
        " ! video/x-raw,format=YUY2,width=" + std::to_string(kWidth) +
        ",height=" + std::to_string(kHeight) + " ! appsink name=sink sync=false";
    Pipeline pipeline(gst_parse_launch(description.c_str(), &error));
    ASSERT_TRUE(pipeline) << (error ? error->message : "parse failed");
    if (error) g_error_free(error);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink");
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    int frames = 0;
    guint64 last_offset = GST_BUFFER_OFFSET_NONE;
    while (true) {
        Sample sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND));
        if (!sample) break;
        ++frames;
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
        EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), kWidth);
        EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), kHeight);
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        EXPECT_GE(gst_buffer_get_size(buffer), static_cast<gsize>(kWidth * kHeight * 2));
        // Each sample is a new frame of the driver's sequence. Its time stamp
        // is not the check: v4l2src may switch between the driver's time and
        // the clock's, and on the guest's loaded CPU one frame was stamped
        // 5 ms before the one it followed.
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer)));
        const guint64 offset = GST_BUFFER_OFFSET(buffer);
        ASSERT_NE(offset, GST_BUFFER_OFFSET_NONE);
        if (last_offset != GST_BUFFER_OFFSET_NONE) {
            EXPECT_GT(offset, last_offset);
        }
        last_offset = offset;

        // vivid's default picture is colour bars: the leftmost bar is light
        // (75% white), the rightmost black. Read across the middle row.
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        const guint8* row =
            map.data + static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) * (kHeight / 2);
        const int left_luma = row[2 * 8];
        const int right_luma = row[2 * (kWidth - 8)];
        gst_buffer_unmap(buffer, &map);
        EXPECT_GT(left_luma, 150);
        EXPECT_LT(right_luma, 40);
    }
    gst_object_unref(sink);
    EXPECT_EQ(frames, kFrames);
}

}  // namespace
