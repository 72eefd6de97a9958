// The media folder scan (worker thread) and its application to the browser
// state (main thread).

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/log.h"
#include "core/app/missing_media.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/media_library.h"
#include "ui/shell/preset_relink.h"
#include "ui/shell/shell.h"
#include "ui/values/layer_ui_state.h"
#include "ui/values/request_gate.h"

namespace vantrel::ui::shell {

namespace fs = std::filesystem;
namespace app = core::app;
using base::MediaPrepPreset;

namespace {

constexpr std::string_view SCAN_LOG_TARGET = "vantrel_ui::app::media_browser";

// The directory stream of one listing; closed with it.
class DirStream {
  public:
    // Opening is tried once, here. On failure errno still holds the reason as long as nothing else
    // runs first; prepare_media_browser_scan reads it right after is_open().
    explicit DirStream(const fs::path& folder) : dir_(::opendir(folder.c_str())) {}
    ~DirStream() {
        if (dir_) ::closedir(dir_);
    }
    // The stream has one owner: a copy would close the same DIR a second time.
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    bool is_open() const { return dir_ != nullptr; }
    // The next name other than "." and "..": false at the end; `error` is set
    // for an entry that could not be read.
    bool next(std::string& name, int& error) {
        // The loop turns again only for "." and "..". Precondition: is_open(), since readdir gets
        // the handle unchecked.
        for (;;) {
            // readdir returns null both at the end and on failure and leaves errno alone at the
            // end, so errno is cleared before each call to tell the two apart.
            errno = 0;
            const dirent* e = ::readdir(dir_);
            if (!e) {
                // At the plain end error is 0 and the result false. A failure is handed out as an
                // entry of its own, so the caller can skip it and read on, but the 64th one
                // returns false: a stream that keeps failing cannot hold the caller in its loop.
                error = errno;
                // A read error ends the stream as well: nothing more comes.
                return error != 0 && ++errors_ < 64;
            }
            error = 0;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // Copied out because d_name belongs to the stream and the next read may overwrite it.
            name = e->d_name;
            return true;
        }
    }

