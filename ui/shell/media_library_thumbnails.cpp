// Thumbnail scheduling on the main thread and the bridge that carries the
// batch workers' updates (ui/runtime/thumbnail_runtime) into the browser rows
// and clip cells.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/log.h"
#include "base/perf/perf.h"
#include "base/text_checks.h"
#include "core/app/missing_media.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/media_library.h"
#include "ui/shell/shell.h"
#include "ui/shell/thumbnail_release.h"
#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::shell {

namespace fs = std::filesystem;
namespace app = core::app;
using base::LayerIndex;

// ---- Labels --------------------------------------------------------------------------------

namespace {
std::string_view kind_badge(base::MediaPrepKind kind) {
    using K = base::MediaPrepKind;
    switch (kind) {
        case K::Hap:
            return "HAP";
        case K::HapQ:
            return "HAP Q";
        case K::HapAlpha:
            return "HAP Alpha";
        case K::HapR:
            return "HAP R";
        case K::HapHdr:
            return "HAP HDR";
        case K::ShortGopH264:
            return "SHORT GOP";
        case K::PrepRecommended:
            return "PREP RECOMMENDED";
    }
    return "";
}
}  // namespace

// The badge goes after the label, so a label that begins with the failure marker still passes the
// prefix test below. With HapQ, "Clip" becomes "Clip · HAP Q"; without a kind the label comes back
// unchanged.
std::string prepared_media_detail_label(std::string label,
                                        std::optional<base::MediaPrepKind> kind) {
    if (!kind) return label;
    return fmt::format("{} \u00b7 {}", label, kind_badge(*kind));
}

// The failed state lives in the label text and not in a flag. This is a prefix test, so text may
// follow the marker, but nothing may be put in front of it.
bool detail_label_marks_thumbnail_unavailable(std::string_view label) {
    return label.starts_with(runtime::PREVIEW_UNAVAILABLE);
}

// ---- Which paths need work -----------------------------------------------------------------

bool thumbnail_job_required(const std::optional<app::UiImage>& image, std::string_view label,
                            const base::MediaPrepMetadata& prep, bool retry_terminal) {
    // An unprobed file needs a job whatever its picture or label says, so this test must come
    // before the other two.
    if (!prep.is_probed()) return true;
    if (image) return false;
    // Probed but without a picture: a loading label gives true, a failure label gives false, and
    // the same failure label with retry_terminal set gives true. Callers in this file pass false
    // and retry by removing the failure from the cache instead.
    return retry_terminal || !detail_label_marks_thumbnail_unavailable(label);
}

namespace {

// Compares the normalized spelling, so "a/./b.mov" and "a/b.mov" count as one path, and the first
// spelling seen is the one kept. The normalization is purely lexical: it never touches the disk
// and does not resolve links. First-seen order is preserved.
void push_unique(std::vector<fs::path>& out, std::unordered_set<std::string>& seen,
                 const fs::path& path) {
    if (seen.insert(path.lexically_normal().native()).second) out.push_back(path);
}

// The cell that plays on the layer: its own when it holds media, else the shared one.
struct CellView {
    // These pointers borrow from the slot passed to cell_view, so a view must not outlive that
    // slot or be kept across a change to it.
    const std::optional<app::UiImage>* image;
    const std::string* label;
    const base::MediaPrepMetadata* prep;
    bool path_missing;
};
CellView cell_view(const app::ClipSlot& slot, LayerIndex layer) {
    if (const auto* own = slot.layer_state(layer); own && own->content)
        return {&own->thumbnail, &own->detail_label, &own->media_prep, own->path_missing};
    return {&slot.shared_thumbnail, &slot.shared_detail_label, &slot.shared_media_prep,
            slot.shared_path_missing};
}

// Visits scene by scene, slot by slot, layer by layer, which is also the order in which cell paths
// enter a batch. Absent slots are skipped, and the scan length is taken per slot.
template <class F>
void for_each_cell(const values::UiState& ui, F&& f) {
    for (size_t s = 0; s < app::SCENE_COUNT; ++s)
        for (size_t i = 0; i < app::SLOTS_PER_SCENE; ++i) {
            const app::ClipSlot* slot =
                ui.clip_scenes.slot({app::SceneIndex(s), app::SlotIndex(i)});
            if (!slot) continue;
            const size_t n = app::clip_slot_layer_scan_len(*slot);
            for (size_t l = 0; l < n; ++l)
                f(*slot, app::SceneIndex(s), app::SlotIndex(i), LayerIndex(l));
        }
}

}  // namespace

