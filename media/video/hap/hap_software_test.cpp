/*
 * Checks the CPU decoders for BC1, BC3, BC4, BC6H, BC7 and scaled YCoCg against blocks built bit
 * by bit, with expected texels that can be worked out by hand. The first tests call block decoders
 * directly on 4x4 blocks. The later ones wrap blocks in a payload through payload_for, let
 * allocate_software_rgba check it and size the output, then decode into that buffer;
 * decode_sdr_payload_to_rgba takes the payload and returns the pixels in one call. Most colours
 * are solid, so a wrong texel points to block addressing or cropping rather than interpolation.
 */
#include <gtest/gtest.h>

#include <random>

#include "media/video/hap/bc_decode.h"
#include "media/video/hap/bc_test_blocks.h"
#include "media/video/hap/hap_software.h"

namespace vantrel::media::video::hap {
namespace {

using testing::Block;
using testing::set_bits;

// An anchor is the texel whose index is stored one bit short, so it must belong to the subset it
// anchors. Subset 0 is anchored at texel 0 in all 64 partitions, which is why texel 0 must map to
// subset 0 in both tables.
TEST(BcTables, AnchorsLieInTheirSubsets) {
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(bc_partition_subset(2, p, bc_anchor_index(2, p, 1)), 1) << p;
        EXPECT_EQ(bc_partition_subset(3, p, bc_anchor_index(3, p, 1)), 1) << p;
        EXPECT_EQ(bc_partition_subset(3, p, bc_anchor_index(3, p, 2)), 2) << p;
        EXPECT_EQ(bc_partition_subset(2, p, 0), 0);
        EXPECT_EQ(bc_partition_subset(3, p, 0), 0);
    }
}

// The cases cover zero, a normal value, a negative one, the largest finite half (0x7BFF), the
// smallest subnormal (0x0001, 2^-24) and the smallest normal (0x0400, 2^-14). Exact comparison is
// right because every half is representable as a float.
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
    // Bits 7 to 64 are the eight 7-bit endpoint values and the two p-bits, 58 bits in all. Both
    // endpoints become 255 in every channel, so any interpolation weight gives 255.
    for (int bit = 7; bit < 65; ++bit) set_bits(b, bit, 1, 1);
    return b;
}

// Mode 6 with a colour in endpoint 0 only and zero indices gives that colour
// (the p-bit is the low bit of every channel).
Block bc7_solid(uint8_t r7, uint8_t g7, uint8_t b7, uint8_t a7, int pbit) {
    Block b{};
    set_bits(b, 0, 7, 1u << 6);
    // Each channel stores endpoint 0 and then endpoint 1, 7 bits each, so the endpoint 0 fields
    // start 14 bits apart at 7, 21, 35 and 49. Bit 63 is endpoint 0's p-bit. Endpoint 1 stays zero
    // and is not reached, as index 0 has weight 0.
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
    // With the p-bit set a 7-bit value v widens to 2v + 1: 0x40 gives 0x81, 0x20 gives 0x41, 0x7F
    // gives 0xFF and 0x00 gives 0x01. A channel therefore cannot be exactly 0 here.
    Block solid = bc7_solid(0x40, 0x20, 0x7F, 0x00, 1);
    decode_bc7_block(solid.data(), out, 16);
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(out[t * 4 + 0], 0x81);
        EXPECT_EQ(out[t * 4 + 1], 0x41);
        EXPECT_EQ(out[t * 4 + 2], 0xFF);
        EXPECT_EQ(out[t * 4 + 3], 0x01);
    }
    // A block with no mode bit in its first byte is reserved and must decode to zero, alpha
    // included. The buffer still holds the solid colour from above, so a decoder that returned
    // without writing would fail.
    Block reserved{};
    decode_bc7_block(reserved.data(), out, 16);
    for (uint8_t v : out) EXPECT_EQ(v, 0);
}

