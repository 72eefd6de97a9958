/*
 * Builds small HAP packets in memory, parses them and compares the textures byte for byte, or the
 * error by its exact message. The first tests go through parse_hap_packet in one call, later ones
 * through the begin and finish halves of HapStreamParser with several packets in flight. Others
 * drive the buffer pool and the chunk pool directly. Timing and buffer counters are kept per
 * thread, so tests that check them empty them beforehand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "media/video/hap/hap_packet.h"
#include "media/video/hap/hap_test_frames.h"

namespace vantrel::media::video::hap {
namespace {

using testing::Bytes;
using testing::ChunkLayout;
using testing::complex_texture_section;
using testing::concat;
using testing::pattern_bytes;
using testing::section;
using testing::Storage;
using testing::texture_section;

using base::Duration;

SharedBytes bytes_of(const Bytes& b) {
    return SharedBytes::copy_of(b);
}

// The SDR default suits the codecs whose tests don't look at the transfer; HapH tests pass HLG or
// PQ, or reset it to reach the untagged error.
HapStreamInfo info_for(HapCodecTag codec, uint32_t w, uint32_t h,
                       VideoColorTransfer transfer = VideoColorTransfer::sdr()) {
    return HapStreamInfo{transfer, w, h, codec};
}

// Gives a test its own buffer pool instead of the global one, so that retained totals count only
// that test's buffers. Without a chunk pool, get() passes null and chunks decode on the calling
// thread. The chunk pool is lent as a raw pointer, so a Services has to outlive the parsers and
// pending frames that use it.
struct Services {
    std::shared_ptr<HapFrameBufferPool> buffers = std::make_shared<HapFrameBufferPool>();
    std::unique_ptr<HapChunkDecodePool> pool;
    HapDecodeServices get() const { return {buffers, pool.get()}; }
};

Bytes plane_bytes(const HapTexturePlane& p) {
    return Bytes(p.bytes.data(), p.bytes.data() + p.bytes.size());
}

// Every single-texture variant in every storage gives back the texture bytes.
TEST(HapPacket, SingleTextureVariantsInEveryStorage) {
    // The code is the low nibble of the section type, and also seeds the pattern so that the
    // variants' bytes differ. Storage goes in the high nibble: a stored Hap1 texture has type 0xA0
    // | 0xB = 0xAB.
    struct Variant {
        HapCodecTag tag;
        uint8_t code;
        HapTextureFormat format;
    } variants[] = {
        {HapCodecTag::Hap1, 0xB, HapTextureFormat::RgbDxt1},
        {HapCodecTag::Hap5, 0xE, HapTextureFormat::RgbaDxt5},
        {HapCodecTag::HapY, 0xF, HapTextureFormat::YcocgDxt5},
        {HapCodecTag::HapA, 0x1, HapTextureFormat::Rgtc1},
        {HapCodecTag::Hap7, 0xC, HapTextureFormat::Bc7Rgba},
    };
    Services with_pool;
    with_pool.pool = *HapChunkDecodePool::create(3);
    Services inline_only;
    const uint32_t w = 37, h = 21;  // odd sizes: coded 40x24
    for (const auto& v : variants) {
        // The length follows the coded size, not the picture's: 37x21 becomes 40x24, which is 10 x
        // 6 = 60 blocks, so 480 bytes with the 8-byte blocks of DXT1 and 960 with the 16-byte
        // blocks of DXT5.
        Bytes tex = pattern_bytes(*hap_texture_byte_len(w, h, v.format), v.code);
        struct Form {
            const char* name;
            Bytes packet;
        } forms[] = {
            {"stored", texture_section(v.code, tex, Storage::Stored)},
            {"snappy", texture_section(v.code, tex, Storage::Snappy)},
            {"one chunk", complex_texture_section(v.code, tex, {1, Storage::Snappy, false})},
            {"4 stored chunks, offsets",
             complex_texture_section(v.code, tex, {4, Storage::Stored, true})},
            {"8 snappy chunks", complex_texture_section(v.code, tex, {8, Storage::Snappy, false})},
            {"long header", section(uint8_t(0xA0 | v.code), tex, true)},
        };
        // The pool may change only where chunks are decoded, never the result, so the same forms
        // run with three pool threads and with none.
        for (const Services* s : {&with_pool, &inline_only}) {
            for (const auto& f : forms) {
                auto planes = parse_hap_packet(bytes_of(f.packet), info_for(v.tag, w, h), s->get());
                ASSERT_TRUE(planes.has_value()) << f.name << ": " << planes.error().message();
                ASSERT_EQ(planes->size(), 1u);
                EXPECT_EQ((*planes)[0].format, v.format);
                EXPECT_EQ(plane_bytes((*planes)[0]), tex) << f.name;
            }
        }
    }
}

TEST(HapPacket, StoredTextureIsASliceOfThePacket) {
    Bytes tex = pattern_bytes(8);
    SharedBytes packet = bytes_of(texture_section(0xB, tex, Storage::Stored));
    Services s;
    auto planes = parse_hap_packet(packet, info_for(HapCodecTag::Hap1, 1, 1), s.get());
    ASSERT_TRUE(planes.has_value());
    // The short section header takes 4 bytes, three of length and one of type, so the texture
    // starts right behind it. Equal addresses prove that nothing was copied.
    EXPECT_EQ((*planes)[0].bytes.data(), packet.data() + 4);
    // Sharing the owner is what keeps the packet's memory alive for as long as the plane is held.
    EXPECT_EQ((*planes)[0].bytes.owner(), packet.owner());
}

TEST(HapPacket, TwoTextureAndHdrLayouts) {
    Services s;
    const uint32_t w = 9, h = 5;
    // 9x5 is coded as 12x8, which is 3 x 2 = 6 blocks: 96 bytes of colour at 16 bytes a block and
    // 48 of alpha at 8.
    Bytes color = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::YcocgDxt5), 1);
    Bytes alpha = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::Rgtc1), 2);
    // The two textures use different storage on purpose: one packet then mixes a whole Snappy
    // block with a chunked section, and the planes must still come out in section order, colour
    // before alpha.
    Bytes inner = concat({texture_section(0xF, color, Storage::Snappy),
                          complex_texture_section(0x1, alpha, {2, Storage::Stored, false})});
    for (bool long_container : {false, true}) {
        Bytes packet = section(0x0D, inner, long_container);
        auto planes =
            parse_hap_packet(bytes_of(packet), info_for(HapCodecTag::HapM, w, h), s.get());
        ASSERT_TRUE(planes.has_value()) << planes.error().message();
        ASSERT_EQ(planes->size(), 2u);
        EXPECT_EQ((*planes)[0].format, HapTextureFormat::YcocgDxt5);
        EXPECT_EQ(plane_bytes((*planes)[0]), color);
        EXPECT_EQ((*planes)[1].format, HapTextureFormat::Rgtc1);
        EXPECT_EQ(plane_bytes((*planes)[1]), alpha);
    }

    // HapH carries one BC6H image, either bare or inside a 0x0D wrapper. The section code alone
    // tells the signedness, 0x2 for unsigned and 0x3 for signed, so the same bytes serve for both
    // formats.
    Bytes bc6 = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::Bc6hRgbFloat), 3);
    auto hdr = info_for(HapCodecTag::HapH, w, h, VideoColorTransfer::hlg());
    struct Case {
        Bytes packet;
        HapTextureFormat format;
    } cases[] = {
        {texture_section(0x2, bc6, Storage::Stored), HapTextureFormat::Bc6hRgbUfloat},
        {section(0x0D, texture_section(0x3, bc6, Storage::Snappy)), HapTextureFormat::Bc6hRgbFloat},
        {section(0x0D, complex_texture_section(0x2, bc6, {3, Storage::Snappy, true})),
         HapTextureFormat::Bc6hRgbUfloat},
    };
    for (const auto& c : cases) {
        auto planes = parse_hap_packet(bytes_of(c.packet), hdr, s.get());
        ASSERT_TRUE(planes.has_value()) << planes.error().message();
        EXPECT_EQ((*planes)[0].format, c.format);
        EXPECT_EQ(plane_bytes((*planes)[0]), bc6);
    }
}

TEST(HapPacket, TrailingBytes) {
    Services s;
    Bytes tex = pattern_bytes(16);
    // Ignored after a HapY texture.
    Bytes hapy = concat({texture_section(0xF, tex, Storage::Stored), Bytes{1, 2, 3}});
    EXPECT_TRUE(parse_hap_packet(bytes_of(hapy), info_for(HapCodecTag::HapY, 4, 4), s.get()));
    // Refused after a HapH image, bare or wrapped.
    auto hdr = info_for(HapCodecTag::HapH, 4, 4, VideoColorTransfer::pq(1000));
    Bytes bare = concat({texture_section(0x2, tex, Storage::Stored), Bytes{0}});
    EXPECT_EQ(parse_hap_packet(bytes_of(bare), hdr, s.get()).error().message(),
              "Hap HDR packet has trailing image data; expected exactly one image");
    // Here the extra byte lies after the wrapper's end, so the wrapper itself is reported.
    Bytes wrapped = concat({section(0x0D, texture_section(0x2, tex, Storage::Stored)), Bytes{0}});
    EXPECT_EQ(parse_hap_packet(bytes_of(wrapped), hdr, s.get()).error().message(),
              "Hap HDR image wrapper has trailing data");
    // Here the extra byte is counted in the wrapper's length. The wrapper then ends where the
    // packet does, and the byte is found behind the image inside it, which gives the same message
    // as the bare form.
    Bytes wrapped_inner =
        section(0x0D, concat({texture_section(0x2, tex, Storage::Stored), Bytes{0}}));
    EXPECT_EQ(parse_hap_packet(bytes_of(wrapped_inner), hdr, s.get()).error().message(),
              "Hap HDR packet has trailing image data; expected exactly one image");
}

// Wraps hand-written decode instructions, followed by the chunk data, in a complex section. The
// tables are taken as given and not derived from the data, so a case can state sizes, offsets and
// compressors that don't match it.
Bytes instructions_packet(uint8_t code, const Bytes& instructions, const Bytes& data) {
    return section(uint8_t(0xC0 | code), concat({section(0x01, instructions), data}));
}

Bytes u32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) testing::put_u32(out, v);
    return out;
}

// Lying sizes, wrong tables, truncation: each gives its message, never a crash.
TEST(HapPacket, MalformedPacketsGiveTheirErrors) {
    Bytes tex = pattern_bytes(8);  // one Hap1 block
    Bytes snappy = testing::snappy_compress(tex);
    // A valid Snappy block of 9 bytes, one more than the texture needs. The announced length alone
    // must refuse it, before decoding could write past an 8-byte output.
    Bytes snappy_plus_one = testing::snappy_compress(pattern_bytes(9));
    // Cases run from the outer layers inwards: section header, storage and length, then the
    // instruction tables, then the chunks, then the two-texture container. Each packet is meant to
    // be wrong in a single respect, since only the first error met is reported. In the corrupt
    // Snappy body, for example, the leading 8 announces the right length, so the length check
    // passes and the decoder itself has to fail.
    struct Case {
        const char* name;
        HapCodecTag tag;
        Bytes packet;
        std::string message;
    } cases[] = {
        {"empty", HapCodecTag::Hap1, {}, "HAP section header exceeds bounds"},
        {"truncated payload", HapCodecTag::Hap1, Bytes{8, 0, 0, 0xAB, 1, 2},
         "HAP section exceeds bounds"},
        {"wrong format", HapCodecTag::Hap1, texture_section(0xE, tex, Storage::Stored),
         "invalid HAP texture format 0x0e; expected 0x0b"},
        {"unknown storage", HapCodecTag::Hap1, section(0xDB, tex),
         "unsupported HAP compressor 0xd0"},
        {"short stored", HapCodecTag::Hap1, section(0xAB, Bytes(7)),
         "HAP texture byte length mismatch: got 7, expected 8"},
        {"snappy announces one more", HapCodecTag::Hap1, section(0xBB, snappy_plus_one),
         "HAP texture byte length mismatch: got 9, expected 8"},
        {"snappy bad varint", HapCodecTag::Hap1,
         section(0xBB, Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 1}),
         "snappy: corrupt input (invalid length header)"},
        {"snappy corrupt body", HapCodecTag::Hap1, section(0xBB, Bytes{8, 0xff, 0xff}),
         "snappy: corrupt input"},
        {"no instructions", HapCodecTag::Hap1, section(0xCB, concat({section(0x02, {0xA})})),
         "HAP complex section missing decode instructions"},
        {"missing compressor table, size table first", HapCodecTag::Hap1,
         instructions_packet(0xB, section(0x03, u32s({8})), tex),
         "HAP decode instructions missing compressor table"},
        {"empty instructions", HapCodecTag::Hap1, instructions_packet(0xB, {}, tex),
         "HAP decode instructions missing compressor table"},
        {"missing size table", HapCodecTag::Hap1,
         instructions_packet(0xB, section(0x02, {0xA}), tex),
         "HAP decode instructions missing size table"},
        {"3 compressors, 2 sizes", HapCodecTag::Hap1,
         instructions_packet(
             0xB, concat({section(0x02, {0xA, 0xA, 0xA}), section(0x03, u32s({4, 4}))}), tex),
         "HAP decode-instruction tables disagree on chunk count"},
        {"6-byte size table", HapCodecTag::Hap1,
         instructions_packet(0xB, concat({section(0x02, {0xA}), section(0x03, Bytes(6))}), tex),
         "HAP chunk size table is not u32-aligned"},
        {"5-byte offset table", HapCodecTag::Hap1,
         instructions_packet(
             0xB, concat({section(0x02, {0xA}), section(0x03, u32s({8})), section(0x04, Bytes(5))}),
             tex),
         "HAP chunk offset table is not u32-aligned"},
        {"offset count", HapCodecTag::Hap1,
         instructions_packet(
             0xB,
             concat({section(0x02, {0xA}), section(0x03, u32s({8})), section(0x04, u32s({0, 4}))}),
             tex),
         "HAP offset table disagrees on chunk count"},
        {"chunk past the data", HapCodecTag::Hap1,
         instructions_packet(0xB, concat({section(0x02, {0xA}), section(0x03, u32s({9}))}), tex),
         "HAP chunk exceeds bounds"},
        {"chunk offset lies", HapCodecTag::Hap1,
         instructions_packet(0xB,
                             concat({section(0x02, {0xA}), section(0x03, u32s({8})),
                                     section(0x04, u32s({0xFFFFFFF0}))}),
                             tex),
         "HAP chunk exceeds bounds"},
        {"chunk compressor", HapCodecTag::Hap1,
         instructions_packet(0xB, concat({section(0x02, {0x0C}), section(0x03, u32s({8}))}), tex),
         "unsupported HAP chunk compressor 0xc0"},
        {"chunks short of the texture", HapCodecTag::Hap1,
         instructions_packet(0xB, concat({section(0x02, {0xA}), section(0x03, u32s({4}))}), tex),
         "HAP texture byte length mismatch: got 4, expected 8"},
        {"subsection past its container", HapCodecTag::Hap1,
         instructions_packet(0xB, Bytes{9, 0, 0, 0x02, 0xA}, tex),
         "HAP decode-instruction subsection exceeds bounds"},
        {"HapM container type", HapCodecTag::HapM,
         section(0x0C, texture_section(0xF, pattern_bytes(16), Storage::Stored)),
         "invalid HAP multi-texture header type 0x0c"},
        {"HapM missing alpha", HapCodecTag::HapM,
         section(0x0D, texture_section(0xF, pattern_bytes(16), Storage::Stored)),
         "HAP section header exceeds bounds"},
    };
    // One buffer pool serves the whole table, so that what failed decodes left behind can be
    // checked after the loop.
    Services s;
    for (const auto& c : cases) {
        // A 1x1 picture still takes one whole 4x4 block, hence the expected 8 bytes in the Hap1
        // messages.
        auto r = parse_hap_packet(bytes_of(c.packet), info_for(c.tag, 1, 1), s.get());
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // The buffers taken for failed decodes went back to the pool.
    EXPECT_EQ(s.buffers->retained_total() > 0, true);
    // Outputs are sized from the texture's expected length, 8 bytes here, and not from the length
    // a packet claims.
    for (size_t cap : s.buffers->retained_capacities()) EXPECT_GE(cap, 8u);
}

TEST(HapPacket, HdrLayoutErrors) {
    Services s;
    Bytes tex = pattern_bytes(16);
    auto hdr = info_for(HapCodecTag::HapH, 4, 4, VideoColorTransfer::hlg());
    EXPECT_EQ(parse_hap_packet(bytes_of(texture_section(0xC, tex, Storage::Stored)), hdr, s.get())
                  .error()
                  .message(),
              "invalid HAP texture format 0x0c; Hap HDR requires BC6H unsigned or signed");
    // The wrapper's header claims 20 bytes of payload and only one follows.
    EXPECT_EQ(parse_hap_packet(bytes_of(Bytes{20, 0, 0, 0x0D, 1}), hdr, s.get()).error().message(),
              "HAP image wrapper exceeds bounds");
    auto untagged = hdr;
    // The packet below is well formed. The missing transfer alone makes it fail, because HDR
    // samples can't be interpreted without one.
    untagged.transfer.reset();
    EXPECT_EQ(
        parse_hap_packet(bytes_of(texture_section(0x2, tex, Storage::Stored)), untagged, s.get())
            .error()
            .message(),
        HAP_HDR_UNTAGGED_MESSAGE);
}

TEST(HapPacket, CompressorHighNibbleIgnoredAndLastTableWins) {
    Bytes tex = pattern_bytes(8);
    // The first size table says 99, which would run past the 8 bytes of data; the later table with
    // 8 replaces it. Compressor 0x1A shifted into the high nibble of a byte leaves 0xA0, stored.
    // The subsection of type 0x07 is skipped, and the tables may come in either order.
    Bytes ins = concat({section(0x03, u32s({99})), section(0x02, {0x1A}), section(0x07, {1, 2}),
                        section(0x03, u32s({8}))});
    Services s;
    auto planes = parse_hap_packet(bytes_of(instructions_packet(0xB, ins, tex)),
                                   info_for(HapCodecTag::Hap1, 1, 1), s.get());
    ASSERT_TRUE(planes.has_value()) << planes.error().message();
    EXPECT_EQ(plane_bytes((*planes)[0]), tex);
}

TEST(HapStreamParserTest, HdrFormatIsFixedByTheFirstFrame) {
    Services s;
    Bytes tex = pattern_bytes(16);
    HapStreamParser parser(info_for(HapCodecTag::HapH, 4, 4, VideoColorTransfer::pq(1000)),
                           s.get());
    // Both packets hold the same texture bytes and parse alone; they differ only in the BC6H code.
    // What fails later is therefore the change within the stream, not the signed packet itself.
    Bytes unsigned_frame = texture_section(0x2, tex, Storage::Stored);
    Bytes signed_frame = texture_section(0x3, tex, Storage::Stored);
    auto f1 = parser.frame(bytes_of(unsigned_frame), base::Duration::from_millis(0));
    ASSERT_TRUE(f1.has_value());
    // The format is remembered from the first frame that parsed, and later frames are checked
    // against it.
    EXPECT_EQ(parser.stream_hdr_format(), HapTextureFormat::Bc6hRgbUfloat);
    EXPECT_EQ(f1->color_transfer, VideoColorTransfer::pq(1000));
    ASSERT_TRUE(parser.frame(bytes_of(unsigned_frame), base::Duration::from_millis(40)));
    auto f3 = parser.frame(bytes_of(signed_frame), base::Duration::from_millis(80));
    ASSERT_FALSE(f3.has_value());
    EXPECT_EQ(f3.error().message(), "Hap HDR changes texture format within the stream");

    // Streams other than HapH have no signedness to fix, so the remembered format stays empty
    // after a good frame.
    HapStreamParser sdr(info_for(HapCodecTag::Hap1, 1, 1), s.get());
    ASSERT_TRUE(sdr.frame(bytes_of(texture_section(0xB, pattern_bytes(8), Storage::Stored)), {}));
    EXPECT_FALSE(sdr.stream_hdr_format().has_value());
}

TEST(HapStreamParserTest, FramesHaveFreshIdentitiesAndCopiesShareThem) {
    Services s;
    HapStreamParser parser(info_for(HapCodecTag::Hap1, 5, 3), s.get());
    // 5x3 is coded as 8x4, two DXT1 blocks, so the texture is 16 bytes.
    Bytes packet = texture_section(0xB, pattern_bytes(16), Storage::Snappy);
    auto a = parser.frame(bytes_of(packet), base::Duration::from_millis(10));
    auto b = parser.frame(bytes_of(packet), base::Duration::from_millis(20));
    ASSERT_TRUE(a && b);
    // Identical packets still give separate identities: the identity stands for one decoded frame,
    // not for its content.
    EXPECT_GT(b->identity, a->identity);
    EXPECT_EQ(a->payload.coded_width, 8u);
    EXPECT_EQ(a->payload.coded_height, 4u);
    // Changing the time copies the frame without decoding or copying its texture. Identity, plane
    // bytes and staging cell stay shared, so whoever keys on the identity can tell that it is the
    // same picture.
    HapFrame again = hap_frame_with_pts(*a, base::Duration::zero());
    EXPECT_EQ(again.identity, a->identity);
    EXPECT_EQ(again.pts, base::Duration::zero());
    EXPECT_EQ(again.payload.planes[0].bytes.data(), a->payload.planes[0].bytes.data());
    EXPECT_EQ(again.payload.staged.cell, a->payload.staged.cell);
}

TEST(HapFrameBufferPoolTest, BestFitOldestOnTies) {
    auto pool = std::make_shared<HapFrameBufferPool>();
    // The blocks are released in this order, which is also the order retained_capacities() lists
    // them in, oldest first.
    for (size_t cap : {50, 300, 200, 200}) {
        std::vector<uint8_t> v;
        v.reserve(cap);
        pool->release(std::move(v));
    }
    {
        NativeHapParseTelemetryScope scope;
        (void)take_thread_hap_buffer_events();
        // 300 and both 200s could hold 100 bytes; the smallest that fits is taken, so a 200 leaves
        // the list and 50 + 300 + 200 = 550 bytes stay. The buffer's size is the 100 asked for,
        // whatever its capacity.
        PooledHapFrameBuffer b = pool->acquire(100);
        EXPECT_EQ(b.size(), 100u);
        EXPECT_EQ(pool->retained_capacities(), (std::vector<size_t>{50, 300, 200}));
        EXPECT_EQ(pool->retained_total(), 550u);
        // No retained block holds 1000 bytes, so this one is newly allocated and the retained ones
        // stay where they are.
        PooledHapFrameBuffer fresh = pool->acquire(1000);
        EXPECT_EQ(take_thread_hap_buffer_events(), (HapBufferEvents{1, 1, 0}));
    }
    // Both went back when dropped.
    auto caps = pool->retained_capacities();
    ASSERT_EQ(caps.size(), 5u);
    // Locals are destroyed in reverse order: the 1000-byte buffer goes back first and the 200
    // after it, each to the end of the list.
    EXPECT_GE(caps[3], 1000u);
    EXPECT_EQ(caps[4], 200u);
}

TEST(HapFrameBufferPoolTest, EvictsOldestToStayInBudget) {
    auto pool = std::make_shared<HapFrameBufferPool>(256);
    NativeHapParseTelemetryScope scope;
    (void)take_thread_hap_buffer_events();
    auto make = [](size_t cap) {
        std::vector<uint8_t> v;
        v.reserve(cap);
        return v;
    };
    pool->release(make(100));
    pool->release(make(101));
    // 100 + 101 + 102 = 303 exceeds the budget of 256. Dropping the oldest leaves 203, which fits,
    // so eviction stops there.
    pool->release(make(102));  // evicts the 100
    EXPECT_EQ(pool->retained_capacities(), (std::vector<size_t>{101, 102}));
    pool->release(make(300));  // cannot fit at all: dropped, nothing evicted
    EXPECT_EQ(pool->retained_capacities(), (std::vector<size_t>{101, 102}));
    // A block that is refused counts as evicted too: the 100 pushed out above and the 300 that
    // never got in.
    EXPECT_EQ(take_thread_hap_buffer_events().evicted, 2u);
    // Bytes made from a pooled buffer return when the last copy goes.
    SharedBytes shared = PooledHapFrameBuffer::into_bytes(pool->acquire(50));
    // The slice shares ownership of the whole buffer. One of the two retained blocks is out on
    // loan, so dropping the original bytes leaves one retained, and only dropping the slice brings
    // the count back to two.
    SharedBytes copy = shared.slice(10, 20);
    shared = {};
    EXPECT_EQ(pool->retained_capacities().size(), 1u);
    copy = {};
    EXPECT_EQ(pool->retained_capacities().size(), 2u);
}

TEST(HapChunkPool, ThreadCountFromHardware) {
    // The expected counts are half the hardware threads, capped at 8, and zero below 4 hardware
    // threads, where the caller decodes alone.
    struct Case {
        size_t hw, want;
    } cases[] = {{0, 0}, {2, 0}, {3, 0}, {4, 2}, {12, 6}, {16, 8}, {64, 8}};
    for (const auto& c : cases) EXPECT_EQ(hap_chunk_pool_thread_count(c.hw), c.want) << c.hw;
}

TEST(HapChunkPool, ParallelDecodeRecordsTimingAndReportsAFailure) {
    Services s;
    s.pool = *HapChunkDecodePool::create(2);
    (void)take_thread_hap_chunk_timings();
    // 32x16 is 8 x 4 = 32 DXT1 blocks of 8 bytes, split below into eight Snappy chunks.
    Bytes tex = pattern_bytes(32 * 8);
    Bytes good = complex_texture_section(0xB, tex, {8, Storage::Snappy, false});
    ASSERT_TRUE(parse_hap_packet(bytes_of(good), info_for(HapCodecTag::Hap1, 32, 16), s.get()));
    // Timing is recorded once for the parallel run of a packet, not once for each of its eight
    // chunks.
    EXPECT_EQ(take_thread_hap_chunk_timings().count, 1u);
    // One corrupt Snappy chunk among stored ones: decoded in parallel, still an error.
    Bytes data = concat({Bytes(8), Bytes{8, 0xff, 0xff, 0xff}});
    // The 8x4 texture needs 16 bytes: 8 from the stored chunk and 8 that the Snappy chunk
    // announces in its first byte. The lengths add up, so planning succeeds and the failure arises
    // while the chunks are being decoded.
    Bytes ins = concat({section(0x02, {0xA, 0xB}), section(0x03, u32s({8, 4}))});
    auto r = parse_hap_packet(bytes_of(instructions_packet(0xB, ins, data)),
                              info_for(HapCodecTag::Hap1, 8, 4), s.get());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "snappy: corrupt input");
}

// A small texture of one chunk, or Snappy as a whole, decodes on the caller at
// begin even with a pool: no pool thread is handed work, and no parallel timing
// is recorded. Two single-chunk textures of one packet are two tasks, and a
// large texture in one chunk or one Snappy block is worth a wake-up: those are
// on the pool.
TEST(PendingHapFrameTest, OneSmallChunkDecodesOnTheCallerALargeOneOnThePool) {
    const uint32_t w = 64, h = 16;
    // DXT1 at this size is HAP_POOLED_CHUNK_MIN bytes.
    const uint32_t large_w = 2048, large_h = 1024;
    Services s;
    s.pool = *HapChunkDecodePool::create(3);
    Bytes tex = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::RgbDxt1), 5);
    Bytes color = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::YcocgDxt5), 6);
    Bytes alpha = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::Rgtc1), 7);
    Bytes large =
        pattern_bytes(*hap_texture_byte_len(large_w, large_h, HapTextureFormat::RgbDxt1), 8);
    // Guards the premise of the large cases: 2048x1024 is 512 x 256 blocks of 8 bytes, 1048576 in
    // all, exactly the threshold. It shows that the limit itself already counts as large.
    ASSERT_EQ(large.size(), HAP_POOLED_CHUNK_MIN);
    struct Case {
        const char* what;
        HapCodecTag codec;
        Bytes packet;
        // Refers to one of the textures above instead of copying it, so those have to outlive the
        // table.
        const Bytes& first;
        bool on_pool;
        uint32_t width = 64, height = 16;
    };
    // The two-texture packet has only 1024 + 512 bytes of texture, far below the threshold; it
    // goes to the pool because it makes two tasks. The last two cases have a single task and go
    // there because of their size.
    const Case cases[] = {
        {"whole Snappy", HapCodecTag::Hap1, texture_section(0xB, tex, Storage::Snappy), tex, false},
        {"one Snappy chunk", HapCodecTag::Hap1,
         complex_texture_section(0xB, tex, {1, Storage::Snappy, false}), tex, false},
        {"one stored chunk", HapCodecTag::Hap1,
         complex_texture_section(0xB, tex, {1, Storage::Stored, true}), tex, false},
        {"two one-chunk textures", HapCodecTag::HapM,
         section(0x0D, concat({complex_texture_section(0xF, color, {1, Storage::Snappy, false}),
                               complex_texture_section(0x1, alpha, {1, Storage::Snappy, false})})),
         color, true},
        {"one Snappy chunk of a large texture", HapCodecTag::Hap1,
         complex_texture_section(0xB, large, {1, Storage::Snappy, false}), large, true, large_w,
         large_h},
        {"whole Snappy of a large texture", HapCodecTag::Hap1,
         texture_section(0xB, large, Storage::Snappy), large, true, large_w, large_h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)take_thread_hap_chunk_timings();
        HapStreamParser parser(info_for(c.codec, c.width, c.height), s.get());
        PendingHapFrame pending;
        parser.begin(pending, bytes_of(c.packet), {});
        // Has to be asked between begin and finish, since finish waits for the run and ends it.
        EXPECT_EQ(pending.decoding_on_pool(), c.on_pool);
        auto frame = parser.finish(pending);
        ASSERT_TRUE(frame.has_value()) << frame.error().message();
        EXPECT_TRUE(plane_bytes(frame->payload.planes[0]) == c.first);
        // The packet with two textures also records a single timing, because its tasks belong to
        // one run. Decoding on the caller records none.
        EXPECT_EQ(take_thread_hap_chunk_timings().count, c.on_pool ? 1u : 0u);
    }
}

// Two packets in flight, as the sample worker keeps them: each finishes with
// its own bytes or its own error, in the order begun, with or without a pool.
TEST(PendingHapFrameTest, PacketsInFlightFinishInOrderWithTheirOwnResults) {
    const uint32_t w = 64, h = 16;
    const auto info = info_for(HapCodecTag::Hap1, w, h);
    Bytes first = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::RgbDxt1), 1);
    Bytes third = pattern_bytes(first.size(), 3);
    const ChunkLayout four{4, Storage::Snappy, false};
    // A stored chunk and a Snappy one that claims its 8 bytes and is garbage.
    Bytes bad =
        instructions_packet(0xB, concat({section(0x02, {0xA, 0xB}), section(0x03, u32s({8, 4}))}),
                            concat({Bytes(8), Bytes{8, 0xff, 0xff, 0xff}}));
    for (size_t threads : {0u, 3u}) {
        SCOPED_TRACE(threads ? "pool" : "inline");
        Services s;
        if (threads) s.pool = *HapChunkDecodePool::create(threads);
        HapStreamParser parser(info, s.get());
        // The bad packet describes an 8x4 texture: 8 stored bytes and 8 announced by the Snappy
        // chunk make the expected 16. It needs a parser with that size, or it would fail on its
        // length and never reach the decoder.
        HapStreamParser bad_parser(info_for(HapCodecTag::Hap1, 8, 4), s.get());
        PendingHapFrame a, b, c;
        parser.begin(a, bytes_of(complex_texture_section(0xB, first, four)),
                     Duration::from_millis(40));
        EXPECT_EQ(a.decoding_on_pool(), threads > 0);
        // Begun while the first packet is still unfinished. Its corrupt chunk must stay its own:
        // begin returns nothing, and finishing the first packet, even while helping with this one,
        // must not report the error.
        bad_parser.begin(b, bytes_of(bad), Duration::from_millis(80));
        auto fa = parser.finish(a, &b);
        ASSERT_TRUE(fa.has_value()) << fa.error().message();
        EXPECT_FALSE(a.active());
        // The first packet is finished but the bad one is still pending, so again two are in
        // flight, and the failure must not spill into the packet begun after it.
        parser.begin(c, bytes_of(complex_texture_section(0xB, third, four)),
                     Duration::from_millis(120));
        auto fb = bad_parser.finish(b, &c);
        ASSERT_FALSE(fb.has_value());
        EXPECT_EQ(fb.error().message(), "snappy: corrupt input");
        auto fc = parser.finish(c);
        ASSERT_TRUE(fc.has_value()) << fc.error().message();
        EXPECT_EQ(plane_bytes(fa->payload.planes[0]), first);
        EXPECT_EQ(plane_bytes(fc->payload.planes[0]), third);
        EXPECT_EQ(fa->pts, Duration::from_millis(40));
        EXPECT_EQ(fc->pts, Duration::from_millis(120));
        EXPECT_LT(fa->identity, fc->identity);
        // Storage is reused: the same pending frame again.
        parser.begin(a, bytes_of(complex_texture_section(0xB, third, {2, Storage::Stored, true})),
                     {});
        auto again = parser.finish(a);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(plane_bytes(again->payload.planes[0]), third);
    }
}

// The error reported is the one a parse in section order meets first, though
// later sections are read before the earlier ones' chunks have decoded.
TEST(PendingHapFrameTest, ChunkErrorsOfAnEarlierTextureComeFirst) {
    const uint32_t w = 8, h = 4;
    const size_t color_len = *hap_texture_byte_len(w, h, HapTextureFormat::YcocgDxt5);
    Bytes color = pattern_bytes(color_len, 1);
    Bytes alpha = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::Rgtc1), 2);
    // 8x4 is two 16-byte blocks, so the colour texture is 32 bytes and half of it is 16.
    const uint32_t half = uint32_t(color_len / 2);
    // The lengths are right, 16 stored bytes plus 16 announced by the Snappy chunk, so this
    // section is accepted when its chunks are planned and fails only once they are decoded.
    Bytes bad_color = instructions_packet(
        0xF, concat({section(0x02, {0xA, 0xB}), section(0x03, u32s({half, 4}))}),
        concat({Bytes(half), Bytes{uint8_t(half), 0xff, 0xff, 0xff}}));
    Bytes good_color = complex_texture_section(0xF, color, {2, Storage::Snappy, false});
    Bytes wrong_alpha = texture_section(0x5, alpha, Storage::Stored);  // not Rgtc1
    struct Case {
        const char* name;
        Bytes packet;
        std::string error;
    } cases[] = {
        {"both bad", section(0x0D, concat({bad_color, wrong_alpha})), "snappy: corrupt input"},
        {"second bad", section(0x0D, concat({good_color, wrong_alpha})),
         "invalid HAP texture format 0x05; expected 0x01"},
    };
    // Which error is reported must not depend on thread timing, so decoding without a pool has to
    // give the same messages.
    for (size_t threads : {0u, 2u}) {
        Services s;
        if (threads) s.pool = *HapChunkDecodePool::create(threads);
        for (const auto& c : cases) {
            auto r =
                parse_hap_packet(bytes_of(c.packet), info_for(HapCodecTag::HapM, w, h), s.get());
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name << ", " << threads << " pool threads";
        }
    }
}

// A pending frame dropped unfinished (a seek or stop abandons it) waits for its
// chunks and hands its buffer back to the pool.
TEST(PendingHapFrameTest, DroppingAnUnfinishedFrameReturnsItsBuffer) {
    Services s;
    s.pool = *HapChunkDecodePool::create(2);
    const uint32_t w = 256, h = 64;
    Bytes tex = pattern_bytes(*hap_texture_byte_len(w, h, HapTextureFormat::RgbDxt1), 4);
    HapStreamParser parser(info_for(HapCodecTag::Hap1, w, h), s.get());
    {
        // Lives in its own scope so that its destructor has run before the buffer pool is looked
        // at.
        PendingHapFrame pending;
        parser.begin(pending,
                     bytes_of(complex_texture_section(0xB, tex, {16, Storage::Snappy, false})), {});
        // Stays true until finish or destruction, even if the pool threads have already decoded
        // the last chunk.
        EXPECT_TRUE(pending.active());
    }
    // The sixteen chunks are written into one buffer of the whole texture, 64 x 16 blocks of 8
    // bytes = 8192, so exactly that much is back in the pool.
    EXPECT_EQ(s.buffers->retained_total(), tex.size());
}

}  // namespace
}  // namespace vantrel::media::video::hap
