#pragma once
// Thumbnails kept on disk between runs: a cache folder with `index.json` and
// one PNG per source under `images/`, the index naming which PNG belongs to
// which source and how the source looked when it was decoded. The writer
// moves the folder from one whole index to the next; `ThumbnailPersistence`
// decides when, and runs it off the main thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/media_prep_format.h"
#include "base/named_thread.h"
#include "base/time.h"
#include "core/app/clip_bank.h"

namespace vantrel::ui::runtime {

struct ThumbnailSourceObservation {
    std::optional<uint64_t> source_modified_millis;
    uint64_t source_len = 0;
    bool operator==(const ThumbnailSourceObservation&) const = default;
};
// Length and modification time of a local file (links followed); none when
// the metadata cannot be read.
std::optional<ThumbnailSourceObservation> observe_thumbnail_source(
    const std::filesystem::path& path);

struct ThumbnailCacheEntry {
    std::optional<core::app::UiImage> image;
    std::string detail_label;
    base::MediaPrepMetadata media_prep;
    std::optional<base::Duration> media_length;
    std::optional<ThumbnailSourceObservation> source_observation;
    uint64_t generation = 0;
};

using ThumbnailSnapshot = std::map<std::filesystem::path, ThumbnailCacheEntry>;

inline constexpr uint32_t PERSISTENT_THUMBNAIL_INDEX_VERSION = 8;
inline constexpr size_t PERSISTENT_THUMBNAIL_CAPACITY = 512;
// The thumbnail box of the decode workers: no picture of ours is larger.
inline constexpr uint32_t PERSISTENT_THUMBNAIL_MAX_WIDTH = 320;
inline constexpr uint32_t PERSISTENT_THUMBNAIL_MAX_HEIGHT = 180;
// Readers refuse more: a full index of long paths is a few megabytes, and a
// PNG of the largest picture, even stored uncompressed, under a quarter of one.
inline constexpr uint64_t PERSISTENT_THUMBNAIL_INDEX_MAX_BYTES = 16 * 1024 * 1024;
inline constexpr uint64_t PERSISTENT_THUMBNAIL_PNG_MAX_BYTES = 1024 * 1024;

// SipHash with `c` compression and `d` finalization rounds.
uint64_t siphash(std::span<const uint8_t> bytes, uint64_t k0, uint64_t k1, int c, int d);
// The cache's 64-bit key of a path: SipHash-1-3 (zero key) of its non-empty
// components, skipping "." after a separator, then a little-endian word
// mixing their lengths.
uint64_t thumbnail_path_hash(const std::filesystem::path& path);
// Sixteen lower-case hex digits of the hash and ".png".
std::string thumbnail_image_file_name(const std::filesystem::path& path);

// The option's folder itself; else `vantrel/thumbnail-cache` under
// XDG_CACHE_HOME when it is absolute, or under `<home>/.cache/`.
std::optional<std::filesystem::path> resolve_thumbnail_cache_dir(
    const std::optional<std::filesystem::path>& option,
    const std::optional<std::string>& xdg_cache_home,
    const std::optional<std::filesystem::path>& home);
// The same from the command line and the environment, resolved on every use.
std::optional<std::filesystem::path> persistent_thumbnail_cache_dir();

struct PersistentThumbnailIndexEntry {
    std::string path;
    std::string detail_label;
    std::string image_file;
    uint64_t source_len = 0;
    std::optional<uint64_t> source_modified_millis;
    base::MediaPrepMetadata media_prep;
    std::optional<uint64_t> media_length_millis;
    uint64_t last_used_millis = 0;
    bool operator==(const PersistentThumbnailIndexEntry&) const = default;

