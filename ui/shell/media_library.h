#pragma once
// The Sources dock's media library: the folder scan that runs on a worker and
// its application to the browser state, and the thumbnail runtime whose batch
// workers turn listed and banked media into pictures and labels. What needs
// the media stack (receipts, decoders, probes) arrives through services the
// GUI start installs, so the shell links none of it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/end_signal.h"
#include "base/media_prep_format.h"
#include "base/path_compare.h"
#include "base/time.h"
#include "core/app/clip_bank.h"
#include "core/app/missing_media.h"
#include "media/prep/receipt.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/runtime/thumbnail_cache.h"
#include "ui/values/view_model_inputs.h"

namespace vantrel::ui::values {
struct UiState;
}

namespace vantrel::ui::shell {

class IcedShell;

inline constexpr size_t BROWSER_SCAN_MAX_ENTRIES = 2048;
inline constexpr size_t BROWSER_SCAN_MAX_FILES = 512;
inline constexpr size_t PREPARED_SCAN_MAX_ENTRIES = 2048;
inline constexpr std::string_view LOADING_PREVIEW = "Loading preview\u2026";
inline constexpr std::string_view PREVIEW_UNAVAILABLE = "Preview unavailable";

// ---- Folder scan ---------------------------------------------------------------------------

// A job whose prepared output the scan checks is still there.
struct PreparedOutputCheck {
    std::filesystem::path source;
    std::filesystem::path output;
    std::optional<values::PreparedMediaRecord> record;
};

struct PreparedOutput {
    std::filesystem::path source;
    media::prep::PreparedReceipt receipt;
};

struct MediaBrowserDirectoryListing {
    std::vector<std::filesystem::path> paths;
    std::vector<PreparedOutput> prepared_outputs;
    std::optional<std::filesystem::path> prepared_directory;
    bool truncated = false;
};

// The version of every job entry when a folder scan began.
using MediaPrepScanBindings =
    std::vector<std::pair<std::filesystem::path, values::MediaPrepBinding>>;

struct PreparedMediaBrowserScan {
    std::filesystem::path folder;
    MediaPrepScanBindings bindings;
    std::vector<PreparedOutputCheck> missing_output_checks;
    std::variant<std::string, MediaBrowserDirectoryListing> listing;
    core::app::ResolutionMap path_resolutions;
};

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
    std::function<void()> wake = [] { runtime::wake_retained_runtime(); };
    // Where thumbnails persist between runs; none keeps them in memory only.
    std::function<std::optional<std::filesystem::path>()> thumbnail_cache_dir = [] {
        return std::optional<std::filesystem::path>();
    };
};

struct MediaBrowserScanInputs {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> referenced_paths;
    std::vector<PreparedOutputCheck> output_checks;
    MediaPrepScanBindings bindings;
};

bool is_supported_media(const std::filesystem::path& path);
// After cells move or go, the slot's shared cell follows its first layer cell
// that still names a source, or empties when none does.
void promote_slot_authoritative_source(core::app::ClipSlot& slot);
PreparedMediaBrowserScan prepare_media_browser_scan(const MediaBrowserScanInputs& inputs,
                                                    const MediaLibraryServices& services);
// The scan's inputs as the main thread holds them.
MediaBrowserScanInputs capture_media_browser_scan_inputs(const values::UiState& ui,
                                                         const std::filesystem::path& folder);
// A finished scan into the browser, the preparation jobs and the missing flags.
void apply_prepared_media_browser_scan(values::UiState& ui, const PreparedMediaBrowserScan& scan);

// ---- Thumbnails ------------------------------------------------------------------------------

struct BrowserThumbnailUpdate {
    std::filesystem::path path;
    uint64_t generation = 0;
    std::optional<core::app::UiImage> thumbnail;
    std::string detail_label;
    base::MediaPrepMetadata media_prep;
    std::optional<base::Duration> media_length;
    std::optional<runtime::ThumbnailSourceObservation> source_observation;
    bool completes_job = true;
    bool already_persisted = false;
};