// Keeps the listing's order and does not remove duplicates. The support test drops files that
// would otherwise qualify merely because they were never probed.
std::vector<fs::path> browser_thumbnail_job_paths(const values::UiState& ui) {
    std::vector<fs::path> out;
    for (const auto& e : ui.browser.entries)
        if (thumbnail_job_required(e.thumbnail, e.detail_label, e.media_prep, false) &&
            runtime::standalone_supports_media(e.path))
            out.push_back(e.path);
    return out;
}

std::vector<fs::path> clip_cell_thumbnail_job_paths(const values::UiState& ui) {
    std::vector<fs::path> out;
    std::unordered_set<std::string> seen;
    for_each_cell(ui, [&](const app::ClipSlot& slot, auto, auto, LayerIndex layer) {
        // A slot's scan can reach past the layers that exist now; no job is made for those.
        // live_cache_paths has no such limit, so pictures already cached for them are kept.
        if (layer.get() >= ui.layers.size()) return;
        auto path = app::clip_slot_media_candidate_path(slot, layer);
        if (!path) return;
        const CellView c = cell_view(slot, layer);
        if (!thumbnail_job_required(*c.image, *c.label, *c.prep, false)) return;
        // A cell whose file is known to be missing is left out, even if it was never probed.
        if (!runtime::standalone_supports_media(*path) || c.path_missing) return;
        push_unique(out, seen, *path);
    });
    return out;
}

// ---- Projection ----------------------------------------------------------------------------

bool project_cached_thumbnail_into_browser_entry(values::MediaBrowserEntry& entry,
                                                 const runtime::ThumbnailCacheEntry& cached) {
    bool changed = false;
    if (entry.thumbnail != cached.image) {
        entry.thumbnail = cached.image;
        changed = true;
    }
    if (entry.detail_label != cached.detail_label) {
        entry.detail_label = cached.detail_label;
        changed = true;
    }
    if (entry.media_prep != cached.media_prep) {
        entry.media_prep = cached.media_prep;
        changed = true;
    }
    // Derived from the cache entry and not from the row's old status: a picture clears it, a
    // failure label gives the bare marker without any text that follows it, and anything else
    // shows as loading.
    std::optional<std::string> status;
    if (!cached.image)
        status = detail_label_marks_thumbnail_unavailable(cached.detail_label)
                     ? std::string(runtime::PREVIEW_UNAVAILABLE)
                     : std::string(LOADING_PREVIEW);
    if (entry.thumbnail_status != status) {
        entry.thumbnail_status = std::move(status);
        changed = true;
    }
    return changed;
}

bool project_cached_thumbnail_into_clip_slot_layer(app::ClipSlot& slot, LayerIndex layer,
                                                   const runtime::ThumbnailCacheEntry& cached) {
    bool changed = false;
    // Each field is compared before it is written, so projecting an unchanged entry again reports
    // no change and the caller can skip the image sync.
    const auto put = [&](std::optional<app::UiImage>& image, std::string& label,
                         base::MediaPrepMetadata& prep) {
        if (image != cached.image) image = cached.image, changed = true;
        if (label != cached.detail_label) label = cached.detail_label, changed = true;
        if (prep != cached.media_prep) prep = cached.media_prep, changed = true;
    };
    const auto* own = slot.layer_state(layer);
    // A layer with media of its own takes the result in its own state, through the slot's setters.
    // A layer without it writes to the shared fields.
    if (own && own->content && own->content->media()) {
        if (own->thumbnail != cached.image)
            slot.set_layer_thumbnail(layer, cached.image), changed = true;
        if (own->detail_label != cached.detail_label)
            slot.set_layer_detail_label(layer, cached.detail_label), changed = true;
        if (own->media_prep != cached.media_prep)
            slot.set_layer_media_prep(layer, cached.media_prep), changed = true;
        // The shared fields mirror the layer named by shared_layer, so both copies must be updated
        // together or cells that read the shared one would go stale.
        if (slot.shared_layer == layer)
            put(slot.shared_thumbnail, slot.shared_detail_label, slot.shared_media_prep);
    } else {
        put(slot.shared_thumbnail, slot.shared_detail_label, slot.shared_media_prep);
    }
    return changed;
}

