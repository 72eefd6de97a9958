/*
 * Pins down what AppAction promises to its users: the position of each alternative in the variant,
 * the debug text of actions and floats, and copies that stand on their own. The order test expands
 * the variant's type list into an array of NAME strings and compares it with a hand-written list,
 * so a moved alternative shows up at its index. The debug tests run tables of value and expected
 * text through debug and debug_f32. The tests share nothing but the constant name list.
 */
#include "core/app/app_action.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace vantrel::core::app {
namespace {

using base::Duration;
using base::LayerIndex;

// The declared order; indices are an interface.
constexpr std::array<std::string_view, 113> DECLARED{"TapTempo",
                                                     "SetBpmInput",
                                                     "SetBpm",
                                                     "SavePreset",
                                                     "SavePresetAs",
                                                     "LoadPresetFrom",
                                                     "RelinkMissingMediaInFolder",
                                                     "RelinkClipSlotMedia",
                                                     "ConfirmMissingMediaRelink",
                                                     "CancelMissingMediaRelink",
                                                     "ApplyAmbiguousBulkRelinkCandidate",
                                                     "SetMediaBrowserDirectory",
                                                     "RefreshMediaBrowser",
                                                     "PrepareMedia",
                                                     "CancelMediaPrep",
                                                     "UsePreparedMedia",
                                                     "PrepareMediaBatch",
                                                     "SetMediaPrepFormat",
                                                     "CancelAllMediaPrep",
                                                     "UseAllPreparedMedia",
                                                     "AddClipToLayerBank",
                                                     "AddLiveInputToLayerBank",
                                                     "AssignClipToCell",
                                                     "AssignLiveInputToCell",
                                                     "SelectClipScene",
                                                     "TriggerClipScene",
                                                     "SetClipSceneName",
                                                     "SaveClipSceneMix",
                                                     "SetSceneLaunchMode",
                                                     "DuplicateClipScene",
                                                     "ClearClipScene",
                                                     "TriggerClipSlot",
                                                     "TriggerClipColumn",
                                                     "SetLayerClipLaunchMode",
                                                     "SelectPerformanceTargetLayer",
                                                     "ClearClipCell",
                                                     "MoveClipCell",
                                                     "MoveClipSlot",
                                                     "SelectOutputMonitor",
                                                     "SelectOutputPresentPolicy",
                                                     "SetOutput",
                                                     "LoadVideo",
                                                     "LoadLiveInput",
                                                     "ClearLiveInput",
                                                     "PlayLayer",
                                                     "PauseLayer",
                                                     "ScrubLayer",
                                                     "RestartLayer",
                                                     "ScheduleRestart",
                                                     "StartMidiLearn",
                                                     "CancelMidiLearn",
                                                     "LoadControllerLayout",
                                                     "UnmapMidiTarget",
                                                     "SetCrossfader",
                                                     "SetClipFadeSeconds",
                                                     "SetOutputEffect",
                                                     "NudgeCrossfader",
                                                     "SetLayerBlendMode",
                                                     "SetLayerEffectParam",
                                                     "SetLayerMirror",
                                                     "SetOverallMirror",
                                                     "SetLayerLoopEnabled",
                                                     "SetLayerAutopilot",
                                                     "SetLayerSoloed",
                                                     "SetLayerBypassed",
                                                     "SetLayerCrossfaderBus",
                                                     "SetLayerTransformParam",
                                                     "SetLayerUniformScaleLock",
                                                     "SetLayerFitMode",
                                                     "SetLayerTransformAnchor",
                                                     "SetCalibrationOverlay",
                                                     "SetOutputBlackLevelPattern",
                                                     "ToggleOutputBlackout",
                                                     "ToggleOutputFreeze",
                                                     "SetLayerWarpTestCard",
                                                     "SetCompositionCanvasWidthInput",
                                                     "SetCompositionCanvasHeightInput",
                                                     "SetCompositionCanvas",
                                                     "SetLayerWarpCorner",
                                                     "SetLayerWarpCornerPosition",
                                                     "SelectLayerWarpCorner",
                                                     "EnableLayerMeshWarp",
                                                     "SetLayerMeshWarpResolution",
                                                     "SetLayerMeshWarpPoint",
                                                     "SetLayerMeshWarpPointPosition",
                                                     "NudgeLayerMeshWarpPointAxis",
                                                     "NudgeLayerMeshWarpPoint",
                                                     "ResetLayerMeshWarpPoint",
                                                     "SelectLayerMeshWarpPoint",
                                                     "ClearLayerMeshWarp",
                                                     "ResetAllEffects",
                                                     "ResetLayerEffects",
                                                     "ResetLayerTransform",
                                                     "ResetLayerWarp",
                                                     "AddMask",
                                                     "DeleteMask",
                                                     "ClearMasks",
                                                     "SetMaskParam",
                                                     "SetMaskPointAxis",
                                                     "SetMaskPointPosition",
                                                     "InsertMaskPoint",
                                                     "RemoveMaskPoint",
                                                     "SelectMaskPoint",
                                                     "UndoMapping",
                                                     "RedoMapping",
                                                     "CreateSequence",
                                                     "EditSequence",
                                                     "UndoSequenceEdit",
                                                     "RedoSequenceEdit",
                                                     "PlaySequenceFrom",
                                                     "SequenceGo",
                                                     "CopyLayerMapping",
                                                     "PasteLayerMapping"};

template <size_t... I>
std::array<std::string_view, sizeof...(I)> names_in_order(std::index_sequence<I...>) {
    // Element 2 is the NAME of alternative 2, expected to be SetBpm. The array size comes from the
    // same pack, so it can't disagree with the number of names. Each alternative needs a static
    // NAME that converts to string_view, or this does not compile.
    return {std::variant_alternative_t<I, AppAction>::NAME...};
}

// Inserting an alternative in the middle raises the index of those after it, and swapping two
// changes both, while code that uses them by type still compiles. A deliberate change has to be
// made in DECLARED too, together with its written-out size of 113 and, if they move, the literal
// indices below.
TEST(AppAction, VariantOrderIsTheDeclaredOrder) {
    const auto names = names_in_order(std::make_index_sequence<APP_ACTION_COUNT>());
    // EXPECT_EQ lets the loop go on, so one insertion at 5 reports mismatches from 5 onwards,
    // while a swap reports just two. The bound is the size of DECLARED, so an action is compared
    // once its name is listed there.
    for (size_t i = 0; i < DECLARED.size(); ++i) EXPECT_EQ(names[i], DECLARED[i]) << i;
    // These checks use a real AppAction value instead of the name lists. The index depends on the
    // type held, not on the payload, so the scene number is arbitrary. SaveClipSceneMix is the
    // twenty-eighth name, hence 27 counting from zero, and PasteLayerMapping closes the 113 names,
    // hence 112.
    EXPECT_EQ(AppAction(action::SaveClipSceneMix{SceneIndex(1)}).index(), 27u);
    EXPECT_EQ(AppAction(action::PasteLayerMapping{LayerIndex(0)}).index(), 112u);
    EXPECT_EQ(AppAction(action::TapTempo{}).index(), 0u);
    // The lookup starts from a variant value, not from a type, and must give the bare name without
    // payload or brackets.
    EXPECT_EQ(action_name(AppAction(action::SequenceGo{})), "SequenceGo");
}

// Three shapes occur: a bare name without fields, parentheses around a lone value as in
// SetBpm(128.0), and braces with field names. The number of fields does not decide between the
// last two, since SetBpmInput holds one value and still prints its field name. When adding an
// action, check which shape it prints and give it a row.
TEST(AppAction, DebugForms) {
    struct Case {
        AppAction action;
        const char* printed;
    };
    // Nested values follow their own rules. Strings are quoted, and a quote inside gains a
    // backslash. An empty optional prints None and a filled one is wrapped in Some. Durations
    // print in seconds without trailing zeros, 1500 ms as 1.5s and 3 s as 3s. Index types keep
    // their type name, as in LayerIndex(1), whereas mask and point numbers are bare. Long
    // expectations are split into adjacent literals that the compiler joins, so the spaces at the
    // joints count.
    const Case cases[] = {
        {action::TapTempo{}, "TapTempo"},
        {action::SetBpm{128.0f}, "SetBpm(128.0)"},
        {action::SetCrossfader{0.1f}, "SetCrossfader(0.1)"},
        {action::NudgeCrossfader{-1e-5f}, "NudgeCrossfader(-1e-5)"},
        {action::SetOutput{OutputAction::Reopen}, "SetOutput(Reopen)"},
        {action::SetCompositionCanvas{CompositionCanvas{1280, 720}},
         "SetCompositionCanvas(CompositionCanvas { width: 1280, height: 720 })"},
        {action::TriggerClipSlot{LayerIndex(1), SlotIndex(3)},
         "TriggerClipSlot { layer: LayerIndex(1), slot: SlotIndex(3) }"},
        {action::SetBpmInput{"12\"0"}, "SetBpmInput { value: \"12\\\"0\" }"},
        {action::PrepareMediaBatch{{"/a.mov", "/b c.mov"}},
         "PrepareMediaBatch { paths: [\"/a.mov\", \"/b c.mov\"] }"},
        {action::SelectOutputMonitor{std::nullopt}, "SelectOutputMonitor { monitor_id: None }"},
        {action::SelectOutputMonitor{"HDMI-1"},
         "SelectOutputMonitor { monitor_id: Some(\"HDMI-1\") }"},
        {action::ScrubLayer{LayerIndex(0), Duration::from_millis(1500)},
         "ScrubLayer { layer: LayerIndex(0), position: 1.5s }"},
        {action::AddLiveInputToLayerBank{LayerIndex(2), LiveInputSource::ndi("Cam 1")},
         "AddLiveInputToLayerBank { layer: LayerIndex(2), source: Ndi { source_name: \"Cam 1\" } "
         "}"},
        {action::SetLayerEffectParam{
             LayerIndex(0),
             LayerEffectParam::look_pulse(LookPulseSource::Audio, PulsedLook::RgbSplit), 2.0f},
         "SetLayerEffectParam { layer: LayerIndex(0), param: LookPulse { source: Audio, look: "
         "RgbSplit }, value: 2.0 }"},
        {action::SetLayerAutopilot{LayerIndex(3),
                                   LayerAutopilot{AutopilotOrder::Random, AutopilotAfter::Bars16}},
         "SetLayerAutopilot { layer: LayerIndex(3), autopilot: LayerAutopilot { order: Random, "
         "after: Bars16 } }"},
        {action::SetMaskParam{MaskOwnerOutput{}, 1, MaskParamFeather{0.05f}},
         "SetMaskParam { owner: Output, mask: 1, param: Feather(0.05) }"},
        {action::SetMaskPointPosition{MaskOwnerLayer{LayerIndex(1)}, 0, 2, Point2{0.5f, -1.0f}},
         "SetMaskPointPosition { owner: Layer(LayerIndex(1)), mask: 0, point: 2, canvas: [0.5, "
         "-1.0] }"},
        {action::EnableLayerMeshWarp{LayerIndex(0), 4, 3},
         "EnableLayerMeshWarp { layer: LayerIndex(0), columns: 4, rows: 3 }"},
        {action::StartMidiLearn{app::ControlTarget::clip_scene_trigger(2)},
         "StartMidiLearn { target: ClipSceneTrigger(2) }"},
        {action::LoadControllerLayout{app::ControllerModel::LaunchpadX},
         "LoadControllerLayout { model: LaunchpadX }"},
        {action::SetMediaPrepFormat{base::MediaPrepFormat::HapQ},
         "SetMediaPrepFormat { format: HapQ }"},
        {action::ScheduleRestart{LayerIndex(0), QuantizedRestart::Bar},
         "ScheduleRestart { layer: LayerIndex(0), quantization: Bar }"},
        {action::EditSequence{LayerIndex(0), ClipCellRef{SceneIndex(1), SlotIndex(2)},
                              SequenceEditInsertClip{0, "/x.mov", Duration::from_secs(3)}},
         "EditSequence { layer: LayerIndex(0), cell: ClipCellRef { scene: SceneIndex(1), slot: "
         "SlotIndex(2) }, "
         "edit: InsertClip { at: 0, path: \"/x.mov\", length: Some(3s) } }"},
        {action::SetLayerTransformAnchor{LayerIndex(0), LayerAnchor::BottomRightQuadrant},
         "SetLayerTransformAnchor { layer: LayerIndex(0), anchor: BottomRightQuadrant }"},
    };
    // The match is exact, down to spaces and the .0 on whole floats, so renaming a printed field
    // or enumerator means changing the text here.
    for (const auto& c : cases) EXPECT_EQ(debug(c.action), c.printed);
}

// The expected texts are the shortest digits that read back as the same float, not the stored
// value: 0.1f holds about 0.10000000149 yet prints 0.1. Widening to double and printing the
// shortest digits for that type would expose the extra ones. Whole values in plain form still get
// .0.
TEST(AppAction, FloatDebugForm) {
    struct Case {
        float value;
        const char* printed;
    };
    // The rows bracket both switches between plain and exponent form: 1e-4 prints as 0.0001 but
    // 1e-5 stays 1e-5, and 1e15 prints in full but 1.5e16 with an exponent. The exponent has no
    // plus sign or padding, and a lone digit before it gets no .0. The float nearest to 1e15 is
    // 999999986991104, so the printed zeros are padding after the shortest digits, not the stored
    // value.
    const Case cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.0f, "1.0"},
        {0.5f, "0.5"},
        {120.0f, "120.0"},
        {0.1f, "0.1"},
        {1e-4f, "0.0001"},
        {1e-5f, "1e-5"},
        {1.5e16f, "1.5e16"},
        {1e15f, "1000000000000000.0"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {3.4028235e38f, "3.4028235e38"},
        {123.456f, "123.456"},
    };
    // Comparing texts instead of floats is what gives the NaN and -0.0 rows a meaning: NaN equals
    // nothing, itself included, and -0.0f equals 0.0f. The expected text doubles as the label of a
    // failing row.
    for (const auto& c : cases) EXPECT_EQ(debug_f32(c.value), c.printed) << c.printed;
}

// The path sits in a variant inside a struct inside the outer variant, so a mutable payload shared
// between copies at some level on that way would fail here.
TEST(AppAction, CopiesOwnTheirPayloads) {
    AppAction original = action::EditSequence{LayerIndex(0), ClipCellRef{},
                                              SequenceEditInsertClip{1, "/a.mov", std::nullopt}};
    AppAction copy = original;
    // Two std::get calls are needed because edit is itself a variant. Each gives a reference into
    // copy, so the assignment changes the copy in place and not a temporary.
    std::get<SequenceEditInsertClip>(std::get<action::EditSequence>(copy).edit).path =
        "/changed.mov";
    EXPECT_EQ(std::get<SequenceEditInsertClip>(std::get<action::EditSequence>(original).edit).path,
              "/a.mov");
    // Equality must reach down to the path. Both actions have the same type, layer, cell, position
    // and length, so comparing the alternative's index alone would call them equal.
    EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace vantrel::core::app
