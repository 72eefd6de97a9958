// Clips and live inputs put into cells or straight onto a layer, the deck's
// selections, and the show-snapshot actions this window applies itself.

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/log.h"
#include "base/overloaded.h"
#include "base/path_compare.h"
#include "base/text_checks.h"
#include "core/app/clip_status.h"
#include "core/app/missing_media.h"
#include "ui/actions/action_routes.h"
#include "ui/actions/selection_preview.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/library_previews.h"
#include "ui/shell/loaded_badges.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions {

namespace fs = std::filesystem;
namespace action = core::app::action;
using base::LayerIndex;
using core::app::ClipCellRef;
using core::app::ClipSlot;
using core::app::SlotIndex;

namespace {

constexpr std::string_view LIBRARY_LOG_TARGET = "vantrel_ui::ui::iced_library_runtime_actions";
constexpr std::string_view PREVIEW_DEFERRED =
    "Preview deferred: stop live output before decoding thumbnails";
constexpr std::string_view STILL_PREVIEW_FAILED = "Still preview failed";

// ---- What a new cell shows before its thumbnail job ran ----------------------------------------

struct EntryPreview {
    // The thumbnail may be missing when an entry is known only by its prep kind; the label and
    // prep are then still worth showing.
    std::string label;
    std::optional<core::app::UiImage> thumbnail;
    base::MediaPrepMetadata prep;
};

// The listed entry's picture, or at least its prep kind.
std::optional<EntryPreview> browser_entry_thumbnail_for_path(
    const std::vector<values::MediaBrowserEntry>& entries, const fs::path& path) {
    // Entries with neither a picture nor a prep kind are passed over and the search goes on, so a
    // match on path alone is not enough to return a preview.
    for (const auto& e : entries) {
        if (!base::paths_equal(e.path, path)) continue;
        if (e.thumbnail || e.media_prep.kind())
            return EntryPreview{e.detail_label, e.thumbnail, e.media_prep};
    }
    return std::nullopt;
}

// Gathered by preview_inputs_for before a cell is written and read by apply_cell_presentation
// afterwards. NotAttempted covers a file the browser already describes as well as one deferred
// because the output is live.
struct PreviewInputs {
    enum class Still : uint8_t { NotAttempted, Failed, Decoded } still = Still::NotAttempted;
    std::optional<shell::LibraryPreviewServices::StillPreview> decoded;
    std::optional<std::pair<uint32_t, uint32_t>> first_frame;
    // Nothing was cached and the output is live, so nothing was decoded.
    bool deferred = false;
};

// Stat follows links, so a link to a regular file passes, while a folder, a pipe or a missing path
// does not.
bool opens_as_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_explicit_remote_uri(const fs::path& path) {
    const std::string& text = path.native();
    const size_t colon = text.find("://");
    return colon != std::string::npos && colon > 0 && text.compare(0, colon, "file") != 0;
}

// Nothing is decoded while the output is live; a direct load probes no
// first-frame size.
PreviewInputs preview_inputs_for(shell::IcedShell& shell, const fs::path& path, bool frame_size) {
    PreviewInputs in;
    // This comes before the output check: a file the browser can already describe needs no
    // decoding, so it is shown even during live output and gives no deferred notice.
    if (browser_entry_thumbnail_for_path(shell.ui.browser.entries, path)) return in;
    if (shell.ui.output.enabled) {
        in.deferred = true;
        return in;
    }
    // Failed is set ahead for every file and only a decoded still changes it. For a video it
    // therefore keeps this value, and a reader must also ask whether the path is a still, as
    // apply_cell_presentation does.
    in.still = PreviewInputs::Still::Failed;
    const auto& services = shell::library_preview_services();
    if (runtime::standalone_path_is_still_image(path)) {
        // The preview service may be unset. A still then keeps the Failed state, the same as when
        // the decode gives nothing.
        if (opens_as_regular_file(path) && services.still_preview) {
            if (auto p = services.still_preview(path)) {
                in.still = PreviewInputs::Still::Decoded;
                in.decoded = std::move(*p);
            }
        }
        return in;
    }
    // The open is a worker's: the cell says it is loading until the size
    // comes back as a message (or its thumbnail arrives first).
    if (frame_size && !is_explicit_remote_uri(path) && opens_as_regular_file(path) &&
        services.first_frame_size)
        shell.library.first_frame_probes.push_back(path);
    return in;
}

// The cell's picture, label and prep kind until its thumbnail arrives:
// applied to the layer's own cell, and to the shared cell the layer owns.
void apply_cell_presentation(const shell::IcedShell& shell, ClipSlot& slot, LayerIndex layer,
                             const fs::path& path, const PreviewInputs& in) {
    // Sources are tried in a fixed order: a still decoded just now, then the browser's entry, then
    // a text that says the still failed, gives a frame size or says the preview is loading.
    std::optional<EntryPreview> preview;
    if (in.decoded)
        preview = EntryPreview{shell::size_label(in.decoded->width, in.decoded->height),
                               in.decoded->image, base::MediaPrepMetadata::probed(std::nullopt)};
    else
        preview = browser_entry_thumbnail_for_path(shell.ui.browser.entries, path);
    // Both conditions are needed, because videos also arrive here with the Failed state and should
    // read as loading, not as a failed still.
    const bool still_failed =
        in.still == PreviewInputs::Still::Failed && runtime::standalone_path_is_still_image(path);
    // Writes the same three fields for the layer's own state and for the shared one, so the two
    // copies cannot drift apart.
    const auto present = [&](std::optional<core::app::UiImage>& image, std::string& label,
                             base::MediaPrepMetadata& prep) {
        if (preview) {
            if (preview->thumbnail) image = preview->thumbnail;
            label = preview->label;
            prep = preview->prep;
            return;
        }
        // With nothing to show yet, the old picture goes, or the cell would keep earlier content
        // under the new label.
        image.reset();
        if (still_failed) {
            label = std::string(STILL_PREVIEW_FAILED);
            prep = base::MediaPrepMetadata::probed(std::nullopt);
        } else if (in.first_frame) {
            label = shell::size_label(in.first_frame->first, in.first_frame->second);
        } else {
            label = std::string(shell::LOADING_PREVIEW);
        }
    };
    // The layer's state is dereferenced without a check just below, so room for the layer has to
    // exist first.
    slot.ensure_layer_capacity(layer);
    auto* own = slot.layer_state_mut(layer);
    present(own->thumbnail, own->detail_label, own->media_prep);
    // Shared content belongs to one layer at a time; a layer that does not own it must leave that
    // layer's picture alone.
    if (slot.shared_layer == layer)
        present(slot.shared_thumbnail, slot.shared_detail_label, slot.shared_media_prep);
}

// ---- Placement ---------------------------------------------------------------------------------

core::app::MediaResolver absolute_resolver() {
    // Only absolute references are resolved. Any other kind gives nullopt, so this resolver can
    // supply no path for it.
    return [](const core::app::MediaReference& r) -> std::optional<fs::path> {
        if (const auto* p = core::app::absolute_path_of(r)) return *p;
        return std::nullopt;
    };
}

// Callers dereference the result at once, so each goes through bank_target_layer first, which
// rules out an active scene beyond the deck.
core::app::ClipBank* active_bank(shell::IcedShell& shell) {
    return shell.ui.clip_scenes.scene_mut(shell.ui.active_scene);
}

// True only for shared media that has a path. Empty shared content, a shared live input, or media
// known by reference alone all count as free to be overwritten by the placement functions.
bool shared_holds_media_path(const ClipSlot& slot) {
    const auto* media = slot.shared ? slot.shared->media() : nullptr;
    return media && media->path;
}

std::string no_empty_slot_notice(LayerIndex layer) {
    return fmt::format(
        "No empty slot on Layer {} \u2014 clear a cell or drag onto a cell to overwrite",
        layer.display_number());
}

// A bank insert lands on the layer the show has, the last one at most.
std::optional<LayerIndex> bank_target_layer(const shell::IcedShell& shell, LayerIndex layer) {
    // Without layers there is no index to clamp to, and a scene out of range has no bank. Callers
    // treat nullopt as nothing to do and report no notice.
    if (shell.model.layers.empty() || !shell.ui.active_scene.is_within()) return std::nullopt;
    return layer.clamp_within(shell.model.layers.size());
}

// Banks a clip in the first slot that has no source for this layer. The whole bank is searched for
// the same path before a free slot is chosen, because the clip may sit behind a gap.
void add_clip_to_layer_bank_from_path(shell::IcedShell& shell, LayerIndex requested,
                                      const fs::path& path, const PreviewInputs& in) {
    const auto layer = bank_target_layer(shell, requested);
    if (!layer) return;
    auto& bank = *active_bank(shell);
    // A clip the layer's bank already holds is not banked twice.
    for (const auto& slot : bank.slots())
        if (auto p = slot.resolved_path_for_layer(*layer, absolute_resolver());
            p && base::paths_equal(*p, path))
            return;
    ClipSlot* free = nullptr;
    // Free means free for this layer only: a slot in which just another layer has a source can
    // still be chosen.
    for (auto& slot : bank.slots())
        if (!slot.has_source_truth_for_layer(*layer)) {
            free = &slot;
            break;
        }
    if (!free) return shell.ui.browser.report(no_empty_slot_notice(*layer));
    // The first clip in a slot also becomes its shared content, owned by this layer. If another
    // layer's clip is already shared there, it stays and only this layer's own content is written
    // below.
    if (!shared_holds_media_path(*free)) {
        free->set_shared_media_path_and_optional_reference(
            path, core::app::absolute_media_reference(path));
        free->shared_layer = *layer;
    }
    free->set_layer_media_path_and_optional_reference(*layer, path,
                                                      core::app::absolute_media_reference(path));
    // Comes after the ownership is set, because the shared picture is updated only when
    // shared_layer already names this layer.
    apply_cell_presentation(shell, *free, *layer, path, in);
}

// Puts a live source into a cell without starting it on the layer. Assigning the source the cell
// already holds keeps its loaded mark, while a different source cuts the layer's link to the cell.
void assign_live_input_to_active_scene_cell(shell::IcedShell& shell, SlotIndex index,
                                            LayerIndex layer,
                                            const core::app::LiveInputSource& source) {
    // The slot is dereferenced unchecked further down, so scene and slot must be in range here. A
    // bad index is dropped without a notice.
    if (!layer.is_within(shell.model.layers.size()) || !shell.ui.active_scene.is_within() ||
        !index.is_within())
        return;
    const ClipCellRef cell{shell.ui.active_scene, index};
    ClipSlot& slot = *shell.ui.clip_scenes.slot_mut(cell);
    // Has a value only when the cell already holds this same source; it then carries the mark
    // across the write below.
    std::optional<bool> kept_loaded;
    if (const auto* live = slot.live_source_for_layer(layer); live && *live == source) {
        kept_loaded = slot.loaded_on_opt(layer).value_or(false);
    } else if (auto* u = shell.ui.layer(layer); u && u->loaded_cell == cell) {
        // The record would otherwise claim that the layer plays from a cell whose content has just
        // been changed.
        u->loaded_cell.reset();
    }
    slot.set_layer_live_source(layer, source);
    // Written after the source is set, so the earlier mark stands whatever the setter did to it.
    if (kept_loaded) slot.set_loaded_on(layer, *kept_loaded);
    shell.ui.browser.report(fmt::format("Assigned live input {} to L{} cell {}", source.text(),
                                        layer.display_number(), index.get() + 1));
}

void add_live_input_to_active_scene(shell::IcedShell& shell, LayerIndex requested,
                                    const core::app::LiveInputSource& source) {
    const auto layer = bank_target_layer(shell, requested);
    if (!layer) return;
    const auto& bank = *active_bank(shell);
    // The first free slot is only noted and the loop goes on, since a later slot may hold this
    // source already. With slot 1 free and the source in slot 4, the function returns without
    // assigning anything.
    std::optional<SlotIndex> free;
    for (size_t i = 0; i < core::app::SLOTS_PER_SCENE; ++i) {
        const auto& slot = bank.slots()[i];
        if (const auto* live = slot.live_source_for_layer(*layer); live && *live == source) return;
        if (!free && !slot.has_source_truth_for_layer(*layer)) free = SlotIndex(i);
    }
    if (!free) return shell.ui.browser.report(no_empty_slot_notice(*layer));
    assign_live_input_to_active_scene_cell(shell, *free, *layer, source);
}

// Overwrites a cell with a clip. Everything hangs on whether the path really changes: a new path
// drops the marks and the references, while dropping the same file again keeps both and only
// refreshes the presentation.
void assign_clip_to_active_scene_cell_from_path(shell::IcedShell& shell, SlotIndex index,
                                                LayerIndex layer, const fs::path& path,
                                                const PreviewInputs& in) {
    if (!layer.is_within(shell.model.layers.size()) || !shell.ui.active_scene.is_within() ||
        !index.is_within())
        return;
    const ClipCellRef cell{shell.ui.active_scene, index};
    ClipSlot& slot = *shell.ui.clip_scenes.slot_mut(cell);
    // Copied, not pointed to, because the setter below replaces the slot's content and the old
    // path is still needed for the notice.
    std::optional<fs::path> previous;
    if (const auto* p = slot.materialized_media_path_for_layer(layer)) previous = *p;
    const bool changed = !previous || !base::paths_equal(*previous, path);
    // The old content's badge must not stay on the overwritten cell.
    if (auto* u = shell.ui.layer(layer); u && changed && u->loaded_cell == cell)
        u->loaded_cell.reset();
    // Read only while the slot still holds its old content; after the setters it would return the
    // new reference.
    const auto existing_reference = [&]() -> std::optional<core::app::MediaReference> {
        const auto* content = slot.content_for_layer(layer);
        const auto* media = content ? content->media() : nullptr;
        return media ? media->reference : std::nullopt;
    };
    // A new file gets an absolute reference. For an unchanged path the reference already stored
    // wins, so dropping a clip on itself does not turn another kind of reference into an absolute
    // one.
    core::app::MediaReference reference = core::app::absolute_media_reference(path);
    if (!changed)
        if (auto kept = existing_reference()) reference = *kept;
    // The shared content is replaced only if this layer owns it or no media path is stored there.
    // Another layer's shared clip is left as it is.
    if (slot.shared_layer == layer || !shared_holds_media_path(slot)) {
        core::app::MediaReference shared_reference = reference;
        // The shared content may carry a different reference from the layer's own, so it keeps its
        // own when the path is unchanged.
        if (!changed && slot.shared && slot.shared->media() && slot.shared->media()->reference)
            shared_reference = *slot.shared->media()->reference;
        slot.set_shared_media_path_and_optional_reference(path, shared_reference);
        slot.shared_layer = layer;
    }
    slot.set_layer_media_path_and_optional_reference(layer, path, reference);
    // The marks described the old file. For an unchanged path they stay, so dropping a playing
    // clip on its own cell does not make it look stopped.
    if (changed) {
        auto* own = slot.layer_state_mut(layer);
        own->loaded = false;
        own->scheduled = false;
    }
    apply_cell_presentation(shell, slot, layer, path, in);
    // A path ending in a separator has no file name, and a name that is not valid UTF-8 cannot go
    // into the notice, so both become "media".
    const std::string name =
        path.filename().empty() || !base::text::is_valid_utf8(path.filename().native())
            ? std::string("media")
            : path.filename().string();
    // Columns count from one and are padded to two digits, so slot 4 reads "Col 05". Any earlier
    // path gives "Replaced", even when it is the same file.
    shell.ui.browser.report(fmt::format("{} {} \u2192 Layer {} \u00b7 Col {:02}",
                                        previous && !previous->empty() ? "Replaced" : "Assigned",
                                        name, layer.display_number(), index.get() + 1));
}

// ---- Playing a file straight onto a layer
// --------------------------------------------------------

// What the layer showed before a direct load, to put back if it fails.
struct PreviousPlayback {
    // Filled only if the layer carried a loaded badge for the model's path, so a file that was
    // merely requested is not treated as playing.
    std::optional<fs::path> path;
    std::optional<core::app::LiveInputSource> live;
    std::optional<ClipCellRef> live_cell;
    // Set together with reference_cell, so when this is true the cell has a value and may be
    // dereferenced.
    bool reference_holds_live = false;
    std::optional<ClipCellRef> reference_cell;
    // Present only if the decoder was confirmed to play the old file or live source. Without it, a
    // restore clears the video state instead.
    std::optional<values::LayerUiState> copy;
};

// The one cell marked loaded for the layer that holds this live source.
std::optional<ClipCellRef> live_cell_for_source(const values::UiState& ui, LayerIndex layer,
                                                const core::app::LiveInputSource& source) {
    // A cell counts only if it is both marked loaded for the layer and holds this very source;
    // either one alone can be out of date.
    const auto plays = [&](ClipCellRef cell) {
        const auto* slot = ui.clip_scenes.slot(cell);
        const auto* live = slot ? slot->live_source_for_layer(layer) : nullptr;
        return slot && slot->loaded_on_opt(layer).value_or(false) && live && *live == source;
    };
    // An existing record settles the matter. If the recorded cell does not play the source the
    // answer is nullopt, and the deck is not searched for a substitute.
    if (const auto& record = ui.layers[layer.get()].loaded_cell) {
        if (!record->scene.is_within() || !record->slot.is_within()) return std::nullopt;
        return plays(*record) ? record : std::nullopt;
    }
    std::optional<ClipCellRef> found;
    for (size_t s = 0; s < core::app::SCENE_COUNT; ++s)
        for (size_t i = 0; i < core::app::SLOTS_PER_SCENE; ++i) {
            const ClipCellRef cell{core::app::SceneIndex(s), SlotIndex(i)};
            if (!plays(cell)) continue;
            // Two marked cells with the same source cannot be told apart, so neither is returned.
            if (found) return std::nullopt;
            found = cell;
        }
    return found;
}

// Must run before a direct load touches the layer, since it reads the badges, record and UI state
// that the load goes on to clear. The layer has to be valid in both the model and the UI.
PreviousPlayback capture_previous_playback(const shell::IcedShell& shell, LayerIndex layer) {
    PreviousPlayback out;
    const auto& m = shell.model.layers[layer.get()];
    const auto& u = shell.ui.layers[layer.get()];
    if (m.video_path && shell::layer_has_loaded_badge_for_path(shell.ui, layer, *m.video_path))
        out.path = m.video_path;
    out.live = m.live_source;
    // The model says what was asked for and the decoder what is installed. Only when the two agree
    // is the video state worth copying.
    const bool path_installed = out.path && shell.standalone &&
                                shell.standalone->decoder_source_path_matches(layer, *out.path);
    const bool live_installed =
        out.live && shell.standalone &&
        shell::decoder_source_live_matches(*shell.standalone, layer, *out.live);
    if (out.live) {
        out.live_cell = live_cell_for_source(shell.ui, layer, *out.live);
        if (u.loaded_cell) {
            const auto* slot = shell.ui.clip_scenes.slot(*u.loaded_cell);
            const auto* live = slot ? slot->live_source_for_layer(layer) : nullptr;
            out.reference_holds_live = live && *live == *out.live;
            out.reference_cell = u.loaded_cell;
        }
    }
    if (path_installed || live_installed) out.copy = u;
    return out;
}

// Falls back to clearing when no copy was taken, so the layer does not go on showing details of a
// source that was never confirmed.
void restore_video_state(values::LayerUiState& u, const PreviousPlayback& previous) {
    if (previous.copy)
        values::video_sync::restore_runtime_video_ui_state_from(u, *previous.copy);
    else
        values::video_sync::clear_runtime_video_ui_state(u);
}

// Tries the strongest evidence first: a file still in the decoder, then a live source still in the
// decoder, then a live source that only the model still holds. If none of them fits, the video
// state is cleared.
void restore_after_failed_direct_load(shell::IcedShell& shell, LayerIndex layer,
                                      const PreviousPlayback& previous) {
    auto& u = shell.ui.layers[layer.get()];
    const auto& m = shell.model.layers[layer.get()];
    // Checked again after the failure, because the attempted load may have changed the decoder or
    // the model since the capture.
    if (previous.path && shell.standalone &&
        shell.standalone->decoder_source_path_matches(layer, *previous.path) && m.video_path &&
        base::paths_equal(*m.video_path, *previous.path)) {
        // The label already names the file that was just tried. It is kept over the restored
        // state, so it still says which file was asked for.
        const std::string shown = u.source_label;
        shell::restore_layer_loaded_badges_for_path(shell.ui, layer, *previous.path);
        restore_video_state(u, previous);
        u.source_label = shown;
        return;
    }
    if (previous.live && shell.standalone &&
        shell::decoder_source_live_matches(*shell.standalone, layer, *previous.live)) {
        if (previous.live_cell)
            shell::restore_loaded_cell_badge(shell.ui, layer, previous.live_cell);
        restore_video_state(u, previous);
        return;
    }
    // The live source is still wanted but the decoder does not show it, so its cell is recorded as
    // a pending origin and gets no loaded badge.
    if (previous.live && previous.reference_holds_live && m.live_source &&
        *m.live_source == *previous.live) {
        shell::record_pending_clip_slot_origin_cell(shell.ui, layer, *previous.reference_cell);
        return;
    }
    values::video_sync::clear_runtime_video_ui_state(u);
}

// Returns the fault text, or nullopt when the load may start. The checks run from existence to
// file type to media support to size, so the first reason found is the one shown. A stream URI is
// normally refused as not found, because the path must exist on disk.
std::optional<std::string> preflight_standalone_direct_load(const fs::path& path) {
    const std::string shown = core::app::path_display(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fmt::format("Load failed: {} not found", shown);
    if (!S_ISREG(st.st_mode)) return fmt::format("Load failed: {} is not a file", shown);
    if (!runtime::standalone_supports_media(path))
        return fmt::format("Load failed: unsupported media {}", shown);
    // Nothing can be decoded from an empty file: refused here, it never
    // reaches the bank as a cell that waits for a picture forever.
    if (st.st_size == 0) return fmt::format("Load failed: {} is empty", shown);
    return std::nullopt;
}

// The slot of the active bank that alone holds the path for the layer.
std::optional<SlotIndex> active_clip_slot_index_for_layer_path(const values::UiState& ui,
                                                               LayerIndex layer,
                                                               const fs::path& path) {
    const auto* bank = ui.clip_scenes.scene(ui.active_scene);
    if (!bank) return std::nullopt;
    std::optional<SlotIndex> found;
    for (size_t i = 0; i < core::app::SLOTS_PER_SCENE; ++i) {
        const auto* p = bank->slots()[i].materialized_media_path_for_layer(layer);
        if (!p || !base::paths_equal(*p, path)) continue;
        // A second match ends the search with nullopt. With the clip in slots 1 and 4, choosing
        // the first would badge a cell the operator may not have meant.
        if (found) return std::nullopt;
        found = SlotIndex(i);
    }
    return found;
}

// Loads a file onto a layer and then banks it as a cell. The old state is captured first, and both
// failure paths set a fault and hand over to restore_after_failed_direct_load, so a file that did
// not start is never banked.
void play_file_on_layer(shell::IcedShell& shell, LayerIndex layer, const fs::path& path) {
    // The model and the UI keep separate layer lists, and both are indexed below without further
    // checks.
    if (!layer.is_within(shell.model.layers.size()) || !layer.is_within(shell.ui.layers.size()) ||
        !shell.standalone)
        return;
    const PreviousPlayback previous = capture_previous_playback(shell, layer);
    {
        auto& u = shell.ui.layers[layer.get()];
        u.source_label = core::app::path_display(path);
        u.clear_loading_work();
        u.clear_latched();
    }
    if (auto fault = preflight_standalone_direct_load(path)) {
        auto& u = shell.ui.layers[layer.get()];
        // Takes the layer's marks off the whole deck; the restore that follows puts back only what
        // the decoder still proves.
        core::app::clear_layer_clip_statuses(shell.ui.clip_scenes, layer);
        u.clear_loading_work();
        values::video_sync::clear_runtime_video_ui_state(u);
        u.video_status.fault = *fault;
        VLOG_WARN(LIBRARY_LOG_TARGET, "Direct media load preflight failed for layer {}: {}",
                  layer.display_number(), *fault);
        return restore_after_failed_direct_load(shell, layer, previous);
    }
    // Success has two forms: Installed means the decoder is in place, Pending that a worker is
    // still opening the file. The badge handling at the end depends on which it was.
    auto loaded = shell.standalone->load_media_for_layer(
        layer, path, std::nullopt, runtime::MediaOpenKind::plain(), shell.model, shell.ui);
    if (!loaded) {
        VLOG_WARN(LIBRARY_LOG_TARGET, "Direct media load failed for layer {}: {} ({})",
                  layer.display_number(), path.string(), loaded.error());
        auto& u = shell.ui.layers[layer.get()];
        u.clear_loading_work();
        u.video_status.fault = fmt::format("Load failed: {}", loaded.error());
        return restore_after_failed_direct_load(shell, layer, previous);
    }
    // Only a started load goes into the bank.
    const PreviewInputs in = preview_inputs_for(shell, path, false);
    add_clip_to_layer_bank_from_path(shell, layer, path, in);
    if (in.deferred) shell.ui.browser.report(std::string(PREVIEW_DEFERRED));
    // Looked up after the insert, so a newly banked clip is found too. Nothing is found when the
    // bank was full or the clip sits in two of its cells.
    const auto slot = shell.ui.active_scene.is_within()
                          ? active_clip_slot_index_for_layer_path(shell.ui, layer, path)
                          : std::nullopt;
    if (!slot) {
        // A clip in two cells of the bank is badged in neither.
        if (*loaded == runtime::DecoderLoadOutcome::Installed)
            shell::restore_layer_loaded_badges_for_path(shell.ui, layer, path);
        return;
    }
    const ClipCellRef cell{shell.ui.active_scene, *slot};
    // The cell is remembered as the origin of the open but not marked, because the layer may still
    // show its previous source until the decoder arrives.
    if (*loaded == runtime::DecoderLoadOutcome::Pending) {
        shell.standalone->record_pending_decoder_open_origin_cell(layer, cell);
        return;
    }
    // The clearing has to come first, as it covers the layer's marks on every cell and would wipe
    // the new one if the order were turned round.
    core::app::clear_layer_clip_statuses(shell.ui.clip_scenes, layer);
    shell::mark_immediate_clip_slot_loaded(shell.ui, layer, cell);
}

}  // namespace

// Returns true for every action type it knows, even when the request was refused with a notice or
// ignored for a bad index. False means only that the action is of some other type.
bool apply_library_route(shell::IcedShell& shell, const core::app::AppAction& a) {
    // A cell that got media waits for its picture: the next media update
    // serves it from the thumbnail cache or starts a batch for it.
    shell.library.thumbnails.deferred_clip_cells = true;
    const bool handled = std::visit(
        base::Overloaded{
            [&](const action::LoadVideo& m) {
                play_file_on_layer(shell, m.layer, m.path);
                return true;
            },
            [&](const action::AssignClipToCell& m) {
                // Refused before anything is written, so an unsupported drop leaves the cell as it
                // was. LoadVideo has no such check here because its own preflight covers it.
                if (!runtime::standalone_supports_media(m.path)) {
                    shell.ui.browser.report(
                        fmt::format("Drop failed: unsupported media type for {}",
                                    core::app::path_display(m.path)));
                    return true;
                }
                const PreviewInputs in = preview_inputs_for(shell, m.path, true);
                assign_clip_to_active_scene_cell_from_path(shell, m.slot, m.layer, m.path, in);
                // Reported after the assignment, so it takes the place of the "Assigned" notice
                // and the operator learns why the cell has no picture.
                if (in.deferred) shell.ui.browser.report(std::string(PREVIEW_DEFERRED));
                return true;
            },
            [&](const action::AssignLiveInputToCell& m) {
                assign_live_input_to_active_scene_cell(shell, m.slot, m.layer, m.source);
                return true;
            },
            [&](const action::AddClipToLayerBank& m) {
                if (!runtime::standalone_supports_media(m.path)) {
                    shell.ui.browser.report(fmt::format("Add failed: unsupported media type for {}",
                                                        core::app::path_display(m.path)));
                    return true;
                }
                // Passing true asks for a first-frame probe when the file is a local video, which
                // gives the new cell a size before its thumbnail is ready.
                const PreviewInputs in = preview_inputs_for(shell, m.path, true);
                add_clip_to_layer_bank_from_path(shell, m.layer, m.path, in);
                if (in.deferred) shell.ui.browser.report(std::string(PREVIEW_DEFERRED));
                return true;
            },
            [&](const action::AddLiveInputToLayerBank& m) {
                add_live_input_to_active_scene(shell, m.layer, m.source);
                return true;
            },
            [](const auto&) { return false; }},
        a);
    // A placed cell may show its picture at once.
    if (handled) shell.sync_runtime_images();
    return handled;
}

bool apply_snapshot_route(shell::IcedShell& shell, const core::app::AppAction& a) {
    return shell::apply_preview_snapshot_classified_action(shell, a);
}

// The selection plan: which scene, layer, display and modes the deck shows.
bool apply_selection_route(shell::IcedShell& shell, const core::app::AppAction& a) {
    // Actions that are not selections produce no plan and give false. Otherwise the answer comes
    // from applying the plan to the model and the UI state.
    const auto plan = build_preview_selection_runtime_plan(a);
    return plan && apply_selection_preview_runtime_plan(*plan, shell.model, shell.ui);
}

}  // namespace vantrel::ui::actions