namespace {

// Copies cache entries onto the rows and cells that use their paths. Paths without an entry keep
// what they show. The |= still makes the call once changed is true, so every match gets projected.
bool project_cache_into_ui(values::UiState& ui, const runtime::ThumbnailRuntime& rt) {
    bool changed = false;
    for (auto& e : ui.browser.entries)
        if (auto it = rt.cache.find(e.path); it != rt.cache.end())
            changed |= project_cached_thumbnail_into_browser_entry(e, it->second);
    for (size_t s = 0; s < app::SCENE_COUNT; ++s)
        for (size_t i = 0; i < app::SLOTS_PER_SCENE; ++i) {
            app::ClipSlot* slot = ui.clip_scenes.slot_mut({app::SceneIndex(s), app::SlotIndex(i)});
            if (!slot) continue;
            const size_t n = app::clip_slot_layer_scan_len(*slot);
            for (size_t l = 0; l < n; ++l) {
                auto path = app::clip_slot_media_candidate_path(*slot, LayerIndex(l));
                if (!path) continue;
                if (auto it = rt.cache.find(*path); it != rt.cache.end())
                    changed |= project_cached_thumbnail_into_clip_slot_layer(*slot, LayerIndex(l),
                                                                             it->second);
            }
        }
    return changed;
}

using PathSet = std::unordered_set<fs::path, base::PathHash, base::PathEqual>;

// The set that decides which cache entries survive. It takes each listed row and each cell's
// candidate path, whether or not a job is needed, supported or missing.
PathSet live_cache_paths(const values::UiState& ui) {
    PathSet live;
    for (const auto& e : ui.browser.entries) live.insert(e.path);
    for_each_cell(ui, [&](const app::ClipSlot& slot, auto, auto, LayerIndex layer) {
        if (auto p = app::clip_slot_media_candidate_path(slot, layer)) live.insert(*p);
    });
    return live;
}

// Asked before the pruning so that a flush is started only when an entry is really about to go.
// The empty-cache test avoids walking the rows and cells for nothing.
bool would_drop_cache_entries(const values::UiState& ui, const runtime::ThumbnailRuntime& rt) {
    if (rt.cache.empty()) return false;
    const PathSet live = live_cache_paths(ui);
    return std::any_of(rt.cache.begin(), rt.cache.end(),
                       [&](const auto& kv) { return !live.contains(kv.first); });
}

// Keeps only what the browser lists or a cell uses.
void retain_live_cache_entries(const values::UiState& ui, runtime::ThumbnailRuntime& rt) {
    const PathSet live = live_cache_paths(ui);
    std::erase_if(rt.cache, [&](const auto& kv) { return !live.contains(kv.first); });
}

// Rebuilds the whole map instead of adding to it, so a path that left the cache, or whose entry
// has no length, disappears from the UI as well. In scheduling it therefore runs after the
// pruning.
void project_media_lengths(values::UiState& ui, const runtime::ThumbnailRuntime& rt) {
    app::MediaLengths lengths;
    for (const auto& [path, entry] : rt.cache)
        if (entry.media_length) lengths.insert_or_assign(path, *entry.media_length);
    ui.media_lengths = std::move(lengths);
}

// Drops cached failures of the paths so they are tried again.
bool retry_terminal_failures(values::UiState& ui, runtime::ThumbnailRuntime& rt,
                             const std::vector<fs::path>& paths) {
    bool reset = false;
    std::unordered_set<fs::path, base::PathHash, base::PathEqual> wanted(paths.begin(),
                                                                         paths.end());
    // The failure has to leave the cache, not just the screen: otherwise the next projection would
    // restore its label and uncached() would treat the path as finished. The predicate also
    // records whether anything was dropped.
    std::erase_if(rt.cache, [&](const auto& kv) {
        const bool drop = wanted.contains(kv.first) &&
                          detail_label_marks_thumbnail_unavailable(kv.second.detail_label);
        reset |= drop;
        return drop;
    });
    // Rows are reset separately from the cache because a row can show a failure whose entry is
    // already gone. Rows that have a picture are left alone.
    for (auto& e : ui.browser.entries)
        if (wanted.contains(e.path) && !e.thumbnail &&
            detail_label_marks_thumbnail_unavailable(e.detail_label)) {
            e.detail_label = std::string(LOADING_PREVIEW);
            e.thumbnail_status = std::string(LOADING_PREVIEW);
            reset = true;
        }
    // The cells that play a retried path show it loading again, as its row does.
    for (size_t s = 0; s < app::SCENE_COUNT; ++s)
        for (size_t i = 0; i < app::SLOTS_PER_SCENE; ++i) {
            app::ClipSlot* slot = ui.clip_scenes.slot_mut({app::SceneIndex(s), app::SlotIndex(i)});
            const size_t n = app::clip_slot_layer_scan_len(*slot);
            for (size_t l = 0; l < n; ++l) {
                const LayerIndex layer(l);
                auto path = app::clip_slot_media_candidate_path(*slot, layer);
                if (!path || !wanted.contains(*path)) continue;
                auto* own = slot->layer_state_mut(layer);
                // Makes the same choice between own and shared fields as the projection does, so
                // the label that is reset is the one the new result will replace.
                const bool layer_media = own && own->content && own->content->media();
                auto& image = layer_media ? own->thumbnail : slot->shared_thumbnail;
                auto& label = layer_media ? own->detail_label : slot->shared_detail_label;
                if (image || !detail_label_marks_thumbnail_unavailable(label)) continue;
                label = std::string(LOADING_PREVIEW);
                reset = true;
            }
        }
    return reset;
}

// What waited for the output to go off: the listing's paths, then the cells'.
std::vector<fs::path> deferred_thumbnail_job_paths_after_output_deactivation(
    const values::UiState& ui) {
    // Browser paths go in first, so a file that is both listed and used in a cell keeps its place
    // among the listing's paths.
    std::vector<fs::path> out;
    std::unordered_set<std::string> seen;
    for (auto& p : browser_thumbnail_job_paths(ui)) push_unique(out, seen, p);
    for (auto& p : clip_cell_thumbnail_job_paths(ui)) push_unique(out, seen, p);
    return out;
}

std::vector<fs::path> uncached(const runtime::ThumbnailRuntime& rt, std::vector<fs::path> paths) {
    // Removes paths the cache already answers, and a probed failure counts as an answer. An entry
    // that is still unprobed, or has neither a picture nor a failure label, stays in the list.
    std::erase_if(paths, [&](const fs::path& p) {
        auto it = rt.cache.find(p);
        return it != rt.cache.end() &&
               !thumbnail_job_required(it->second.image, it->second.detail_label,
                                       it->second.media_prep, false);
    });
    return paths;
}

}  // namespace

