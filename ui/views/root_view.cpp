/*
 * Composes the control window's element tree from the shell state. A blocking recovery problem
 * takes the whole window first, then a missing legal acceptance; only past both is the workspace
 * built. Three root panels are lazy: a version function shows the panel's inputs to its memo, and
 * the number that comes back becomes the panel's key. Banners, dock and menu bar are composed on
 * every call that reaches the workspace. The result is then wrapped, from the inside out, for
 * mapping keys, menus and library drags.
 */
#include "ui/views/root_view.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/perf/perf.h"
#include "core/settings/app_settings.h"
#include "ui/kit/drag_ghost.h"
#include "ui/kit/widgets.h"
#include "ui/shell/show_program.h"
#include "ui/views/bottom_workspace.h"
#include "ui/views/deck_block.h"
#include "ui/views/deck_seams.h"
#include "ui/views/lifecycle_views.h"
#include "ui/views/notices.h"
#include "ui/views/overall_rail.h"
#include "ui/views/region_timing.h"

namespace vantrel::ui::views {

using namespace element;
using values::LegalControl;

namespace {

constexpr Color NOTE_GREY{0.6588f, 0.6588f, 0.6588f, 1.0f};

Message legal(LegalControl c) {
    return values::IcedMessage(values::message::Legal{.control = static_cast<uint32_t>(c)});
}

const values::IcedMessage* iced(const Message& m) {
    return m.get<values::IcedMessage>();
}

// Handed to LibraryDragSurface as its classifier. A message that holds no IcedMessage gives None,
// and so does LibraryDragMoved: only the start and the two ways a drag can end are signals.
DragSignal classify_drag(const Message& m) {
    const auto* msg = iced(m);
    if (!msg) return DragSignal::None;
    if (std::holds_alternative<values::message::LibraryEntryDragStarted>(*msg))
        return DragSignal::Started;
    if (std::holds_alternative<values::message::LibraryEntryDragReleased>(*msg))
        return DragSignal::Released;
    if (std::holds_alternative<values::message::LibraryDragCanceled>(*msg))
        return DragSignal::Canceled;
    return DragSignal::None;
}

// No drag in progress gives nullopt. A payload that is not a path is taken to be a live input
// source, and std::get throws on any other alternative, so a further payload type needs its own
// branch here.
std::optional<kit::LibraryDragView> ghost_view(const shell::IcedShell& shell) {
    const auto& drag = shell.chrome.library_drag;
    if (!drag) return std::nullopt;
    kit::LibraryDragView v{.payload = kit::DraggedMediaFile{}};
    if (auto* path = std::get_if<std::filesystem::path>(&drag->payload))
        v.payload = kit::DraggedMediaFile{*path};
    else
        v.payload =
            kit::DraggedLiveSource{std::get<core::app::LiveInputSource>(drag->payload).text()};
    // A drag may exist before its pointer position is known; the view's pointer then keeps its
    // default.
    if (drag->pointer) v.pointer = Point{drag->pointer->first, drag->pointer->second};
    return v;
}

// A root panel built only when what it reads changed since the last build;
// every input the panel reads must be among the memo's inputs.
Element lazy_panel(const view_model::PanelMemo& memo, uint64_t version, std::string_view rebuilt,
                   std::string_view skipped, std::function<Element()> build) {
    // The caller's version argument has already run memo.observe by the time this body starts, so
    // changed() is asked after this frame's inputs were seen. Calling it before the observe would
    // ask about an earlier frame.
    if (!memo.changed()) base::perf::record_event(skipped);
    // The rebuilt event sits inside the builder, so it counts builds that really run. The name is
    // captured as a view, not a copy, and has to outlive the element; the string literals passed
    // below do.
    return Lazy{.key = version, .build = [build = std::move(build), rebuilt] {
                    base::perf::record_event(rebuilt);
                    return build();
                }};
}

uint64_t overall_ops_rail_version(const shell::IcedShell& shell, view_model::PanelMemo& memo) {
    return memo.observe(shell.prototype.crossfader,
                        shell.prototype.media_browser.scene_launch_modes,
                        shell.chrome.midi_assignment_mode, shell.settings.keymap);
}

// The transports as the lazy panels see them. The time and the scrub position
// move on every tick of a playing clip, and the readouts showing them read the
// transport slots as they draw: only the label's shape (its width) is news.
std::vector<view_model::IcedDeckTransportState> transports_between_ticks(
    const shell::IcedShell& shell) {
    auto out = shell.prototype.deck_transports;
    for (auto& t : out) {
        // Zeroing the digits makes labels of one shape equal: "1:27" and "1:35" both become
        // "0:00". Going from "9:59" to "10:00" still changes "0:00" into "00:00", so the panel is
        // built again for the wider label.
        for (char& c : t.time_label)
            if (c >= '1' && c <= '9') c = '0';
        // A present position is flattened to 0 while an absent one stays absent, so gaining or
        // losing the scrub position still counts as a change.
        if (t.scrub_position_seconds) t.scrub_position_seconds = 0.0;
    }
    return out;
}

uint64_t performance_overview_version(const shell::IcedShell& shell, view_model::PanelMemo& memo) {
    // Published row snapshots are kept alive here, so a pointer names one snapshot.
    std::vector<std::shared_ptr<const shell::PerformanceMatrixRowState>> rows;
    rows.reserve(shell.matrix_rows.size());
    // Holding shared pointers matters: if an old snapshot were freed, a new one could get the same
    // address and a changed row would look unchanged.
    for (const auto& r : shell.matrix_rows) rows.push_back(r.get());
    std::vector<core::app::ClipLaunchMode> launch_modes;
    // Only the launch mode is taken from each model layer, so a change to another field of a layer
    // does not rebuild the matrix through this list.
    for (const auto& l : shell.model.layers) launch_modes.push_back(l.clip_launch_mode);
    return memo.observe(std::move(rows), std::move(launch_modes),
                        shell.prototype.media_browser.scene_buttons,
                        transports_between_ticks(shell), shell.prototype.deck_mix_fx,
                        shell.midi_assignment_mode, shell.ui.active_scene);
}

uint64_t bottom_workspace_version(const shell::IcedShell& shell, view_model::PanelMemo& memo) {
    const auto& c = shell.chrome;
    // The index is tested against transport_slots and against ui.layers before either is read,
    // because one length says nothing about the other. A layer without an entry is observed as
    // null.
    const size_t sel = selected_layer_index(shell);
    // Identities only: the memo must not keep a feed or a slot alive past
    // the widgets that show it (the render thread stops after the feeds go).
    const void* slot =
        sel < shell.transport_slots.size() ? shell.transport_slots[sel].get() : nullptr;
    const void* program = c.program_preview.get();
    const void* source = c.source_preview.get();
    // The Source Preview's stand-by still matters only while no frame shows.
    const bool shows_frame = shell::shows_source_frame(shell, sel);
    // While a frame shows, this is null, so a new still image causes no rebuild. The moment the
    // frame appears or goes is caught separately, as shows_frame is observed too.
    const void* still = !shows_frame && sel < shell.ui.layers.size()
                            ? shell.ui.layers[sel].ui_image.get()
                            : nullptr;
    return memo.observe(c.program_preview_paused, program, source, c.dock_expanded, c.dock_tab,
                        c.layer_tab, shell.prototype.top_bar.targets,
                        transports_between_ticks(shell), shell.prototype.deck_warps,
                        shell.prototype.deck_previews,
                        output_monitor_visible_stack(shell.model, shell.prototype.deck_transports),
                        shell.model.composition_canvas, slot, shows_frame, still);
}

}  // namespace

Element recovery_gate(const core::diagnostics::RecoveryProblem& problem) {
    Column lines{.spacing = 4, .width = fill()};
    lines.children.push_back(Text{
        .content = problem.path().string(), .size = 11, .font = FontKind::Monospace, .wrap = true});
    if (auto error = problem.error())
        lines.children.push_back(
            Text{.content = *error, .size = 11, .color = NOTE_GREY, .wrap = true});
    // An unfinished restore can be settled from here, so a kill during a
    // restore never locks the operator out until someone moves the file.
    const bool way_out =
        std::holds_alternative<core::diagnostics::recovery_problem::RestoreInterrupted>(
            problem.value);
    Column body{.children = {Text{.content = problem.guidance(), .size = 13, .wrap = true},
                             kit::dialog_section(std::move(lines))},
                .spacing = 12,
                .width = fill()};
    if (way_out)
        body.children.push_back(
            Text{.content = std::string(RESTORE_INTERRUPTED_WAY_OUT), .size = 13, .wrap = true});
    // Exit is offered for every problem and comes last. Setting aside and restoring are added only
    // for an interrupted restore, under the same flag as the text that announces them, so text and
    // buttons cannot disagree.
    std::vector<Element> actions;
    if (way_out) {
        actions.push_back(
            kit::action_button("Set aside").sends(legal(LegalControl::SetInterruptedSessionAside)));
        actions.push_back(kit::action_button("Restore session")
                              .sends(legal(LegalControl::RestoreInterruptedSession)));
    }
    actions.push_back(kit::primary_action_button("Exit Vantrel").sends(legal(LegalControl::Exit)));
    return gate_dialog(problem.title(), Element(std::move(body)), std::move(actions));
}

// No stored acceptance counts as not accepted, and an equal or newer version passes. If the
// current version were 3, a missing value or 2 would raise the gate, while 3 or 4 would not.
bool legal_gate_applies(const shell::IcedShell& shell) {
    const auto& accepted = shell.settings.accepted_legal_version;
    return !accepted || *accepted < core::settings::CURRENT_LEGAL_VERSION;
}

// Builds the gate unconditionally; whether it is due is for the caller to ask through
// legal_gate_applies. An earlier acceptance changes only the title and the lead, and the documents
// and actions stay the same.
Element legal_acceptance_gate(const shell::IcedShell& shell) {
    const auto& chrome = shell.chrome;
    const bool before = shell.settings.accepted_legal_version.has_value();
    std::string title = before ? "Updated terms" : "Welcome to " + std::string(PRODUCT_NAME);
    std::string lead =
        before ? "The license agreement or privacy policy changed. Read and accept again."
               : "Read and accept the license agreement and privacy policy to start.";
    Element documents = kit::dialog_section(
        Column{.children = {legal_document_row("End user license agreement", 0,
                                               LegalControl::OpenLicenseAgreement, chrome),
                            legal_document_row("Privacy policy", 1, LegalControl::OpenPrivacyPolicy,
                                               chrome),
                            legal_document_row("Third-party notices", 2,
                                               LegalControl::OpenThirdPartyNotices, chrome)},
               .spacing = 4,
               .width = fill()});
    Column body{.children = {Text{.content = std::move(lead), .size = 13}, std::move(documents),
                             Text{.content = "Acceptance is saved on this computer only.",
                                  .size = 11,
                                  .color = NOTE_GREY}},
                .spacing = 12,
                .width = fill()};
    if (chrome.legal_status_note)
        body.children.push_back(
            Text{.content = *chrome.legal_status_note, .size = 11, .width = fill(), .wrap = true});
    // The gate stands in for the whole window, so banner_stack does not run and a blocked exit has
    // to be reported here. The failure is dereferenced on the strength of is_blocked() alone, so
    // the two must agree.
    if (chrome.clean_exit.is_blocked())
        body.children.push_back(clean_exit_error_banner(*chrome.clean_exit.failure));
    std::vector<Element> actions;
    actions.push_back(kit::action_button("Exit").sends(legal(LegalControl::Exit)));
    actions.push_back(
        kit::primary_action_button("Accept and continue").sends(legal(LegalControl::Accept)));
    return gate_dialog(std::move(title), std::move(body), std::move(actions));
}

// Push order is screen order. Some banners are guarded by a state flag, others by their view
// function returning an empty element. An empty one must not be pushed, since control_window_view
// adds spacing as soon as the vector holds anything.
std::vector<Element> banner_stack(const shell::IcedShell& shell) {
    const auto& c = shell.chrome;
    std::vector<Element> banners;
    if (c.clean_exit.is_blocked())
        banners.push_back(clean_exit_error_banner(*c.clean_exit.failure));
    if (Element status = template_status_banner(shell.prototype.preset_controls);
        !status.is_empty())
        banners.push_back(std::move(status));
    // Capturing by reference works for these builders because timed_region calls them before it
    // returns and does not store them.
    if (c.recovery.restored_notice_pending)
        banners.push_back(timed_region(region::SESSION_RECOVERED, [&] {
            return session_recovered_banner(c.recovery.kept_at_exit);
        }));
    if (c.crash_report.pending)
        banners.push_back(timed_region(region::CRASH_REPORT, [&] {
            return crash_report_banner(c.crash_report.pending->record, c.crash_report.details_open,
                                       c.crash_report.export_status);
        }));
    // No dismissal is looked at here: the prompt stays for as long as local diagnostics are on and
    // uploading is off.
    if (shell.settings.local_diagnostics && !shell.settings.upload_diagnostics)
        banners.push_back(timed_region(
            region::UPLOAD_CONSENT, [&] { return upload_consent_prompt(c.privacy_policy_url); }));
    // The notice is built up front to test it for emptiness, so that work lies outside the
    // region's View timing. The builder may move it out because timed_region calls the builder
    // exactly once.
    if (Element notice = update_notice_banner(shell); !notice.is_empty())
        banners.push_back(timed_region(region::UPDATE_NOTICE, [&] { return std::move(notice); }));
    if (Element top = runtime_notices_view(shell); !top.is_empty())
        banners.push_back(timed_region(region::TOP_BAR, [&] { return std::move(top); }));
    if (c.guide_notice) banners.push_back(guide_notice_banner(*c.guide_notice));
    return banners;
}

// The tab test is numeric: Transform and every layer tab with a higher value count as mapping
// tabs. The order of LayerDockTab is therefore part of this rule, and a tab of another kind placed
// after Transform would switch the keyboard surface on.
bool mapping_keyboard_active(const shell::IcedShell& shell) {
    const auto& c = shell.chrome;
    return c.dock_expanded && c.dock_tab == values::WorkspaceDockTab::Layer &&
           static_cast<uint8_t>(c.layer_tab) >=
               static_cast<uint8_t>(values::LayerDockTab::Transform);
}

Element control_window_view(const shell::IcedShell& shell, view_model::RootPanelMemos& memos) {
    const auto& c = shell.chrome;
    // Both gates return before any memo is touched, so the memos still describe the last workspace
    // frame when the workspace comes back. With both gates due, recovery is shown first.
    if (c.recovery.blocked) return recovery_gate(*c.recovery.blocked);
    if (legal_gate_applies(shell)) return legal_acceptance_gate(shell);

    std::vector<Element> banners = banner_stack(shell);
    // Taken before the vector is moved into the workspace column, where it decides the gap above
    // the deck: 4 with banners, 0 without, so an empty banner column leaves no strip.
    const bool any_banner = !banners.empty();
    // The builder is stored in the element and holds the shell by reference, so the shell must
    // still be alive and in place whenever that builder runs. The same goes for the two panels
    // below.
    Element overview = lazy_panel(
        memos.performance_overview, performance_overview_version(shell, memos.performance_overview),
        "frame.lazy_panel.performance_overview.rebuilt",
        "frame.lazy_panel.performance_overview.skipped", [&shell] {
            return timed_region(region::PERFORMANCE_MATRIX,
                                [&] { return performance_overview(shell); });
        });
    Element lower = lazy_panel(
        memos.bottom_workspace, bottom_workspace_version(shell, memos.bottom_workspace),
        "frame.lazy_panel.bottom_workspace.rebuilt", "frame.lazy_panel.bottom_workspace.skipped",
        [&shell] {
            return timed_region(region::BOTTOM_WORKSPACE, [&] { return bottom_workspace(shell); });
        });
    Element rail = lazy_panel(
        memos.overall_ops_rail, overall_ops_rail_version(shell, memos.overall_ops_rail),
        "frame.lazy_panel.overall_ops_rail.rebuilt", "frame.lazy_panel.overall_ops_rail.skipped",
        [&shell] {
            return timed_region(region::OVERALL_OPS_RAIL, [&] { return overall_ops_rail(shell); });
        });
    Element deck =
        Column{.children = {std::move(overview), std::move(lower)}, .spacing = 4, .width = fill()};
    Element workspace =
        Column{.children = {Column{.children = std::move(banners), .spacing = 4, .width = fill()},
                            std::move(deck)},
               .spacing = any_banner ? 4.0f : 0.0f,
               .width = fill()};
    Element scroll = Scrollable{.content = TouchScrollGate{.content = std::move(workspace)},
                                .id = "workspace-scroll",
                                .height = fill()};
    Element dock = Container{.child = workspace_dock(shell),
                             .id = "sources-dock",
                             .width = fill(),
                             .height = c.dock_expanded ? fill() : shrink()};
    // A pending height takes precedence over the saved one: with 320 pending and 260 saved, the
    // frame gets 320. Each DockResized message carries its height, but DockResizeEnded carries
    // none, so whoever handles the end must already know the last height.
    Element dock_frame = DockResizeFrame{
        .content = std::move(dock),
        .open = c.dock_expanded,
        .height = c.pending_dock_height ? c.pending_dock_height : shell.settings.dock_height,
        .on_resized =
            [](uint16_t h) {
                return Message(values::IcedMessage(values::message::DockResized{.height = h}));
            },
        .on_resize_ended = Message(values::IcedMessage(values::message::DockResizeEnded{}))};
    // The rail and the dock are siblings of the scrollable, not its content, so they stay in place
    // while banners and deck scroll.
    Element body = Column{.children = {std::move(rail), std::move(scroll), std::move(dock_frame)},
                          .spacing = 4,
                          .width = fill(),
                          .height = fill()};
    Element padded = Container{
        .child = std::move(body), .padding = Padding(4, 8), .width = fill(), .height = fill()};
    Element window = Column{
        .children = {menu_bar_view(shell), std::move(padded)}, .width = fill(), .height = fill()};
    ContainerStyle app_background;
    app_background.text = Color{0.902f, 0.902f, 0.902f, 1.0f};
    app_background.background = Color{0.098f, 0.098f, 0.098f, 1.0f};
    Element root = Container{.child = std::move(window),
                             .id = "control-window-root",
                             .width = fill(),
                             .height = fill(),
                             .style = app_background};

    Stack stack{.layers = {std::move(root)}, .width = fill(), .height = fill()};
    // An empty ghost adds no layer, leaving the window alone in the stack. The lookup passed in
    // answers nullopt for any string.
    if (Element ghost = kit::library_drag_ghost(ghost_view(shell),
                                                [](const std::string&) { return std::nullopt; });
        !ghost.is_empty())
        stack.layers.push_back(std::move(ghost));
    // Called whether or not the keys are live; the flag carries that. The menus are wrapped around
    // this surface afterwards, so they are not part of the content it receives.
    Element surfaced =
        mapping_keyboard_surface(shell, mapping_keyboard_active(shell), std::move(stack));
    Element overlaid = with_menu_overlays(shell, std::move(surfaced));
    // Outermost, so its content takes in the menus and the ghost as well. The release and cancel
    // messages it is given are the same kinds that classify_drag recognises, which keeps both
    // routes to the end of a drag in step.
    return LibraryDragSurface{
        .content = std::move(overlaid),
        .dragging = c.library_drag.has_value(),
        .classify = classify_drag,
        .on_moved =
            [](Point p) {
                return Message(
                    values::IcedMessage(values::message::LibraryDragMoved{.x = p.x, .y = p.y}));
            },
        .on_released = Message(values::IcedMessage(values::message::LibraryEntryDragReleased{})),
        .on_canceled = Message(values::IcedMessage(values::message::LibraryDragCanceled{}))};
}

}  // namespace vantrel::ui::views
