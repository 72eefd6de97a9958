// The Sources dock and scene strip: folder controls, one entry per listed
// media file with its preparation row, the live sources and the scene buttons.

#include <fmt/format.h>

#include <algorithm>

#include "base/path_compare.h"
#include "core/midi/midi_mappings.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

namespace {

using Prep = MediaPrepRowView;

// Trims the typed path, then picks a direction. Text that names a folder called "prepared" offers
// its parent with the flag true; other text offers browser.prepared_folder with the flag false, or
// nothing when that is unset. Typing "/media/set/prepared/" loses the trailing separator and gives
// {"/media/set", "/media/set/prepared", true}.
std::optional<PreparedFolderToggle> prepared_folder_toggle(
    const values::MediaBrowserState& browser) {
    std::string_view text = browser.directory_input;
    const auto begin = text.find_first_not_of(" \t\n\r\f\v");
    // The npos test has to come before substr, which throws when its start lies past the end.
    // Blank text becomes an empty view and ends in nullopt.
    text = begin == std::string_view::npos
               ? std::string_view()
               : text.substr(begin, text.find_last_not_of(" \t\n\r\f\v") - begin + 1);
    if (text.empty()) return std::nullopt;
    std::filesystem::path dir(text);
    // A trailing separator names the same folder.
    if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path())
        dir = dir.parent_path();
    // A bare relative "prepared" has an empty parent path, so there is no folder to go back to and
    // it falls through to the case below.
    if (dir.filename() == "prepared" && dir.has_parent_path() && dir.parent_path() != dir)
        return PreparedFolderToggle{dir.parent_path(), dir, true};
    if (browser.prepared_folder) return PreparedFolderToggle{dir, *browser.prepared_folder, false};
    return std::nullopt;
}

// A kind listed here makes media_prep_row_view answer NotOffered for a file that has no job. A
// further Hap kind has to be added here, or its files would be offered for preparation.
bool is_hap_kind(base::MediaPrepKind kind) {
    using K = base::MediaPrepKind;
    return kind == K::Hap || kind == K::HapQ || kind == K::HapAlpha || kind == K::HapR ||
           kind == K::HapHdr;
}

// A job recorded for the path decides the row before the probe result is looked at, so a Prepared
// job still shows its output whatever the probe says about the source file.
Prep media_prep_row_view(const values::MediaBrowserEntry& entry, const values::UiState& ui) {
    using K = values::MediaPrepJobState::Kind;
    if (const auto* job = ui.prep_jobs.get(entry.path)) {
        switch (job->kind) {
            case K::Queued:
                return {.kind = Prep::Kind::Queued};
            case K::Encoding:
                return {.kind = Prep::Kind::Encoding, .fraction = job->fraction};
            case K::Cancelling:
                return {.kind = Prep::Kind::Cancelling};
            // The receipt's output path wins over the job's own when there is a receipt. The label
            // puts one folder level before the file name, and a path without a usable parent shows
            // the file label alone.
            case K::Prepared: {
                const std::filesystem::path& output =
                    job->receipt ? job->receipt->output : job->output;
                const std::string file = path_file_name_label(output);
                const auto parent = output.parent_path();
                // The folder's name when it is a normal name: prepared/clip.hapr.mov.
                const bool named_parent = output.has_filename() && parent.has_filename() &&
                                          parent.filename() != "." && parent.filename() != "..";
                return {.kind = Prep::Kind::Prepared,
                        .format = job->format,
                        .output_label = named_parent
                                            ? fmt::format("{}/{}", parent.filename().string(), file)
                                            : file};
            }
            case K::MissingOutput:
                return {.kind = Prep::Kind::MissingOutput, .can_prepare = true};
            case K::Failed:
                return {.kind = Prep::Kind::Failed, .message = job->message};
        }
    }
    const auto kind = entry.media_prep.kind();
    // The offer is withheld until the file has been probed, when it already holds a Hap kind, and
    // for still images. The kind may be absent even after probing, hence the test before the
    // dereference.
    if (!entry.media_prep.is_probed() || (kind && is_hap_kind(*kind)) ||
        runtime::standalone_path_is_still_image(entry.path))
        return {.kind = Prep::Kind::NotOffered};
    return {.kind = Prep::Kind::Offered, .format = ui.prep_format};
}

