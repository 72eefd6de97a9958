/*
 * Defines a closed set of action values as one variant, together with compile-time facts that can
 * be read from each type without looking at the value. Each struct holds its payload, a shape, a
 * visitor that hands out its fields by name, and its facts. One macro lists the structs in index
 * order, and from that list come the variant, its extern instantiation and the check that every
 * struct states its facts. The structs share no state and do not validate what they carry; they
 * are plain values compared field by field. A family is best asked for through ui_family_of,
 * because one action decides it from its payload.
 */
#pragma once
// The one vocabulary through which every control surface changes the show.
// The variant order is an interface (telemetry labels and undo keys index it):
// append nothing in the middle.
//
// Written by hand in one fixed shape: each variant is a small struct with its
// payload fields, its NAME, its facts (below) and a field visitor used by the
// debug form; the variant test checks the names and their order against the
// vocabulary.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "base/media_prep_format.h"
#include "base/sealed_variant.h"
#include "base/time.h"
#include "core/app/clip_index.h"
#include "core/app/control_target.h"
#include "core/app/deck_model.h"
#include "core/app/live_input.h"
#include "core/app/mapping_records.h"
#include "core/app/output_requests.h"
#include "core/app/sequence_edit.h"
#include "core/app/tempo_engine.h"

namespace vantrel::core::app {

// The shape steers the debug print and is stated by hand, not worked out from the number of
// fields. SetBpm and SetBpmInput each hold one field called value, yet the first is a Tuple and
// prints as SetBpm(120.0), while the second is a Struct and prints its field name in braces.
enum class ActionShape { Unit, Tuple, Struct };

// The control window's family of an action: its rebuild scope and whether
// applying it completes the UI work. A UI notion, declared here so that each
// action can carry its family as a fact of its type.
enum class ShellActionUiFamily : uint8_t {
    // Numbering starts at 0 here and follows the order of the list. There is no enumerator for
    // "none": an action outside the families holds an empty UiFamily instead.
    Tempo,
    Selection,
    MediaBrowserDirectory,
    OutputRouting,
    CalibrationOverlay,
    AudienceOverride,
    CompositionCanvas,
    GeometryDrag,
    GeometryStructure,
    Crossfader,
    MixFx,
    Transport,
    LayerRouting,
    ClipBankEdit,
    ColumnLaunch,
    ClipLaunch,
};
// Kept by hand as one more than the last enumerator: ClipLaunch is 15, so the count is 16. An
// array sized by this and indexed by a family would be too short if an enumerator were added
// without raising it.
inline constexpr size_t SHELL_ACTION_UI_FAMILY_COUNT = 16;
using UiFamily = std::optional<ShellActionUiFamily>;

// The perf label of every action without one of its own.
inline constexpr std::string_view SHARED_DISPATCH_PERF_LABEL = "Dispatch(other)";

// Besides NAME, each action states its facts, checked below for every one:
//   UI_FAMILY       its family, or none (an action whose family depends on
//                   its payload also has ui_family(), which wins);
//   SHOW_SNAPSHOT   applied as a show-snapshot action (templates, saves,
//                   relinks, the BPM and browser-directory inputs) rather than
//                   through a runtime route;
//   PERF_LABEL      the label its dispatch is timed under;
//   SKIPS_AUTOSAVE  runtime-only: its dispatch leaves the autosave clean.

namespace action {

// The smallest form of an action. With no payload, any two values compare equal, so the value
// itself cannot tell one tap from the next.
struct TapTempo {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    // A unit action has the visitor too, with an empty body and an unnamed parameter, so that
    // generic code can call it on whichever alternative is active.
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "TapTempo";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Tempo;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const TapTempo&) const = default;
};
// Carries the text as given and does no parsing, so an empty or non-numeric string is a valid
// value of this type. It shares the Tempo family with SetBpm but is marked as a show-snapshot
// action, which SetBpm is not.
struct SetBpmInput {
    std::string value{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        // The string given here is the name that debug prints, and the order of the calls is the
        // print order. Renaming or moving a member does not change either; the visitor has to be
        // edited with it.
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetBpmInput";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Tempo;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetBpmInput&) const = default;
};
// The numeric counterpart of SetBpmInput, applied through a runtime route.
struct SetBpm {
    // Equality follows float rules: an action holding NaN is not equal to itself, and 0.0 equals
    // -0.0 although debug prints the two differently. The same goes for the other actions with a
    // float payload.
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Tuple;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetBpm";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Tempo;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetBpm&) const = default;
};
// Has no path, which is what separates it from SavePresetAs. Code that needs a destination has to
// get it from somewhere other than the action.
struct SavePreset {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "SavePreset";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    // A label of its own is written as the action's NAME inside "Dispatch()". Nothing derives one
    // from the other, so a rename has to touch both strings.
    static constexpr std::string_view PERF_LABEL = "Dispatch(SavePreset)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SavePreset&) const = default;
};
// Same facts as SavePreset apart from the name and label, plus a destination. The default path is
// empty, and the type does not reject it.
struct SavePresetAs {
    std::filesystem::path path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("path", path);
    }
    static constexpr std::string_view NAME = "SavePresetAs";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SavePresetAs)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SavePresetAs&) const = default;
};
// Identical in layout to SavePresetAs, so only the type tells whether the path is to be read or
// written. The two cannot be mixed up inside the variant, since each is an alternative of its own.
struct LoadPresetFrom {
    std::filesystem::path path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("path", path);
    }
    static constexpr std::string_view NAME = "LoadPresetFrom";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = "Dispatch(LoadPresetFrom)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const LoadPresetFrom&) const = default;
};
// Belongs to no UI family and uses the shared label, so its timing is counted together with the
// other actions that have no label of their own.
struct RelinkMissingMediaInFolder {
    std::filesystem::path folder{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("folder", folder);
    }
    static constexpr std::string_view NAME = "RelinkMissingMediaInFolder";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const RelinkMissingMediaInFolder&) const = default;
};
// Names one cell by layer, scene and slot together. AssignClipToCell and TriggerClipSlot give no
// scene, so this action can point at a cell that those two have no way to express.
struct RelinkClipSlotMedia {
    base::LayerIndex layer{};
    SceneIndex scene{};
    SlotIndex slot{};
    // Sits after the three indexes, which fixes its place in positional brace initialisation as
    // well as in the printed form.
    std::filesystem::path new_path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("scene", scene);
        f("slot", slot);
        f("new_path", new_path);
    }
    static constexpr std::string_view NAME = "RelinkClipSlotMedia";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const RelinkClipSlotMedia&) const = default;
};
// Carries nothing about what is being confirmed, so the pending relink has to be known to whoever
// applies this. It pairs with CancelMissingMediaRelink, which has the same facts.
struct ConfirmMissingMediaRelink {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "ConfirmMissingMediaRelink";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ConfirmMissingMediaRelink&) const = default;
};
// Payload-free like its confirming counterpart: the two differ in type and NAME alone, and those
// are what dispatch and the debug print have to go by.
struct CancelMissingMediaRelink {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "CancelMissingMediaRelink";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const CancelMissingMediaRelink&) const = default;
};
// Both members are paths, so brace initialisation with the two swapped still compiles. The order
// is the old path first, then the new one; designated initialisers make a call site easier to
// check.
struct ApplyAmbiguousBulkRelinkCandidate {
    std::filesystem::path old_path{};
    std::filesystem::path new_path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("old_path", old_path);
        f("new_path", new_path);
    }
    static constexpr std::string_view NAME = "ApplyAmbiguousBulkRelinkCandidate";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ApplyAmbiguousBulkRelinkCandidate&) const = default;
};
// The directory is a string here, while RefreshMediaBrowser holds a filesystem path, so moving a
// value from one to the other is a conversion and not a plain copy.
struct SetMediaBrowserDirectory {
    std::string directory{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("directory", directory);
    }
    static constexpr std::string_view NAME = "SetMediaBrowserDirectory";
    // The one action in this family. RefreshMediaBrowser, close as it looks, has no family at all.
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::MediaBrowserDirectory;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetMediaBrowserDirectory&) const = default;
};
// Marked as a show-snapshot action like SetMediaBrowserDirectory, but with an empty family, so
// code that switches on the family must treat the two separately.
struct RefreshMediaBrowser {
    std::filesystem::path directory{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("directory", directory);
    }
    static constexpr std::string_view NAME = "RefreshMediaBrowser";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = true;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const RefreshMediaBrowser&) const = default;
};
// From here on the media preparation actions go through a runtime route, unlike the preset, relink
// and browser actions above, which are show-snapshot ones.
struct PrepareMedia {
    std::filesystem::path path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("path", path);
    }
    static constexpr std::string_view NAME = "PrepareMedia";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const PrepareMedia&) const = default;
};
// Uses the path as its key, as PrepareMedia does; there is no job number. A caller therefore has
// to pass a path that matches the one it asked to prepare.
struct CancelMediaPrep {
    std::filesystem::path path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("path", path);
    }
    static constexpr std::string_view NAME = "CancelMediaPrep";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const CancelMediaPrep&) const = default;
};
// The member is called source and not path, and debug prints it under that name, so
// "UsePreparedMedia { source: ... }" refers to the source file and not to the prepared one.
struct UsePreparedMedia {
    std::filesystem::path source{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("source", source);
    }
    static constexpr std::string_view NAME = "UsePreparedMedia";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const UsePreparedMedia&) const = default;
};
// The batch form of PrepareMedia. The list may be empty or hold the same path twice, since nothing
// here filters it; order is kept and takes part in equality, so the same paths in another order
// make a different action.
struct PrepareMediaBatch {
    std::vector<std::filesystem::path> paths{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("paths", paths);
    }
    static constexpr std::string_view NAME = "PrepareMediaBatch";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const PrepareMediaBatch&) const = default;
};
// Holds no path, so the format is not tied to one file. Value-initialised by default, which for an
// enum gives the enumerator with value 0.
struct SetMediaPrepFormat {
    base::MediaPrepFormat format{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("format", format);
    }
    static constexpr std::string_view NAME = "SetMediaPrepFormat";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetMediaPrepFormat&) const = default;
};
// Takes no list, in contrast to UseAllPreparedMedia: the set of jobs to cancel is not part of the
// action.
struct CancelAllMediaPrep {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "CancelAllMediaPrep";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const CancelAllMediaPrep&) const = default;
};
// Despite the "all" in its name it lists its sources explicitly. A default-constructed one prints
// as "UseAllPreparedMedia { sources: [] }" and names nothing to use.
struct UseAllPreparedMedia {
    std::vector<std::filesystem::path> sources{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("sources", sources);
    }
    static constexpr std::string_view NAME = "UseAllPreparedMedia";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const UseAllPreparedMedia&) const = default;
};
// Gives a layer but no slot, so where in the bank the clip ends up is not the sender's choice.
// AssignClipToCell is the form that names the slot.
struct AddClipToLayerBank {
    base::LayerIndex layer{};
    std::filesystem::path path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("path", path);
    }
    static constexpr std::string_view NAME = "AddClipToLayerBank";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const AddClipToLayerBank&) const = default;
};
// The live-input twin of AddClipToLayerBank, with the same family and route; the payload type is
// what differs.
struct AddLiveInputToLayerBank {
    base::LayerIndex layer{};
    // Has no default member initialiser, unlike the layer above it, so whether this action can be
    // made without naming a source depends on LiveInputSource.
    LiveInputSource source;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("source", source);
    }
    static constexpr std::string_view NAME = "AddLiveInputToLayerBank";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const AddLiveInputToLayerBank&) const = default;
};
// Adds a slot to what AddClipToLayerBank carries. No scene is given, so the receiver has to decide
// which scene the cell belongs to.
struct AssignClipToCell {
    base::LayerIndex layer{};
    SlotIndex slot{};
    std::filesystem::path path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("slot", slot);
        f("path", path);
    }
    static constexpr std::string_view NAME = "AssignClipToCell";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const AssignClipToCell&) const = default;
};
// Mirrors AssignClipToCell field for field with a live input in place of the path. As two separate
// types, code that handles assignments must cover both.
struct AssignLiveInputToCell {
    base::LayerIndex layer{};
    SlotIndex slot{};
    LiveInputSource source;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("slot", slot);
        f("source", source);
    }
    static constexpr std::string_view NAME = "AssignLiveInputToCell";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const AssignLiveInputToCell&) const = default;
};
// In the ClipBankEdit family, not the Selection one, although its name starts with "Select". Code
// that groups actions should go by the fact and not by the name.
struct SelectClipScene {
    SceneIndex scene{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("scene", scene);
    }
    static constexpr std::string_view NAME = "SelectClipScene";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    // Timed on its own, while TriggerClipScene, with the same payload, falls under the shared
    // label.
    static constexpr std::string_view PERF_LABEL = "Dispatch(SelectClipScene)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SelectClipScene&) const = default;
};
// Same single field as SelectClipScene but in the ClipLaunch family, so the two get different
// rebuild scopes.
struct TriggerClipScene {
    SceneIndex scene{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("scene", scene);
    }
    static constexpr std::string_view NAME = "TriggerClipScene";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipLaunch;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const TriggerClipScene&) const = default;
};
// The name is free text and may be empty. debug passes it through the string formatter, so it is
// printed as a string value and not spliced in raw.
struct SetClipSceneName {
    SceneIndex scene{};
    std::string name{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("scene", scene);
        f("name", name);
    }
    static constexpr std::string_view NAME = "SetClipSceneName";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetClipSceneName&) const = default;
};
// Names the scene to save into but carries none of the mix, so the values have to be read from the
// current state when the action is applied.
struct SaveClipSceneMix {
    SceneIndex scene{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("scene", scene);
    }
    static constexpr std::string_view NAME = "SaveClipSceneMix";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SaveClipSceneMix&) const = default;
};
// Holds neither a scene nor a layer, so it cannot address one of them. The per-layer form is
// SetLayerClipLaunchMode, which uses the same ClipLaunchMode type.
struct SetSceneLaunchMode {
    ClipLaunchMode mode{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("mode", mode);
    }
    static constexpr std::string_view NAME = "SetSceneLaunchMode";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetSceneLaunchMode&) const = default;
};
// Both ends have the type SceneIndex, so a swapped pair compiles without complaint. Source comes
// first and target second, and the two may be equal as far as this type is concerned.
struct DuplicateClipScene {
    SceneIndex source{};
    SceneIndex target{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("source", source);
        f("target", target);
    }
    static constexpr std::string_view NAME = "DuplicateClipScene";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const DuplicateClipScene&) const = default;
};
// One of three edits that take just a scene index, with SelectClipScene and SaveClipSceneMix; it
// differs from SaveClipSceneMix in name alone, so the type is all that separates saving from
// clearing.
struct ClearClipScene {
    SceneIndex scene{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("scene", scene);
    }
    static constexpr std::string_view NAME = "ClearClipScene";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ClearClipScene&) const = default;
};
// Addresses a cell by layer and slot with no scene, as the assign actions do.
struct TriggerClipSlot {
    base::LayerIndex layer{};
    SlotIndex slot{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("slot", slot);
    }
    static constexpr std::string_view NAME = "TriggerClipSlot";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipLaunch;
    static constexpr bool SHOW_SNAPSHOT = false;
    // Launches of a single slot and of a column each have their own label, so the two can be told
    // apart in the timings.
    static constexpr std::string_view PERF_LABEL = "Dispatch(TriggerClipSlot)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const TriggerClipSlot&) const = default;
};
// Leaves the layer out, which is how a whole column is expressed: the slot index alone stands for
// that slot across layers.
struct TriggerClipColumn {
    SlotIndex slot{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("slot", slot);
    }
    static constexpr std::string_view NAME = "TriggerClipColumn";
    // No other action has this family, so a change to how ColumnLaunch is handled affects column
    // triggers alone.
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ColumnLaunch;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(TriggerClipColumn)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const TriggerClipColumn&) const = default;
};
// The layer-level counterpart of SetSceneLaunchMode. Both are ClipBankEdit actions under the
// shared label, so the layer field is the real difference.
struct SetLayerClipLaunchMode {
    base::LayerIndex layer{};
    ClipLaunchMode mode{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("mode", mode);
    }
    static constexpr std::string_view NAME = "SetLayerClipLaunchMode";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerClipLaunchMode&) const = default;
};
// The first of the four actions in the Selection family; the others pick a warp corner, a mesh
// point and a mask point. It does not skip the autosave, so a change of selection counts like an
// edit there.
struct SelectPerformanceTargetLayer {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "SelectPerformanceTargetLayer";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Selection;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SelectPerformanceTargetLayer&) const = default;
};
// Grouped with the launches and not with the bank edits, although ClearClipScene is a ClipBankEdit
// action. A rebuild for ClipLaunch therefore has to cover a cell becoming empty as well.
struct ClearClipCell {
    base::LayerIndex layer{};
    SlotIndex slot{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("slot", slot);
    }
    static constexpr std::string_view NAME = "ClearClipCell";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipLaunch;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ClearClipCell&) const = default;
};
// One layer and one scene serve both ends, so this can express a move between two slots of the
// same row and scene and nothing wider.
struct MoveClipCell {
    base::LayerIndex layer{};
    SceneIndex scene{};
    // The two slots share a type, so their order matters in positional initialisation: source
    // first, then target. Equal slots are representable and describe a move onto itself.
    SlotIndex source_slot{};
    SlotIndex target_slot{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("scene", scene);
        f("source_slot", source_slot);
        f("target_slot", target_slot);
    }
    static constexpr std::string_view NAME = "MoveClipCell";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const MoveClipCell&) const = default;
};
// Gives a scene and a slot for each end but no layer, so it can cross scenes where MoveClipCell
// cannot. The members alternate between SceneIndex and SlotIndex, source pair before target pair.
struct MoveClipSlot {
    SceneIndex source_scene{};
    SlotIndex source_slot{};
    SceneIndex target_scene{};
    SlotIndex target_slot{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("source_scene", source_scene);
        f("source_slot", source_slot);
        f("target_scene", target_scene);
        f("target_slot", target_slot);
    }
    static constexpr std::string_view NAME = "MoveClipSlot";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::ClipBankEdit;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const MoveClipSlot&) const = default;
};
// The monitor is named by a string and not by a position in a list.
struct SelectOutputMonitor {
    // Empty by default, and an empty optional is not the same value as an optional holding an
    // empty string: the two compare unequal, so "no monitor" must be sent as nullopt.
    std::optional<std::string> monitor_id{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("monitor_id", monitor_id);
    }
    static constexpr std::string_view NAME = "SelectOutputMonitor";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::OutputRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SelectOutputMonitor&) const = default;
};
// Shares family and label with SelectOutputMonitor, so neither the UI scope nor the timing
// separates a change of policy from a change of monitor.
struct SelectOutputPresentPolicy {
    OutputPresentPolicy policy{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("policy", policy);
    }
    static constexpr std::string_view NAME = "SelectOutputPresentPolicy";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::OutputRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SelectOutputPresentPolicy&) const = default;
};
// A tuple action over an enum, so debug prints the enumerator's name in parentheses. The value is
// an OutputAction and not a bool, which leaves room for more than on and off.
struct SetOutput {
    OutputAction value{};
    static constexpr ActionShape SHAPE = ActionShape::Tuple;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetOutput";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::OutputRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    // Has its own label, unlike the two other output choices above it.
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetOutput)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetOutput&) const = default;
};
// Loads by layer, without a slot or a scene, so it does not go through a cell of the bank. It has
// no UI family, whereas the bank actions that also take a layer and a path are ClipBankEdit.
struct LoadVideo {
    base::LayerIndex layer{};
    std::filesystem::path path{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("path", path);
    }
    static constexpr std::string_view NAME = "LoadVideo";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(LoadVideo)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const LoadVideo&) const = default;
};
// The live-input form of LoadVideo, also without a family. Its timing goes under the shared label,
// while LoadVideo has its own, so comparing the two by label is not possible.
struct LoadLiveInput {
    base::LayerIndex layer{};
    LiveInputSource source;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("source", source);
    }
    static constexpr std::string_view NAME = "LoadLiveInput";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const LoadLiveInput&) const = default;
};
// Needs the layer alone, since it does not say which source is to go. Undoing a LoadLiveInput this
// way loses nothing in the action itself, but the source has to be known again to load it once
// more.
struct ClearLiveInput {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "ClearLiveInput";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ClearLiveInput&) const = default;
};
// Play and pause are two types and not one action with a flag, so each has its own label and
// sending the same one twice does not toggle.
struct PlayLayer {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "PlayLayer";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Transport;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(PlayLayer)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const PlayLayer&) const = default;
};
// Takes the same layer as PlayLayer and shares its family, so a rebuild for Transport covers both
// directions.
struct PauseLayer {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "PauseLayer";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Transport;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(PauseLayer)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const PauseLayer&) const = default;
};
// Gives a position, not a distance, so sending the same scrub twice asks for the same place both
// times.
struct ScrubLayer {
    base::LayerIndex layer{};
    // A typed duration, so the unit travels with the type. It defaults to zero, and nothing here
    // ties it to the length of what the layer plays.
    base::Duration position{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("position", position);
    }
    static constexpr std::string_view NAME = "ScrubLayer";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Transport;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(ScrubLayer)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ScrubLayer&) const = default;
};
// The immediate form; ScheduleRestart is the one that carries a quantization.
struct RestartLayer {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "RestartLayer";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Transport;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(RestartLayer)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const RestartLayer&) const = default;
};
// Adds the boundary to wait for to what RestartLayer carries. A quantization of Beat prints as
// "quantization: Beat", and the printer knows one other word, "Bar".
struct ScheduleRestart {
    base::LayerIndex layer{};
    QuantizedRestart quantization{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("quantization", quantization);
    }
    static constexpr std::string_view NAME = "ScheduleRestart";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Transport;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ScheduleRestart&) const = default;
};
// Carries the target to be learned and nothing about the MIDI message, which is not known when
// this is sent.
struct StartMidiLearn {
    // Declared without a default initialiser, as in UnmapMidiTarget, so whether an empty action
    // can be made rests on ControlTarget.
    app::ControlTarget target;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("target", target);
    }
    static constexpr std::string_view NAME = "StartMidiLearn";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const StartMidiLearn&) const = default;
};
// Takes no target, so it cannot cancel the learning of one target out of several; it refers to
// whatever learn is in progress.
struct CancelMidiLearn {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "CancelMidiLearn";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const CancelMidiLearn&) const = default;
};
// Identifies the layout by a controller model, an enum and not a file, so a new controller needs a
// new enumerator before this action can name it.
struct LoadControllerLayout {
    app::ControllerModel model{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("model", model);
    }
    static constexpr std::string_view NAME = "LoadControllerLayout";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const LoadControllerLayout&) const = default;
};
// Removes by target and not by MIDI message, using the same ControlTarget type that StartMidiLearn
// maps.
struct UnmapMidiTarget {
    app::ControlTarget target;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("target", target);
    }
    static constexpr std::string_view NAME = "UnmapMidiTarget";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const UnmapMidiTarget&) const = default;
};
// An absolute value, where NudgeCrossfader carries a change. Both are tuples over a float, so
// SetCrossfader(0.0) and NudgeCrossfader(0.0) print alike but for the name, and only the first
// would move a fader that is not at zero.
struct SetCrossfader {
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Tuple;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetCrossfader";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Crossfader;
    static constexpr bool SHOW_SNAPSHOT = false;
    // The other actions of the Crossfader family use the shared label; this one is timed by
    // itself.
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetCrossfader)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetCrossfader&) const = default;
};
// Belongs to the Crossfader family although it sets a fade time. The unit is stated in the name
// alone, since the payload is a bare float and not a base::Duration.
struct SetClipFadeSeconds {
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Tuple;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetClipFadeSeconds";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Crossfader;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetClipFadeSeconds&) const = default;
};
// Needs two values, so it is a struct action and prints the parameter by name. It sits in the
// Crossfader family and not in MixFx, which is where the per-layer effects are.
struct SetOutputEffect {
    OutputEffectParam param{};
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("param", param);
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetOutputEffect";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Crossfader;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetOutputEffect&) const = default;
};
// Relative: sending it twice asks for the change twice, so unlike SetCrossfader it must not be
// dropped as a repeat just because it equals the action before it.
struct NudgeCrossfader {
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Tuple;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "NudgeCrossfader";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Crossfader;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const NudgeCrossfader&) const = default;
};
// One enum per layer, with no strength or amount beside it. It shares the MixFx family with the
// effect parameters, so a rebuild of that family has to show the blend mode too.
struct SetLayerBlendMode {
    base::LayerIndex layer{};
    BlendMode mode{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("mode", mode);
    }
    static constexpr std::string_view NAME = "SetLayerBlendMode";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::MixFx;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerBlendMode&) const = default;
};
// One action serves every layer effect: the parameter says which one is meant and value is read in
// its light, so the same number can mean different things for two parameters.
struct SetLayerEffectParam {
    base::LayerIndex layer{};
    // A class type with its own debug method, unlike OutputEffectParam, which is printed through
    // debug_name. That is why the printer has a separate overload for each.
    LayerEffectParam param{};
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("param", param);
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetLayerEffectParam";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::MixFx;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerEffectParam)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerEffectParam&) const = default;
};
// Two flags with two jobs: the first picks the axis and the second turns it on or off. Mirroring
// both ways therefore takes two actions, one with horizontal true and one with it false.
struct SetLayerMirror {
    base::LayerIndex layer{};
    // False stands for the vertical mirror, not for "no mirror". As both members are bool,
    // swapping them in brace initialisation compiles: {layer, true, false} switches the horizontal
    // mirror off.
    bool horizontal = false;
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("horizontal", horizontal);
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetLayerMirror";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::MixFx;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerMirror&) const = default;
};
// The form of SetLayerMirror without a layer, with the same meaning of the two flags. It is an
// OutputRouting action and not a MixFx one, so the two mirrors refresh different parts of the
// window.
struct SetOverallMirror {
    bool horizontal = false;
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("horizontal", horizontal);
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetOverallMirror";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::OutputRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetOverallMirror&) const = default;
};
// States the wanted condition and does not flip it, so repeating the action is harmless. Like the
// on/off actions for solo and bypass, it defaults to false.
struct SetLayerLoopEnabled {
    base::LayerIndex layer{};
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetLayerLoopEnabled";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Transport;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerLoopEnabled&) const = default;
};
// Replaces the whole autopilot setting of a layer at once; there is no action for its order or its
// after part alone. A sender that changes one of them has to fill in the other from the current
// setting.
struct SetLayerAutopilot {
    base::LayerIndex layer{};
    // Debug prints it as a nested struct, "LayerAutopilot { order: ..., after: ... }", inside the
    // braces of the action.
    LayerAutopilot autopilot{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("autopilot", autopilot);
    }
    static constexpr std::string_view NAME = "SetLayerAutopilot";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Transport;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerAutopilot)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerAutopilot&) const = default;
};
// Differs from SetLayerBypassed in type and name alone, so code that handles both can be shared as
// long as it reads the same two fields.
struct SetLayerSoloed {
    base::LayerIndex layer{};
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetLayerSoloed";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::LayerRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerSoloed&) const = default;
};
// Solo and bypass are separate actions with separate flags, so both may be asked for on the same
// layer; the types here do not make one exclude the other.
struct SetLayerBypassed {
    base::LayerIndex layer{};
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetLayerBypassed";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::LayerRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerBypassed&) const = default;
};
// An enum and not a flag, since a layer's assignment is a choice among buses. It belongs to
// LayerRouting with solo and bypass, not to the Crossfader family.
struct SetLayerCrossfaderBus {
    base::LayerIndex layer{};
    CrossfaderBusAssignment bus{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("bus", bus);
    }
    static constexpr std::string_view NAME = "SetLayerCrossfaderBus";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::LayerRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerCrossfaderBus&) const = default;
};
// Follows the pattern of SetLayerEffectParam, parameter plus float, but for geometry. The value's
// meaning depends on the parameter, which is why the struct gives no unit.
struct SetLayerTransformParam {
    base::LayerIndex layer{};
    LayerTransformParam param{};
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("param", param);
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetLayerTransformParam";
    // In the family for continuous drags, while the lock, fit and anchor actions that follow are
    // GeometryStructure ones.
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerTransformParam)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerTransformParam&) const = default;
};
// Uses an explicit on/off value, so it can be sent again without undoing itself. Whether the
// scales are made equal when the lock goes on is not expressed in the action.
struct SetLayerUniformScaleLock {
    base::LayerIndex layer{};
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetLayerUniformScaleLock";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerUniformScaleLock&) const = default;
};
// Sets the mode alone and carries no scale or position, so any such values the layer already has
// are not restated here.
struct SetLayerFitMode {
    base::LayerIndex layer{};
    LayerFitMode mode{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("mode", mode);
    }
    static constexpr std::string_view NAME = "SetLayerFitMode";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerFitMode)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerFitMode&) const = default;
};
// Like the fit mode, a structural change with a label of its own; the anchor is one of an enum's
// values and not a free point, so it cannot name a position between them.
struct SetLayerTransformAnchor {
    base::LayerIndex layer{};
    LayerAnchor anchor{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("anchor", anchor);
    }
    static constexpr std::string_view NAME = "SetLayerTransformAnchor";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerTransformAnchor)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerTransformAnchor&) const = default;
};
// Carries no layer, so the overlay is one setting for the whole show. With the flag set it prints
// as "SetCalibrationOverlay { enabled: true }".
struct SetCalibrationOverlay {
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetCalibrationOverlay";
    // The one action in this family. SetOutputBlackLevelPattern has the same payload but belongs
    // to OutputRouting.
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::CalibrationOverlay;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    // An overlay change does not skip the autosave, whereas the warp test card of a layer does;
    // the two are easy to take for one another.
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetCalibrationOverlay&) const = default;
};
// An explicit on/off value. Unlike the blackout and freeze below, it is not a toggle and is not
// marked as runtime-only.
struct SetOutputBlackLevelPattern {
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetOutputBlackLevelPattern";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::OutputRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetOutputBlackLevelPattern&) const = default;
};
// Flips the current state, so the result depends on what was set before, and sending it twice
// leaves things as they were. A lost or doubled action therefore changes the outcome, which the
// actions with an enabled flag avoid.
struct ToggleOutputBlackout {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "ToggleOutputBlackout";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::AudienceOverride;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    // Marked runtime-only, as the freeze is. If this were false, a momentary blackout would make
    // the autosave treat the show as changed.
    static constexpr bool SKIPS_AUTOSAVE = true;
    bool operator==(const ToggleOutputBlackout&) const = default;
};
// The second and last action of the AudienceOverride family. It is independent of the blackout:
// two types and two states, with no order between them.
struct ToggleOutputFreeze {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "ToggleOutputFreeze";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::AudienceOverride;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = true;
    bool operator==(const ToggleOutputFreeze&) const = default;
};
// Pairs a GeometryDrag family with a skipped autosave, so it refreshes the window as a corner drag
// does but does not count as a change to the show.
struct SetLayerWarpTestCard {
    base::LayerIndex layer{};
    bool enabled = false;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("enabled", enabled);
    }
    static constexpr std::string_view NAME = "SetLayerWarpTestCard";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = true;
    bool operator==(const SetLayerWarpTestCard&) const = default;
};
// Holds the typed text of one side, so a half-typed or empty number can be represented. The
// finished size travels as a CompositionCanvas in SetCompositionCanvas.
struct SetCompositionCanvasWidthInput {
    std::string value{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetCompositionCanvasWidthInput";
    // The two text inputs are in OutputRouting and not in the CompositionCanvas family, which
    // belongs to the action that sets the canvas itself.
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::OutputRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetCompositionCanvasWidthInput&) const = default;
};
// Separate from the width so that each text can change without restating the other. Both members
// are called value, so the type tells which side is meant.
struct SetCompositionCanvasHeightInput {
    std::string value{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetCompositionCanvasHeightInput";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::OutputRouting;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetCompositionCanvasHeightInput&) const = default;
};
// Sets width and height together as one value, so no state with one new and one old side has to
// pass through the actions.
struct SetCompositionCanvas {
    CompositionCanvas value{};
    // Tuple shape: the canvas is printed bare in the parentheses, by its own debug method, without
    // the field name the visitor passes.
    static constexpr ActionShape SHAPE = ActionShape::Tuple;
    template <class F>
    void for_each_field(F&& f) const {
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetCompositionCanvas";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::CompositionCanvas;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetCompositionCanvas&) const = default;
};
// Moves one coordinate of one corner. SetLayerWarpCornerPosition moves both coordinates at once
// and is the better fit when a point is dragged freely.
struct SetLayerWarpCorner {
    base::LayerIndex layer{};
    // Corner and axis have the same type, so a swapped pair compiles. They are plain indexes: this
    // type sets no upper bound, and code that uses them to index must check them first.
    size_t corner = 0;
    size_t axis = 0;
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("corner", corner);
        f("axis", axis);
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetLayerWarpCorner";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerWarpCorner)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerWarpCorner&) const = default;
};
// Replaces the axis and value pair of SetLayerWarpCorner with a point, so a diagonal move is one
// action and one step instead of two.
struct SetLayerWarpCornerPosition {
    base::LayerIndex layer{};
    size_t corner = 0;
    // Two floats, printed by debug as a list: a default position comes out as "position: [0.0,
    // 0.0]".
    Point2 position{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("corner", corner);
        f("position", position);
    }
    static constexpr std::string_view NAME = "SetLayerWarpCornerPosition";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerWarpCornerPosition)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerWarpCornerPosition&) const = default;
};
// Takes layer and corner as the setters do but no value, so it changes what is selected and not
// the warp. Its family is Selection and not GeometryDrag.
struct SelectLayerWarpCorner {
    base::LayerIndex layer{};
    size_t corner = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("corner", corner);
    }
    static constexpr std::string_view NAME = "SelectLayerWarpCorner";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Selection;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SelectLayerWarpCorner)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SelectLayerWarpCorner&) const = default;
};
// Turns the mesh on with a given grid. The default of 0 columns and 0 rows is a placeholder for a
// real size, so a sender should fill in both.
struct EnableLayerMeshWarp {
    base::LayerIndex layer{};
    // One byte, so at most 255; a larger count would wrap on assignment. debug prints bytes as
    // numbers, so 4 by 3 gives "columns: 4, rows: 3".
    uint8_t columns = 0;
    uint8_t rows = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("columns", columns);
        f("rows", rows);
    }
    static constexpr std::string_view NAME = "EnableLayerMeshWarp";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(EnableLayerMeshWarp)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const EnableLayerMeshWarp&) const = default;
};
// Same three fields as EnableLayerMeshWarp in the same order, and the same family. Being a
// separate type lets a change of grid be told apart from switching the mesh on.
struct SetLayerMeshWarpResolution {
    base::LayerIndex layer{};
    uint8_t columns = 0;
    uint8_t rows = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("columns", columns);
        f("rows", rows);
    }
    static constexpr std::string_view NAME = "SetLayerMeshWarpResolution";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerMeshWarpResolution)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerMeshWarpResolution&) const = default;
};
// The mesh counterpart of SetLayerWarpCorner: one coordinate of one point, here addressed by
// column and row in place of a corner number.
struct SetLayerMeshWarpPoint {
    base::LayerIndex layer{};
    // Column, row and axis are three size_t values in a line, so positional initialisation cannot
    // catch a mix-up. Column comes before row, here and in the other actions on a mesh point.
    size_t column = 0;
    size_t row = 0;
    size_t axis = 0;
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("column", column);
        f("row", row);
        f("axis", axis);
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetLayerMeshWarpPoint";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerMeshWarpPoint)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerMeshWarpPoint&) const = default;
};
// Sets both coordinates of a mesh point in one action. It is absolute, so the last of several such
// actions for the same point decides where it ends up.
struct SetLayerMeshWarpPointPosition {
    base::LayerIndex layer{};
    size_t column = 0;
    size_t row = 0;
    Point2 position{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("column", column);
        f("row", row);
        f("position", position);
    }
    static constexpr std::string_view NAME = "SetLayerMeshWarpPointPosition";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SetLayerMeshWarpPointPosition)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetLayerMeshWarpPointPosition&) const = default;
};
// Relative, along one axis. Repeating it adds up, so equal nudges in a row must each be applied.
struct NudgeLayerMeshWarpPointAxis {
    base::LayerIndex layer{};
    size_t column = 0;
    size_t row = 0;
    size_t axis = 0;
    float delta = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("column", column);
        f("row", row);
        f("axis", axis);
        f("delta", delta);
    }
    static constexpr std::string_view NAME = "NudgeLayerMeshWarpPointAxis";
    // In the GeometryStructure family, while NudgeLayerMeshWarpPoint, which moves on both axes, is
    // a GeometryDrag action. The two nudges therefore have different rebuild scopes.
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(NudgeLayerMeshWarpPointAxis)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const NudgeLayerMeshWarpPointAxis&) const = default;
};
// Carries the change on both axes as one point; a delta of [0.0, 0.0], the default, asks for no
// movement.
struct NudgeLayerMeshWarpPoint {
    base::LayerIndex layer{};
    size_t column = 0;
    size_t row = 0;
    // The same Point2 type as the position in SetLayerMeshWarpPointPosition, so the compiler does
    // not tell an offset from a place; the action's type is what gives the meaning.
    Point2 delta{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("column", column);
        f("row", row);
        f("delta", delta);
    }
    static constexpr std::string_view NAME = "NudgeLayerMeshWarpPoint";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(NudgeLayerMeshWarpPoint)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const NudgeLayerMeshWarpPoint&) const = default;
};
// Names the point but not where it goes, so the home position has to be worked out from the grid
// when this is applied.
struct ResetLayerMeshWarpPoint {
    base::LayerIndex layer{};
    size_t column = 0;
    size_t row = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("column", column);
        f("row", row);
    }
    static constexpr std::string_view NAME = "ResetLayerMeshWarpPoint";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(ResetLayerMeshWarpPoint)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ResetLayerMeshWarpPoint&) const = default;
};
// The same three fields as ResetLayerMeshWarpPoint. Its Selection family is what keeps a click on
// a point from being handled as a change of structure.
struct SelectLayerMeshWarpPoint {
    base::LayerIndex layer{};
    size_t column = 0;
    size_t row = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("column", column);
        f("row", row);
    }
    static constexpr std::string_view NAME = "SelectLayerMeshWarpPoint";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Selection;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(SelectLayerMeshWarpPoint)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SelectLayerMeshWarpPoint&) const = default;
};
// Takes no grid size, so going back to a mesh after this needs an EnableLayerMeshWarp that states
// the columns and rows again.
struct ClearLayerMeshWarp {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "ClearLayerMeshWarp";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(ClearLayerMeshWarp)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ClearLayerMeshWarp&) const = default;
};
// The payload-free form, reaching past a single layer; ResetLayerEffects is the one that names a
// layer. Both are MixFx actions, so they refresh the same part of the window.
struct ResetAllEffects {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "ResetAllEffects";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::MixFx;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ResetAllEffects&) const = default;
};
// A default-constructed action refers to the default LayerIndex and not to "all layers"; for that
// there is ResetAllEffects.
struct ResetLayerEffects {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "ResetLayerEffects";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::MixFx;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ResetLayerEffects&) const = default;
};
// Transform and warp are reset by two different actions, so putting a layer's geometry back
// completely takes both.
struct ResetLayerTransform {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "ResetLayerTransform";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ResetLayerTransform&) const = default;
};
// Same payload and facts as ResetLayerTransform. ClearLayerMeshWarp differs from it in name and
// label, so the choice between the two is by type alone.
struct ResetLayerWarp {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "ResetLayerWarp";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ResetLayerWarp&) const = default;
};
// Gives the owner but no shape and no index, so the sender does not learn from the action where
// the new mask is placed.
struct AddMask {
    // The owner takes the place of a layer in the mask actions: each of them starts with this
    // field, which is a value of its own type with its own debug form.
    MaskOwner owner{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
    }
    static constexpr std::string_view NAME = "AddMask";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const AddMask&) const = default;
};
// Adds the index of the mask to its owner. Deleting from a list usually moves later indexes down,
// so a stored index should not be reused after such an action.
struct DeleteMask {
    MaskOwner owner{};
    size_t mask = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
        f("mask", mask);
    }
    static constexpr std::string_view NAME = "DeleteMask";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const DeleteMask&) const = default;
};
// Needs no index, since it covers all masks of the owner; ClearMasks for one owner says nothing
// about another.
struct ClearMasks {
    MaskOwner owner{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
    }
    static constexpr std::string_view NAME = "ClearMasks";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const ClearMasks&) const = default;
};
// One action for the enabled, invert and feather settings: the active alternative of param says
// both which one is meant and what value it gets.
struct SetMaskParam {
    MaskOwner owner{};
    size_t mask = 0;
    // Default-constructed, this holds the first alternative of MaskParam. A feather of 0.0 prints
    // as "param: Feather(0.0)".
    MaskParam param{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
        f("mask", mask);
        f("param", param);
    }
    static constexpr std::string_view NAME = "SetMaskParam";
    // The family for the alternatives other than feather. Reading this constant directly gives
    // GeometryStructure even for a feather edit, so callers that have the action should use
    // ui_family_of.
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    // A feather edit is a drag.
    UiFamily ui_family() const {
        // The arms are an enumerator and an optional, and the conditional operator brings both to
        // UiFamily. A param holding MaskParamFeather gives GeometryDrag; one holding
        // MaskParamInvert gives GeometryStructure.
        return std::holds_alternative<MaskParamFeather>(param) ? ShellActionUiFamily::GeometryDrag
                                                               : UI_FAMILY;
    }
    bool operator==(const SetMaskParam&) const = default;
};
// The mask version of setting one coordinate: owner, mask and point find the place, and the axis
// picks the coordinate.
struct SetMaskPointAxis {
    MaskOwner owner{};
    // Three indexes of the same type follow one another, from the outermost to the innermost:
    // mask, point, axis. An exchanged pair compiles and would address another coordinate.
    size_t mask = 0;
    size_t point = 0;
    size_t axis = 0;
    float value = 0.0f;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
        f("mask", mask);
        f("point", point);
        f("axis", axis);
        f("value", value);
    }
    static constexpr std::string_view NAME = "SetMaskPointAxis";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetMaskPointAxis&) const = default;
};
// Sets both coordinates of a mask point. Like the per-axis form it is a GeometryDrag action, while
// adding or removing points is GeometryStructure.
struct SetMaskPointPosition {
    MaskOwner owner{};
    size_t mask = 0;
    size_t point = 0;
    // The point is named after the space it is given in, so a receiver that keeps mask points in
    // other coordinates has to convert it first.
    Point2 canvas{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
        f("mask", mask);
        f("point", point);
        f("canvas", canvas);
    }
    static constexpr std::string_view NAME = "SetMaskPointPosition";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryDrag;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SetMaskPointPosition&) const = default;
};
// Places a new point relative to one already in the mask and carries no position for it, so the
// coordinates are chosen when the action is applied.
struct InsertMaskPoint {
    MaskOwner owner{};
    size_t mask = 0;
    // Unsigned, so there is no -1 for "before the first point"; the default 0 means after the
    // point with index 0.
    size_t after = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
        f("mask", mask);
        f("after", after);
    }
    static constexpr std::string_view NAME = "InsertMaskPoint";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const InsertMaskPoint&) const = default;
};
// Same layout as InsertMaskPoint, but here the last index is the point itself and not the one
// before it.
struct RemoveMaskPoint {
    MaskOwner owner{};
    size_t mask = 0;
    size_t point = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
        f("mask", mask);
        f("point", point);
    }
    static constexpr std::string_view NAME = "RemoveMaskPoint";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const RemoveMaskPoint&) const = default;
};
// Carries the same fields as RemoveMaskPoint. Its family, Selection, is the one fact in which the
// two differ besides the name.
struct SelectMaskPoint {
    MaskOwner owner{};
    size_t mask = 0;
    size_t point = 0;
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("owner", owner);
        f("mask", mask);
        f("point", point);
    }
    static constexpr std::string_view NAME = "SelectMaskPoint";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::Selection;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SelectMaskPoint&) const = default;
};
// Has no payload, so what is undone depends on the history kept elsewhere. The order of undo and
// redo actions matters, and neither can be replaced by the other's repeat.
struct UndoMapping {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "UndoMapping";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(UndoMapping)";
    // An undo does not skip the autosave: it changes the mapping as much as the edit it takes
    // back.
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const UndoMapping&) const = default;
};
// The counterpart of UndoMapping with the same family and its own label, so the two directions are
// timed apart.
struct RedoMapping {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "RedoMapping";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(RedoMapping)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const RedoMapping&) const = default;
};
// Opens the group of sequence actions, which have an empty family and the shared label throughout,
// so neither fact tells them apart.
struct CreateSequence {
    base::LayerIndex layer{};
    // A ClipCellRef next to a separate layer, so the cell reference is not meant to be used
    // without the layer beside it. EditSequence and PlaySequenceFrom use the same pair in the same
    // order.
    ClipCellRef cell{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("cell", cell);
    }
    static constexpr std::string_view NAME = "CreateSequence";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const CreateSequence&) const = default;
};
// Wraps all kinds of sequence edit in one action, so a new kind is added to SequenceEdit and does
// not change the number or the order of the actions here.
struct EditSequence {
    base::LayerIndex layer{};
    ClipCellRef cell{};
    // Itself a variant. debug prints it nested, for example "edit: RemoveClip { clip: 2 }" for the
    // removal of clip 2.
    SequenceEdit edit{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("cell", cell);
        f("edit", edit);
    }
    static constexpr std::string_view NAME = "EditSequence";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const EditSequence&) const = default;
};
// Kept apart from UndoMapping: mapping and sequence edits have an undo action each, so a key bound
// to undo has to choose which one to send.
struct UndoSequenceEdit {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "UndoSequenceEdit";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const UndoSequenceEdit&) const = default;
};
// Like UndoSequenceEdit it does not name the sequence, so which one it refers to is decided by the
// receiver's history.
struct RedoSequenceEdit {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "RedoSequenceEdit";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const RedoSequenceEdit&) const = default;
};
// Names a sequence by layer and cell and adds a starting point; the default position of zero asks
// for the beginning.
struct PlaySequenceFrom {
    base::LayerIndex layer{};
    ClipCellRef cell{};
    base::Duration position{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
        f("cell", cell);
        f("position", position);
    }
    static constexpr std::string_view NAME = "PlaySequenceFrom";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const PlaySequenceFrom&) const = default;
};
// Names no layer and no cell, in contrast to PlaySequenceFrom, so which sequence it reaches
// depends on the state at the time it is applied.
struct SequenceGo {
    static constexpr ActionShape SHAPE = ActionShape::Unit;
    template <class F>
    void for_each_field(F&&) const {}
    static constexpr std::string_view NAME = "SequenceGo";
    static constexpr UiFamily UI_FAMILY = std::nullopt;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = SHARED_DISPATCH_PERF_LABEL;
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const SequenceGo&) const = default;
};
// Reads a layer's mapping and leaves the show as it is, which fits the skipped autosave below. The
// copied values do not travel in the action.
struct CopyLayerMapping {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "CopyLayerMapping";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(CopyLayerMapping)";
    // True here and false in PasteLayerMapping: copying alone gives the autosave nothing to write,
    // pasting does.
    static constexpr bool SKIPS_AUTOSAVE = true;
    bool operator==(const CopyLayerMapping&) const = default;
};
// The layer is the destination, while in CopyLayerMapping it is the source. A paste depends on an
// earlier copy, since the mapping itself is not in the payload.
struct PasteLayerMapping {
    base::LayerIndex layer{};
    static constexpr ActionShape SHAPE = ActionShape::Struct;
    template <class F>
    void for_each_field(F&& f) const {
        f("layer", layer);
    }
    static constexpr std::string_view NAME = "PasteLayerMapping";
    static constexpr UiFamily UI_FAMILY = ShellActionUiFamily::GeometryStructure;
    static constexpr bool SHOW_SNAPSHOT = false;
    static constexpr std::string_view PERF_LABEL = "Dispatch(PasteLayerMapping)";
    static constexpr bool SKIPS_AUTOSAVE = false;
    bool operator==(const PasteLayerMapping&) const = default;
};

}  // namespace action

