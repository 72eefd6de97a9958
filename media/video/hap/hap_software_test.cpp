#include <gtest/gtest.h>

#include <random>

#include "media/video/hap/bc_decode.h"
#include "media/video/hap/bc_test_blocks.h"
#include "media/video/hap/hap_software.h"

namespace vantrel::media::video::hap {
namespace {

using testing::Block;
using testing::set_bits;

TEST(BcTables, AnchorsLieInTheirSubsets) {
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(bc_partition_subset(2, p, bc_anchor_index(2, p, 1)), 1) << p;
        EXPECT_EQ(bc_partition_subset(3, p, bc_anchor_index(3, p, 1)), 1) << p;
        EXPECT_EQ(bc_partition_subset(3, p, bc_anchor_index(3, p, 2)), 2) << p;
        EXPECT_EQ(bc_partition_subset(2, p, 0), 0);
        EXPECT_EQ(bc_partition_subset(3, p, 0), 0);
    }
}

TEST(BcTables, HalfFloats) {
    struct Case {
        uint16_t half;
        float value;
    } cases[] = {{0x0000, 0.0f},     {0x3C00, 1.0f},          {0xC000, -2.0f},
                 {0x7BFF, 65504.0f}, {0x0001, 5.9604645e-8f}, {0x0400, 6.1035156e-5f}};
    for (const auto& c : cases) EXPECT_EQ(bc_half_to_float(c.half), c.value) << c.half;
}

// Mode 6 with every endpoint bit and p-bit set is opaque white; indices do not matter.
Block bc7_white() {
    Block b{};
    set_bits(b, 0, 7, 1u << 6);
    for (int bit = 7; bit < 65; ++bit) set_bits(b, bit, 1, 1);
    return b;
}

// Mode 6 with a colour in endpoint 0 only and zero indices gives that colour
// (the p-bit is the low bit of every channel).
Block bc7_solid(uint8_t r7, uint8_t g7, uint8_t b7, uint8_t a7, int pbit) {
    Block b{};
    set_bits(b, 0, 7, 1u << 6);
    set_bits(b, 7, 7, r7);
    set_bits(b, 21, 7, g7);
    set_bits(b, 35, 7, b7);
    set_bits(b, 49, 7, a7);
    set_bits(b, 63, 1, uint32_t(pbit));
    return b;
}

TEST(Bc7Cpu, SolidBlocks) {
    uint8_t out[64];
    Block white = bc7_white();
    decode_bc7_block(white.data(), out, 16);
    for (uint8_t v : out) EXPECT_EQ(v, 255);
    Block solid = bc7_solid(0x40, 0x20, 0x7F, 0x00, 1);
    decode_bc7_block(solid.data(), out, 16);
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(out[t * 4 + 0], 0x81);
        EXPECT_EQ(out[t * 4 + 1], 0x41);
        EXPECT_EQ(out[t * 4 + 2], 0xFF);
        EXPECT_EQ(out[t * 4 + 3], 0x01);
    }
    Block reserved{};
    decode_bc7_block(reserved.data(), out, 16);
    for (uint8_t v : out) EXPECT_EQ(v, 0);
}

TEST(Bc6hCpu, SolidOneRegionBlocks) {
    // Mode 11 (10-bit endpoints, one region), every endpoint component 1023.
    Block b{};
    set_bits(b, 0, 5, 0x03);
    for (int i = 0; i < 6; ++i) set_bits(b, 5 + 10 * i, 10, 1023);
    float out[48];
    decode_bc6h_block(b.data(), false, out);
    // 0xFFFF unquantised, then scaled by 31/64 into the largest finite half.
    for (float v : out) EXPECT_EQ(v, 65504.0f);
    // Signed: 511 is the largest positive value.
    for (int i = 0; i < 6; ++i) set_bits(b, 5 + 10 * i, 10, 511);
    decode_bc6h_block(b.data(), true, out);
    for (float v : out) EXPECT_EQ(v, 65504.0f);
    // Signed -511 is its negative.
    for (int i = 0; i < 6; ++i) set_bits(b, 5 + 10 * i, 10, uint32_t(-511) & 1023);
    decode_bc6h_block(b.data(), true, out);
    for (float v : out) EXPECT_EQ(v, -65504.0f);
}

