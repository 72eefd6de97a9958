/*
 * Expands one compressed 4x4 block per call into texels on the CPU and keeps no state between
 * calls. BC1 and BC3 share a palette-based colour routine, and BC3 takes its alpha from the BC4
 * decoder. BC7 and BC6H read mode, header, endpoints and indices through one forward-moving bit
 * cursor, so the reads must stay in stream order. Both then use the partition tables to choose an
 * endpoint pair per texel and blend it with weights out of 64. BC6H stays in integers until the
 * blended value has become a half-float bit pattern.
 */
#include "media/video/hap/bc_decode.h"

#include <cstring>
#include <utility>

namespace vantrel::media::video::hap {

namespace {

// Bits of a 128-bit block, least significant first.
class BlockBits {
  public:
    // Reads 16 bytes from `block`, which need not be aligned. On a little-endian host byte 0 lands
    // in bits 0 to 7 of `lo_` and byte 8 in bits 0 to 7 of `hi_`.
    explicit BlockBits(const uint8_t* block) {
        std::memcpy(&lo_, block, 8);
        std::memcpy(&hi_, block + 8, 8);
    }
    // The split keeps each shift below 64, since shifting a 64-bit value by its full width is
    // undefined. Bit 70, for example, is bit 6 of `hi_`.
    uint32_t bit(int i) const {
        return i < 64 ? uint32_t(lo_ >> i) & 1 : uint32_t(hi_ >> (i - 64)) & 1;
    }
    // Takes the next `n` bits and advances the cursor; the first bit read becomes the lowest, so
    // the stream 1, 0, 1 gives 5. With `n` of 0 it returns 0 and does not move, which lets BC7
    // read fields that a mode lacks without a test.
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= bit(pos_++) << i;
        return v;
    }
    int pos() const { return pos_; }

