#pragma once
// CPU decoders for BC1, BC3, BC4 (8 or 16 bytes), BC7 and BC6H blocks (16
// bytes), 4x4 texels each. No Debian package decodes these formats; the GPU
// test compares them with Mesa's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::media::video::hap {

// 16 RGBA8 texels, row-major, written with a row pitch of `pitch` bytes.
// BC1 as the opaque RGB format: a 3-colour block's fourth code is black.
void decode_bc1_block(const uint8_t* block, uint8_t* out, size_t pitch);
// BC3: the colour half always in 4-colour mode, alpha from the BC4 half.
void decode_bc3_block(const uint8_t* block, uint8_t* out, size_t pitch);
// 16 single-channel texels (BC4 unsigned, the alpha half of BC3), written
// `step` bytes apart within a row and `pitch` bytes apart between rows.
void decode_bc4_block(const uint8_t* block, uint8_t* out, size_t step, size_t pitch);
void decode_bc7_block(const uint8_t* block, uint8_t* out, size_t pitch);

// 16 RGB texels as floats, row-major (3 floats per texel).
void decode_bc6h_block(const uint8_t* block, bool is_signed, float* out);

// The partition tables shared by both formats (subset of each texel).
uint8_t bc_partition_subset(int subsets, int partition, int texel);
// The anchor texel of `subset` (1 or 2) for a partition.
int bc_anchor_index(int subsets, int partition, int subset);

float bc_half_to_float(uint16_t half);

}  // namespace vantrel::media::video::hap
