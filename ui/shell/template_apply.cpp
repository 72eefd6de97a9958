/*
 * Turns a template file into the running show, and the running show back into a preset. Opening is
 * split in two: load_template_for_open reads, parses and probes the disk, and
 * apply_loaded_template later moves that result into the model, the UI state and the MIDI table,
 * then resets the runtime. The restore changes the model first, because the UI half reads its
 * values from there. Edits are found by comparing two captures after show_as_edited has levelled
 * what playing changes, so mark_show_saved has to run once the new show is in place.
 */
#include "ui/shell/template_apply.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/midi/midi_mapping_presets.h"
#include "core/preset/show_state.h"
#include "ui/shell/preset_relink.h"
#include "ui/shell/route_services.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

namespace fs = std::filesystem;
namespace app = core::app;
using core::preset::Preset;

namespace {

inline constexpr std::string_view LOADING_PREVIEW = "Loading preview\u2026";
inline constexpr std::string_view TEMPLATE_LOG_TARGET =
    "vantrel_ui::ui::iced_snapshot_dispatch_runtime_actions";

// The prefix is 19 characters long, so a shorter label cannot match; text after the prefix, such
// as a reason, does not stop a match.
bool detail_label_marks_thumbnail_unavailable(const std::string& label) {
    return label.size() >= 19 && label.compare(0, 19, "Preview unavailable") == 0;
}

bool wants_loading_label(const std::string& label) {
    return label.empty() || detail_label_marks_thumbnail_unavailable(label);
}

void mark_restored_clip_cell_previews_loading(app::ClipScenes& grid) {
    for (app::ClipBank& bank : grid.banks())
        for (app::ClipSlot& slot : bank.slots()) {
            const size_t n = app::clip_slot_layer_scan_len(slot);
            for (size_t l = 0; l < n; ++l) {
                const base::LayerIndex layer(l);
                if (!slot.materialized_media_path_for_layer(layer)) continue;
                app::ClipLayerState* own = slot.layer_state_mut(layer);
                // Content of the layer's own that is live or has truth uses the layer's label and
                // thumbnail; otherwise the layer falls back to the slot's shared pair.
                const bool own_truth =
                    own && own->content && (own->content->is_live() || own->content->has_truth());
                if (own_truth) {
                    // A missing file has nothing to load and an existing thumbnail needs no wait,
                    // so neither gets the label.
                    if (own->path_missing || own->thumbnail) continue;
                    if (wants_loading_label(own->detail_label))
                        own->detail_label = std::string(LOADING_PREVIEW);
                    continue;
                }
                if ((own && own->path_missing) || slot.shared_thumbnail) continue;
                // The first layer of a slot to get here sets the shared label; later layers then
                // find it neither empty nor unavailable and leave it.
                if (wants_loading_label(slot.shared_detail_label))
                    slot.shared_detail_label = std::string(LOADING_PREVIEW);
            }
        }
}

// Failures and live status return to the values of a default LayerUiState. A null model, or one
// without a video path, gives an empty source label.
void reset_restored_layer_ui(values::LayerUiState& layer, const app::LayerModel* model) {
    const values::LayerUiState fresh;
    layer.open_failure = fresh.open_failure;
    layer.playback_failure = fresh.playback_failure;
    layer.live_status = fresh.live_status;
    layer.source_label =
        model && model->video_path ? app::path_display(*model->video_path) : std::string();
    layer.reset_for_source_change();
    layer.clear_loading_work();
}

core::preset::RelocationRule sample_relocation(const std::vector<fs::path>& sample_media) {
    // The rule holds a reference to sample_media, so it must not be called after the caller's
    // vector is gone.
    return [&sample_media](const fs::path& p) {
        return core::preset::relocated_bundled_sample_path(p, sample_media);
    };
}

// The status line keeps the outermost message; the log and the notice also
// name what lies under it (the system's reason, the parse position).
void report_load_failure(values::PresetState& preset, const base::Error& error) {
    VLOG_WARN(TEMPLATE_LOG_TARGET, "Template open failed: {}", error.alternate());
    preset.report_failure(fmt::format("Load failed: {}", error.message()),
                          runtime::error_causes(error));
}

}  // namespace

LoadedTemplate load_template_for_open(const fs::path& path,
                                      const std::vector<fs::path>& sample_media) {
    LoadedTemplate out;
    out.path = path;
    // out.preset holds either the preset or the error. On an error restore and resolutions stay at
    // their defaults, so preset has to be checked first.
    out.preset = Preset::load(path);
    if (!out.preset) return out;
    // The half of the restore that may probe the disk; the main thread applies
    // the rest without touching it.
    out.restore =
        core::preset::prepare_restore(out.preset->wire(), sample_relocation(sample_media));
    app::ensure_clip_scene_path_resolutions(out.restore.show.clip_scenes, out.resolutions,
                                            app::probe_path_resolution);
    return out;
}

