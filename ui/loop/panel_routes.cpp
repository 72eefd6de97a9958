/*
 * Applies panel and tab messages to the shell's chrome and keeps interaction.dock_editor in step
 * with it. route_panel_message ends a running edit before it switches tabs, changes the chrome,
 * and then calls sync_dock_editor. It answers plan::None for a message it has dealt with,
 * including one refused for a bad tab, and nullopt for one that belongs to another route.
 */
#include "ui/loop/panel_routes.h"

#include "ui/loop/loop_state.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::loop {

namespace m = shell::message;
using shell::ShellSection;
using shell::WorkspaceDockTab;

namespace {

// A tab or panel switch ends what the mapping editor was in the middle of:
// a coordinate field gives up the keyboard and an open gesture is one step.
void release_editing_chrome(shell::IcedShell& shell) {
    auto& focus = shell.interaction.text_focus;
    // Only a mapping coordinate field loses focus here; another kind of text field keeps it.
    if (focus.is_kind(shell::ActiveTextInput::Kind::MappingCoordinate)) focus.clear();
    if (shell.ui.mapping_history.gesture_open()) shell.ui.mapping_history.end_gesture(shell.model);
    // Counts up on each call, even when no gesture or field was open.
    ++shell.mapping_interactions_cancelled;
    shell.interaction.keyboard_run_generation.reset();
}

}  // namespace

// Works the editor out afresh from the chrome, so it must run after a change to the dock's tab,
// layer tab or expanded state. A collapsed dock gives None, but its tabs are kept: expanding it
// again on the Transform tab brings Mapping back.
void sync_dock_editor(shell::IcedShell& shell) {
    const auto& c = shell.chrome;
    auto editor = shell::DockEditor::None;
    // This relies on the order of LayerDockTab: Transform and each tab after it count as the
    // mapping editor, so moving a tab across Transform changes which editor gets the keys.
    if (c.dock_expanded && c.dock_tab == WorkspaceDockTab::Layer &&
        static_cast<uint8_t>(c.layer_tab) >= static_cast<uint8_t>(shell::LayerDockTab::Transform))
        editor = shell::DockEditor::Mapping;
    if (c.dock_expanded && c.dock_tab == WorkspaceDockTab::Sequence) editor = shell::DockEditor::Sequence;
    shell.interaction.dock_editor = editor;
}

void apply_standalone_section_toggle(shell::IcedShell& shell, LoopState& loop, ShellSection section) {
    auto& c = shell.chrome;
    switch (section) {
        case ShellSection::SourcesDock: c.dock_expanded = !c.dock_expanded; break;
        case ShellSection::LifecycleDetails: c.lifecycle_details_shown = !c.lifecycle_details_shown; break;
        case ShellSection::ProgramPreview:
            c.program_preview_paused = !c.program_preview_paused;
            // A capture measures the whole workload; a paused monitor takes part of it away.
            if (c.program_preview_paused && loop.capture && loop.capture->active())
                loop.capture->reject(std::string(CAPTURE_WORKLOAD_LOST));
            break;
        case ShellSection::RecoveredSessionNotice:
            // The loop's notice and the chrome's copy of it are cleared together, and only while a
            // recovery is active.
            if (loop.recovery.active()) {
                loop.recovery.dismiss_restored_notice();
                c.recovery.restored_notice_pending = false;
            }
            break;
        case ShellSection::CrashReport:
            c.crash_report.pending_record.reset();
            c.crash_report.export_status.reset();
            break;
        case ShellSection::CrashReportDetails: c.crash_report.details_open = !c.crash_report.details_open; break;
        case ShellSection::GuideNotice: c.guide_notice.reset(); break;
        case ShellSection::TemplateStatus:
            shell.ui.preset.status_dismissed = true;
            shell.prototype.refresh_preset_controls(shell.ui);
            break;
    }
}

std::optional<StandaloneTaskPlan> route_panel_message(shell::IcedShell& shell, LoopState& loop,
                                                      const shell::IcedMessage& message) {
    auto& c = shell.chrome;
    if (const auto* toggle = std::get_if<m::ToggleSection>(&message)) {
        const auto section = static_cast<ShellSection>(toggle->section);
        // Only these two sections end a running edit. Dismissing a notice or opening details
        // leaves it alone.
        if (section == ShellSection::SourcesDock || section == ShellSection::ProgramPreview)
            release_editing_chrome(shell);
        apply_standalone_section_toggle(shell, loop, section);
    } else if (const auto* dock = std::get_if<m::SelectDockTab>(&message)) {
        // Checked before the cast and before the edit is released, so a bad value changes nothing.
        // The bound holds only while Sequence is the last dock tab.
        if (dock->tab > static_cast<uint8_t>(WorkspaceDockTab::Sequence)) return plan::None{};
        release_editing_chrome(shell);
        c.dock_tab = static_cast<WorkspaceDockTab>(dock->tab);
        c.dock_expanded = true;
    } else if (const auto* scope = std::get_if<m::SelectMaskScope>(&message)) {
        release_editing_chrome(shell);
        c.mask_scope = scope->scope;
    } else if (const auto* resized = std::get_if<m::DockResized>(&message)) {
        // Held in the loop during the drag. The save is requested when the drag ends, so many
        // resize messages lead to one request, and an end without a recorded height requests
        // nothing.
        loop.dock_height_override = resized->height;
    } else if (std::holds_alternative<m::DockResizeEnded>(message)) {
        if (loop.dock_height_override) shell.settings_saves.request_dock_height(*loop.dock_height_override);
    } else if (const auto* layer_tab = std::get_if<m::SelectSelectedLayerTab>(&message)) {
        // The same guard as for the dock tab, with Masks as the last allowed value.
        if (layer_tab->tab > static_cast<uint8_t>(shell::LayerDockTab::Masks)) return plan::None{};
        release_editing_chrome(shell);
        c.layer_tab = static_cast<shell::LayerDockTab>(layer_tab->tab);
    } else if (std::holds_alternative<m::SelectSourcesTab>(message)) {
        // The Sources dock keeps its tab itself for now; a switch still ends an edit.
        release_editing_chrome(shell);
    } else {
        return std::nullopt;
    }
    sync_dock_editor(shell);
    return plan::None{};
}

}  // namespace vantrel::ui::loop
