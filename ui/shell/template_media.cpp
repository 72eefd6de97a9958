/*
 * Carries template opens, saves and missing-media relinks from the operator's action to the
 * worker's answer, and handles picked and dropped paths. An action queues a request with a token
 * and keeps a pending record; take_tasks hands the requests out, and the completion functions
 * accept an answer only if it matches the record. Because the show goes on changing in between, a
 * scan also records what the cells held at the start, and its answer is dropped if they differ.
 * Relinks and opens are refused while the output is enabled, both when asked for and when the
 * answer arrives.
 */
#include "ui/shell/template_media.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/overloaded.h"
#include "base/text_checks.h"
#include "core/app/clip_status.h"
#include "core/app/media_formats.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/loaded_badges.h"
#include "ui/shell/preset_relink.h"
#include "ui/shell/shell.h"
#include "ui/shell/template_apply.h"

namespace vantrel::ui::shell {

namespace fs = std::filesystem;
namespace app = core::app;
namespace action = core::app::action;
using base::LayerIndex;
using K = PendingMissingMediaScanKind::Kind;

// Stands in as the error when a template load completes without a loaded template.
inline constexpr std::string_view WORKER_ENDED_WITHOUT_RESULT =
    "An off-executor worker ended without a result; settling its request as failed";

// ---- Identities -----------------------------------------------------------------------------

bool ClipCellPickerSourceIdentity::operator==(const ClipCellPickerSourceIdentity& o) const {
    return layer == o.layer && scene == o.scene && slot == o.slot && sequence == o.sequence &&
           source == o.source;
}

// Lists the files a scan has to check for this cell. An absolute path from the media's reference
// wins over its plain path, and a cell that is neither media nor a sequence gives an empty list.
std::vector<fs::path> ClipCellPickerSourceIdentity::filesystem_probe_paths() const {
    std::vector<fs::path> out;
    if (const auto* media = std::get_if<app::ClipCellSourceIdentityMedia>(&source)) {
        const fs::path* abs = media->reference ? app::absolute_path_of(*media->reference) : nullptr;
        if (abs)
            out.push_back(*abs);
        else if (media->path)
            out.push_back(*media->path);
    }
    if (sequence)
        for (size_t i = 1; i < sequence->clips().size(); ++i)
            out.push_back(sequence->clips()[i].path);
    return out;
}

namespace {

// Gives nothing when the slot has no content for this layer. The sequence is taken from media
// content and is null for other kinds.
std::optional<ClipCellPickerSourceIdentity> identity_of(const app::ClipSlot& slot, LayerIndex layer,
                                                        app::SceneIndex scene,
                                                        app::SlotIndex index) {
    const app::ClipCellContent* content = slot.content_for_layer(layer);
    if (!content) return std::nullopt;
    const app::ClipCellMedia* media = content->media();
    return ClipCellPickerSourceIdentity{content->source_identity(), layer, scene, index,
                                        media ? media->sequence : nullptr};
}

// Order counts in this comparison. It works because both lists come from
// missing_media_picker_source_identity, which walks scene, slot and layer in the same order each
// time.
bool identities_equal(const std::vector<ClipCellPickerSourceIdentity>& a,
                      const std::vector<ClipCellPickerSourceIdentity>& b) {
    return a == b;
}

}  // namespace

// Takes a picture of the whole grid for later comparison. Empty cells leave no entry, but each
// entry carries its own layer, scene and slot, so a clip moved to another cell still makes the
// lists differ.
std::vector<ClipCellPickerSourceIdentity> missing_media_picker_source_identity(
    const values::UiState& ui) {
    std::vector<ClipCellPickerSourceIdentity> out;
    for (size_t s = 0; s < app::SCENE_COUNT; ++s)
        for (size_t i = 0; i < app::SLOTS_PER_SCENE; ++i) {
            const app::ClipSlot* slot =
                ui.clip_scenes.slot({app::SceneIndex(s), app::SlotIndex(i)});
            // The slot test sits in the loop condition, so a null slot is skipped without reading
            // it.
            for (size_t l = 0; slot && l < ui.layers.size(); ++l)
                if (auto id =
                        identity_of(*slot, LayerIndex(l), app::SceneIndex(s), app::SlotIndex(i)))
                    out.push_back(std::move(*id));
        }
    return out;
}

// A slot that does not exist and a cell without content for the layer both give nullopt, so two
// empty readings compare equal.
std::optional<ClipCellPickerSourceIdentity> clip_cell_picker_source_identity(
    const app::ClipScenes& grid, LayerIndex layer, app::SceneIndex scene, app::SlotIndex slot) {
    const app::ClipSlot* s = grid.slot({scene, slot});
    if (!s) return std::nullopt;
    return identity_of(*s, layer, scene, slot);
}

// ---- Pickers ---------------------------------------------------------------------------------

NativePickerRequest native_picker_request(NativePickerRequest::Kind kind, uint64_t id) {
    using PK = NativePickerRequest::Kind;
    NativePickerRequest r{kind, id};
    // Each case sets just what departs from the defaults. The relink picker needs a title alone:
    // it picks an existing file, with no filter.
    switch (kind) {
        case PK::BrowserDirectory:
            r.title = "Select media browser folder";
            r.choose_folder = true;
            break;
        case PK::MissingMediaFolder:
            r.title = "Locate folder containing missing media";
            r.choose_folder = true;
            break;
        case PK::TemplateOpen:
            r.title = "Open template";
            r.filters = {"Vantrel template (*.json)", "All files (*)"};
            break;
        case PK::TemplateSaveAs:
            r.title = "Save template as";
            r.save = true;
            r.filters = {"Vantrel template (*.json)"};
            r.suggested_name = "Untitled.json";
            break;
        case PK::ClipSlotRelink:
            r.title = "Relink missing media file";
            break;
    }
    return r;
}

// Wraps the picked path in the message that belongs to the kind of picker. The path may be empty
// and is passed on as it is, and the request's id goes with it so that the answer can be matched
// to its request.
values::IcedMessage native_picker_answer(const NativePickerRequest& request,
                                         std::optional<fs::path> path) {
    using PK = NativePickerRequest::Kind;
    switch (request.kind) {
        case PK::BrowserDirectory:
            return values::message::BrowserDirectoryPicked{std::move(path), request.id};
        case PK::MissingMediaFolder:
            return values::message::MissingMediaFolderPicked{std::move(path), request.id};
        case PK::TemplateOpen:
            return values::message::TemplateOpenPicked{std::move(path), request.id};
        case PK::TemplateSaveAs:
            return values::message::TemplateSaveAsPicked{std::move(path), request.id};
        case PK::ClipSlotRelink:
            // A request that was given no cell answers with a default ClipCellTarget.
            return values::message::ClipSlotRelinkFilePicked{
                std::move(path), request.id, request.cell.value_or(values::ClipCellTarget{})};
    }
    // The cases above all return, so this is reached only with a kind that none of them names.
    return values::message::TemplateOpenPicked{std::move(path), request.id};
}

NativePickerRequest begin_native_picker(IcedShell& shell, NativePickerRequest::Kind kind,
                                        std::optional<values::ClipCellTarget> cell) {
    auto& t = shell.templates;
    // The counter stops at its largest value instead of wrapping to 0, so a low id from an earlier
    // request does not come round again.
    if (t.picker_ids != UINT64_MAX) ++t.picker_ids;
    NativePickerRequest request = native_picker_request(kind, t.picker_ids);
    request.cell = cell;
    // The cells' identities are taken as the picker opens, so the pending record describes the
    // grid the operator was looking at.
    t.picker.arm(PendingNativePicker{request, missing_media_picker_source_identity(shell.ui)});
    return request;
}

// Both the id and the kind must match; an answer to another picker does not take the pending
// record.
std::optional<PendingNativePicker> take_native_picker_request(IcedShell& shell, uint64_t id,
                                                              NativePickerRequest::Kind kind) {
    return shell.templates.picker.take_if(
        [&](const PendingNativePicker& p) { return p.request.id == id && p.request.kind == kind; });
}

// ---- Tasks ------------------------------------------------------------------------------------

std::vector<TemplateMediaTask> TemplateMediaState::take_tasks() {
    std::vector<TemplateMediaTask> out = std::move(tasks);
    // A moved-from vector is valid but its contents are unspecified, so clear makes sure that no
    // task is handed out twice.
    tasks.clear();
    // At most one save is started by each call, and it goes behind the tasks already queued.
    if (auto write = saves.start_next()) out.emplace_back(std::move(*write));
    return out;
}

// Gathers on the calling thread everything the worker will need: the paths to probe, the mode and
// a token. The pending record keeps the identities and the kind, against which
// apply_missing_media_scan_completed checks the answer.
void begin_missing_media_scan(IcedShell& shell, const fs::path& folder,
                              PendingMissingMediaScanKind kind) {
    auto& t = shell.templates;
    // A new folder or clip-slot relink ends the review on screen. The other two kinds act on that
    // review, and their completion requires it to be unchanged, so it must stay.
    if (kind.kind == K::Folder || kind.kind == K::ClipSlot) shell.ui.preset.retire_review();
    auto identities = missing_media_picker_source_identity(shell.ui);
    std::vector<fs::path> probe;
    for (const auto& id : identities)
        for (auto& p : id.filesystem_probe_paths()) probe.push_back(std::move(p));
    for (auto& p : app::layer_media_paths(shell.model.layers)) probe.push_back(std::move(p));
    if (kind.kind == K::AmbiguousCandidate) probe.push_back(kind.file);
    // The review's replacements are probed again, since a file found by the earlier scan may have
    // gone by the time the operator confirms.
    if (kind.kind == K::Confirm && kind.review)
        for (const auto& m : kind.review->prepared_matches) probe.push_back(m.replacement_path);
    // Several cells and layers can name the same file; after this each path is probed once.
    app::sort_and_dedup_paths(probe);

    app::MissingMediaScanMode mode;
    switch (kind.kind) {
        case K::Folder:
            mode.kind = app::MissingMediaScanMode::Kind::Folder;
            break;
        case K::ClipSlot:
            mode.kind = app::MissingMediaScanMode::Kind::ClipSlot;
            // An empty cell has no target, and slot_paths then stays at its default.
            if (kind.target) mode.slot_paths = kind.target->filesystem_probe_paths();
            mode.selected_file = kind.file;
            break;
        case K::AmbiguousCandidate:
            mode.kind = app::MissingMediaScanMode::Kind::VerifyPaths;
            break;
        case K::Confirm:
            // A review with prepared matches needs just those paths verified; without any, the
            // folder is scanned afresh.
            mode.kind = kind.review && !kind.review->prepared_matches.empty()
                            ? app::MissingMediaScanMode::Kind::VerifyPaths
                            : app::MissingMediaScanMode::Kind::Folder;
            break;
    }
    // The identities and the kind are moved into the pending record here, so the mode and the
    // probe list, which read the kind, have to be finished before this.
    const uint64_t token =
        t.missing_scan.issue_saturating(t.missing_scan_tokens, [&](uint64_t tok) {
            return PendingMissingMediaScan{folder, std::move(identities), std::move(kind), tok};
        });
    // Stored before the request is queued, so latest_scan already names this token when the task
    // is taken.
    t.latest_scan->store(token);
    t.tasks.emplace_back(MissingMediaScanRequest{folder, std::move(probe), std::move(mode), token});
}

// Only records and queues the open; nothing of the show changes until
// apply_template_load_completed. The path and the token together identify the answer.
void begin_template_open(IcedShell& shell, const fs::path& path) {
    auto& t = shell.templates;
    const uint64_t token =
        t.template_open.issue_saturating(t.template_open_tokens, [&](uint64_t tok) {
            return PendingTemplateOpen{path, tok};
        });
    t.tasks.emplace_back(TemplateLoadRequest{path, token, shell.sample_media});
}

// ---- The action dispatch ----------------------------------------------------------------------

namespace {

void request_save(IcedShell& shell, std::optional<fs::path> save_as) {
    auto& t = shell.templates;
    // The mark is read and cleared only by a Save As, so it counts for one write. A plain Save
    // leaves it alone and passes false.
    const bool no_replace = save_as && std::exchange(t.next_save_as_no_replace, false);
    const fs::path target = save_as ? *save_as : t.saves.save_target(shell.ui.preset.path_input);
    const std::string pending = runtime::template_save_pending_status(target);
    // Captured at the moment of the request, so edits made while the write is under way are not
    // part of this save.
    core::preset::Preset show = capture_show_preset(shell);
    // Derived before the show is moved into the request below.
    auto edited = show_as_edited(show.wire());
    if (!t.saves.request(std::move(show), target, save_as.has_value(), no_replace)) {
        shell.ui.preset.report("Save unavailable: exit in progress");
        return;
    }
    // Kept only once the request is accepted. It becomes saved_show when the write succeeds, not
    // now, so a failed write does not make the show count as saved.
    t.saving_show = std::move(edited);
    shell.ui.preset.report(pending);
}

// Returns true when the relink is refused, with the status already reported; the caller then just
// returns.
bool relink_refused_while_live(IcedShell& shell) {
    if (!shell.ui.output.enabled) return false;
    shell.ui.preset.report(std::string(app::MISSING_MEDIA_RELINK_LIVE_OUTPUT_SKIP_STATUS));
    return true;
}

}  // namespace

bool apply_preview_snapshot_classified_action(IcedShell& shell, const app::AppAction& a) {
    auto& preset = shell.ui.preset;
    const auto scanning = [&](const fs::path& folder) {
        preset.report(app::missing_media_relink_scan_pending_status(folder));
    };
    // Actions without a handler here fall to the generic lambda at the end and do nothing.
    std::visit(
        base::Overloaded{[&](const action::SavePreset&) { request_save(shell, std::nullopt); },
                         [&](const action::SavePresetAs& m) { request_save(shell, m.path); },
                         [&](const action::LoadPresetFrom& m) {
                             // Refused before any work is queued. apply_loaded_template asks
                             // again, since the output can go live during the load.
                             if (shell.ui.output.enabled)
                                 return preset.report(std::string(LOAD_SKIPPED_OUTPUT_LIVE_STATUS));
                             begin_template_open(shell, m.path);
                         },
                         [&](const action::RelinkMissingMediaInFolder& m) {
                             if (relink_refused_while_live(shell)) return;
                             preset.retire_review();
                             scanning(m.folder);
                             begin_missing_media_scan(shell, m.folder, {K::Folder});
                         },
                         [&](const action::RelinkClipSlotMedia& m) {
                             if (relink_refused_while_live(shell)) return;
                             const fs::path folder = app::parent_folder_or_self(m.new_path);
                             scanning(folder);
                             PendingMissingMediaScanKind kind{K::ClipSlot};
                             // The identity of the cell is recorded now; if the cell holds
                             // something else when the scan ends, the answer is dropped instead of
                             // relinking the wrong clip.
                             kind.target = clip_cell_picker_source_identity(
                                 shell.ui.clip_scenes, m.layer, m.scene, m.slot);
                             kind.cell = values::ClipCellTarget{m.layer, m.scene, m.slot};
                             kind.file = m.new_path;
                             begin_missing_media_scan(shell, folder, std::move(kind));
                         },
                         [&](const action::ConfirmMissingMediaRelink&) {
                             if (relink_refused_while_live(shell)) return;
                             if (!preset.review())
                                 return preset.report("No pending missing media relink to apply");
                             const fs::path folder = preset.review()->folder;
                             scanning(folder);
                             PendingMissingMediaScanKind kind{K::Confirm};
                             // The review travels with the scan, so its completion can tell
                             // whether the operator is still looking at the same one.
                             kind.review = preset.review();
                             begin_missing_media_scan(shell, folder, std::move(kind));
                         },
                         [&](const action::CancelMissingMediaRelink&) { preset.cancel_relink(); },
                         [&](const action::ApplyAmbiguousBulkRelinkCandidate& m) {
                             if (relink_refused_while_live(shell)) return;
                             // The candidate must still be listed in the current review. A choice
                             // from a review that has been replaced or cancelled is reported and
                             // ignored.
                             if (!preset.review() ||
                                 !pending_relink_review_contains_ambiguous_candidate(
                                     preset.review()->ambiguous, m.old_path, m.new_path))
                                 return preset.report(
                                     "Ambiguous relink apply ignored: candidate is no longer in "
                                     "current pending review");
                             const fs::path folder = app::parent_folder_or_self(m.new_path);
                             scanning(folder);
                             PendingMissingMediaScanKind kind{K::AmbiguousCandidate};
                             kind.review = preset.review();
                             kind.file = m.new_path;
                             kind.missing_path = m.old_path;
                             begin_missing_media_scan(shell, folder, std::move(kind));
                         },
                         [&](const action::SetMediaBrowserDirectory& m) {
                             shell.ui.browser.directory_input = m.directory;
                         },
                         [&](const action::RefreshMediaBrowser& m) {
                             begin_media_browser_scan(shell, m.directory);
                         },
                         [&](const action::SetBpmInput& m) { shell.ui.bpm_input = m.value; },
                         [](const auto&) {}},
        a);
    return false;
}

// ---- Answers -----------------------------------------------------------------------------------

void apply_missing_media_scan_failure(values::PresetState& preset, K kind, const fs::path& folder,
                                      std::string_view error) {
    // A failed folder or clip-slot relink also retires the review. A failed confirm or candidate
    // check leaves it in place, as the operator's choice still stands.
    switch (kind) {
        case K::Folder:
            preset.retire_review();
            return preset.report_failure(
                app::missing_media_candidate_scan_failed_status(folder, error));
        case K::ClipSlot:
            preset.retire_review();
            return preset.report_failure(
                fmt::format("Relink failed before filesystem verification: {}", error));
        case K::AmbiguousCandidate:
            return preset.report_failure(
                fmt::format("Ambiguous relink failed before filesystem verification: {}", error));
        case K::Confirm:
            return preset.report_failure(
                fmt::format("Could not verify pending missing media relink: {}", error));
    }
}

namespace {

// Brings the views up to date after an answer has changed the state; the lazy snapshots are
// refreshed after the rebuild they follow.
void rebuild(IcedShell& shell) {
    shell.rebuild_from_runtime_at(shell.display_dt, shell_now(shell));
    shell.refresh_lazy_view_snapshots();
}

}  // namespace

// Used when the output went live between the request and its answer. Text focus is dropped, the
// reason is reported, and the show's media stay untouched.
void apply_live_output_missing_media_picker_skip(IcedShell& shell) {
    shell.interaction.text_focus = {};
    shell.ui.preset.report(std::string(app::MISSING_MEDIA_RELINK_LIVE_OUTPUT_SKIP_STATUS));
    rebuild(shell);
}

void apply_live_output_template_open_skip(IcedShell& shell) {
    shell.interaction.text_focus = {};
    shell.ui.preset.report(std::string(LOAD_SKIPPED_OUTPUT_LIVE_STATUS));
    rebuild(shell);
}

// Applies a scan only if nothing it relied on has moved. Token and folder, the grid's identities,
// the target cell and the review are checked in turn, and a mismatch ends quietly without a
// status. The pending record is taken first, so an answer dropped by a later check cannot be
// applied afterwards.
void apply_missing_media_scan_completed(IcedShell& shell,
                                        const values::message::MissingMediaScanCompleted& done) {
    auto pending = shell.templates.missing_scan.take_if(
        values::scan_completion_matches(done.folder, done.token));
    if (!pending) return;
    // A single changed cell anywhere in the grid is enough to drop the answer, because the probed
    // paths were gathered from all of them.
    if (!identities_equal(missing_media_picker_source_identity(shell.ui), pending->identities))
        return;
    const auto& kind = pending->kind;
    if (kind.kind == K::ClipSlot &&
        clip_cell_picker_source_identity(shell.ui.clip_scenes, kind.cell.layer, kind.cell.scene,
                                         kind.cell.slot) != kind.target)
        return;
    // Covers a review that was cancelled, retired or replaced while the files were being verified.
    if ((kind.kind == K::Confirm || kind.kind == K::AmbiguousCandidate) &&
        shell.ui.preset.review() != kind.review)
        return;
    if (shell.ui.output.enabled) return apply_live_output_missing_media_picker_skip(shell);
    // The answer shows where the operator can act on it: a folder relink (or
    // an open dialog) brings up Locate Missing Media with the review.
    if (kind.kind == K::Folder || shell.menu.dialog_is(values::IcedMenuDialog::Kind::MissingMedia))
        shell.apply_menu_interaction(
            values::menu_interaction::OpenDialog{
                values::IcedMenuDialog::of(values::IcedMenuDialog::Kind::MissingMedia)},
            base::Instant::now());
    // The result is either an error text or the prepared scan. The error branch returns, so the
    // get below finds the scan.
    if (const auto* error = std::get_if<std::string>(&done.result)) {
        apply_missing_media_scan_failure(shell.ui.preset, kind.kind, pending->folder, *error);
        return rebuild(shell);
    }
    const auto& scan = std::get<std::shared_ptr<const app::PreparedMissingMediaScan>>(done.result);
    MissingMediaRelinkAction act;
    // Turns the pending kind into the relink action. Folder, cell and file come from the pending
    // record, not from the answer.
    switch (kind.kind) {
        case K::Folder:
            act.kind = MissingMediaRelinkAction::Kind::RelinkInFolder;
            act.folder = pending->folder;
            break;
        case K::ClipSlot:
            act.kind = MissingMediaRelinkAction::Kind::RelinkClipSlot;
            act.scene = kind.cell.scene;
            act.slot = kind.cell.slot;
            act.layer = kind.cell.layer;
            act.file = kind.file;
            break;
        case K::AmbiguousCandidate:
            act.kind = MissingMediaRelinkAction::Kind::ApplyAmbiguousCandidate;
            act.missing_path = kind.missing_path;
            act.file = kind.file;
            break;
        case K::Confirm:
            act.kind = MissingMediaRelinkAction::Kind::Confirm;
            break;
    }
    // A null scan is replaced by an empty one, so the relink still runs and settles the request.
    apply_prepared_missing_media_relink_snapshot_action(
        std::move(act), shell.ui, shell.model.layers,
        scan ? *scan : app::PreparedMissingMediaScan{});
    (void)request_changed_clip_cell_thumbnails(shell);
    rebuild(shell);
}

bool apply_template_load_completed(IcedShell& shell,
                                   const values::message::TemplateLoadCompleted& done) {
    // An answer to an open that a newer one has replaced does not match and changes nothing, not
    // even the views.
    if (!shell.templates.template_open.take_if(
            values::scan_completion_matches(done.path, done.token)))
        return false;
    // When the worker ended without a result, this failed load takes its place. The request then
    // goes down the ordinary failure path and the operator gets a status instead of waiting.
    LoadedTemplate lost;
    lost.path = done.path;
    lost.preset = std::unexpected(base::Error(std::string(WORKER_ENDED_WITHOUT_RESULT)));
    const bool opened =
        apply_loaded_template(shell, done.loaded ? LoadedTemplate(*done.loaded) : std::move(lost));
    // Rebuilt after a refusal or failure too, since the status line has changed.
    rebuild(shell);
    return opened;
}

bool apply_template_save_completed(IcedShell& shell,
                                   const values::message::TemplateSaveCompleted& done) {
    runtime::TemplateSaveOutcome outcome{done.error, done.already_exists};
    auto completion = shell.templates.saves.complete(done.token, outcome);
    // A token that the saves do not recognise is ignored, with no status and no rebuild.
    if (!completion) return false;
    auto& preset = shell.ui.preset;
    if (!done.error) {
        preset.saved(completion->path, completion->adopted);
        shell.templates.unsaved_failure.reset();
        shell.templates.restored_unsaved = false;
        // Waits for the saves to be idle, as saving_show holds the latest request. If a second
        // save is asked for while the first is written, the first completion leaves saved_show
        // alone, and the last one moves the second show into it.
        if (shell.templates.saves.is_idle() && shell.templates.saving_show)
            shell.templates.saved_show = std::exchange(shell.templates.saving_show, std::nullopt);
        // "Session kept … save it": it is saved.
        if (shell.chrome.recovery.kept_at_exit)
            shell.chrome.recovery.restored_notice_pending = false;
    } else {
        // A write refused because the file exists gets its own text, which tells the operator how
        // to overwrite it.
        if (done.already_exists)
            preset.report_failure(
                fmt::format("Save skipped: {} already exists; choose that file in Save Template As "
                            "to overwrite it",
                            app::path_display(completion->path)));
        else
            preset.report_failure(fmt::format("Save failed: {}", *done.error), done.cause);
        // Error and cause are joined as "error: cause", or the error stands alone. The text stays
        // until a save succeeds or another template is opened.
        shell.templates.unsaved_failure =
            done.cause ? fmt::format("{}: {}", *done.error, *done.cause) : *done.error;
    }
    rebuild(shell);
    return true;
}

// With the output enabled a picked file is refused at once and no message follows. Otherwise the
// browse message comes first and the load action, if a file was picked, comes after it.
CycleMessages apply_template_open_browse_result(IcedShell& shell,
                                                const std::optional<fs::path>& picked) {
    if (picked && shell.ui.output.enabled) {
        apply_live_output_template_open_skip(shell);
        return {};
    }
    CycleMessages out;
    out.emplace_back(values::message::BrowseTemplateOpen{});
    if (picked) out.emplace_back(values::message::Dispatch{action::LoadPresetFrom{*picked}});
    return out;
}

// Makes sure the name ends in .json, whatever its case. "show.JSON" is kept, "show" becomes
// "show.json", and "show.v2" becomes "show.v2.json", because another extension is added to and not
// replaced.
fs::path normalize_template_save_path(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // A dot at the very start marks a hidden file, not an extension, so such a name does not count
    // as having one.
    if (dot != std::string::npos && dot != 0) {
        if (base::text::ascii_lower(name.substr(dot + 1)) == "json") return path;
    }
    fs::path out = path;
    out.replace_filename(name + ".json");
    return out;
}

CycleMessages apply_template_save_as_browse_result(IcedShell& shell,
                                                   const std::optional<fs::path>& picked) {
    CycleMessages out;
    out.emplace_back(values::message::BrowseTemplateSaveAs{});
    // With nothing picked no save is dispatched, and the no-replace mark keeps its value.
    if (!picked) return out;
    const fs::path target = normalize_template_save_path(*picked);
    // The dialog asked about replacing only the name typed; a completed name
    // is written only where nothing exists yet, checked by the write itself.
    // The save the next message asks for takes the mark.
    shell.templates.next_save_as_no_replace = !base::paths_equal(target, *picked);
    out.emplace_back(values::message::Dispatch{action::SavePresetAs{target}});
    return out;
}

// ---- Drops
// ------------------------------------------------------------------------------------------

std::optional<app::SlotIndex> next_open_drop_slot_for_layer(const values::UiState& ui,
                                                            LayerIndex layer) {
    // Searches the active scene alone, from the first slot up. A scene without a bank, or one with
    // every slot taken for this layer, gives nullopt.
    const app::ClipBank* bank = ui.clip_scenes.scene(ui.active_scene);
    if (!bank) return std::nullopt;
    for (size_t i = 0; i < app::SLOTS_PER_SCENE; ++i) {
        const app::ClipSlot& slot = bank->slots()[i];
        const app::ClipCellContent* content = slot.content_for_layer(layer);
        // A live input is no media file: the clip takes its place. Only a
        // cell naming a file (a clip, a sequence's first clip) is passed over.
        if (!content || content->is_live()) return app::SlotIndex(i);
        // Content that resolves to no path also counts as open, so the drop may take its place.
        if (!slot.resolved_path_for_layer(layer, {})) return app::SlotIndex(i);
    }
    return std::nullopt;
}

namespace {

// The layer's model names a file and its decoder plays it.
bool retained_layer_has_live_decoder(const IcedShell& shell, LayerIndex layer) {
    const auto* m = shell.model.layer(layer);
    // Each link is needed: the layer exists, it names a file, there is a standalone runtime, and
    // its decoder plays that very file.
    return m && m->video_path && shell.standalone &&
           shell.standalone->decoder_source_path_matches(layer, *m->video_path);
}

// A file nobody can play was dropped: the layer says so, and what it showed
// stays only when its decoder still plays it.
void apply_unsupported_drop_to_selected_layer(IcedShell& shell, LayerIndex layer) {
    auto* u = shell.ui.layer(layer);
    if (!u) return;
    // Decided once, before anything is cleared, so both uses below agree.
    const bool keeps_media = retained_layer_has_live_decoder(shell, layer);
    if (!keeps_media) {
        app::clear_layer_clip_statuses(shell.ui.clip_scenes, layer);
        u->loaded_cell.reset();
    }
    u->clear_loading_work();
    if (!keeps_media) values::video_sync::clear_runtime_video_ui_state(*u);
    // Set after the clearing above, which could otherwise wipe it.
    u->video_status.fault = "Load failed: unsupported or corrupt media";
}

}  // namespace

// Sorts a drop into three outcomes. A folder becomes the media browser's directory and is scanned,
// a supported file becomes a clip on the selected layer, and anything else marks that layer with a
// fault. The first two queue actions in cycle; the last changes the UI directly and therefore
// rebuilds here.
DroppedPathPlan apply_dropped_path(IcedShell& shell, const fs::path& path, CycleMessages& cycle) {
    shell.templates.file_hovered = false;
    struct stat st {};
    // When stat fails the path is not treated as a folder, and the extension decides what happens
    // to it.
    const bool is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (is_dir) {
        const std::string text = app::path_display(path);
        cycle.emplace_back(values::message::Dispatch{action::SetMediaBrowserDirectory{text}});
        cycle.emplace_back(values::message::Dispatch{action::RefreshMediaBrowser{path}});
        return DroppedPathPlan::BrowserScan;
    }
    // The selection may be empty or point past the last layer. The clamped layer is written back,
    // so the UI shows where the drop went.
    const LayerIndex layer =
        clamp_selected_target_layer(shell.ui.selected_target, shell.model.layers.size());
    shell.ui.selected_target = layer;
    const std::string ext = path.extension().string();
    // The extension comes with its dot: ".png" is looked up as "png", while no extension or a lone
    // dot is unsupported. The file itself is not opened here.
    const bool supported =
        ext.size() > 1 && app::is_supported_media_extension(std::string_view(ext).substr(1));
    if (supported) {
        // Adding to the layer's bank is the fallback; when the active scene has an open slot for
        // the layer, the action becomes an assignment to that cell.
        app::AppAction a = action::AddClipToLayerBank{layer, path};
        if (auto slot = next_open_drop_slot_for_layer(shell.ui, layer))
            a = action::AssignClipToCell{layer, *slot, path};
        cycle.emplace_back(values::message::Dispatch{std::move(a)});
        return DroppedPathPlan::MediaApplied;
    }
    apply_unsupported_drop_to_selected_layer(shell, layer);
    rebuild(shell);
    return DroppedPathPlan::Unsupported;
}

}  // namespace vantrel::ui::shell
