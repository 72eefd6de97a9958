// A real GStreamer decoder publishing into a layer frame slot through the
// compositor's sink: frames land with the layer's source identity, wake the
// armed window once, and stop landing once a newer claim holds the slot.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/testing/test_time.h"
#include "media/video/gstreamer/test_clips.h"
#include "media/video/hap/hap_test_files.h"
#include "media/video/hap/native_hap_decoder.h"
#include "media/video/open/decoder_facade.h"
#include "render/program/frame_slot.h"

namespace vantrel::render::program {
namespace {

using std::chrono::milliseconds;

struct Wakes {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    FrameWaker waker() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            cv.notify_all();
        };
    }
    // Keeps the decoder polled (its transport runs on the caller) while waiting.
    template <class Done>
    bool wait(media::video::VideoDecoder& d, Done&& done,
              milliseconds bound = milliseconds(10000)) {
        const auto deadline = vantrel::testing::deadline(bound);
        std::unique_lock lock(mutex);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            lock.unlock();
            d.poll();
            lock.lock();
            cv.wait_for(lock, milliseconds(5));
        }
        return true;
    }
};

TEST(DecoderFrameSlot, GstreamerDecoderPublishesThroughTheSlotSink) {
    auto path = media::video::gstreamer::testing::clip("h264");
    ASSERT_TRUE(path) << "ffmpeg could not make the clip";
    auto opened = media::video::open::decoder_facade::open(*path);
    ASSERT_TRUE(opened) << opened.error().alternate();
    media::video::VideoDecoder d = std::move(*opened);

    LayerFrameSlot slot;
    auto sink = slot.claim(d.orientation(), 102);
    ASSERT_TRUE(d.attach_frame_sink(sink));
    Wakes wakes;
    FrameSlotWatch watch({slot}, 1);
    SlotWatch state;
    watch.arm(state, wakes.waker());
    ASSERT_TRUE(d.play());

    ASSERT_TRUE(wakes.wait(d, [&] { return wakes.count > 0; }));
    EXPECT_EQ(wakes.count, 1);
    EXPECT_TRUE(watch.check(state));
    EXPECT_TRUE(slot.shows_its_holders_picture());
    auto picture = slot.current();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->key.source_id, 102u);
    EXPECT_EQ(picture->image->display_size(), (std::pair<uint32_t, uint32_t>{160, 90}));
    ASSERT_TRUE(slot.decoder_position());

    // The clip advances: re-armed, the window is woken again by a newer frame.
    const uint64_t revision = slot.revision();
    watch.arm(state, wakes.waker());
    ASSERT_TRUE(wakes.wait(d, [&] { return wakes.count > 1; }));
    EXPECT_GT(slot.revision(), revision);

    // Another claim takes the slot: the decoder's sink is stale from now on.
    auto newer = slot.claim(d.orientation(), 102);
    const uint64_t frozen = slot.revision();
    const auto frozen_key = slot.current()->key;
    wakes.wait(
        d, [] { return false; }, milliseconds(300));
    EXPECT_EQ(slot.revision(), frozen);
    EXPECT_EQ(slot.current()->key, frozen_key);
    EXPECT_FALSE(slot.shows_its_holders_picture());
}

// The native HAP decoder delivers parsed HAP frames; the slot keys them by the
// upload plan, whose plane sizes must agree with what the real parser makes.
TEST(DecoderFrameSlot, NativeHapFramesArriveWithTheirUploadKeys) {
    struct Case {
        const char* format;
        uint32_t width, height;
        uint32_t texture_kind, texture_format_code;
        bool alpha;
    };
    const Case cases[] = {
        {"hap", 64, 32, 1, 1, false},
        {"hap_alpha", 60, 36, 1, 2, false},
        {"hap_q", 64, 32, 2, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto path = media::video::hap::testing::make_ffmpeg_hap(
            std::string("slot_") + c.format + ".mov", c.format, c.width, c.height, 10, 2);
        ASSERT_TRUE(path);
        std::mutex mutex;
        std::condition_variable cv;
        auto opened =
            media::video::hap::GstreamerNativeHapDecoder::open(*path, [&] { cv.notify_all(); });
        ASSERT_TRUE(opened) << opened.error().report();
        auto& d = **opened;
        LayerFrameSlot slot;
        ASSERT_TRUE(d.attach_frame_sink(slot.claim(d.orientation(), 100)));
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(10));
        while (slot.revision() < 2 && std::chrono::steady_clock::now() < deadline) {
            d.poll();
            std::unique_lock lock(mutex);
            cv.wait_for(lock, milliseconds(10));
        }
        ASSERT_GE(slot.revision(), 2u);
        auto picture = slot.current();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->image->value.index(), 1u);
        EXPECT_EQ(picture->key.width, c.width);
        EXPECT_EQ(picture->key.height, c.height);
        EXPECT_EQ(picture->key.texture_kind, c.texture_kind);
        EXPECT_EQ(picture->key.texture_format_code, c.texture_format_code);
        EXPECT_EQ(picture->key.alpha_byte_len != 0, c.alpha);
    }
}

}  // namespace
}  // namespace vantrel::render::program
