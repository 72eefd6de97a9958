/*
 * Defines the records that the control window draws and the functions that fill them. A caller
 * gathers the model, UI state, MIDI mappings and view context in ViewModelInputs, builds a full
 * IcedPrototypeState, and can then refresh single panels as their inputs change. Builders replace
 * a record as a whole, while refresh_lifecycle and the two project methods edit fields inside
 * records already built. Several fields are string_view, so the text behind them has to outlive
 * the record. Decks and rows are matched to layers by LayerIndex or by position in a vector.
 */
#pragma once
// The control window's view model: plain records, one per panel, that the views
// draw without consulting the runtime. Records compare field by field (floats
// by bit pattern, paths by components), which keeps rebuilds cheap.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/layer_index.h"
#include "base/media_prep_format.h"
#include "base/time.h"
#include "core/app/clip_index.h"
#include "core/app/control_target.h"
#include "core/app/deck_model.h"
#include "core/app/deck_types.h"
#include "core/app/live_input.h"
#include "core/app/mapping_records.h"
#include "core/app/tempo_engine.h"
#include "core/midi/midi_mappings.h"
#include "ui/values/layer_ui.h"
#include "ui/values/presentation.h"
#include "ui/values/record_equality.h"
#include "ui/values/status.h"
#include "ui/values/view_model_inputs.h"
#include "ui/view_model/deck_warp_state.h"

namespace vantrel::ui::values {
// Named here without its definition, since this header passes it by reference; a source that reads
// its fields includes layer_ui_state.h.
struct UiState;
}

namespace vantrel::core::midi {
class MidiMappings;
}