  private:
    uint64_t lo_ = 0, hi_ = 0;
    int pos_ = 0;
};

// Subset masks of the two-subset partitions: bit i is the subset of texel i.
constexpr uint16_t PARTITION2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Three-subset partitions, one row of 16 texels each.
constexpr uint8_t PARTITION3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2},
    {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2},
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2},
    {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2},
    {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2},
    {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0},
    {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0},
    {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2},
    {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2},
    {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0},
    {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0},
    {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1},
    {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1},
    {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2},
    {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2},
    {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1},
    {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// Texel of subset 1 whose index is stored one bit short, its top bit being an implied 0. Each
// entry must lie inside subset 1 of the same row of PARTITION2: row 17 is 0x008E, where bit 2 is
// set, and the anchor is 2.
constexpr uint8_t ANCHOR2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};
// The same for subset 1 of the three-subset partitions. In row 0 the anchor is texel 3, which
// PARTITION3 assigns to subset 1.
constexpr uint8_t ANCHOR3_SECOND[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
// The same for subset 2; row 0 gives texel 15, the last texel of that row and a member of subset
// 2.
constexpr uint8_t ANCHOR3_THIRD[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Share of the second endpoint, out of 64. Each table is symmetric (21 + 43 = 64), so swapping the
// endpoints and inverting the indices gives the same colours. That is what lets an encoder keep an
// anchor's top bit at 0 and leave it out.
constexpr uint8_t WEIGHTS2[4] = {0, 21, 43, 64};
constexpr uint8_t WEIGHTS3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t WEIGHTS4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Any width other than 2 or 3 gets the 16-entry table, so callers must pass 2, 3 or 4.
const uint8_t* weights_for(int bits) {
    return bits == 2 ? WEIGHTS2 : bits == 3 ? WEIGHTS3 : WEIGHTS4;
}

// Tells the BC7 index reader which texels have a shortened index. Texel 0 anchors subset 0
// whatever the partition, so a block has as many anchors as subsets.
bool is_anchor(int subsets, int partition, int texel) {
    if (texel == 0) return true;
    if (subsets == 2) return texel == ANCHOR2[partition];
    if (subsets == 3) {
        return texel == ANCHOR3_SECOND[partition] || texel == ANCHOR3_THIRD[partition];
    }
    return false;
}

// Field widths of one BC7 mode, where 0 means the field is absent. The two p-bit members are
// flags: one extra low bit per endpoint, or one shared by both endpoints of a subset. A nonzero
// `index2_bits` marks the modes with separate colour and alpha indices.
struct Bc7Mode {
    int subsets, partition_bits, rotation_bits, index_select_bits, color_bits, alpha_bits;
    int endpoint_pbits, shared_pbits, index_bits, index2_bits;
};

// Indexed by mode number. The widths of a row must add up to 128 bits: mode 6 has 7 mode bits, 42
// colour, 14 alpha, 2 p-bits and 16 * 4 - 1 = 63 index bits.
constexpr Bc7Mode BC7_MODES[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Widens to 8 bits by refilling the empty low bits from the top ones, so 0 stays 0 and the largest
// value becomes 255. A 5-bit 16 becomes 0x80 | 0x04 = 132. One refill is enough for widths from 4
// up; the modes here need 5 to 8.
uint8_t expand_bits(uint32_t v, int bits) {
    v <<= (8 - bits);
    return uint8_t(v | (v >> bits));
}

// Adding 32 rounds to nearest before the division by 64. For 10 and 20 with weight 21 the sum is
// 430 + 420 + 32 = 882, giving 13. Weights 0 and 64 return the endpoints unchanged.
uint8_t interpolate8(uint8_t e0, uint8_t e1, int weight) {
    return uint8_t(((64 - weight) * e0 + weight * e1 + 32) >> 6);
}

}  // namespace

// Selects the endpoint pair a texel blends between. `partition` must be below 64 and is not
// checked; with one subset it is ignored. Two-subset partition 0 is 0xCCCC, which puts the two
// right-hand columns in subset 1.
uint8_t bc_partition_subset(int subsets, int partition, int texel) {
    if (subsets == 2) return (PARTITION2[partition] >> texel) & 1;
    if (subsets == 3) return PARTITION3[partition][texel];
    return 0;
}

// For three-subset partition 0 the anchors are texels 0, 3 and 15. In that case any `subset` other
// than 0 or 1 is treated as 2.
int bc_anchor_index(int subsets, int partition, int subset) {
    if (subset == 0) return 0;
    if (subsets == 2) return ANCHOR2[partition];
    return subset == 1 ? ANCHOR3_SECOND[partition] : ANCHOR3_THIRD[partition];
}

namespace {

// RGB 5:6:5 widened by repeating the top bits.
std::array<uint8_t, 3> rgb565(uint16_t c) {
    const uint8_t r = uint8_t((c >> 11) & 0x1F), g = uint8_t((c >> 5) & 0x3F),
                  b = uint8_t(c & 0x1F);
    // A plain shift would stop at 248 for red and blue and 252 for green; the repeated bits carry
    // full intensity to 255.
    return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)),
            uint8_t((b << 3) | (b >> 2))};
}

