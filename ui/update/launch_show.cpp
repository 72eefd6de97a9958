/*
 * Advances an unattended start of the show one step per tick, with the whole run kept in
 * `loop.launch_show`. A tick takes the run out of the loop, passes the gates, then hands the
 * template's open, the layer starts or the output's switch-on to the message cycle as a `Routed`.
 * The run is put back only while something is left to wait for, so an empty `launch_show` means
 * finished or given up. The template's worker reports back between ticks and is matched to the run
 * by its token.
 */
#include "ui/update/launch_show.h"

#include "ui/update/launch.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/app/autopilot.h"
#include "core/settings/app_settings.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/off_executor.h"
#include "ui/effects/output_windows.h"
#include "ui/shell/shell.h"
#include "ui/shell/template_apply.h"
#include "ui/shell/template_media.h"

namespace vantrel::ui::update {

namespace m = values::message;
namespace action = core::app::action;

namespace {

// Terms never accepted count as refused; an accepted version newer than the current one still
// passes.
bool legal_terms_accepted(const shell::IcedShell& shell) {
    const auto& accepted = shell.settings.accepted_legal_version;
    return accepted && *accepted >= core::settings::CURRENT_LEGAL_VERSION;
}

// The starts of every ready layer, for one batch of the cycle.
std::vector<core::app::AppAction> start_layers(shell::IcedShell& shell, effects::LoopState& loop) {
    std::vector<core::app::AppAction> actions;
    for (size_t i = 0; i < shell.model.layers.size(); ++i)
        if (auto a = layer_start_action(shell, base::LayerIndex(i)))
            actions.push_back(std::move(*a));
    // Ends without touching the autosave: a show in which nothing starts has not changed.
    if (actions.empty()) {
        VLOG_WARN(effects::LOOP_LOG_TARGET,
                  "Nothing ready to play at launch: no settled layer has a clip or autopilot");
        return actions;
    }
    loop.autosave.mark_dirty();
    return actions;
}

// Called again on each tick while the display is absent, but acts once per retry interval. After a
// first wait at 0 s, a tick at 0.25 s returns no plan, and one at 2.25 s shows the status again
// and asks for another discovery.
effects::StandaloneTaskPlan wait_for_display(shell::IcedShell& shell, effects::LoopState& loop,
                                             effects::LaunchShowRun& run,
                                             const std::optional<std::string>& name,
                                             base::Instant now) {
    if (run.display_retry_at && now < *run.display_retry_at) return effects::plan::None{};
    const std::string text = name ? fmt::format("Waiting for display {}", *name)
                                  : std::string("Waiting for an output display");
    // `display_retry_at` is unset only before the first wait, so the log gets one warning per run
    // while the status line is renewed each time.
    if (!run.display_retry_at) VLOG_WARN(effects::LOOP_LOG_TARGET, "{}", text);
    run.display_retry_at = now + LAUNCH_DISPLAY_RETRY;
    shell.ui.output.show_status(text);
    shell.rebuild_from_runtime_at(shell.display_dt, now);
    return effects::begin_output_monitor_discovery(loop, std::nullopt);
}

// Either a plan of its own, or the output's switch-on for the cycle.
std::variant<effects::StandaloneTaskPlan, CycleStep> advance_output(shell::IcedShell& shell,
                                                                    effects::LoopState& loop,
                                                                    effects::LaunchShowRun& run,
                                                                    base::Instant now) {
    // With no output wanted this is a no-op; the caller then drops the run, because `run.output`
    // is what keeps it alive.
    if (!run.output) return effects::plan::None{};
    if (shell.ui.output.enabled) {
        // Done once the program is shown; an output the operator opened counts too.
        if (shell.ui.output.render_confirmed()) run.output.reset();
        return effects::plan::None{};
    }
    // Before the first answer an empty monitor list says nothing about what is connected, so no
    // "Waiting for display" status is shown yet.
    if (loop.output.discovery.first_discovery_outstanding) return effects::plan::None{};
    // An open that did not take (refused, or its window went away) is tried again later.
    if (run.open_retry_at && now < *run.open_retry_at) return effects::plan::None{};
    // Without a name, one known monitor is enough and the current selection is left as it stands.
    const std::optional<std::string> name = run.output->display;
    std::optional<std::string> chosen;
    if (!name) {
        if (shell.ui.output_discovery.monitors.empty())
            return wait_for_display(shell, loop, run, name, now);
    } else {
        const output::OutputMonitorSelector by_name{output::OutputMonitorSelector::Kind::Name,
                                                    *name};
        const output::OutputMonitorSelector by_id{output::OutputMonitorSelector::Kind::ExactId,
                                                  *name};
        // The request is tried as a display name first, then as a full monitor id. Two monitors
        // both called HDMI-1 do not resolve by name, but the id of one of them, such as
        // `HDMI-1|1280x720|1280,0`, can still pick it.
        chosen = output::resolve_exact_target(by_name, loop.output.monitors);
        if (!chosen) chosen = output::resolve_exact_target(by_id, loop.output.monitors);
        // Absent or ambiguous: the exact display is waited for, never guessed.
        if (!chosen) return wait_for_display(shell, loop, run, name, now);
    }
    if (chosen) shell.ui.selected_output_monitor = *chosen;
    // The operator's switch: the output turns on and its window opens on the selected monitor.
    CycleStep on{m::Dispatch{action::SetOutput{core::app::OutputAction::Enable}}, {}};
    if (name && chosen) {
        // Named as requested when the name is the display's name, else as an exact id.
        const bool is_name = output::output_monitor_name_from_id(*chosen) == *name;
        on.after.kind = AfterCycle::Kind::ExactOutputOpen;
        on.after.display = *chosen;
        on.after.selector =
            output::OutputMonitorSelector{is_name ? output::OutputMonitorSelector::Kind::Name
                                                  : output::OutputMonitorSelector::Kind::ExactId,
                                          *name};
    }
    // Set before it is known whether the open takes. If it does, the `enabled` branch above
    // answers the next ticks; if not, the switch-on is sent again no sooner than 2 s later.
    run.open_retry_at = now + LAUNCH_DISPLAY_RETRY;
    return on;
}

}  // namespace

std::optional<LaunchReadiness> launch_readiness(const shell::IcedShell& shell,
                                                const effects::LoopState& loop) {
    // Callers compare two of these snapshots, so the run's own clocks (`started_at` and the two
    // retry times) are left out: they are waits that only a timed tick can end.
    if (!loop.launch_show) return std::nullopt;
    const effects::LaunchShowRun& run = *loop.launch_show;
    return LaunchReadiness{
        .exiting = loop.clean_exit.preparing || loop.clean_exit.awaiting_saves,
        .control_window = shell.control_window.has_value(),
        .legal_terms = legal_terms_accepted(shell),
        .template_to_open = run.template_path.has_value(),
        .template_opening = run.opening.has_value(),
        .layers_loading = shell.ui.any_layer_has_loading_work(),
        .first_discovery_outstanding = loop.output.discovery.first_discovery_outstanding,
        .monitors = shell.ui.output_discovery.monitors.size(),
        .output_enabled = shell.ui.output.enabled,
        .output_shown = shell.ui.output.render_confirmed(),
    };
}

bool launch_output_opening(const effects::LoopState& loop, base::Instant now) {
    // `display_retry_at` is set by the first wait for a display, so from then on the preview is no
    // longer held back.
    if (!loop.launch_show || !loop.launch_show->output || loop.launch_show->display_retry_at)
        return false;
    // A window that never shows must not keep the preview dark.
    const auto& started = loop.launch_show->started_at;
    // Until the layers begin to settle there is no start time and the answer is yes. After that
    // the bound is 10 s + 2 s: with a start at 0 s it still holds at 11.999 s and ends at 12 s.
    return !started || now < *started + LAUNCH_SETTLE_LIMIT + LAUNCH_DISPLAY_RETRY;
}

std::optional<effects::LaunchShowRun> launch_show_run_for_startup(const LaunchShowPlan& plan,
                                                                  bool restored) {
    effects::LaunchShowRun run;
    run.template_path = plan.template_path;
    // The restored session wins over the template. A plan of template and play becomes a run that
    // only plays; a plan of the template alone becomes no run at all.
    if (restored && run.template_path) {
        VLOG_INFO(effects::LOOP_LOG_TARGET, "Restored the crashed session instead of opening {}",
                  run.template_path->string());
        run.template_path.reset();
    }
    // An output with an empty `display` is still a request: it means a monitor is wanted but none
    // was named.
    if (plan.output) run.output = effects::LaunchShowRun::Output{plan.output->display};
    run.play = plan.play;
    if (!run.template_path && !run.output && !run.play) return std::nullopt;
    return run;
}

std::optional<core::app::AppAction> layer_start_action(const shell::IcedShell& shell,
                                                       base::LayerIndex layer) {
    const size_t i = layer.get();
    // A layer still loading is skipped, not waited for. This matters once the settle limit has
    // passed and the others start without it.
    if (i < shell.ui.layers.size() && shell.ui.layers[i].has_loading_work()) return std::nullopt;
    const auto* model = shell.model.layer(layer);
    if (!model) return std::nullopt;
    const bool cell_loaded =
        i < shell.ui.layers.size() && shell.ui.layers[i].loaded_cell.has_value();
    // Autopilot with no cell loaded needs a first clip, so the first launchable cell is triggered.
    // With a cell already loaded, or no launchable cell, the layer's own clip or live source is
    // played instead.
    if (!cell_loaded && model->autopilot.is_on()) {
        if (const auto* scene = shell.ui.clip_scenes.scene(shell.ui.active_scene)) {
            const auto cells = core::app::launchable_cells(*scene, layer, nullptr);
            if (!cells.empty()) return action::TriggerClipSlot{layer, cells.front().slot};
        }
    }
    if (model->video_path || model->live_source) return action::PlayLayer{layer};
    return std::nullopt;
}

Routed apply_launch_show_tick(shell::IcedShell& shell, effects::LoopState& loop,
                              base::Instant now) {
    // Comes before the other gates so that a run cannot open windows or start layers while the
    // application is closing; the run is dropped, not paused.
    if (loop.clean_exit.preparing || loop.clean_exit.awaiting_saves) {
        loop.launch_show.reset();
        return Routed::done(effects::plan::None{});
    }
    if (!shell.control_window || !legal_terms_accepted(shell))
        return Routed::done(effects::plan::None{});
    if (!loop.launch_show) return Routed::done(effects::plan::None{});
    // From here the run is a local value and the loop holds none. Each path that still has to wait
    // must move it back, or the run ends there.
    effects::LaunchShowRun run = std::move(*loop.launch_show);
    loop.launch_show.reset();
    if (run.template_path) {
        std::filesystem::path path = std::move(*run.template_path);
        run.template_path.reset();
        // Put back before the cycle runs, since `note_launch_template_opening` looks for it
        // afterwards. Its `template_path` is already cleared, so the next tick cannot open the
        // template twice.
        loop.launch_show = std::move(run);
        // The operator's open route: read and probed on a worker, applied by its answer.
        AfterCycle after;
        after.kind = AfterCycle::Kind::LaunchTemplateOpen;
        after.template_path = path;
        return Routed::cycle(m::Dispatch{action::LoadPresetFrom{std::move(path)}},
                             std::move(after));
    }
    if (run.opening) {
        loop.launch_show = std::move(run);
        return Routed::done(effects::plan::None{});
    }
    // The settling clock starts at the first tick past the template, so a slow template read does
    // not use up the layers' 10 s.
    if (!run.started_at) run.started_at = now;
    // A `now` earlier than the start counts as still settling, which keeps the subtraction from
    // running backwards.
    const bool settling = now < *run.started_at || (now - *run.started_at).as_secs_f64() < 10.0;
    if (shell.ui.any_layer_has_loading_work() && settling) {
        loop.launch_show = std::move(run);
        return Routed::done(effects::plan::None{});
    }
    Routed routed;
    if (run.play) {
        // Cleared at once, because the run may stay for many more ticks waiting on its output and
        // must not restart the layers.
        run.play = false;
        // The batch runs before the output's switch-on, which reads nothing it changes.
        if (auto starts = start_layers(shell, loop); !starts.empty())
            routed.then(CycleStep{std::move(starts), {}});
    }
    auto output = advance_output(shell, loop, run, now);
    if (auto* on = std::get_if<CycleStep>(&output))
        routed.then(std::move(*on));
    else
        routed.plan = std::move(std::get<effects::StandaloneTaskPlan>(output));
    if (run.output) loop.launch_show = std::move(run);
    return routed;
}

void note_launch_template_opening(shell::IcedShell& shell, effects::LoopState& loop,
                                  const std::filesystem::path& path) {
    if (!loop.launch_show) return;
    // No pending open right after the cycle means the open was refused, and with it the whole run
    // ends: neither play nor output follows.
    const auto& pending = shell.templates.template_open.pending();
    if (!pending) {
        VLOG_ERROR(effects::LOOP_LOG_TARGET, "Template {} did not open; not starting the show: {}",
                   path.string(), shell.ui.preset.status.value_or("no status"));
        loop.launch_show.reset();
        return;
    }
    loop.launch_show->opening = pending->token;
}

effects::StandaloneTaskPlan apply_template_load_answer(shell::IcedShell& shell,
                                                       effects::LoopState& loop,
                                                       const m::TemplateLoadCompleted& done) {
    const bool opened = shell::apply_template_load_completed(shell, done);
    // Applies to any template answer, including one that belongs to no launch run.
    if (opened) loop.autosave.mark_dirty();
    auto& run = loop.launch_show;
    // An answer with another token, or one that arrives when the run waits for none, leaves the
    // run as it is.
    if (!run || run->opening != done.token) return effects::plan::None{};
    run->opening.reset();
    if (!opened) {
        VLOG_ERROR(effects::LOOP_LOG_TARGET, "Template {} did not open; not starting the show: {}",
                   done.path.string(), shell.ui.preset.status.value_or("no status"));
        run.reset();
    }
    return effects::plan::None{};
}

}  // namespace vantrel::ui::update
