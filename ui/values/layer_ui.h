#pragma once
// What the operator's deck shows about one layer's media: loading work, faults,
// transport readout, live-input status, failure reports, the retained runtime
// frame, the preview still, the frame-hold tracker, the clip fade and the
// mapping editors' selections. The control window's UI state holds one per
// layer, and the layer runtime reads and writes that same record.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_bank.h"
#include "core/app/clip_index.h"
#include "render/program/clip_fade.h"
#include "render/program/frame_sources.h"

namespace vantrel::ui::values {

// Equal bytes, else equal components (so "/m//a.mp4" is "/m/a.mp4").
bool same_media_path(const std::filesystem::path& a, const std::filesystem::path& b);

// What a layer plays: a media file or a live source.
struct DecoderSourceIdentity {
    std::variant<std::filesystem::path, core::app::LiveInputSource> value;
    bool operator==(const DecoderSourceIdentity&) const = default;
};

struct ClipFailure {
    std::optional<core::app::ClipCellRef> cell;
    DecoderSourceIdentity source;
    bool operator==(const ClipFailure&) const = default;
};

// A layer's live-input state as the deck shows it.
struct LiveInputStatus {
    enum class Kind : uint8_t { Connecting, Live, WaitingForSender, Unavailable, Error };
    Kind kind = Kind::Connecting;
    std::string error;  // Error
    bool operator==(const LiveInputStatus&) const = default;
    bool is_terminal() const { return kind == Kind::Unavailable || kind == Kind::Error; }
};

struct LayerVideoStatus {
    std::optional<std::string> fault;
    bool native_hap_renderer_warning = false;
    bool operator==(const LayerVideoStatus&) const = default;
};

struct FrameHoldTracker {
    std::optional<base::Duration> last_pts;
    uint16_t count = 0;
};

// At most one of the four kinds is retained.
struct RetainedRuntimeFrame {
    std::variant<std::monostate, render::program::UiFrameSource, render::program::UiYuvFrameSource,
                 render::program::UiHapFrameSource, render::program::UiGpuFrameSource>
        frame;
    bool empty() const { return frame.index() == 0; }
};

// Identifies an RGBA frame within its kind: same pixels, size and time.
struct RgbaFrameKey {
    uintptr_t pixels = 0;
    size_t byte_len = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    base::Duration pts;
    bool operator==(const RgbaFrameKey&) const = default;
};
RgbaFrameKey video_frame_image_key(const media::video::VideoFrame& frame);

using PreviewKey = std::variant<std::monostate, RgbaFrameKey, render::program::UiYuvFrameKey>;

// A short transport note of a layer. The note of a pending quantized restart
// outlives the layer losing its decoder; any other note goes with it.
struct TransportNote {
    std::string text;
    bool queued_restart = false;

    TransportNote(std::string t, bool restart = false)
        : text(std::move(t)), queued_restart(restart) {}
    TransportNote(const char* t) : text(t) {}
    bool operator==(const TransportNote&) const = default;
    // The note compared with a text compares its text.
    bool operator==(const std::string& t) const { return text == t; }
    bool operator==(const char* t) const { return text == t; }
};

struct RuntimeLayerUi {
    LayerVideoStatus video_status;
    bool loading = false;
    std::string source_label;
    std::optional<std::filesystem::path> loading_path;
    std::optional<TransportNote> transport_note;
    std::optional<LiveInputStatus> live_status;
    std::optional<base::Duration> position;
    std::optional<base::Duration> duration;
    bool live_connect_requested = false;
    bool end_of_clip = false;
    std::optional<ClipFailure> playback_failure;
    std::optional<ClipFailure> open_failure;
    bool paused = false;
    bool fault_latched = false;
    RetainedRuntimeFrame retained;
    std::shared_ptr<const core::app::UiImage> ui_image;
    PreviewKey image_key;
    std::optional<base::Instant> last_frame_refresh_at;
    std::optional<base::Instant> still_recheck_at;
    std::optional<base::Duration> shown_frame_time;
    FrameHoldTracker frame_hold;
    std::optional<render::program::ClipFadeState> clip_fade;
    bool frame_changed = false;
    // The cell whose clip the layer plays, when known (its loaded badge).
    std::optional<core::app::ClipCellRef> loaded_cell;
    // The cell whose media a finished preload holds open for the layer's
    // coming launch (its "Preloaded" badge).
    std::optional<core::app::ClipCellRef> preloaded_cell;
    // Live input: the deck's retry request, and the cell and source of a
    // failed connect (the status itself is above).
    bool live_retry_requested = false;
    std::optional<ClipFailure> live_clip_failure;
    // Mapping-editor selections.
    std::optional<uint8_t> selected_warp_corner;
    std::optional<std::pair<uint32_t, uint32_t>> selected_mesh_point;
    std::optional<uint32_t> selected_mask_point;

    bool has_loading_work() const { return loading || loading_path.has_value(); }
    bool has_frame_source() const { return !retained.empty(); }
    // An error text or the native-HAP-unsupported flag.
    bool is_faulted() const {
        return video_status.fault.has_value() || video_status.native_hap_renderer_warning;
    }

    void start_loading_path(const std::filesystem::path& path);
    // Equal bytes, else equal components.
    bool is_loading_path(const std::filesystem::path& path) const;
    void clear_loading_work();
    void clear_latched() { fault_latched = false; }
    void reset_for_source_change() {
        video_status.fault.reset();
        fault_latched = false;
    }
    void reset_video_status() { video_status = {}; }
    // Retained frames, preview still with its key and times, transport readout.
    void clear_runtime_video_ui_state();
    // The frame row the compositor and a clip fade read.
    render::program::LayerFrames frames() const;
};

struct RuntimeUi {
    std::vector<RuntimeLayerUi> layers;
    // The layer whose Source Preview the control window shows.
    std::optional<base::LayerIndex> retained_runtime_preview_layer;
    // The audio input that feeds the layers' modulation.
    bool audio_present = false;
    float audio_level = 0.0f;
    bool audio_active = false;
    // Clip cells whose loaded badges the installs keep; none leaves badges alone.
    core::app::ClipScenes* scenes = nullptr;

    RuntimeLayerUi* layer(base::LayerIndex i) {
        return i.get() < layers.size() ? &layers[i.get()] : nullptr;
    }
};

}  // namespace vantrel::ui::values