// Labels: the kind's badge after " · ", and the terminal-failure marker.
std::string prepared_media_detail_label(std::string label, std::optional<base::MediaPrepKind> kind);
bool detail_label_marks_thumbnail_unavailable(std::string_view label);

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
    std::unordered_map<std::filesystem::path, runtime::ThumbnailCacheEntry, base::PathHash,
                       base::PathEqual>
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

struct ThumbnailScheduleOutcome {
    bool batch_started = false;
    bool cached_projected = false;
    bool failures_reset = false;
};

// The paths that still need a job: browser entries first, then clip cells.
std::vector<std::filesystem::path> browser_thumbnail_job_paths(const values::UiState& ui);
std::vector<std::filesystem::path> clip_cell_thumbnail_job_paths(const values::UiState& ui);
bool thumbnail_job_required(const std::optional<core::app::UiImage>& image, std::string_view label,
                            const base::MediaPrepMetadata& prep, bool retry_terminal);

bool project_cached_thumbnail_into_browser_entry(values::MediaBrowserEntry& entry,
                                                 const runtime::ThumbnailCacheEntry& cached);
bool project_cached_thumbnail_into_clip_slot_layer(core::app::ClipSlot& slot,
                                                   base::LayerIndex layer,
                                                   const runtime::ThumbnailCacheEntry& cached);

struct ThumbnailRequest {
    enum class Origin : uint8_t { Listing, ClipCells, Continuation };
    Origin origin = Origin::Listing;
    std::vector<std::filesystem::path> paths;
    bool retry_failed = false;
};
ThumbnailScheduleOutcome schedule_thumbnails(IcedShell& shell, ThumbnailRequest request);
// After a show was opened or restored: its cells' pictures follow once the
// layers have loaded, and a picture that failed before is tried again.
void request_restored_clip_cell_thumbnails(IcedShell& shell);
// After cells were pointed at other files (a relink, "Use prepared"): each
// such cell lost its picture, label and format badge with its old file, and
// gets those of the new one.
ThumbnailScheduleOutcome request_changed_clip_cell_thumbnails(IcedShell& shell);

// Starts a background write on the tick when one is due (none while a batch
// decodes or the exit runs), and settles a finished one.
void tick_thumbnail_persistence(IcedShell& shell, base::Instant now, bool exiting);
// When the tick has to run for the persistence: a finished writer at once,
// a due write at its time.
std::optional<base::Instant> thumbnail_persistence_due(const IcedShell& shell, base::Instant now);

// The media updates bridge: drains the workers' updates into the cache, the
// browser rows, the clip cells and the media lengths. True when any changed.
bool apply_shell_media_updates_at(IcedShell& shell, base::Instant now);

// ---- The library's state in the shell -----------------------------------------------------

struct BrowserScanRequest {
    MediaBrowserScanInputs inputs;
    uint64_t token = 0;
};

struct MediaLibraryState {
    std::shared_ptr<const MediaLibraryServices> services =
        std::make_shared<const MediaLibraryServices>();
    std::vector<BrowserScanRequest> scans;
    ThumbnailRuntime thumbnails;
    // Declared after `services`: its drop still writes through them.
    runtime::ThumbnailPersistence persistence{[] { runtime::wake_retained_runtime(); },
                                              [this] {
                                                  return services && services->thumbnail_cache_dir
                                                             ? services->thumbnail_cache_dir()
                                                             : std::nullopt;
                                              }};
    std::vector<BrowserScanRequest> take_scans() { return std::exchange(scans, {}); }
    // Files whose first-frame size a cell waits for; each is measured on a
    // worker, since its open can take seconds (or never end, on a stuck file).
    std::vector<std::filesystem::path> first_frame_probes;
    std::vector<std::filesystem::path> take_first_frame_probes() {
        return std::exchange(first_frame_probes, {});
    }
};

// "Refresh", Enter in the folder field, a picked or dropped folder.
void begin_media_browser_scan(IcedShell& shell, const std::filesystem::path& folder);
// False for an answer nobody waits for any more.
bool apply_browser_directory_scan_completed(
    IcedShell& shell, const std::filesystem::path& folder, uint64_t token,
    const std::variant<std::string, std::shared_ptr<const PreparedMediaBrowserScan>>& result);

}  // namespace vantrel::ui::shell
