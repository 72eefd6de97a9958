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
#include "core/app/mapping_history.h"
#include "render/program/clip_fade.h"
#include "render/program/frame_sources.h"
#include "render/program/materializer.h"
#include "render/program/shader_image.h"
#include "ui/runtime/layer_ui.h"
#include "ui/shell/presentation.h"
#include "ui/shell/status.h"

namespace vantrel::ui::shell {

using runtime::ClipFailure;
using runtime::LayerVideoStatus;

struct LiveInputStatus {
    enum class Kind : uint8_t { Connecting, Live, WaitingForSender, Unavailable, Error };
    Kind kind = Kind::Connecting;
    std::string error;  // Error
    bool operator==(const LiveInputStatus&) const = default;
};

// The status a failed live connection shows, and whether it fills the
// open-failure slot (only when started from a clip cell; NoSender leaves it).
struct LiveConnectFailureEffect {
    LiveInputStatus status;
    enum class Slot : uint8_t { Keep, Fill, Clear } open_failure = Slot::Keep;
};
LiveConnectFailureEffect live_connect_failure_effect(const LiveConnectError& error,
                                                     bool started_from_cell);

struct LayerUiState {
    LayerVideoStatus video_status;
    bool loading = false;
    std::string source_label;
    std::optional<std::filesystem::path> loading_path;
    std::optional<std::string> transport_note;
    std::optional<LiveInputStatus> live_status;
    std::optional<base::Duration> position;
    std::optional<base::Duration> duration;
    bool live_connect_requested = false;
    bool end_of_clip = false;
    std::optional<ClipFailure> playback_failure;
    std::optional<ClipFailure> open_failure;
    bool paused = false;
    std::optional<core::app::UiImage> ui_image;
    std::optional<render::program::UiFrameSource> frame_source;
    std::optional<render::program::UiGpuFrameSource> gpu_frame_source;
    std::optional<render::program::UiHapFrameSource> hap_frame_source;
    std::optional<render::program::UiYuvFrameSource> yuv_frame_source;
    std::optional<render::program::ClipFadeState> clip_fade;
    std::optional<base::Duration> shown_frame_time;
    runtime::PreviewKey image_key;
    std::optional<base::Instant> last_frame_refresh_at;
    std::optional<base::Instant> still_recheck_at;
    bool frame_changed = false;
    // Mapping-editor selections.
    std::optional<uint8_t> selected_warp_corner;
    std::optional<std::pair<uint32_t, uint32_t>> selected_mesh_point;
    std::optional<uint32_t> selected_mask_point;
    uint16_t repeat_count = 0;
    std::optional<base::Duration> last_presented_time;

    bool has_loading_work() const { return loading || loading_path.has_value(); }
    // Equal bytes, else equal components.
    bool is_loading_path(const std::filesystem::path& path) const;
    void start_loading_path(const std::filesystem::path& path);
    void clear_loading_work() {
        loading = false;
        loading_path.reset();
    }
    bool has_frame_source() const {
        return frame_source || gpu_frame_source || hap_frame_source || yuv_frame_source;
    }
    render::program::LayerFrames frames() const;
};

namespace video_sync {
// Drops the runtime video part; the status message, loading work, failures
// and live status stay.
void clear_runtime_video_ui_state(LayerUiState& layer);
// Copies the runtime video part from `from`; the video status stays the target's.
void restore_runtime_video_ui_state_from(LayerUiState& layer, const LayerUiState& from);
}  // namespace video_sync

// Which clip cell a layer's current content came from.
struct LayerClipOrigin {
    enum class Kind : uint8_t { None, Cell, Invalidated };
    Kind kind = Kind::None;
    core::app::ClipCellRef cell;
    static LayerClipOrigin at(core::app::ClipCellRef c) { return {Kind::Cell, c}; }
    static LayerClipOrigin invalidated() { return {Kind::Invalidated, {}}; }
    bool operator==(const LayerClipOrigin&) const = default;
};

struct UiState final : render::program::PreviewFrameRows {
    std::vector<LayerUiState> layers = std::vector<LayerUiState>(4);
    core::app::ClipScenes clip_scenes;
    core::app::ClipSceneNames scene_names;
    // The scene the matrix shows; 4 or more shows none.
    size_t active_clip_scene = 0;
    std::vector<LayerClipOrigin> clip_origins = std::vector<LayerClipOrigin>(4);
    std::optional<base::LayerIndex> warp_test_card_layer;
    core::app::MappingHistory mapping_history;
    MidiStatus midi_status;
    std::vector<core::app::LiveInputSource> live_sources;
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
    AudioInputStatus audio_input_status = AudioInputStatus::Off;
    OscClockStatus osc_clock_status = OscClockStatus::Off;
    std::string canvas_width_input;
    std::string canvas_height_input;

    std::optional<render::program::LayerFrames> frames_at(size_t layer) const override;
    bool any_layer_has_loading_work() const;
    void toggle_output_freeze();
    void set_output_black_level_pattern(bool on);
};

namespace canvas_runtime {
// Sanitises the size, refits the layers when it changed, and always rewrites
// both canvas texts; returns the applied size.
std::pair<uint32_t, uint32_t> apply_composition_canvas_to_model_and_ui(core::app::AppModel& model,
                                                                       UiState& ui, uint32_t width,
                                                                       uint32_t height);
}  // namespace canvas_runtime

}  // namespace vantrel::ui::shell
