/*
 * Keeps one texture entry per slot and hands replaced or idle textures on to later requests
 * instead of creating new ones. A caller acquires a texture, which comes from the pool if one with
 * the same descriptor is waiting, fills an entry and stores it; the entry it replaces goes back to
 * the pool. Storing also gives the slot a new generation number. Idle trims and discards remove
 * entries, then drop shared GPU textures and YUV imports that no remaining entry refers to.
 * Nothing here takes a lock, so callers must not use one cache from two threads at once.
 */
#pragma once
// Bookkeeping of the compositor's layer textures: slot keys and generations,
// the per-slot cache with its idle-trim eviction, DMA-BUF failure grace, and
// the bounded pool idle textures wait in for the next texture of the same
// descriptor. Texture objects are the GPU side's own type; nothing here
// touches a device.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/perf/perf.h"
#include "base/time.h"
#include "render/program/shader_image.h"

namespace vantrel::render::program {

// Initialised by position elsewhere, so a new or moved member must be followed in
// DUMMY_TEXTURE_SLOT_KEY and program_texture_slot_key.
struct ProgramTextureSlotKey {
    uint64_t source_id = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t coded_width = 0;
    uint64_t coded_height = 0;
    uint32_t texture_kind = 0;
    uint32_t texture_format_code = 0;
    auto operator<=>(const ProgramTextureSlotKey&) const = default;
};
ProgramTextureSlotKey program_texture_slot_key(const ShaderImageKey& key);
// The compositor's 1 × 1 dummy texture.
inline constexpr ProgramTextureSlotKey DUMMY_TEXTURE_SLOT_KEY{UINT64_MAX, 1, 1, 1, 1, 0, 0};

// Texture formats by their WebGPU texel block footprint.
enum class TextureFormatKind : uint8_t {
    R8Unorm,
    Rg8Unorm,
    R16Unorm,
    Rg16Unorm,
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Bgra8Unorm,
    Bgra8UnormSrgb,
    Rgba16Float,
    Rgba32Float,
    Bc1RgbaUnorm,
    Bc1RgbaUnormSrgb,
    Bc3RgbaUnorm,
    Bc3RgbaUnormSrgb,
    Bc4RUnorm,
    Bc5RgUnorm,
    Bc6hRgbUfloat,
    Bc6hRgbFloat,
    Bc7RgbaUnorm,
    Bc7RgbaUnormSrgb,
    Astc,
    Depth24Plus,
    Depth24PlusStencil8,
    Depth32FloatStencil8,
    Nv12,
    P010,
};
// The ASTC members take part in the comparison for every kind, so they must stay 0 for other
// formats; otherwise equal textures would get different descriptors and never be reused for each
// other.
struct TextureFormat {
    TextureFormatKind kind = TextureFormatKind::Rgba8Unorm;
    uint8_t astc_block_width = 0;  // Astc only: 4..12
    uint8_t astc_block_height = 0;
    uint8_t astc_channel = 0;  // unorm, unorm-srgb, hdr
    auto operator<=>(const TextureFormat&) const = default;
};

// Equality here is the whole test for reuse: a pooled texture goes to any request with the same
// descriptor.
struct PooledTextureDescriptor {
    TextureFormat format;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_level_count = 0;
    auto operator<=>(const PooledTextureDescriptor&) const = default;
};
// None for formats without one block footprint (depth with stencil, NV12, P010).
std::optional<uint64_t> pooled_texture_byte_len(const PooledTextureDescriptor& descriptor);

struct PoolLimits {
    size_t per_descriptor = 4;
    size_t idle_textures = 8;
    uint64_t idle_bytes = 66'355'200;  // 3840 × 2160 × 8
};

// Idle textures by descriptor, bounded by count and bytes; a release past the
// bounds drops whole descriptors, least recently used first.
template <class Texture>
class RecycledTexturePool {
  public:
    // Keeps views of both metric names, so the strings must outlive the pool; the cache below
    // passes literals.
    RecycledTexturePool(std::string_view reuse_key, std::string_view evict_key,
                        PoolLimits limits = {})
        : reuse_key_(reuse_key), evict_key_(evict_key), limits_(limits) {}

    // Hands out the texture released last for this descriptor, or none. The contents are not
    // cleared, so the taker must write the texture before it is sampled.
    std::optional<Texture> take(const PooledTextureDescriptor& d) {
        advance();
        auto it = buckets_.find(d);
        if (it == buckets_.end()) return std::nullopt;
        auto& bucket = it->second;
        bucket.last_use = tick_;
        if (bucket.idle.empty()) {
            buckets_.erase(it);
            return std::nullopt;
        }
        Texture t = std::move(bucket.idle.back());
        bucket.idle.pop_back();
        idle_count_ -= 1;
        idle_bytes_ -= std::min(idle_bytes_, bucket.bytes_per_texture);
        // Buckets go away with their last texture, so descriptor_len counts only descriptors with
        // something idle, and eviction does not spend a round on an empty bucket.
        if (bucket.idle.empty()) buckets_.erase(it);
        base::perf::record_event(reuse_key_);
        return t;
    }

