// The HAP R frame layout byte for byte, chunking, stride handling, the
// encoder pool's threads, and frames that parse back to their texture.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/prep/hap_r.h"
#include "media/video/hap/hap_packet.h"
#include "media/video/shared_bytes.h"

namespace vantrel::media::prep::hap_r {
namespace {

// Picture bytes depend only on x and y, so buffers with different strides or padding values hold
// the same picture.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h, size_t stride, uint8_t pad = 0xEE) {
    std::vector<uint8_t> px(stride * h, pad);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x)
            px[y * stride + x] = uint8_t((x * 7 + y * 13) ^ (x >> 3));
    return px;
}

TEST(HapRFrame, OneBlockFrameIsTheReferenceLayout) {
    auto px = pattern(4, 4, 16);
    auto frame = encode_frame({px.data(), 16, 4}, 4, 4);
    ASSERT_TRUE(frame.has_value()) << frame.error().alternate();
    ASSERT_EQ(frame->size(), 37u);
    // One 16-byte block stays raw. The tables take 13 bytes (0x0D), their header 4 and the payload
    // 16, so the frame header says 33 (0x21) and the whole frame has 37 bytes.
    const std::vector<uint8_t> head = {0x21, 0,    0,    0xCC, 0x0D, 0,    0,    0x01, 0x01, 0, 0,
                                       0x02, 0x0A, 0x04, 0,    0,    0x03, 0x10, 0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(frame->begin(), frame->begin() + 21), head);
    auto texture = bc7_texture({px.data(), 16, 4}, 4, 4);
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(std::vector<uint8_t>(frame->begin() + 21, frame->end()), *texture);
}

// Covers fewer blocks than chunks, an uneven split and even ones. Nine blocks round up to two per
// chunk and so fill five chunks, not eight.
TEST(HapRFrame, ChunkRanges) {
    struct Case {
        size_t blocks;
        std::vector<size_t> sizes;  // blocks per chunk
    };
    const Case cases[] = {{0, {}},
                          {1, {1}},
                          {2, {1, 1}},
                          {9, {2, 2, 2, 2, 1}},
                          {64, {8, 8, 8, 8, 8, 8, 8, 8}},
                          {129600, std::vector<size_t>(8, 16200)},
                          {230400, std::vector<size_t>(8, 28800)}};
    for (const Case& c : cases) {
        auto ranges = chunk_ranges(c.blocks, CHUNK_COUNT);
        std::vector<size_t> sizes;
        size_t expect_start = 0;
        for (auto [s, e] : ranges) {
            // Each range has to start where the one before it ended, so no block is skipped or
            // taken twice.
            EXPECT_EQ(s, expect_start);
            sizes.push_back((e - s) / 16);
            expect_start = e;
        }
        EXPECT_EQ(sizes, c.sizes) << c.blocks;
    }
    // A chunk count of 0 is treated as one chunk holding everything.
    EXPECT_EQ(chunk_ranges(5, 0).size(), 1u);
}