// Folds any status other than the two known texts into "Preview unavailable", so raw detail does
// not reach the row; no status gives an empty label. The match is on the exact text, ellipsis
// character included, so rewording the loading text where it is set means changing it here too.
std::string thumbnail_status_label(const std::optional<std::string>& status) {
    if (!status) return {};
    if (*status == "Loading preview\u2026" || *status == "Preview unavailable") return *status;
    return "Preview unavailable";
}

// Listed sources come first in their own order, followed by sources that a layer still holds but
// the list lacks. A source that drops out of the list therefore keeps its row while a layer uses
// it.
std::vector<IcedLiveInputEntryState> live_input_entries(const core::app::AppModel& model,
                                                        const values::UiState& ui) {
    std::vector<core::app::LiveInputSource> sources = ui.live_sources;
    for (const auto& layer : model.layers) {
        // The search covers sources appended by earlier layers too, so two layers sharing an
        // unlisted source add one row.
        if (layer.live_source &&
            std::find(sources.begin(), sources.end(), *layer.live_source) == sources.end())
            sources.push_back(*layer.live_source);
    }
    std::vector<IcedLiveInputEntryState> out;
    out.reserve(sources.size());
    for (auto& source : sources) {
        // The source is not moved into the entry because the loop below still compares the layers
        // against it.
        IcedLiveInputEntryState e{source,
                                  std::string(core::app::label(source.backend_kind())),
                                  source.text(),
                                  {},
                                  model.layers.size()};
        // Collects layer positions in ascending order: a source held by the first and third layers
        // gets indices 0 and 2.
        for (size_t i = 0; i < model.layers.size(); ++i)
            if (model.layers[i].live_source == source)
                e.assigned_layers.push_back(base::LayerIndex(i));
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

IcedMediaBrowserState IcedMediaBrowserState::from_runtime_with_context(
    const core::app::AppModel& model, const values::UiState& ui,
    const core::midi::MidiMappings& midi, base::LayerIndex selected) {
    IcedMediaBrowserState b;
    b.directory_value = ui.browser.directory_input;
    b.status_label = ui.browser.status();
    b.folder_toggle = prepared_folder_toggle(ui.browser);
    b.prep_format = ui.prep_format;
    b.live_inputs_enabled = ui.live_inputs_enabled;

    // One title and one index serve all entries, which keeps the play and bank labels in step with
    // target_layer_index. A change of selection needs the state built again.
    const std::string_view target = layer_title(selected);
    b.entries.reserve(ui.browser.entries.size());
    for (const auto& entry : ui.browser.entries) {
        IcedMediaBrowserEntryState e;
        e.path = entry.path;
        e.file_label = path_file_name_label(entry.path);
        e.detail_label = entry.detail_label;
        e.media_prep = entry.media_prep;
        e.prep = media_prep_row_view(entry, ui);
        e.thumbnail_status_label = thumbnail_status_label(entry.thumbnail_status);
        // The key depends on the path alone, so it stays the same from one rebuild of the view to
        // the next.
        e.thumbnail_cache_key = fmt::format("media_browser_thumb:{}", entry.path.string());
        e.target_play_label = fmt::format("Play on {}", target);
        e.target_bank_label = fmt::format("Bank to {}", target);
        e.target_layer_index = selected;
        b.entries.push_back(std::move(e));
    }
    b.live_inputs = live_input_entries(model, ui);

    b.scene_launch_modes = clip_launch_mode_options(model.scene_launch_mode);
    // Builds a button for each scene slot, named or not. A scene without a stored name gets an
    // empty string, and the look flag tests presence without reading the look.
    for (size_t i = 0; i < core::app::SCENE_COUNT; ++i) {
        const core::app::SceneIndex scene(i);
        const std::string* name = ui.scene_names.get(scene);
        // The trigger target uses the same index as the scene, so the learning and binding state
        // shown belongs to this button.
        const auto midi_view =
            midi_button_view_data(midi, core::app::ControlTarget::clip_scene_trigger(i));
        b.scene_buttons.push_back({scene, name ? *name : std::string(), ui.active_scene == scene,
                                   ui.active_scene, ui.scene_looks.get(scene) != nullptr,
                                   midi_view.button_label, midi_view.is_learning,
                                   midi_view.has_binding});
    }
    return b;
}

}  // namespace vantrel::ui::view_model
