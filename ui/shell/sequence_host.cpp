/*
 * Answers the sequence runtime's queries about one shell and carries out its commands, keeping no
 * state beyond the shell reference. Queries look at different sources: the UI layers for flags and
 * loaded cells, the model for paths and playback, the standalone for decoders. A layer missing
 * from the source asked gives false, null or an empty value, and setters on it do nothing. Only
 * the two decoder commands report a missing decoder as a failure.
 */
#include "ui/shell/sequence_host.h"

#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

namespace {
// Gives null when there is no standalone, no state for the layer or nothing installed. The pointer
// refers into the layer's installed entry, so the commands below fetch it anew each time and do
// not store it.
media::video::VideoDecoder* installed_decoder(IcedShell& shell, base::LayerIndex layer) {
    if (!shell.standalone) return nullptr;
    auto* state = shell.standalone->layer_state(layer);
    return state && state->installed ? &state->installed->decoder : nullptr;
}
}  // namespace

size_t ShellSequenceHost::layer_count() const {
    return shell_.model.layers.size();
}

// An unattended capture measures a steady workload: sequences hold still.
bool ShellSequenceHost::capture_run_active() const {
    return shell_.chrome.capture_run_active;
}

bool ShellSequenceHost::has_layer_ui(base::LayerIndex layer) const {
    return layer.is_within(shell_.ui.layers.size());
}

// Either sign is enough: the flag, or a path still recorded as loading.
bool ShellSequenceHost::loading(base::LayerIndex layer) const {
    if (!has_layer_ui(layer)) return false;
    const auto& u = shell_.ui.layers[layer.get()];
    return u.loading || u.loading_path.has_value();
}

bool ShellSequenceHost::paused(base::LayerIndex layer) const {
    return has_layer_ui(layer) && shell_.ui.layers[layer.get()].paused;
}

void ShellSequenceHost::set_paused(base::LayerIndex layer, bool paused) {
    if (has_layer_ui(layer)) shell_.ui.layers[layer.get()].paused = paused;
}

void ShellSequenceHost::set_stopped_at_end(base::LayerIndex layer, bool stopped) {
    if (has_layer_ui(layer)) shell_.ui.layers[layer.get()].end_of_clip = stopped;
}

// An empty result covers both a layer without UI and a layer with no cell loaded; callers cannot
// tell them apart.
std::optional<core::app::ClipCellRef> ShellSequenceHost::loaded_cell(base::LayerIndex layer) const {
    return has_layer_ui(layer) ? shell_.ui.layers[layer.get()].loaded_cell : std::nullopt;
}

core::app::SharedSequence ShellSequenceHost::sequence_for_layer(core::app::ClipCellRef cell,
                                                                base::LayerIndex layer) const {
    const auto* slot = shell_.ui.clip_scenes.slot(cell);
    return slot ? slot->sequence_for_layer(layer) : core::app::SharedSequence{};
}

// Points into the model's own optional, so the result must not be kept across a change to the
// layer's path.
const std::filesystem::path* ShellSequenceHost::video_path(base::LayerIndex layer) const {
    const auto* l = shell_.model.layer(layer);
    return l && l->video_path ? &*l->video_path : nullptr;
}

bool ShellSequenceHost::playing(base::LayerIndex layer) const {
    const auto* l = shell_.model.layer(layer);
    return l && l->playing;
}

bool ShellSequenceHost::decoder_loops(base::LayerIndex layer) const {
    const auto* l = shell_.model.layer(layer);
    return l && l->decoder_loops();
}

core::app::LaunchSchedule& ShellSequenceHost::launch_schedule() {
    return shell_.launch_schedule;
}
const core::app::LaunchSchedule& ShellSequenceHost::launch_schedule() const {
    return shell_.launch_schedule;
}

bool ShellSequenceHost::has_decoder(base::LayerIndex layer) const {
    if (!shell_.standalone) return false;
    const auto& layers = shell_.standalone->layers();
    return layer.is_within(layers.size()) && layers[layer.get()].installed.has_value();
}

base::Result<void> ShellSequenceHost::pause_decoder(base::LayerIndex layer) {
    auto* d = installed_decoder(shell_, layer);
    if (!d) return base::fail("no clip loaded");
    return d->pause();
}

// The unnamed flag has no effect here. The layer's current playing state goes along with the
// position.
base::Result<void> ShellSequenceHost::seek_decoder(base::LayerIndex layer, base::Duration position,
                                                   bool) {
    auto* d = installed_decoder(shell_, layer);
    if (!d) return base::fail("no clip loaded");
    return d->seek_async(position, playing(layer));
}

// The trigger is tested for a null pointer, then for an empty value. Only a sequence trigger for
// this same cell is cancelled; one for another cell stays queued.
void ShellSequenceHost::hold_pending_sequence_cut(base::LayerIndex layer,
                                                  core::app::ClipCellRef cell) {
    const auto* t = shell_.launch_schedule.trigger(layer);
    if (t && *t && (*t)->is_sequence() && (*t)->cell == cell)
        shell_.launch_schedule.cancel_sequence_cue(layer);
}

void ShellSequenceHost::sync_standalone_decoder_layer(base::LayerIndex layer) {
    if (shell_.standalone)
        shell_.standalone->sync_layer_at(layer, shell_.model, shell_.ui, shell_.standalone->now());
}

// Uses the standalone's clock for the time, so without a standalone nothing is rebuilt.
void ShellSequenceHost::rebuild_from_runtime() {
    if (shell_.standalone)
        shell_.rebuild_from_runtime_at(shell_.display_dt, shell_.standalone->now());
}

}  // namespace vantrel::ui::shell