  private:
    DIR* dir_;
    // Failed reads over the whole life of the stream; a good entry does not reset it.
    int errors_ = 0;
};

// stat looks through links, so a link to a file counts as a file. A dangling link fails the call
// and gives false, as does a path that may not be reached.
bool is_regular_file_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Upper case therefore comes before lower case and digits are not read as numbers: "B.mp4",
// "a.mp4", "clip10.mp4", "clip2.mp4".
bool path_before(const fs::path& a, const fs::path& b) {
    // Component by component, each compared as bytes.
    return a.compare(b) < 0;
}

// Reads the folder once, so that find_prepared_outputs can rule out a candidate name by a set
// lookup. A folder that cannot be opened gives an empty set, the same as an empty one.
std::unordered_set<std::string> prepared_names(const fs::path& prepared) {
    std::unordered_set<std::string> names;
    DirStream dir(prepared);
    if (!dir.is_open()) return names;
    std::string name;
    int error = 0;
    // Unreadable entries use up the limit too. A name beyond the limit is missing from the set, so
    // its output is simply not discovered.
    for (size_t read = 0; read < PREPARED_SCAN_MAX_ENTRIES && dir.next(name, error); ++read)
        if (error == 0) names.insert(name);
    return names;
}

// Builds, for each source, the file name every preset would give and takes the first one that is
// on disk and whose receipt agrees. A source adds at most one output, and the result follows the
// order of the sources.
std::vector<PreparedOutput> find_prepared_outputs(const std::vector<fs::path>& sources,
                                                  const fs::path& prepared,
                                                  const std::unordered_set<std::string>& names,
                                                  const runtime::MediaLibraryServices& services) {
    // The order of preference: a source with both a HapQ and a HapR output is reported with HapQ.
    static constexpr MediaPrepPreset ORDER[] = {MediaPrepPreset::HapQ, MediaPrepPreset::HapAlpha,
                                                MediaPrepPreset::Hap, MediaPrepPreset::HapR};
    std::vector<PreparedOutput> out;
    // Without a naming service no candidate can be formed, so nothing is found; a scan with
    // default services relies on this.
    if (!services.output_file_name) return out;
    for (const auto& source : sources) {
        for (const MediaPrepPreset preset : ORDER) {
            const std::string name = services.output_file_name(preset, source);
            // Tested first so that receipts are loaded only for names the folder really holds.
            if (!names.contains(name)) continue;
            auto receipt = services.load_receipt(source, prepared / name);
            // The receipt decides, not the file name: when other.hapr.mov has a receipt for HapQ
            // it is passed over and the search goes on with the next preset.
            if (!receipt || !receipt->matches_preset(preset)) continue;
            out.push_back({source, std::move(*receipt)});
            break;
        }
    }
    return out;
}

}  // namespace

// Makes the lowest layer whose content has truth the slot's shared source. When no layer
// qualifies, the shared cell is cleared, so no old source stays behind.
void promote_slot_authoritative_source(app::ClipSlot& slot) {
    // The range covers at least four layers, all the slot holds and the one shared_layer names.
    // With 3 layers and shared_layer 6, n goes from 4 to 7 and indexes 0 to 6 are tried;
    // layer_state may give null for an index without a cell.
    size_t n = std::max<size_t>(4, slot.layers.len());
    if (slot.shared_layer) n = std::max(n, slot.shared_layer->get() + 1);
    for (size_t i = 0; i < n; ++i) {
        const auto* cell = slot.layer_state(base::LayerIndex(i));
        if (cell && cell->content && cell->content->has_truth()) {
            slot.promote_layer_source_to_shared(base::LayerIndex(i));
            return;
        }
    }
    slot.clear_shared_cell();
}

bool is_supported_media(const fs::path& path) {
    return runtime::standalone_supports_media(path);
}

// Works only from the captured inputs and the services and touches no UI state, which is what lets
// it run on a worker. A folder that cannot be opened is not fatal: the listing becomes the error
// text and the referenced paths are still probed.
PreparedMediaBrowserScan prepare_media_browser_scan(const MediaBrowserScanInputs& inputs,
                                                    const runtime::MediaLibraryServices& services) {
    PreparedMediaBrowserScan scan;
    // Folder and bindings travel with the result, because apply_prepared_media_browser_scan needs
    // the state of the jobs as it was at capture.
    scan.folder = inputs.folder;
    scan.bindings = inputs.bindings;
    const fs::path& folder = inputs.folder;

    DirStream dir(folder);
    if (!dir.is_open()) {
        scan.listing = std::string(std::strerror(errno));
    } else {
        MediaBrowserDirectoryListing listing;
        size_t handled = 0;
        std::string name;
        int error = 0;
        while (dir.next(name, error)) {
            // Checked after a further name was read, so truncated means that something was left
            // out: exactly BROWSER_SCAN_MAX_FILES files and nothing else is a complete listing.
            if (handled >= BROWSER_SCAN_MAX_ENTRIES ||
                listing.paths.size() >= BROWSER_SCAN_MAX_FILES) {
                listing.truncated = true;
                break;
            }
            ++handled;
            if (error != 0) {
                VLOG_DEBUG(SCAN_LOG_TARGET, "skipping unreadable entry while scanning {}: {}",
                           app::path_display(folder), std::strerror(error));
                continue;
            }
            fs::path path = folder / name;
            // The name is tested first, which spares a stat call for files that are not media.
            if (is_supported_media(path) && is_regular_file_following_links(path))
                listing.paths.push_back(std::move(path));
        }
        // readdir gives no order. Sorting comes before the search for outputs, so those follow the
        // same order.
        std::sort(listing.paths.begin(), listing.paths.end(), path_before);

        const fs::path prepared = folder / "prepared";
        if (is_directory_following_links(prepared)) {
            listing.prepared_directory = prepared;
            listing.prepared_outputs =
                find_prepared_outputs(listing.paths, prepared, prepared_names(prepared), services);
        }
        scan.listing = std::move(listing);
    }

    // Sorted so that equal paths stand side by side for unique. Paths compare by component, so
    // "absent/x.mp4" and "absent//x.mp4" are probed once.
    std::vector<fs::path> referenced = inputs.referenced_paths;
    std::sort(referenced.begin(), referenced.end(), path_before);
    referenced.erase(
        std::unique(referenced.begin(), referenced.end(),
                    [](const fs::path& a, const fs::path& b) { return a.compare(b) == 0; }),
        referenced.end());
    for (const auto& path : referenced)
        scan.path_resolutions.insert_or_assign(path, app::probe_path_resolution(path));

    auto* listing = std::get_if<MediaBrowserDirectoryListing>(&scan.listing);
    // A truncated listing yields no missing outputs.
    if (listing && !listing->truncated) {
        for (const auto& check : inputs.output_checks) {
            // Only jobs whose source lies directly in the scanned folder are judged by this scan.
            if (!values::scan_paths_match(check.source.parent_path(), folder)) continue;
            // Only a definite "missing" counts. An empty optional, where the service could not
            // tell, leaves the job alone.
            if (services.path_missing(check.output) == std::optional<bool>(true))
                scan.missing_output_checks.push_back(check);
        }
        // An output can vanish between the reading of the prepared folder and the check above. It
        // is dropped here so that one scan does not report it both as found and as missing.
        std::erase_if(listing->prepared_outputs, [&](const PreparedOutput& p) {
            return std::any_of(scan.missing_output_checks.begin(), scan.missing_output_checks.end(),
                               [&](const auto& c) {
                                   return values::scan_paths_match(c.source, p.source) &&
                                          values::scan_paths_match(c.output, p.receipt.output);
                               });
        });
    }
    return scan;
}

// Copies out of the UI state all that the scan needs: candidate paths from every scene, slot and
// layer, and the prep jobs with their bindings. Duplicate paths are allowed, since the scan
// removes them.
MediaBrowserScanInputs capture_media_browser_scan_inputs(const values::UiState& ui,
                                                         const fs::path& folder) {
    MediaBrowserScanInputs in;
    in.folder = folder;
    for (size_t s = 0; s < app::SCENE_COUNT; ++s)
        for (size_t i = 0; i < app::SLOTS_PER_SCENE; ++i) {
            const app::ClipSlot* slot =
                ui.clip_scenes.slot({app::SceneIndex(s), app::SlotIndex(i)});
            if (!slot) continue;
            const size_t n = app::clip_slot_layer_scan_len(*slot);
            for (size_t l = 0; l < n; ++l)
                if (auto p = app::clip_slot_media_candidate_path(*slot, base::LayerIndex(l)))
                    in.referenced_paths.push_back(std::move(*p));
        }
    ui.prep_jobs.for_each([&](const fs::path& source, const values::MediaPrepJobState& state) {
        if (auto binding = ui.prep_jobs.capture_binding(source))
            in.bindings.emplace_back(source, std::move(*binding));
        // Leaves only this job's callback: its binding is kept, but without an output there is
        // nothing to check.
        if (state.output.empty()) return;
        in.output_checks.push_back({source, state.output, ui.prep_jobs.capture_prepared(source)});
    });
    return in;
}

namespace {

// The binding a source's job had at capture. An empty result means that none was captured, which
// accepts_discovery then compares with the present state.
std::optional<values::MediaPrepBinding> scan_binding(const PreparedMediaBrowserScan& scan,
                                                     const fs::path& source) {
    for (const auto& [path, binding] : scan.bindings)
        if (base::paths_equal(path, source)) return binding;
    return std::nullopt;
}

}  // namespace

// Replaces the browser's entries as a whole, whether the scan succeeded or failed. The path
// resolutions at the end are applied in both cases.
void apply_prepared_media_browser_scan(values::UiState& ui, const PreparedMediaBrowserScan& scan) {
    auto& browser = ui.browser;
    if (const auto* error = std::get_if<std::string>(&scan.listing)) {
        browser.entries.clear();
        browser.prepared_folder.reset();
        browser.report(fmt::format("Browse failed: {}", *error));
    } else {
        const auto& listing = std::get<MediaBrowserDirectoryListing>(scan.listing);
        for (const auto& p : listing.prepared_outputs) {
            // Neither a job at work nor one that changed since the scan began is
            // replaced by what the scan saw.
            if (!ui.prep_jobs.accepts_discovery(p.source, scan_binding(scan, p.source))) continue;
            // Stored before the missing outputs are invalidated below; the scan has already
            // removed outputs that are in both lists.
            ui.prep_jobs.insert(p.source, values::MediaPrepJobState::prepared(p.receipt));
        }
        if (!listing.truncated)
            for (const auto& check : scan.missing_output_checks)
                if (check.record)
                    ui.prep_jobs.invalidate_missing_output(check.source, *check.record);
        browser.entries.clear();
        // Each entry starts as a placeholder with unknown prep metadata; pictures and labels come
        // from the thumbnail batch scheduled later.
        for (const auto& path : listing.paths)
            browser.entries.push_back({path, std::string(LOADING_PREVIEW),
                                       base::MediaPrepMetadata::unknown(),
                                       std::string(LOADING_PREVIEW)});
        browser.prepared_folder = listing.prepared_directory;
        const size_t n = listing.paths.size();
        const std::string shown = app::path_display(scan.folder);
        const std::string_view suffix = listing.truncated ? " (showing first results)" : "";
        std::string notice = n == 0   ? fmt::format("No supported media in {}{}", shown, suffix)
                             : n == 1 ? fmt::format("1 clip in {}{}", shown, suffix)
                                      : fmt::format("{} clips in {}{}", n, shown, suffix);
        VLOG_DEBUG(SCAN_LOG_TARGET, "Folder scan listed: {}", notice);
        browser.report(std::move(notice));
    }
    // The scan is const and shared, so the refresh gets a copy of the map.
    app::ResolutionMap map = scan.path_resolutions;
    refresh_missing_media_resolution_ui_on_slices(ui.clip_scenes, ui.preset, map,
                                                  unknown_for_unseen_paths());
}

// Empties the list at once, registers the pending scan under a new token and queues the request.
// The disk is not read here: whoever takes the request from library.scans runs it and answers with
// the same folder and token.
void begin_media_browser_scan(IcedShell& shell, const fs::path& folder) {
    auto& browser = shell.ui.browser;
    browser.directory_input = app::path_display(folder);
    browser.entries.clear();
    browser.prepared_folder.reset();
    browser.report(fmt::format("Scanning {}\u2026", app::path_display(folder)));
    // Starting again replaces the pending scan, so an answer that carries the earlier token no
    // longer matches.
    const uint64_t token = shell.interaction.browser_scan.issue_saturating(
        shell.interaction.scan_tokens, [&](uint64_t t) {
            return values::PendingFolderScan{folder, t};
        });
    shell.library.scans.push_back({capture_media_browser_scan_inputs(shell.ui, folder), token});
}

// Returns false, with the UI untouched, when the answer is not the one waited for. A string result
// means the worker gave no scan; otherwise the shared pointer must not be null.
bool apply_browser_directory_scan_completed(
    IcedShell& shell, const fs::path& folder, uint64_t token,
    const std::variant<std::string, std::shared_ptr<const PreparedMediaBrowserScan>>& result) {
    // A match also consumes the pending scan, so the same answer cannot be applied twice.
    if (!shell.interaction.browser_scan.take_if(values::scan_completion_matches(folder, token)))
        return false;
    if (const auto* lost = std::get_if<std::string>(&result)) {
        shell.ui.browser.entries.clear();
        shell.ui.browser.prepared_folder.reset();
        shell.ui.browser.report(fmt::format("Browse failed: {}", *lost));
        return true;
    }
    const auto& scan = *std::get<std::shared_ptr<const PreparedMediaBrowserScan>>(result);
    apply_prepared_media_browser_scan(shell.ui, scan);
    std::vector<fs::path> paths;
    for (const auto& e : shell.ui.browser.entries) paths.push_back(e.path);
    // Must follow the apply step, which fills the entries. The trailing true asks for failed
    // previews to be tried again; after a failed listing the path list is empty.
    schedule_thumbnails(shell, {ThumbnailRequest::Origin::Listing, std::move(paths), true});
    return true;
}

}  // namespace vantrel::ui::shell
