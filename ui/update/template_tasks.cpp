/*
 * Routes the messages about templates, relinks, pickers and file drops, and turns the shell's
 * queued work into worker plans. A browse message leaves with an OpenPicker step; its answer comes
 * back as another message whose token has to find the pending request before the path is used.
 * Slow work runs apart from this: template_media_task_plan empties the shell's task list, and each
 * worker holds its own inputs and reports through a completion message with the request's token or
 * id, so it never touches the shell itself.
 */
#include "ui/update/template_tasks.h"

#include "base/overloaded.h"
#include "ui/shell/template_apply.h"

namespace vantrel::ui::update {

namespace m = values::message;
using values::IcedMessage;
using PK = shell::NativePickerRequest::Kind;

namespace {

inline constexpr std::string_view WORKER_LOST = "the missing-media worker stopped unexpectedly";

// The browse message runs through the cycle, then its dialog opens.
Routed picker(IcedMessage browse, PK kind,
              std::optional<values::ClipCellTarget> cell = std::nullopt) {
    AfterCycle after;
    after.kind = AfterCycle::Kind::OpenPicker;
    after.picker = kind;
    after.cell = cell;
    return Routed::cycle(std::move(browse), std::move(after));
}

// An answer for a grid that changed while the dialog was open is refused.
std::optional<shell::PendingNativePicker> take_current(shell::IcedShell& shell, uint64_t id,
                                                       PK kind) {
    auto pending = shell::take_native_picker_request(shell, id, kind);
    if (!pending) return std::nullopt;
    // The two relink pickers also compare the identities stored with the request against those of
    // the ui as it is now. The other kinds pass on id and kind alone.
    if (kind == PK::MissingMediaFolder || kind == PK::ClipSlotRelink) {
        if (!(shell::missing_media_picker_source_identity(shell.ui) == pending->identities))
            return std::nullopt;
    }
    return pending;
}

AfterCycle dropping_follow_up() {
    return AfterCycle{AfterCycle::Kind::DropFollowUp};
}

// The answers' messages run through the cycle in order, their follow-ups dropped.
Routed cycles_of(shell::CycleMessages messages) {
    Routed r;
    // Each message is a step of its own, so their order is kept. An empty list gives a Routed with
    // no steps.
    for (auto& message : messages) r.then(CycleStep{std::move(message), dropping_follow_up()});
    return r;
}

// A relink picker's answer: refused while the output is live.
Routed relink_answer(shell::IcedShell& shell, core::app::AppAction relink) {
    // The browse handlers make this check before the dialog opens. It is repeated because the
    // output can go live while the dialog is up.
    if (shell.ui.output.enabled) {
        shell::apply_live_output_missing_media_picker_skip(shell);
        return Routed::done(effects::plan::None{});
    }
    return Routed::cycle(m::Dispatch{std::move(relink)}, dropping_follow_up());
}

effects::StandaloneTaskPlan scan_plan(shell::MissingMediaScanRequest r,
                                      std::shared_ptr<std::atomic<uint64_t>> latest) {
    // Folder and token are copied before r is moved into the work closure, since the lost closure
    // needs them too.
    const auto folder = r.folder;
    const uint64_t token = r.token;
    auto work = [r = std::move(r), latest = std::move(latest)]() -> IcedMessage {
        core::app::FolderWalkLimits limits;
        // The walk stops once the shared counter holds another token: a scan with token 4 is
        // cancelled when the counter reads 5, because 5 != 4.
        limits.cancelled = [latest, token = r.token] { return latest->load() != token; };
        auto scan = core::app::prepare_missing_media_scan(r.folder, r.probe_paths, r.mode, limits);
        // The result sits behind a shared pointer to const, so copying the message does not copy
        // the scan.
        return m::MissingMediaScanCompleted{
            r.folder, r.token,
            std::make_shared<const core::app::PreparedMissingMediaScan>(std::move(scan))};
    };
    // Answers in the worker's place with the same folder and token, and an error text where the
    // scan would be.
    auto lost = [folder, token]() -> IcedMessage {
        return m::MissingMediaScanCompleted{folder, token, std::string(WORKER_LOST)};
    };
    return effects::plan::OffExecutor{"missing_media_scan", std::move(work), std::move(lost),
                                      effects::ExitWait::Bounded};
}

effects::StandaloneTaskPlan load_plan(shell::TemplateLoadRequest r) {
    const auto path = r.path;
    const uint64_t token = r.token;
    auto work = [r = std::move(r)]() -> IcedMessage {
        auto loaded = shell::load_template_for_open(r.path, r.sample_media);
        return m::TemplateLoadCompleted{
            r.path, r.token, std::make_shared<const shell::LoadedTemplate>(std::move(loaded))};
    };
    // A null pointer marks a lost worker. The work closure always sends a non-null one, so the
    // receiver has to test it before reading.
    auto lost = [path, token]() -> IcedMessage {
        return m::TemplateLoadCompleted{path, token, nullptr};
    };
    return effects::plan::OffExecutor{"template_load", std::move(work), std::move(lost),
                                      effects::ExitWait::Bounded};
}

effects::StandaloneTaskPlan save_plan(runtime::TemplateWrite write) {
    // The id is kept apart from write, which is moved away below, so that a lost save can still be
    // matched to its request.
    const uint64_t id = write.id;
    auto work = [write = std::move(write)]() -> IcedMessage {
        const auto outcome = runtime::write_template(write);
        return m::TemplateSaveCompleted{outcome.error, write.id, outcome.already_exists,
                                        outcome.cause};
    };
    auto lost = [id]() -> IcedMessage {
        return m::TemplateSaveCompleted{"the template save worker stopped unexpectedly", id, false};
    };
    // No ExitWait is given here, unlike the scan and load plans, so saves follow the default of
    // OffExecutor.
    return effects::plan::OffExecutor{"template_save", std::move(work), std::move(lost)};
}

}  // namespace

Routed route_template_media(shell::IcedShell&, m::BrowseTemplateOpen& msg) {
    return picker(std::move(msg), PK::TemplateOpen);
}

Routed route_template_media(shell::IcedShell&, m::BrowseTemplateSaveAs& msg) {
    return picker(std::move(msg), PK::TemplateSaveAs);
}

std::optional<Routed> route_save_without_target(shell::IcedShell& shell, const m::Dispatch& d) {
    // A show that belongs to no template yet (a new one, a restored crash
    // session, one whose template is still opening) is saved where the
    // operator says, never to an empty path.
    if (!std::holds_alternative<core::app::action::SavePreset>(d.action)) return std::nullopt;
    const auto& saves = shell.templates.saves;
    // During an exit no dialog is offered, and a save that has a target needs none. Both give
    // nullopt, as does any action other than SavePreset.
    if (saves.exiting() || !saves.save_target(shell.ui.preset.path_input).empty())
        return std::nullopt;
    // The Dispatch is not carried along; the Save As browse message stands in for it.
    return picker(m::BrowseTemplateSaveAs{}, PK::TemplateSaveAs);
}

Routed route_template_media(shell::IcedShell&, m::BrowseBrowserDirectory& msg) {
    return picker(std::move(msg), PK::BrowserDirectory);
}

Routed route_template_media(shell::IcedShell& shell, m::BrowseMissingMediaFolder& msg) {
    // Refused before the dialog opens: the skip is applied to the shell and no picker step is
    // returned.
    if (shell.ui.output.enabled) {
        shell::apply_live_output_missing_media_picker_skip(shell);
        return Routed::done(effects::plan::None{});
    }
    return picker(std::move(msg), PK::MissingMediaFolder);
}

Routed route_template_media(shell::IcedShell& shell, m::BrowseClipSlotRelink& msg) {
    if (shell.ui.output.enabled) {
        shell::apply_live_output_missing_media_picker_skip(shell);
        return Routed::done(effects::plan::None{});
    }
    // The cell is read first because argument order is unspecified: inside the call below, msg
    // could already be moved from when its cell is read.
    const auto cell = msg.cell;
    return picker(std::move(msg), PK::ClipSlotRelink, cell);
}

Routed route_template_media(shell::IcedShell& shell, m::TemplateOpenPicked& a) {
    if (!take_current(shell, a.token, PK::TemplateOpen)) return Routed::done(effects::plan::None{});
    return cycles_of(shell::apply_template_open_browse_result(shell, a.path));
}

Routed route_template_media(shell::IcedShell& shell, m::TemplateSaveAsPicked& a) {
    if (!take_current(shell, a.token, PK::TemplateSaveAs))
        return Routed::done(effects::plan::None{});
    return cycles_of(shell::apply_template_save_as_browse_result(shell, a.path));
}

Routed route_template_media(shell::IcedShell& shell, m::BrowserDirectoryPicked& a) {
    // take_current stands on the left so that it runs even for an answer without a path. Swapped,
    // such an answer would leave its request untaken.
    if (!take_current(shell, a.token, PK::BrowserDirectory) || !a.path)
        return Routed::done(effects::plan::None{});
    const auto text = core::app::path_display(*a.path);
    Routed r;
    // The text is set first, then the refresh runs. The refresh gets the path itself, so it does
    // not depend on the display form.
    r.then(CycleStep{m::Dispatch{core::app::action::SetMediaBrowserDirectory{text}},
                     dropping_follow_up()});
    r.then(CycleStep{m::Dispatch{core::app::action::RefreshMediaBrowser{*a.path}},
                     dropping_follow_up()});
    return r;
}

Routed route_template_media(shell::IcedShell& shell, m::MissingMediaFolderPicked& a) {
    if (!take_current(shell, a.token, PK::MissingMediaFolder) || !a.path)
        return Routed::done(effects::plan::None{});
    return relink_answer(shell, core::app::action::RelinkMissingMediaInFolder{*a.path});
}

Routed route_template_media(shell::IcedShell& shell, m::ClipSlotRelinkFilePicked& a) {
    if (!take_current(shell, a.token, PK::ClipSlotRelink) || !a.path)
        return Routed::done(effects::plan::None{});
    // The target is the cell named in the answer, whatever is selected by now.
    return relink_answer(shell, core::app::action::RelinkClipSlotMedia{a.cell.layer, a.cell.scene,
                                                                       a.cell.slot, *a.path});
}

Routed route_template_media(shell::IcedShell& shell, m::MissingMediaScanCompleted& done) {
    shell::apply_missing_media_scan_completed(shell, done);
    return Routed::done(effects::plan::None{});
}

Routed route_template_media(shell::IcedShell& shell, m::WindowFileDropped& drop) {
    // The shell function fills this list; if it stays empty, no step runs.
    shell::CycleMessages cycle;
    (void)shell::apply_dropped_path(shell, drop.path, cycle);
    return cycles_of(std::move(cycle));
}

effects::StandaloneTaskPlan template_media_task_plan(shell::IcedShell& shell) {
    std::vector<effects::StandaloneTaskPlan> plans;
    // The visitor takes mutable references, so each request is moved out of the list into its
    // plan.
    for (auto& task : shell.templates.take_tasks()) {
        std::visit(
            base::Overloaded{
                [&](shell::MissingMediaScanRequest& r) {
                    // Copying the shared pointer keeps the counter alive for the worker even if
                    // the shell goes first.
                    plans.push_back(scan_plan(std::move(r), shell.templates.latest_scan));
                },
                [&](shell::TemplateLoadRequest& r) { plans.push_back(load_plan(std::move(r))); },
                [&](runtime::TemplateWrite& w) { plans.push_back(save_plan(std::move(w))); },
            },
            task);
    }
    return effects::batch_of(std::move(plans));
}

}  // namespace vantrel::ui::update
