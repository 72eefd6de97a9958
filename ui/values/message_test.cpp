/*
 * Checks the lookup functions for IcedMessage: name, domain, performance label, scrub detection
 * and the mapping-gesture rule. A hand-written table gives the expected name and domain by variant
 * index, and the first test walks it beside one default-built message per alternative. Since that
 * pairing is purely positional, the table and the variant must change together. Labels of
 * action-carrying messages vary with their content, so two further tests cover them, one with
 * chosen cases and one by going through the action variant itself.
 */
#include "ui/values/message.h"

#include <gtest/gtest.h>

#include <utility>

namespace vantrel::ui::values {
namespace {

using D = IcedMessageDomain;

// The position of a row matters as much as its fields: row i is compared with the alternative at
// index i, so a row in the wrong place fails even when its text is right.
struct Row {
    std::string_view name;
    D domain;
};

// Every variant in declared order with its domain.
constexpr Row VARIANTS[] = {
    {"Dispatch", D::ActionDispatch},
    {"MappingCoordinateFocused", D::TextEntry},
    {"MappingCoordinateReleased", D::TextEntry},
    {"MappingPointDragged", D::ActionDispatch},
    {"DispatchExtended", D::ActionDispatch},
    {"EndMappingGesture", D::Panel},
    {"BrowseBrowserDirectory", D::Picker},
    {"BrowserDirectoryPicked", D::Picker},
    {"BrowserDirectoryScanCompleted", D::Picker},
    {"MissingMediaScanCompleted", D::Picker},
    {"PreparedMediaVerified", D::Picker},
    {"BrowseTemplateOpen", D::Picker},
    {"TemplateOpenPicked", D::Picker},
    {"BrowseTemplateSaveAs", D::Picker},
    {"TemplateSaveAsPicked", D::Picker},
    {"BrowseMissingMediaFolder", D::Picker},
    {"MissingMediaFolderPicked", D::Picker},
    {"BrowseClipSlotRelink", D::Picker},
    {"ClipSlotRelinkFilePicked", D::Picker},
    {"ToggleSection", D::Panel},
    {"SelectSourcesTab", D::Panel},
    {"SelectDockTab", D::Panel},
    {"SelectSelectedLayerTab", D::Panel},
    {"SelectMaskScope", D::Panel},
    {"DockResized", D::Layout},
    {"DockResizeEnded", D::Layout},
    {"SequenceEditor", D::Layout},
    {"LibrarySequenceDragHovered", D::LibraryDragHover},
    {"Menu", D::Panel},
    {"Diagnostics", D::Panel},
    {"ControlInputs", D::Panel},
    {"Keymap", D::Panel},
    {"Legal", D::Panel},
    {"UpdateCheck", D::Panel},
    {"UpdateCheckCompleted", D::Panel},
    {"ApplyOutputRange", D::Panel},
    {"OutputRangeCompleted", D::Panel},
    {"SampleMedia", D::Panel},
    {"Help", D::Panel},
    {"CaptureTick", D::WindowEvent},
    {"LaunchShowTick", D::WindowEvent},
    {"ExactOutputCovered", D::WindowEvent},
    {"ControlWindowMonitorsReported", D::WindowEvent},
    {"WindowFileHovered", D::FileDrop},
    {"WindowFilesHoveredLeft", D::FileDrop},
    {"WindowFileDropped", D::FileDrop},
    {"LibraryEntryDragStarted", D::LibraryDragStart},
    {"LibraryClipCellDragEntered", D::LibraryDragHover},
    {"LibraryClipCellDragExited", D::LibraryDragHover},
    {"LibraryDragMoved", D::LibraryDragHover},
    {"LibraryEntryDragReleased", D::LibraryDrop},
    {"LibraryDragCanceled", D::LibraryDragHover},
    {"SourcesListScrolled", D::Layout},
    {"WindowFocusChanged", D::WindowEvent},
    {"ControlWindowOpened", D::WindowEvent},
    {"OutputWindowOpened", D::WindowEvent},
    {"OutputWindowPlacementSubmitted", D::WindowEvent},
    {"OutputWindowScaleFactorMeasuredForTarget", D::WindowEvent},
    {"OutputWindowMonitorSizeMeasured", D::WindowEvent},
    {"OutputWindowMoved", D::WindowEvent},
    {"WindowCloseRequested", D::WindowEvent},
    {"WindowClosed", D::WindowEvent},
    {"TextInputSubmitted", D::TextEntry},
    {"TextInputEdited", D::TextEntry},
    {"ToggleMidiAssignmentMode", D::MidiAssignment},
    {"CancelMidiAssignmentMode", D::MidiAssignment},
    {"MidiAssignmentTargetSelected", D::MidiAssignment},
    {"ShortcutKey", D::Shortcut},
    {"ShortcutKeyRepeated", D::Shortcut},
    {"ShortcutKeyReleased", D::Shortcut},
    {"OutputMonitorRediscoveryCompleted", D::OutputMonitors},
    {"LiveSourceDiscoveryCompleted", D::LiveSources},
    {"AutosaveCompleted", D::Persistence},
    {"TemplateSaveCompleted", D::Persistence},
    {"SettingsSaveCompleted", D::Persistence},
    {"CleanExitPrepared", D::Persistence},
    {"ExitWithoutSavingPreviews", D::Persistence},
    {"Tick", D::Periodic},
    {"ScrubLayerReleased", D::ScrubRelease},
    {"RediscoverOutputMonitors", D::OutputMonitors},
    {"HealCheck", D::Periodic},
    {"RefreshLiveSources", D::LiveSources},
    {"MappingCoordinateSet", D::ActionDispatch},
    {"DispatchKeepingMenu", D::ActionDispatch},
    {"TemplateLoadCompleted", D::Persistence},
    {"FirstFrameSizeMeasured", D::Picker},
};
// Stops the build when an alternative is added or removed without its row, and keeps the index
// loop below within the table. It sees only the count; two swapped rows still compile and are
// caught by the name check at run time.
static_assert(std::size(VARIANTS) == ICED_MESSAGE_COUNT);

// Element i of the result holds alternative i, because the pack expands in index order. Every
// alternative must therefore be default-constructible.
template <size_t... I>
std::vector<IcedMessage> one_of_each(std::index_sequence<I...>) {
    // Constructing by index rather than by type ties each element to its position. The vector
    // copies from the initializer list, so the messages must be copyable too.
    return {IcedMessage(std::in_place_index<I>)...};
}

TEST(IcedMessage, EveryVariantHasItsNameDomainAndLabelInDeclaredOrder) {
    const auto all = one_of_each(std::make_index_sequence<ICED_MESSAGE_COUNT>());
    for (size_t i = 0; i < all.size(); ++i) {
        // Adds the row's name to any failure in this iteration, which would otherwise show only
        // the loop's expressions.
        SCOPED_TRACE(VARIANTS[i].name);
        EXPECT_EQ(message_name(all[i]), VARIANTS[i].name);
        EXPECT_EQ(message_domain(all[i]), VARIANTS[i].domain)
            << "got " << domain_name(message_domain(all[i]));
        const auto label = message_perf_label(all[i]);
        // Outside ActionDispatch the label is simply the variant name, as with "Tick". Messages in
        // that domain take their label from the action, so the table has no fixed text for them
        // and they are left to the label tests.
        if (VARIANTS[i].domain != D::ActionDispatch) {
            EXPECT_EQ(label, VARIANTS[i].name);
        }
    }
}

TEST(IcedMessage, DomainNamesFollowTheirDeclaredOrder) {
    EXPECT_EQ(domain_name(D::Periodic), "Periodic");
    EXPECT_EQ(domain_name(D::ScrubRelease), "ScrubRelease");
    EXPECT_EQ(domain_name(D::Persistence), "Persistence");
    // Pins the number as well as the text: a change to the enum that renumbers Persistence fails
    // here even if each domain still returns its right name.
    EXPECT_EQ(static_cast<int>(D::Persistence), 16);
}

// The label shows the action and not the wrapper around it, so Dispatch, DispatchExtended and
// DispatchKeepingMenu all give the "Dispatch(...)" form.
TEST(IcedMessage, DispatchFamilyLabelsComeFromTheAction) {
    namespace a = core::app::action;
    using core::app::AppAction;
    const AppAction save = a::SavePreset{};
    const AppAction tap = a::TapTempo{};
    const AppAction scrub = a::ScrubLayer{};
    // With mesh_point set, the coordinate message is labelled as a mesh warp point; the
    // default-built field in the last case gives the corner label instead.
    MappingCoordinateField mesh;
    mesh.mesh_point = true;
    // TapTempo stands for actions without a label of their own, which share "Dispatch(other)". The
    // mapping messages are built from a flag or a field instead of an action, and that choice
    // picks the name: MappingPointDragged{true} reads as SetLayerMeshWarpPoint, false as
    // SetLayerWarpCorner.
    const struct {
        IcedMessage message;
        std::string_view label;
    } cases[] = {
        {message::Dispatch{save}, "Dispatch(SavePreset)"},
        {message::Dispatch{tap}, "Dispatch(other)"},
        {message::DispatchKeepingMenu{scrub}, "Dispatch(ScrubLayer)"},
        {message::DispatchExtended{save, 3, 1}, "Dispatch(SavePreset)"},
        {message::MappingPointDragged{true}, "Dispatch(SetLayerMeshWarpPoint)"},
        {message::MappingPointDragged{false}, "Dispatch(SetLayerWarpCorner)"},
        {message::MappingCoordinateSet{mesh, 0.5f}, "Dispatch(SetLayerMeshWarpPoint)"},
        {message::MappingCoordinateSet{{}, 0.5f}, "Dispatch(SetLayerWarpCorner)"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_perf_label(c.message), c.label);
}

// Each labelled action must name a real action, or its label silently becomes "other".
TEST(IcedMessage, ThirtyFourActionsCarryTheirOwnLabel) {
    // Incremented by the lambdas below, one call per action index, run in order by a fold over the
    // comma operator.
    size_t labelled = 0;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using A = std::variant_alternative_t<I, core::app::AppAction>;
                // An action that cannot be default-built is passed over at compile time, so it is
                // neither compared nor counted in the total.
                if constexpr (std::is_default_constructible_v<A>) {
                    const auto label = app_action_perf_label(core::app::AppAction(A{}));
                    if (label != "Dispatch(other)") {
                        ++labelled;
                        // Comparing with the type's own NAME catches a label attached to the wrong
                        // action. NAME must exist on every default-constructible action, since
                        // this branch is compiled for each of them.
                        EXPECT_EQ(label, "Dispatch(" + std::string(A::NAME) + ")");
                    }
                }
            }(),
            ...);
    }
    (std::make_index_sequence<core::app::APP_ACTION_COUNT>());
    // An action that falls back to "other" skips the comparison above, so the total is what
    // reveals it: losing one label gives 33. Adding a label on purpose means raising this number.
    EXPECT_EQ(labelled, 34u);
}