TEST(Bc6hCpu, SolidOneRegionBlocks) {
    // Mode 11 (10-bit endpoints, one region), every endpoint component 1023.
    Block b{};
    set_bits(b, 0, 5, 0x03);
    // Six 10-bit components follow the 5-bit mode, from bit 5 to bit 64. Both endpoints are equal,
    // so the zero indices do not affect the result.
    for (int i = 0; i < 6; ++i) set_bits(b, 5 + 10 * i, 10, 1023);
    float out[48];
    decode_bc6h_block(b.data(), false, out);
    // 0xFFFF unquantised, then scaled by 31/64 into the largest finite half.
    for (float v : out) EXPECT_EQ(v, 65504.0f);
    // Signed: 511 is the largest positive value.
    for (int i = 0; i < 6; ++i) set_bits(b, 5 + 10 * i, 10, 511);
    // The endpoint fields are rewritten in the same block, so this step relies on set_bits
    // replacing a field: going from 1023 to 511 has to clear its top bit. 511 unquantises to
    // 0x7FFF, and 0x7FFF * 31 / 32 is again 0x7BFF, or 65504.
    decode_bc6h_block(b.data(), true, out);
    for (float v : out) EXPECT_EQ(v, 65504.0f);
    // Signed -511 is its negative.
    for (int i = 0; i < 6; ++i) set_bits(b, 5 + 10 * i, 10, uint32_t(-511) & 1023);
    // In 10-bit two's complement -511 is stored as 513 (0x201); the mask drops the higher sign
    // bits so that the value fits its field.
    decode_bc6h_block(b.data(), true, out);
    for (float v : out) EXPECT_EQ(v, -65504.0f);
}

