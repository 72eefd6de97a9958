#ifndef VANTREL_HAPR_H
#define VANTREL_HAPR_H
/* BC7 block encoding behind a C interface. `pixels` holds `count` blocks of
   16 little-endian RGBA words (R in bits 0-7), row-major within the block;
   `out_blocks` receives `count` 16-byte BC7 blocks. `quality` is 0 (fastest)
   to 5 (slowest). Returns 1 on success, 0 for an unknown quality or any
   failure inside; reentrant and safe from any thread. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int vantrel_hapr_encode_bc7_blocks(const uint32_t* pixels, uint64_t* out_blocks, uint32_t count,
                                   uint32_t quality)
#ifdef __cplusplus
    noexcept
#endif
    ;

#ifdef __cplusplus
}
#endif
#endif
