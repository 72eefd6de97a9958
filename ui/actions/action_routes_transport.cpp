// Layer transport, the tempo, MIDI learn, preparation requests and sequence
// playback requests. Transport commands only start work on the decoder (play,
// pause and asynchronous seeks return at once), so the main thread never waits
// for a pipeline.

#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ui/actions/action_routes.h"
#include "ui/shell/handled_input.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions {

namespace action = core::app::action;
using Kind = TransportBinding::Kind;

namespace {

// Takes the place of a decoder's own error text, so pressing play on an empty layer reads "Play
// failed: no clip loaded".
constexpr std::string_view NO_CLIP_LOADED = "no clip loaded";

// Walks every bank, not just the current scene, because the marked cell may belong to a scene that
// is no longer selected. Marks of other layers on the same slots are left alone.
void clear_layer_clip_statuses(core::app::ClipScenes& grid, base::LayerIndex layer) {
    for (auto& bank : grid.banks()) {
        for (auto& slot : bank.slots()) {
            slot.set_loaded_on(layer, false);
            slot.set_scheduled_on(layer, false);
        }
    }
}

// Puts a layer without a decoder into one consistent state: not playing, no loading work, no
// loaded cell, no marks in the grid, and a fault that names the refused command. The layer must
// exist in the model, since it is dereferenced unchecked; apply_transport_route makes sure of
// that.
void set_no_clip_loaded_transport_error(shell::IcedShell& shell, base::LayerIndex layer,
                                        std::string_view label) {
    shell.model.layer(layer)->playing = false;
    if (auto* u = shell.ui.layer(layer)) {
        u->clear_loading_work();
        u->clear_runtime_video_ui_state();
        u->loaded_cell.reset();
        u->video_status.fault = transport_failure_message(label, NO_CLIP_LOADED);
    }
    if (layer.get() < shell.ui.layers.size()) {
        auto& l = shell.ui.layers[layer.get()];
        l.clear_loading_work();
        values::video_sync::clear_runtime_video_ui_state(l);
    }
    clear_layer_clip_statuses(shell.ui.clip_scenes, layer);
}

// Returns null alike for a shell without a standalone runtime, an unknown layer and a layer with
// nothing installed; the caller treats all three as NoDecoder. The pointer leads into the
// installed object, so it must not be kept beyond that installation. The caller uses it for the
// last time before it syncs the layer.
media::video::VideoDecoder* open_decoder(shell::IcedShell& shell, base::LayerIndex layer) {
    if (!shell.standalone) return nullptr;
    auto* state = shell.standalone->layer_state(layer);
    return state && state->installed ? &state->installed->decoder : nullptr;
}

// Runs one command in a fixed order: command the decoder, cancel queued work, copy the result into
// the model and UI, sync the layer, then settle the fault text. Only Play, Pause, Restart and
// Scrub may come here, on a layer the model has; the other kinds have no label, and the label is
// dereferenced without a check.
void execute_standalone_transport_command(shell::IcedShell& shell, const TransportBinding& b,
                                          base::Instant now) {
    auto& layer = *shell.model.layer(b.layer);
    const std::string_view label = *transport_action_label(b.kind);
    auto* decoder = open_decoder(shell, b.layer);
    TransportCommandOutcome outcome = TransportCommandOutcome::NoDecoder;
    std::string error;
    if (decoder) {
        base::Result<void> r;
        switch (b.kind) {
            case Kind::Play:
                r = decoder->play();
                break;
            case Kind::Pause:
                r = decoder->pause();
                break;
            // Both seeks only start: the landing is watched by the per-cycle sync.
            case Kind::Restart:
                // A restart hands the seek the layer's current playing flag, whereas a scrub
                // passes false whatever the layer was doing.
                r = decoder->seek_async(base::Duration::zero(), layer.playing);
                break;
            case Kind::Scrub:
                r = decoder->seek_async(b.position, false);
                break;
            case Kind::SetLoop:
            case Kind::ScheduledRestart:
                break;
        }
        outcome = r ? TransportCommandOutcome::Ok : TransportCommandOutcome::Failed;
        if (!r) error = r.error().to_string();
    }
    // Queued work is cancelled whatever the outcome, even when the command failed or found no
    // decoder. Otherwise an earlier launch or restart could still come due and override what the
    // operator just asked for.
    shell.launch_schedule.cancel_trigger(b.layer);
    shell.launch_schedule.cancel_restart(b.layer);
    auto* u = shell.ui.layer(b.layer);
    if (u) u->clear_loading_work();
    if (b.layer.get() < shell.ui.layers.size()) shell.ui.layers[b.layer.get()].clear_loading_work();
    // The flag is read back from the decoder rather than inferred from the command, so a failed
    // play does not leave the model claiming that the layer runs.
    if (decoder) layer.playing = decoder->is_playing();
    if (outcome == TransportCommandOutcome::Ok) {
        if (u) u->playback_failure.reset();
        if (b.layer.get() < shell.ui.layers.size()) {
            shell.ui.layers[b.layer.get()].playback_failure.reset();
            shell.ui.layers[b.layer.get()].open_failure.reset();
        }
        // Only Play and Pause change the paused flag. A restart or scrub of a paused layer leaves
        // it paused.
        if (u && b.kind == Kind::Play) u->paused = false;
        if (u && b.kind == Kind::Pause) u->paused = true;
        if (b.kind == Kind::Restart)
            shell.sequences.requests_mut().push(core::app::SequenceRequestRestart{b.layer});
    }
    // The sync comes before the fault is settled, so the result of this command has the last word
    // over anything the sync writes there.
    if (shell.standalone) shell.standalone->sync_layer_at(b.layer, shell.model, shell.ui, now);
    switch (outcome) {
        case TransportCommandOutcome::Ok:
            if (u) u->video_status.fault.reset();
            break;
        case TransportCommandOutcome::Failed:
            if (u) u->video_status.fault = transport_failure_message(label, error);
            break;
        case TransportCommandOutcome::NoDecoder:
            set_no_clip_loaded_transport_error(shell, b.layer, label);
            break;
    }
    // A held layer is not relaunched by its autopilot.
    if (outcome == TransportCommandOutcome::Ok && u && u->paused) {
        // The paused flag outlives the command that set it, so scrubbing a paused layer resets the
        // autopilot again. A successful play has just cleared the flag and skips this.
        if (auto* s = shell.autopilot.state(b.layer)) s->reset();
        if (auto* f = shell.autopilot.failures(b.layer)) *f = core::app::LayerFailures{};
    }
}

// Formats the tempo held in the model, so it must run after the tempo has been changed; it also
// replaces whatever was typed in the field.
void set_bpm_text(shell::IcedShell& shell) {
    shell.ui.bpm_input = fmt::format("{:.2f}", shell.model.bpm);
}

}  // namespace