namespace vantrel::ui::view_model {

using core::app::Point2;

// What the top bar and the Performance Monitor show of the runtime's work.
struct RuntimeLifecycleDisplayFacts {
    bool loading = false, queued = false, moving_video = false, still_playback = false,
         midi_polling = false, audio_input = false;
    // The defaulted comparison follows the member list by itself. Records with a fields() tuple do
    // not: a new member there has to be added to the tuple too, or a comparison through it misses
    // the change and a view may keep stale content.
    bool operator==(const RuntimeLifecycleDisplayFacts&) const = default;
};

// A MIDI learn button: "..." while learning, "M" unbound, "N{}" or "CC{}" bound.
struct MidiButtonViewData {
    // Matches what midi_button_view_data gives for an unbound target, so a fresh record already
    // shows a valid button.
    std::string button_label = "M";
    bool is_learning = false;
    // Independent of is_learning: a bound target that is learning again has both set, and its
    // label "..." no longer tells that a binding exists.
    bool has_binding = false;
    bool operator==(const MidiButtonViewData&) const = default;
};

// One button per model layer. At most one is selected, and none is when the selected index lies
// outside the model's layers.
struct IcedTargetButton {
    base::LayerIndex layer_index{};
    std::string label;
    bool selected = false;
    bool operator==(const IcedTargetButton&) const = default;
};

// Filled from two sides: from_runtime_with_context sets the values read from the model, UI state
// and inputs, and refresh_lifecycle sets the three runtime fields. A refresh of the top bar or the
// whole state carries those three over from the old record.
struct IcedTopBarState {
    std::string_view title = "Vantrel";
    std::optional<std::string> runtime_mode_label;
    // Borrowed text from the caller of refresh_lifecycle; a literal suits it, a temporary string
    // would leave it dangling.
    std::optional<std::string_view> runtime_subscription_label;
    std::optional<RuntimeLifecycleDisplayFacts> runtime_lifecycle;
    // The tempo as a number; bpm_input_value is the text of the field, and the two can differ
    // while the input holds text of its own.
    float bpm = 120.0f;
    std::string bpm_input_value;
    uint8_t beat_of_bar = 0;
    values::OutputBadge output_badge = values::OutputBadge::Off;
    bool midi_connected = false;
    std::optional<std::string> midi_activity_label;
    std::string fps_label;
    values::FrameHealth frame_health;
    values::OscClockStatus osc_clock_status = values::OscClockStatus::Off;
    values::AudioInputStatus audio_input_status = values::AudioInputStatus::Off;
    std::optional<values::AudioAnalysisFrame> audio_analysis;
    std::vector<IcedTargetButton> targets;
    // Set while a learn target is pending, for example "MIDI Learn: move a CC control for "
    // followed by the target's label.
    std::optional<std::string> midi_learn_message;
    std::optional<core::app::ControllerModel> midi_controller;
    // Returns references to the members, not copies, so the tuple is good only as long as the
    // record lives. The listing order does not change whether two records are equal.
    auto fields() const {
        return std::tie(title, runtime_mode_label, runtime_subscription_label, runtime_lifecycle,
                        bpm, bpm_input_value, beat_of_bar, output_badge, midi_connected,
                        midi_activity_label, fps_label, frame_health, osc_clock_status,
                        audio_input_status, audio_analysis, targets, midi_learn_message,
                        midi_controller);
    }
    VANTREL_RECORD_EQUALITY(IcedTopBarState)
    static IcedTopBarState from_runtime_with_context(const core::app::AppModel& model,
                                                     const values::UiState& ui,
                                                     const core::midi::MidiMappings& midi,
                                                     base::LayerIndex selected, float display_dt,
                                                     uint8_t beat_of_bar);
};

// The crossfader's own MIDI state lies flat in midi_button_label and two flags, while blackout,
// freeze, blur and bloom carry a MidiButtonViewData beside their value.
struct IcedCrossfaderState {
    std::string_view title = "Crossfader";
    float value = 0.0f;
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
    static IcedCrossfaderState from_runtime_with_context(const core::app::AppModel& model,
                                                         const values::UiState& ui,
                                                         const core::midi::MidiMappings& midi,
                                                         base::LayerIndex selected);
};

// Used for layer clip launches as well as scene launches, since both offer a ClipLaunchMode; label
// is the button text, such as "Next Beat".
struct IcedLaunchModeButtonState {
    core::app::ClipLaunchMode mode = core::app::ClipLaunchMode::Immediate;
    std::string label;
    bool selected = false;
    bool operator==(const IcedLaunchModeButtonState&) const = default;
};

// Equality includes the MIDI label and flags, so a change of MIDI state on one scene changes that
// button's record and thereby the whole media browser record.
struct IcedSceneButtonState {
    core::app::SceneIndex scene_index{};
    std::string scene_name;
    bool is_active = false;
    core::app::SceneIndex duplicate_from_scene{};
    bool has_saved_mix = false;
    std::string midi_button_label;
    bool midi_is_learning = false, midi_has_binding = false;
    bool operator==(const IcedSceneButtonState&) const = default;
};

// The preparation row of a Sources entry.
struct MediaPrepRowView {
    enum class Kind : uint8_t {
        NotOffered,
        Offered,
        Queued,
        Encoding,
        Cancelling,
        Prepared,
        MissingOutput,
        Failed
    };
    // Selects which of the later fields carry meaning, as noted beside them. Comparison covers
    // them all whatever the kind, so a message left over from Failed would make two Queued rows
    // unequal; start from a fresh record when the kind changes.
    Kind kind = Kind::NotOffered;
    base::MediaPrepFormat format = base::MediaPrepFormat::HapQ;  // Offered, Prepared
    // An encoding row may lack a fraction; unset differs from 0.0, which is a known progress of
    // zero.
    std::optional<float> fraction;                               // Encoding
    std::string output_label;                                    // Prepared
    bool can_prepare = false;                                    // MissingOutput
    std::string message;                                         // Failed
    auto fields() const {
        return std::tie(kind, format, fraction, output_label, can_prepare, message);
    }
    VANTREL_RECORD_EQUALITY(MediaPrepRowView)
};

struct IcedMediaBrowserEntryState {
    std::filesystem::path path;
    std::string file_label, detail_label;
    base::MediaPrepMetadata media_prep;
    MediaPrepRowView prep;
    std::string thumbnail_status_label, thumbnail_cache_key, target_play_label, target_bank_label;
    std::optional<base::LayerIndex> target_layer_index;
    auto fields() const {
        return std::tie(path, file_label, detail_label, media_prep, prep, thumbnail_status_label,
                        thumbnail_cache_key, target_play_label, target_bank_label,
                        target_layer_index);
    }
    VANTREL_RECORD_EQUALITY(IcedMediaBrowserEntryState)
};

// assigned_layers compares as a sequence: the same layers in another order make a different
// record.
struct IcedLiveInputEntryState {
    core::app::LiveInputSource source;
    std::string backend_label, display_label;
    std::vector<base::LayerIndex> assigned_layers;
    size_t layer_count = 0;
    bool operator==(const IcedLiveInputEntryState&) const = default;
};

// Holds both folders and which of them is on show, so a view can switch without working out the
// other path.
struct PreparedFolderToggle {
    std::filesystem::path sources, prepared;
    bool showing_prepared = false;
    auto fields() const { return std::tie(sources, prepared, showing_prepared); }
    VANTREL_RECORD_EQUALITY(PreparedFolderToggle)
};

// The builder takes the selected layer as well as the model, so this panel needs a refresh when
// the selection moves.
struct IcedMediaBrowserState {
    std::string_view folder_label = "Media folder";
    std::string directory_value;
    std::vector<IcedLaunchModeButtonState> scene_launch_modes;
    std::vector<IcedSceneButtonState> scene_buttons;
    std::vector<IcedMediaBrowserEntryState> entries;
    std::optional<std::string> status_label;
    std::optional<PreparedFolderToggle> folder_toggle;
    base::MediaPrepFormat prep_format = base::MediaPrepFormat::HapQ;
    std::vector<IcedLiveInputEntryState> live_inputs;
    bool live_inputs_enabled = false;
    auto fields() const {
        return std::tie(folder_label, directory_value, scene_launch_modes, scene_buttons, entries,
                        status_label, folder_toggle, prep_format, live_inputs, live_inputs_enabled);
    }
    VANTREL_RECORD_EQUALITY(IcedMediaBrowserState)
    static IcedMediaBrowserState from_runtime_with_context(const core::app::AppModel& model,
                                                           const values::UiState& ui,
                                                           const core::midi::MidiMappings& midi,
                                                           base::LayerIndex selected);
};

// One possible new path for a missing file, with the text that stands for it. Paths compare by
// components, so "a//b" and "a/b" count as the same choice.
struct BulkRelinkAmbiguityCandidateChoice {
    std::string label;
    std::filesystem::path path;
    auto fields() const { return std::tie(label, path); }
    VANTREL_RECORD_EQUALITY(BulkRelinkAmbiguityCandidateChoice)
};

struct BulkRelinkAmbiguityReviewItem {
    std::string missing_label;
    std::filesystem::path old_path;
    std::vector<BulkRelinkAmbiguityCandidateChoice> candidates;
    auto fields() const { return std::tie(missing_label, old_path, candidates); }
    VANTREL_RECORD_EQUALITY(BulkRelinkAmbiguityReviewItem)
};

// Unlike the other panels, this one is built from UiState alone, so a change in the model or the
// MIDI mappings does not by itself call for a refresh.
struct IcedPresetState {
    std::string_view title = "Templates";
    std::string_view path_label = "Path";
    std::string path_value;
    std::optional<std::string> status_label;
    // The notice over the deck: the status with what lies under a failure,
    // until the operator dismisses it.
    std::optional<std::string> status_cause;
    bool status_failed = false, status_notice_shown = false;
    bool relink_missing_folder_visible = false, relink_missing_folder_enabled = false;
    std::optional<std::string> relink_library_root_id;
    std::optional<values::PendingMissingMediaRelinkReview> pending_relink_review;
    std::optional<std::string> pending_relink_ambiguity_label;
    std::vector<BulkRelinkAmbiguityReviewItem> bulk_relink_ambiguity_items;
    auto fields() const {
        return std::tie(title, path_label, path_value, status_label, status_cause, status_failed,
                        status_notice_shown, relink_missing_folder_visible,
                        relink_missing_folder_enabled, relink_library_root_id,
                        pending_relink_review, pending_relink_ambiguity_label,
                        bulk_relink_ambiguity_items);
    }
    VANTREL_RECORD_EQUALITY(IcedPresetState)
    static IcedPresetState from_runtime(const values::UiState& ui);
};

enum class CompositionCanvasTemplateKind : uint8_t { Preset, MatchOutput, Custom };
enum class CompositionCanvasOrientation : uint8_t { Landscape, Portrait, Square };
// Letterbox means bars above and below the picture, Pillarbox bars at its sides. A 1920x1080
// canvas on a 1920x1200 output leaves 120 rows, 60 above and 60 below when centred.
enum class CompositionCanvasOutputFit : uint8_t { Unavailable, Fills, Letterbox, Pillarbox };
enum class CompositionCanvasOutputAspectRelation : uint8_t {
    Unavailable,
    Matches,
    CanvasWider,
    CanvasTaller
};
enum class CompositionCanvasScaleMode : uint8_t { Unavailable, Native, Downscale, Upscale };
enum class CompositionCanvasPixelBudget : uint8_t { Standard, High, Extreme };

// Bar thicknesses in output pixels.
struct CompositionCanvasOutputBars {
    // Unknown and None can both have four zero thicknesses; kind is what separates an output that
    // is not known from one that needs no bars.
    enum class Kind : uint8_t { Unknown, None, Vertical, Horizontal, Both };
    Kind kind = Kind::Unknown;
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const CompositionCanvasOutputBars&) const = default;
};

