// The staging slots a HAP clip uses go with it: real clips played by the
// native decoder's real packet pipeline stage their frames into the
// process-wide ring, whose buffers are plain memory here; the slots still
// alive are counted when a layer's clip goes, when it is changed for another
// and when everything stops.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/testing/test_time.h"
#include "media/gpu/hap_staging.h"
#include "media/video/hap/native_hap_decoder.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video::hap {
namespace {

namespace t = media::video::testing;
using std::chrono::seconds;

// Mapped at once, as when the GPU has finished every frame.
struct CountedBuffers : gpu::StagingBufferFactory {
    struct Buffer : gpu::StagingBuffer {
        std::atomic<int>& live;
        std::vector<uint8_t> bytes;
        Buffer(std::atomic<int>& l, uint64_t size) : live(l), bytes(size) { ++live; }
        ~Buffer() override { --live; }
        std::span<uint8_t> mapped() override { return bytes; }
        bool request_map(std::function<void(bool)> done) override {
            done(true);
            return true;
        }
        const void* device() const override { return &live; }
    };
    std::unique_ptr<gpu::StagingBuffer> create(uint64_t size) override {
        return std::make_unique<Buffer>(live, size);
    }
    std::atomic<int> live{0};
};

struct NativeHapStaging : ::testing::Test {
    // The ring is the process's: installed once, for every test of this program.
    static std::shared_ptr<CountedBuffers> process_buffers() {
        static auto buffers = std::make_shared<CountedBuffers>();
        return buffers;
    }
    std::shared_ptr<CountedBuffers> buffers = process_buffers();
    std::shared_ptr<gpu::HapStagingService> ring;

    void SetUp() override {
        ring = gpu::install_unless_disabled(buffers, false);
        ASSERT_TRUE(ring);
        ASSERT_TRUE(ring->serves(buffers.get()));
        ASSERT_EQ(ring->slot_count(), 0u);
    }

    // DXT1 rows of 128 pixels and more are whole multiples of the copy
    // alignment; a plane is width x height / 2 bytes.
    static std::string clip(const std::string& name, int width = 256) {
        return t::lavfi_clip(name, t::testsrc(width, 128, 2.0, 25),
                             {"-c:v", "hap", "-format", "hap"})
            .string();
    }

    std::unique_ptr<GstreamerNativeHapDecoder> play(const std::string& path) {
        auto opened = GstreamerNativeHapDecoder::open(path);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().report());
        if (!opened) return nullptr;
        (*opened)->set_loop_enabled(true);
        EXPECT_TRUE((*opened)->play());
        return std::move(*opened);
    }

    // Plays on, the render thread's reclaims beside it, until `frames` more
    // frames were staged.
    bool stage_frames(std::initializer_list<GstreamerNativeHapDecoder*> decoders, uint64_t frames) {
        const uint64_t until = ring->counts().staged + frames;
        const auto end = vantrel::testing::deadline(seconds(10));
        while (ring->counts().staged < until) {
            if (std::chrono::steady_clock::now() > end) return false;
            for (auto* d : decoders) (void)d->poll();
            ring->reclaim();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The render thread's next frame: retired slots are re-mapped, then
    // come back or, when their clip has gone, are destroyed.
    void next_render_frame() {
        ring->reclaim();
        ring->reclaim();
    }
};

TEST_F(NativeHapStaging, ARemovedLayersClipLeavesNoSlotBehind) {
    auto decoder = play(clip("staging-layer.mov"));
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(stage_frames({decoder.get()}, 5));
    EXPECT_GT(ring->slot_count(), 0u);
    decoder.reset();
    next_render_frame();
    EXPECT_EQ(ring->slot_count(), 0u);
    EXPECT_EQ(buffers->live.load(), 0);
}

TEST_F(NativeHapStaging, AChangedClipLeavesOnlyTheNewClipsSlotsAndShutdownNone) {
    auto old_clip = play(clip("staging-old.mov"));
    ASSERT_TRUE(old_clip);
    ASSERT_TRUE(stage_frames({old_clip.get()}, 5));
    // The new clip's planes are larger: it cannot take the old clip's slots
    // over, so a slot of the old clip's size is one the old clip left behind.
    auto new_clip = play(clip("staging-new.mov", 512));
    ASSERT_TRUE(new_clip);
    ASSERT_TRUE(stage_frames({old_clip.get(), new_clip.get()}, 5));
    old_clip.reset();
    ASSERT_TRUE(stage_frames({new_clip.get()}, 5));
    next_render_frame();
    const auto slots = ring->slots_for_test();
    EXPECT_FALSE(slots.empty());
    for (const auto& [capacity, state] : slots) EXPECT_EQ(capacity, 512u * 128 / 2);

    new_clip.reset();  // the show stops
    next_render_frame();
    EXPECT_EQ(ring->slot_count(), 0u);
    EXPECT_EQ(buffers->live.load(), 0);
}

}  // namespace
}  // namespace vantrel::media::video::hap
