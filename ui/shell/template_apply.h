#pragma once
// A loaded template becoming the running show: the restore into the model, the
// control window's state and the MIDI table; the missing-media reconcile of
// the restored grid; and the open route that strings load, apply and the
// runtime reset together with the status lines the operator sees.
//
// The file read and the existence checks of an open run on a worker
// (`load_template_for_open`), so a template on a dead network drive never
// stalls the show; `apply_loaded_template` then applies the prepared answer on
// the main thread without touching the disk. The synchronous forms below do
// both on the calling thread, for start-up before anything plays.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/deck_model.h"
#include "core/app/missing_media.h"
#include "core/midi/midi_mappings.h"
#include "core/preset/media.h"
#include "core/preset/show_state.h"
#include "core/preset/template_file.h"
#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::shell {

class IcedShell;

inline constexpr std::string_view LOAD_SKIPPED_OUTPUT_LIVE_STATUS =
    "Load skipped: stop live output or playback before restoring preset";

// What the worker of an open prepared: the template, its restore with the
// sample relocation already asked, and the existence of every restored media path.
struct LoadedTemplate {
    std::filesystem::path path;
    base::Result<core::preset::Preset> preset =
        std::unexpected(base::Error("no template was loaded"));
    core::preset::PreparedRestore restore;
    core::app::ResolutionMap resolutions;
};

// Blocking: reads, parses and probes. Runs on a worker.
LoadedTemplate load_template_for_open(const std::filesystem::path& path,
                                      const std::vector<std::filesystem::path>& sample_media);

// The restore itself; never fails. `relocate` redirects moved sample files.
void apply_preset_with_media_resolution(const core::preset::Preset& preset,
                                        core::app::AppModel& model, values::UiState& ui,
                                        core::midi::MidiMappings& midi,
                                        const core::preset::RelocationRule& relocate);
// With the sample relocation over the catalogue (probes the recorded paths).
void apply_preset_to_state(const core::preset::Preset& preset, core::app::AppModel& model,
                           values::UiState& ui, core::midi::MidiMappings& midi,
                           const std::vector<std::filesystem::path>& sample_media);

// Missing flags, "Loading preview…" labels and the notice of the restored grid.
// The first form probes the file system; the second reads a prepared map, and a
// path that map lacks counts as unknown, never as missing.
void reconcile_restored_preset_media(values::UiState& ui);
void reconcile_restored_preset_media_with(values::UiState& ui, core::app::ResolutionMap prepared);

// Crash recovery at start-up: the autosaved show into the initial state.
void apply_recovered_preset_to_initial_state(
    const core::preset::Preset& preset, core::app::AppModel& model, values::UiState& ui,
    core::midi::MidiMappings& midi, const std::vector<std::filesystem::path>& sample_media);

// The open route's main-thread half: refused while the output is live, else the
// prepared template applied and the runtime reset for the new show. True when
// a template was opened.
bool apply_loaded_template(IcedShell& shell, LoadedTemplate loaded);

// The runtime reset after an open: prepared uses revoked, launches cleared,
// layer and sequence state reset, a fresh autopilot, the MIDI hand-over and the
// decoders reloaded from the restored paths.
void reset_runtime_for_opened_template(IcedShell& shell);

// The running show as a template: the grid, scene data, layers and the MIDI
// table (for Save, Save As and the crash-recovery autosave).
core::preset::Preset capture_show_preset(const IcedShell& shell);

// A captured show less what playing it changes (the clip each layer shows and
// where its size places it, the cells loaded on the layers, the scene shown,
// the crossfader, the effects' running phase, the probed detail texts): equal
// for two captures between which the operator only played the show.
core::preset::PresetWireV2 show_as_edited(core::preset::PresetWireV2 wire);
// The running show becomes the one nothing is unsaved against.
void mark_show_saved(IcedShell& shell);
// The operator changed the show since it was last saved, opened or started.
bool show_edited_since_saved(const IcedShell& shell);

}  // namespace vantrel::ui::shell