struct CompositionCanvasOutputCoverage {
    // percent counts for Partial alone, so its default 0 under Unknown or Full does not mean that
    // nothing is covered.
    enum class Kind : uint8_t { Unknown, Full, Partial };
    Kind kind = Kind::Unknown;
    uint8_t percent = 0;  // Partial, 0 to 100
    bool operator==(const CompositionCanvasOutputCoverage&) const = default;
};

struct CompositionCanvasPresetViewData {
    std::string label;
    uint32_t width = 0, height = 0;
    bool selected = false;
    bool operator==(const CompositionCanvasPresetViewData&) const = default;
};

// How the composition canvas sits on the chosen output, as ready texts.
struct CompositionCanvasViewData {
    // Many enums here have a partner text, such as output_fit and output_fit_label. Nothing in the
    // record ties the two, so code that sets one has to set the other.
    std::string label;
    CompositionCanvasTemplateKind template_kind = CompositionCanvasTemplateKind::Preset;
    std::string template_label, aspect_label;
    CompositionCanvasOrientation orientation = CompositionCanvasOrientation::Landscape;
    std::string orientation_label, anchor_thirds_label, anchor_halves_label;
    CompositionCanvasOutputFit output_fit = CompositionCanvasOutputFit::Unavailable;
    std::string output_fit_label, output_target_label, output_target_aspect_label;
    CompositionCanvasOutputAspectRelation output_aspect_relation =
        CompositionCanvasOutputAspectRelation::Unavailable;
    std::string output_aspect_relation_label, fitted_size_label;
    CompositionCanvasScaleMode output_scale_mode = CompositionCanvasScaleMode::Unavailable;
    std::string output_scale_mode_label, output_scale_label, output_resolution_delta_label,
        pixel_count_label, frame_bytes_label, frame_bandwidth_label;
    CompositionCanvasPixelBudget pixel_budget = CompositionCanvasPixelBudget::Standard;
    CompositionCanvasOutputBars output_bars;
    std::string output_bars_label, output_offset_label;
    CompositionCanvasOutputCoverage output_coverage;
    std::string output_canvas_coverage_label;
    std::vector<CompositionCanvasPresetViewData> presets;
    // Kept out of presets, so code that looks for the selected choice has to test this one as
    // well.
    std::optional<CompositionCanvasPresetViewData> match_output_preset;
    // Starts false, in line with the Unavailable and Unknown defaults above;
    // composition_canvas_view_data takes the target as an optional.
    bool output_target_known = false;
    auto fields() const {
        return std::tie(label, template_kind, template_label, aspect_label, orientation,
                        orientation_label, anchor_thirds_label, anchor_halves_label, output_fit,
                        output_fit_label, output_target_label, output_target_aspect_label,
                        output_aspect_relation, output_aspect_relation_label, fitted_size_label,
                        output_scale_mode, output_scale_mode_label, output_scale_label,
                        output_resolution_delta_label, pixel_count_label, frame_bytes_label,
                        frame_bandwidth_label, pixel_budget, output_bars, output_bars_label,
                        output_offset_label, output_coverage, output_canvas_coverage_label, presets,
                        match_output_preset, output_target_known);
    }
    VANTREL_RECORD_EQUALITY(CompositionCanvasViewData)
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
// Has no LayerIndex: project_pending_restart_status writes row i from layer i, so the rows must
// stay in layer order without gaps.
struct IcedDebugRowState {
    std::string layer_label, debug_label;
    bool operator==(const IcedDebugRowState&) const = default;
};

// The builder receives the output flag as an argument from ViewContext, so context.output_enabled
// must be current when the sidebar is refreshed.
struct IcedSidebarState {
    std::string selected_output_label;
    bool output_enabled = false, output_available = false;
    std::vector<IcedOutputMonitorState> output_monitors;
    std::string_view enable_button_label = "Enable output";
    bool enable_button_enabled = false;
    values::OutputAction enable_action = values::OutputAction::Enable;
    bool reopen_button_enabled = false;
    std::string output_status_label;
    std::vector<OutputPresentPolicyOptionViewData> present_policy_options;
    CompositionCanvasViewData composition_canvas;
    values::CompositionCanvasInputStatus composition_canvas_input_status =
        values::CompositionCanvasInputStatus::Ready;
    // The sizes are kept as text, not numbers, so an empty or half-typed entry can be shown as it
    // stands; classify_composition_canvas_input_status takes such a pair of texts.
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
    static IcedSidebarState from_runtime_with_context(const core::app::AppModel& model,
                                                      const values::UiState& ui,
                                                      bool output_enabled);
};

// project_scrub_display edits this record in place: it replaces the position and the time label,
// and for a playing override the two playback labels.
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
    std::optional<std::string_view> loading_label;
    std::optional<std::string> error_label;
    // Seconds as double. The position can be shown without a duration, and project_scrub_display
    // turns a known duration back into a base::Duration for the label.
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

// title is an owned string here, while the transport, mix, transform and preview records borrow
// theirs.
struct IcedLayerClipLaunchState {
    base::LayerIndex layer_index{};
    std::string title;
    std::vector<IcedLaunchModeButtonState> modes;
    bool operator==(const IcedLayerClipLaunchState&) const = default;
};

struct ClipSlotStatusBadge {
    // One byte: neutral information, playing, queued, missing media.
    enum class Tone : uint8_t { Info = 0, Playing = 1, Queued = 2, Missing = 3 };
    Tone tone = Tone::Info;
    std::string label;
    bool operator==(const ClipSlotStatusBadge&) const = default;
};

// The pair of layer_index and slot_index gives the cell's place; the scene is not stored, as the
// list covers the active scene alone.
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
    // A cell can show several badges at once; their order is part of equality.
    std::vector<ClipSlotStatusBadge> status_badges;
    // Why the live input this cell gave its layer shows nothing ("No sender",
    // "Unavailable", "Live error"); none while it plays or connects.
    std::optional<std::string> live_problem;
    bool operator==(const IcedClipSlotState&) const = default;
};

