/*
 * Carries the control inputs into the show once per loop tick and reports the show back to the
 * controller. The OSC pass drains the receiver, applies tempo, beat and transport messages at the
 * time they were received, and hands control messages back as actions for the caller to run.
 * Pending launches and the autopilot are moved along with the clock, so that they keep their place
 * in the music. The audio pass advances the status and the latest frame, both kept in shell.ui.
 * The feedback pass takes a snapshot of the show and should run after the actions, or it sends the
 * state before them.
 */
#include "ui/update/control_inputs_tick.h"

#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "base/perf/perf.h"
#include "core/app/layer_effects.h"
#include "core/app/tempo_engine.h"
#include "core/midi/runtime_policy.h"
#include "ui/shell/shell.h"
#include "ui/update/autopilot_tick.h"

namespace vantrel::ui::update {

namespace {

namespace cm = core::osc::clock_message;
using core::osc::OscClockStatus;

// Rewritten after every tempo message, changed or not, unless being typed in.
void sync_bpm_input_after_external_tempo(shell::IcedShell& shell) {
    if (shell.interaction.text_focus.is_kind(values::ActiveTextInput::Kind::Bpm)) return;
    shell.ui.bpm_input = fmt::format("{:.2f}", shell.model.bpm);
}

// Returns true only if the tempo moved. The comparison uses the normalized value: 500 becomes 300,
// so a second 500 changes nothing.
bool apply_tempo(shell::IcedShell& shell, float received, base::Instant at) {
    const float bpm = core::app::normalized_bpm(received);
    // Copied first, because model.bpm holds the new tempo after set_bpm_preserving_phase and both
    // reschedules need the old and the new one.
    const float old = shell.model.bpm;
    bool changed = false;
    if (std::fabs(bpm - old) > FLT_EPSILON) {
        shell.tempo.set_bpm_preserving_phase(at, shell.model.bpm, bpm);
        const auto paused = shell.tempo.paused_at();
        shell.launch_schedule.reschedule_for_bpm_change(paused, at, old, shell.model.bpm);
        shell.autopilot.reschedule_for_bpm_change(paused, at, old, shell.model.bpm);
        changed = true;
    }
    sync_bpm_input_after_external_tempo(shell);
    return changed;
}

}  // namespace

OscClockTick apply_osc_clock_tick(shell::IcedShell& shell) {
    OscClockTick out;
    auto& inputs = shell.control_inputs;
    // Settled before the receiver check: a failed bind also drops the receiver, and the branch
    // below then has to find the error already in the status to keep it.
    if (inputs.settle_osc_startup()) shell.ui.osc_clock_status = core::osc::osc_start_failed();
    if (!inputs.has_receiver()) {
        shell.ui.osc_clock_status = core::osc::osc_unavailable(shell.ui.osc_clock_status);
        return out;
    }
    const auto messages = inputs.drain_osc();
    inputs.note_osc_received(messages);
    OscClockStatus status = shell.ui.osc_clock_status;
    for (const auto& m : messages) {
        base::perf::record_event(core::osc::perf_key(m.message));
        std::visit(
            base::Overloaded{
                [&](const cm::Control& c) {
                    // An event comes back empty for a value that cannot be used, such as a NaN
                    // opacity, and then no action is added.
                    if (auto event =
                            inputs.osc_control_event(c.target, c.value, shell.model.layers.size()))
                        out.actions.push_back(
                            core::midi::midi_target_action(event->target, event->value));
                },
                [&](const cm::Tempo& t) {
                    // apply_tempo stands on the left of the || on purpose. With the operands
                    // swapped, a second tempo in the same batch would be skipped once the first
                    // had changed the bpm.
                    out.bpm_changed = apply_tempo(shell, t.bpm, m.received_at) || out.bpm_changed;
                },
                [&](const cm::Beat&) {
                    // Anchoring moves the beat grid, so the pending work is shifted by the same
                    // amount to stay on it.
                    const auto shift = shell.tempo.anchor_beat(m.received_at, shell.model.bpm);
                    shift_pending_due_work_by(shell, shift);
                },
                // At the receive time, as tempo and beat: the loop's delay
                // would otherwise lengthen or shorten the pause.
                [&](const cm::Transport& t) {
                    if (t.playing) {
                        // Empty if the clock was not paused, so a play on a running clock shifts
                        // nothing. A stop at 1 s and a play at 4 s move the pending work 3 s
                        // later.
                        if (auto paused = shell.tempo.resume(m.received_at))
                            shift_pending_due_work_by(shell,
                                                      core::app::NearestBeat::later_by(*paused));
                    } else {
                        shell.tempo.pause(m.received_at);
                    }
                },
            },
            m.message);
        status = core::osc::heard_clock(status, m.message);
    }
    // Decided after the whole batch from the pause state as well, so a tempo heard while paused
    // leaves the status at Stopped.
    status = core::osc::osc_drain_finished(status, shell.tempo.is_paused());
    shell.ui.osc_clock_status = status;
    return out;
}

void apply_audio_input_tick(shell::IcedShell& shell, base::Instant now) {
    auto& inputs = shell.control_inputs;
    if (inputs.settle_audio_startup())
        shell.ui.audio_input_status = values::AudioInputStatus::Error;
    // The state lives in shell.ui between ticks: it is copied in, advanced by tick_audio and
    // written back. An Error set just above is therefore part of what the tick starts from.
    media::audio::AudioTickState before;
    before.status = shell.ui.audio_input_status;
    if (const auto& f = shell.ui.audio_analysis)
        before.latest = media::audio::AudioAnalysisFrame{f->rms, f->envelope, f->low,
                                                         f->mid, f->high,     f->onset};
    const auto after = inputs.tick_audio(before, now);
    shell.ui.audio_input_status = after.status;
    // Cleared first, so that a frame tick_audio has let go as stale disappears from the UI too.
    shell.ui.audio_analysis.reset();
    if (const auto& f = after.latest)
        shell.ui.audio_analysis =
            values::AudioAnalysisFrame{f->rms, f->envelope, f->low, f->mid, f->high, f->onset};
    // What the looks react to: the envelope of the running capture.
    const auto envelope = inputs.audio_envelope_level();
    // Kept apart from the level, because 0 with a capture is silence while 0 without one means
    // there is nothing to follow.
    shell.ui.audio_present = envelope.has_value();
    shell.ui.audio_level =
        envelope ? media::audio::envelope_for_modulation(envelope->load()) : 0.0f;
    shell.ui.audio_active = shell.ui.audio_input_status == values::AudioInputStatus::Active;
}

core::osc::FeedbackDeck feedback_deck(const shell::IcedShell& shell) {
    core::osc::FeedbackDeck deck;
    const auto& model = shell.model;
    deck.bpm = model.bpm;
    deck.crossfader = model.crossfader;
    deck.blackout = shell.ui.output_blackout;
    deck.freeze = shell.ui.output_frozen;
    deck.blur = model.output_blur;
    deck.bloom = model.output_bloom;
    deck.active_scene = shell.ui.active_scene.get();
    // Null if the active scene does not exist; the slots of each layer then keep their default
    // values.
    const auto* bank = shell.ui.clip_scenes.scene(shell.ui.active_scene);
    for (size_t i = 0; i < model.layers.size(); ++i) {
        core::osc::FeedbackLayer layer;
        for (size_t k = 0; k < core::app::LAYER_EFFECTS.size(); ++k)
            layer.effects[k] = model.layers[i].effect_param(
                core::app::LayerEffectParam::plain(core::app::LAYER_EFFECTS[k].param));
        if (bank) {
            // Bounded by the feedback's slot count, so a scene must hold at least that many slots.
            // A slot without a loaded state counts as not playing.
            for (size_t slot = 0; slot < layer.slot_playing.size(); ++slot) {
                const auto& s = bank->slots()[slot];
                layer.slot_playing[slot] = s.loaded_on_opt(base::LayerIndex(i)).value_or(false);
            }
        }
        deck.layers.push_back(layer);
    }
    return deck;
}

void tick_osc_feedback(shell::IcedShell& shell, base::Instant now) {
    auto& inputs = shell.control_inputs;
    // Nothing to build while there is no one to send to.
    if (!inputs.osc_feedback_destination() && !inputs.feedback().destination()) return;
    inputs.tick_osc_feedback(now, feedback_deck(shell));
}

}  // namespace vantrel::ui::update
