/*
 * Puts an unattended capture's workload into the shell, either a saved preset or one video
 * repeated over the planned layers, and stores the resulting run in the loop state. The startup
 * plan then opens the window and, for the repeated video, queues its loads. After the GUI returns,
 * the outcome is read from the completion flag alone.
 */
#include "ui/effects/capture_launch.h"

#include "base/perf/perf.h"
#include "ui/effects/capture_run.h"
#include "ui/effects/capture_workload.h"
#include "ui/effects/loop_state.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {

std::expected<void, std::string> admit_capture(const base::CapturePlan& plan,
                                               const std::optional<std::filesystem::path>& video,
                                               shell::IcedShell& shell, LoopState& loop) {
    if (loop.recovery.is_blocked()) return std::unexpected("startup recovery blocks capture");
    shell.chrome.dock_expanded = false;
    CaptureSources sources;
    std::optional<std::string> snapshot;
    if (plan.preset) {
        base::perf::boot_milestone("capture preset admission starting");
        auto applied = apply_capture_preset(plan, shell);
        if (!applied) return std::unexpected(applied.error().alternate());
        sources = std::move(applied->sources);
        snapshot = std::move(applied->preset_json);
        // The preset has just replaced show state, so autosave has to know that there is something
        // to write.
        loop.autosave.mark_dirty();
        base::perf::boot_milestone("capture preset admitted; awaiting retained renderer");
    } else {
        if (!video) return std::unexpected("capture requires startup media");
        // Indexes count from zero, so a preview equal to the layer count is already out of range.
        if (plan.preview_layer && !(plan.preview_layer->get() < plan.layers))
            return std::unexpected("capture preview layer has no source");
        for (size_t i = 0; i < plan.layers; ++i) {
            // The guard covers a plan with more layers than the model; such a layer still gets a
            // source entry, keeping the source count equal to plan.layers.
            if (i < shell.model.layers.size())
                shell.model.set_layer_crossfader_bus(base::LayerIndex(i),
                                                     core::app::CrossfaderBusAssignment::Through);
            sources.emplace_back(base::LayerIndex(i), *video);
        }
    }
    CaptureRun run = CaptureRun::for_sources(plan, std::move(sources), std::move(snapshot));
    if (plan.preview_layer) shell.ui.selected_target = plan.preview_layer;
    // Shell and run share one feedback object; take it before the run is moved from below.
    shell.capture_feedback = run.feedback;
    loop.capture = std::move(run);
    shell.chrome.capture_run_active = true;
    shell.rebuild_from_runtime_at(shell.display_dt, base::Instant::now());
    return {};
}

StandaloneTaskPlan capture_startup_task_plan(const base::CapturePlan& plan,
                                             const std::optional<std::filesystem::path>& video) {
    plan::OpenCaptureControlWindow window;
    if (plan.output) window.output_display = plan.output_monitor;
    std::vector<StandaloneTaskPlan> batch{window};
    // A preset assigns its sources during admission, so only the repeated video needs load
    // messages.
    if (!plan.preset && video) {
        for (size_t i = 0; i < plan.layers; ++i)
            batch.push_back(plan::Message{values::message::Dispatch{
                core::app::action::LoadVideo{base::LayerIndex(i), *video}}});
    }
    return plan::Batch{std::move(batch)};
}

std::expected<void, std::string> capture_launch_outcome(
    const std::shared_ptr<std::atomic<bool>>& completed) {
    // A null flag counts as success. The acquire load pairs with the release store made when
    // measuring completes.
    if (!completed || completed->load(std::memory_order_acquire)) return {};
    return std::unexpected(std::string(CAPTURE_DID_NOT_COMPLETE));
}

}  // namespace vantrel::ui::effects