// The six looks of the Layer FX page, in slot order.
enum class LayerLook : uint8_t { Edge, Strobe, Glitch, Pixelate, RgbSplit, Kaleidoscope };
// Has to equal the number of LayerLook values, Edge = 0 to Kaleidoscope = 5. It sizes the looks
// array, so a new look without a new count would have no slider slot.
inline constexpr size_t LAYER_LOOK_COUNT = 6;

// Carries its own look, so a view can identify the slider without relying on its place in the
// array.
struct LookSliderViewData {
    LayerLook look = LayerLook::Edge;
    float value = 0.0f;
    MidiButtonViewData midi;
    auto fields() const { return std::tie(look, value, midi); }
    VANTREL_RECORD_EQUALITY(LookSliderViewData)
};

struct IcedDeckMixFxState {
    base::LayerIndex layer_index{};
    std::string_view title;
    // Opacity starts at 1, while the pulse and colour amounts start at 0, so a fresh record
    // describes an opaque layer in Normal blend with no effect amounts.
    float opacity = 1.0f;
    core::app::BlendMode blend_mode = core::app::BlendMode::Normal;
    float beat_pulse_opacity = 0, beat_pulse_brightness = 0, audio_pulse_opacity = 0,
          audio_pulse_brightness = 0;
    core::app::LookPulses look_pulses;
    float brightness = 0, contrast = 0, saturation = 0, hue_shift = 0, invert = 0;
    MidiButtonViewData opacity_midi, brightness_midi, contrast_midi, saturation_midi,
        hue_shift_midi, invert_midi;
    // The empty braces give six sliders that all say Edge with value 0, so a builder has to set
    // look in each entry as well as the value.
    std::array<LookSliderViewData, LAYER_LOOK_COUNT> looks{};
    bool mirror_h = false, mirror_v = false;
    // Overwritten in place by project_pending_restart_status; unset when the layer has neither a
    // pending restart nor a note.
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
    // A fresh record leaves the picture unscaled: scale starts at 1 on both axes, where zeros
    // would collapse it.
    Point2 position{}, scale{1.0f, 1.0f};
    float rotation_degrees = 0.0f;
    bool lock_uniform_scale = true;
    core::app::LayerFitMode fit_mode = core::app::LayerFitMode::Contain;
    core::app::CompositionCanvas canvas;
    std::array<Point2, 4> corners{};
    bool pinned = false;
    // Unset while the source's size is not known, so readers have no 0x0 case to mistake for a
    // size.
    std::optional<std::pair<uint32_t, uint32_t>> source_dimensions;
    auto fields() const {
        return std::tie(layer_index, title, position, scale, rotation_degrees, lock_uniform_scale,
                        fit_mode, canvas, corners, pinned, source_dimensions);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckTransformState)
};

