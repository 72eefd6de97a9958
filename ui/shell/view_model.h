/*
 * Gathers what the control window shows into one value, IcedPrototypeState, built from panel
 * records and lists of per-layer records. Labels are stored as finished text beside the numbers
 * and flags that controls need, so drawing takes no further lookup. Comparing two such values
 * descends through the nested records, vectors and optionals. A record either defaults its
 * equality or lists its members in fields() for VANTREL_RECORD_EQUALITY; a member added to the
 * second kind belongs in that list too, or its changes go unnoticed. The string_view members own
 * nothing, so their text has to outlive the record.
 */
#pragma once
// The control window's view model: plain records, one per panel, that the views
// draw without consulting the runtime. Records compare field by field (floats
// by bit pattern, paths by components), which keeps rebuilds cheap.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/layer_index.h"
#include "base/media_prep_format.h"
#include "core/app/clip_index.h"
#include "core/app/deck_model.h"
#include "core/app/deck_types.h"
#include "core/app/live_input.h"
#include "core/app/mapping_records.h"
#include "core/midi/midi_target.h"
#include "ui/shell/presentation.h"
#include "ui/shell/record_equality.h"
#include "ui/shell/status.h"

namespace vantrel::ui::shell {

using core::app::Point2;

// What the top bar and the Performance Monitor show of the runtime's work.
struct RuntimeLifecycleDisplayFacts {
    // These are separate flags and not one state, so several can be true together, such as loading
    // while audio input runs.
    bool loading = false, queued = false, moving_video = false, still_playback = false,
         midi_polling = false, audio_input = false;
    bool operator==(const RuntimeLifecycleDisplayFacts&) const = default;
};

// A MIDI learn button: "..." while learning, "M" unbound, "N{}" or "CC{}" bound.
struct MidiButtonViewData {
    // The defaults describe an unbound button: the label "M" goes with both flags being false.
    std::string label = "M";
    bool is_learning = false;
    bool has_binding = false;
    bool operator==(const MidiButtonViewData&) const = default;
};

struct AudioAnalysisFrame {
    float rms = 0, envelope = 0, low = 0, mid = 0, high = 0, onset = 0;
    // std::tie binds references to the members, so the tuple copies nothing and must not outlive
    // the record.
    auto fields() const { return std::tie(rms, envelope, low, mid, high, onset); }
    // Comparing bits lets a NaN equal an identical NaN, where a defaulted operator would report a
    // change each time. The other side of it is that 0.0 and -0.0 count as different.
    VANTREL_RECORD_EQUALITY(AudioAnalysisFrame)
};

// Carries its own layer index, so a view need not infer the layer from the button's position in
// the list.
struct IcedTargetButton {
    base::LayerIndex layer_index{};
    std::string label;
    bool selected = false;
    bool operator==(const IcedTargetButton&) const = default;
};

struct IcedTopBarState {
    std::string_view title = "Vantrel";
    std::optional<std::string> runtime_mode_label;
    // A view inside an optional: the text has to be fixed or otherwise outlive the record, unlike
    // the owned mode label above.
    std::optional<std::string_view> runtime_subscription_label;
    std::optional<RuntimeLifecycleDisplayFacts> runtime_lifecycle;
    float bpm = 120.0f;
    // The field's text is separate from the number, so the two can differ, for instance "12" here
    // while bpm is 120.
    std::string bpm_input_value;
    uint8_t beat_of_bar = 0;
    OutputBadge output_badge = OutputBadge::Off;
    bool midi_connected = false;
    std::optional<std::string> midi_activity_label;
    std::string fps_label;
    FrameHealth frame_health;
    OscClockStatus osc_clock_status = OscClockStatus::Off;
    AudioInputStatus audio_input_status = AudioInputStatus::Off;
    // No value is not the same as silence: an empty optional and a frame of zeros compare unequal.
    std::optional<AudioAnalysisFrame> audio_analysis;
    std::vector<IcedTargetButton> targets;
    std::optional<std::string> midi_learn_message;
    std::optional<core::midi::ControllerModel> midi_controller;
    auto fields() const {
        return std::tie(title, runtime_mode_label, runtime_subscription_label, runtime_lifecycle, bpm,
                        bpm_input_value, beat_of_bar, output_badge, midi_connected,
                        midi_activity_label, fps_label, frame_health, osc_clock_status,
                        audio_input_status, audio_analysis, targets, midi_learn_message,
                        midi_controller);
    }
    VANTREL_RECORD_EQUALITY(IcedTopBarState)
};

struct IcedCrossfaderState {
    std::string_view title = "Crossfader";
    float value = 0.0f;
    // The crossfader's own MIDI button is spread over midi_button_label and the two flags below,
    // while blackout, freeze, blur and bloom each use a MidiButtonViewData. The defaults differ:
    // this label starts empty, the others start as "M".
    std::string left_level_label, right_level_label, summary_label, midi_button_label;
    bool midi_is_learning = false, midi_has_binding = false;
    bool output_blackout = false;
    MidiButtonViewData blackout_midi;
    bool output_frozen = false;
    MidiButtonViewData freeze_midi;
    float output_blur = 0.0f;
    MidiButtonViewData blur_midi;
    float output_bloom = 0.0f;
    MidiButtonViewData bloom_midi;
    float clip_fade_seconds = 0.0f;
    auto fields() const {
        return std::tie(title, value, left_level_label, right_level_label, summary_label,
                        midi_button_label, midi_is_learning, midi_has_binding, output_blackout,
                        blackout_midi, output_frozen, freeze_midi, output_blur, blur_midi,
                        output_bloom, bloom_midi, clip_fade_seconds);
    }
    VANTREL_RECORD_EQUALITY(IcedCrossfaderState)
};

// Serves both the scene-wide row in the media browser and the per-layer rows in
// IcedLayerClipLaunchState. Nothing in the record tells which, so the scope comes from the list
// that holds it. Nor does it enforce a single selected button in a row; whoever fills the list has
// to keep that.
struct IcedLaunchModeButtonState {
    core::app::ClipLaunchMode mode = core::app::ClipLaunchMode::Immediate;
    std::string label;
    bool selected = false;
    bool operator==(const IcedLaunchModeButtonState&) const = default;
};

struct IcedSceneButtonState {
    core::app::SceneIndex scene_index{};
    std::string scene_name;
    bool is_active = false;
    // A plain index and not an optional, so an unset source cannot be told from the default scene
    // index.
    core::app::SceneIndex duplicate_from_scene{};
    bool has_saved_mix = false;
    std::string midi_button_label;
    bool midi_is_learning = false, midi_has_binding = false;
    bool operator==(const IcedSceneButtonState&) const = default;
};

// The preparation row of a Sources entry.
struct MediaPrepRowView {
    std::string status_label;
    // No value means there is no progress to show, which is different from 0.0, a started bar that
    // is still empty.
    std::optional<float> progress;
    bool can_prepare = false, can_cancel = false, can_use_prepared = false;
    auto fields() const { return std::tie(status_label, progress, can_prepare, can_cancel, can_use_prepared); }
    VANTREL_RECORD_EQUALITY(MediaPrepRowView)
};

struct IcedMediaBrowserEntryState {
    std::filesystem::path path;
    std::string file_label, detail_label;
    // The raw metadata travels beside the display row in prep, and both are listed in fields(), so
    // a change in either makes the entry unequal.
    base::MediaPrepMetadata media_prep;
    MediaPrepRowView prep;
    std::string thumbnail_status_label, thumbnail_cache_key, target_play_label, target_bank_label;
    // Without a value the entry has no target layer, and a view has to check for that before using
    // the index.
    std::optional<base::LayerIndex> target_layer_index;
    auto fields() const {
        return std::tie(path, file_label, detail_label, media_prep, prep, thumbnail_status_label,
                        thumbnail_cache_key, target_play_label, target_bank_label, target_layer_index);
    }
    VANTREL_RECORD_EQUALITY(IcedMediaBrowserEntryState)
};

struct IcedLiveInputEntryState {
    core::app::LiveInputSource source;
    std::string backend_label, display_label;
    // One source can be assigned to several layers. Vector equality depends on order, so layers 0,
    // 2 followed by 2, 0 count as a change; listing them in a steady order avoids needless
    // differences.
    std::vector<base::LayerIndex> assigned_layers;
    size_t layer_count = 0;
    bool operator==(const IcedLiveInputEntryState&) const = default;
};

// Holds both folders and which one is showing, so a view can offer the other without working out
// its path.
struct PreparedFolderToggle {
    std::filesystem::path sources, prepared;
    bool showing_prepared = false;
    auto fields() const { return std::tie(sources, prepared, showing_prepared); }
    VANTREL_RECORD_EQUALITY(PreparedFolderToggle)
};

struct IcedMediaBrowserState {
    std::string_view folder_label = "Folder";
    std::string directory_value;
    std::vector<IcedLaunchModeButtonState> scene_launch_modes;
    std::vector<IcedSceneButtonState> scene_buttons;
    std::vector<IcedMediaBrowserEntryState> entries;
    std::optional<std::string> status_label;
    // Absent when there is no pair of folders to switch between.
    std::optional<PreparedFolderToggle> folder_toggle;
    base::MediaPrepFormat prep_format = base::MediaPrepFormat::HapQ;
    std::vector<IcedLiveInputEntryState> live_inputs;
    bool live_inputs_enabled = false;
    auto fields() const {
        return std::tie(folder_label, directory_value, scene_launch_modes, scene_buttons, entries,
                        status_label, folder_toggle, prep_format, live_inputs, live_inputs_enabled);
    }
    VANTREL_RECORD_EQUALITY(IcedMediaBrowserState)
};

// Pairs one missing file with the files that could replace it. old_path is the exact path to act
// on; missing_label is only text for display and need not be unique.
struct BulkRelinkAmbiguityReviewItem {
    std::string missing_label;
    std::filesystem::path old_path;
    std::vector<std::filesystem::path> candidates;
    auto fields() const { return std::tie(missing_label, old_path, candidates); }
    VANTREL_RECORD_EQUALITY(BulkRelinkAmbiguityReviewItem)
};

struct IcedPresetState {
    std::string_view title = "Template";
    std::string_view path_label = "Path";
    std::string path_value;
    std::optional<std::string> status_label;
    // Visible and enabled are separate so that the control can be shown yet greyed out.
    bool relink_missing_folder_visible = false, relink_missing_folder_enabled = false;
    std::optional<std::string> relink_library_root_id;
    std::optional<std::string> pending_relink_review;
    std::optional<std::string> pending_relink_ambiguity_label;
    std::vector<BulkRelinkAmbiguityReviewItem> bulk_relink_ambiguity_items;
    auto fields() const {
        return std::tie(title, path_label, path_value, status_label, relink_missing_folder_visible,
                        relink_missing_folder_enabled, relink_library_root_id, pending_relink_review,
                        pending_relink_ambiguity_label, bulk_relink_ambiguity_items);
    }
    VANTREL_RECORD_EQUALITY(IcedPresetState)
};

struct IcedOutputMonitorState {
    std::string id, label;
    bool selected = false;
    bool operator==(const IcedOutputMonitorState&) const = default;
};
struct OutputPresentPolicyOptionViewData {
    std::string label;
    uint8_t policy = 0;
    bool selected = false;
    bool operator==(const OutputPresentPolicyOptionViewData&) const = default;
};
struct IcedDebugRowState {
    std::string layer_label, debug_label;
    bool operator==(const IcedDebugRowState&) const = default;
};

struct IcedSidebarState {
    std::string selected_output_label;
    bool output_enabled = false, output_available = false;
    std::vector<IcedOutputMonitorState> output_monitors;
    std::string_view enable_button_label = "Enable Output";
    bool enable_button_enabled = false;
    // The label and the action are set separately. They start in agreement, "Enable Output" with
    // Enable, and have to be changed together, or the button would do something other than it
    // says.
    OutputAction enable_action = OutputAction::Enable;
    bool reopen_button_enabled = false;
    std::string output_status_label;
    std::vector<OutputPresentPolicyOptionViewData> present_policy_options;
    core::app::CompositionCanvas composition_canvas;
    CompositionCanvasInputStatus composition_canvas_input_status = CompositionCanvasInputStatus::Ready;
    // The typed sizes stay as text beside the numeric canvas, so an entry that is not yet a usable
    // size can remain on screen along with its status label.
    std::string composition_canvas_input_status_label, composition_canvas_width_input,
        composition_canvas_height_input;
    std::pair<bool, bool> overall_mirror{false, false};
    bool show_calibration_overlay = false, output_black_level_pattern = false;
    std::vector<IcedDebugRowState> debug_rows;
    auto fields() const {
        return std::tie(selected_output_label, output_enabled, output_available, output_monitors,
                        enable_button_label, enable_button_enabled, enable_action,
                        reopen_button_enabled, output_status_label, present_policy_options,
                        composition_canvas, composition_canvas_input_status,
                        composition_canvas_input_status_label, composition_canvas_width_input,
                        composition_canvas_height_input, overall_mirror, show_calibration_overlay,
                        output_black_level_pattern, debug_rows);
    }
    VANTREL_RECORD_EQUALITY(IcedSidebarState)
};

struct IcedDeckTransportState {
    base::LayerIndex layer_index{};
    std::string_view title;
    bool selected_target = false, live_badge = false, soloed = false, bypassed = false;
    core::app::CrossfaderBusAssignment crossfader_bus = core::app::CrossfaderBusAssignment::Through;
    std::string clip_label;
    std::string_view playback_label, play_pause_button_label;
    bool loop_enabled = false;
    core::app::LayerAutopilot autopilot;
    std::string time_label;
    // Both are views, so an error message built at run time would have to be stored elsewhere for
    // as long as this record lives.
    std::optional<std::string_view> loading_label, error_label;
    // Each may be missing on its own. A scrub bar needs both, and a duration above zero, before it
    // divides: position 30 with duration 120 gives 0.25.
    std::optional<double> scrub_position_seconds, scrub_duration_seconds;
    bool video_playback_supported = true;
    auto fields() const {
        return std::tie(layer_index, title, selected_target, live_badge, soloed, bypassed,
                        crossfader_bus, clip_label, playback_label, play_pause_button_label,
                        loop_enabled, autopilot, time_label, loading_label, error_label,
                        scrub_position_seconds, scrub_duration_seconds, video_playback_supported);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckTransportState)
};

struct IcedLayerClipLaunchState {
    base::LayerIndex layer_index{};
    std::string title;
    std::vector<IcedLaunchModeButtonState> modes;
    bool operator==(const IcedLayerClipLaunchState&) const = default;
};

struct ClipSlotStatusBadge {
    // The tone is kept apart from the wording, so a view can pick a colour without reading the
    // label.
    enum class Tone : uint8_t { Neutral, Info, Good, Warning, Error };
    Tone tone = Tone::Neutral;
    std::string label;
    bool operator==(const ClipSlotStatusBadge&) const = default;
};

// Cells of all layers share one flat list in IcedPrototypeState, so it takes layer_index and
// slot_index together to identify one.
struct IcedClipSlotState {
    base::LayerIndex layer_index{};
    core::app::SlotIndex slot_index{};
    std::string label;
    bool has_clip = false, is_live = false, is_active = false;
    std::optional<std::string> detail_label;
    base::MediaPrepMetadata media_prep;
    bool thumbnail_available = false;
    std::optional<std::string> thumbnail_cache_key;
    std::string thumbnail_status_label, midi_button_label;
    bool midi_is_learning = false, midi_has_binding = false;
    std::vector<ClipSlotStatusBadge> status_badges;
    // The record has no float or path member of its own, so the defaulted operator is enough;
    // adding one would call for fields() and the macro instead.
    bool operator==(const IcedClipSlotState&) const = default;
};

struct IcedDeckMixFxState {
    base::LayerIndex layer_index{};
    std::string_view title;
    // Opacity starts at 1 while the pulses and colour values start at 0, so a default record
    // describes a fully opaque layer with no adjustment.
    float opacity = 1.0f;
    core::app::BlendMode blend_mode = core::app::BlendMode::Normal;
    float beat_pulse_opacity = 0, beat_pulse_brightness = 0, audio_pulse_opacity = 0,
          audio_pulse_brightness = 0;
    core::app::LookPulses look_pulses;
    float brightness = 0, contrast = 0, saturation = 0, hue_shift = 0, invert = 0;
    // One button each for opacity and the five colour values above; the pulses and looks have none
    // here.
    MidiButtonViewData opacity_midi, brightness_midi, contrast_midi, saturation_midi, hue_shift_midi,
        invert_midi;
    // Looks are told apart only by their place in the array, so the code that fills it and the
    // code that draws it must use the same order.
    std::array<float, 6> looks{};
    bool mirror_h = false, mirror_v = false;
    std::optional<std::string> debug_status;
    auto fields() const {
        return std::tie(layer_index, title, opacity, blend_mode, beat_pulse_opacity,
                        beat_pulse_brightness, audio_pulse_opacity, audio_pulse_brightness,
                        look_pulses, brightness, contrast, saturation, hue_shift, invert,
                        opacity_midi, brightness_midi, contrast_midi, saturation_midi,
                        hue_shift_midi, invert_midi, looks, mirror_h, mirror_v, debug_status);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckMixFxState)
};

struct IcedDeckTransformState {
    base::LayerIndex layer_index{};
    std::string_view title;
    // Scale starts at 1 on both axes because it is a factor; a zero would shrink the layer to
    // nothing.
    Point2 position{}, scale{1.0f, 1.0f};
    float rotation_degrees = 0.0f;
    bool lock_uniform_scale = true;
    core::app::LayerFitMode fit_mode = core::app::LayerFitMode::Contain;
    core::app::CompositionCanvas canvas;
    // All four start as the same default point, so they have to be filled in before the quad has
    // any area.
    std::array<Point2, 4> corners{};
    bool pinned = false;
    // No value stands for a source whose size is not known, which spares views from treating 0 by
    // 0 as a real size.
    std::optional<std::pair<uint32_t, uint32_t>> source_dimensions;
    auto fields() const {
        return std::tie(layer_index, title, position, scale, rotation_degrees, lock_uniform_scale,
                        fit_mode, canvas, corners, pinned, source_dimensions);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckTransformState)
};

enum class WarpMappingMode : uint8_t { CornerPin, MeshWarp };
struct MeshWarpViewData {
    uint32_t columns = 0, rows = 0;
    // A flat list, so its length and order have to agree with columns and rows; the record itself
    // does not check this.
    std::vector<Point2> points;
    // A position in the grid given as a pair, not an index into points; no value means no point is
    // selected.
    std::optional<std::pair<uint32_t, uint32_t>> selected;
    auto fields() const { return std::tie(columns, rows, points, selected); }
    VANTREL_RECORD_EQUALITY(MeshWarpViewData)
};
struct OwnerMasksViewData {
    // Each inner vector is one shape's points, whereas handles below is a single flat list that
    // does not say which shape a handle belongs to.
    std::vector<std::vector<Point2>> masks, outlines;
    std::vector<Point2> handles;
    auto fields() const { return std::tie(masks, outlines, handles); }
    VANTREL_RECORD_EQUALITY(OwnerMasksViewData)
};

struct IcedDeckWarpState {
    base::LayerIndex layer_index{};
    core::app::CompositionCanvas canvas;
    std::array<Point2, 4> corners{};
    // An index into corners, so it has to stay between 0 and 3.
    uint8_t selected_corner = 0;
    // Selects which geometry is being edited. The corners and the mesh are both carried whatever
    // the mode, so switching loses neither.
    WarpMappingMode mapping_mode = WarpMappingMode::CornerPin;
    MeshWarpViewData mesh;
    bool test_card_visible = false;
    std::vector<Point2> layer_outline;
    // The same record type is used for the layer's masks and the output's, and only the member
    // name tells the two apart.
    OwnerMasksViewData layer_masks, output_masks;
    auto fields() const {
        return std::tie(layer_index, canvas, corners, selected_corner, mapping_mode, mesh,
                        test_card_visible, layer_outline, layer_masks, output_masks);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckWarpState)
};

// One value at a time, unlike the flags of the transport record, so a preview cannot be both
// loading and failed.
enum class LayerSourceState : uint8_t { Empty, Loading, Playing, Live, Failed };
struct LayerSourceIdentity {
    std::string name;
    std::filesystem::path path;
    auto fields() const { return std::tie(name, path); }
    VANTREL_RECORD_EQUALITY(LayerSourceIdentity)
};

struct IcedDeckPreviewState {
    base::LayerIndex layer_index{};
    std::string_view title;
    bool selected_target = false;
    LayerSourceState source_state = LayerSourceState::Empty;
    // Separate from source_state, so a failed or loading layer can still name its source.
    std::optional<LayerSourceIdentity> source;
    bool image_available = false;
    std::string cache_key;
    std::string_view status_label;
    auto fields() const {
        return std::tie(layer_index, title, selected_target, source_state, source, image_available,
                        cache_key, status_label);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckPreviewState)
};

struct IcedPrototypeState {
    IcedTopBarState top_bar;
    IcedCrossfaderState crossfader;
    IcedMediaBrowserState media_browser;
    IcedPresetState preset_controls;
    IcedSidebarState sidebar;
    // Every element in the lists from here down carries its own layer_index. Matching by that
    // index is surer than matching by position, above all for clip_slots, which can hold many
    // entries for one layer.
    std::vector<IcedDeckTransportState> deck_transports;
    std::vector<IcedLayerClipLaunchState> clip_launch_modes;
    std::vector<IcedClipSlotState> clip_slots;
    std::vector<IcedDeckMixFxState> deck_mix_fx;
    std::vector<IcedDeckTransformState> deck_transforms;
    std::vector<IcedDeckWarpState> deck_warps;
    std::vector<IcedDeckPreviewState> deck_previews;
    auto fields() const {
        return std::tie(top_bar, crossfader, media_browser, preset_controls, sidebar, deck_transports,
                        clip_launch_modes, clip_slots, deck_mix_fx, deck_transforms, deck_warps,
                        deck_previews);
    }
    VANTREL_RECORD_EQUALITY(IcedPrototypeState)
};

// Panels name layers "Layer 1" to "Layer 4" and "Unknown Layer" beyond.
std::string_view layer_title(base::LayerIndex layer);

}  // namespace vantrel::ui::shell
