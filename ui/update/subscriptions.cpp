#include "ui/update/subscriptions.h"

#include "ui/effects/output_windows.h"
#include "ui/update/autopilot_tick.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "base/perf/native_hap_benchmark.h"
#include "base/perf/perf.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/shell.h"
#include "ui/update/scrub.h"

namespace vantrel::ui::update {

namespace {

using core::app::TickNeed;

const runtime::InstalledDecoder* installed(const shell::IcedShell& shell, size_t i) {
    if (!shell.standalone || i >= shell.standalone->layers().size()) return nullptr;
    const auto& l = shell.standalone->layers()[i];
    return l.installed ? &*l.installed : nullptr;
}

bool source_is_live(const runtime::InstalledDecoder& d) {
    return std::holds_alternative<core::app::LiveInputSource>(d.source.value);
}

// A decoder that publishes its frames into the slot it holds wakes the windows
// watching it, and the loop through its own waker: its playback needs no tick.
// One whose frames reach the slot only through the loop's sync is paced by it.
bool playback_wakes_itself(const runtime::InstalledDecoder& d) {
    if (d.frame_slot.state != runtime::FrameSlotClaim::State::Claimed) return false;
    return d.decoder.delivers_frames_directly() || d.decoder.wakes_for_first_frame();
}

bool layer_plays_media(const shell::IcedShell& shell, size_t i) {
    if (i >= shell.model.layers.size()) return false;
    const auto& m = shell.model.layers[i];
    if (!m.playing || !m.video_path) return false;
    if (runtime::standalone_path_is_still_image(*m.video_path)) return false;
    return shell.standalone &&
           shell.standalone->decoder_source_path_matches(base::LayerIndex(i), *m.video_path);
}

bool layer_needs_frame_updates(const shell::IcedShell& shell, size_t i) {
    if (const auto* d = installed(shell, i)) {
        if (source_is_live(*d)) return !playback_wakes_itself(*d);
        if (playback_wakes_itself(*d)) return false;
    }
    return layer_plays_media(shell, i);
}

std::optional<TickNeed> at(std::optional<base::Instant> when) {
    return when ? std::optional(TickNeed::at(*when)) : std::nullopt;
}

// What a layer's live input asks of the loop: a tick on every cycle, one at an
// instant, or nothing.
runtime::LiveInputTickSchedule live_schedule(const shell::IcedShell& shell, size_t i) {
    if (!shell.standalone || i >= shell.model.layers.size()) return {};
    const auto& m = shell.model.layers[i];
    const values::RuntimeLayerUi* u = i < shell.ui.layers.size() ? &shell.ui.layers[i] : nullptr;
    return shell.standalone->live_input_tick_schedule(base::LayerIndex(i),
                                                      m.live_source ? &*m.live_source : nullptr, u);
}

bool live_input_polling(const shell::IcedShell& shell) {
    for (size_t i = 0; i < shell.model.layers.size(); ++i)
        if (live_schedule(shell, i).kind == runtime::LiveInputTickSchedule::Kind::Polling)
            return true;
    return false;
}

}  // namespace

bool standalone_has_moving_playback(const shell::IcedShell& shell) {
    for (size_t i = 0; i < shell.model.layers.size(); ++i)
        if (layer_needs_frame_updates(shell, i)) return true;
    return false;
}

std::vector<base::LayerIndex> self_waking_visible_playback(const shell::IcedShell& shell) {
    std::vector<base::LayerIndex> out;
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        const auto* d = installed(shell, i);
        if (!d || !playback_wakes_itself(*d) || !layer_plays_media(shell, i)) continue;
        if (!shell.model.layers[i].bypassed &&
            shell.model.layers[i].uniforms.opacity > core::app::MODULATION_EPSILON)
            out.push_back(base::LayerIndex(i));
    }
    return out;
}

bool heal_check_planned(const shell::IcedShell& shell, const effects::LoopState& loop) {
    if (loop.recovery.is_blocked()) return false;
    // A layer whose frames move without messages is watched for a freeze.
    if (!self_waking_visible_playback(shell).empty()) return true;
    // Nothing but the heal check itself ran since the last one: the state it
    // would compare is the state it found, so an idle focused window sleeps.
    return loop.window_focused && loop.ran_since_heal_check;
}

uint64_t standalone_shell_tick_millis(const shell::IcedShell& shell) {
    return standalone_has_moving_playback(shell) ? MOVING_TICK_MILLIS : POLLING_TICK_MILLIS;
}