enum class LayerSourceState : uint8_t { Empty, Loading, Armed, Live, Error };
struct LayerSourceIdentity {
    // Display text; path is what tells two sources with the same file name apart.
    std::string name;
    std::filesystem::path path;
    // A file source: its file-name label and the full path.
    static LayerSourceIdentity file(const std::filesystem::path& path);
    auto fields() const { return std::tie(name, path); }
    VANTREL_RECORD_EQUALITY(LayerSourceIdentity)
};

struct IcedDeckPreviewState {
    base::LayerIndex layer_index{};
    std::string_view title;
    bool selected_target = false;
    LayerSourceState source_state = LayerSourceState::Empty;
    std::optional<LayerSourceIdentity> source;
    bool image_available = false;
    std::string cache_key;
    std::string status_label;
    auto fields() const {
        return std::tie(layer_index, title, selected_target, source_state, source, image_available,
                        cache_key, status_label);
    }
    VANTREL_RECORD_EQUALITY(IcedDeckPreviewState)
};

// The selected target layer, clamped into the layer range, and the output flag.
struct ViewContext {
    // iced_shell_view_context returns 0 here even for a model without layers, so check the layer
    // count before indexing with it.
    base::LayerIndex selected_layer{};
    bool output_enabled = false;
};
ViewContext iced_shell_view_context(std::optional<base::LayerIndex> selected, size_t layer_count,
                                    bool output_enabled);