namespace {

// Where a scheduling request comes from: the request's own origins, and the
// two ways the output goes off, which gather their own paths.
enum class ScheduleOrigin : uint8_t {
    Listing,
    ClipCells,
    // Carries no paths of its own: it gathers the cells' paths afresh when deferred work may run.
    Continuation,
    OutputActionDeactivated,
    OutputLifecycleDeactivated
};

ScheduleOrigin schedule_origin(ThumbnailRequest::Origin origin) {
    switch (origin) {
        case ThumbnailRequest::Origin::Listing:
            return ScheduleOrigin::Listing;
        case ThumbnailRequest::Origin::ClipCells:
            return ScheduleOrigin::ClipCells;
        case ThumbnailRequest::Origin::Continuation:
            return ScheduleOrigin::Continuation;
    }
    // Reached only by a value outside the enum. Continuation is the mildest choice, since it does
    // nothing unless cells are deferred.
    return ScheduleOrigin::Continuation;
}

// The order of steps matters: early exits, then resetting failures, projecting the cache, flushing
// and pruning it, and only then choosing whether to start a batch for what is left. A return
// without a batch may still have changed the UI, which the outcome's other flags report.
ThumbnailScheduleOutcome schedule_from(IcedShell& shell, ScheduleOrigin origin,
                                       std::vector<fs::path> requested, bool retry_failed) {
    auto& rt = shell.library.thumbnails;
    auto& ui = shell.ui;
    const bool live = ui.output.enabled;
    rt.set_output_live(live);
    ThumbnailScheduleOutcome out;
    using O = ScheduleOrigin;
    const bool loading = ui.any_layer_has_loading_work();
    if (origin == O::Continuation) {
        // Deferred cells run only when four things hold at once: no jobs outstanding, the flag
        // set, the output off and no layer loading. If one fails the flag stays as it is, and the
        // next media update asks again.
        if (rt.outstanding_jobs != 0 || !rt.deferred_clip_cells || live || loading) return out;
        requested = clip_cell_thumbnail_job_paths(ui);
    } else if (origin == O::OutputActionDeactivated) {
        requested = deferred_thumbnail_job_paths_after_output_deactivation(ui);
        // With a batch running and the cells already deferred, the continuation will pick the
        // cells up, so nothing is added here.
        if (requested.empty() || live || (rt.outstanding_jobs != 0 && rt.deferred_clip_cells))
            return out;
        retry_failed = false;
    } else if (origin == O::OutputLifecycleDeactivated) {
        requested = deferred_thumbnail_job_paths_after_output_deactivation(ui);
        retry_failed = false;
    }
    // A cell edited while a layer loads media waits: its decode would race the load.
    if (origin == O::ClipCells && loading) {
        // Only the flag is stored, not the paths. The continuation reads them from the UI again,
        // so cells edited in the meantime are covered with their latest media.
        if (!requested.empty()) rt.deferred_clip_cells = true;
        return out;
    }
    // Must precede both the projection and uncached(); after them the old failure would already be
    // back on screen and the path filtered out as done.
    if (retry_failed) out.failures_reset = retry_terminal_failures(ui, rt, requested);
    out.cached_projected = project_cache_into_ui(ui, rt);
    // What is about to leave memory reaches the disk first.
    if (would_drop_cache_entries(ui, rt))
        shell.library.persistence.flush_async(rt.cache, base::Instant::now());
    retain_live_cache_entries(ui, rt);
    project_media_lengths(ui, rt);
    if (out.cached_projected || out.failures_reset) shell.sync_runtime_images();
    // Taken before the move below empties the list. It tells a retry that named paths, all of them
    // served from memory, from one that named none.
    const bool asked = !requested.empty();
    auto paths = uncached(rt, std::move(requested));
    if (paths.empty()) {
        if (origin == O::Listing || (retry_failed && asked)) {
            rt.retire_generation();
            // An empty listing leaves the flag alone so that deferred cells still get their turn.
            // A retry with nothing left to decode clears it.
            if (origin != O::Listing) rt.deferred_clip_cells = false;
        } else if (origin == O::Continuation) {
            // Everything is served, so the flag is cleared; otherwise each media update would scan
            // the cells again.
            rt.deferred_clip_cells = false;
        }
        return out;
    }
    switch (origin) {
        case O::Listing:
            if (loading) {
                rt.deferred_clip_cells = true;
                return out;
            }
            // This branch does not test whether the output is live, unlike the cells' branch
            // below, which waits for it to go off.
            out.batch_started = rt.start_batch(std::move(paths), *shell.library.services);
            // The banked cells follow once the listing's batch is done.
            rt.deferred_clip_cells = true;
            break;
        case O::OutputActionDeactivated:
            out.batch_started = rt.start_batch(std::move(paths), *shell.library.services);
            // A started batch leaves the flag set, so the cells are checked once more when its
            // jobs are done; that check clears the flag if nothing is left. If no batch started,
            // nothing stays deferred.
            rt.deferred_clip_cells = out.batch_started;
            break;
        case O::OutputLifecycleDeactivated:
            if (loading) {
                rt.deferred_clip_cells = true;
                return out;
            }
            [[fallthrough]];
        case O::ClipCells:
        case O::Continuation:
            // Cells wait while the output is live, or while a batch runs with cells already
            // deferred. With 3 jobs outstanding and the flag set, the request is only deferred;
            // with 0 outstanding and the output off, it starts now.
            if (live || (rt.outstanding_jobs != 0 && rt.deferred_clip_cells)) {
                rt.deferred_clip_cells = true;
                return out;
            }
            out.batch_started = rt.start_batch(std::move(paths), *shell.library.services);
            rt.deferred_clip_cells = out.batch_started;
            break;
    }
    return out;
}

}  // namespace

