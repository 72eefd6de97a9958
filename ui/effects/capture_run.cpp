/*
 * Moves a capture run from waiting through an optional warm-up to measuring and finished. The
 * caller passes the current readiness and time to each step and carries out the action it gets
 * back. Building a run also configures the process-wide capture and states which layers and
 * surfaces rendering has to show. The run, the shell and the renderer's expectations meet in one
 * shared feedback object, which is stopped when the run ends. Success is published through the
 * completed flag, which a failed run leaves false.
 */
#include "ui/effects/capture_run.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/perf/capture.h"
#include "render/program/frame_trace.h"
#include "render/program/render_feedback.h"

namespace vantrel::ui::effects {

namespace {

const char* yes(bool v) {
    return v ? "true" : "false";
}

uint64_t whole_seconds(base::Duration d) {
    return d.as_secs();
}

void stop_feedback(CaptureRun& run) {
    if (run.feedback) run.feedback->stop();
}

// Every way out ends here: one error line, the feedback stopped, the exit.
CaptureAction fail(CaptureRun& run, const CaptureReadiness& readiness) {
    run.phase = CapturePhase::Finished;
    run.finished = true;
    stop_feedback(run);
    VLOG_ERROR(CAPTURE_FAILURE_LOG_TARGET, "Capture failed: reason={} detail={} readiness={}",
               run.failure.value_or(""), run.failure_detail, debug_readiness(readiness));
    return CaptureAction::Exit;
}

void begin_measuring(CaptureRun& run, base::Instant now) {
    // The measurement may supply its own start, possibly later than now; elapsed then counts the
    // difference as zero until the clock has passed it.
    const base::Instant start = run.measurement.begin ? run.measurement.begin(now) : now;
    run.phase = CapturePhase::Measuring;
    run.phase_start = start;
    VLOG_INFO(CAPTURE_LOG_TARGET, "Capture started: layers={} seconds={} output={}",
              run.plan.layers, whole_seconds(run.plan.seconds), yes(run.plan.output));
}

bool elapsed(const std::optional<base::Instant>& start, base::Instant now, base::Duration d) {
    // A phase without a start has not elapsed. The limit itself counts as reached, so 10 s is over
    // at exactly 10 s.
    if (!start) return false;
    // A clock that stepped back counts as no time.
    const base::Duration since = now < *start ? base::Duration::zero() : now - *start;
    return since >= d;
}

}  // namespace

std::string debug_readiness(const CaptureReadiness& r) {
    return fmt::format(
        "CaptureReadiness {{ control_window_open: {}, monitors_known: {}, sources_ready: {}, "
        "workload_ready: {}, rendering_ready: {} }}",
        yes(r.control_window_open), yes(r.monitors_known), yes(r.sources_ready),
        yes(r.workload_ready), yes(r.rendering_ready));
}

CaptureMeasurement CaptureMeasurement::process() {
    // The process capture is looked up when a callback runs, not when it is made. Without one, the
    // measurement starts at now and completing does nothing.
    return {[](base::Instant now) {
                auto* c = base::perf::capture::process_capture();
                return c ? c->begin() : now;
            },
            [] {
                if (auto* c = base::perf::capture::process_capture()) c->complete();
            }};
}

std::string CaptureRun::debug_name_of(std::string_view label) {
    if (label == CAPTURE_STARTUP_TIMEOUT) return "StartupTimeout";
    if (label == CAPTURE_WORKLOAD_LOST_LABEL) return "WorkloadLost";
    if (label == CAPTURE_OUTPUT_UNAVAILABLE) return "OutputUnavailable";
    if (label == CAPTURE_PREVIEW_CHANGED) return "PreviewChanged";
    if (label == CAPTURE_PRESENTATION_PROBE) return "PresentationProbe";
    // A label without an entry comes back unchanged, so a new failure reason still prints.
    return std::string(label);
}

std::optional<base::perf::capture::Workload> capture_workload(
    const base::CapturePlan& plan,
    const std::vector<std::pair<base::LayerIndex, std::filesystem::path>>& sources,
    std::optional<std::string> preset_json) {
    // A plan with nothing but default settings has no workload to describe; a one-second warm-up
    // is enough to need one.
    const bool defaults = !plan.preset && !plan.output_monitor && !plan.preview_layer &&
                          plan.warmup == base::Duration::zero() &&
                          plan.readiness == base::DEFAULT_CAPTURE_READINESS;
    if (defaults) return std::nullopt;
    base::perf::capture::Workload w;
    if (plan.hidden_cpu_baseline) w.profile = "hidden-cpu-baseline-v1";
    w.preset_json = std::move(preset_json);
    // The workload counts layers from one, so layer index 2 is written as 3. The preview below
    // follows the same rule.
    for (const auto& [layer, path] : sources) w.sources.push_back({path, layer.get() + 1u});
    w.requested_output_monitor = plan.output_monitor;
    if (plan.preview_layer) w.preview_layer = plan.preview_layer->get() + 1u;
    w.warmup_seconds = whole_seconds(plan.warmup);
    w.readiness_seconds = whole_seconds(plan.readiness);
    w.control_window_size = {1280, 720};
    w.layout = "sources-collapsed-workspace-end";
    return w;
}

CaptureRun CaptureRun::for_sources(
    const base::CapturePlan& plan,
    std::vector<std::pair<base::LayerIndex, std::filesystem::path>> sources,
    std::optional<std::string> preset_json) {
    CaptureRun run;
    run.plan = plan;
    // sources is read here and again for the expectations, so it may be moved into the run only
    // after both.
    base::perf::capture::configure(plan, capture_workload(plan, sources, std::move(preset_json)));
    render::program::install_capture_frame_trace();
    render::program::CaptureExpectations expect;
    for (const auto& s : sources) expect.layers.push_back(s.first);
    expect.preview_layer = plan.preview_layer;
    // A preset keeps its saved buses, so some of its layers may be out of view. The repeated video
    // puts its layers on Through and gets no such allowance.
    expect.allow_hidden_layers = plan.preset.has_value();
    if (plan.hidden_cpu_baseline)
        expect.required_program_layers =
            std::vector<base::LayerIndex>{base::LayerIndex(0), base::LayerIndex(1)};
    expect.program_surface = plan.output ? render::program::ProgramPreviewSurface::Output
                                         : render::program::ProgramPreviewSurface::Control;
    expect.source_preview = CAPTURE_DRAWS_SOURCE_PREVIEW;
    expect.output_monitor = plan.output;
    run.feedback = std::make_shared<render::program::CaptureRenderFeedback>(std::move(expect));
    run.expected_sources = std::move(sources);
    run.measurement = CaptureMeasurement::process();
    run.preset_reload_pending = plan.preset.has_value();
    return run;
}

// Looks for the full string first and only without a match for the part before the bar. With
// "DP-1|a" and "DP-1|b" connected, "DP-1|a" finds one display, while "DP-1" finds two and is
// refused. A name without a bar is compared whole.
std::expected<std::string, std::string> resolve_capture_monitor(
    std::string_view requested, const std::vector<std::string>& monitors) {
    std::vector<const std::string*> found;
    for (const auto& m : monitors)
        if (m == requested) found.push_back(&m);
    if (found.empty()) {
        for (const auto& m : monitors) {
            const std::string_view name = std::string_view(m).substr(0, m.find('|'));
            if (name == requested) found.push_back(&m);
        }
    }
    if (found.size() == 1) return *found.front();
    return std::unexpected(fmt::format("display \"{}\" is unavailable or ambiguous ({} matches)",
                                       requested, found.size()));
}

// Takes at most one decision per call and relies on being called again. Since both endings set the
// Finished phase, Exit is returned once and later calls return None.
CaptureAction next_capture_step(CaptureRun& run, const CaptureReadiness& r, base::Instant now) {
    if (run.phase == CapturePhase::Finished) return CaptureAction::None;
    // A failure recorded between steps ends the run in any phase, before clocks or readiness are
    // considered.
    if (run.failure) return fail(run, r);
    const bool preset = run.plan.preset.has_value();
    switch (run.phase) {
        case CapturePhase::Waiting: {
            // The readiness clock starts with the first step that sees the window open; closing
            // the window later does not pause it.
            if (!r.control_window_open && !run.phase_start) return CaptureAction::None;
            if (!run.phase_start) run.phase_start = now;
            // Tested before any progress, so a run that becomes ready exactly at the limit still
            // times out.
            if (elapsed(run.phase_start, now, run.plan.readiness)) {
                run.reject(std::string(CAPTURE_STARTUP_TIMEOUT));
                return fail(run, r);
            }
            // Asked for once, which is why the mark is set before returning. A preset must have
            // its sources ready first.
            if (run.plan.output && !run.output_requested && r.monitors_known &&
                (!preset || r.sources_ready)) {
                run.output_requested = true;
                return CaptureAction::RequestOutput;
            }
            if (!r.workload_ready) return CaptureAction::None;
            if (!r.rendering_ready) {
                // The rebuild is requested once; after that the run waits for rendering or the
                // timeout.
                if (run.armed) return CaptureAction::None;
                run.armed = true;
                if (preset && run.feedback) run.feedback->invalidate();
                return CaptureAction::Rebuild;
            }
            // Rendering may already be ready when a preset gets here without a rebuild. Its
            // feedback is still discarded and one rebuild made, so readiness has to be shown again
            // afterwards.
            if (preset && !run.armed) {
                run.armed = true;
                if (run.feedback) run.feedback->invalidate();
                return CaptureAction::Rebuild;
            }
            // Called before the warm-up too, so the feedback is in its measuring state during both
            // phases.
            if (run.feedback) run.feedback->start_measuring();
            if (run.plan.warmup == base::Duration::zero()) {
                begin_measuring(run, now);
            } else {
                run.phase = CapturePhase::WarmingUp;
                // Restarts the clock, so time spent waiting does not count towards the warm-up.
                run.phase_start = now;
                VLOG_INFO(CAPTURE_LOG_TARGET, "Capture warm-up started: seconds={}",
                          whole_seconds(run.plan.warmup));
            }
            return CaptureAction::None;
        }
        case CapturePhase::WarmingUp:
            // While waiting, missing readiness only delays the run; from here on a single step
            // without it is final.
            if (!r.control_window_open || !r.workload_ready || !r.rendering_ready) {
                run.reject(std::string(CAPTURE_WORKLOAD_LOST_LABEL));
                return fail(run, r);
            }
            if (elapsed(run.phase_start, now, run.plan.warmup)) begin_measuring(run, now);
            return CaptureAction::None;
        case CapturePhase::Measuring: {
            if (!r.control_window_open || !r.workload_ready || !r.rendering_ready) {
                run.reject(std::string(CAPTURE_WORKLOAD_LOST_LABEL));
                return fail(run, r);
            }
            if (!elapsed(run.phase_start, now, run.plan.seconds)) return CaptureAction::None;
            // elapsed returned true, so phase_start is set. The clamp matters only for a measuring
            // time of zero, which can end while now is still before the start.
            const base::Duration spent =
                now < *run.phase_start ? base::Duration::zero() : now - *run.phase_start;
            run.phase = CapturePhase::Finished;
            run.finished = true;
            stop_feedback(run);
            if (run.measurement.complete) run.measurement.complete();
            // Stored after the feedback is stopped and the measurement completed, so whoever reads
            // true with acquire also sees that work done.
            run.completed->store(true, std::memory_order_release);
            VLOG_INFO(CAPTURE_LOG_TARGET,
                      "Capture completed: layers={} seconds={} output={} elapsed_ms={}",
                      run.plan.layers, whole_seconds(run.plan.seconds), yes(run.plan.output),
                      static_cast<uint64_t>(spent.as_millis()));
            return CaptureAction::Exit;
        }
        case CapturePhase::Finished:
            break;
    }
    return CaptureAction::None;
}

}  // namespace vantrel::ui::effects