// Covers two yes-or-no questions about a message: whether it dispatches a layer scrub, and whether
// a mapping gesture is committed before it.
TEST(IcedMessage, ScrubDispatchesAndGestureCommits) {
    namespace a = core::app::action;
    const core::app::AppAction scrub = a::ScrubLayer{};
    const core::app::AppAction play = a::PlayLayer{};
    // The answer depends on the action inside, not on the message type: the same Dispatch is true
    // with ScrubLayer and false with PlayLayer. ScrubLayerReleased ends up false because it is no
    // dispatch.
    EXPECT_TRUE(is_scrub_dispatch(message::Dispatch{scrub}));
    EXPECT_TRUE(is_scrub_dispatch(message::DispatchExtended{scrub}));
    EXPECT_TRUE(is_scrub_dispatch(message::DispatchKeepingMenu{scrub}));
    EXPECT_FALSE(is_scrub_dispatch(message::Dispatch{play}));
    EXPECT_FALSE(is_scrub_dispatch(message::ScrubLayerReleased{}));

    // The domain does not settle this answer. SelectDockTab and ToggleSection are both Panel
    // messages in the table above, yet the first commits the gesture and the second does not.
    EXPECT_TRUE(commits_mapping_gesture_first(message::SelectDockTab{}));
    EXPECT_TRUE(commits_mapping_gesture_first(message::WindowClosed{}));
    EXPECT_TRUE(commits_mapping_gesture_first(message::BrowseClipSlotRelink{}));
    EXPECT_FALSE(commits_mapping_gesture_first(message::Dispatch{play}));
    EXPECT_FALSE(commits_mapping_gesture_first(message::ToggleSection{}));
}

}  // namespace
}  // namespace vantrel::ui::values