    // Takes ownership in every case; a texture that is not kept is destroyed on return.
    void release(Texture texture, const PooledTextureDescriptor& d) {
        const auto len = pooled_texture_byte_len(d);
        // The byte bound is inclusive. A 3840 × 2160 Rgba16Float texture with one level is exactly
        // at the default limit and may be kept, while the same texture with two levels is refused.
        // Refusing it here also keeps the loop below from emptying the pool for a texture that
        // could never fit.
        if (!len || limits_.per_descriptor == 0 || limits_.idle_textures == 0 ||
            limits_.idle_bytes == 0 || *len > limits_.idle_bytes) {
            return;
        }
        advance();
        if (auto it = buckets_.find(d); it != buckets_.end()) {
            // Counts as a use even when the bucket is full and the new texture is dropped. It also
            // makes this bucket the last candidate for the eviction below.
            it->second.last_use = tick_;
            if (it->second.idle.size() >= limits_.per_descriptor) return;
        }
        uint64_t evicted = 0;
        // With default limits and two descriptors of four idle textures each, releasing one of a
        // third descriptor finds 8 idle, drops the four of the older bucket and ends with 4 + 1 =
        // 5. The loop repeats until both the count and the bytes leave room.
        while (idle_count_ >= limits_.idle_textures ||
               saturating_add(idle_bytes_, *len) > limits_.idle_bytes) {
            if (buckets_.empty()) break;
            auto lru = buckets_.begin();
            for (auto it = buckets_.begin(); it != buckets_.end(); ++it) {
                if (it->second.last_use < lru->second.last_use) lru = it;
            }
            const uint64_t n = lru->second.idle.size();
            idle_count_ -= std::min<uint64_t>(idle_count_, n);
            const uint64_t bytes = n * lru->second.bytes_per_texture;
            idle_bytes_ -= std::min(idle_bytes_, bytes);
            evicted += n;
            buckets_.erase(lru);
        }
        // Looks the bucket up again because the loop may have erased it. An existing bucket keeps
        // its values: its last use was set above, and an equal descriptor has an equal byte
        // length.
        auto [it, inserted] = buckets_.try_emplace(d, Bucket{{}, tick_, *len});
        it->second.idle.push_back(std::move(texture));
        idle_count_ += 1;
        idle_bytes_ = saturating_add(idle_bytes_, *len);
        // Counts evicted textures, not buckets.
        if (evicted > 0) base::perf::record_event_count(evict_key_, evicted);
    }

    uint64_t idle_len() const { return idle_count_; }
    size_t descriptor_len() const { return buckets_.size(); }
    uint64_t idle_bytes() const { return idle_bytes_; }
    size_t idle_of(const PooledTextureDescriptor& d) const {
        auto it = buckets_.find(d);
        return it == buckets_.end() ? 0 : it->second.idle.size();
    }

  private:
    struct Bucket {
        std::vector<Texture> idle;
        uint64_t last_use = 0;
        // The same for all textures in the bucket, since they share a descriptor; the byte totals
        // are reduced with it.
        uint64_t bytes_per_texture = 0;
    };
    static uint64_t saturating_add(uint64_t a, uint64_t b) {
        uint64_t r;
        return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
    }
    void advance() {
        // Stops at the maximum, since wrapping to 0 would make the bucket used last look like the
        // oldest.
        if (tick_ != UINT64_MAX) tick_ += 1;
    }

    std::string_view reuse_key_;
    std::string_view evict_key_;
    PoolLimits limits_;
    std::map<PooledTextureDescriptor, Bucket> buckets_;
    uint64_t idle_count_ = 0;
    uint64_t idle_bytes_ = 0;
    uint64_t tick_ = 0;
};

// Mip levels written and wanted for one slot's planes.
struct SlotMipState {
    uint32_t generated = 0;
    uint32_t requested = 0;

