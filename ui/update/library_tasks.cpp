/*
 * Turns the shell's queued folder scans and first-frame probes into off-executor plans and applies
 * the messages those plans produce. library_task_plan collects both queues into one batch. Each
 * plan holds a work closure and a lost closure that yield the same message type, so the answer has
 * one shape whichever of them runs. The route_library overloads hand that answer to the shell and
 * rebuild the view only when the apply call returns true.
 */
#include "ui/update/library_tasks.h"

#include "ui/shell/library_previews.h"

namespace vantrel::ui::update {

namespace m = values::message;

namespace {

inline constexpr std::string_view WORKER_LOST = "the directory-scan worker stopped unexpectedly";

effects::StandaloneTaskPlan scan_plan(
    shell::BrowserScanRequest r, std::shared_ptr<const runtime::MediaLibraryServices> services) {
    // Copied out before r is moved into work: lost needs the same folder and token, and r may be
    // left empty by the move.
    const auto folder = r.inputs.folder;
    const uint64_t token = r.token;
    // The closure shares ownership of services, which keeps them alive while the worker runs. The
    // pointer must not be null, as it is dereferenced unchecked.
    auto work = [r = std::move(r), services = std::move(services)]() -> values::IcedMessage {
        auto scan = shell::prepare_media_browser_scan(r.inputs, *services);
        return m::BrowserDirectoryScanCompleted{
            r.inputs.folder, r.token,
            std::make_shared<const shell::PreparedMediaBrowserScan>(std::move(scan))};
    };
    auto lost = [folder, token]() -> values::IcedMessage {
        return m::BrowserDirectoryScanCompleted{folder, token, std::string(WORKER_LOST)};
    };
    return effects::plan::OffExecutor{"media_browser_scan", std::move(work), std::move(lost),
                                      effects::ExitWait::Bounded};
}

// The decoder open behind a cell's first-frame size may take seconds, or hang
// on a file that never prerolls: a reader, given up at the exit's bound.
effects::StandaloneTaskPlan first_frame_plan(std::filesystem::path path) {
    auto measure = shell::library_preview_services().first_frame_size;
    auto work = [path, measure = std::move(measure)]() -> values::IcedMessage {
        // With no measuring function installed the answer carries no size, just as lost does.
        return m::FirstFrameSizeMeasured{path, measure ? measure(path) : std::nullopt};
    };
    auto lost = [path]() -> values::IcedMessage { return m::FirstFrameSizeMeasured{path, {}}; };
    return effects::plan::OffExecutor{"first_frame_size", std::move(work), std::move(lost),
                                      effects::ExitWait::Bounded};
}

}  // namespace

Routed route_library(shell::IcedShell& shell, m::FirstFrameSizeMeasured& done) {
    if (shell::apply_first_frame_size_measured(shell, done.path, done.size))
        shell.rebuild_from_runtime_at(shell.display_dt, shell::shell_now(shell));
    return Routed::done(effects::plan::None{});
}

Routed route_library(shell::IcedShell& shell, m::BrowserDirectoryScanCompleted& done) {
    if (shell::apply_browser_directory_scan_completed(shell, done.folder, done.token, done.result))
        shell.rebuild_from_runtime_at(shell.display_dt, shell::shell_now(shell));
    return Routed::done(effects::plan::None{});
}

effects::StandaloneTaskPlan library_task_plan(shell::IcedShell& shell) {
    std::vector<effects::StandaloneTaskPlan> plans;
    for (auto& r : shell.library.take_scans())
        plans.push_back(scan_plan(std::move(r), shell.library.services));
    for (auto& path : shell.library.take_first_frame_probes())
        plans.push_back(first_frame_plan(std::move(path)));
    return effects::batch_of(std::move(plans));
}

}  // namespace vantrel::ui::update
