/*
 * Defines the vocabulary in which the windows and background work report to the update function:
 * payload structs gathered in one sealed variant, plus the small value types they carry. Each
 * struct states its facts as static constants, so a handler learns the domain, label and side
 * effects from the type and turns to the payload where a fact says ByPayload. Work done elsewhere
 * comes back as a message of its own, often with a token. The list macro near the end fixes the
 * indices, and the concept and asserts after it reject a listed message that lacks a fact.
 */
#pragma once
// The one message type of the control window and the output window. The
// variant order is an interface (routing tables, perf labels and tests index
// it): append only at the end.
//
// Each variant is a small struct with its payload, its NAME, its DOMAIN and
// its facts (below); payloads described only by role are plain copyable values.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "base/sealed_variant.h"
#include "core/app/app_action.h"
#include "core/app/clip_index.h"
#include "core/app/live_input.h"
#include "core/app/missing_media.h"
#include "core/app/sequence_runtime.h"
#include "core/control_inputs/control_settings.h"
#include "core/control_inputs/key.h"
#include "core/update/update_check.h"
#include "media/prep/prepared_use.h"
#include "ui/output/output_monitors.h"
#include "ui/output/output_open_request.h"
#include "ui/output/output_range_runtime.h"
#include "ui/values/menu_state.h"
#include "ui/values/status.h"

namespace vantrel::ui::shell {
// Declared by name alone: a shared_ptr to an incomplete type can still be copied and destroyed,
// because its deleter is fixed where the object is created. Code that reads the fields of either
// struct needs the header that defines it.
struct LoadedTemplate;
struct PreparedMediaBrowserScan;
}  // namespace vantrel::ui::shell

namespace vantrel::ui::values {

// How much of the view model a message can touch; the post cycle reads it.
enum class IcedMessageDomain : uint8_t {
    // The values start at 0 and index the NAMES table behind domain_name, so a domain added here
    // needs its name at the same position there. Persistence, the last one, has value 16 and reads
    // the seventeenth name.
    Periodic,
    // Wider than the dispatch messages: a dragged mapping point and a typed mapping coordinate
    // belong here too, as both stand for a layer warp action and take their perf label from it.
    ActionDispatch,
    // Pointer moves over cells and timelines, which can come in quick succession during one drag.
    // A cancelled drag is in this domain as well, so a drag that ends without a drop never enters
    // LibraryDrop.
    LibraryDragHover,
    // Dock resizing, scrolling of the sources list and the sequence editor's controls. The
    // messages of this domain leave text focus, an open menu and the autosave mark as they are.
    Layout,
    // Start, hover and drop of a library drag have separate domains, so the frequent hover
    // messages can be treated more narrowly than the single start and the single drop around them.
    LibraryDragStart,
    LibraryDrop,
    // Carried by ScrubLayerReleased alone. The scrub steps before it travel as dispatched
    // ScrubLayer actions and therefore have the ActionDispatch domain.
    ScrubRelease,
    // Focusing, releasing, editing and submitting text fields. The number finally typed into a
    // mapping coordinate field is not here: it arrives as MappingCoordinateSet under
    // ActionDispatch.
    TextEntry,
    Shortcut,
    MidiAssignment,
    // Holds both sides of a picker, the request to browse and the answer with a path, and also the
    // folder scans and media checks that report back later.
    Picker,
    // A mixed domain of tabs, menus and settings panels. EndMappingGesture is also filed here,
    // although the gesture's steps go by ActionDispatch.
    Panel,
    FileDrop,
    // Besides the events of the windows this holds CaptureTick and LaunchShowTick. Code that looks
    // for timed messages under Periodic finds Tick and HealCheck there, but not these two.
    WindowEvent,
    // The request to look for monitors and its answer share this domain; LiveSources pairs its
    // request and answer in the same way.
    OutputMonitors,
    LiveSources,
    // Results of saving, loading and preparing the exit, plus ExitWithoutSavingPreviews. No
    // message of this domain marks the autosave dirty, so a finished save does not by itself call
    // for another.
    Persistence,
};
// The returned view points into a static table, so it stays valid for the whole run and may be
// kept by a log or a perf record.
std::string_view domain_name(IcedMessageDomain domain);

using WindowId = uint64_t;

// A clip cell named by a panel: layer, scene and slot.
struct ClipCellTarget {
    base::LayerIndex layer{};
    core::app::SceneIndex scene{};
    core::app::SlotIndex slot{};
    // Equal only when all three parts match: the same layer and slot in another scene is a
    // different target.
    bool operator==(const ClipCellTarget&) const = default;
};

// The mapping coordinate field a widget stands for.
struct MappingCoordinateField {
    base::LayerIndex layer{};
    bool mesh_point = false;  // else a warp corner
    uint32_t column = 0;      // the corner index for a corner
    uint32_t row = 0;
    uint8_t axis = 0;  // 0 x, 1 y
    // The context the field was built for: the mapping interaction
    // generation and the canvas size.
    uint64_t generation = 0;
    uint32_t canvas_width = 0, canvas_height = 0;
    // Comparison includes the generation and the canvas size, not just the position. The x axis of
    // corner 2 built at generation 7 differs from the same field built at generation 8, and a
    // changed canvas size has the same effect, so a stale field does not pass for a current one.
    bool operator==(const MappingCoordinateField&) const = default;
};

// Tells on which surface a gesture was made; EndMappingGesture carries it next to the pointer's
// id.
enum class MappingGestureSource : uint8_t { Canvas, Preview, OutputPreview };
// Why a Tick was sent. A tick need not come from the timer, so code that handles one cannot take
// it as proof that a full timer interval has passed.
enum class TickCause : uint8_t { Timer, Wake, Deadline };

// Where a Sources drag over a sequence timeline would insert: the timeline's
// cell (its layer, scene and slot) and the index among its clips.
struct SequenceDropTarget {
    base::LayerIndex layer{};
    core::app::ClipCellRef cell{};
    size_t index = 0;
    // The index takes part, so moving from one gap to the next in the same timeline gives a
    // different target although layer and cell stay the same.
    bool operator==(const SequenceDropTarget&) const = default;
};

// The text inputs that take keyboard focus.
struct ActiveTextInput {
    enum class Kind : uint8_t {
        // Identifies the field by role. Kinds that can occur more than once, such as SceneName,
        // need `index` or `coordinate` as well to name one particular input.
        Bpm,
        BrowserDirectory,
        SceneName,
        CanvasWidth,
        CanvasHeight,
        MappingCoordinate,
        ControlInput,
        Keymap,
        Other,
        // Shares the coordinate member with MappingCoordinate but is a kind of its own, so
        // TextFocusEffect::KeepsMappingCoordinate, which speaks of a mapping coordinate field,
        // should not be read as covering it without checking the reader of that fact.
        MaskCoordinate,
    };
    // An input built without a kind is Other, so it is not mistaken for the BPM field, which
    // stands first in the enum.
    Kind kind = Kind::Other;
    // SceneName: the scene; ControlInput: 0 the OSC receive port, 1 the
    // feedback host, 2 the feedback port.
    uint32_t index = 0;
    // MappingCoordinate (a warp corner or a mesh point) and MaskCoordinate.
    MappingCoordinateField coordinate;
    // Compares index and coordinate for every kind, including kinds that do not use them. Unused
    // members must therefore keep their defaults, as the two factories below leave them, or two
    // values for the same field would differ.
    bool operator==(const ActiveTextInput&) const = default;