// Where the operator scrubbed a layer to, shown until the decoder lands there.
struct ScrubDisplayOverride {
    base::Duration target;
    bool playing = false;
};

// Everything a build of the view model reads.
struct ViewModelInputs {
    // Three references and no ownership: the objects must outlive this struct, which suits
    // building it for one round of refreshes. References also rule out assignment, so make a new
    // one instead of updating an old one.
    const core::app::AppModel& model;
    const values::UiState& ui;
    const core::midi::MidiMappings& midi;
    ViewContext context;
    // The default of 1/60 s shows as "60fps"; fps_label divides one second by it.
    float display_dt = 1.0f / 60.0f;
    uint8_t beat_of_bar = 0;
};

// Declared ahead because the build function returns it; a return type may be incomplete in a
// declaration.
struct IcedPrototypeState;
// Takes the crossfader ready-made and moves it in; the other eleven panels are built from the
// inputs.
IcedPrototypeState build_prototype_state_with_crossfader(const ViewModelInputs& in,
                                                         IcedCrossfaderState crossfader);

// A new panel needs a member here, an entry in fields(), a place in the positional initialiser of
// the build function and a refresh of its own.
struct IcedPrototypeState {
    IcedTopBarState top_bar;
    IcedCrossfaderState crossfader;
    IcedMediaBrowserState media_browser;
    IcedPresetState preset_controls;
    IcedSidebarState sidebar;
    std::vector<IcedDeckTransportState> deck_transports;
    std::vector<IcedLayerClipLaunchState> clip_launch_modes;
    std::vector<IcedClipSlotState> clip_slots;
    std::vector<IcedDeckMixFxState> deck_mix_fx;
    std::vector<IcedDeckTransformState> deck_transforms;
    std::vector<IcedDeckWarpState> deck_warps;
    std::vector<IcedDeckPreviewState> deck_previews;
    auto fields() const {
        return std::tie(top_bar, crossfader, media_browser, preset_controls, sidebar,
                        deck_transports, clip_launch_modes, clip_slots, deck_mix_fx,
                        deck_transforms, deck_warps, deck_previews);
    }
    VANTREL_RECORD_EQUALITY(IcedPrototypeState)

