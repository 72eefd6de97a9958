// The router's panel family, through the router: sections and notices, the
// dock tabs and the keyboard's editor that follows them, the dock height's save.

#include <gtest/gtest.h>

#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/effects/panel_routes.h"
#include "ui/shell/shell.h"
#include "ui/update/route.h"
#include "ui/update/update.h"

namespace vantrel::ui::effects {
namespace {

namespace m = values::message;
using values::ShellSection;
using values::WorkspaceDockTab;

// GoogleTest builds a new fixture for each test, so chrome changes don't leak between tests,
// though they do between the cases looped over inside one. fx must stay declared above shell:
// members are initialised in that order, and shell's initialiser calls fx.build().
struct PanelRoutes : ::testing::Test {
    testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    LoopState loop;
    base::Instant now = base::Instant::now();
    // Drops the returned plan, since these tests look only at the state left behind.
    void route(values::IcedMessage msg) { update::route_step(*shell, loop, std::move(msg), now); }
    // Casts to the integer the message carries, so the handler's cast back to ShellSection is
    // exercised too.
    void toggle(ShellSection s) { route(m::ToggleSection{static_cast<uint32_t>(s)}); }
};

TEST_F(PanelRoutes, SectionsToggleAndNoticesDismiss) {
    auto& c = shell->chrome;
    // Set by hand so that the toggle below has a known start and must collapse the dock.
    c.dock_expanded = true;
    toggle(ShellSection::SourcesDock);
    EXPECT_FALSE(c.dock_expanded);
    toggle(ShellSection::LifecycleDetails);
    EXPECT_TRUE(c.lifecycle_details_shown);
    toggle(ShellSection::ProgramPreview);
    EXPECT_TRUE(c.program_preview_paused);
    c.crash_report.pending = core::diagnostics::PendingCrashReport{.record = "/data/1.json"};
    c.crash_report.export_status = "Exported";
    toggle(ShellSection::CrashReportDetails);
    EXPECT_TRUE(c.crash_report.details_open);
    toggle(ShellSection::CrashReport);
    EXPECT_FALSE(c.crash_report.pending);
    EXPECT_FALSE(c.crash_report.export_status);
    // The fixture's recovery was never started, so the handler skips its whole branch and the flag
    // set here must survive.
    c.recovery.restored_notice_pending = true;
    toggle(ShellSection::RecoveredSessionNotice);
    EXPECT_TRUE(c.recovery.restored_notice_pending)
        << "no active recovery session: nothing to dismiss";
    // A panel message ends by choosing the keyboard's editor again; another leaves a stale one.
    shell->interaction.dock_editor = shell::DockEditor::Sequence;
    // The dock was collapsed above, so a sync would choose None; Sequence surviving shows that
    // none ran.
    route(m::Help{});
    EXPECT_EQ(shell->interaction.dock_editor, shell::DockEditor::Sequence) << "not a panel message";
}

// Covers the capture check in the ProgramPreview toggle: which runs a pause rejects, and which
// keep the outcome they had.
TEST_F(PanelRoutes, PausingTheOutputMonitorTurnsDownARunningCapture) {
    struct Case {
        const char* name;
        std::optional<CaptureRun> run;
        // An odd count ends paused. With 3, the first toggle rejects the run, the second resumes,
        // and the third pauses again over a run that is no longer active.
        int toggles;  // from running, unpaused
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {"no capture", std::nullopt, 1, std::nullopt},
        {"pause during a capture", CaptureRun{}, 1, std::string(CAPTURE_WORKLOAD_LOST)},
        {"pause, resume, pause: once", CaptureRun{}, 3, std::string(CAPTURE_WORKLOAD_LOST)},
        {"a finished capture stands", CaptureRun{.finished = true}, 1, std::nullopt},
        {"an earlier reason stands", CaptureRun{.failure = "readiness_timeout"}, 1,
         "readiness_timeout"},
    };
    for (const auto& c : cases) {
        // The cases share one shell and each ends paused. Without this reset the second case's
        // single toggle would resume instead of pause, and its capture would not be rejected.
        shell->chrome.program_preview_paused = false;
        loop.capture = c.run;
        for (int i = 0; i < c.toggles; ++i) toggle(ShellSection::ProgramPreview);
        EXPECT_EQ(loop.capture ? loop.capture->failure : std::nullopt, c.failure) << c.name;
    }
    // Resuming never turns a capture down.
    shell->chrome.program_preview_paused = true;
    // A fresh run under an already paused monitor: the toggle clears the flag, so the run must
    // still be active afterwards.
    loop.capture = CaptureRun{};
    toggle(ShellSection::ProgramPreview);
    EXPECT_TRUE(loop.capture->active());
}

// Walks one dock through its states in order, each step starting from what the step before left.
TEST_F(PanelRoutes, DockTabsExpandTheDockAndChooseTheKeyboardsEditor) {
    auto& c = shell->chrome;
    c.dock_expanded = false;
    // CornerPin is one of the mapping tabs, so opening the Layer dock on it must choose the
    // Mapping editor.
    c.layer_tab = values::LayerDockTab::CornerPin;
    route(m::SelectDockTab{static_cast<uint8_t>(WorkspaceDockTab::Layer)});
    EXPECT_TRUE(c.dock_expanded);
    EXPECT_EQ(shell->interaction.dock_editor, shell::DockEditor::Mapping);
    route(m::SelectDockTab{static_cast<uint8_t>(WorkspaceDockTab::Sequence)});
    EXPECT_EQ(shell->interaction.dock_editor, shell::DockEditor::Sequence);
    // The dock was expanded on the Sequence tab, so this collapses it. The tab itself stays
    // Sequence, and only the collapsed dock makes the editor None.
    toggle(ShellSection::SourcesDock);
    EXPECT_EQ(shell->interaction.dock_editor, shell::DockEditor::None)
        << "a collapsed dock shows no editor";
    // Written directly, so the editor is not chosen again until the message below, which also
    // expands the dock.
    c.layer_tab = values::LayerDockTab::Playback;
    route(m::SelectDockTab{static_cast<uint8_t>(WorkspaceDockTab::Layer)});
    EXPECT_EQ(shell->interaction.dock_editor, shell::DockEditor::None) << "not a mapping tab";
    // Past the last tab, Sequence, so the handler returns early and the Layer tab from the step
    // before remains.
    route(m::SelectDockTab{9});
    EXPECT_EQ(c.dock_tab, WorkspaceDockTab::Layer) << "an unknown tab is ignored";
}

// The loaded cell opens only when the Sequence tab is chosen, the selected layer is the one
// holding it and its scene is the active one. The first case meets all of these and each later
// case breaks one.
TEST_F(PanelRoutes, TheSequenceTabOpensTheEditorOnTheSelectedLayersLoadedCell) {
    namespace app = core::app;
    using app::SceneIndex;
    using app::SlotIndex;
    using base::LayerIndex;
    struct Case {
        const char* name;
        // The raw message value: 2 is the Sequence tab and 1 the Layer tab.
        uint8_t tab;
        std::optional<LayerIndex> selected;
        std::optional<app::ClipCellRef> loaded;  // on layer 2
        // The slot open afterwards. Slot one is where every case starts, so expecting one means
        // the editor was left alone.
        std::optional<SlotIndex> opened;
    };
    const SlotIndex five(5), one(1);
    const std::vector<Case> cases = {
        {"loaded in the scene on show", 2, LayerIndex(1), app::ClipCellRef{SceneIndex(0), five},
         five},
        {"loaded in another scene", 2, LayerIndex(1), app::ClipCellRef{SceneIndex(2), five}, one},
        {"nothing loaded", 2, LayerIndex(1), std::nullopt, one},
        {"another layer selected", 2, LayerIndex(0), app::ClipCellRef{SceneIndex(0), five}, one},
        {"the Layer tab", 1, LayerIndex(1), app::ClipCellRef{SceneIndex(0), five}, one},
    };
    for (const auto& c : cases) {
        shell->ui.active_scene = SceneIndex(0);
        shell->ui.selected_target = c.selected;
        // Clears what the previous case loaded, so that only the layer at index 1 can hold a cell.
        for (auto& l : shell->ui.layers) l.loaded_cell.reset();
        shell->ui.layers.at(1).loaded_cell = c.loaded;
        auto& e = shell->chrome.sequence_editor;
        e.open_slot = one;
        // A selection other than none, so that a reset would show. Opening a cell through the
        // editor's own control does reset it, as SequenceEditorControlsChangeTheEditorState
        // checks, but arriving by the dock tab must not.
        const app::TimelineSelection hold = app::TimelineSelectionHold{1, 0};
        e.selection = hold;
        route(m::SelectDockTab{c.tab});
        EXPECT_EQ(e.open_slot, c.opened) << c.name;
        EXPECT_EQ(e.selection, hold) << c.name << ": the selection is kept";
    }
}

TEST_F(PanelRoutes, TheSelectedLayerTabChoosesTheMappingEditor) {
    using values::LayerDockTab;
    auto& c = shell->chrome;
    c.dock_expanded = true;
    c.dock_tab = WorkspaceDockTab::Layer;
    // The order matters at the end: 6 lies past Masks, the last tab, and is ignored, so its row
    // expects the LayerFx tab and the None editor left by the row before.
    const struct {
        uint8_t tab;
        LayerDockTab shown;
        shell::DockEditor editor;
    } cases[] = {
        {static_cast<uint8_t>(LayerDockTab::Playback), LayerDockTab::Playback,
         shell::DockEditor::None},
        {static_cast<uint8_t>(LayerDockTab::Transform), LayerDockTab::Transform,
         shell::DockEditor::Mapping},
        {static_cast<uint8_t>(LayerDockTab::Masks), LayerDockTab::Masks,
         shell::DockEditor::Mapping},
        {static_cast<uint8_t>(LayerDockTab::LayerFx), LayerDockTab::LayerFx,
         shell::DockEditor::None},
        {6, LayerDockTab::LayerFx, shell::DockEditor::None},  // unknown: ignored
    };
    for (const auto& t : cases) {
        route(m::SelectSelectedLayerTab{t.tab});
        EXPECT_EQ(c.layer_tab, t.shown) << int(t.tab);
        EXPECT_EQ(shell->interaction.dock_editor, t.editor) << int(t.tab);
    }
}

// A mask scope change stands in for the tab switches here, as it runs the same release step.
TEST_F(PanelRoutes, ATabSwitchReleasesACoordinateField) {
    shell->interaction.text_focus.focus(
        values::ActiveTextInput::of(values::ActiveTextInput::Kind::MappingCoordinate));
    // Read beforehand because the counter only grows; one message must add exactly one.
    const auto cancelled = shell->mapping_interactions_cancelled;
    route(m::SelectMaskScope{1});
    EXPECT_EQ(shell->chrome.mask_scope, 1);
    EXPECT_FALSE(shell->interaction.text_focus.active);
    EXPECT_EQ(shell->mapping_interactions_cancelled, cancelled + 1);
}

TEST_F(PanelRoutes, TheDockHeightIsSavedWhenTheDragEnds) {
    using core::settings::SettingsGroup;
    // No height is pending yet, so ending a drag must not request a save.
    route(m::DockResizeEnded{});
    EXPECT_FALSE(shell->settings_saves.slot(SettingsGroup::DockHeight).latest)
        << "no drag: no save";
    // A drag step keeps 310 in the chrome only; the save slot must stay empty until the end
    // message.
    route(m::DockResized{310});
    EXPECT_FALSE(shell->settings_saves.slot(SettingsGroup::DockHeight).latest);
    route(m::DockResizeEnded{});
    EXPECT_TRUE(shell->settings_saves.slot(SettingsGroup::DockHeight).latest);
    EXPECT_EQ(shell->chrome.pending_dock_height, 310) << "the override stays";
}

// The steps run in order on one editor, and each row lists the whole state expected after it, so a
// control that disturbs another field fails as well.
TEST_F(PanelRoutes, SequenceEditorControlsChangeTheEditorState) {
    namespace app = core::app;
    using Sel = app::TimelineSelection;
    struct Step {
        const char* name;
        app::SequenceEditorControl control;
        std::optional<app::SlotIndex> slot;
        Sel selection;
        base::Duration cursor;
        // Empty means fitted. The first zoom from there, in or out, lands on 20, and a second zoom
        // in gives 30.
        std::optional<float> zoom;
        bool grid;
    };
    const auto ms = base::Duration::from_millis;
    const app::SlotIndex three(3), five(5);
    const Sel hold = app::TimelineSelectionHold{1, 0};
    // Opening a cell clears the selection and the cursor but keeps the zoom and the beat grid:
    // opening slot three leaves 30 and the grid on, and opening slot five leaves 20.
    const std::vector<Step> steps = {
        {"select", app::SequenceEditorSelect{hold}, {}, hold, {}, {}, false},
        {"cursor", app::SequenceEditorSetCursor{ms(2500)}, {}, hold, ms(2500), {}, false},
        {"first zoom in", app::SequenceEditorZoomIn{}, {}, hold, ms(2500), 20.0f, false},
        {"zoom in", app::SequenceEditorZoomIn{}, {}, hold, ms(2500), 30.0f, false},
        {"grid on", app::SequenceEditorToggleBeatGrid{}, {}, hold, ms(2500), 30.0f, true},
        {"open resets selection and cursor",
         app::SequenceEditorOpenCell{three},
         three,
         app::TimelineSelectionNone{},
         {},
         30.0f,
         true},
        {"fit", app::SequenceEditorFit{}, three, app::TimelineSelectionNone{}, {}, {}, true},
        {"first zoom out",
         app::SequenceEditorZoomOut{},
         three,
         app::TimelineSelectionNone{},
         {},
         20.0f,
         true},
        {"another cell",
         app::SequenceEditorOpenCell{five},
         five,
         app::TimelineSelectionNone{},
         {},
         20.0f,
         true},
    };
    const auto& e = shell->chrome.sequence_editor;
    for (const auto& s : steps) {
        route(m::SequenceEditor{.control = s.control});
        EXPECT_EQ(e.open_slot, s.slot) << s.name;
        EXPECT_EQ(e.selection, s.selection) << s.name;
        EXPECT_EQ(e.cursor, s.cursor) << s.name;
        EXPECT_EQ(e.zoom, s.zoom) << s.name;
        EXPECT_EQ(e.beat_grid, s.grid) << s.name;
    }
}

}  // namespace
}  // namespace vantrel::ui::effects