    // Current when the source observed now has the stored length and time.
    bool current_for(const std::optional<ThumbnailSourceObservation>& now) const;
};

// All or nothing: any fault, or another version, gives an empty list.
std::vector<PersistentThumbnailIndexEntry> parse_thumbnail_index(std::string_view text);
// The folder's index through the capped reader: a pipe, a device or an
// oversized file reads as empty.
std::vector<PersistentThumbnailIndexEntry> read_existing_index_entries(
    const std::filesystem::path& cache_dir);
// Compact JSON; fails for a path or label that is not valid UTF-8.
base::Result<std::string> serialize_thumbnail_index(
    const std::vector<PersistentThumbnailIndexEntry>& entries);

// 8-bit RGBA PNG of the picture as held, after checking its size.
base::Result<std::string> encode_ui_image_png(const core::app::UiImage& image);
base::Result<core::app::UiImage> decode_png_file(const std::filesystem::path& path);

// Merges the snapshot into the folder, keeps at most `capacity` entries and
// removes PNGs no index entry names any more.
base::Result<void> save_persistent_thumbnail_cache_to_dir_with_capacity(
    const std::filesystem::path& cache_dir, const ThumbnailSnapshot& snapshot, size_t capacity,
    uint64_t now_millis);
// The same into the folder (nothing without one), serialised with every other
// write of the process.
base::Result<void> persist_thumbnail_cache_under_gate(
    const ThumbnailSnapshot& snapshot, const std::optional<std::filesystem::path>& cache_dir);

// What of the in-memory cache still has to reach the disk, and the writer
// thread that takes it there.
class ThumbnailPersistence {
  public:
    using Writer = std::function<base::Result<void>(const ThumbnailSnapshot&,
                                                    const std::optional<std::filesystem::path>&)>;
    using DirResolver = std::function<std::optional<std::filesystem::path>()>;
    // The folder is resolved on the owner's thread before every write.
    explicit ThumbnailPersistence(std::function<void()> wake = {},
                                  DirResolver resolve_dir = persistent_thumbnail_cache_dir,
                                  Writer writer = persist_thumbnail_cache_under_gate);
    ~ThumbnailPersistence();
    ThumbnailPersistence(const ThumbnailPersistence&) = delete;
    ThumbnailPersistence& operator=(const ThumbnailPersistence&) = delete;

    template <class Cache>
    void capture_dirty_cache(const Cache& cache) {
        if (!dirty) return;
        std::vector<std::pair<std::filesystem::path, const ThumbnailCacheEntry*>> with_images;
        for (const auto& [path, entry] : cache)
            if (entry.image) with_images.emplace_back(path, &entry);
        capture(std::move(with_images));
    }
    template <class Cache>
    void flush_async(const Cache& cache, base::Instant now) {
        if (worker_ && worker_->done->load()) join_worker();
        capture_dirty_cache(cache);
        start_writer(now);
    }
    void join_worker();
    base::Result<void> flush_pending_blocking();
    // Exit without saving previews.
    void discard();

    bool writer_running() const { return worker_.has_value(); }
    bool writer_done() const { return worker_ && worker_->done->load(); }
    // Whether the tick should start a flush now.
    bool flush_due(base::Instant now) const;
    size_t pending_count() const { return pending_.size(); }
    bool pending_contains(const std::filesystem::path& p) const { return pending_.contains(p); }
    std::optional<base::Instant> last_flush_at() const { return last_flush_at_; }
    void set_last_flush_at(base::Instant at) { last_flush_at_ = at; }

    bool dirty = false;

  private:
    struct Pending {
        uint64_t revision = 0;
        ThumbnailCacheEntry entry;
    };
    struct Worker {
        std::shared_ptr<const ThumbnailSnapshot> snapshot;
        std::shared_ptr<std::atomic<bool>> done;
        base::NamedThread<base::Result<void>> thread;
    };
    void capture(std::vector<std::pair<std::filesystem::path, const ThumbnailCacheEntry*>> items);
    void start_writer(base::Instant now);
    ThumbnailSnapshot pending_snapshot() const;

    std::function<void()> wake_;
    DirResolver resolve_dir_;
    Writer writer_;
    std::optional<base::Instant> last_flush_at_;
    std::map<std::filesystem::path, Pending> pending_;
    uint64_t revision_ = 0;
    std::optional<Worker> worker_;
    uint64_t in_flight_revision_ = 0;
};

inline constexpr base::Duration THUMBNAIL_PERSISTENCE_INTERVAL = base::Duration::from_secs(5);

}  // namespace vantrel::ui::runtime