// The colour half of BC1 and BC3; `three_colour` lets c0 <= c1 pick the
// 3-colour palette (BC1 only).
void decode_colour_half(const uint8_t* block, uint8_t* out, size_t pitch, bool three_colour) {
    // Put together byte by byte, so the result does not depend on the host's byte order.
    const uint16_t c0 = uint16_t(block[0] | (block[1] << 8));
    const uint16_t c1 = uint16_t(block[2] | (block[3] << 8));
    const auto e0 = rgb565(c0), e1 = rgb565(c1);
    uint8_t palette[4][3];
    // The order of the raw 16-bit endpoints is itself the mode flag, so the packed values are
    // compared, not the widened colours. Equal endpoints fall into the 3-colour case for BC1; BC3
    // passes false and gets four colours regardless.
    const bool four = !three_colour || c0 > c1;
    for (int c = 0; c < 3; ++c) {
        palette[0][c] = e0[c];
        palette[1][c] = e1[c];
        if (four) {
            // Thirds are truncated, not rounded. Endpoint values 255 and 0 give 170 and 85.
            palette[2][c] = uint8_t((2 * e0[c] + e1[c]) / 3);
            palette[3][c] = uint8_t((e0[c] + 2 * e1[c]) / 3);
        } else {
            palette[2][c] = uint8_t((e0[c] + e1[c]) / 2);
            palette[3][c] = 0;
        }
    }
    // Two bits per texel, texel 0 in the lowest pair.
    const uint32_t codes = uint32_t(block[4]) | (uint32_t(block[5]) << 8) |
                           (uint32_t(block[6]) << 16) | (uint32_t(block[7]) << 24);
    for (int t = 0; t < 16; ++t) {
        const uint8_t* p = palette[(codes >> (2 * t)) & 3];
        // Rows are `pitch` bytes apart, so a block can be written straight into a larger image.
        // Texel 6 is row 1, column 2, at `pitch` + 8.
        uint8_t* px = out + size_t(t / 4) * pitch + size_t(t % 4) * 4;
        px[0] = p[0];
        px[1] = p[1];
        px[2] = p[2];
        px[3] = 255;
    }
}

}  // namespace

void decode_bc1_block(const uint8_t* block, uint8_t* out, size_t pitch) {
    decode_colour_half(block, out, pitch, true);
}

// The alpha half is in bytes 0 to 7 and the colour half in bytes 8 to 15. Colour must be decoded
// first, because it sets the fourth byte of each texel to 255 and the BC4 pass then overwrites
// that byte.
void decode_bc3_block(const uint8_t* block, uint8_t* out, size_t pitch) {
    decode_colour_half(block + 8, out, pitch, false);
    decode_bc4_block(block, out + 3, 4, pitch);
}

