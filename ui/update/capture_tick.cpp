/*
 * Advances a capture run by one step per tick. Source failures, a changed preview and a missing
 * display are first turned into rejections on the run; then the readiness is read off the shell
 * and loop state, and the run's step function picks an action from it. The action is carried out
 * here: open the output, rebuild the window or start the clean exit. The order matters, because
 * the readiness uses the monitor resolved earlier in the same tick and the step function has to
 * see a rejection made just before it. Everything waits by returning and looking again on the next
 * tick, so nothing here blocks.
 */
#include "ui/update/capture_tick.h"

#include <fmt/format.h>

#include <cmath>

#include "base/log.h"
#include "base/path_compare.h"
#include "base/perf/capture.h"
#include "base/perf/perf.h"
#include "render/program/modulation.h"
#include "render/program/render_feedback.h"
#include "ui/effects/capture_workload.h"
#include "ui/effects/clean_exit.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/output_windows.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::update {

namespace {

// An opacity has to be above this to count as visible, so a rounding remainder next to zero does
// not pass for a shown layer.
constexpr float F32_EPSILON = 1.1920929e-7f;

// Shared by the failure check and the readiness check, so a layer that fails the run can't count
// as ready in the same tick.
bool layer_failed(const values::RuntimeLayerUi& ui) {
    return ui.is_faulted() || ui.playback_failure || ui.open_failure;
}

// The first failing source, in launch order, fails the run (once).
void observe_source_failures(effects::CaptureRun& run, const shell::IcedShell& shell) {
    for (const auto& [layer, path] : run.expected_sources) {
        // A layer the window has no state for yet is passed over here, not failed; the readiness
        // check reports it as not ready.
        if (layer.get() >= shell.ui.layers.size()) continue;
        if (!layer_failed(shell.ui.layers[layer.get()])) continue;
        // The log counts layers from one and the rejection detail from zero: index 2 is logged as
        // layer=3 and rejected as LayerIndex(2).
        VLOG_ERROR(effects::CAPTURE_LOG_TARGET, "Capture source failed: layer={} path={}",
                   layer.get() + 1, path.string());
        run.reject(std::string(effects::CAPTURE_SOURCE_FAILED),
                   fmt::format("SourceFailed(LayerIndex({}))", layer.get()));
        return;
    }
}

// The plain comparison settles identical spellings; the path helper is asked only when they
// differ.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a == b || base::paths_equal(a, b);
}

std::vector<std::string> monitor_ids(const effects::LoopState& loop) {
    std::vector<std::string> ids;
    for (const auto& m : loop.output.monitors) ids.push_back(m.id);
    return ids;
}

// Resolves the requested monitor once the discovery answered, then keeps
// checking that it is still there, exactly once.
void admit_monitors(effects::CaptureRun& run, const effects::LoopState& loop) {
    if (!run.plan.output_monitor || run.failure) return;
    // An empty list is treated as not known yet, so it neither resolves the monitor nor counts as
    // its loss.
    if (loop.output.discovery.active() || loop.output.discovery.first_discovery_outstanding ||
        loop.output.monitors.empty())
        return;
    const auto ids = monitor_ids(loop);
    std::optional<std::string> error;
    if (!run.resolved_monitor) {
        auto resolved = effects::resolve_capture_monitor(*run.plan.output_monitor, ids);
        if (resolved) {
            // From here on the later ticks take the other branch and compare against this id; the
            // request is not resolved a second time.
            run.resolved_monitor = *resolved;
            if (auto* c = base::perf::capture::process_capture())
                c->set_resolved_output_monitor(*resolved);
        } else {
            error = resolved.error();
        }
    } else if (std::count(ids.begin(), ids.end(), *run.resolved_monitor) != 1) {
        error = fmt::format("capture display \"{}\" disappeared or changed geometry",
                            *run.resolved_monitor);
    }
    // Both a failed resolution and a later loss end here. The rejection sets the run up to fail,
    // and the test at the top skips further checks once a failure is recorded.
    if (error) {
        VLOG_ERROR(effects::CAPTURE_LOG_TARGET, "Capture output refused: {}", *error);
        run.reject(std::string(effects::CAPTURE_OUTPUT_UNAVAILABLE));
    }
}

}  // namespace

