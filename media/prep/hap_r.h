#pragma once
// The HAP R frame encoder: one RGBA frame to a BC7 texture, cut into at most
// eight chunks, each Snappy-compressed when that makes it smaller, wrapped in
// a HAP complex frame with its decode instructions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vantrel::media::prep::hap_r {

using base::Result;

inline constexpr uint32_t CHUNK_COUNT = 8;
inline constexpr uint32_t BC7_QUALITY = 3;

// Plane 0 of an RGBA frame: rows of `stride` bytes, R, G, B, A per pixel.
struct RgbaPlane {
    const uint8_t* data = nullptr;
    size_t stride = 0;
    size_t rows = 0;
};

Result<std::vector<uint8_t>> encode_frame(const RgbaPlane& frame, uint32_t width, uint32_t height,
                                          uint32_t quality = BC7_QUALITY);

// The BC7 texture alone, blocks in raster order.
Result<std::vector<uint8_t>> bc7_texture(const RgbaPlane& frame, uint32_t width, uint32_t height,
                                         uint32_t quality = BC7_QUALITY);
// Chunks and frame layout around a finished texture.
Result<std::vector<uint8_t>> compress_texture(const std::vector<uint8_t>& texture);

// Byte ranges [start, end) of the chunks of `blocks` 16-byte blocks.
std::vector<std::pair<size_t, size_t>> chunk_ranges(size_t blocks, uint32_t chunks);
Result<void> push_section_header(std::vector<uint8_t>& out, uint8_t type, uint64_t size);

void claim_every_core_for_encoding();
// Whether the window-less prepare command claimed every core: no show runs beside it.
bool every_core_claimed();
// The hardware threads this process may run on, at least 1.
size_t encoder_threads();

// The process-wide low-priority encoder pool.
class EncoderPool {
  public:
    virtual ~EncoderPool() = default;
    // Runs job(i) for every i below count on the pool and waits for all.
    virtual void run(size_t count, const std::function<void(size_t)>& job) = 0;
    virtual size_t threads() const = 0;
};
Result<EncoderPool*> encoder_pool();

}  // namespace vantrel::media::prep::hap_r
