#pragma once
// What the operator's deck shows about one layer's media, one record per
// layer, and the window's presentation state that holds them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "core/app/layer_geometry.h"
#include "core/app/mapping_history.h"
#include "core/app/scene_mix.h"
#include "core/app/sequence_editing.h"
#include "render/program/clip_fade.h"
#include "render/program/frame_sources.h"
#include "render/program/materializer.h"
#include "render/program/shader_image.h"
#include "ui/values/layer_ui.h"
#include "ui/values/presentation.h"
#include "ui/values/status.h"
#include "ui/values/view_model_inputs.h"

namespace vantrel::ui::values {

// The status a failed live connection shows, and whether it fills the
// open-failure slot (only when started from a clip cell; NoSender leaves it).
struct LiveConnectFailureEffect {
    LiveInputStatus status;
    enum class Slot : uint8_t { Keep, Fill, Clear } open_failure = Slot::Keep;
};
LiveConnectFailureEffect live_connect_failure_effect(const LiveConnectError& error,
                                                     bool started_from_cell);

// One record per layer, shared with the layer runtime, which reads and
// writes the same record: there is no second copy to keep in step.
using LayerUiState = values::RuntimeLayerUi;

namespace video_sync {
// Drops the runtime video part; the status message, loading work, failures
// and live status stay.
void clear_runtime_video_ui_state(LayerUiState& layer);
// Copies the runtime video part from `from`; the video status stays the target's.
void restore_runtime_video_ui_state_from(LayerUiState& layer, const LayerUiState& from);
}  // namespace video_sync

// The window's presentation state. Its per-layer records are the layer
// runtime's own (the runtime is handed the UI state itself).
struct UiState final : render::program::PreviewFrameRows, values::RuntimeUi {
    UiState() { layers.resize(4); }
    core::app::ClipScenes clip_scenes;
    core::app::ClipSceneNames scene_names;
    core::app::SceneMixSnapshots scene_looks;
    MediaBrowserState browser;
    PresetState preset;
    // The one layer whose alignment test card is shown, if any.
    std::optional<base::LayerIndex> warp_test_card_layer;
    core::app::MappingHistory mapping_history;
    MidiStatus midi_status;
    std::vector<core::app::LiveInputSource> live_sources;
    LiveSourceDiscovery live_discovery;
    OutputLive output;
    OutputDiscovery output_discovery;

    std::optional<base::LayerIndex> selected_target;
    std::string bpm_input;
    bool output_blackout = false;
    bool output_frozen = false;
    bool output_black_level_pattern = false;
    uint64_t override_generation = 0;
    uint64_t freeze_count = 0;
    uint8_t output_present_policy = 0;  // 0 Default, 1 Low latency, 2 Smooth
    std::optional<std::string> selected_output_monitor;
    FrameHealth frame_health;
    std::optional<AudioAnalysisFrame> audio_analysis;
    AudioInputStatus audio_input_status = AudioInputStatus::Off;
    OscClockStatus osc_clock_status = OscClockStatus::Off;
    std::string canvas_width_input;
    std::string canvas_height_input;
    // The scene on show.
    core::app::SceneIndex active_scene{};
    core::app::SequenceHistory sequence_history;
    core::app::MediaLengths media_lengths;
    // The mapping editors' selections per layer, and the output masks' selection.
    std::vector<core::app::LayerMappingSelection> mapping_selections =
        std::vector<core::app::LayerMappingSelection>(4);
    std::optional<core::app::MaskSelection> output_mask_selection;
    bool show_calibration_overlay = false;
    bool live_inputs_enabled = false;
    base::MediaPrepFormat prep_format = base::MediaPrepFormat::HapQ;
    MediaPrepJobs prep_jobs;

    std::optional<render::program::LayerFrames> frames_at(size_t layer) const override;
    bool any_layer_has_loading_work() const;
    void toggle_output_freeze();
    void set_output_black_level_pattern(bool on);
    // What the compositor's views read of this state; the frame rows are this
    // state itself, so it lives as long as the scene is read.
    render::program::ProgramPreviewScene preview_scene() const;
};

namespace canvas_runtime {
// Sanitises the size, refits the layers when it changed, and always rewrites
// both canvas texts; returns the applied size.
std::pair<uint32_t, uint32_t> apply_composition_canvas_to_model_and_ui(core::app::AppModel& model,
                                                                       UiState& ui, uint32_t width,
                                                                       uint32_t height);
}  // namespace canvas_runtime

}  // namespace vantrel::ui::values