    // New contents written: the caller regenerates `generated` levels.
    void record_rewrite(uint32_t levels) {
        generated = std::max(requested, levels);
        requested = levels;
    }
    // Unchanged frame: true when levels are missing and must be generated.
    bool record_reuse(uint32_t levels) {
        requested = std::max(requested, levels);
        if (levels > generated) {
            generated = levels;
            return true;
        }
        return false;
    }
};

// Texture-preparation outcomes (one byte, shared with the GPU import).
enum class ProgramTexturePrepareOutcome : uint8_t {
    Unavailable = 0,
    RetainedPrior = 1,
    Reused = 2,
    Written = 3,
    Created = 4,
    DirectImport = 5,
    SharedBound = 6,
};
bool requires_bind_group_rebuild(ProgramTexturePrepareOutcome outcome);

// Names a GPU-import texture shared between slots.
struct ProgramGpuSharedTextureKey {
    uint64_t identity = 0;
    // Tells apart textures of one identity. Failure records and YUV imports ignore it and go by
    // identity alone.
    uint8_t variant = 0;
    auto operator<=>(const ProgramGpuSharedTextureKey&) const = default;
};

// What one call of note found. GraceExpired is returned once per record, so work tied to the end
// of the grace runs once; after that the answer is AlreadyExpired until the record goes.
enum class DmabufImportFailureState : uint8_t {
    FirstFailure,
    WithinGrace,
    GraceExpired,
    AlreadyExpired
};

// First-failure instants of failing DMA-BUF sources, at most 16.
class DmabufImportFailures {
  public:
    static constexpr size_t CAPACITY = 16;
    DmabufImportFailureState note(ProgramGpuSharedTextureKey key, base::Instant now);
    void clear(ProgramGpuSharedTextureKey key);
    size_t len() const { return records_.size(); }

  private:
    struct Grace {
        base::Instant first_failure;
        bool expired = false;
    };
    std::map<ProgramGpuSharedTextureKey, Grace> records_;
};

// The idle-trim rule shared with instance resources: kept through two idle
// trims, dropped on the third consecutive one.
inline constexpr uint8_t TRIM_GRACE = 3;
// Must run once per key and trim, as each call for an unused key counts as a trim. An unused key
// goes 1, 2 and is kept, then reaches 3 and is dropped; a use in between removes the count, so it
// starts again from 1.
template <class Key>
bool retain_resource_through_trim_grace(const Key& key, const std::set<Key>& used,
                                        std::map<Key, uint8_t>& idle_counts) {
    if (used.contains(key)) {
        idle_counts.erase(key);
        return true;
    }
    auto it = idle_counts.find(key);
    const uint8_t c = it == idle_counts.end() ? 0 : it->second;
    const uint8_t n = c == UINT8_MAX ? c : static_cast<uint8_t>(c + 1);
    if (n < TRIM_GRACE) {
        idle_counts[key] = n;
        return true;
    }
    // Forgets the count along with the resource, so a later resource under the same key gets the
    // full grace.
    idle_counts.erase(key);
    return false;
}

template <class Texture>
struct ProgramShaderTexture {
    std::optional<ShaderImageKey> image_key;
    // Keeps the shared texture and YUV import of this identity alive: pruning removes those that
    // no stored entry names here.
    std::optional<ProgramGpuSharedTextureKey> shared_source_key;
    SlotMipState mip;
    Texture primary;
    PooledTextureDescriptor primary_descriptor;
    std::optional<Texture> secondary;
    // Has meaning only while secondary is set.
    PooledTextureDescriptor secondary_descriptor;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t texture_kind = 0;
    uint32_t mip_level_count = 1;
    // False makes the cache destroy the textures when the entry leaves its slot instead of putting
    // them in the pool.
    bool recyclable = true;
};

struct TextureRequest {
    std::optional<std::string_view> view_metric_key;
    std::optional<std::string_view> label;
    std::string_view metric_key;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_level_count = 1;
    TextureFormat format;
    // Mip generation renders into textures of two or more levels.
    bool render_attachment() const { return mip_level_count >= 2; }
    // Leaves out label and metric keys, which do not limit reuse; a reused texture was created
    // under an earlier request's label.
    PooledTextureDescriptor descriptor() const { return {format, width, height, mip_level_count}; }
};

template <class Texture, class SharedTexture = std::monostate, class YuvImport = std::monostate>
class ProgramTextureCache {
  public:
    using Entry = ProgramShaderTexture<Texture>;
    using Create = std::function<Texture(const TextureRequest&)>;

    explicit ProgramTextureCache(PoolLimits limits = {})
        : recycled_("program_output_preview.texture_pool.reuse",
                    "program_output_preview.texture_pool.evict_lru", limits) {}

    const Entry* get(const ProgramTextureSlotKey& k) const {
        auto it = textures_.find(k);
        return it == textures_.end() ? nullptr : &it->second;
    }
    // Changes made through this pointer do not advance the slot's generation. The pointer holds
    // until the slot is discarded or evicted; a store replaces the entry in place.
    Entry* get_mut(const ProgramTextureSlotKey& k) {
        auto it = textures_.find(k);
        return it == textures_.end() ? nullptr : &it->second;
    }

