#pragma once
// The media library's thumbnail workers: a batch's coordinator reads the
// persistent cache once, then up to four workers turn its paths into
// pictures, labels, prep kinds and lengths and publish them into one channel
// that the main thread drains. What needs the media stack (receipts, decoders,
// probes) arrives through services the GUI start installs, so this room links
// none of it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/end_signal.h"
#include "base/media_prep_format.h"
#include "base/path_compare.h"
#include "base/time.h"
#include "core/app/clip_bank.h"
#include "media/prep/receipt.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/runtime/thumbnail_cache.h"

namespace vantrel::ui::runtime {

inline constexpr std::string_view PREVIEW_UNAVAILABLE = "Preview unavailable";

// What the media stack answers for the library; the GUI start installs the
// real ones, tests their own.
struct MediaLibraryServices {
    // The receipt of a prepared file, when it loads and names these paths.
    std::function<std::optional<media::prep::PreparedReceipt>(const std::filesystem::path& source,
                                                              const std::filesystem::path& output)>
        load_receipt =
            [](const auto&, const auto&) { return std::optional<media::prep::PreparedReceipt>(); };
    // The file name a preset's prepared output of the source has.
    std::function<std::string(base::MediaPrepPreset, const std::filesystem::path&)>
        output_file_name;
    // True when the path is gone; none when that cannot be told.
    std::function<std::optional<bool>(const std::filesystem::path&)> path_missing =
        [](const auto&) { return std::optional<bool>(); };
    // One thumbnail job: picture, label, prep kind and length.
    struct Decoded {
        std::optional<core::app::UiImage> image;
        std::string detail_label;
        base::MediaPrepMetadata media_prep;
        std::optional<base::Duration> media_length;
    };
    std::function<Decoded(const std::filesystem::path&)> decode_thumbnail;
    // The prep kind of a clip whose cached picture was stored before it was
    // probed.
    std::function<std::optional<base::MediaPrepKind>(const std::filesystem::path&)>
        probe_media_prep = [](const auto&) { return std::optional<base::MediaPrepKind>(); };
    // Wakes the control window's loop when updates wait.
    std::function<void()> wake = [] { wake_retained_runtime(); };
    // Where thumbnails persist between runs; none keeps them in memory only.
    std::function<std::optional<std::filesystem::path>()> thumbnail_cache_dir = [] {
        return std::optional<std::filesystem::path>();
    };
};

struct BrowserThumbnailUpdate {
    std::filesystem::path path;
    uint64_t generation = 0;
    std::optional<core::app::UiImage> thumbnail;
    std::string detail_label;
    base::MediaPrepMetadata media_prep;
    std::optional<base::Duration> media_length;
    std::optional<ThumbnailSourceObservation> source_observation;
    bool completes_job = true;
    bool already_persisted = false;
};

// The workers' shared cells and the channel they publish into.
struct ThumbnailChannel {
    std::mutex mutex;
    std::deque<BrowserThumbnailUpdate> queue;
    bool closed = false;
};
struct LiveThumbnailPacing {
    std::mutex gate;
    std::atomic<bool> output_live{false};
};

inline constexpr size_t THUMBNAIL_BATCH_MAX_PATHS = 64;
inline constexpr size_t THUMBNAIL_BATCH_MAX_WORKERS = 4;
inline constexpr size_t THUMBNAIL_POLL_MAX_UPDATES = 64;
inline constexpr base::Duration LIVE_THUMBNAIL_MIN_REST = base::Duration::from_millis(100);
inline constexpr base::Duration THUMBNAIL_SHUTDOWN_BOUND = base::Duration::from_secs(2);

// `partitions[i]` holds paths i, i + n, i + 2n, … of the first 64.
std::vector<std::vector<std::filesystem::path>> partition_thumbnail_job_paths(
    const std::vector<std::filesystem::path>& paths);

class ThumbnailRuntime {
  public:
    ThumbnailRuntime();
    ~ThumbnailRuntime();
    ThumbnailRuntime(const ThumbnailRuntime&) = delete;
    ThumbnailRuntime& operator=(const ThumbnailRuntime&) = delete;

    // Starts a batch for the paths (the first 64); false when none is given.
    bool start_batch(std::vector<std::filesystem::path> paths,
                     const MediaLibraryServices& services);
    void retire_generation();
    void set_output_live(bool live) { pacing_->output_live.store(live); }
    // At most 64 waiting updates; the rest stay queued.
    std::vector<BrowserThumbnailUpdate> take_updates(bool& more);
    // Stops every batch and waits for its threads, all together at most
    // `THUMBNAIL_SHUTDOWN_BOUND`: a batch still busy after it (a decode that
    // hangs) is left to run on, holding only what it shares.
    void shutdown();

    uint64_t generation() const { return generation_; }
    uint64_t outstanding_jobs = 0;
    bool deferred_clip_cells = false;
    std::unordered_map<std::filesystem::path, ThumbnailCacheEntry, base::PathHash, base::PathEqual>
        cache;

  private:
    uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> active_generation_;
    std::shared_ptr<LiveThumbnailPacing> pacing_;
    std::shared_ptr<ThumbnailChannel> channel_;
    struct Coordinator {
        std::thread thread;
        std::shared_ptr<base::EndSignal> ended;
    };
    std::vector<Coordinator> coordinators_;
};

}  // namespace vantrel::ui::runtime