ThumbnailScheduleOutcome schedule_thumbnails(IcedShell& shell, ThumbnailRequest request) {
    return schedule_from(shell, schedule_origin(request.origin), std::move(request.paths),
                         request.retry_failed);
}

// Passes no paths because schedule_from gathers them for both of these origins. The outcome is
// dropped, so callers learn nothing about whether a batch began.
void schedule_deferred_thumbnail_jobs_after_output_deactivation(IcedShell& shell,
                                                                OutputDeactivation how) {
    schedule_from(shell,
                  how == OutputDeactivation::Action ? ScheduleOrigin::OutputActionDeactivated
                                                    : ScheduleOrigin::OutputLifecycleDeactivated,
                  {}, false);
}

void request_restored_clip_cell_thumbnails(IcedShell& shell) {
    auto& rt = shell.library.thumbnails;
    const auto paths = clip_cell_thumbnail_job_paths(shell.ui);
    // The restore showed its cells loading; a failure kept from before would
    // put its label back without another try.
    const PathSet restored(paths.begin(), paths.end());
    // Only failures are removed. Cached pictures stay and are projected onto the restored cells
    // without another decode.
    std::erase_if(rt.cache, [&](const auto& kv) {
        return restored.contains(kv.first) &&
               detail_label_marks_thumbnail_unavailable(kv.second.detail_label);
    });
    // The media-update cycle serves them from memory or starts their batch
    // once no layer loads, no batch decodes and the output is off.
    rt.deferred_clip_cells = true;
}