    void refresh_all_with_crossfader(const ViewModelInputs& in, IcedCrossfaderState crossfader);
    void refresh_top_bar(const ViewModelInputs& in);
    void refresh_crossfader(const ViewModelInputs& in);
    void refresh_media_browser(const ViewModelInputs& in);
    void refresh_preset_controls(const values::UiState& ui);
    void refresh_sidebar(const ViewModelInputs& in);
    void refresh_deck_transports(const ViewModelInputs& in);
    void refresh_clip_launch_modes(const ViewModelInputs& in);
    // The records belong to the active scene, so a scene change makes them stale until this runs.
    void refresh_clip_slots(const ViewModelInputs& in);
    void refresh_deck_mix_fx(const ViewModelInputs& in);
    void refresh_deck_transforms(const ViewModelInputs& in);
    void refresh_deck_warps(const ViewModelInputs& in);
    void refresh_deck_previews(const ViewModelInputs& in);
    // The top bar's runtime facts only; the builders leave them unset.
    void refresh_lifecycle(std::string mode_label, std::string_view subscription_label,
                           RuntimeLifecycleDisplayFacts facts);
    // Pending quantized restarts override the layers' debug texts; unchanged
    // texts are left untouched.
    void project_pending_restart_status(
        std::span<const std::optional<core::app::QuantizedRestart>> restarts,
        const values::UiState& ui);
    // Both spans are indexed by layer and may be shorter than the decks; a layer missing from
    // either is skipped. Overrides are applied one way: clearing one does not bring back the
    // former labels, a transport refresh does.
    void project_scrub_display(std::span<const std::optional<ScrubDisplayOverride>> overrides,
                               std::span<const core::app::LayerModel> layers);
};

