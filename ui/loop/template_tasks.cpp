/*
 * Turns template, relink, picker and file-drop messages into shell calls and task plans. A browse
 * message registers a picker request in the shell and returns the plan that opens the dialog; the
 * answer arrives later as a new message with the request's token and is applied only if that
 * request is still current. Scans, loads and writes that the shell queues wait in shell.templates
 * until template_media_task_plan drains them into off-executor plans. Each of those plans has a
 * work and a lost closure that yield the same kind of completion with the same token or id, so a
 * request is settled even when its worker gives no result.
 */
#include "ui/loop/template_tasks.h"

#include "base/overloaded.h"
#include "ui/shell/template_apply.h"
#include "ui/shell/update_cycle.h"

namespace vantrel::ui::loop {

namespace m = shell::message;
using shell::IcedMessage;
using PK = shell::NativePickerRequest::Kind;

namespace {

inline constexpr std::string_view WORKER_LOST =
    "An off-executor worker ended without a result; settling its request as failed";

// The browse message runs through the shell's own cycle before the request is registered, so the
// request is made on the state that message leaves behind. Only a clip slot relink passes a cell.
StandaloneTaskPlan picker(shell::IcedShell& shell, const IcedMessage& browse, PK kind,
                          std::optional<shell::ClipCellTarget> cell = std::nullopt) {
    (void)shell::update_shell_message(shell, browse);
    return plan::NativePicker{shell::begin_native_picker(shell, kind, cell)};
}

// An answer for a grid that changed while the dialog was open is refused.
std::optional<shell::PendingNativePicker> take_current(shell::IcedShell& shell, uint64_t id, PK kind) {
    // With no pending request for this id and kind the answer is dropped, which covers answers
    // that come late or twice.
    auto pending = shell::take_native_picker_request(shell, id, kind);
    if (!pending) return std::nullopt;
    // Only these two kinds compare identities, because their answer is applied to the media that
    // was missing when the dialog opened. The identities are computed again from the present UI
    // state, and any difference rejects the pick.
    if (kind == PK::MissingMediaFolder || kind == PK::ClipSlotRelink) {
        if (!(shell::missing_media_picker_source_identity(shell.ui) == pending->identities)) return std::nullopt;
    }
    return pending;
}

// A relink picker's answer: refused while the output is live.
void dispatch_relink_answer(shell::IcedShell& shell, core::app::AppAction relink) {
    // The output may have gone live while the dialog was open, so the check made before opening it
    // is repeated here.
    if (shell.ui.output.enabled) return shell::apply_live_output_missing_media_picker_skip(shell);
    (void)shell::update_shell_message(shell, m::Dispatch{std::move(relink)});
}

StandaloneTaskPlan scan_plan(shell::MissingMediaScanRequest r, std::shared_ptr<std::atomic<uint64_t>> latest) {
    // Both values are copied out before r moves into the work closure, since the lost closure
    // needs them as well.
    const auto folder = r.folder;
    const uint64_t token = r.token;
    auto work = [r = std::move(r), latest = std::move(latest)]() -> IcedMessage {
        core::app::FolderWalkLimits limits;
        // Cancellation is a token comparison: when latest holds 8, the walk with token 7 sees a
        // difference and stops, while the walk with token 8 goes on. The shared pointer keeps the
        // counter alive for as long as the worker holds the closure.
        limits.cancelled = [latest, token = r.token] { return latest->load() != token; };
        auto scan = core::app::prepare_missing_media_scan(r.folder, r.probe_paths, r.mode, limits);
        return m::MissingMediaScanCompleted{
            r.folder, r.token, std::make_shared<const core::app::PreparedMissingMediaScan>(std::move(scan))};
    };
    auto lost = [folder, token]() -> IcedMessage {
        // The same message type carries either a prepared scan or an error string; the string is
        // what marks this request as failed.
        return m::MissingMediaScanCompleted{folder, token, std::string(WORKER_LOST)};
    };
    return plan::OffExecutor{"missing_media_scan", std::move(work), std::move(lost), ExitWait::Bounded};
}

StandaloneTaskPlan load_plan(shell::TemplateLoadRequest r) {
    const auto path = r.path;
    const uint64_t token = r.token;
    auto work = [r = std::move(r)]() -> IcedMessage {
        auto loaded = shell::load_template_for_open(r.path, r.sample_media);
        return m::TemplateLoadCompleted{r.path, r.token, std::make_shared<const shell::LoadedTemplate>(std::move(loaded))};
    };
    // A null template pointer means the worker was lost. A load that ran to its end carries a
    // non-null pointer whatever its outcome, so the receiver must test for null before reading it.
    auto lost = [path, token]() -> IcedMessage { return m::TemplateLoadCompleted{path, token, nullptr}; };
    return plan::OffExecutor{"template_load", std::move(work), std::move(lost), ExitWait::Bounded};
}

StandaloneTaskPlan save_plan(shell::TemplateWrite write) {
    const uint64_t id = write.id;
    auto work = [write = std::move(write)]() -> IcedMessage {
        const auto outcome = shell::write_template(write);
        return m::TemplateSaveCompleted{outcome.error, write.id, outcome.already_exists, outcome.cause};
    };
    auto lost = [id]() -> IcedMessage {
        return m::TemplateSaveCompleted{"the template save worker stopped unexpectedly", id, false};
    };
    return plan::OffExecutor{"template_save", std::move(work), std::move(lost)};
}

}  // namespace

// An engaged result, even plan::None, means the message is consumed and the caller does not pass
// it to the shell's cycle. An empty optional lets the message go on, so a handler that only takes
// note of something must return nullopt.
std::optional<StandaloneTaskPlan> route_template_media_message(shell::IcedShell& shell, const IcedMessage& msg) {
    return std::visit(
        base::Overloaded{
            [&](const m::BrowseTemplateOpen&) -> std::optional<StandaloneTaskPlan> {
                return picker(shell, msg, PK::TemplateOpen);
            },
            [&](const m::BrowseTemplateSaveAs&) -> std::optional<StandaloneTaskPlan> {
                return picker(shell, msg, PK::TemplateSaveAs);
            },
            [&](const m::Dispatch& d) -> std::optional<StandaloneTaskPlan> {
                // A show that belongs to no template yet (a new one, a restored
                // crash session, one whose template is still opening) is saved
                // where the operator says, never to an empty path.
                if (!std::holds_alternative<core::app::action::SavePreset>(d.action)) return std::nullopt;
                const auto& saves = shell.templates.saves;
                // While the saves are exiting, or when a target path is known, SavePreset goes on
                // to the shell unchanged. Otherwise the save-as dialog takes its place and this
                // SavePreset is not run.
                if (saves.exiting() || !saves.save_target(shell.ui.preset.path_input).empty()) return std::nullopt;
                return picker(shell, IcedMessage(m::BrowseTemplateSaveAs{}), PK::TemplateSaveAs);
            },
            [&](const m::BrowseBrowserDirectory&) -> std::optional<StandaloneTaskPlan> {
                return picker(shell, msg, PK::BrowserDirectory);
            },
            [&](const m::BrowseMissingMediaFolder&) -> std::optional<StandaloneTaskPlan> {
                // The check comes before picker(), so a live output leaves no pending request
                // behind.
                if (shell.ui.output.enabled) {
                    shell::apply_live_output_missing_media_picker_skip(shell);
                    return plan::None{};
                }
                return picker(shell, msg, PK::MissingMediaFolder);
            },
            [&](const m::BrowseClipSlotRelink& b) -> std::optional<StandaloneTaskPlan> {
                if (shell.ui.output.enabled) {
                    shell::apply_live_output_missing_media_picker_skip(shell);
                    return plan::None{};
                }
                return picker(shell, msg, PK::ClipSlotRelink, b.cell);
            },
            [&](const m::TemplateOpenPicked& a) -> std::optional<StandaloneTaskPlan> {
                // The path is handed on as it came, so the apply function decides what an answer
                // without a choice means. The folder and relink answers below drop an absent path
                // themselves.
                if (take_current(shell, a.token, PK::TemplateOpen)) shell::apply_template_open_browse_result(shell, a.path);
                return plan::None{};
            },
            [&](const m::TemplateSaveAsPicked& a) -> std::optional<StandaloneTaskPlan> {
                if (take_current(shell, a.token, PK::TemplateSaveAs))
                    shell::apply_template_save_as_browse_result(shell, a.path);
                return plan::None{};
            },
            [&](const m::BrowserDirectoryPicked& a) -> std::optional<StandaloneTaskPlan> {
                // take_current must stay the first operand: an answer without a path then still
                // goes through the take of its request. With the operands swapped, a cancelled
                // dialog would never reach it.
                if (take_current(shell, a.token, PK::BrowserDirectory) && a.path) {
                    // The directory field gets display text, while the refresh gets the path
                    // itself and so does not depend on how it is displayed.
                    const auto text = core::app::path_display(*a.path);
                    (void)shell::update_shell_message(
                        shell, m::Dispatch{core::app::action::SetMediaBrowserDirectory{text}});
                    (void)shell::update_shell_message(shell,
                                                      m::Dispatch{core::app::action::RefreshMediaBrowser{*a.path}});
                }
                return plan::None{};
            },
            [&](const m::MissingMediaFolderPicked& a) -> std::optional<StandaloneTaskPlan> {
                if (take_current(shell, a.token, PK::MissingMediaFolder) && a.path)
                    dispatch_relink_answer(shell, core::app::action::RelinkMissingMediaInFolder{*a.path});
                return plan::None{};
            },
            [&](const m::ClipSlotRelinkFilePicked& a) -> std::optional<StandaloneTaskPlan> {
                if (take_current(shell, a.token, PK::ClipSlotRelink) && a.path)
                    dispatch_relink_answer(shell, core::app::action::RelinkClipSlotMedia{a.cell.layer, a.cell.scene,
                                                                                         a.cell.slot, *a.path});
                return plan::None{};
            },
            [&](const m::MissingMediaScanCompleted& done) -> std::optional<StandaloneTaskPlan> {
                shell::apply_missing_media_scan_completed(shell, done);
                return plan::None{};
            },
            [&](const m::WindowFileDropped& drop) -> std::optional<StandaloneTaskPlan> {
                (void)shell::apply_dropped_path(shell, drop.path);
                return plan::None{};
            },
            [&](const m::WindowFileHovered&) -> std::optional<StandaloneTaskPlan> {
                // The flag is set here, and nullopt still lets the shell's own cycle see the
                // hover.
                shell.templates.file_hovered = true;
                return std::nullopt;
            },
            [&](const m::WindowFilesHoveredLeft&) -> std::optional<StandaloneTaskPlan> {
                shell.templates.file_hovered = false;
                return std::nullopt;
            },
            [](const auto&) -> std::optional<StandaloneTaskPlan> { return std::nullopt; }},
        msg);
}

StandaloneTaskPlan template_media_task_plan(shell::IcedShell& shell) {
    std::vector<StandaloneTaskPlan> plans;
    for (auto& task : shell.templates.take_tasks()) {
        std::visit(base::Overloaded{
                       [&](shell::MissingMediaScanRequest& r) {
                           // Each scan gets the same counter, which is how a newer token stored
                           // there stops the older walks.
                           plans.push_back(scan_plan(std::move(r), shell.templates.latest_scan));
                       },
                       [&](shell::TemplateLoadRequest& r) { plans.push_back(load_plan(std::move(r))); },
                       [&](shell::TemplateWrite& w) { plans.push_back(save_plan(std::move(w))); },
                   },
                   task);
    }
    // With nothing queued this gives None, so it can be called after every update without starting
    // a worker.
    return batch_of(std::move(plans));
}

}  // namespace vantrel::ui::loop