namespace {

// The control window's half of a restore, on what the model's half handed back.
void apply_restored_show(const Preset& preset, const app::AppModel& model,
                         core::preset::RestoredShow restored, values::UiState& ui,
                         core::midi::MidiMappings& midi) {
    // The text inputs are rewritten from the restored model, the bpm with two decimals, so 120
    // shows as 120.00.
    ui.bpm_input = fmt::format("{:.2f}", model.bpm);
    ui.set_output_black_level_pattern(false);
    ui.retained_runtime_preview_layer.reset();
    ui.mapping_history.clear();
    ui.output_mask_selection.reset();
    ui.canvas_width_input = std::to_string(model.composition_canvas.width);
    ui.canvas_height_input = std::to_string(model.composition_canvas.height);
    ui.active_scene = app::SceneIndex(restored.active_scene);
    ui.scene_names = std::move(restored.scene_names);
    ui.scene_looks = std::move(restored.scene_looks);
    ui.clip_scenes = std::move(restored.clip_scenes);
    const size_t count = restored.layer_count;
    // Grown before the reset and cut after it. With 2 layers and a count of 4, layers 2 and 3 are
    // made first and all four are reset; with 6 layers and a count of 4, layers 4 and 5 are
    // dropped at the cut.
    if (ui.layers.size() < count) ui.layers.resize(count);
    for (size_t i = 0; i < count; ++i)
        reset_restored_layer_ui(ui.layers[i], model.layer(base::LayerIndex(i)));
    ui.layers.resize(count);
    for (size_t i = 0; i < count && i < restored.loaded_cells.size(); ++i)
        ui.layers[i].loaded_cell = restored.loaded_cells[i];
    ui.preset.reset_recovery();
    if (ui.selected_target && ui.selected_target->get() >= count)
        ui.selected_target = clamp_selected_target_layer(ui.selected_target, count);
    core::midi::import_preset(midi, preset.wire().midi_mappings);
}

}  // namespace

void apply_preset_with_media_resolution(const Preset& preset, app::AppModel& model,
                                        values::UiState& ui, core::midi::MidiMappings& midi,
                                        const core::preset::RelocationRule& relocate) {
    // The restore is an argument of this call, so it has finished changing the model before
    // apply_restored_show reads the bpm, canvas and layers from it.
    apply_restored_show(
        preset, model, core::preset::restore_preset_wire(preset.wire(), model, relocate), ui, midi);
}

void apply_preset_to_state(const Preset& preset, app::AppModel& model, values::UiState& ui,
                           core::midi::MidiMappings& midi,
                           const std::vector<fs::path>& sample_media) {
    apply_preset_with_media_resolution(preset, model, ui, midi, sample_relocation(sample_media));
}

void reconcile_restored_preset_media(values::UiState& ui) {
    // One cache serves both calls, so the notice is built from the same answers as the missing
    // flags.
    app::ResolutionMap cache;
    app::refresh_clip_scene_missing_flags(ui.clip_scenes, cache, app::probe_path_resolution);
    // Has to follow the flags: a cell whose path is missing is passed over here instead of being
    // shown as loading.
    mark_restored_clip_cell_previews_loading(ui.clip_scenes);
    ui.preset.refresh_notice(app::compute_unresolved_references_notice(ui.clip_scenes, cache));
}

void reconcile_restored_preset_media_with(values::UiState& ui, app::ResolutionMap prepared) {
    // A path the worker did not see is not known to be gone.
    app::refresh_clip_scene_missing_flags(
        ui.clip_scenes, prepared, [](const fs::path&) { return app::PathResolution::Unknown; });
    mark_restored_clip_cell_previews_loading(ui.clip_scenes);
    ui.preset.refresh_notice(app::compute_unresolved_references_notice(ui.clip_scenes, prepared));
}

void apply_recovered_preset_to_initial_state(const Preset& preset, app::AppModel& model,
                                             values::UiState& ui, core::midi::MidiMappings& midi,
                                             const std::vector<fs::path>& sample_media) {
    apply_preset_to_state(preset, model, ui, midi, sample_media);
    reconcile_restored_preset_media(ui);
}

