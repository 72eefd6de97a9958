/*
 * Turns output-range requests into off-executor worker plans and feeds the answers back into the
 * shell's range runtime. A request starts either from a range button or from the check after each
 * message, which reads a display back while the Calibration tab is open. Each request carries a
 * token, and the runtime uses it to tell the pending answer from a stale one.
 */
#include "ui/effects/output_range_control.h"

#include <fmt/format.h>

#include "base/log.h"
#include "ui/effects/output_windows.h"
#include "ui/output/output_monitors.h"
#include "ui/output/output_range_runtime.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {

namespace plan = effects::plan;
namespace m = values::message;

namespace {

constexpr std::string_view kRangeLog = "vantrel_ui::output_range";

std::string what(const output::OutputRangeWork& work) {
    if (!work.apply) return fmt::format("Reading the output range of display {}", work.display);
    return fmt::format("Switching display {} to {} range", work.display,
                       *work.apply == output::OutputRange::Full ? "full" : "limited");
}

StandaloneTaskPlan worker_plan(output::OutputRangeWork work) {
    // Copied out before the work is moved into the run closure, because the lost closure needs the
    // token as well.
    const uint64_t token = work.token;
    VLOG_INFO(kRangeLog, "{} (request {})", what(work), token);
    auto run = [work = std::move(work)]() -> values::IcedMessage {
        return m::OutputRangeCompleted{work.token, output::run_output_range_work(work)};
    };
    // A worker that dies still answers under its own token, as a driver error, so the request does
    // not stay pending for want of a reply.
    auto lost = [token]() -> values::IcedMessage {
        return m::OutputRangeCompleted{
            token, output::OutputRangeError::driver(std::string(output::OUTPUT_RANGE_WORKER_LOST))};
    };
    return plan::OffExecutor{"output_range", std::move(run), std::move(lost)};
}

std::string describe(const output::OutputRangeError& error) {
    switch (error.kind) {
        case output::OutputRangeError::Kind::NeedsNvidia:
            return "needs an NVIDIA GPU";
        case output::OutputRangeError::Kind::OtherGpu:
            return "the display runs through another GPU";
        case output::OutputRangeError::Kind::Rejected:
            return "the display rejected the range";
        case output::OutputRangeError::Kind::Driver:
            break;
    }
    return fmt::format("driver error: {}", error.message);
}

}  // namespace

std::optional<std::string> output_range_display(const shell::IcedShell& shell) {
    const auto& live = shell.ui.output;
    // The live display wins over the selection, which may already name another one.
    if (live.enabled && live.active_monitor)
        return std::string(output::output_monitor_name_from_id(*live.active_monitor));
    if (auto target = standalone_output_target(shell))
        return std::string(output::output_monitor_name_from_id(target->monitor_id));
    return std::nullopt;
}

StandaloneTaskPlan apply_output_range(shell::IcedShell& shell, const m::ApplyOutputRange& apply) {
    // Only 0 (full) and 1 (limited) are ranges. The check comes before the cast, so a 7 gives no
    // plan and never becomes an enum value.
    if (apply.range > 1) return plan::None{};
    auto work = shell.output_range.request_apply(static_cast<output::OutputRange>(apply.range));
    if (!work) return plan::None{};
    return worker_plan(std::move(*work));
}

void complete_output_range(shell::IcedShell& shell, const m::OutputRangeCompleted& completed) {
    if (!shell.output_range.complete(completed.token, completed.outcome)) return;
    if (const auto* error = std::get_if<output::OutputRangeError>(&completed.outcome))
        VLOG_INFO(kRangeLog, "Output range request {} answered: {}", completed.token,
                  describe(*error));
}

std::optional<StandaloneTaskPlan> output_range_task_plan(shell::IcedShell& shell) {
    auto& range = shell.output_range;
    // Done before the dialog check, so the runtime follows the output display even with no dialog
    // open.
    range.observe(output_range_display(shell));
    const auto* dialog = shell.menu.open_dialog ? &*shell.menu.open_dialog : nullptr;
    if (!dialog || dialog->kind != values::IcedMenuDialog::Kind::OutputSetup ||
        dialog->output_setup != values::OutputSetupSection::Calibration)
        return std::nullopt;
    if (!range.target() || range.pending()) return std::nullopt;
    // Matched by display: an answer for HDMI-1 stops a second query of HDMI-1 but not the first
    // one of DP-1.
    if (range.observed() && range.observed()->display == *range.target()) return std::nullopt;
    auto work = range.request_query(*range.target());
    if (!work) return std::nullopt;
    return worker_plan(std::move(*work));
}

}  // namespace vantrel::ui::effects