// Leaves cached failures in place, so editing a cell does not decode a file again that has already
// failed. While a layer loads, the request is merely deferred.
ThumbnailScheduleOutcome request_changed_clip_cell_thumbnails(IcedShell& shell) {
    return schedule_thumbnails(shell, {ThumbnailRequest::Origin::ClipCells,
                                       clip_cell_thumbnail_job_paths(shell.ui), false});
}

// ---- The media updates bridge --------------------------------------------------------------

namespace {

// Merges one update; true when the cache entry changed.
void merge(runtime::ThumbnailCacheEntry& e, const runtime::BrowserThumbnailUpdate& u,
           bool current) {
    // A late result from an older batch may fill in an entry but never overwrite a newer one. With
    // the runtime at generation 5, an update of 4 is merged into an entry of 3 and dropped for an
    // entry of 5.
    if (!current && u.generation < e.generation) return;
    if (u.thumbnail)
        e.image = u.thumbnail;
    else if (u.completes_job && current)
        e.image.reset();
    e.detail_label = u.detail_label;
    // An unprobed update must not erase known probe data, or the path would be seen as needing a
    // job again.
    if (u.media_prep.is_probed()) e.media_prep = u.media_prep;
    e.media_length = u.media_length;
    e.source_observation = u.source_observation;
    e.generation = u.generation;
}

}  // namespace