// Answers for the whole show at once: the first layer that does not fit makes it false, and the
// caller simply asks again on the next tick.
bool capture_source_layers_ready(const effects::CaptureRun& run, const shell::IcedShell& shell) {
    const auto& model = shell.model;
    const auto scene = shell.ui.preview_scene();
    const bool baseline = run.plan.hidden_cpu_baseline;
    if (baseline && (!effects::hidden_cpu_baseline_settings(run.plan, model) ||
                     shell.ui.selected_target != base::LayerIndex(0)))
        return false;
    for (const auto& [layer, path] : run.expected_sources) {
        const size_t i = layer.get();
        if (i >= model.layers.size() || i >= shell.ui.layers.size()) return false;
        const auto& m = model.layers[i];
        // The opacity tested is the one in the render state, worked out with the current audio
        // level and modulation, not the plain value stored in the model.
        const auto look = render::program::layer_render_state_with_audio(
            model, layer, scene.audio_present, scene.audio_level, scene.audio_modulation_active);
        const float opacity = look.uniforms.opacity;
        if (!m.video_path || !same_path(*m.video_path, path) || m.live_source) return false;
        if (!m.playing) return false;
        // Written as a negated comparison so that a NaN opacity is refused too. A run from a
        // preset skips this test, since a saved show may hold layers that are not visible.
        if (!run.plan.preset && !(opacity > F32_EPSILON)) return false;
        // The baseline decodes four sources but shows only layers 1 and 2.
        if (baseline &&
            (!std::isfinite(opacity) || (i < 2 ? !(opacity > F32_EPSILON) : opacity != 0.0f)))
            return false;
        const auto& ui = shell.ui.layers[i];
        if (ui.has_loading_work() || layer_failed(ui) || !ui.has_frame_source()) return false;
    }
    // The reverse check: a layer outside the expected sources that holds a file or a live source
    // would add work to the measurement.
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const bool expected = std::any_of(run.expected_sources.begin(), run.expected_sources.end(),
                                          [&](const auto& s) { return s.first.get() == i; });
        if (!expected && (model.layers[i].video_path || model.layers[i].live_source)) return false;
    }
    return true;
}

// Collects separate facts without deciding anything; the step function weighs them. The layer
// check feeds both the sources and the workload answer, so it is made once.
effects::CaptureReadiness capture_readiness(effects::CaptureRun& run, const shell::IcedShell& shell,
                                            const effects::LoopState& loop, base::Instant now) {
    effects::CaptureReadiness r;
    const auto& plan = run.plan;
    r.control_window_open = shell.control_window.has_value();
    const bool discovering =
        loop.output.discovery.active() || loop.output.discovery.first_discovery_outstanding;
    r.monitors_known = !discovering && (!plan.output_monitor || run.resolved_monitor);
    const bool layers_ready = capture_source_layers_ready(run, shell);
    // Starts from whether the runtime exists. The `&&` in the loop stops at false, so a null
    // runtime is never dereferenced.
    bool installed = shell.standalone != nullptr;
    for (const auto& [layer, path] : run.expected_sources)
        installed = installed && shell.standalone->decoder_source_path_matches(layer, path);
    r.sources_ready = installed && layers_ready;
    const auto& out = shell.ui.output;
    bool workload = !loop.recovery.is_blocked() && !shell.chrome.dock_expanded && layers_ready;
    if (plan.output) {
        workload = workload && out.enabled && out.render_confirmed();
    } else {
        // A run without an output needs the output switched off, because an open one would be
        // extra rendering load.
        workload = workload && !out.enabled;
    }
    // Holds only once the placement was accepted and the active monitor is the resolved one; being
    // open on some other display is not enough.
    if (plan.output_monitor)
        workload = workload && run.output_placement_accepted && run.resolved_monitor &&
                   out.active_monitor == run.resolved_monitor;
    if (plan.preview_layer) workload = workload && shell.ui.selected_target == plan.preview_layer;
    r.workload_ready = workload;
    // Without a feedback object the rendering never counts as ready.
    r.rendering_ready = run.feedback && run.feedback->ready(now);
    return r;
}