void decode_bc4_block(const uint8_t* block, uint8_t* out, size_t step, size_t pitch) {
    const int a0 = block[0], a1 = block[1];
    uint8_t palette[8];
    palette[0] = uint8_t(a0);
    palette[1] = uint8_t(a1);
    // The endpoint order picks the palette. With 70 and 0 the six steps between are 60, 50, 40,
    // 30, 20 and 10.
    if (a0 > a1) {
        for (int i = 2; i < 8; ++i) palette[i] = uint8_t(((8 - i) * a0 + (i - 1) * a1) / 7);
    } else {
        // Equal or ascending endpoints get four steps plus exact 0 and 255, so a block can hold
        // both extremes next to a narrow range. With 0 and 100 the steps are 20, 40, 60 and 80.
        for (int i = 2; i < 6; ++i) palette[i] = uint8_t(((6 - i) * a0 + (i - 1) * a1) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
    // The sixteen 3-bit codes cross byte borders (texel 2 uses bits 6 to 8), so all 48 bits are
    // gathered into one integer before they are split.
    uint64_t codes = 0;
    for (int i = 0; i < 6; ++i) codes |= uint64_t(block[2 + i]) << (8 * i);
    for (int t = 0; t < 16; ++t)
        out[size_t(t / 4) * pitch + size_t(t % 4) * step] = palette[(codes >> (3 * t)) & 7];
}

void decode_bc7_block(const uint8_t* block, uint8_t* out, size_t pitch) {
    // The mode is the position of the lowest set bit of byte 0, so 0x40 is mode 6 and a zero byte
    // has no mode.
    int mode = 0;
    while (mode < 8 && !((block[0] >> mode) & 1)) ++mode;
    if (mode == 8) {
        // Reserved: every texel is transparent black.
        for (int y = 0; y < 4; ++y) std::memset(out + y * pitch, 0, 16);
        return;
    }
    const Bc7Mode& m = BC7_MODES[mode];
    BlockBits bits(block);
    // Skips the zeros and the closing 1 of the mode prefix, 7 bits for mode 6, so that the cursor
    // stands on the first field.
    bits.read(mode + 1);
    const int partition = int(bits.read(m.partition_bits));
    const int rotation = int(bits.read(m.rotation_bits));
    const int index_select = int(bits.read(m.index_select_bits));

    const int endpoints = m.subsets * 2;
    uint32_t ep[6][4] = {};
    // Room for three subsets of two endpoints. The stream stores one channel for all endpoints
    // before the next channel, hence the channel loop on the outside.
    for (int c = 0; c < 3; ++c) {
        for (int e = 0; e < endpoints; ++e) ep[e][c] = bits.read(m.color_bits);
    }
    for (int e = 0; e < endpoints; ++e) ep[e][3] = m.alpha_bits ? bits.read(m.alpha_bits) : 255;

    int color_bits = m.color_bits;
    int alpha_bits = m.alpha_bits;
    // P-bits follow all the endpoint values in the stream, so they are collected first and
    // attached afterwards as a new lowest bit. In mode 6 a 7-bit 127 with p-bit 0 becomes 254.
    if (m.endpoint_pbits || m.shared_pbits) {
        uint32_t pbits[6] = {};
        if (m.endpoint_pbits) {
            for (int e = 0; e < endpoints; ++e) pbits[e] = bits.read(1);
        } else {
            for (int s = 0; s < m.subsets; ++s) pbits[2 * s] = pbits[2 * s + 1] = bits.read(1);
        }
        for (int e = 0; e < endpoints; ++e) {
            for (int c = 0; c < 3; ++c) ep[e][c] = ep[e][c] << 1 | pbits[e];
            if (m.alpha_bits) ep[e][3] = ep[e][3] << 1 | pbits[e];
        }
        // The widths grow with the p-bit so that `expand_bits` scales from the real precision.
        ++color_bits;
        if (alpha_bits) ++alpha_bits;
    }
    uint8_t end8[6][4];
    for (int e = 0; e < endpoints; ++e) {
        for (int c = 0; c < 3; ++c) end8[e][c] = expand_bits(ep[e][c], color_bits);
        end8[e][3] = alpha_bits ? expand_bits(ep[e][3], alpha_bits) : 255;
    }

    uint8_t index1[16] = {}, index2[16] = {};
    for (int t = 0; t < 16; ++t) {
        // An anchor index is one bit shorter. Reading it at full width would shift the indices of
        // all texels after it.
        int n = m.index_bits - (is_anchor(m.subsets, partition, t) ? 1 : 0);
        index1[t] = uint8_t(bits.read(n));
    }
    // The second set starts after the whole first one. The modes that have it use a single subset,
    // so texel 0 is its sole anchor.
    if (m.index2_bits) {
        for (int t = 0; t < 16; ++t)
            index2[t] = uint8_t(bits.read(m.index2_bits - (t == 0 ? 1 : 0)));
    }

    for (int t = 0; t < 16; ++t) {
        const int s = bc_partition_subset(m.subsets, partition, t);
        const uint8_t* e0 = end8[2 * s];
        const uint8_t* e1 = end8[2 * s + 1];
        uint8_t px[4];
        if (m.index2_bits) {
            // Index selection swaps which index set drives colour and alpha.
            int color_index = index_select ? index2[t] : index1[t];
            int alpha_index = index_select ? index1[t] : index2[t];
            // The weight table has to follow the index set. In mode 4 the first set has 2 bits and
            // the second 3, so a set selection bit gives colour the 8-entry table and alpha the
            // 4-entry one.
            const uint8_t* cw = weights_for(index_select ? m.index2_bits : m.index_bits);
            const uint8_t* aw = weights_for(index_select ? m.index_bits : m.index2_bits);
            for (int c = 0; c < 3; ++c) px[c] = interpolate8(e0[c], e1[c], cw[color_index]);
            px[3] = interpolate8(e0[3], e1[3], aw[alpha_index]);
        } else {
            // One index drives all four channels. Modes without alpha have 255 at both ends, which
            // blends to 255 for any weight.
            const uint8_t* w = weights_for(m.index_bits);
            for (int c = 0; c < 4; ++c) px[c] = interpolate8(e0[c], e1[c], w[index1[t]]);
        }
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after blending
        // because the stored alpha may have used its own indices and weights.
        if (rotation) std::swap(px[3], px[rotation - 1]);
        std::memcpy(out + (t / 4) * pitch + (t % 4) * 4, px, 4);
    }
}

// ---- BC6H ----

namespace {

// One field of a BC6H header: `count` bits of endpoint value `field` (0 rw,
// 1 gw, 2 bw, 3 rx, 4 gx, 5 bx, 6 ry, 7 gy, 8 by, 9 rz, 10 gz, 11 bz, 12 d)
// starting at bit `first`; `reversed` stores the bits highest first.
struct Bc6Field {
    uint8_t field, first, count;
    bool reversed = false;
};

// The order is relied on: adding channel 0, 1 or 2 to RW, RX, RY or RZ reaches red, green or blue
// of that endpoint. D comes last and fixes the 13 entries of `values`.
enum : uint8_t { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ, D };

// `endpoint_bits` is the width of the w endpoint and `delta_bits` the per-channel width of the
// others, which are signed offsets from w when `transformed` is set. Mode bits plus fields must
// total 82 with two regions and 65 with one, leaving 46 or 63 index bits.
struct Bc6Mode {
    uint8_t mode_bits;
    uint8_t code;
    bool two_regions;
    bool transformed;
    uint8_t endpoint_bits;
    uint8_t delta_bits[3];
    Bc6Field fields[24];
    uint8_t field_count;
};

#define F(f, first, count)     \
    Bc6Field {                 \
        f, first, count, false \
    }
// R(RW, 10, 6) puts the first stream bit in bit 15 of the value and the sixth in bit 10.
#define R(f, first, count)    \
    Bc6Field {                \
        f, first, count, true \
    }

// The header layouts of the fourteen modes, in stream order after the mode bits.
const Bc6Mode BC6_MODES[14] = {
    {2,
     0x00,
     true,
     true,
     10,
     {5, 5, 5},
     {F(GY, 4, 1), F(BY, 4, 1), F(BZ, 4, 1), F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 5),
      F(GZ, 4, 1), F(GY, 0, 4), F(GX, 0, 5), F(BZ, 0, 1),  F(GZ, 0, 4),  F(BX, 0, 5),  F(BZ, 1, 1),
      F(BY, 0, 4), F(RY, 0, 5), F(BZ, 2, 1), F(RZ, 0, 5),  F(BZ, 3, 1),  F(D, 0, 5)},
     20},
    {2,
     0x01,
     true,
     true,
     7,
     {6, 6, 6},
     {F(GY, 5, 1), F(GZ, 4, 1), F(GZ, 5, 1), F(RW, 0, 7), F(BZ, 0, 1), F(BZ, 1, 1),
      F(BY, 4, 1), F(GW, 0, 7), F(BY, 5, 1), F(BZ, 2, 1), F(GY, 4, 1), F(BW, 0, 7),
      F(BZ, 3, 1), F(BZ, 5, 1), F(BZ, 4, 1), F(RX, 0, 6), F(GY, 0, 4), F(GX, 0, 6),
      F(GZ, 0, 4), F(BX, 0, 6), F(BY, 0, 4), F(RY, 0, 6), F(RZ, 0, 6), F(D, 0, 5)},
     24},
    {5,
     0x02,
     true,
     true,
     11,
     {5, 4, 4},
     {F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 5), F(RW, 10, 1), F(GY, 0, 4), F(GX, 0, 4),
      F(GW, 10, 1), F(BZ, 0, 1), F(GZ, 0, 4), F(BX, 0, 4), F(BW, 10, 1), F(BZ, 1, 1), F(BY, 0, 4),
      F(RY, 0, 5), F(BZ, 2, 1), F(RZ, 0, 5), F(BZ, 3, 1), F(D, 0, 5)},
     19},
    {5,
     0x06,
     true,
     true,
     11,
     {4, 5, 4},
     {F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 4), F(RW, 10, 1), F(GZ, 4, 1), F(GY, 0, 4),
      F(GX, 0, 5),  F(GW, 10, 1), F(GZ, 0, 4),  F(BX, 0, 4), F(BW, 10, 1), F(BZ, 1, 1), F(BY, 0, 4),
      F(RY, 0, 4),  F(BZ, 0, 1),  F(BZ, 2, 1),  F(RZ, 0, 4), F(GY, 4, 1),  F(BZ, 3, 1), F(D, 0, 5)},
     21},
    {5,
     0x0A,
     true,
     true,
     11,
     {4, 4, 5},
     {F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 4), F(RW, 10, 1), F(BY, 4, 1),
      F(GY, 0, 4),  F(GX, 0, 4),  F(GW, 10, 1), F(BZ, 0, 1), F(GZ, 0, 4),  F(BX, 0, 5),
      F(BW, 10, 1), F(BY, 0, 4),  F(RY, 0, 4),  F(BZ, 1, 1), F(BZ, 2, 1),  F(RZ, 0, 4),
      F(BZ, 4, 1),  F(BZ, 3, 1),  F(D, 0, 5)},
     21},
    {5,
     0x0E,
     true,
     true,
     9,
     {5, 5, 5},
     {F(RW, 0, 9), F(BY, 4, 1), F(GW, 0, 9), F(GY, 4, 1), F(BW, 0, 9), F(BZ, 4, 1), F(RX, 0, 5),
      F(GZ, 4, 1), F(GY, 0, 4), F(GX, 0, 5), F(BZ, 0, 1), F(GZ, 0, 4), F(BX, 0, 5), F(BZ, 1, 1),
      F(BY, 0, 4), F(RY, 0, 5), F(BZ, 2, 1), F(RZ, 0, 5), F(BZ, 3, 1), F(D, 0, 5)},
     20},
    {5,
     0x12,
     true,
     true,
     8,
     {6, 5, 5},
     {F(RW, 0, 8), F(GZ, 4, 1), F(BY, 4, 1), F(GW, 0, 8), F(BZ, 2, 1), F(GY, 4, 1), F(BW, 0, 8),
      F(BZ, 3, 1), F(BZ, 4, 1), F(RX, 0, 6), F(GY, 0, 4), F(GX, 0, 5), F(BZ, 0, 1), F(GZ, 0, 4),
      F(BX, 0, 5), F(BZ, 1, 1), F(BY, 0, 4), F(RY, 0, 6), F(RZ, 0, 6), F(D, 0, 5)},
     20},
    {5,
     0x16,
     true,
     true,
     8,
     {5, 6, 5},
     {F(RW, 0, 8), F(BZ, 0, 1), F(BY, 4, 1), F(GW, 0, 8), F(GY, 5, 1), F(GY, 4, 1),
      F(BW, 0, 8), F(GZ, 5, 1), F(BZ, 4, 1), F(RX, 0, 5), F(GZ, 4, 1), F(GY, 0, 4),
      F(GX, 0, 6), F(GZ, 0, 4), F(BX, 0, 5), F(BZ, 1, 1), F(BY, 0, 4), F(RY, 0, 5),
      F(BZ, 2, 1), F(RZ, 0, 5), F(BZ, 3, 1), F(D, 0, 5)},
     22},
    {5,
     0x1A,
     true,
     true,
     8,
     {5, 5, 6},
     {F(RW, 0, 8), F(BZ, 1, 1), F(BY, 4, 1), F(GW, 0, 8), F(BY, 5, 1), F(GY, 4, 1),
      F(BW, 0, 8), F(BZ, 5, 1), F(BZ, 4, 1), F(RX, 0, 5), F(GZ, 4, 1), F(GY, 0, 4),
      F(GX, 0, 5), F(BZ, 0, 1), F(GZ, 0, 4), F(BX, 0, 6), F(BY, 0, 4), F(RY, 0, 5),
      F(BZ, 2, 1), F(RZ, 0, 5), F(BZ, 3, 1), F(D, 0, 5)},
     22},
    {5,
     0x1E,
     true,
     false,
     6,
     {6, 6, 6},
     {F(RW, 0, 6), F(GZ, 4, 1), F(BZ, 0, 1), F(BZ, 1, 1), F(BY, 4, 1), F(GW, 0, 6),
      F(GY, 5, 1), F(BY, 5, 1), F(BZ, 2, 1), F(GY, 4, 1), F(BW, 0, 6), F(GZ, 5, 1),
      F(BZ, 3, 1), F(BZ, 5, 1), F(BZ, 4, 1), F(RX, 0, 6), F(GY, 0, 4), F(GX, 0, 6),
      F(GZ, 0, 4), F(BX, 0, 6), F(BY, 0, 4), F(RY, 0, 6), F(RZ, 0, 6), F(D, 0, 5)},
     24},
    {5,
     0x03,
     false,
     false,
     10,
     {10, 10, 10},
     {F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 10), F(GX, 0, 10), F(BX, 0, 10)},
     6},
    {5,
     0x07,
     false,
     true,
     11,
     {9, 9, 9},
     {F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 9), F(RW, 10, 1), F(GX, 0, 9),
      F(GW, 10, 1), F(BX, 0, 9), F(BW, 10, 1)},
     9},
    {5,
     0x0B,
     false,
     true,
     12,
     {8, 8, 8},
     {F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 8), R(RW, 10, 2), F(GX, 0, 8),
      R(GW, 10, 2), F(BX, 0, 8), R(BW, 10, 2)},
     9},
    {5,
     0x0F,
     false,
     true,
     16,
     {4, 4, 4},
     {F(RW, 0, 10), F(GW, 0, 10), F(BW, 0, 10), F(RX, 0, 4), R(RW, 10, 6), F(GX, 0, 4),
      R(GW, 10, 6), F(BX, 0, 4), R(BW, 10, 6)},
     9},
};