// Both refusals come before the first change, so a refused open leaves the show as it was apart
// from the status. After them come the restore, the media flags, the bookkeeping for saves and
// recovery, and the runtime reset.
bool apply_loaded_template(IcedShell& shell, LoadedTemplate loaded) {
    auto& ui = shell.ui;
    // Asked again once the load has ended, because the output may have been enabled while the
    // worker was reading.
    if (ui.output.enabled) {
        ui.preset.report(std::string(LOAD_SKIPPED_OUTPUT_LIVE_STATUS));
        return false;
    }
    if (!loaded.preset) {
        report_load_failure(ui.preset, loaded.preset.error());
        return false;
    }
    auto restored = core::preset::apply_prepared_restore(loaded.preset->wire(),
                                                         std::move(loaded.restore), shell.model);
    apply_restored_show(*loaded.preset, shell.model, std::move(restored), ui, shell.midi_mappings);
    reconcile_restored_preset_media_with(ui, std::move(loaded.resolutions));
    ui.preset.loaded(loaded.path);
    shell.templates.saves.template_opened();
    // The operator replaced the show that could not be saved.
    shell.templates.unsaved_failure.reset();
    shell.templates.restored_unsaved = false;
    // The kept show's notice asks to save a show that is no longer open.
    if (shell.chrome.recovery.kept_at_exit) shell.chrome.recovery.restored_notice_pending = false;
    // The cells a verification under way would repoint are gone.
    shell.prepared_use.revoke();
    reset_runtime_for_opened_template(shell);
    // Comes last, because it captures the shell as it now stands; show_edited_since_saved measures
    // against this capture from here on.
    mark_show_saved(shell);
    return true;
}

// Needs the restored model, since the sequence and autopilot runtimes are built for the number of
// layers it now has.
void reset_runtime_for_opened_template(IcedShell& shell) {
    shell.launch_schedule.clear_launches();
    shell.ui.sequence_history = {};
    shell.sequences = app::SequenceRuntime(shell.model.layers.size());
    for (auto& layer : shell.ui.layers) {
        layer.clear_loading_work();
        layer.transport_note.reset();
        layer.live_retry_requested = false;
        layer.live_clip_failure.reset();
        layer.end_of_clip = false;
    }
    shell.autopilot = app::AutopilotRuntime(shell.model.layers.size());
    shell.midi.clear_midi_trigger_state_after_authoritative_mapping_replace();
    // The controller's own layout only when the template brought no mappings.
    if (const auto model = shell.ui.midi_status.controller_model)
        shell.midi.load_layout_if_unmapped(*model, shell.ui.midi_status, shell.midi_mappings);
    if (shell.standalone)
        shell.standalone->reload_from_runtime_paths_with_settle_policy(
            shell.model, shell.ui, runtime::ReloadSettlePolicy::SpawnOnly);
    request_restored_clip_cell_thumbnails(shell);
}

core::preset::Preset capture_show_preset(const IcedShell& shell) {
    core::preset::ShowScenes scenes;
    scenes.clip_scenes = shell.ui.clip_scenes;
    scenes.scene_names = shell.ui.scene_names;
    scenes.scene_looks = shell.ui.scene_looks;
    scenes.active_scene = shell.ui.active_scene.get();
    scenes.layer_slots = shell.ui.layers.size();
    // Pushed in layer order, so entry i belongs to layer i, which is how apply_restored_show reads
    // the list back.
    for (const auto& layer : shell.ui.layers) scenes.loaded_cells.push_back(layer.loaded_cell);
    return core::preset::preset_from_state(shell.model, scenes,
                                           core::midi::export_preset(shell.midi_mappings));
}

// Works on its own copy and sets each value that playing changes to one fixed value. A crossfader
// saved at 0 and now at 0.7 becomes 0 on both sides and compares equal, while a changed layer
// transform still differs.
core::preset::PresetWireV2 show_as_edited(core::preset::PresetWireV2 wire) {
    const core::preset::UniformsPreset neutral;
    constexpr size_t EFFECT_PHASE = 8;  // runs with the beat
    // Ties the index to its key: if the order of the keys changes, the build stops instead of
    // another amount being cleared.
    static_assert(core::preset::UNIFORM_AMOUNT_KEYS[EFFECT_PHASE] == "effect_phase");
    for (auto& layer : wire.layers) {
        layer.video_path.reset();
        layer.live_source.reset();
        // Placed from the clip's size and the layer's fit and transform, which stay.
        layer.uniforms.corners_01 = neutral.corners_01;
        layer.uniforms.corners_23 = neutral.corners_23;
        layer.uniforms.amounts[EFFECT_PHASE] = 0.0f;
    }
    wire.crossfader = 0.0f;
    wire.active_clip_scene = 0;
    wire.clip_cell_live_loaded_origins_v8.clear();
    wire.clip_cell_detail_labels.clear();
    wire.clip_cell_layer_detail_labels_v3.clear();
    return wire;
}

void mark_show_saved(IcedShell& shell) {
    shell.templates.saved_show = show_as_edited(capture_show_preset(shell).wire());
}

bool show_edited_since_saved(const IcedShell& shell) {
    const auto& saved = shell.templates.saved_show;
    // With no saved show on record the answer is false. Otherwise both sides have been through
    // show_as_edited, which the comparison needs.
    return saved && show_as_edited(capture_show_preset(shell).wire()) != *saved;
}

}  // namespace vantrel::ui::shell