// Hand-made BC1, BC3 and BC4 blocks against palettes worked out by hand:
// both BC1 palettes, BC3's colour half that never takes the 3-colour one, and
// both BC4 palettes with their fixed 0 and 255.
TEST(BcCpu, PalettesOfBc1Bc3AndBc4) {
    using Rgba = std::array<uint8_t, 4>;
    // Endpoints are little-endian 565: 0xF800 is red and 0x001F is blue. Red first is the larger
    // number, which selects four colours, with code 2 at 2 * 255 / 3 = 170 red. 0xE4 is 11 10 01
    // 00 in binary, so texels 0 to 3 take codes 0 to 3.
    const std::vector<uint8_t> red_blue{0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    // The smaller endpoint comes first, which selects three colours in BC1: code 2 is the
    // midpoint, 255 / 2 = 127, and code 3 is black, expected opaque here.
    const std::vector<uint8_t> blue_red{0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    // The alpha half comes first in BC3. Both its endpoints are 200 and its codes are zero, so
    // every texel has alpha 200 whatever the colour half does.
    std::vector<uint8_t> bc3_blue_red{200, 200, 0, 0, 0, 0, 0, 0};
    bc3_blue_red.insert(bc3_blue_red.end(), blue_red.begin(), blue_red.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        bool bc3;
        std::array<Rgba, 4> first_row;
    } cases[] = {
        {"BC1 four colours",
         red_blue,
         false,
         {Rgba{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}},
        {"BC1 three colours and black",
         blue_red,
         false,
         {Rgba{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 255}}},
        {"BC3 colour is always four colours",
         bc3_blue_red,
         true,
         {Rgba{0, 0, 255, 200}, {255, 0, 0, 200}, {85, 0, 170, 200}, {170, 0, 85, 200}}},
    };
    for (const auto& c : cases) {
        uint8_t out[64];
        if (c.bc3)
            decode_bc3_block(c.block.data(), out, 16);
        else
            decode_bc1_block(c.block.data(), out, 16);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ((Rgba{out[t * 4], out[t * 4 + 1], out[t * 4 + 2], out[t * 4 + 3]}),
                      c.first_row[size_t(t)])
                << c.name << " texel " << t;
        // Codes 0 below the first row: the first endpoint everywhere.
        EXPECT_EQ(out[15 * 4 + 0], c.first_row[0][0]) << c.name;
    }
    // For 200 and 100 the palette has eight steps: code 2 is (6 * 200 + 100) / 7 = 185, code 7 is
    // 800 / 7 = 114 and code 6 is 900 / 7 = 128, all rounded down. For 100 and 200 it has six:
    // code 2 is (4 * 100 + 200) / 5 = 120, while codes 6 and 7 are the fixed 0 and 255.
    struct Bc4Case {
        uint8_t a0, a1;
        std::array<uint8_t, 3> texels;  // codes 2, 7, 6
    } bc4[] = {{200, 100, {185, 114, 128}}, {100, 200, {120, 255, 0}}};
    for (const auto& c : bc4) {
        // Codes 2, 7 and 6 in texels 0..2, 3 bits each.
        const uint8_t block[8] = {c.a0, c.a1, 0xBA, 0x01, 0, 0, 0, 0};
        // One byte per texel here, 4 bytes per row. The code bytes 0xBA 0x01 read as 110 111 010
        // from the top, so texel 0 gets 2, texel 1 gets 7, texel 2 gets 6 and texel 3 gets 0, the
        // first endpoint.
        uint8_t out[16];
        decode_bc4_block(block, out, 1, 4);
        EXPECT_EQ((std::array<uint8_t, 3>{out[0], out[1], out[2]}), c.texels) << int(c.a0);
        EXPECT_EQ(out[3], c.a0);
    }
}

// The divisor is scale / 8 + 1, and Co and Cg are offset by 128. In the first case Co = 10 / 2 = 5
// and Cg = -10 / 2 = -5, so red is Y + Co - Cg = 110, green is Y + Cg = 95 and blue is Y - Co - Cg
// = 100.
TEST(YcocgCpu, TexelsConvertAsTheShaderDoes) {
    struct Case {
        std::array<uint8_t, 4> texel;  // Co, Cg, scale, Y
        std::array<uint8_t, 3> rgb;
    } cases[] = {
        {{138, 118, 8, 100}, {110, 95, 100}},   // scale 2
        {{127, 129, 8, 50}, {50, 50, 50}},      // -1 / 2 truncates to 0
        {{255, 128, 0, 250}, {255, 250, 123}},  // clamped
        {{0, 255, 0, 10}, {0, 137, 11}},        // red clamped below
    };
    for (const auto& c : cases)
        EXPECT_EQ(ycocg_texel_to_rgb(c.texel.data()), c.rgb) << int(c.texel[0]);
}

// Builds a one-plane payload whose coded extent is the display extent rounded up to whole 4x4
// blocks, so 5x3 becomes 8x4 and 0 stays 0. The byte count is not checked against the extent,
// which lets the refusal tests pass in short planes.
HapTexturePayload payload_for(uint32_t w, uint32_t h, HapTextureFormat format, SharedBytes bytes) {
    HapTexturePayload p;
    p.width = w;
    p.height = h;
    p.coded_width = (w + 3) / 4 * 4;
    p.coded_height = (h + 3) / 4 * 4;
    p.planes.push_back({std::move(bytes), format});
    return p;
}

// Blocks go out in the order given, which is left to right and then top to bottom in the texture.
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
    // Texels 0 to 3 of a row come from block a and texel 4 from block b. The fourth row of both
    // blocks lies outside the picture, and the output rows are packed at 5 * 4 bytes.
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

// Several cases break more than one rule, so the expected messages also fix the order of the
// checks: the extents are judged before the byte count.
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
             // Only the coded width is changed, so it no longer matches the 4x4 display extent.
             // The 16 bytes are also too few for 8x4, yet the extent mismatch is what must be
             // reported.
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
    // The callback gets the linear decoded texel, and what it returns is clamped to 0..1 and
    // rounded to 8 bits: 0.5 becomes 128, 2.0 becomes 255 and -1.0 becomes 0. Alpha is 255, as
    // BC6H carries none.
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

// One solid block per plane: each layout's first texel as the compositor
// shows it, cut to a 5x3 picture from its 8x4 blocks.
TEST(HapSoftware, EachSdrLayoutDecodesAsTheCompositorShows) {
    using F = HapTextureFormat;
    using Bytes = std::vector<uint8_t>;
    // A 5x3 picture is coded as 8x4, two blocks wide, so each plane needs its block twice to pass
    // the size check.
    const auto twice = [](Bytes b) {
        Bytes out = b;
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // Equal endpoints select the three-colour palette in BC1, but code 0 is the first endpoint in
    // either palette, so the block is solid red.
    const Bytes red{0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    const Bytes alpha77{77, 77, 0, 0, 0, 0, 0, 0};
    // 565 (17, 29, 1) widens to Co 140, Cg 117, scale byte 8; Y 100.
    const Bytes ycocg_colour{0xA1, 0x8B, 0xA1, 0x8B, 0, 0, 0, 0};
    // The alpha half carries Y and the colour half Co, Cg and scale. Scale byte 8 divides by 2, so
    // Co = 12 / 2 = 6 and Cg = -11 / 2 = -5 after truncation, giving 111, 95, 99.
    Bytes ycocg{100, 100, 0, 0, 0, 0, 0, 0};
    ycocg.insert(ycocg.end(), ycocg_colour.begin(), ycocg_colour.end());
    Bytes dxt5 = alpha77;
    dxt5.insert(dxt5.end(), red.begin(), red.end());
    const Block bc7_red = bc7_solid(0x7F, 0, 0, 0x7F, 1);
    struct Case {
        const char* name;
        std::vector<std::pair<F, Bytes>> planes;  // one block each, doubled below
        std::array<uint8_t, 4> texel;
    } cases[] = {
        {"HAP", {{F::RgbDxt1, red}}, {255, 0, 0, 255}},
        {"HAP Alpha", {{F::RgbaDxt5, dxt5}}, {255, 0, 0, 77}},
        {"HAP Q", {{F::YcocgDxt5, ycocg}}, {111, 95, 99, 255}},
        {"HAP Q Alpha", {{F::YcocgDxt5, ycocg}, {F::Rgtc1, alpha77}}, {111, 95, 99, 77}},
        {"alpha only", {{F::Rgtc1, alpha77}}, {255, 255, 255, 77}},
        {"HAP R", {{F::Bc7Rgba, Bytes(bc7_red.begin(), bc7_red.end())}}, {255, 1, 1, 255}},
    };
    for (const auto& c : cases) {
        HapTexturePayload p =
            payload_for(5, 3, c.planes[0].first, SharedBytes::copy_of(twice(c.planes[0].second)));
        // Further planes follow in table order: colour first, then the separate alpha plane.
        for (size_t i = 1; i < c.planes.size(); ++i)
            p.planes.push_back(
                {SharedBytes::copy_of(twice(c.planes[i].second)), c.planes[i].first});
        auto rgba = decode_sdr_payload_to_rgba(p);
        ASSERT_TRUE(rgba.has_value()) << c.name << ": " << rgba.error().report();
        ASSERT_EQ(rgba->size(), 5u * 3 * 4) << c.name;
        for (size_t i = 0; i < rgba->size(); i += 4)
            ASSERT_EQ((std::array<uint8_t, 4>{(*rgba)[i], (*rgba)[i + 1], (*rgba)[i + 2],
                                              (*rgba)[i + 3]}),
                      c.texel)
                << c.name << " pixel " << i / 4;
    }
}

TEST(HapSoftware, SdrDecodeRefusesLayoutsItCannotShow) {
    using F = HapTextureFormat;
    const auto bytes = [](size_t n) { return SharedBytes::copy_of(std::vector<uint8_t>(n)); };
    HapTexturePayload hdr = payload_for(4, 4, F::Bc6hRgbUfloat, bytes(16));
    // Both planes have the right size for 4x4, so only their order can cause the refusal.
    HapTexturePayload reversed = payload_for(4, 4, F::Rgtc1, bytes(8));
    reversed.planes.push_back({bytes(16), F::YcocgDxt5});
    // The colour plane is complete at 16 bytes, while the alpha plane has 4 of the 8 bytes one
    // block takes. The message has to name alpha, not the payload.
    HapTexturePayload short_alpha = payload_for(4, 4, F::YcocgDxt5, bytes(16));
    short_alpha.planes.push_back({bytes(4), F::Rgtc1});
    // An 8x4 picture takes two 8-byte blocks, 16 bytes, and gets one.
    HapTexturePayload short_colour = payload_for(8, 4, F::RgbDxt1, bytes(8));
    struct Case {
        HapTexturePayload payload;
        std::string message;
    } cases[] = {
        {hdr, "native HAP software decode has no SDR layout for planes [Bc6hRgbUfloat]"},
        {reversed, "native HAP software decode has no SDR layout for planes [Rgtc1, YcocgDxt5]"},
        {short_alpha, "native HAP software decode got 4 alpha bytes for a 4x4 frame"},
        {short_colour, "native HAP software decode got 8 payload bytes for a 8x4 frame"},
    };
    for (const auto& c : cases) {
        auto r = decode_sdr_payload_to_rgba(c.payload);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

}  // namespace
}  // namespace vantrel::media::video::hap
