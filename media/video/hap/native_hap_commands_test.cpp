/*
 * Runs native HAP seek commands against a real videotestsrc-to-fakesink pipeline and checks what
 * they leave behind. Each case builds its own bench, runs one command through it with or without a
 * token, then reads the result, the segment state and sometimes the bus. Whether a seek was really
 * sent is judged by the segment state tracking seeks, because a superseded command also returns
 * success. The bench must have reached PAUSED and emptied its bus first, or startup messages would
 * mix with those a test posts.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>

#include "media/video/gstreamer/pipeline.h"
#include "media/video/gstreamer/segment_playback.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/native_hap_commands.h"

namespace vantrel::media::video::hap {
namespace {

using base::Duration;
using gstreamer::AsyncSeekKind;

// A small seekable pipeline with its bus moved to a decoder bus.
struct Bench {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    std::unique_ptr<gstreamer::DecoderBus> bus;
    std::atomic<int> wakes{0};
    gstreamer::OperationLock lock;
    gstreamer::SegmentPlayback segments;
    // Starts at 5, so a command run with sequence 5 counts as current until a test changes this
    // value.
    std::atomic<uint64_t> token{5};

    Bench() {
        EXPECT_TRUE(ensure_gstreamer());
        pipeline = gst_pipeline_new("p");
        GstElement* src = gst_element_factory_make("videotestsrc", "src");
        sink = gst_element_factory_make("fakesink", "sink");
        gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
        gst_element_link(src, sink);
        GstBus* b = gst_element_get_bus(pipeline);
        bus = gstreamer::DecoderBus::create(b, [this] { ++wakes; });
        gst_object_unref(b);
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
        // Empties the bus of state-change and similar startup messages, then clears the wakes they
        // caused, so later counts belong to the test.
        while (bus->pop()) {
        }
        wakes = 0;
    }
    ~Bench() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        // Drops the bus while the counter its callback increments still exists. Members are
        // destroyed in reverse order of declaration, so without this line the counter would go
        // before the bus.
        bus.reset();
        gst_object_unref(pipeline);
    }
    base::Result<void> run(AsyncSeekKind kind, std::optional<uint64_t> sequence) {
        // Without a sequence the command carries no token, so there is nothing that could
        // supersede it.
        std::optional<NativeHapCommandToken> t;
        if (sequence) t = NativeHapCommandToken{&token, *sequence};
        return run_native_hap_seek_command(pipeline, *bus, lock, segments,
                                           Duration::from_millis(40), false, kind, t);
    }
    GstState state() {
        GstState s = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline, &s, nullptr, 5 * GST_SECOND);
        return s;
    }
};

TEST(NativeHapSeekCommand, TokensDecideWhetherItSeeks) {
    struct Case {
        const char* name;
        uint64_t token;
        bool seeks;
    };
    for (const auto& c : std::vector<Case>{{"current", 5, true},
                                           {"superseded", 6, false},
                                           {"revoked", gstreamer::REVOKED_GENERATION, false}}) {
        Bench b;
        b.token = c.token;
        // The command succeeds in all three cases. With sequence 5 against a token of 6 it returns
        // without error but sends no seek, which the next line tells apart.
        ASSERT_TRUE(b.run(AsyncSeekKind::AccurateOperator, 5)) << c.name;
        EXPECT_EQ(b.segments.tracks_seeks(), c.seeks) << c.name;
    }
    Bench b;
    b.lock.poison_for_test();
    auto r = b.run(AsyncSeekKind::AccurateOperator, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "GStreamer native HAP seek operation lock poisoned");
}

TEST(NativeHapSeekCommand, ASegmentEndSeeksWithoutTouchingTheState) {
    // Running: a non-flushing seek into a paused pipeline waits for its
    // streaming thread, which is why the decoder posts segment commands only
    // while playing.
    Bench b;
    gst_element_set_state(b.pipeline, GST_STATE_PLAYING);
    ASSERT_EQ(b.state(), GST_STATE_PLAYING);
    ASSERT_TRUE(b.run(AsyncSeekKind::SegmentEnd, 5));
    EXPECT_TRUE(b.segments.tracks_seeks());
    EXPECT_EQ(b.state(), GST_STATE_PLAYING);  // `restore playing` false is not applied
}

TEST(NativeHapSeekCommand, BusErrorsAndBacklogsBeforeAFlush) {
    {
        Bench b;
        GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "boom");
        gst_element_post_message(b.sink, gst_message_new_error(GST_OBJECT(b.sink), err, "details"));
        // The message holds its own copy of the error, so this one is still ours to free.
        g_error_free(err);
        auto r = b.run(AsyncSeekKind::AccurateOperator, 5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "Native HAP pipeline error before seek from "
                  "Some(\"/GstPipeline:p/GstFakeSink:sink\"): boom "
                  "(Some(\"details\"))");
        EXPECT_FALSE(b.segments.tracks_seeks());
    }
    {
        Bench b;
        for (int i = 0; i < 70; ++i) {
            gst_element_post_message(
                b.sink, gst_message_new_application(GST_OBJECT(b.sink),
                                                    gst_structure_new_empty("backlog")));
        }
        // Read after posting, since the 70 posts themselves may wake; a higher count later must
        // come from the seek command.
        const int before = b.wakes;
        ASSERT_TRUE(b.run(AsyncSeekKind::AccurateOperator, 5));
        EXPECT_TRUE(b.segments.tracks_seeks());
        EXPECT_GT(b.wakes, before);  // the rest is left for the next pump
        int left = 0;
        while (auto m = b.bus->pop()) {
            if (GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_APPLICATION) ++left;
        }
        // The drain stops at 64 messages; one the pipeline posts late may be
        // among them, leaving more of the backlog.
        EXPECT_GE(left, 70 - NATIVE_HAP_BUS_DRAIN_LIMIT);
        EXPECT_LT(left, 70);
    }
}

}  // namespace
}  // namespace vantrel::media::video::hap