HapTexturePayload payload_for(uint32_t w, uint32_t h, HapTextureFormat format, SharedBytes bytes) {
    HapTexturePayload p;
    p.width = w;
    p.height = h;
    p.coded_width = (w + 3) / 4 * 4;
    p.coded_height = (h + 3) / 4 * 4;
    p.planes.push_back({std::move(bytes), format});
    return p;
}

std::vector<uint8_t> concat_blocks(std::initializer_list<Block> blocks) {
    std::vector<uint8_t> out;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(HapSoftware, Bc7EdgeBlocksCopyOnlyVisibleTexels) {
    // 1x1: the top-left texel of one block.
    Block a = bc7_solid(0x7F, 0, 0, 0x7F, 1);
    auto one =
        payload_for(1, 1, HapTextureFormat::Bc7Rgba, SharedBytes::copy_of(concat_blocks({a})));
    auto px = allocate_software_rgba(one, one.planes[0]);
    ASSERT_TRUE(px.has_value());
    ASSERT_EQ(px->size(), 4u);
    decode_bc7_to_rgba(one, one.planes[0], *px);
    EXPECT_EQ(*px, (std::vector<uint8_t>{255, 1, 1, 255}));

    // 5x3 (coded 8x4): the second block contributes its first column only.
    Block b = bc7_solid(0, 0x7F, 0, 0x7F, 1);
    auto wide =
        payload_for(5, 3, HapTextureFormat::Bc7Rgba, SharedBytes::copy_of(concat_blocks({a, b})));
    auto rgba = allocate_software_rgba(wide, wide.planes[0]);
    ASSERT_TRUE(rgba.has_value());
    ASSERT_EQ(rgba->size(), 5u * 3 * 4);
    decode_bc7_to_rgba(wide, wide.planes[0], *rgba);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = rgba->data() + (y * 5 + x) * 4;
            EXPECT_EQ(p[0], x < 4 ? 255 : 1) << x << "," << y;
            EXPECT_EQ(p[1], x < 4 ? 1 : 255) << x << "," << y;
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(HapSoftware, AllocationChecks) {
    auto bytes16 = SharedBytes::copy_of(std::vector<uint8_t>(16));
    struct Case {
        HapTexturePayload payload;
        std::string message;
    } cases[] = {
        {payload_for(8193, 4, HapTextureFormat::Bc7Rgba, bytes16),
         "HAP frame dimensions 8193x4 exceed the supported maximum of 8192x8192"},
        {payload_for(0, 4, HapTextureFormat::Bc7Rgba, bytes16),
         "HAP frame dimensions must be non-zero"},
        {[&] {
             auto p = payload_for(4, 4, HapTextureFormat::Bc7Rgba, bytes16);
             p.coded_width = 8;
             return p;
         }(),
         "native HAP software decode got coded extent 8x4 for display extent 4x4"},
        {payload_for(5, 4, HapTextureFormat::Bc7Rgba, bytes16),
         "native HAP software decode got 16 payload bytes for a 8x4 frame"},
    };
    for (const auto& c : cases) {
        auto r = allocate_software_rgba(c.payload, c.payload.planes[0]);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(HapSoftware, Bc6hTexelsGoThroughTheDisplayMapping) {
    Block b{};
    set_bits(b, 0, 5, 0x03);
    for (int i = 0; i < 6; ++i) set_bits(b, 5 + 10 * i, 10, 1023);
    auto payload = payload_for(3, 2, HapTextureFormat::Bc6hRgbUfloat,
                               SharedBytes::copy_of(concat_blocks({b})));
    auto rgba = allocate_software_rgba(payload, payload.planes[0]);
    ASSERT_TRUE(rgba.has_value());
    int calls = 0;
    decode_bc6h_to_rgba(
        payload, payload.planes[0],
        [&](std::array<float, 3> v) {
            ++calls;
            EXPECT_EQ(v[0], 65504.0f);
            return std::array<float, 3>{0.5f, 2.0f, -1.0f};
        },
        *rgba);
    EXPECT_EQ(calls, 6);  // visible texels only
    for (size_t i = 0; i < rgba->size(); i += 4) {
        EXPECT_EQ((*rgba)[i + 0], 128);
        EXPECT_EQ((*rgba)[i + 1], 255);
        EXPECT_EQ((*rgba)[i + 2], 0);
        EXPECT_EQ((*rgba)[i + 3], 255);
    }
}

}  // namespace
}  // namespace vantrel::media::video::hap