#undef F
#undef R

// Flipping the sign bit and subtracting its weight extends the sign without a branch. With 5 bits,
// 31 becomes 15 - 16 = -1, while 15 becomes 31 - 16 = 15.
int32_t sign_extend(uint32_t v, int bits) {
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return int32_t((v ^ m) - m);
}

// Spreads an endpoint over the 16-bit range, with zero and the largest code pinned to exact ends.
// Unsigned 10-bit 512 becomes 32800 and 1023 becomes 0xFFFF. Widths of 15 or more unsigned, or 16
// signed, pass through.
int32_t unquantize(int32_t comp, int bits, bool is_signed) {
    if (!is_signed) {
        if (bits >= 15) return comp;
        if (comp == 0) return 0;
        if (comp == (1 << bits) - 1) return 0xFFFF;
        return ((comp << 16) + 0x8000) >> bits;
    }
    if (bits >= 16) return comp;
    bool negative = comp < 0;
    // Working on the magnitude keeps both signs symmetric. With 10 bits both -511 and -512 end at
    // -0x7FFF.
    if (negative) comp = -comp;
    int32_t unq;
    if (comp == 0) {
        unq = 0;
    } else if (comp >= (1 << (bits - 1)) - 1) {
        unq = 0x7FFF;
    } else {
        unq = ((comp << 15) + 0x4000) >> (bits - 1);
    }
    return negative ? -unq : unq;
}