namespace {
// A remembered lost display, or the saved selection, is not among the options.
bool wanted_display_missing(const shell::IcedShell& shell) {
    const auto ids = output::output_monitor_option_ids(effects::output_options(shell));
    const auto missing = [&](const std::string& id) {
        return !output::output_monitor_id_is_available(ids, id);
    };
    if (const auto& lost = shell.ui.output.lost_monitor(); lost && missing(*lost)) return true;
    return shell.ui.selected_output_monitor && missing(*shell.ui.selected_output_monitor);
}
}  // namespace

bool standalone_should_rediscover_output_monitors(const shell::IcedShell& shell) {
    return shell.ui.output.enabled || wanted_display_missing(shell);
}

namespace {
// Whether the 2 s rediscovery timer runs. The loop host asks for a discovery
// whenever the display server reports a change of its displays, so while
// output is on and its display was seen the timer stays off (no `xrandr` run
// every 2 s of a show); it runs while the first discovery is outstanding, a
// lost or selected display is missing, a display was missed once (the second
// look decides whether it is lost) or a capture run checks its display.
bool output_rediscovery_timer_wanted(const shell::IcedShell& shell,
                                     const effects::LoopState& loop) {
    if (loop.monitor_discovery_pending) return true;
    if (!standalone_should_rediscover_output_monitors(shell)) return false;
    if (!shell.ui.output.enabled) return true;  // a display it waits for is missing
    return loop.output.loss.strikes() > 0 || wanted_display_missing(shell) ||
           (loop.capture && loop.capture->phase != effects::CapturePhase::Finished);
}
// Whether the 2 s live-source passes run. Once a pass has answered, a camera
// that comes or goes is seen by the device-node watch, which starts a pass of
// its own; the timer is kept only for sources that nothing announces: NDI
// senders, while the runtime is there or a layer holds one.
bool live_source_timer_wanted(const shell::IcedShell& shell, const effects::LoopState& loop) {
    if (!loop.live_source_refresh) return false;
    if (!loop.device_nodes || !loop.live_source_passes_answered) return true;
    if (loop.live_sources_found_only_by_passes) return true;
    for (const auto& m : shell.model.layers)
        if (m.live_source && m.live_source->backend_kind() == core::app::LiveInputBackendKind::Ndi)
            return true;
    return false;
}
}  // namespace