TEST(HapRFrame, SectionHeaderForms) {
    struct Case {
        uint64_t size;
        std::vector<uint8_t> bytes;
    };
    // The cases sit on both sides of each limit: 0 needs the long form because a zero short size
    // marks it, 0xFFFFFF is the last size that fits three bytes, and 0xFFFFFFFF is the last one
    // accepted.
    const Case cases[] = {{0, {0, 0, 0, 0xCC, 0, 0, 0, 0}},
                          {1, {1, 0, 0, 0xCC}},
                          {0xFFFFFF, {0xFF, 0xFF, 0xFF, 0xCC}},
                          {0x1000000, {0, 0, 0, 0xCC, 0, 0, 0, 1}},
                          {0xFFFFFFFF, {0, 0, 0, 0xCC, 0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(push_section_header(out, 0xCC, c.size).has_value());
        EXPECT_EQ(out, c.bytes) << c.size;
    }
    std::vector<uint8_t> out;
    auto too_big = push_section_header(out, 0xCC, 0x100000000ull);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().message(), "a Hap R section exceeds 4 GiB");
}

// The checks must refuse these frames before reading pixels: the first case claims 768 rows while
// the buffer holds 16. The last two fall short by one row and by one pixel of stride.
TEST(HapRFrame, RefusesFramesThatAreNotWholeBlocksOrTooShort) {
    auto px = pattern(1366, 16, 1366 * 4);
    struct Case {
        uint32_t w, h;
        size_t stride, rows;
        std::string message;
    };
    const Case cases[] = {
        {1366, 768, 1366 * 4, 768, "a Hap R texture must be whole 4x4 blocks, not 1366x768"},
        {0, 4, 16, 4, "a Hap R texture must be whole 4x4 blocks, not 0x4"},
        {8, 0, 32, 4, "a Hap R texture must be whole 4x4 blocks, not 8x0"},
        {64, 16, 64 * 4, 15, "the RGBA frame is smaller than its 64x16 texture"},
        {64, 16, 64 * 4 - 4, 16, "the RGBA frame is smaller than its 64x16 texture"},
    };
    for (const Case& c : cases) {
        auto r = encode_frame({px.data(), c.stride, c.rows}, c.w, c.h);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
    // The same buffer passes once stride and rows cover the texture, so the refusals above come
    // from the sizes given.
    EXPECT_TRUE(encode_frame({px.data(), 64 * 4, 16}, 64, 16).has_value());
}

// The strides are 256 and 296 bytes, and the 40 extra bytes hold a value of their own. Equal
// output shows that they did not leak into the blocks.
TEST(HapRFrame, RowPaddingIsNeverRead) {
    auto tight = pattern(64, 32, 64 * 4);
    auto padded = pattern(64, 32, 64 * 4 + 40, 0x5A);
    auto a = encode_frame({tight.data(), 64 * 4, 32}, 64, 32);
    auto b = encode_frame({padded.data(), 64 * 4 + 40, 32}, 64, 32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

// A 64x64 texture has 4096 bytes, so each of the eight chunks gets 512. They repeat the same block
// and shrink under Snappy, which makes the parser decompress every chunk to get the texture back.
TEST(HapRFrame, UniformFrameChunksAreSnappyAndParseBack) {
    std::vector<uint8_t> px(64 * 64 * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = 10, px[i + 1] = 200, px[i + 2] = 30, px[i + 3] = 255;
    auto frame = encode_frame({px.data(), 64 * 4, 64}, 64, 64);
    ASSERT_TRUE(frame.has_value());
    // Skips three short headers of 4 bytes each: the frame, the instructions and the table of
    // chunk codes.
    const uint8_t* table = frame->data() + 4 + 4 + 4;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], 0x0B) << i;

    video::hap::HapStreamInfo info;
    info.width = info.height = 64;
    info.codec = video::hap::HapCodecTag::Hap7;
    info.transfer = video::VideoColorTransfer::sdr();
    auto planes = video::hap::parse_hap_packet(video::SharedBytes::copy_of(*frame), info, {});
    ASSERT_TRUE(planes.has_value()) << planes.error().alternate();
    ASSERT_EQ(planes->size(), 1u);
    auto texture = bc7_texture({px.data(), 64 * 4, 64}, 64, 64);
    EXPECT_EQ(std::vector<uint8_t>((*planes)[0].bytes.data(),
                                   (*planes)[0].bytes.data() + (*planes)[0].bytes.size()),
              *texture);
}

TEST(HapRFrame, LargeIncompressibleFrameUsesTheLongHeader) {
    // Noise does not shrink under Snappy, so the payload passes 16 MiB.
    std::vector<uint8_t> texture(size_t(17) << 20);
    uint32_t s = 1;
    // A generator with a fixed seed gives the same noise on each run; the top byte of its state is
    // used.
    for (auto& b : texture) b = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
    auto frame = compress_texture(texture);
    ASSERT_TRUE(frame.has_value());
    // The code table starts at 16 here, since the frame header takes 8 bytes and the two headers
    // after it take 4 each.
    for (int i = 0; i < 8; ++i) EXPECT_EQ((*frame)[16 + size_t(i)], 0x0A) << i;
    ASSERT_GT(frame->size(), 16777215u + 8);
    // The three short size bytes are zero in the long form, and the real size follows the type
    // byte.
    EXPECT_EQ((*frame)[0], 0);
    EXPECT_EQ((*frame)[3], 0xCC);
    uint32_t size =
        (*frame)[4] | (*frame)[5] << 8 | (*frame)[6] << 16 | uint32_t((*frame)[7]) << 24;
    // The stored size leaves out the 8-byte header itself.
    EXPECT_EQ(size, frame->size() - 8);
}

struct PoolThreads {
    std::set<std::string> names;
    std::set<int> policies;
    size_t threads = 0;
};

// Collects names and scheduling policies from inside the jobs. One quick worker may take many of
// the 64 jobs, so the sets can hold fewer names than the pool has threads.
PoolThreads pool_threads(EncoderPool& pool) {
    std::mutex mu;
    PoolThreads seen;
    seen.threads = pool.threads();
    pool.run(64, [&](size_t) {
        // Linux thread names have at most 15 characters and a terminating zero.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        int policy = 0;
        sched_param sp{};
        pthread_getschedparam(pthread_self(), &policy, &sp);
        std::lock_guard g(mu);
        seen.names.insert(name);
        seen.policies.insert(policy);
    });
    return seen;
}

TEST(HapREncoderPool, IdleClassThreadsNamedByIndex) {
    auto pool = encoder_pool();
    ASSERT_TRUE(pool.has_value());
    const auto seen = pool_threads(**pool);
    for (const auto& n : seen.names) EXPECT_EQ(n.rfind("hapr-encode-", 0), 0u) << n;
    // Holds only while nothing in this process has claimed the cores before the pool was made.
    EXPECT_EQ(seen.policies, std::set<int>{SCHED_IDLE});
    // A second call has to return the same pool, not start another set of threads.
    EXPECT_EQ(*encoder_pool(), *pool);
}

// The pool is process-wide and made once, so the claim runs in a process of its own.
TEST(HapREncoderPool, ClaimedCoresKeepNormalPriorityAndTheSameCount) {
    // A fresh process, whatever the earlier tests of this one set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The claim comes before the first encoder_pool call of the child, because workers read it as
    // they start. Claiming twice must do no harm. Exit code 2 means that the pool did not start, 1
    // that the policy or the thread count was wrong.
    EXPECT_EXIT(
        {
            claim_every_core_for_encoding();
            claim_every_core_for_encoding();
            auto pool = encoder_pool();
            if (!pool) std::_Exit(2);
            const auto seen = pool_threads(**pool);
            cpu_set_t set;
            sched_getaffinity(0, sizeof(set), &set);
            const bool count = seen.threads == size_t(CPU_COUNT(&set));
            std::_Exit(seen.policies == std::set<int>{SCHED_OTHER} && count ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::media::prep::hap_r
