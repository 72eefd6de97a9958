/*
 * Feeds hand-written segments, buffers and flushes to a real appsink and checks the running time
 * at which each buffer lands. A table of steps drives one feed per case: the feed pushes an event
 * or buffer through its source pad, the probe on the sink's pad may replace the segment, and the
 * sample pulled back carries the segment that was used. Buffers depend on the segment pushed
 * before them, so the order of steps is what each case tests. A separate test covers elements that
 * the probe cannot be installed on.
 */
#include "media/video/gstreamer/lap_continuity.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::media::video::gstreamer {
namespace {

constexpr GstClockTime MS = GST_MSECOND;

// A real appsink fed through a pad of our own, so the probe sees real pad
// traffic; what the sink stores as each sample's segment is what it syncs on.
class SinkFeed {
  public:
    // The probe goes on before any data flows, so it sees the first segment itself. Events are
    // pushed only once the state change has activated the sink's pad, and stream-start must
    // precede caps, which must precede the segment.
    SinkFeed() {
        gst_init(nullptr, nullptr);
        sink_ = gst_element_factory_make("appsink", "sink");
        // The factory returns a floating reference; sinking it makes the feed the owner, matching
        // the unref in the destructor.
        gst_object_ref_sink(sink_);
        // Without sync, buffers are not held back until their clock time; without async, the state
        // change does not wait for a first buffer.
        g_object_set(sink_, "sync", FALSE, "async", FALSE, nullptr);
        src_ = gst_pad_new("src", GST_PAD_SRC);
        GstPad* sink_pad = gst_element_get_static_pad(sink_, "sink");
        gst_pad_set_active(src_, TRUE);
        EXPECT_EQ(gst_pad_link(src_, sink_pad), GST_PAD_LINK_OK);
        gst_object_unref(sink_pad);
        EXPECT_TRUE(keep_lap_running_time_continuous(sink_));
        gst_element_set_state(sink_, GST_STATE_PLAYING);
        gst_pad_push_event(src_, gst_event_new_stream_start("lap"));
        GstCaps* caps = gst_caps_new_empty_simple("video/x-test");
        gst_pad_push_event(src_, gst_event_new_caps(caps));
        gst_caps_unref(caps);
    }
    ~SinkFeed() {
        gst_element_set_state(sink_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(sink_);
    }

    void segment(GstClockTime start, GstClockTime base) {
        GstSegment s;
        gst_segment_init(&s, GST_FORMAT_TIME);
        s.start = start;
        s.time = start;
        s.position = start;
        s.base = base;
        gst_pad_push_event(src_, gst_event_new_segment(&s));
    }
    // A flush also drops the pads' sticky segment, so a new segment has to be pushed before the
    // next buffer.
    void flush() {
        gst_pad_push_event(src_, gst_event_new_flush_start());
        gst_pad_push_event(src_, gst_event_new_flush_stop(TRUE));
    }
    // Pushes a buffer and returns the running time the sink gives it.
    std::optional<GstClockTime> running_time_of(GstClockTime pts,
                                                std::optional<GstClockTime> duration) {
        GstBuffer* b = gst_buffer_new();
        GST_BUFFER_PTS(b) = pts;
        if (duration) GST_BUFFER_DURATION(b) = *duration;
        // The push takes ownership of the buffer whether or not it succeeds, so there is no unref
        // here.
        if (gst_pad_push(src_, b) != GST_FLOW_OK) return std::nullopt;
        // Pulling one sample per push keeps each result paired with its own buffer; the timeout
        // makes a lost buffer an empty result instead of a hang.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), GST_SECOND);
        if (!sample) return std::nullopt;
        // With start 0 and a base moved to 1000 ms, pts 400 ms gives 1400 ms. Nothing is read from
        // the segment that was pushed.
        const GstClockTime rt =
            gst_segment_to_running_time(gst_sample_get_segment(sample), GST_FORMAT_TIME, pts);
        gst_sample_unref(sample);
        return rt;
    }

  private:
    GstElement* sink_ = nullptr;
    GstPad* src_ = nullptr;
};

struct Step {
    enum Kind { Segment, Buffer, Flush } kind;
    GstClockTime a = 0;  // segment start, or buffer pts
    GstClockTime b = 0;  // segment base, or buffer duration (none when GST_CLOCK_TIME_NONE)
    // Compared for buffer steps only; the defaults let a flush be written as its kind alone.
    GstClockTime expected_running_time = 0;  // for buffers
};

TEST(LapRunningTime, ALapStartsWhenTheLastBufferEnds) {
    const GstClockTime NONE = GST_CLOCK_TIME_NONE;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case lap one ends at 960 + 40 = 1000 ms, so base 960 moves by 40; lap two ends
    // at 2000 ms, so base 1920 moves by 80, as the shortfall adds up. In the repeat case, treating
    // the second segment as a new lap would move it to 1440 ms and put pts 440 at 1880 ms.
    const std::vector<Case> cases = {
        {"a lap whose segment starts at the last frame's start is moved to its end",
         {{Step::Segment, 0, 0},
          {Step::Buffer, 0, 40 * MS, 0},
          {Step::Buffer, 960 * MS, 40 * MS, 960 * MS},
          {Step::Segment, 0, 960 * MS},
          {Step::Buffer, 0, 40 * MS, 1000 * MS},
          {Step::Buffer, 960 * MS, 40 * MS, 1960 * MS},
          {Step::Segment, 0, 1920 * MS},  // the demuxer's own count, a frame short again
          {Step::Buffer, 0, 40 * MS, 2000 * MS}}},
        {"the same segment sent again mid-lap keeps its move",
         {{Step::Segment, 0, 0},
          {Step::Buffer, 960 * MS, 40 * MS, 960 * MS},
          {Step::Segment, 0, 960 * MS},
          {Step::Buffer, 0, 40 * MS, 1000 * MS},
          {Step::Buffer, 400 * MS, 40 * MS, 1400 * MS},
          {Step::Segment, 0, 960 * MS},
          {Step::Buffer, 440 * MS, 40 * MS, 1440 * MS}}},
        {"a flush starts afresh",
         {{Step::Segment, 0, 0},
          {Step::Buffer, 960 * MS, 40 * MS, 960 * MS},
          {Step::Flush},
          {Step::Segment, 500 * MS, 0},
          {Step::Buffer, 500 * MS, 40 * MS, 0}}},
        {"a segment that starts after the last buffer ends is left alone",
         {{Step::Segment, 0, 0},
          {Step::Buffer, 0, 40 * MS, 0},
          {Step::Segment, 0, 100 * MS},
          {Step::Buffer, 0, 40 * MS, 100 * MS}}},
        {"without a duration the last buffer ends where it starts",
         {{Step::Segment, 0, 0},
          {Step::Buffer, 960 * MS, NONE, 960 * MS},
          {Step::Segment, 0, 960 * MS},
          {Step::Buffer, 0, NONE, 960 * MS}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new feed brings a new probe state, so no end time leaks from one case into the next.
        SinkFeed feed;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.kind) {
                case Step::Segment:
                    feed.segment(step.a, step.b);
                    break;
                case Step::Flush:
                    feed.flush();
                    break;
                case Step::Buffer: {
                    auto rt = feed.running_time_of(
                        step.a,
                        step.b == NONE ? std::nullopt : std::optional<GstClockTime>(step.b));
                    // A missing result ends the whole test, later cases included, whereas a wrong
                    // time is reported and the steps go on.
                    ASSERT_TRUE(rt) << "step " << i;
                    EXPECT_EQ(*rt, step.expected_running_time) << "step " << i;
                    break;
                }
            }
        }
    }
}

TEST(LapRunningTime, AnElementWithoutASinkPadIsRefused) {
    gst_init(nullptr, nullptr);
    EXPECT_FALSE(keep_lap_running_time_continuous(nullptr));
    // A fakesrc has only a source pad, so the lookup of "sink" finds nothing; the null element
    // above is refused before any lookup.
    GstElement* src = gst_element_factory_make("fakesrc", nullptr);
    ASSERT_TRUE(src);
    gst_object_ref_sink(src);
    EXPECT_FALSE(keep_lap_running_time_continuous(src));
    gst_object_unref(src);
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