Routed apply_capture_tick(shell::IcedShell& shell, effects::LoopState& loop, base::Instant now) {
    if (!loop.capture) return Routed::done(effects::plan::None{});
    effects::CaptureRun& run = *loop.capture;
    if (shell.control_window && run.active() && run.preset_reload_pending) {
        // Cleared before the work so the reload is dispatched once. Until the control window
        // exists the flag stays set and the reload waits.
        run.preset_reload_pending = false;
        // A restored show waits to be played; the measured workload plays as saved.
        for (auto& layer : shell.model.layers)
            if (layer.video_path && !layer.live_source) layer.playing = true;
        if (shell.standalone)
            shell.standalone->reload_from_runtime_paths_with_settle_policy(
                shell.model, shell.ui, runtime::ReloadSettlePolicy::SettleInParallel);
        base::perf::boot_milestone(
            "capture preset decoder opens dispatched with retained renderer");
        shell.rebuild_from_runtime_at(shell.display_dt, now);
    }
    if (run.phase == effects::CapturePhase::Finished) return Routed::done(effects::plan::None{});
    if (base::perf::capture::window_trace::present_probe_failed())
        run.reject(std::string(effects::CAPTURE_PRESENTATION_PROBE));
    // The binding is renewed on each tick, so an output window that opens or closes later is
    // picked up without an event of its own.
    if (run.feedback) {
        const bool output_live =
            shell.ui.output.enabled && loop.output.windows.active_id().has_value();
        // The control window is bound with the output as well: its Output
        // Monitor's first picture is waited for before the measuring.
        const auto control = shell.control_window
                                 ? std::optional(render::program::CAPTURE_CONTROL_WINDOW)
                                 : std::nullopt;
        if (run.plan.output) {
            run.feedback->bind_windows(
                control,
                output_live ? std::optional(render::program::CAPTURE_OUTPUT_WINDOW) : std::nullopt);
        } else {
            run.feedback->bind_windows(control, std::nullopt);
        }
    }
    observe_source_failures(run, shell);
    if (run.plan.preview_layer && shell.ui.selected_target != run.plan.preview_layer)
        run.reject(std::string(effects::CAPTURE_PREVIEW_CHANGED));
    // Has to come before the readiness, which reads the resolved monitor: a display resolved in
    // this tick counts in this tick.
    admit_monitors(run, loop);
    const effects::CaptureReadiness readiness = capture_readiness(run, shell, loop, now);
    switch (effects::next_capture_step(run, readiness, now)) {
        case effects::CaptureAction::None:
            break;
        case effects::CaptureAction::RequestOutput: {
            // The launch automation opens it on the exact display, waiting for it when absent.
            effects::LaunchShowRun open;
            // Prefers the resolved id and falls back on the name as requested while nothing is
            // resolved.
            open.output = effects::LaunchShowRun::Output{
                run.resolved_monitor ? run.resolved_monitor : run.plan.output_monitor};
            loop.launch_show = std::move(open);
            break;
        }
        case effects::CaptureAction::Rebuild:
            shell.rebuild_from_runtime_at(shell.display_dt, now);
            break;
        case effects::CaptureAction::Exit:
            // Leaves at once, so a run that is ending does not start a monitor discovery below.
            return Routed::done(effects::begin_clean_exit_with_previews(shell, loop, true, now));
    }
    // With a named display and nothing known yet, ask for the list.
    if (run.plan.output_monitor && !run.resolved_monitor && loop.output.monitors.empty() &&
        !loop.output.discovery.active())
        return Routed::done(effects::begin_output_monitor_discovery(loop, std::nullopt));
    return Routed::done(effects::plan::None{});
}

}  // namespace vantrel::ui::update