TickNeeds tick_needs(const shell::IcedShell& shell, const effects::LoopState& loop,
                     base::Instant now) {
    TickNeeds needs{};
    auto fold_into = [&](std::string_view label, std::optional<TickNeed> need) {
        auto& slot = needs[tick_need_index(label)];
        slot = core::app::earliest(slot, need);
    };
    // A quantized launch wakes the loop at its own beat, not at whatever
    // message happens to come next.
    fold_into("due_launches",
              at(shell.launch_schedule.next_launch_deadline(shell.tempo.is_paused())));
    const size_t layers = shell.model.layers.size();
    for (size_t i = 0; i < layers; ++i) {
        if (const auto* d = installed(shell, i))
            fold_into("decoder_poll", at(d->decoder.poll_deadline()));
        // A prepared hand-off lands by its own decoder's polls, and gives up at its limit.
        if (shell.standalone && i < shell.standalone->layers().size()) {
            const auto& pending = shell.standalone->layers()[i].pending_open;
            if (pending && pending->handoff) {
                fold_into("decoder_poll", at(pending->handoff->decoder.poll_deadline()));
                fold_into("decoder_poll", TickNeed::at(pending->handoff->started +
                                                       runtime::PREPARED_HANDOFF_LIMIT));
            }
        }
        if (const auto live = live_schedule(shell, i);
            live.kind == runtime::LiveInputTickSchedule::Kind::WakeAt)
            fold_into("live_inputs", TickNeed::at(live.at));
        if (i < shell.ui.layers.size()) {
            const auto& l = shell.ui.layers[i];
            // A fade waiting for its incoming picture is looked at again as
            // well, or a still that shows no moving playback never starts it.
            if (l.clip_fade) fold_into("clip_fade", TickNeed::at(l.clip_fade->deadline()));
            if (const auto* d = installed(shell, i); d && playback_wakes_itself(*d))
                fold_into("still_recheck", at(l.still_recheck_at));
        }
        if (i < shell.ui.layers.size() && shell.standalone) {
            const auto& m = shell.ui.layers[i];
            const bool loading = m.loading || m.loading_path.has_value();
            if (loading && !shell.standalone->owns_loading_path(base::LayerIndex(i), m))
                fold_into("loading", TickNeed::now());
        }
    }
    // A queue stalled by a start failure starts again at its retry instant.
    fold_into("media_prep", at(shell.media_prep.next_due()));
    if (shell.performance_monitor_is_open()) {
        fold_into("performance_monitor",
                  shell.operator_telemetry_refreshed_at
                      ? TickNeed::at(*shell.operator_telemetry_refreshed_at +
                                     shell::OPERATOR_TELEMETRY_REFRESH_INTERVAL)
                      : TickNeed::now());
    }
    // A sequence of stills moves only by its cuts: nothing else wakes the loop for them.
    if (!loop.capture) {
        const shell::ShellSequenceHost host(const_cast<shell::IcedShell&>(shell));  // read only
        fold_into("sequences", shell.sequences.next_sequence_deadline(host));
    }
    fold_into("osc_feedback", at(shell.control_inputs.osc_feedback_deadline(now)));
    // An active input turns Listening once a second passes without a frame.
    if (shell.ui.audio_input_status == values::AudioInputStatus::Active) {
        if (const auto& last = shell.control_inputs.last_audio_analysis_at())
            fold_into("audio_stale", TickNeed::at(*last + base::Duration::from_secs(1) +
                                                  base::Duration::from_nanos(1)));
    }
    fold_into("autosave", loop.autosave.next_due());
    if (!loop.clean_exit.preparing && !loop.clean_exit_requested)
        fold_into("thumbnail_cache", at(shell::thumbnail_persistence_due(shell, now)));
    fold_into("autopilot", autopilot_tick_need(shell, now));
    // A dragged position shows until its target lands or times out; a deferred
    // drag is sent at its interval.
    fold_into("scrub_display", at(scrub_display_deadline(shell)));
    fold_into("scrub_dispatch", shell.launch_schedule.pending_scrub_dispatch_deadline());
    fold_into("midi", shell.midi.tick_need(loop.window_focused, shell.midi_mappings.mapping_count(),
                                           shell.midi_mappings.learn_target().has_value()));
    if (const auto due = effects::output_presentation_deadline(loop))
        fold_into("output_presentation", TickNeed::at(*due));
    if (const auto& active = loop.output.windows.active(); active && active->render_confirmation)
        fold_into("output_grace", at(active->render_confirmation->feedback.grace_deadline()));
    // A benchmark run ends by each slot's observer flush, which the decoders'
    // polls on a tick give: the loop looks after the epoch's end even when
    // nothing of the show wakes it.
    for (uint8_t slot = 0; slot < base::perf::NATIVE_HAP_BENCHMARK_SLOTS; ++slot)
        fold_into("hap_benchmark", at(base::perf::native_hap_benchmark_observer_poll_due(slot)));
    return needs;
}

FoldedTickNeeds fold_tick_needs(const TickNeeds& needs) {
    FoldedTickNeeds out;
    for (const auto& n : needs) {
        if (!n) continue;
        if (n->is_now()) {
            out.immediate = true;
        } else if (!out.earliest_deadline || *n->instant() < *out.earliest_deadline) {
            out.earliest_deadline = n->instant();
        }
    }
    return out;
}

std::optional<base::Instant> next_tick_deadline(const FoldedTickNeeds& folded,
                                                std::optional<base::Instant> settle) {
    std::optional<base::Instant> candidate = folded.immediate ? settle : std::nullopt;
    if (!folded.earliest_deadline) return candidate;
    if (!candidate) return folded.earliest_deadline;
    return std::min(*folded.earliest_deadline, *candidate);
}

std::string_view standalone_subscription_label(const std::vector<SubscriptionSource>& sources) {
    std::vector<size_t> kinds;
    for (const auto& s : sources)
        if (!std::holds_alternative<source::HealCheck>(s)) kinds.push_back(s.index());
    constexpr size_t EVENTS = 0, TICK = 1, DEADLINE = 2;
    if (kinds == std::vector<size_t>{EVENTS}) return "keys+files";
    if (kinds == std::vector<size_t>{EVENTS, TICK}) return "keys+files+tick";
    if (kinds == std::vector<size_t>{EVENTS, DEADLINE}) return "keys+files+deadline";
    if (kinds == std::vector<size_t>{EVENTS, TICK, DEADLINE}) return "keys+files+tick+deadline";
    return "custom";
}