// The position in this list is the variant index: TapTempo is 0 and PasteLayerMapping, the last of
// 113, is 112. A type put in the middle would shift the index of all that follow. The names are
// fully qualified from the global namespace because the macro is also expanded outside
// vantrel::core::app, here and in the source file. It expands to a bare comma-separated list, so
// it belongs inside a template argument list.
#define VANTREL_APP_ACTION_TYPES                                                                   \
    ::vantrel::core::app::action::TapTempo, ::vantrel::core::app::action::SetBpmInput,             \
        ::vantrel::core::app::action::SetBpm, ::vantrel::core::app::action::SavePreset,            \
        ::vantrel::core::app::action::SavePresetAs, ::vantrel::core::app::action::LoadPresetFrom,  \
        ::vantrel::core::app::action::RelinkMissingMediaInFolder,                                  \
        ::vantrel::core::app::action::RelinkClipSlotMedia,                                         \
        ::vantrel::core::app::action::ConfirmMissingMediaRelink,                                   \
        ::vantrel::core::app::action::CancelMissingMediaRelink,                                    \
        ::vantrel::core::app::action::ApplyAmbiguousBulkRelinkCandidate,                           \
        ::vantrel::core::app::action::SetMediaBrowserDirectory,                                    \
        ::vantrel::core::app::action::RefreshMediaBrowser,                                         \
        ::vantrel::core::app::action::PrepareMedia, ::vantrel::core::app::action::CancelMediaPrep, \
        ::vantrel::core::app::action::UsePreparedMedia,                                            \
        ::vantrel::core::app::action::PrepareMediaBatch,                                           \
        ::vantrel::core::app::action::SetMediaPrepFormat,                                          \
        ::vantrel::core::app::action::CancelAllMediaPrep,                                          \
        ::vantrel::core::app::action::UseAllPreparedMedia,                                         \
        ::vantrel::core::app::action::AddClipToLayerBank,                                          \
        ::vantrel::core::app::action::AddLiveInputToLayerBank,                                     \
        ::vantrel::core::app::action::AssignClipToCell,                                            \
        ::vantrel::core::app::action::AssignLiveInputToCell,                                       \
        ::vantrel::core::app::action::SelectClipScene,                                             \
        ::vantrel::core::app::action::TriggerClipScene,                                            \
        ::vantrel::core::app::action::SetClipSceneName,                                            \
        ::vantrel::core::app::action::SaveClipSceneMix,                                            \
        ::vantrel::core::app::action::SetSceneLaunchMode,                                          \
        ::vantrel::core::app::action::DuplicateClipScene,                                          \
        ::vantrel::core::app::action::ClearClipScene,                                              \
        ::vantrel::core::app::action::TriggerClipSlot,                                             \
        ::vantrel::core::app::action::TriggerClipColumn,                                           \
        ::vantrel::core::app::action::SetLayerClipLaunchMode,                                      \
        ::vantrel::core::app::action::SelectPerformanceTargetLayer,                                \
        ::vantrel::core::app::action::ClearClipCell, ::vantrel::core::app::action::MoveClipCell,   \
        ::vantrel::core::app::action::MoveClipSlot,                                                \
        ::vantrel::core::app::action::SelectOutputMonitor,                                         \
        ::vantrel::core::app::action::SelectOutputPresentPolicy,                                   \
        ::vantrel::core::app::action::SetOutput, ::vantrel::core::app::action::LoadVideo,          \
        ::vantrel::core::app::action::LoadLiveInput, ::vantrel::core::app::action::ClearLiveInput, \
        ::vantrel::core::app::action::PlayLayer, ::vantrel::core::app::action::PauseLayer,         \
        ::vantrel::core::app::action::ScrubLayer, ::vantrel::core::app::action::RestartLayer,      \
        ::vantrel::core::app::action::ScheduleRestart,                                             \
        ::vantrel::core::app::action::StartMidiLearn,                                              \
        ::vantrel::core::app::action::CancelMidiLearn,                                             \
        ::vantrel::core::app::action::LoadControllerLayout,                                        \
        ::vantrel::core::app::action::UnmapMidiTarget,                                             \
        ::vantrel::core::app::action::SetCrossfader,                                               \
        ::vantrel::core::app::action::SetClipFadeSeconds,                                          \
        ::vantrel::core::app::action::SetOutputEffect,                                             \
        ::vantrel::core::app::action::NudgeCrossfader,                                             \
        ::vantrel::core::app::action::SetLayerBlendMode,                                           \
        ::vantrel::core::app::action::SetLayerEffectParam,                                         \
        ::vantrel::core::app::action::SetLayerMirror,                                              \
        ::vantrel::core::app::action::SetOverallMirror,                                            \
        ::vantrel::core::app::action::SetLayerLoopEnabled,                                         \
        ::vantrel::core::app::action::SetLayerAutopilot,                                           \
        ::vantrel::core::app::action::SetLayerSoloed,                                              \
        ::vantrel::core::app::action::SetLayerBypassed,                                            \
        ::vantrel::core::app::action::SetLayerCrossfaderBus,                                       \
        ::vantrel::core::app::action::SetLayerTransformParam,                                      \
        ::vantrel::core::app::action::SetLayerUniformScaleLock,                                    \
        ::vantrel::core::app::action::SetLayerFitMode,                                             \
        ::vantrel::core::app::action::SetLayerTransformAnchor,                                     \
        ::vantrel::core::app::action::SetCalibrationOverlay,                                       \
        ::vantrel::core::app::action::SetOutputBlackLevelPattern,                                  \
        ::vantrel::core::app::action::ToggleOutputBlackout,                                        \
        ::vantrel::core::app::action::ToggleOutputFreeze,                                          \
        ::vantrel::core::app::action::SetLayerWarpTestCard,                                        \
        ::vantrel::core::app::action::SetCompositionCanvasWidthInput,                              \
        ::vantrel::core::app::action::SetCompositionCanvasHeightInput,                             \
        ::vantrel::core::app::action::SetCompositionCanvas,                                        \
        ::vantrel::core::app::action::SetLayerWarpCorner,                                          \
        ::vantrel::core::app::action::SetLayerWarpCornerPosition,                                  \
        ::vantrel::core::app::action::SelectLayerWarpCorner,                                       \
        ::vantrel::core::app::action::EnableLayerMeshWarp,                                         \
        ::vantrel::core::app::action::SetLayerMeshWarpResolution,                                  \
        ::vantrel::core::app::action::SetLayerMeshWarpPoint,                                       \
        ::vantrel::core::app::action::SetLayerMeshWarpPointPosition,                               \
        ::vantrel::core::app::action::NudgeLayerMeshWarpPointAxis,                                 \
        ::vantrel::core::app::action::NudgeLayerMeshWarpPoint,                                     \
        ::vantrel::core::app::action::ResetLayerMeshWarpPoint,                                     \
        ::vantrel::core::app::action::SelectLayerMeshWarpPoint,                                    \
        ::vantrel::core::app::action::ClearLayerMeshWarp,                                          \
        ::vantrel::core::app::action::ResetAllEffects,                                             \
        ::vantrel::core::app::action::ResetLayerEffects,                                           \
        ::vantrel::core::app::action::ResetLayerTransform,                                         \
        ::vantrel::core::app::action::ResetLayerWarp, ::vantrel::core::app::action::AddMask,       \
        ::vantrel::core::app::action::DeleteMask, ::vantrel::core::app::action::ClearMasks,        \
        ::vantrel::core::app::action::SetMaskParam,                                                \
        ::vantrel::core::app::action::SetMaskPointAxis,                                            \
        ::vantrel::core::app::action::SetMaskPointPosition,                                        \
        ::vantrel::core::app::action::InsertMaskPoint,                                             \
        ::vantrel::core::app::action::RemoveMaskPoint,                                             \
        ::vantrel::core::app::action::SelectMaskPoint, ::vantrel::core::app::action::UndoMapping,  \
        ::vantrel::core::app::action::RedoMapping, ::vantrel::core::app::action::CreateSequence,   \
        ::vantrel::core::app::action::EditSequence,                                                \
        ::vantrel::core::app::action::UndoSequenceEdit,                                            \
        ::vantrel::core::app::action::RedoSequenceEdit,                                            \
        ::vantrel::core::app::action::PlaySequenceFrom, ::vantrel::core::app::action::SequenceGo,  \
        ::vantrel::core::app::action::CopyLayerMapping,                                            \
        ::vantrel::core::app::action::PasteLayerMapping

