#pragma once
// Random BC7 and BC6H blocks of a chosen mode and partition, for the decoder
// tests and the GPU cross-check.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace vantrel::media::video::hap::testing {

using Block = std::array<uint8_t, 16>;

inline void set_bits(Block& b, int pos, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        int bit = pos + i;
        uint8_t mask = uint8_t(1u << (bit % 8));
        if ((value >> i) & 1)
            b[bit / 8] |= mask;
        else
            b[bit / 8] &= uint8_t(~mask);
    }
}

inline Block random_block(std::mt19937& rng) {
    Block b;
    for (auto& v : b) v = uint8_t(rng());
    return b;
}

inline constexpr int BC7_PARTITION_BITS[8] = {4, 6, 6, 6, 0, 0, 0, 6};

// Mode 0..7; partition below 2^bits of the mode.
inline Block bc7_block(std::mt19937& rng, int mode, int partition) {
    Block b = random_block(rng);
    set_bits(b, 0, mode + 1, 1u << mode);
    set_bits(b, mode + 1, BC7_PARTITION_BITS[mode], uint32_t(partition));
    return b;
}

// The mode codes of the fourteen BC6H modes, and whether each has two regions.
inline constexpr uint8_t BC6H_MODE_CODES[14] = {0x00, 0x01, 0x02, 0x06, 0x0A, 0x0E, 0x12,
                                                0x16, 0x1A, 0x1E, 0x03, 0x07, 0x0B, 0x0F};
inline constexpr uint8_t BC6H_RESERVED_CODES[4] = {0x13, 0x17, 0x1B, 0x1F};

inline Block bc6h_block(std::mt19937& rng, uint8_t code, int partition) {
    Block b = random_block(rng);
    set_bits(b, 0, code < 2 ? 2 : 5, code);
    if (code < 2 || (code & 3) == 2) set_bits(b, 77, 5, uint32_t(partition));
    return b;
}

inline bool bc6h_two_regions(uint8_t code) {
    return code < 2 || (code & 3) == 2;
}

}  // namespace vantrel::media::video::hap::testing