StandaloneLifecycleExecutionPlan standalone_lifecycle_execution_plan(const LifecycleFacts& f) {
    StandaloneLifecycleExecutionPlan plan;
    std::optional<base::Instant> deadline;
    if (!f.blocked) {
        plan.polling = f.moving_playback || f.live_input_polling;
        deadline = next_tick_deadline(f.needs, f.settle_instant);
    }
    plan.sources.push_back(source::Events{});
    if (plan.polling) plan.sources.push_back(source::Tick{f.tick_ms});
    if (deadline) plan.sources.push_back(source::Deadline{*deadline});
    if (f.rediscovery_wanted) plan.sources.push_back(source::RediscoverOutputMonitors{});
    if (f.live_source_refresh) plan.sources.push_back(source::RefreshLiveSources{});
    if (f.capture_running) plan.sources.push_back(source::CaptureTick{});
    if (f.launch_show) plan.sources.push_back(source::LaunchShowTick{});
    if (f.heal_planned && !f.blocked) plan.sources.push_back(source::HealCheck{});
    const std::string_view mode = plan.polling ? "polling" : "event";
    plan.runtime_mode_label =
        f.last_cycle_label ? fmt::format("{}/{}", mode, *f.last_cycle_label) : std::string(mode);
    plan.subscription_label = standalone_subscription_label(plan.sources);
    plan.display = f.display;
    return plan;
}

StandaloneLifecycleExecutionPlan standalone_lifecycle_execution_plan(const shell::IcedShell& shell,
                                                                     const effects::LoopState& loop,
                                                                     uint64_t tick_ms,
                                                                     base::Instant now) {
    LifecycleFacts f;
    f.tick_ms = tick_ms;
    f.blocked = loop.recovery.is_blocked();
    f.moving_playback = standalone_has_moving_playback(shell);
    f.live_input_polling = live_input_polling(shell);
    f.needs = fold_tick_needs(tick_needs(shell, loop, now));
    f.settle_instant = loop.settle_instant;
    f.rediscovery_wanted = output_rediscovery_timer_wanted(shell, loop);
    f.launch_show = loop.launch_show.has_value();
    f.capture_running = loop.capture && loop.capture->phase != effects::CapturePhase::Finished;
    f.live_source_refresh = live_source_timer_wanted(shell, loop);
    f.heal_planned = heal_check_planned(shell, loop);
    f.last_cycle_label = loop.last_dispatch_cycle_label;
    f.display.loading = shell.ui.any_layer_has_loading_work();
    f.display.moving_video = f.moving_playback;
    f.display.midi_polling =
        shell.midi.probe_in_flight() ||
        (!shell.midi.has_midi_connection() &&
         shell.midi.tick_need(loop.window_focused, shell.midi_mappings.mapping_count(),
                              shell.midi_mappings.learn_target().has_value()));
    for (size_t i = 0; i < shell.model.layers.size(); ++i) {
        const auto& m = shell.model.layers[i];
        if (m.playing && m.video_path && runtime::standalone_path_is_still_image(*m.video_path) &&
            shell.standalone &&
            shell.standalone->decoder_source_path_matches(base::LayerIndex(i), *m.video_path))
            f.display.still_playback = true;
    }
    return standalone_lifecycle_execution_plan(f);
}

StandaloneLifecycleExecutionPlan standalone_shell_subscription(const shell::IcedShell& shell,
                                                               const effects::LoopState& loop,
                                                               base::Instant now) {
    return standalone_lifecycle_execution_plan(shell, loop, standalone_shell_tick_millis(shell),
                                               now);
}

namespace {
void note_boot_runtime_mode(const std::string& label) {
    static std::once_flag initial_once;
    static std::string initial;
    static std::atomic<bool> transitioned{false};
    if (transitioned.load()) return;
    bool first = false;
    std::call_once(initial_once, [&] {
        initial = label;
        first = true;
    });
    if (first) {
        base::perf::boot_milestone(fmt::format("runtime mode initial: {}", label));
    } else if (label != initial && !transitioned.exchange(true)) {
        base::perf::boot_milestone(fmt::format("runtime mode first transition: {}", label));
    }
}
}  // namespace

void refresh_standalone_runtime_mode_label(shell::IcedShell& shell, const effects::LoopState& loop,
                                           base::Instant now) {
    auto plan = standalone_shell_subscription(shell, loop, now);
    note_boot_runtime_mode(plan.runtime_mode_label);
    shell.prototype.refresh_lifecycle(std::move(plan.runtime_mode_label), plan.subscription_label,
                                      plan.display);
}

}  // namespace vantrel::ui::update
