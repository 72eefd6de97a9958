/*
 * Works out what an idle texture costs in bytes, reduces a picture key to the key of the slot it
 * lives in, and decides how long a failing DMA-BUF import is tolerated. The byte length is what
 * the recycling pool checks against its limits, and an empty result keeps a format out of the pool
 * altogether. The failure records live from the first failure until they are cleared or pushed out
 * by newer ones.
 */
#include "render/program/texture_pool.h"

namespace vantrel::render::program {

// Leaves out time, domain, data pointers, byte lengths and peak nits, so successive frames of one
// source with the same layout land in the same slot. The initialiser is positional and must follow
// the member order of ProgramTextureSlotKey.
ProgramTextureSlotKey program_texture_slot_key(const ShaderImageKey& k) {
    return {k.source_id,          k.width, k.height, k.coded_width, k.coded_height, k.texture_kind,
            k.texture_format_code};
}

namespace {

// Texel block size in pixels and the bytes one block takes; uncompressed formats count as 1 × 1
// blocks.
struct Footprint {
    uint32_t block_width, block_height, bytes;
};

std::optional<Footprint> footprint(const TextureFormat& f) {
    using K = TextureFormatKind;
    switch (f.kind) {
        case K::R8Unorm:
            return Footprint{1, 1, 1};
        case K::Rg8Unorm:
        case K::R16Unorm:
            return Footprint{1, 1, 2};
        case K::Rg16Unorm:
        case K::Rgba8Unorm:
        case K::Rgba8UnormSrgb:
        case K::Bgra8Unorm:
        case K::Bgra8UnormSrgb:
            return Footprint{1, 1, 4};
        case K::Rgba16Float:
            return Footprint{1, 1, 8};
        case K::Rgba32Float:
            return Footprint{1, 1, 16};
        case K::Bc1RgbaUnorm:
        case K::Bc1RgbaUnormSrgb:
        case K::Bc4RUnorm:
            return Footprint{4, 4, 8};
        case K::Bc3RgbaUnorm:
        case K::Bc3RgbaUnormSrgb:
        case K::Bc5RgUnorm:
        case K::Bc6hRgbUfloat:
        case K::Bc6hRgbFloat:
        case K::Bc7RgbaUnorm:
        case K::Bc7RgbaUnormSrgb:
            return Footprint{4, 4, 16};
        case K::Astc:
            // A zero block side would become a division by zero in pooled_texture_byte_len.
            if (f.astc_block_width == 0 || f.astc_block_height == 0) return std::nullopt;
            return Footprint{f.astc_block_width, f.astc_block_height, 16};
        case K::Depth24Plus:
        case K::Depth24PlusStencil8:
        case K::Depth32FloatStencil8:
        case K::Nv12:
        case K::P010:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Sums all mip levels in whole blocks. An 8 × 8 Bc1 texture with two levels has 2 × 2 blocks of 8
// bytes, 32, plus one block for the 4 × 4 level, 8, so 40.
std::optional<uint64_t> pooled_texture_byte_len(const PooledTextureDescriptor& d) {
    auto fp = footprint(d.format);
    if (!fp) return std::nullopt;
    uint64_t total = 0;
    for (uint32_t level = 0; level < d.mip_level_count; ++level) {
        // Shifting a 32-bit value by 32 or more is undefined, so such levels are taken as 1
        // directly; smaller levels never go below 1 either.
        const uint64_t w = level >= 32 ? 1 : std::max<uint64_t>(1, d.width >> level);
        const uint64_t h = level >= 32 ? 1 : std::max<uint64_t>(1, d.height >> level);
        const uint64_t blocks = (w + fp->block_width - 1) / fp->block_width *
                                ((h + fp->block_height - 1) / fp->block_height);
        uint64_t bytes;
        if (__builtin_mul_overflow(blocks, uint64_t{fp->bytes}, &bytes) ||
            __builtin_add_overflow(total, bytes, &total)) {
            // An overflowing sum becomes the largest value, which counts as too big under any
            // lower byte limit.
            return UINT64_MAX;
        }
    }
    return total;
}

bool requires_bind_group_rebuild(ProgramTexturePrepareOutcome outcome) {
    using O = ProgramTexturePrepareOutcome;
    return outcome == O::Created || outcome == O::DirectImport || outcome == O::SharedBound;
}

// With a first failure at 0 s, a call at 0.4 s gives WithinGrace, one at 1.2 s gives GraceExpired,
// and later ones AlreadyExpired. Later failures do not move the start of the grace.
DmabufImportFailureState DmabufImportFailures::note(ProgramGpuSharedTextureKey key,
                                                    base::Instant now) {
    // All variants of one identity share one record; clear does the same, or it would miss the
    // record.
    key.variant = 0;
    if (auto it = records_.find(key); it != records_.end()) {
        if (it->second.expired) return DmabufImportFailureState::AlreadyExpired;
        // A first failure in the future counts as recent.
        if (now.saturating_duration_since(it->second.first_failure).as_secs() >= 1) {
            it->second.expired = true;
            return DmabufImportFailureState::GraceExpired;
        }
        return DmabufImportFailureState::WithinGrace;
    }
    // Makes room by dropping the earliest first failure, expired or not. If that source fails
    // again it starts over with FirstFailure.
    if (records_.size() >= CAPACITY) {
        auto oldest = records_.begin();
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (it->second.first_failure < oldest->second.first_failure) oldest = it;
        }
        records_.erase(oldest);
    }
    records_.emplace(key, Grace{now, false});
    return DmabufImportFailureState::FirstFailure;
}

void DmabufImportFailures::clear(ProgramGpuSharedTextureKey key) {
    key.variant = 0;
    records_.erase(key);
}

}  // namespace vantrel::render::program