// Deck collectors: one record per layer pairing model layer i with UI layer i.
std::vector<IcedDeckTransportState> collect_deck_transports(const ViewModelInputs& in);
std::vector<IcedLayerClipLaunchState> collect_clip_launch_modes(const ViewModelInputs& in);
// The slot records of the active scene; empty for a scene outside the grid.
std::vector<IcedClipSlotState> collect_clip_slots(const ViewModelInputs& in);
std::vector<IcedDeckMixFxState> collect_deck_mix_fx(const ViewModelInputs& in);
std::vector<IcedDeckTransformState> collect_deck_transforms(const ViewModelInputs& in);
std::vector<IcedDeckWarpState> collect_deck_warps(const ViewModelInputs& in);
std::vector<IcedDeckPreviewState> collect_deck_previews(const ViewModelInputs& in);

// The fault a layer shows when the renderer cannot upload native HAP textures.
inline constexpr std::string_view HAP_UPLOAD_UNSUPPORTED_FAULT =
    "Native HAP GPU upload unsupported on this renderer; output cleared";
// The status line of a live layer: "Connecting to {}…" until a status says
// otherwise; "Live: {}" with the picture's size when known.
std::string live_input_status_label(
    std::string_view name, const std::optional<values::LiveInputStatus>& status,
    const std::optional<std::pair<uint32_t, uint32_t>>& frame_size = std::nullopt);
// "..." while learning the target, "M" unbound, "N{}" or "CC{}" bound.
MidiButtonViewData midi_button_view_data(bool learning,
                                         const std::optional<core::midi::MidiBinding>& binding);
// Reads the learning flag and the binding from the mappings at the moment of the call, so the
// result goes stale when either changes.
MidiButtonViewData midi_button_view_data(const core::midi::MidiMappings& midi,
                                         const core::app::ControlTarget& target);
// "--:--.--" without a position, else "mm:ss.hh", with " / " and the duration when known.
std::string transport_time_label(std::optional<base::Duration> position,
                                 std::optional<base::Duration> duration);
std::vector<IcedLaunchModeButtonState> clip_launch_mode_options(core::app::ClipLaunchMode current);
// The file name when it is UTF-8, else the whole path made lossy.
std::string path_file_name_label(const std::filesystem::path& path);
// The shortest decimal that reads back as the same 32-bit value, never in
// exponent form and without trailing zeros.
std::string shortest_f32(float value);
// Judges the two texts together and returns one status, for which the next function gives the
// wording.
values::CompositionCanvasInputStatus classify_composition_canvas_input_status(
    std::string_view width, std::string_view height);
std::string composition_canvas_input_status_label(values::CompositionCanvasInputStatus status);
// The analysis of the canvas against the output target (none when unknown).
CompositionCanvasViewData composition_canvas_view_data(
    uint32_t canvas_width, uint32_t canvas_height,
    std::optional<std::pair<uint32_t, uint32_t>> target);
// Tests the disabled state first and returns Live last, so Live means that none of the earlier
// conditions held.
values::OutputBadge output_badge(const values::UiState& ui);
std::string fps_label(float display_dt);

// Panels name layers "Layer 1" to "Layer 4" and "Unknown Layer" beyond.
std::string_view layer_title(base::LayerIndex layer);

}  // namespace vantrel::ui::view_model
