#pragma once
// Our BC7 encoder: every one of the eight modes, a partition search ranked by
// how well each subset fits a line, endpoint refinement by least squares, and
// p-bit search. Deterministic: the same pixels always give the same block.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::shim::hapr {

// 0 fastest .. 5 slowest; higher presets search more modes, partitions,
// rotations and refinement passes.
inline constexpr uint32_t BC7_PRESET_COUNT = 6;

// Which build of the search runs; every path gives the same blocks.
enum class Bc7Path { Best, Baseline };

struct Bc7Params {
    uint32_t preset = 3;
    bool perceptual = true;
    // When set, only this mode is tried (tests and diagnostics).
    int only_mode = -1;
    // Baseline forces the plain x86-64 build (tests compare it with the best one).
    Bc7Path path = Bc7Path::Best;
};

// Whether the best path is a wider build than the baseline on this CPU.
bool bc7_avx2_available();

// 16 RGBA texels (R, G, B, A bytes, row-major) to one 16-byte block.
void encode_bc7_block(const uint8_t* rgba, uint8_t* block, const Bc7Params& params);

// `count` such blocks, texels and blocks back to back; the same blocks as one
// call per block.
void encode_bc7_blocks(const uint8_t* rgba, uint8_t* blocks, size_t count, const Bc7Params& params);

}  // namespace vantrel::shim::hapr