// Empty for the two kinds that never become a direct decoder command. Another kind sent to
// execute_standalone_transport_command needs a label here first.
std::optional<std::string_view> transport_action_label(Kind kind) {
    switch (kind) {
        case Kind::Play:
            return "Play";
        case Kind::Pause:
            return "Pause";
        case Kind::Scrub:
            return "Scrub";
        case Kind::Restart:
            return "Restart";
        case Kind::SetLoop:
        case Kind::ScheduledRestart:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string transport_failure_message(std::string_view label, std::string_view error) {
    return fmt::format("{} failed: {}", label, error);
}

// The result says whether the request could be taken up, not whether the decoder obeyed: a failed
// command still returns true and shows up as the layer's fault. False means an unknown layer or a
// scheduled restart without a due instant. The layer check here is what lets the helpers
// dereference the model's layer.
bool apply_transport_route(shell::IcedShell& shell, const TransportBinding& b, base::Instant now) {
    auto* layer = shell.model.layer(b.layer);
    if (!layer) return false;
    switch (b.kind) {
        case Kind::SetLoop:
            // The model is written first because the sync is given the model; without a standalone
            // runtime the setting simply stays there.
            layer->loop_enabled = b.loop;
            if (shell.standalone)
                shell.standalone->sync_layer_at(b.layer, shell.model, shell.ui, now);
            return true;
        case Kind::ScheduledRestart:
            if (!b.due) return false;
            shell.launch_schedule.schedule_quantized_restart(b.layer, *b.due, b.quantization);
            return true;
        case Kind::Play:
        case Kind::Pause:
        case Kind::Restart:
        case Kind::Scrub:
            execute_standalone_transport_command(shell, b, now);
            return true;
    }
    return false;
}

void reschedule_due_work_for_bpm_change(shell::IcedShell& shell, float old_bpm, float new_bpm,
                                        base::Instant now) {
    // Written as a negated comparison so that a NaN difference also returns early. The tolerance
    // is tiny: neighbouring floats near 120 are about 0.0000076 apart, well above FLT_EPSILON, so
    // at usual tempos only an unchanged value stops here.
    if (!(std::fabs(old_bpm - new_bpm) > FLT_EPSILON)) return;
    // The schedule and the autopilot both hold deadlines on the same grid, so they get identical
    // arguments; updating only one would let them drift apart.
    const auto paused = shell.tempo.paused_at();
    shell.launch_schedule.reschedule_for_bpm_change(paused, now, old_bpm, new_bpm);
    shell.autopilot.reschedule_for_bpm_change(paused, now, old_bpm, new_bpm);
}

base::Instant apply_set_bpm_route(shell::IcedShell& shell, float bpm, base::Instant now) {
    // Copied first because the next call updates shell.model.bpm in place. Rescheduling and the
    // text then use the stored tempo, not the requested one.
    const float old_bpm = shell.model.bpm;
    shell.tempo.set_bpm_preserving_phase(now, shell.model.bpm, bpm);
    reschedule_due_work_for_bpm_change(shell, old_bpm, shell.model.bpm, now);
    set_bpm_text(shell);
    return now;
}

base::Instant apply_tap_tempo_route(shell::IcedShell& shell, base::Instant handled) {
    // The tap is when the hand tapped, not when a busy loop got to it.
    const base::Instant now = shell::hand_timed_instant(handled);
    const float old_bpm = shell.model.bpm;
    // Positive when the tap came after the nearest beat: the grid moves later by it.
    const core::app::NearestBeat shift = shell.tempo.tap(now, shell.model.bpm);
    // A tap moves the grid as well as the tempo. With a tap 20 ms after the nearest beat, the grid
    // moves 20 ms later, and waiting launches must move with it or they would fire early. This
    // comes before the tempo rescale, and it still applies when the tap leaves the tempo
    // unchanged.
    shell.launch_schedule.shift_deadlines(shift);
    shell.autopilot.shift_deadlines(shift);
    reschedule_due_work_for_bpm_change(shell, old_bpm, shell.model.bpm, now);
    set_bpm_text(shell);
    // Returns the instant of the tap, not the one passed in, so the refresh refers to the same
    // moment as the grid change.
    return now;
}

// Actions outside this route reach the generic lambda and return false. That lambda accepts any
// type, so a new MIDI action without a handler here compiles and is reported as not handled.
bool apply_midi_route(shell::IcedShell& shell, const core::app::AppAction& a) {
    return std::visit(
        base::Overloaded{
            [&](const action::StartMidiLearn& m) {
                shell.midi_mappings.start_learn(m.target);
                return true;
            },
            [&](const action::CancelMidiLearn&) {
                shell.midi_mappings.cancel_learn();
                return true;
            },
            [&](const action::UnmapMidiTarget& m) {
                shell.midi_mappings.unmap(m.target);
                return true;
            },
            [&](const action::LoadControllerLayout& m) {
                shell.midi_mappings.replace_with_bindings(
                    core::midi::controller_layout_bindings(m.model));
                // A pad held across the change must not fire through its
                // new binding.
                shell.midi.clear_midi_trigger_state_after_authoritative_mapping_replace();
                return true;
            },
            [](const auto&) { return false; }},
        a);
}

bool apply_media_prep_route(shell::IcedShell& shell, const core::app::AppAction& a) {
    // While the output is enabled, new preparation is refused with a notice, but the action still
    // counts as handled. Cancelling and changing the format are allowed either way.
    const bool live = shell.ui.output.enabled;
    // This route is given no instant, so requests carry the real clock's time, and a clock moved
    // by hand does not affect them.
    const base::Instant now = base::Instant::now();
    return std::visit(
        base::Overloaded{
            [&](const action::PrepareMedia& m) {
                if (live)
                    shell.ui.browser.report(std::string(PREP_SKIPPED_NOTICE));
                else
                    shell.media_prep.request_batch(shell.ui, {m.path}, now);
                return true;
            },
            [&](const action::PrepareMediaBatch& m) {
                if (live)
                    shell.ui.browser.report(std::string(PREP_SKIPPED_NOTICE));
                else
                    shell.media_prep.request_batch(shell.ui, m.paths, now);
                return true;
            },
            [&](const action::CancelMediaPrep& m) {
                shell.media_prep.cancel(shell.ui, m.path);
                return true;
            },
            [&](const action::CancelAllMediaPrep&) {
                shell.media_prep.cancel_all(shell.ui);
                return true;
            },
            [&](const action::SetMediaPrepFormat& m) {
                // The setting is saved only when set_format returns true, so a refused or
                // ineffective change requests no save.
                if (shell.media_prep.set_format(shell.ui, m.format))
                    shell.settings_saves.request_media_prep_format(m.format);
                return true;
            },
            [&](const action::UsePreparedMedia&) {
                if (live) shell.ui.browser.report(std::string(shell::USE_PREPARED_SKIPPED_NOTICE));
                return true;
            },
            [&](const action::UseAllPreparedMedia&) {
                if (live) shell.ui.browser.report(std::string(shell::USE_PREPARED_SKIPPED_NOTICE));
                return true;
            },
            [](const auto&) { return false; }},
        a);
}

bool apply_sequence_playback_route(shell::IcedShell& shell,
                                   const SequencePlaybackRequest& request) {
    // Go takes precedence and ignores the other fields. Otherwise both the layer and the start
    // point are required, and a layer outside the UI's list is rejected before anything is queued.
    // Either way the request is only pushed here; playback does not start in this call.
    if (request.go) {
        shell.sequences.requests_mut().push(core::app::SequenceRequestGo{});
        return true;
    }
    if (!request.layer || !request.from || !request.layer->is_within(shell.ui.layers.size()))
        return false;
    shell.sequences.requests_mut().push(
        core::app::SequenceRequestPlayFrom{*request.layer, request.from->cell, request.from->at});
    return true;
}

}  // namespace vantrel::ui::actions