bool apply_shell_media_updates_at(IcedShell& shell, base::Instant) {
    const auto started = base::perf::metric_now();
    auto& rt = shell.library.thumbnails;
    rt.set_output_live(shell.ui.output.enabled);
    bool more = false;
    auto updates = rt.take_updates(more);
    // Updates are taken in portions; when some remain, the wake asks for another pass so they
    // don't sit until something else happens. The callback may be unset, hence the test.
    if (more && shell.library.services->wake) shell.library.services->wake();
    bool changed = false;
    if (!updates.empty()) {
        for (const auto& u : updates) {
            const bool current = u.generation == rt.generation();
            // Marks the cache for writing even if the merge then ignores the update as outdated.
            if (!u.already_persisted) shell.library.persistence.dirty = true;
            auto [it, inserted] = rt.cache.try_emplace(u.path);
            if (inserted) {
                // A path seen for the first time takes the update whole, whatever its generation.
                // If nothing uses the path any more, the next pruning removes it.
                it->second = {u.thumbnail,    u.detail_label,       u.media_prep,
                              u.media_length, u.source_observation, u.generation};
            } else {
                merge(it->second, u, current);
            }
            // Only completions of the current generation count. Late ones from a replaced batch
            // would bring the count to zero early, letting deferred cells and the disk flush start
            // while jobs still run. The test for zero keeps the count from going below it.
            if (current && u.completes_job && rt.outstanding_jobs > 0) --rt.outstanding_jobs;
        }
        // Done once after the loop, so a path with several updates in this pass is projected only
        // in its final state.
        changed = project_cache_into_ui(shell.ui, rt);
        project_media_lengths(shell.ui, rt);
        if (changed) shell.sync_runtime_images();
    }
    // Runs even when no updates came, because a load that ended or an output that went off also
    // frees deferred cells. It has to follow the loop, whose countdown may just have reached zero.
    const auto cont =
        schedule_thumbnails(shell, {ThumbnailRequest::Origin::Continuation, {}, false});
    // The same key whichever rebuild called.
    base::perf::record_metric_since("shell.video_tick.poll_browser_thumbnails", started);
    return changed || cont.batch_started || cont.cached_projected;
}

// ---- Persistence on the tick --------------------------------------------------------------

namespace {
// Holds writes back until the batch is finished, so the cache is written once for the batch and
// not over and over while results arrive.
bool persistence_may_flush(const IcedShell& shell) {
    return shell.library.thumbnails.outstanding_jobs == 0;
}
}  // namespace

void tick_thumbnail_persistence(IcedShell& shell, base::Instant now, bool exiting) {
    auto& p = shell.library.persistence;
    // A finished writer is joined first, even when exiting or when no new flush may start.
    if (p.writer_done()) p.join_worker();
    // While exiting, this tick starts no new write.
    if (exiting || !persistence_may_flush(shell) || !p.flush_due(now)) return;
    p.flush_async(shell.library.thumbnails.cache, now);
}

// Tells the caller when the tick next has something to do; nullopt means no time can be set yet.
// Its conditions must stay in step with the tick, or a flush would be missed or the tick woken for
// nothing.
std::optional<base::Instant> thumbnail_persistence_due(const IcedShell& shell, base::Instant now) {
    const auto& p = shell.library.persistence;
    // A finished writer needs joining at once, so this comes before the checks that would return
    // no time.
    if (p.writer_done()) return now;
    if (p.writer_running() || !persistence_may_flush(shell)) return std::nullopt;
    // Pending entries count as well as the dirty flag, so they still get a deadline when nothing
    // new has arrived.
    if (!p.dirty && p.pending_count() == 0) return std::nullopt;
    if (!p.last_flush_at()) return now;
    // This may already lie in the past when a long batch held the flush back; the tick is then
    // simply due.
    return *p.last_flush_at() + runtime::THUMBNAIL_PERSISTENCE_INTERVAL;
}

}  // namespace vantrel::ui::shell
