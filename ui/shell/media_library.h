#pragma once
// The Sources dock's media library: the folder scan that runs on a worker and
// its application to the browser state, and which listed and banked media the
// thumbnail runtime (ui/runtime/thumbnail_runtime) is asked for and how its
// answers land. What needs the media stack (receipts, decoders, probes)
// arrives through services the GUI start installs, so the shell links none
// of it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/media_prep_format.h"
#include "base/time.h"
#include "core/app/clip_bank.h"
#include "core/app/missing_media.h"
#include "media/prep/receipt.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/runtime/thumbnail_cache.h"
#include "ui/runtime/thumbnail_runtime.h"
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
                                                    const runtime::MediaLibraryServices& services);
// The scan's inputs as the main thread holds them.
MediaBrowserScanInputs capture_media_browser_scan_inputs(const values::UiState& ui,
                                                         const std::filesystem::path& folder);
// A finished scan into the browser, the preparation jobs and the missing flags.
void apply_prepared_media_browser_scan(values::UiState& ui, const PreparedMediaBrowserScan& scan);

// ---- Thumbnails ------------------------------------------------------------------------------

// Labels: the kind's badge after " · ", and the terminal-failure marker.
std::string prepared_media_detail_label(std::string label, std::optional<base::MediaPrepKind> kind);
bool detail_label_marks_thumbnail_unavailable(std::string_view label);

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
    std::shared_ptr<const runtime::MediaLibraryServices> services =
        std::make_shared<const runtime::MediaLibraryServices>();
    std::vector<BrowserScanRequest> scans;
    runtime::ThumbnailRuntime thumbnails;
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
