/*
 * Carries media folder scans to workers and their results back into the shell. library_task_plan
 * takes the waiting requests and makes one off-executor plan for each. The answer returns as a
 * message to route_library, which rebuilds the shell only if the result was applied.
 */
#include "ui/loop/library_tasks.h"

namespace vantrel::ui::loop {

namespace m = shell::message;

namespace {

inline constexpr std::string_view WORKER_LOST =
    "An off-executor worker ended without a result; settling its request as failed";

StandaloneTaskPlan scan_plan(shell::BrowserScanRequest r,
                             std::shared_ptr<const shell::MediaLibraryServices> services) {
    // Copied before r is moved into the work closure, because the lost closure needs them too. A
    // worker that ends without a value then still answers for the same folder and token, with an
    // error text in place of a scan.
    const auto folder = r.inputs.folder;
    const uint64_t token = r.token;
    auto work = [r = std::move(r), services = std::move(services)]() -> shell::IcedMessage {
        auto scan = shell::prepare_media_browser_scan(r.inputs, *services);
        return m::BrowserDirectoryScanCompleted{
            r.inputs.folder, r.token,
            std::make_shared<const shell::PreparedMediaBrowserScan>(std::move(scan))};
    };
    auto lost = [folder, token]() -> shell::IcedMessage {
        return m::BrowserDirectoryScanCompleted{folder, token, std::string(WORKER_LOST)};
    };
    return plan::OffExecutor{"media_browser_scan", std::move(work), std::move(lost),
                             ExitWait::Bounded};
}

}  // namespace

Routed route_library(shell::IcedShell& shell, m::BrowserDirectoryScanCompleted& done) {
    if (shell::apply_browser_directory_scan_completed(shell, done.folder, done.token, done.result))
        shell.rebuild_from_runtime_at(shell.display_dt, shell::shell_now(shell));
    return Routed::done(plan::None{});
}

StandaloneTaskPlan library_task_plan(shell::IcedShell& shell) {
    std::vector<StandaloneTaskPlan> plans;
    for (auto& r : shell.library.take_scans())
        plans.push_back(scan_plan(std::move(r), shell.library.services));
    return batch_of(std::move(plans));
}

}  // namespace vantrel::ui::loop
