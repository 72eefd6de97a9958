#include "media/video/hap/hap_packet_memory.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gst/app/gstappsink.h>

#include "media/gst/gst_ref.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/hap_test_files.h"

namespace vantrel::media::video::hap {
namespace {

using gst::GstRef;

class HapPacketMemory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(ensure_gstreamer());
        use_hap_packet_memory();
    }
};

// Every block, large or small, honours what the caller asked for: its size, the
// alignment of its bytes, and zeroed prefix and padding when flagged, also when
// a reused block still holds an earlier packet's bytes.
TEST_F(HapPacketMemory, BlocksHonourTheAllocationParams) {
    {
        auto default_allocator = GstRef<GstAllocator>::adopt(gst_allocator_find(nullptr));
        ASSERT_TRUE(default_allocator);
        ASSERT_STREQ(G_OBJECT_TYPE_NAME(default_allocator.get()), "VantrelPacketAllocator");
    }
    struct Case {
        size_t size;
        size_t align;  // a mask, as GStreamer gives it
        size_t prefix, padding;
        GstMemoryFlags flags;
        bool pooled;
    } cases[] = {
        {4096, 0, 0, 0, GstMemoryFlags(0), false},
        {HAP_PACKET_MEMORY_MIN - 100, 63, 0, 0, GstMemoryFlags(0), false},
        {HAP_PACKET_MEMORY_MIN, 0, 0, 0, GstMemoryFlags(0), true},
        {6'500'123, 15, 0, 0, GstMemoryFlags(0), true},
        {6'500'123, 4095, 100, 0, GST_MEMORY_FLAG_ZERO_PREFIXED, true},
        {3'000'001, 63, 17, 300,
         GstMemoryFlags(GST_MEMORY_FLAG_ZERO_PREFIXED | GST_MEMORY_FLAG_ZERO_PADDED), true},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second reuses the first's blocks
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "size " << c.size << " align " << c.align
                                              << " prefix " << c.prefix << " pass " << pass);
            GstAllocationParams params;
            gst_allocation_params_init(&params);
            params.align = c.align;
            params.prefix = c.prefix;
            params.padding = c.padding;
            params.flags = c.flags;
            const size_t retained_before = hap_packet_memory_pool()->retained_total();
            auto buffer =
                GstRef<GstBuffer>::adopt(gst_buffer_new_allocate(nullptr, c.size, &params));
            ASSERT_TRUE(buffer);
            ASSERT_EQ(gst_buffer_get_size(buffer.get()), c.size);
            GstMemory* memory = gst_buffer_peek_memory(buffer.get(), 0);
            const size_t maxsize = memory->maxsize;
            if (c.pooled && pass == 1) {
                EXPECT_LT(hap_packet_memory_pool()->retained_total(), retained_before);
            }
            ASSERT_GE(memory->offset, c.prefix);
            ASSERT_GE(memory->maxsize, memory->offset + c.size + c.padding);
            GstMapInfo map;
            ASSERT_TRUE(gst_buffer_map(buffer.get(), &map, GST_MAP_READWRITE));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(map.data) & c.align, 0u);
            const uint8_t* block = map.data - memory->offset;
            if (c.flags & GST_MEMORY_FLAG_ZERO_PREFIXED) {
                for (size_t i = 0; i < memory->offset; ++i) {
                    ASSERT_EQ(block[i], 0) << i;
                }
            }
            if (c.flags & GST_MEMORY_FLAG_ZERO_PADDED) {
                for (size_t i = memory->offset + c.size; i < memory->maxsize; ++i) {
                    ASSERT_EQ(block[i], 0) << i;
                }
            }
            // What a later block's prefix and padding must not show.
            std::memset(const_cast<uint8_t*>(block), 0xA5, memory->maxsize);
            gst_buffer_unmap(buffer.get(), &map);
            const size_t held = hap_packet_memory_pool()->retained_total();
            buffer = {};
            const size_t returned = hap_packet_memory_pool()->retained_total();
            if (c.pooled) {
                EXPECT_EQ(maxsize % HAP_PACKET_MEMORY_MIN, 0u);
                EXPECT_GE(returned - held, maxsize);
            } else {
                EXPECT_EQ(returned, held);
                EXPECT_EQ(returned, retained_before);
            }
        }
    }
}

// Every texture of a file, each frame kept until all are read, so a packet
// block handed out again while a frame still used it would show.
std::vector<std::vector<uint8_t>> textures_of(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    auto pipeline = open_hap_packet_pipeline(path);
    if (!pipeline) return out;
    gst_element_set_state(pipeline->pipeline(), GST_STATE_PLAYING);
    std::optional<GstreamerHapSampleParser> parser;
    std::vector<HapFrame> frames;
    while (auto sample = GstRef<GstSample>::adopt(
               gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline->appsink()), 10 * GST_SECOND))) {
        if (!parser) {
            auto made = GstreamerHapSampleParser::create(gst_sample_get_caps(sample.get()));
            if (!made) break;
            parser.emplace(std::move(*made));
        }
        auto frame = parser->frame(sample.get());
        if (!frame) break;
        frames.push_back(std::move(*frame));
    }
    for (const auto& f : frames) {
        const auto bytes = f.payload.planes.at(0).bytes.span();
        out.emplace_back(bytes.begin(), bytes.end());
    }
    pipeline->teardown("test");
    return out;
}

// Uncompressed 1080p HAP Q packets (2 MiB each) are read into pooled blocks;
// the same pictures Snappy-compressed come in packets small enough for
// GStreamer's own allocator. Both give the same textures, frame by frame.
TEST_F(HapPacketMemory, PooledPacketsReadTheFileAsItIs) {
    constexpr int FRAMES = 8;
    auto pooled = testing::make_ffmpeg_hap("pooled.mov", "hap_q", 1920, 1080, FRAMES, 1, "none");
    auto plain = testing::make_ffmpeg_hap("plain.mov", "hap_q", 1920, 1080, FRAMES, 1, "snappy");
    ASSERT_TRUE(pooled && plain);
    ASSERT_GT(std::filesystem::file_size(*pooled) / FRAMES, HAP_PACKET_MEMORY_MIN);
    ASSERT_LT(std::filesystem::file_size(*plain) / FRAMES, HAP_PACKET_MEMORY_MIN / 2);
    const auto want = textures_of(*plain);
    ASSERT_EQ(want.size(), size_t(FRAMES));
    EXPECT_NE(want.front(), want.back());
    const auto got = textures_of(*pooled);
    ASSERT_EQ(got.size(), size_t(FRAMES));
    for (int i = 0; i < FRAMES; ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
}

}  // namespace
}  // namespace vantrel::media::video::hap