using AppAction = base::SealedVariant<VANTREL_APP_ACTION_TYPES>;
}  // namespace vantrel::core::app
// The namespace is closed around this line because an explicit instantiation must stand in a
// namespace that encloses the template, and vantrel::core::app does not enclose vantrel::base.
// With the declaration extern, files that include this header rely on the instantiation in
// app_action.cpp, so that definition has to use the same type list.
extern template class vantrel::base::SealedVariant<VANTREL_APP_ACTION_TYPES>;
namespace vantrel::core::app {

// Taken from the variant itself, so it follows the macro list; valid indexes run from 0 to one
// less than this.
inline constexpr size_t APP_ACTION_COUNT = std::variant_size_v<AppAction>;
// Fails the build when the list changes length, which catches a struct that was dropped from the
// macro or added by accident. Adding an action on purpose means raising this number as well.
static_assert(APP_ACTION_COUNT == 113);

// Checks both the presence and the exact type of each fact. A named constant is an lvalue here, so
// the expected types are const references. A UI_FAMILY declared with auto from an enumerator would
// fail, because its type would be the enum and not the optional. SHAPE and for_each_field are not
// checked here; a struct without them fails when the debug print is compiled.
template <class A>
concept ActionWithFacts = requires {
    { A::NAME } -> std::same_as<const std::string_view&>;
    { A::UI_FAMILY } -> std::same_as<const UiFamily&>;
    { A::SHOW_SNAPSHOT } -> std::same_as<const bool&>;
    { A::PERF_LABEL } -> std::same_as<const std::string_view&>;
    { A::SKIPS_AUTOSAVE } -> std::same_as<const bool&>;
};
// A fold over the whole pack: one type without its facts makes the result false, and the order of
// the types has no influence.
template <class... A>
inline constexpr bool EVERY_ACTION_HAS_FACTS = (ActionWithFacts<A> && ...);
// The message does not name the type at fault. Testing ActionWithFacts on the newest struct by
// itself is a quick way to find it.
static_assert(EVERY_ACTION_HAS_FACTS<VANTREL_APP_ACTION_TYPES>, "an action lacks one of its facts");

// Works on the concrete action type, so a caller that holds an AppAction has to visit it first and
// pass on the alternative.
template <class A>
constexpr UiFamily ui_family_of(const A& action) {
    // The test is made at compile time for each type, and the branch not taken is discarded, so an
    // action needs no ui_family method. SetMaskParam has one: with a feather payload the result is
    // GeometryDrag, with an enabled payload GeometryStructure. TapTempo has none and gives its
    // constant, Tempo.
    if constexpr (requires { action.ui_family(); })
        return action.ui_family();
    else
        return A::UI_FAMILY;
}

// The variant name ("TriggerClipSlot").
std::string_view action_name(const AppAction& action);
// The diagnostic form: the name, then the fields by name in braces; unit variants
// alone, tuple variants with their value in parentheses.
std::string debug(const AppAction& action);

// Rust-style {:?} forms used by the debug print.
std::string debug_f32(float value);
// Overloads of the action's debug for the two variant payloads; EditSequence and SetMaskParam
// reach them through their edit and param fields.
std::string debug(const SequenceEdit& edit);
// The alternative's value is printed without a field name, as in "Invert(true)", so a MaskParam
// reads like a tuple action.
std::string debug(const MaskParam& param);

}  // namespace vantrel::core::app
