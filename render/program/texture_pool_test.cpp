/*
 * Checks the byte sizes of pooled textures, the recycling pool, the slot cache on top of it, and
 * the small trackers for dma-buf import failures and mip levels. Textures are plain ints here, so
 * no GPU device is needed and a returned number tells which texture came back. In the cache tests
 * a texture moves from a slot into the pool when its entry is replaced or evicted, and out again
 * through acquire. Many expectations rest on the calls before them, so the steps within a test
 * cannot be reordered.
 */
#include "render/program/texture_pool.h"

#include <gtest/gtest.h>

namespace vantrel::render::program {
namespace {

using K = TextureFormatKind;

PooledTextureDescriptor desc(K kind, uint32_t w, uint32_t h, uint32_t mips = 1) {
    return {TextureFormat{kind}, w, h, mips};
}

TEST(PooledTextureByteLen, Footprints) {
    struct Case {
        PooledTextureDescriptor d;
        std::optional<uint64_t> bytes;
    };
    // Five levels of 1920 × 1080 hold 2,073,600 + 518,400 + 129,600 + 32,400 + 8,040 texels, the
    // last being 120 × 67 because halves round down, at 4 bytes each. Block formats round up to
    // whole blocks per level: 10 × 6 in 4 × 4 blocks is 3 × 2, and BC7 levels of 4, 2 and 1 texels
    // cost 16 bytes each. Level sizes stop at one texel but the level count is not capped, so 40
    // levels of 1 × 1 count 40 times.
    const Case cases[] = {
        {desc(K::Rgba8Unorm, 1920, 1080), 8'294'400},
        {desc(K::Rgba8Unorm, 1920, 1080, 5), 11'048'160},
        {desc(K::Rgba16Float, 3840, 2160), 66'355'200},
        {desc(K::Rgba16Float, 3840, 2160, 2), 82'944'000},
        {desc(K::R8Unorm, 3, 3), 9},
        {desc(K::Bc1RgbaUnormSrgb, 10, 6), 3 * 2 * 8},
        {desc(K::Bc7RgbaUnorm, 4, 4, 3), 16 * 3},
        {{TextureFormat{K::Astc, 12, 10, 0}, 25, 25, 1}, 3 * 3 * 16},
        {desc(K::Rgba32Float, 2, 2, 0), 0},
        {desc(K::Rgba8Unorm, 1, 1, 40), 40 * 4},
        {desc(K::Nv12, 16, 16), std::nullopt},
        {desc(K::P010, 16, 16), std::nullopt},
        {desc(K::Depth24PlusStencil8, 16, 16), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pooled_texture_byte_len(c.d), c.bytes) << c.d.width;
}

class PoolTest : public ::testing::Test {
  protected:
    RecycledTexturePool<int> pool{"test.reuse", "test.evict"};
};

TEST_F(PoolTest, ByteLimitEvictsWholeDescriptors) {
    pool.release(1, desc(K::Rgba16Float, 3840, 2160));
    EXPECT_EQ(pool.idle_bytes(), 66'355'200u);
    // Together the two would hold 66,355,200 + 8,294,400 = 74,649,600 bytes, which is over the
    // limit, so the older descriptor makes way for the newcomer.
    pool.release(2, desc(K::Rgba8Unorm, 1920, 1080));
    EXPECT_EQ(pool.idle_len(), 1u);
    EXPECT_EQ(pool.idle_bytes(), 8'294'400u);
    EXPECT_EQ(pool.idle_of(desc(K::Rgba16Float, 3840, 2160)), 0u);
    // Above the limit by itself: destroyed, nothing evicted.
    pool.release(3, desc(K::Rgba16Float, 3840, 2160, 2));
    EXPECT_EQ(pool.idle_len(), 1u);
    // Never pooled.
    pool.release(4, desc(K::Nv12, 64, 64));
    pool.release(5, desc(K::Depth24PlusStencil8, 64, 64));
    EXPECT_EQ(pool.idle_len(), 1u);
}

TEST_F(PoolTest, CountLimitsAndLeastRecentlyUsedDescriptor) {
    // Four per descriptor: a fifth is destroyed, yet the descriptor counts as used.
    for (int i = 0; i < 5; ++i) pool.release(i, desc(K::Rgba8Unorm, 8, 8));
    EXPECT_EQ(pool.idle_of(desc(K::Rgba8Unorm, 8, 8)), 4u);
    for (int i = 0; i < 3; ++i) pool.release(10 + i, desc(K::Rgba8Unorm, 4, 4));
    // This brings the idle count to 4 + 3 + 1 = 8, which still evicts nothing.
    pool.release(20, desc(K::Rgba8Unorm, 2, 2));
    pool.release(99, desc(K::Rgba8Unorm, 8, 8));  // destroyed; 8 × 8 is now the newest
    EXPECT_EQ(pool.idle_len(), 8u);
    // The ninth idle texture evicts the least recently used whole bucket (4 × 4).
    pool.release(30, desc(K::Rgba8Unorm, 1, 1));
    // Nine textures less the three of 4 × 4: a bucket goes whole, although dropping one texture
    // would have met the count limit.
    EXPECT_EQ(pool.idle_len(), 6u);
    EXPECT_EQ(pool.idle_of(desc(K::Rgba8Unorm, 4, 4)), 0u);
    EXPECT_EQ(pool.idle_of(desc(K::Rgba8Unorm, 8, 8)), 4u);
    EXPECT_EQ(pool.descriptor_len(), 3u);
}

TEST_F(PoolTest, TakeReturnsTheLastReleased) {
    pool.release(1, desc(K::Bgra8Unorm, 8, 8));
    pool.release(2, desc(K::Bgra8Unorm, 8, 8));
    EXPECT_EQ(pool.take(desc(K::Bgra8Unorm, 8, 8)), 2);
    EXPECT_EQ(pool.idle_len(), 1u);
    EXPECT_EQ(pool.idle_bytes(), 256u);
    // The mip count is part of the descriptor, so the same size and format with two levels finds
    // no match.
    EXPECT_EQ(pool.take(desc(K::Bgra8Unorm, 8, 8, 2)), std::nullopt);
    EXPECT_EQ(pool.take(desc(K::Bgra8Unorm, 8, 8)), 1);
    // A bucket that runs empty is removed, so it no longer counts as a descriptor.
    EXPECT_EQ(pool.descriptor_len(), 0u);
}

using Cache = ProgramTextureCache<int, int>;

// The two textures have different descriptors and so land in different buckets. The primary's
// matches the one-level 16 × 16 R8Unorm request in the acquire test, which is what lets that
// request be served from the pool.
Cache::Entry entry(int primary, std::optional<int> secondary = std::nullopt,
                   bool recyclable = true) {
    Cache::Entry e;
    e.primary = primary;
    e.primary_descriptor = desc(K::R8Unorm, 16, 16);
    e.secondary = secondary;
    e.secondary_descriptor = desc(K::Rg8Unorm, 8, 8);
    e.recyclable = recyclable;
    return e;
}

TEST(ProgramTextureCache, AcquireReusesPooledTexturesAndCreatesOtherwise) {
    Cache cache;
    std::vector<TextureRequest> created;
    auto create = [&](const TextureRequest& r) {
        created.push_back(r);
        // Created textures are numbered 100, 200 and so on, which keeps them apart from the small
        // numbers stored as entries.
        return static_cast<int>(created.size()) * 100;
    };
    TextureRequest r{std::nullopt, "label", "iced_shader.texture_create.rgba", 16, 16, 1,
                     {K::R8Unorm}};
    EXPECT_EQ(cache.acquire(r, create), 100);
    EXPECT_FALSE(created.back().render_attachment());
    ProgramTextureSlotKey slot{100, 16, 16, 16, 16, 0, 0};
    cache.store(slot, entry(7, 8));
    cache.store(slot, entry(9));  // the old entry's textures go to the pool
    EXPECT_EQ(cache.recycled().idle_len(), 2u);
    EXPECT_EQ(cache.acquire(r, create), 7);
    // No pooled texture has five levels, so create runs again, and a request with several levels
    // also asks for render attachment use.
    r.mip_level_count = 5;
    cache.acquire(r, create);
    EXPECT_TRUE(created.back().render_attachment());
    // Non-recyclable entries are dropped, not pooled.
    cache.store(slot, entry(11, std::nullopt, false));
    // Read after 11 is stored, because that store itself pools the recyclable 9 it replaces.
    const uint64_t idle = cache.recycled().idle_len();
    cache.store(slot, entry(12));
    EXPECT_EQ(cache.recycled().idle_len(), idle);
}

TEST(ProgramTextureCache, GenerationsAndIdleTrims) {
    Cache cache;
    ProgramTextureSlotKey a{100, 4, 4, 4, 4, 0, 0}, b{101, 4, 4, 4, 4, 0, 0};
    cache.store(a, entry(1));
    cache.store(b, entry(2));
    EXPECT_EQ(cache.slot_generation(a), 1u);
    cache.store(a, entry(3));
    // One counter serves all slots: the store to b came in between, so the second store to a gets
    // 3 and not 2.
    EXPECT_EQ(cache.slot_generation(a), 3u);

    std::map<ProgramTextureSlotKey, uint8_t> idle;
    const std::set<ProgramTextureSlotKey> none, only_b{b};
    // Keys missing from the set count as idle. The caller's map carries the counts from call to
    // call, and two idle trims are not yet enough to evict.
    cache.evict_inactive(none, idle);
    cache.evict_inactive(none, idle);
    EXPECT_EQ(cache.len(), 2u);
    cache.evict_inactive(only_b, idle);  // b's count resets, a's third idle trim
    EXPECT_EQ(cache.len(), 1u);
    EXPECT_FALSE(cache.get(a));
    EXPECT_FALSE(cache.slot_generation(a));
    // These are texture 1, pooled when 3 replaced it, and texture 3, pooled when its slot was
    // evicted.
    EXPECT_EQ(cache.recycled().idle_len(), 2u);
    cache.evict_inactive(none, idle);
    cache.evict_inactive(none, idle);
    EXPECT_TRUE(cache.get(b));
    cache.discard(b);
    EXPECT_EQ(cache.len(), 0u);
    // Discarding a slot that is already gone must do nothing.
    cache.discard(b);
}

TEST(ProgramTextureCache, SharedTexturesLiveWhileReferenced) {
    Cache cache;
    cache.shared_textures()[{5, 0}] = 50;
    cache.shared_textures()[{6, 1}] = 60;
    cache.yuv_imports()[5] = {};
    cache.yuv_imports()[6] = {};
    auto e = entry(1);
    e.shared_source_key = ProgramGpuSharedTextureKey{5, 0};
    ProgramTextureSlotKey slot{100, 4, 4, 4, 4, 0, 0};
    cache.store(slot, e);
    // The entry refers to source 5, so source 6 goes from both maps. YUV imports are keyed by the
    // source alone, without the key's second field.
    cache.prune_unreferenced_shared_gpu_textures();
    cache.prune_unreferenced_yuv_imports();
    EXPECT_EQ(cache.shared_textures().size(), 1u);
    EXPECT_EQ(cache.yuv_imports().size(), 1u);
    cache.discard(slot);
    // No prune is called here: discard itself drops what the removed entry was the last to refer
    // to.
    EXPECT_TRUE(cache.shared_textures().empty());
    EXPECT_TRUE(cache.yuv_imports().empty());
}

TEST(DmabufImportFailures, GraceAndCapacity) {
    DmabufImportFailures f;
    const auto t0 = base::Instant::from_offset(base::Duration::from_secs(50));
    for (uint64_t i = 0; i < 17; ++i) {
        EXPECT_EQ(f.note({i, 3}, t0 + base::Duration::from_millis(i)),
                  DmabufImportFailureState::FirstFailure);
    }
    EXPECT_EQ(f.len(), 16u);
    // The oldest (source 0) was pushed out.
    EXPECT_EQ(f.note({0, 0}, t0 + base::Duration::from_millis(100)),
              DmabufImportFailureState::FirstFailure);
    const auto first = t0 + base::Duration::from_millis(100);
    // The second key field plays no part in the lookup, so {0, 2} finds the failure recorded under
    // {0, 0}.
    EXPECT_EQ(f.note({0, 2}, first + base::Duration::from_millis(500)),
              DmabufImportFailureState::WithinGrace);
    // A time before the first failure stays within the grace period and must not wrap round to a
    // huge elapsed time.
    EXPECT_EQ(f.note({0, 0}, first - base::Duration::from_secs(5)),
              DmabufImportFailureState::WithinGrace);
    // The grace period is over after one second. The expiry is reported once, and later failures
    // give AlreadyExpired.
    EXPECT_EQ(f.note({0, 0}, first + base::Duration::from_secs(1)),
              DmabufImportFailureState::GraceExpired);
    EXPECT_EQ(f.note({0, 0}, first + base::Duration::from_secs(2)),
              DmabufImportFailureState::AlreadyExpired);
    f.clear({0, 9});
    EXPECT_EQ(f.note({0, 0}, first), DmabufImportFailureState::FirstFailure);
}

TEST(SlotMipState, RewriteAndReuse) {
    SlotMipState s;
    s.record_rewrite(1);
    EXPECT_EQ(s.generated, 1u);
    // True means that levels are missing: five are wanted and one is generated. The later request
    // for three is covered by those five.
    EXPECT_TRUE(s.record_reuse(5));
    EXPECT_EQ(s.generated, 5u);
    EXPECT_FALSE(s.record_reuse(3));
    s.record_rewrite(1);  // keeps the levels asked for since the last rewrite
    EXPECT_EQ(s.generated, 5u);
    EXPECT_EQ(s.requested, 1u);
    EXPECT_TRUE(requires_bind_group_rebuild(ProgramTexturePrepareOutcome::SharedBound));
    EXPECT_FALSE(requires_bind_group_rebuild(ProgramTexturePrepareOutcome::Written));
}

}  // namespace
}  // namespace vantrel::render::program
