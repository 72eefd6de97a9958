#pragma once
// CPU decoders for BC7 and BC6H blocks (16 bytes, 4x4 texels each). No Debian
// package decodes these formats; the GPU test compares them with Mesa's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::media::video::hap {

// 16 RGBA8 texels, row-major, written with a row pitch of `pitch` bytes.
void decode_bc7_block(const uint8_t* block, uint8_t* out, size_t pitch);

// 16 RGB texels as floats, row-major (3 floats per texel).
void decode_bc6h_block(const uint8_t* block, bool is_signed, float* out);

// The partition tables shared by both formats (subset of each texel).
uint8_t bc_partition_subset(int subsets, int partition, int texel);
// The anchor texel of `subset` (1 or 2) for a partition.
int bc_anchor_index(int subsets, int partition, int subset);

float bc_half_to_float(uint16_t half);

}  // namespace vantrel::media::video::hap