    // Calls create only when the pool has no match. Only creations are timed, and with perf off
    // the clock is not read at all.
    Texture acquire(const TextureRequest& request, const Create& create) {
        if (auto t = recycled_.take(request.descriptor())) return std::move(*t);
        if (!base::perf::enabled()) return create(request);
        const auto started = base::Instant::now();
        Texture t = create(request);
        base::perf::record_timed_span(request.metric_key, started, base::Instant::now(),
                                      request.view_metric_key);
        return t;
    }

    // Numbers come from one counter for all slots, starting at 1, so a slot that is discarded and
    // filled again does not get an old number back. Shared textures are not pruned here; one that
    // only the replaced entry named stays until the next prune.
    void store(const ProgramTextureSlotKey& k, Entry entry) {
        generations_[k] = ++generation_;
        auto it = textures_.find(k);
        if (it == textures_.end()) {
            textures_.emplace(k, std::move(entry));
            return;
        }
        Entry old = std::exchange(it->second, std::move(entry));
        recycle(std::move(old));
    }

    // Harmless for a slot without an entry. Pruning comes last, because an entry still in the map
    // would count as a reference to its imports.
    void discard(const ProgramTextureSlotKey& k) {
        generations_.erase(k);
        if (auto it = textures_.find(k); it != textures_.end()) {
            Entry old = std::move(it->second);
            textures_.erase(it);
            recycle(std::move(old));
        }
        prune_unreferenced_shared_gpu_textures();
        prune_unreferenced_yuv_imports();
    }

    // One call is one idle trim. The counts belong to the caller, who must pass the same map each
    // time for the grace to add up.
    void evict_inactive(const std::set<ProgramTextureSlotKey>& used,
                        std::map<ProgramTextureSlotKey, uint8_t>& idle_counts) {
        for (auto it = textures_.begin(); it != textures_.end();) {
            if (retain_resource_through_trim_grace(it->first, used, idle_counts)) {
                ++it;
                continue;
            }
            // Moves the entry out first, since erase destroys the map node; erase also returns the
            // iterator the loop goes on with.
            Entry old = std::move(it->second);
            it = textures_.erase(it);
            recycle(std::move(old));
        }
        std::erase_if(generations_, [&](const auto& g) { return !textures_.contains(g.first); });
        prune_unreferenced_shared_gpu_textures();
        prune_unreferenced_yuv_imports();
    }

    void prune_unreferenced_shared_gpu_textures() {
        if (shared_.empty()) return;
        std::set<ProgramGpuSharedTextureKey> referenced;
        for (const auto& [k, e] : textures_) {
            if (e.shared_source_key) referenced.insert(*e.shared_source_key);
        }
        std::erase_if(shared_, [&](const auto& s) { return !referenced.contains(s.first); });
    }
    // Collects identities without the variant, so an import stays while any variant of its
    // identity is in a slot.
    void prune_unreferenced_yuv_imports() {
        if (yuv_imports_.empty()) return;
        std::set<uint64_t> referenced;
        for (const auto& [k, e] : textures_) {
            if (e.shared_source_key) referenced.insert(e.shared_source_key->identity);
        }
        std::erase_if(yuv_imports_, [&](const auto& s) { return !referenced.contains(s.first); });
    }

    // A changed number tells a holder that the slot's entry was replaced since it last looked;
    // none means the slot is empty.
    std::optional<uint64_t> slot_generation(const ProgramTextureSlotKey& k) const {
        auto it = generations_.find(k);
        return it == generations_.end() ? std::nullopt : std::optional(it->second);
    }
    size_t len() const { return textures_.size(); }

    RecycledTexturePool<Texture>& recycled() { return recycled_; }
    // Callers fill this map themselves. A texture added here needs a stored entry that names its
    // key before the next prune, or it is removed.
    std::map<ProgramGpuSharedTextureKey, SharedTexture>& shared_textures() { return shared_; }
    std::map<uint64_t, YuvImport>& yuv_imports() { return yuv_imports_; }
    DmabufImportFailures& dmabuf_failures() { return failures_; }

  private:
    // The two planes are released separately, each into the bucket of its own descriptor, so they
    // may later serve different slots.
    void recycle(Entry entry) {
        if (!entry.recyclable) return;
        recycled_.release(std::move(entry.primary), entry.primary_descriptor);
        if (entry.secondary)
            recycled_.release(std::move(*entry.secondary), entry.secondary_descriptor);
    }

    std::map<ProgramTextureSlotKey, Entry> textures_;
    std::map<ProgramTextureSlotKey, uint64_t> generations_;
    RecycledTexturePool<Texture> recycled_;
    std::map<ProgramGpuSharedTextureKey, SharedTexture> shared_;
    std::map<uint64_t, YuvImport> yuv_imports_;
    DmabufImportFailures failures_;
    uint64_t generation_ = 0;
};

}  // namespace vantrel::render::program
