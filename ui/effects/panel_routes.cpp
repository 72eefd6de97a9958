/*
 * Applies the control window's panel messages to the shell's chrome: sections, notices, dock tabs,
 * mask scope and dock height. Each overload checks a tab number where the message carries one,
 * ends unfinished mapping edits where the switch calls for it, stores the new state and finishes
 * with sync_dock_editor, so the keyboard's editor is worked out from the state just stored. A
 * message with an out-of-range tab returns before touching anything. LoopState matters only to
 * section toggles, which can reject a running capture or dismiss the recovery notice.
 */
#include "ui/effects/panel_routes.h"

#include "ui/effects/loop_state.h"
#include "ui/shell/sequence_host.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects {

namespace m = values::message;
using values::ShellSection;
using values::WorkspaceDockTab;

namespace {

// A tab or panel switch ends what the mapping editor was in the middle of:
// a coordinate field gives up the keyboard and an open gesture is one step.
void release_editing_chrome(shell::IcedShell& shell) {
    auto& focus = shell.interaction.text_focus;
    // Only a mapping coordinate field loses the keyboard; focus in another kind of text field
    // survives the switch.
    if (focus.is_kind(values::ActiveTextInput::Kind::MappingCoordinate)) focus.clear();
    if (shell.ui.mapping_history.gesture_open()) shell.ui.mapping_history.end_gesture(shell.model);
    // Counts each release, even when no field was focused and no gesture was open, so a change in
    // it means that a switch happened, not that an edit was cut short.
    ++shell.mapping_interactions_cancelled;
    shell.interaction.keyboard_run_generation.reset();
}

}  // namespace

// Works the editor out afresh from the dock's state and overwrites the old choice, so it must run
// after the chrome fields are set. A collapsed dock gives None whatever its tab.
void sync_dock_editor(shell::IcedShell& shell) {
    const auto& c = shell.chrome;
    auto editor = shell::DockEditor::None;
    // Relies on the order of LayerDockTab: Transform and the values after it are mapping tabs. A
    // tab added after Transform would count as one too.
    if (c.dock_expanded && c.dock_tab == WorkspaceDockTab::Layer &&
        static_cast<uint8_t>(c.layer_tab) >= static_cast<uint8_t>(values::LayerDockTab::Transform))
        editor = shell::DockEditor::Mapping;
    if (c.dock_expanded && c.dock_tab == WorkspaceDockTab::Sequence)
        editor = shell::DockEditor::Sequence;
    shell.interaction.dock_editor = editor;
}

void apply_standalone_section_toggle(shell::IcedShell& shell, LoopState& loop,
                                     ShellSection section) {
    auto& c = shell.chrome;
    // There is no default case, so a section without a case here changes nothing.
    switch (section) {
        case ShellSection::SourcesDock:
            c.dock_expanded = !c.dock_expanded;
            break;
        case ShellSection::LifecycleDetails:
            c.lifecycle_details_shown = !c.lifecycle_details_shown;
            break;
        // The flag flips first and the check below reads the new value, so only pausing can reject
        // a capture, not resuming. A run that has finished or already failed is no longer active
        // and keeps its result.
        case ShellSection::ProgramPreview:
            c.program_preview_paused = !c.program_preview_paused;
            // A capture measures the whole workload; a paused monitor takes part of it away.
            if (c.program_preview_paused && loop.capture && loop.capture->active())
                loop.capture->reject(std::string(CAPTURE_WORKLOAD_LOST));
            break;
        case ShellSection::RecoveredSessionNotice:
            // Without an active recovery the pending flag stays set, so the session and the chrome
            // drop the notice together or not at all.
            if (loop.recovery.active()) {
                loop.recovery.dismiss_restored_notice();
                c.recovery.restored_notice_pending = false;
            }
            break;
        case ShellSection::CrashReport:
            c.crash_report.pending.reset();
            c.crash_report.export_status.reset();
            break;
        case ShellSection::CrashReportDetails:
            c.crash_report.details_open = !c.crash_report.details_open;
            break;
        case ShellSection::GuideNotice:
            c.guide_notice.reset();
            break;
        case ShellSection::TemplateStatus:
            // Set before the refresh, which is handed the same ui state and so runs with the
            // dismissal in place.
            shell.ui.preset.status_dismissed = true;
            shell.prototype.refresh_preset_controls(shell.ui);
            break;
    }
}

void apply_panel_message(shell::IcedShell& shell, LoopState& loop, const m::ToggleSection& toggle) {
    const auto section = static_cast<ShellSection>(toggle.section);
    // Toggling the other sections leaves a focused coordinate field and an open gesture alone.
    if (section == ShellSection::SourcesDock || section == ShellSection::ProgramPreview)
        release_editing_chrome(shell);
    apply_standalone_section_toggle(shell, loop, section);
    sync_dock_editor(shell);
}

void apply_panel_message(shell::IcedShell& shell, LoopState&, const m::SelectDockTab& dock) {
    // The number comes straight from the message, so it is checked before the cast; 9, for
    // example, leaves the tab, the dock and any open gesture as they were.
    if (dock.tab > static_cast<uint8_t>(WorkspaceDockTab::Sequence)) return;
    release_editing_chrome(shell);
    shell.chrome.dock_tab = static_cast<WorkspaceDockTab>(dock.tab);
    shell.chrome.dock_expanded = true;
    // The sequence editor opens where the selected layer plays.
    if (shell.chrome.dock_tab == WorkspaceDockTab::Sequence) {
        // The selection may be empty or out of step with the layer count, so it is turned into a
        // layer index before the host is asked for that layer's loaded cell.
        const auto layer =
            shell::clamp_selected_target_layer(shell.ui.selected_target, shell.model.layers.size());
        core::app::open_editor_on_loaded_cell(shell.chrome.sequence_editor,
                                              shell::ShellSequenceHost(shell).loaded_cell(layer),
                                              shell.ui.active_scene);
    }
    sync_dock_editor(shell);
}

void apply_panel_message(shell::IcedShell& shell, LoopState&, const m::SelectMaskScope& scope) {
    release_editing_chrome(shell);
    shell.chrome.mask_scope = scope.scope;
    sync_dock_editor(shell);
}

void apply_panel_message(shell::IcedShell& shell, LoopState&, const m::DockResized& resized) {
    // Each drag step overwrites the last height and nothing is saved until DockResizeEnded.
    shell.chrome.pending_dock_height = resized.height;
    sync_dock_editor(shell);
}

void apply_panel_message(shell::IcedShell& shell, LoopState&, const m::DockResizeEnded&) {
    // An end without any earlier resize has no height to save. The pending height is read but not
    // cleared, so the dock keeps it after the drag.
    if (shell.chrome.pending_dock_height)
        shell.settings_saves.request_dock_height(*shell.chrome.pending_dock_height);
    sync_dock_editor(shell);
}

void apply_panel_message(shell::IcedShell& shell, LoopState&,
                         const m::SelectSelectedLayerTab& layer_tab) {
    if (layer_tab.tab > static_cast<uint8_t>(values::LayerDockTab::Masks)) return;
    release_editing_chrome(shell);
    shell.chrome.layer_tab = static_cast<values::LayerDockTab>(layer_tab.tab);
    sync_dock_editor(shell);
}

void apply_panel_message(shell::IcedShell& shell, LoopState&, const m::SelectSourcesTab& tab) {
    // Only 0 and 1 are tabs here.
    if (tab.tab > 1) return;
    shell.chrome.sources_tab = tab.tab;
    release_editing_chrome(shell);
    sync_dock_editor(shell);
}

}  // namespace vantrel::ui::effects