    // For inputs without a coordinate, which is left at its default. of(Kind::Bpm) gives {Bpm, 0,
    // {}}, and of(Kind::SceneName, 3) names the field of scene 3. A coordinate input needs its
    // field, which this factory does not take.
    static ActiveTextInput of(Kind kind, uint32_t index = 0) { return {kind, index, {}}; }
    // Fixes the kind to MappingCoordinate and the index to 0, so equality of two such inputs rests
    // on the field alone. A mask coordinate has to be built member by member, since this factory
    // would give it the wrong kind.
    static ActiveTextInput mapping(const MappingCoordinateField& field) {
        return {Kind::MappingCoordinate, 0, field};
    }
};

// A placement that has been asked for but is still pending: which window should go to which
// monitor. The message OutputWindowPlacementSubmitted carries one.
struct PendingOutputWindowPlacement {
    std::string target_monitor_id;
    WindowId window = 0;
    // Part of the comparison, so a second placement of the same window on the same monitor can be
    // told from the first: {"A", 5, 1} and {"A", 5, 2} are unequal.
    uint64_t placement_token = 0;
    bool operator==(const PendingOutputWindowPlacement&) const = default;
};
// One monitor as a window reported it. It has no id, so a reader can match it to a known monitor
// only through its position, its size and the flag.
struct ReportedMonitor {
    // Signed, because on a desktop with several monitors one that lies left of or above the origin
    // has negative coordinates.
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    bool holds_control_window = false;
    bool operator==(const ReportedMonitor&) const = default;
};

using OutputMonitorDiscoveryOutcome =
    std::variant<std::vector<output::OutputMonitorInfo>, OutputMonitorDiscoveryFailure>;

// The answer of a single backend. Keeping the result per backend means one that could not list its
// sources does not take away the lists of the others.
struct LiveSourceBackendDiscovery {
    std::string backend;
    // The list stands first, so a default-constructed value holds an empty list. An empty list and
    // a text are different answers: the first says the backend listed nothing, the second stands
    // in place of a list. Test which alternative is held before reading it.
    std::variant<std::vector<core::app::LiveInputSource>, std::string> sources;
    bool operator==(const LiveSourceBackendDiscovery&) const = default;
};
// The combined answer of one discovery pass, with an entry for each backend asked.
struct LiveSourceDiscoveryOutcome {
    std::vector<LiveSourceBackendDiscovery> backends;
    // Separate from the per-backend results, so a notice can accompany lists that are otherwise
    // usable. When it has no value there is nothing to tell.
    std::optional<std::string> degraded_notice;
    // A kind whose sources only a pass finds answered with a list (the NDI
    // runtime is there): the passes keep their timer.
    bool found_only_by_passes = false;
    bool operator==(const LiveSourceDiscoveryOutcome&) const = default;
};

using ScanResult =
    std::variant<std::string /*error*/, std::shared_ptr<const shell::PreparedMediaBrowserScan>>;
using media::prep::PreparedMediaVerification;

// A library drag payload: a media file or a live source.
using DragPayload = std::variant<std::filesystem::path, core::app::LiveInputSource>;

// One Preferences > Control edit, or the answer of a device listing.
struct ControlInputsControl {
    // A flat record rather than a variant: the kind says which of the members below carry meaning,
    // and the rest keep their defaults. A new kind with a payload needs its member marked in the
    // same way, as nothing in the type ties the two together.
    enum class Kind : uint8_t {
        OpenControlSettings,
        ToggleOscReceive,
        OscPortEdited,
        OscPortSubmitted,
        ToggleOscNetwork,
        ToggleOscFeedback,
        OscFeedbackHostEdited,
        OscFeedbackPortEdited,
        OscFeedbackTargetSubmitted,
        ToggleAudioInput,
        AudioDeviceSelected,
        AudioGainChanged,
        AudioGainReleased,
        RetrySettingsSave,
        RefreshAudioDevices,
        AudioDevicesListed,
    };
    // The default is the kind that needs no payload, so a value built empty does not look like an
    // edit with missing text.
    Kind kind = Kind::OpenControlSettings;
    std::string text;                                              // the *Edited kinds
    std::optional<core::control_inputs::AudioInputDevice> device;  // AudioDeviceSelected
    // The position of the control, not a gain value; turning it into a gain is left to the reader.
    // It is a float compared by value below.
    float position = 0.0f;                                         // AudioGainChanged, 0..1
    // Lets the receiver tell the answer to its latest listing from an answer to an earlier one
    // that arrives late.
    uint64_t token = 0;                                            // AudioDevicesListed
    // Meaningful with AudioDevicesListed. The device chosen by the user travels in `device`
    // instead, so the two are not mixed.
    std::vector<core::control_inputs::AudioInputDevice> devices;
    // Kept apart from the list, so that "no devices" and "could not list" remain distinct: an
    // empty list without an error is a valid answer.
    std::optional<std::string> listing_error;
    bool operator==(const ControlInputsControl&) const = default;
};

// A yes-or-no fact of a message type; ByPayload: the reader of the fact asks
// the message's payload.
enum class MessageFact : uint8_t { No, Yes, ByPayload };

// What the message's own perf label is: its name, the label of the action it
// dispatches, or that of the corner or mesh-point action it stands for.
enum class PerfLabelSource : uint8_t { OwnName, DispatchedAction, MappingPointAction };

// What resolving the message does to the focused text input: keeps it, clears
// it, keeps only a mapping coordinate field (as every action does), or is
// decided by the payload (the key pressed, the input edited).
enum class TextFocusEffect : uint8_t { Keeps, Clears, KeepsMappingCoordinate, ByPayload };

namespace message {

// Besides NAME and DOMAIN, each message states its facts, checked below for
// every one: PERF_LABEL, TEXT_FOCUS, and whether it marks the autosave dirty,
// dismisses an open menu, passes while the recovery prompt blocks the window,
// first commits an open mapping gesture, and first commits a half-typed BPM.

#define VANTREL_MESSAGE_TAG(Name, Domain)           \
    static constexpr std::string_view NAME = #Name; \
    static constexpr IcedMessageDomain DOMAIN = IcedMessageDomain::Domain

// Three messages wrap an action and are opened by dispatched_action in message.cpp: this one,
// DispatchExtended and DispatchKeepingMenu. The wrapper chosen decides what happens around the
// action, not what the action does: this one dismisses an open menu and commits a half-typed BPM,
// which the others do in part or not at all.
struct Dispatch {
    // The macro turns its first argument into the text of NAME, so the argument must repeat the
    // struct's name. The second is looked up in IcedMessageDomain, which makes a misspelt domain a
    // compile error.
    VANTREL_MESSAGE_TAG(Dispatch, ActionDispatch);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::DispatchedAction;
    // An action takes focus from an ordinary input such as the BPM field, but leaves a mapping
    // coordinate field focused, so that field can stay in use while actions are sent.
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    // The payload is nothing but an action, so the answer hangs on which action it is. A reader
    // that took ByPayload for Yes or No would be wrong for part of the actions.
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::ByPayload;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    // Example: the user types 128 into the BPM field and, without pressing Enter, clicks a button
    // that dispatches an action. The 128 is committed first, so the action runs with the tempo
    // shown on the screen.
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    core::app::AppAction action;
};
// Focus moved into a mapping coordinate field. It states Keeps, so the general focus rule does
// nothing and the message's own handling has to record the new field. Unlike the matching release
// it marks the autosave dirty.
struct MappingCoordinateFocused {
    VANTREL_MESSAGE_TAG(MappingCoordinateFocused, TextEntry);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    MappingCoordinateField field;
};
// Carries the field it releases. When focus goes straight from one field to another, the receiver
// can compare and leave the newer field alone if the release of the older one comes second.
struct MappingCoordinateReleased {
    VANTREL_MESSAGE_TAG(MappingCoordinateReleased, TextEntry);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    MappingCoordinateField field;
};
// A dragged mapping handle's new position.
struct MappingPointDragged {
    VANTREL_MESSAGE_TAG(MappingPointDragged, ActionDispatch);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::MappingPointAction;
    // Keeps, like the other steps of a gesture, so dragging a handle does not disturb what is
    // being typed.
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Picks the perf label through mapping_point_label: true gives the label of
    // SetLayerMeshWarpPoint, false that of SetLayerWarpCorner. MappingCoordinateSet keeps the same
    // flag inside its field, which is why the lookup there has two overloads.
    bool mesh_point = false;
    base::LayerIndex layer{};
    // One number names the handle for both kinds, so it has no meaning until `mesh_point` has been
    // read.
    uint32_t handle = 0;
    float x = 0.0f, y = 0.0f;
};
// A mapping gesture step: resolved only while its generation is current.
struct DispatchExtended {
    // Shares its perf label rule with Dispatch, but none of its side effects: a step neither marks
    // the autosave, dismisses a menu nor commits a BPM. A gesture sends many steps, and each would
    // repeat the effect.
    VANTREL_MESSAGE_TAG(DispatchExtended, ActionDispatch);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::DispatchedAction;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Also searched by is_scrub_dispatch, so a ScrubLayer action wrapped here counts as a scrub
    // just as one in a plain Dispatch does.
    core::app::AppAction action;
    // A step from an earlier gesture holds an older number. With the current generation at 8, a
    // step that still says 7 is not resolved, so a late one cannot move a point of the new
    // gesture.
    uint64_t generation = 0;
    uint64_t point_kind = 0;
};
// Closes the gesture whose steps came as DispatchExtended. It answers No to committing an open
// gesture first, so nothing is committed on its behalf before it is resolved itself.
struct EndMappingGesture {
    VANTREL_MESSAGE_TAG(EndMappingGesture, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Ties the end to the pointer that made the gesture, so the release of another pointer can be
    // told apart.
    uint64_t pointer_id = 0;
    MappingGestureSource source = MappingGestureSource::Canvas;
    // The gesture's interaction generation and point kind.
    uint64_t generation = 0;
    // Same type and name as in DispatchExtended, so the end can be matched with the steps on
    // generation and kind together.
    uint64_t point_kind = 0;
};
// Asks for a folder picker; the choice comes back later as BrowserDirectoryPicked. The request
// settles what is open beforehand: it clears text focus, dismisses the menu, commits a mapping
// gesture and commits a half-typed BPM.
struct BrowseBrowserDirectory {
    VANTREL_MESSAGE_TAG(BrowseBrowserDirectory, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
};
// The answer to BrowseBrowserDirectory. Menu and gesture were already dealt with by the request,
// so this declares No for both, but it commits a half-typed BPM again, since time passes between
// the two messages.
struct BrowserDirectoryPicked {
    VANTREL_MESSAGE_TAG(BrowserDirectoryPicked, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    // Without a value no folder was chosen. The message is still sent, which lets the receiver end
    // the request.
    std::optional<std::filesystem::path> path;
    uint64_t token = 0;
};
// The end of the folder's scan, which can arrive at any later moment. It therefore keeps text
// focus and leaves a half-typed BPM alone: Yes or Clears here would interrupt a user who has
// started to type in the meantime.
struct BrowserDirectoryScanCompleted {
    VANTREL_MESSAGE_TAG(BrowserDirectoryScanCompleted, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // The folder scanned, held beside the token, so the result can be checked against the folder
    // that is open now and not just against the request.
    std::filesystem::path folder;
    uint64_t token = 0;
    // The error text is the first alternative of ScanResult, so a message built without a result
    // reads as a failed scan rather than as a scan pointer that is null.
    ScanResult result;
};
// A worker measured the first frame of a file a cell was given (none when it
// could not); the cell shows that size until its thumbnail arrives.
struct FirstFrameSizeMeasured {
    // Its struct stands among the picker messages, but its type comes last in the list below, at
    // index 85. Place in the text does not matter; place in the list does.
    VANTREL_MESSAGE_TAG(FirstFrameSizeMeasured, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // The path is the sole key back to a cell, as there is no token. More than one cell can hold
    // the same path, so the answer is about the file and not about one cell.
    std::filesystem::path path;
    // Width and height travel as one optional pair, so a size is either complete or absent and
    // cannot be half known.
    std::optional<std::pair<uint32_t, uint32_t>> size;
};
// The counterpart of BrowserDirectoryScanCompleted for the search of missing media, with the same
// facts: it may arrive while the user types and so keeps the focus and the pending BPM.
struct MissingMediaScanCompleted {
    VANTREL_MESSAGE_TAG(MissingMediaScanCompleted, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // The folder that was searched, as chosen through MissingMediaFolderPicked. Together with the
    // token it tells which search is being answered.
    std::filesystem::path folder;
    uint64_t token = 0;
    // The scan's facts, or the failure text of its task.
    std::variant<std::string, std::shared_ptr<const core::app::PreparedMissingMediaScan>> result;
};
// Reports several checks at once, in one message for the request. Unlike the two folder scans it
// does not mark the autosave dirty.
struct PreparedMediaVerified {
    VANTREL_MESSAGE_TAG(PreparedMediaVerified, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    std::vector<PreparedMediaVerification> results;
    uint64_t token = 0;  // the request's id
};
// Same pattern as BrowseBrowserDirectory: the request has no payload and commits the gesture and
// the BPM before the picker opens, so that both are settled in the show as it stands when another
// template is chosen.
struct BrowseTemplateOpen {
    VANTREL_MESSAGE_TAG(BrowseTemplateOpen, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
};
// Delivers the choice made for BrowseTemplateOpen. Opening does not finish here: the template is
// read on a worker, and TemplateLoadCompleted brings the content later.
struct TemplateOpenPicked {
    VANTREL_MESSAGE_TAG(TemplateOpenPicked, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    // No value when nothing was picked, in which case there is no template to load.
    std::optional<std::filesystem::path> path;
    uint64_t token = 0;
};
// Commits an open gesture and a half-typed BPM ahead of the picker. Without that, the saved
// template could lack the last edit the user sees on the screen.
struct BrowseTemplateSaveAs {
    VANTREL_MESSAGE_TAG(BrowseTemplateSaveAs, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
};
// Commits the pending BPM once more, because the user may have typed while the picker was open and
// the value should be part of what is saved. The result of the write is reported by
// TemplateSaveCompleted.
struct TemplateSaveAsPicked {
    VANTREL_MESSAGE_TAG(TemplateSaveAsPicked, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    // An absent path means no target was named, so there is nothing to write to.
    std::optional<std::filesystem::path> path;
    uint64_t token = 0;
};
// First of three messages: this asks for a folder, MissingMediaFolderPicked names it, and
// MissingMediaScanCompleted brings what the search found.
struct BrowseMissingMediaFolder {
    VANTREL_MESSAGE_TAG(BrowseMissingMediaFolder, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
};
// Has the same facts as the other Picked messages. The search itself reports separately, so a
// folder in here says nothing yet about whether the missing files were found.
struct MissingMediaFolderPicked {
    VANTREL_MESSAGE_TAG(MissingMediaFolderPicked, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    std::optional<std::filesystem::path> path;
    uint64_t token = 0;
};
// The one Browse message that leaves an open menu open; the four others dismiss it. It shares
// their commits of the gesture and the BPM.
struct BrowseClipSlotRelink {
    VANTREL_MESSAGE_TAG(BrowseClipSlotRelink, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    // Names the cell that needs a new file. It is known when the picker is opened, and
    // ClipSlotRelinkFilePicked hands it back with the path.
    ClipCellTarget cell;
};
// Carries its cell along with the path, so the file goes to the cell the picker was opened for
// even if the selection has changed since then.
struct ClipSlotRelinkFilePicked {
    VANTREL_MESSAGE_TAG(ClipSlotRelinkFilePicked, Picker);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    std::optional<std::filesystem::path> path;
    uint64_t token = 0;
    ClipCellTarget cell;
};
// Opening or closing a section dismisses a menu but does not commit a mapping gesture; the tab
// messages that follow do the reverse. Neither marks the autosave, so the change is not treated as
// an edit of the show.
struct ToggleSection {
    VANTREL_MESSAGE_TAG(ToggleSection, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint32_t section = 0;
};
// The four Select messages share one set of facts. Each clears text focus and commits an open
// mapping gesture first, since the change of view may take away the surface the gesture was made
// on.
struct SelectSourcesTab {
    VANTREL_MESSAGE_TAG(SelectSourcesTab, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint8_t tab = 0;
};
// Has the facts of SelectSourcesTab. The tab is a plain number here, so its meaning and its valid
// range belong to the code that draws and handles the dock.
struct SelectDockTab {
    VANTREL_MESSAGE_TAG(SelectDockTab, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint8_t tab = 0;
};
// Follows the same rules as SelectDockTab but chooses among the tabs of the selected layer, so a
// value from one of the two must not be passed to the other although both are uint8_t.
struct SelectSelectedLayerTab {
    VANTREL_MESSAGE_TAG(SelectSelectedLayerTab, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint8_t tab = 0;  // a `LayerDockTab`
};
// Commits an open gesture before the scope changes, so that a drag begun under the old scope ends
// as one history step there.
struct SelectMaskScope {
    VANTREL_MESSAGE_TAG(SelectMaskScope, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint8_t scope = 0;
};
// Sent during the drag of the dock's edge, so it has no side effect beyond the layout: focus,
// menu, autosave, gesture and BPM are all left alone.
struct DockResized {
    VANTREL_MESSAGE_TAG(DockResized, Layout);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // The new height itself, not a change from the last one. A lost or merged message does no
    // harm, since the latest value is complete.
    uint16_t height = 0;
};
// Carries no height: the final size is the one from the last DockResized, which the receiver must
// have kept.
struct DockResizeEnded {
    VANTREL_MESSAGE_TAG(DockResizeEnded, Layout);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// A Layout message, not a dispatched action: it takes its own name as perf label, and
// is_scrub_dispatch does not look inside its control.
struct SequenceEditor {
    VANTREL_MESSAGE_TAG(SequenceEditor, Layout);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    core::app::SequenceEditorControl control;
};
// Reports a drag over a sequence timeline, where the exact gap matters; LibraryClipCellDragEntered
// covers plain cells.
struct LibrarySequenceDragHovered {
    VANTREL_MESSAGE_TAG(LibrarySequenceDragHovered, LibraryDragHover);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Without a value the drag is over no insertion point, which clears an earlier target. A later
    // release then has no timeline position to insert at.
    std::optional<SequenceDropTarget> target;
};
// The sole Panel message that commits a half-typed BPM.
struct Menu {
    VANTREL_MESSAGE_TAG(Menu, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    // Must stay No: with Yes, the open menu would be dismissed by the very interaction that is
    // meant for it.
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    IcedMenuInteraction interaction;
};
// The sole Panel message that marks the autosave dirty. It also dismisses an open menu, as most
// panel commands started from a menu do.
struct Diagnostics {
    VANTREL_MESSAGE_TAG(Diagnostics, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint32_t control = 0;
};
// Wraps every control-settings edit as well as the answer of the device listing, so one type
// covers both typing and background results.
struct ControlInputs {
    VANTREL_MESSAGE_TAG(ControlInputs, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    // Cannot be a fixed value: the Edited kinds come from a text field being typed in, and Clears
    // would drop the focus after the first character. AudioDevicesListed arrives by itself and is
    // no action of the user.
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::ByPayload;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    ControlInputsControl control;
};
// Clears the focus of a text input. It leaves an open menu alone and does not mark the autosave,
// as the ControlInputs message does too.
struct Keymap {
    VANTREL_MESSAGE_TAG(Keymap, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint32_t control = 0;
    // Chooses the command that `control` applies to. Both default to 0, so a sender must set
    // whichever its control needs.
    uint32_t command = 0;
};
// The one message whose passage through the recovery prompt depends on its payload.
struct Legal {
    VANTREL_MESSAGE_TAG(Legal, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    // The payload is just `control`, so that number decides. A new control value needs its answer
    // where this fact is read, or it may be held back while the prompt is open.
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::ByPayload;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint32_t control = 0;
};
// A user command around the update check; the result of the check comes separately as
// UpdateCheckCompleted.
struct UpdateCheck {
    VANTREL_MESSAGE_TAG(UpdateCheck, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Says which command is meant. The outcome below goes with a dismissal and has no value for a
    // command that hides nothing.
    uint8_t control = 0;
    // The outcome a dismissal hides.
    std::optional<core::update::UpdateCheckOutcome> outcome;
};
// Arrives when the check ends, not when the user acts, yet it clears text focus. It does not
// dismiss a menu, in contrast to UpdateCheck itself.
struct UpdateCheckCompleted {
    VANTREL_MESSAGE_TAG(UpdateCheckCompleted, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // The default is a failure outcome, so a message built without a result does not claim that
    // the server answered.
    core::update::UpdateCheckOutcome outcome = core::update::outcome::ServerUnavailable{};
};
// Starts a change of the output range; OutputRangeCompleted reports how it ended. The request
// dismisses an open menu, the answer leaves it.
struct ApplyOutputRange {
    VANTREL_MESSAGE_TAG(ApplyOutputRange, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint8_t range = 0;
};
// Answers ApplyOutputRange. Like UpdateCheckCompleted it clears text focus on arrival, whereas the
// scan results above keep it.
struct OutputRangeCompleted {
    VANTREL_MESSAGE_TAG(OutputRangeCompleted, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Lets the receiver recognise the answer to the newest request when two range changes overlap:
    // with token 4 outstanding, an answer holding 3 belongs to an earlier one.
    uint64_t token = 0;
    output::OutputRangeOutcome outcome;
};
// Has the same facts as ApplyOutputRange and Help: a menu command that dismisses the menu and
// clears focus but does not count as an edit to be saved.
struct SampleMedia {
    VANTREL_MESSAGE_TAG(SampleMedia, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    uint8_t control = 0;
};
// Needs no payload, as there is a single thing to ask for. It does not pass while the recovery
// prompt blocks the window; of the Panel messages, Legal alone can.
struct Help {
    VANTREL_MESSAGE_TAG(Help, Panel);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::Yes;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Passes the recovery prompt, which LaunchShowTick below does not. The two share every other fact,
// so this line of the table is what sets them apart.
struct CaptureTick {
    VANTREL_MESSAGE_TAG(CaptureTick, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Held back while the recovery prompt blocks the window, so the work it drives waits until the
// prompt has been answered.
struct LaunchShowTick {
    VANTREL_MESSAGE_TAG(LaunchShowTick, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Reports whether an output window covers its monitor. It passes the recovery prompt, so that
// state stays current while the user has yet to answer.
struct ExactOutputCovered {
    VANTREL_MESSAGE_TAG(ExactOutputCovered, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
    std::string monitor_id;
    // Belongs to the report as well as the window and monitor: a report made for an earlier
    // generation can be told from one made for the current generation.
    uint64_t render_feedback_generation = 0;
    // False is a report too, so losing the cover is announced by the same message as gaining it.
    bool covered = false;
};
// Sent for the control window and let through during recovery, so the knowledge of the monitors
// does not go stale behind the prompt.
struct ControlWindowMonitorsReported {
    VANTREL_MESSAGE_TAG(ControlWindowMonitorsReported, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
    std::string output_monitor_id;
    // No value and an empty list are different: the first says the monitors could not be reported,
    // the second that a report named none. Check has_value() before counting.
    std::optional<std::vector<ReportedMonitor>> monitors;
    // Defaults to 1, a factor that changes nothing when sizes are multiplied or divided by it; 0
    // would not do.
    float scale_factor = 1.0f;
    bool can_move_window = true;
};
// Has no path, so it can show that a file is over the window but not which one. The path comes
// with WindowFileDropped.
struct WindowFileHovered {
    VANTREL_MESSAGE_TAG(WindowFileHovered, FileDrop);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Ends the hover without a drop, so nothing has changed in the show and the autosave is not
// marked.
struct WindowFilesHoveredLeft {
    VANTREL_MESSAGE_TAG(WindowFilesHoveredLeft, FileDrop);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// The only one of the three file-drop messages that marks the autosave dirty, because it can
// change a cell.
struct WindowFileDropped {
    VANTREL_MESSAGE_TAG(WindowFileDropped, FileDrop);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Room for one file: a drop of three files takes three messages, and each must be handled
    // without knowing how many follow.
    std::filesystem::path path;
};
// Opens a library drag and is the only message of the drag that names what is dragged. It commits
// a half-typed BPM, which the moves and the release after it leave alone.
struct LibraryEntryDragStarted {
    VANTREL_MESSAGE_TAG(LibraryEntryDragStarted, LibraryDragStart);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    // Either a media file's path or a live source. The receiver must keep it until the release or
    // the cancel, as neither repeats it.
    DragPayload payload;
};
// Makes its cell the place where a release would drop. The state changes on screen alone, so the
// autosave is not marked until the release.
struct LibraryClipCellDragEntered {
    VANTREL_MESSAGE_TAG(LibraryClipCellDragEntered, LibraryDragHover);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    ClipCellTarget cell;
};
// Names the cell being left. If the pointer goes from A to B and the exit from A comes after the
// entry to B, the receiver can see that A is no longer the target and keep B.
struct LibraryClipCellDragExited {
    VANTREL_MESSAGE_TAG(LibraryClipCellDragExited, LibraryDragHover);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    ClipCellTarget cell;
};
// Reports the pointer's place and not a target; the entered and exited messages and the timeline
// hover say what lies under it.
struct LibraryDragMoved {
    VANTREL_MESSAGE_TAG(LibraryDragMoved, LibraryDragHover);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    float x = 0.0f, y = 0.0f;
};
// Holds neither the entry nor the target, so both come from what was kept since
// LibraryEntryDragStarted and the last hover. It therefore has to be handled after those messages,
// in the order they were sent. It marks the autosave dirty.
struct LibraryEntryDragReleased {
    VANTREL_MESSAGE_TAG(LibraryEntryDragReleased, LibraryDrop);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Ends the drag without a drop. Unlike the release it stays in the hover domain and leaves the
// autosave unmarked, so the kept payload and target must be dropped by its handling.
struct LibraryDragCanceled {
    VANTREL_MESSAGE_TAG(LibraryDragCanceled, LibraryDragHover);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Keeps everything else untouched, so scrolling the list neither closes a menu nor takes the focus
// from a text field.
struct SourcesListScrolled {
    VANTREL_MESSAGE_TAG(SourcesListScrolled, Layout);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // The position itself and not a step, so only the newest message counts.
    float offset = 0.0f;
};
// Covers both gaining and losing focus. It commits an open mapping gesture in both cases, because
// the type states Yes and the payload is not asked.
struct WindowFocusChanged {
    VANTREL_MESSAGE_TAG(WindowFocusChanged, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    // Depends on which window changed and whether it gained or lost focus; a fixed Yes would also
    // dismiss a menu when focus comes back.
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::ByPayload;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
    bool focused = false;
};
// Passes the recovery prompt, while its counterpart OutputWindowOpened does not: the control
// window can be registered before the prompt has been answered.
struct ControlWindowOpened {
    VANTREL_MESSAGE_TAG(ControlWindowOpened, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
};
// The opened window together with the request that asked for it.
struct OutputWindowOpened {
    VANTREL_MESSAGE_TAG(OutputWindowOpened, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
    // Travels with the new id, so the receiver can connect the window with its request without
    // searching its own list by order of arrival.
    output::PendingOutputWindowOpen request;
};
// Says that a placement has been handed over, not that the window has arrived; the scale factor
// and monitor size come in messages of their own.
struct OutputWindowPlacementSubmitted {
    VANTREL_MESSAGE_TAG(OutputWindowPlacementSubmitted, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
    // Holds the target monitor and a token, so a later check can see whether this placement is
    // still the one that is wanted.
    PendingOutputWindowPlacement placement;
};
// The factor belongs to one pair of target and window. Both are carried, so a measurement taken
// before the window was sent to another monitor can be recognised as outdated.
struct OutputWindowScaleFactorMeasuredForTarget {
    VANTREL_MESSAGE_TAG(OutputWindowScaleFactorMeasuredForTarget, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    std::string target_id;
    WindowId window = 0;
    float scale_factor = 1.0f;
};
// A measurement of the monitor under an output window, taken at the stage that `phase` names.
struct OutputWindowMonitorSizeMeasured {
    VANTREL_MESSAGE_TAG(OutputWindowMonitorSizeMeasured, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
    OutputWindowMonitorMeasurePhase phase = OutputWindowMonitorMeasurePhase::Opened;
    // Empty when no size could be measured. Both sides are given together, as floats, unlike the
    // whole numbers in ReportedMonitor.
    std::optional<std::pair<float, float>> size;
};
// Tells that the window moved but not where to, so whoever needs the monitor or the size must
// measure again.
struct OutputWindowMoved {
    VANTREL_MESSAGE_TAG(OutputWindowMoved, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
};
// A request, not the fact: the window still exists. It passes the recovery prompt, so the user can
// close the window without answering, and commits an open gesture first so that a drag in progress
// is not lost.
struct WindowCloseRequested {
    VANTREL_MESSAGE_TAG(WindowCloseRequested, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
};
// The window is gone, so its id must no longer be used as a live one. It has the same facts as the
// request, which covers a window that closes without a request before it.
struct WindowClosed {
    VANTREL_MESSAGE_TAG(WindowClosed, WindowEvent);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::Yes;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    WindowId window = 0;
};
// The end of an entry, so it always clears the focus, while an edit may keep it.
struct TextInputSubmitted {
    VANTREL_MESSAGE_TAG(TextInputSubmitted, TextEntry);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Clears;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    // The submitted field may be the BPM field itself. Then the entry is the pending value, and
    // `input` has to be read to decide whether a separate commit is needed.
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::ByPayload;
    // Optional here but required in TextInputEdited: a text that gives no usable action can still
    // be submitted and still clears the focus.
    std::optional<core::app::AppAction> action;
    ActiveTextInput input;
};
// Sent while the user types. It takes its own name as perf label although it carries an action,
// and is_scrub_dispatch does not look at that action.
struct TextInputEdited {
    VANTREL_MESSAGE_TAG(TextInputEdited, TextEntry);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::ByPayload;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    // Editing the BPM field must not commit it at each key: typing 128 passes through 1 and 12. An
    // edit in another field may commit it, so the input decides.
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::ByPayload;
    core::app::AppAction action;
    ActiveTextInput input;
};
// The three MIDI assignment messages share one set of facts: each marks the autosave dirty,
// commits a half-typed BPM and leaves focus on a mapping coordinate field alone.
struct ToggleMidiAssignmentMode {
    VANTREL_MESSAGE_TAG(ToggleMidiAssignmentMode, MidiAssignment);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
};
// Separate from the toggle so that leaving the mode can be asked for outright; sent twice, it
// still means "off", where two toggles would cancel out.
struct CancelMidiAssignmentMode {
    VANTREL_MESSAGE_TAG(CancelMidiAssignmentMode, MidiAssignment);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
};
struct MidiAssignmentTargetSelected {
    VANTREL_MESSAGE_TAG(MidiAssignmentTargetSelected, MidiAssignment);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    // The type is given a real target as its default, so a message built empty selects the
    // crossfader. A sender has to set the target it means.
    core::app::ControlTarget target = core::app::ControlTarget::crossfader();
};
// The first press of a key. Held keys and releases are messages of their own with simpler facts.
struct ShortcutKey {
    VANTREL_MESSAGE_TAG(ShortcutKey, Shortcut);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    // A key can be text for the focused input or a command that ends it, so key and modifiers
    // decide. The same goes for the commit of a half-typed BPM.
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::ByPayload;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::ByPayload;
    core::control_inputs::Key key;
    core::control_inputs::KeyModifiers modifiers;
};
// Has the payload of ShortcutKey but fixed facts: it keeps the focus and does not commit the BPM,
// so holding a key down does not repeat those effects.
struct ShortcutKeyRepeated {
    VANTREL_MESSAGE_TAG(ShortcutKeyRepeated, Shortcut);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    core::control_inputs::Key key;
    core::control_inputs::KeyModifiers modifiers;
};
// Has no modifiers, as they may have changed since the press. A handler that pairs press and
// release has to go by the key alone.
struct ShortcutKeyReleased {
    VANTREL_MESSAGE_TAG(ShortcutKeyReleased, Shortcut);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    core::control_inputs::Key key;
};
// The answer to RediscoverOutputMonitors: a list of monitors or a failure, which are separate
// alternatives, so a failed search is not taken for a desktop without monitors.
struct OutputMonitorRediscoveryCompleted {
    VANTREL_MESSAGE_TAG(OutputMonitorRediscoveryCompleted, OutputMonitors);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    OutputMonitorDiscoveryOutcome outcome;
    uint64_t token = 0;
};
// The answer to RefreshLiveSources. It keeps focus, menu and BPM, so a pass that ends while the
// user works is not noticed beyond the list.
struct LiveSourceDiscoveryCompleted {
    VANTREL_MESSAGE_TAG(LiveSourceDiscoveryCompleted, LiveSources);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    LiveSourceDiscoveryOutcome outcome;
    uint64_t token = 0;
};
// Does not mark the autosave dirty: with Yes, each finished save would ask for the next one and
// saving would never come to rest.
struct AutosaveCompleted {
    VANTREL_MESSAGE_TAG(AutosaveCompleted, Persistence);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Skipped is neither success nor error. Code that tests for "not Failed" takes it for a save,
    // so compare with Saved where a written file matters.
    enum class Kind : uint8_t { Saved, Skipped, Failed } kind = Kind::Saved;
    std::optional<std::string> error;
    // Tells which save is reported, so an older one that ends late does not settle a newer one.
    uint64_t token = 0;
    // After a restore: the restore marker is gone (retired or already absent),
    // or why it could not be retired.
    bool claim_spent = false;
    std::optional<std::string> retirement_failure;
};
// The result of writing a template. It passes the recovery prompt, unlike AutosaveCompleted and
// TemplateLoadCompleted.
struct TemplateSaveCompleted {
    VANTREL_MESSAGE_TAG(TemplateSaveCompleted, Persistence);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // No value means the write succeeded; `already_exists` and `cause` then add nothing.
    std::optional<std::string> error;
    uint64_t token = 0;
    // A no-replace write met an existing file.
    bool already_exists = false;
    // The system's reason under the error.
    std::optional<std::string> cause;
};
// Passes the recovery prompt, as a write of the settings that ends while the prompt is open still
// has to be taken in.
struct SettingsSaveCompleted {
    VANTREL_MESSAGE_TAG(SettingsSaveCompleted, Persistence);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    std::optional<std::string> error;
    uint64_t token = 0;
};
// Passes the recovery prompt, so an exit under way can finish behind it. It has no token, so one
// answer cannot be told from another by the message itself.
struct CleanExitPrepared {
    VANTREL_MESSAGE_TAG(CleanExitPrepared, Persistence);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::Yes;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    std::optional<std::string> error;
};
// Does not pass the recovery prompt, in contrast to CleanExitPrepared.
struct ExitWithoutSavingPreviews {
    VANTREL_MESSAGE_TAG(ExitWithoutSavingPreviews, Persistence);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Returns again and again, so each fact is the one without effect: a Yes for the BPM or the menu
// would commit a half-typed tempo or close a menu at the next tick.
struct Tick {
    VANTREL_MESSAGE_TAG(Tick, Periodic);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    TickCause cause = TickCause::Timer;
};
// Ends a scrub. is_scrub_dispatch does not match it, so it is not held back with the scrub steps.
// It marks the autosave dirty.
struct ScrubLayerReleased {
    VANTREL_MESSAGE_TAG(ScrubLayerReleased, ScrubRelease);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    base::LayerIndex layer{};
};
// Starts a new search for monitors; it has no token because the search has not begun, and the
// answer carries one.
struct RediscoverOutputMonitors {
    VANTREL_MESSAGE_TAG(RediscoverOutputMonitors, OutputMonitors);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Shares the Periodic domain and the effect-free facts of Tick but carries no cause.
struct HealCheck {
    VANTREL_MESSAGE_TAG(HealCheck, Periodic);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// Asks for a discovery pass; repeated requests can overlap, which the token in
// LiveSourceDiscoveryCompleted makes it possible to sort out.
struct RefreshLiveSources {
    VANTREL_MESSAGE_TAG(RefreshLiveSources, LiveSources);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
};
// A typed value for one axis of a layer's warp corner or mesh-warp point,
// applied as one mapping-history step when the field is current and the
// value is finite and in range.
struct MappingCoordinateSet {
    VANTREL_MESSAGE_TAG(MappingCoordinateSet, ActionDispatch);
    // Uses the label of the action it stands for: with field.mesh_point true that is the one of
    // SetLayerMeshWarpPoint, otherwise the one of SetLayerWarpCorner.
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::MappingPointAction;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    // Holds the generation and the canvas size the number was typed against, which is what the
    // check for a current field has to go by.
    MappingCoordinateField field;
    float value = 0.0f;
};
// A dispatch that leaves an open menu open (and marks the autosave dirty).
struct DispatchKeepingMenu {
    // Differs from Dispatch in two facts, the autosave mark and the menu. A change to the rules
    // for actions in general has to be made in both structs.
    VANTREL_MESSAGE_TAG(DispatchKeepingMenu, ActionDispatch);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::DispatchedAction;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::KeepsMappingCoordinate;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::Yes;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::Yes;
    core::app::AppAction action;
};
// A template read and probed on a worker, for the open it was started for.
struct TemplateLoadCompleted {
    // Brings the content for a TemplateOpenPicked. It keeps focus and BPM, as the user may have
    // gone on working while the worker read.
    VANTREL_MESSAGE_TAG(TemplateLoadCompleted, Persistence);
    static constexpr PerfLabelSource PERF_LABEL = PerfLabelSource::OwnName;
    static constexpr TextFocusEffect TEXT_FOCUS = TextFocusEffect::Keeps;
    static constexpr MessageFact MARKS_AUTOSAVE_DIRTY = MessageFact::No;
    static constexpr MessageFact DISMISSES_OPEN_MENU = MessageFact::No;
    static constexpr MessageFact ALLOWED_WHILE_RECOVERY_BLOCKED = MessageFact::No;
    static constexpr MessageFact COMMITS_MAPPING_GESTURE_FIRST = MessageFact::No;
    static constexpr MessageFact COMMITS_PENDING_BPM = MessageFact::No;
    std::filesystem::path path;
    uint64_t token = 0;
    // Shared and const, so copying the message copies a pointer and not the template. There is no
    // separate error member, so a failed load has to be told from this one.
    std::shared_ptr<const shell::LoadedTemplate> loaded;
};

#undef VANTREL_MESSAGE_TAG

}  // namespace message

// The order here sets each message's index(), whatever the order of the structs above: Dispatch is
// 0, DispatchExtended 4, TemplateLoadCompleted 84. Names are qualified from the global namespace
// because the list is also expanded outside any namespace, in the two instantiations. A struct
// missing here is neither part of the variant nor checked for its facts.
#define VANTREL_ICED_MESSAGE_TYPES                                                                \
    ::vantrel::ui::values::message::Dispatch,                                                     \
        ::vantrel::ui::values::message::MappingCoordinateFocused,                                 \
        ::vantrel::ui::values::message::MappingCoordinateReleased,                                \
        ::vantrel::ui::values::message::MappingPointDragged,                                      \
        ::vantrel::ui::values::message::DispatchExtended,                                         \
        ::vantrel::ui::values::message::EndMappingGesture,                                        \
        ::vantrel::ui::values::message::BrowseBrowserDirectory,                                   \
        ::vantrel::ui::values::message::BrowserDirectoryPicked,                                   \
        ::vantrel::ui::values::message::BrowserDirectoryScanCompleted,                            \
        ::vantrel::ui::values::message::MissingMediaScanCompleted,                                \
        ::vantrel::ui::values::message::PreparedMediaVerified,                                    \
        ::vantrel::ui::values::message::BrowseTemplateOpen,                                       \
        ::vantrel::ui::values::message::TemplateOpenPicked,                                       \
        ::vantrel::ui::values::message::BrowseTemplateSaveAs,                                     \
        ::vantrel::ui::values::message::TemplateSaveAsPicked,                                     \
        ::vantrel::ui::values::message::BrowseMissingMediaFolder,                                 \
        ::vantrel::ui::values::message::MissingMediaFolderPicked,                                 \
        ::vantrel::ui::values::message::BrowseClipSlotRelink,                                     \
        ::vantrel::ui::values::message::ClipSlotRelinkFilePicked,                                 \
        ::vantrel::ui::values::message::ToggleSection,                                            \
        ::vantrel::ui::values::message::SelectSourcesTab,                                         \
        ::vantrel::ui::values::message::SelectDockTab,                                            \
        ::vantrel::ui::values::message::SelectSelectedLayerTab,                                   \
        ::vantrel::ui::values::message::SelectMaskScope,                                          \
        ::vantrel::ui::values::message::DockResized,                                              \
        ::vantrel::ui::values::message::DockResizeEnded,                                          \
        ::vantrel::ui::values::message::SequenceEditor,                                           \
        ::vantrel::ui::values::message::LibrarySequenceDragHovered,                               \
        ::vantrel::ui::values::message::Menu, ::vantrel::ui::values::message::Diagnostics,        \
        ::vantrel::ui::values::message::ControlInputs, ::vantrel::ui::values::message::Keymap,    \
        ::vantrel::ui::values::message::Legal, ::vantrel::ui::values::message::UpdateCheck,       \
        ::vantrel::ui::values::message::UpdateCheckCompleted,                                     \
        ::vantrel::ui::values::message::ApplyOutputRange,                                         \
        ::vantrel::ui::values::message::OutputRangeCompleted,                                     \
        ::vantrel::ui::values::message::SampleMedia, ::vantrel::ui::values::message::Help,        \
        ::vantrel::ui::values::message::CaptureTick,                                              \
        ::vantrel::ui::values::message::LaunchShowTick,                                           \
        ::vantrel::ui::values::message::ExactOutputCovered,                                       \
        ::vantrel::ui::values::message::ControlWindowMonitorsReported,                            \
        ::vantrel::ui::values::message::WindowFileHovered,                                        \
        ::vantrel::ui::values::message::WindowFilesHoveredLeft,                                   \
        ::vantrel::ui::values::message::WindowFileDropped,                                        \
        ::vantrel::ui::values::message::LibraryEntryDragStarted,                                  \
        ::vantrel::ui::values::message::LibraryClipCellDragEntered,                               \
        ::vantrel::ui::values::message::LibraryClipCellDragExited,                                \
        ::vantrel::ui::values::message::LibraryDragMoved,                                         \
        ::vantrel::ui::values::message::LibraryEntryDragReleased,                                 \
        ::vantrel::ui::values::message::LibraryDragCanceled,                                      \
        ::vantrel::ui::values::message::SourcesListScrolled,                                      \
        ::vantrel::ui::values::message::WindowFocusChanged,                                       \
        ::vantrel::ui::values::message::ControlWindowOpened,                                      \
        ::vantrel::ui::values::message::OutputWindowOpened,                                       \
        ::vantrel::ui::values::message::OutputWindowPlacementSubmitted,                           \
        ::vantrel::ui::values::message::OutputWindowScaleFactorMeasuredForTarget,                 \
        ::vantrel::ui::values::message::OutputWindowMonitorSizeMeasured,                          \
        ::vantrel::ui::values::message::OutputWindowMoved,                                        \
        ::vantrel::ui::values::message::WindowCloseRequested,                                     \
        ::vantrel::ui::values::message::WindowClosed,                                             \
        ::vantrel::ui::values::message::TextInputSubmitted,                                       \
        ::vantrel::ui::values::message::TextInputEdited,                                          \
        ::vantrel::ui::values::message::ToggleMidiAssignmentMode,                                 \
        ::vantrel::ui::values::message::CancelMidiAssignmentMode,                                 \
        ::vantrel::ui::values::message::MidiAssignmentTargetSelected,                             \
        ::vantrel::ui::values::message::ShortcutKey,                                              \
        ::vantrel::ui::values::message::ShortcutKeyRepeated,                                      \
        ::vantrel::ui::values::message::ShortcutKeyReleased,                                      \
        ::vantrel::ui::values::message::OutputMonitorRediscoveryCompleted,                        \
        ::vantrel::ui::values::message::LiveSourceDiscoveryCompleted,                             \
        ::vantrel::ui::values::message::AutosaveCompleted,                                        \
        ::vantrel::ui::values::message::TemplateSaveCompleted,                                    \
        ::vantrel::ui::values::message::SettingsSaveCompleted,                                    \
        ::vantrel::ui::values::message::CleanExitPrepared,                                        \
        ::vantrel::ui::values::message::ExitWithoutSavingPreviews,                                \
        ::vantrel::ui::values::message::Tick, ::vantrel::ui::values::message::ScrubLayerReleased, \
        ::vantrel::ui::values::message::RediscoverOutputMonitors,                                 \
        ::vantrel::ui::values::message::HealCheck,                                                \
        ::vantrel::ui::values::message::RefreshLiveSources,                                       \
        ::vantrel::ui::values::message::MappingCoordinateSet,                                     \
        ::vantrel::ui::values::message::DispatchKeepingMenu,                                      \
        ::vantrel::ui::values::message::TemplateLoadCompleted,                                    \
        ::vantrel::ui::values::message::FirstFrameSizeMeasured

using IcedMessage = base::SealedVariant<VANTREL_ICED_MESSAGE_TYPES>;
}  // namespace vantrel::ui::values
// Tells each including source not to instantiate the class's members itself; message.cpp holds the
// one definition they link to. It stands outside the namespace because an explicit instantiation
// must be in a namespace that encloses its template.
extern template class vantrel::base::SealedVariant<VANTREL_ICED_MESSAGE_TYPES>;
namespace vantrel::ui::values {

// Sizes the tables in message.cpp, so they grow with the list.
inline constexpr size_t ICED_MESSAGE_COUNT = std::variant_size_v<IcedMessage>;
// Makes each change of the list a deliberate one. The valid indices are 0 to 85; a message
// appended next gets 86, and this number becomes 87.
static_assert(ICED_MESSAGE_COUNT == 86);

// Each constant must have exactly the type named. Since M::NAME is an lvalue of a const object,
// the expression's type is a const reference, hence the `const ...&` forms. A fact declared as
// bool, or left non-const, fails the check.
template <class M>
concept MessageWithFacts = requires {
    { M::NAME } -> std::same_as<const std::string_view&>;
    { M::DOMAIN } -> std::same_as<const IcedMessageDomain&>;
    { M::PERF_LABEL } -> std::same_as<const PerfLabelSource&>;
    { M::TEXT_FOCUS } -> std::same_as<const TextFocusEffect&>;
    { M::MARKS_AUTOSAVE_DIRTY } -> std::same_as<const MessageFact&>;
    { M::DISMISSES_OPEN_MENU } -> std::same_as<const MessageFact&>;
    { M::ALLOWED_WHILE_RECOVERY_BLOCKED } -> std::same_as<const MessageFact&>;
    { M::COMMITS_MAPPING_GESTURE_FIRST } -> std::same_as<const MessageFact&>;
    { M::COMMITS_PENDING_BPM } -> std::same_as<const MessageFact&>;
};
// Folds the check over the whole pack with &&, so one message without a fact makes the result
// false.
template <class... M>
inline constexpr bool EVERY_MESSAGE_HAS_FACTS = (MessageWithFacts<M> && ...);
// Reports a forgotten fact here, at compile time, rather than deep in the template that first
// reads it. The message does not say which struct fails; checking the newest one first is the
// short way.
static_assert(EVERY_MESSAGE_HAS_FACTS<VANTREL_ICED_MESSAGE_TYPES>,
              "a message lacks one of its facts");

// "Dispatch(SavePreset)" for the actions that have a label of their own,
// "Dispatch(other)" for the rest.
std::string_view app_action_perf_label(const core::app::AppAction& action);

// The view refers to the string literal made by the macro, so it outlives the message it was asked
// for.
std::string_view message_name(const IcedMessage& message);
// Reads a table by index and not the payload, so the cost is the same for a tick and for a message
// with a large result.
IcedMessageDomain message_domain(const IcedMessage& message);
// The label the update function files the message under, before routing.
std::string_view message_perf_label(const IcedMessage& message);

// Scrub dispatches are held and coalesced by the scrub handling.
bool is_scrub_dispatch(const IcedMessage& message);

// The messages that first commit an open mapping gesture to the history.
bool commits_mapping_gesture_first(const IcedMessage& message);

}  // namespace vantrel::ui::values