// Scales the blended value so that its bits can be read as a half float. Unsigned 0xFFFF becomes
// 0x7BFF, the largest finite half. Signed values turn from two's complement into a sign bit with a
// magnitude, so -0x7FFF becomes 0xFBFF.
uint16_t finish_unquantize(int32_t v, bool is_signed) {
    if (!is_signed) return uint16_t((v * 31) >> 6);
    if (v < 0) return uint16_t(0x8000 | (((-v) * 31) >> 5));
    return uint16_t((v * 31) >> 5);
}

}  // namespace

float bc_half_to_float(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F;
    uint32_t mant = h & 0x3FF;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise into a float.
            int e = -1;
            // Shifts until the implied leading 1 appears, counting the steps for the exponent. A
            // mantissa of 0x200 needs one shift, leaves `e` at 0 and gives exponent field 112,
            // which is 2^-15.
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400) == 0);
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
        }
    } else if (exp == 31) {
        // Infinity keeps a zero mantissa and a NaN keeps its payload bits.
        bits = sign | 0x7F800000u | mant << 13;
    } else {
        // Moves the exponent from bias 15 to bias 127: 0x3C00 has exponent 15, which becomes 127,
        // the float 1.0.
        bits = sign | (exp + 127 - 15) << 23 | mant << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void decode_bc6h_block(const uint8_t* block, bool is_signed, float* out) {
    BlockBits bits(block);
    uint32_t mode_code = bits.read(2);
    // Codes 0 and 1 are complete in two bits; 2 and 3 announce three more. Low bits 3 followed by
    // 1 give 3 | 1 << 2 = 7.
    if (mode_code >= 2) mode_code |= bits.read(3) << 2;
    const Bc6Mode* mode = nullptr;
    for (const auto& m : BC6_MODES) {
        if (m.mode_bits == (mode_code >= 2 ? 5 : 2) && m.code == mode_code) mode = &m;
    }
    if (!mode) {
        // Reserved modes decode to black.
        for (int i = 0; i < 48; ++i) out[i] = 0.0f;
        return;
    }
    uint32_t values[13] = {};
    for (int i = 0; i < mode->field_count; ++i) {
        const Bc6Field& f = mode->fields[i];
        // A value's bits are scattered over the header, so each field ORs its part into place and
        // the values are complete once the loop has ended.
        for (int b = 0; b < f.count; ++b) {
            int target = f.reversed ? f.first + f.count - 1 - b : f.first + b;
            values[f.field] |= bits.read(1) << target;
        }
    }
    const int regions = mode->two_regions ? 2 : 1;
    const int partition = int(values[D]);
    const int eb = mode->endpoint_bits;

    // Endpoints e[0..3] = w, x, y, z per channel.
    int32_t e[4][3];
    for (int c = 0; c < 3; ++c) {
        uint32_t raw[4] = {values[RW + c], values[RX + c], values[RY + c], values[RZ + c]};
        if (is_signed)
            e[0][c] = sign_extend(raw[0], eb);
        else
            e[0][c] = int32_t(raw[0]);
        for (int k = 1; k < 2 * regions; ++k) {
            if (mode->transformed) {
                // Offsets are signed in the unsigned format too.
                int32_t delta = sign_extend(raw[k], mode->delta_bits[c]);
                // The sum wraps at the endpoint width. With 10 bits, 1020 plus an offset of 10
                // becomes 6.
                uint32_t sum = uint32_t(e[0][c] + delta) & ((1u << eb) - 1);
                e[k][c] = is_signed ? sign_extend(sum, eb) : int32_t(sum);
            } else {
                e[k][c] = is_signed ? sign_extend(raw[k], eb) : int32_t(raw[k]);
            }
        }
        // Runs after the offsets have been applied, because they are relative to the quantized w
        // endpoint.
        for (int k = 0; k < 2 * regions; ++k) e[k][c] = unquantize(e[k][c], eb, is_signed);
    }

    const int index_bits = regions == 2 ? 3 : 4;
    const uint8_t* weights = weights_for(index_bits);
    for (int t = 0; t < 16; ++t) {
        // BC6H shares the two-subset tables with BC7, but its 5-bit D field reaches just the first
        // 32 rows.
        bool anchor = t == 0 || (regions == 2 && t == ANCHOR2[partition]);
        int index = int(bits.read(index_bits - (anchor ? 1 : 0)));
        int s = regions == 2 ? bc_partition_subset(2, partition, t) : 0;
        for (int c = 0; c < 3; ++c) {
            int32_t a = e[2 * s][c], b = e[2 * s + 1][c];
            // Blends the integers, which may be negative in the signed format, and converts to a
            // half float last.
            int32_t v = (a * (64 - weights[index]) + b * weights[index] + 32) >> 6;
            out[t * 3 + c] = bc_half_to_float(finish_unquantize(v, is_signed));
        }
    }
}

}  // namespace vantrel::media::video::hap
