#pragma once
// The per-layer part of the control window's UI state that the layer runtime
// reads and writes: loading work, faults, transport readout, the retained
// runtime frame, the preview still, the frame-hold tracker and the clip fade.
// The control window's own layer state holds one of these per layer.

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

namespace vantrel::ui::runtime {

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

struct RuntimeLayerUi {
    std::string source_text;
    bool loading = false;
    std::optional<std::filesystem::path> loading_path;
    LayerVideoStatus video_status;
    bool fault_latched = false;
    std::optional<ClipFailure> decoder_clip_failure;
    std::optional<base::Duration> position;
    std::optional<base::Duration> duration;
    bool clip_ended = false;
    bool operator_hold = false;
    std::optional<std::string> transport_status;
    RetainedRuntimeFrame retained;
    std::shared_ptr<const core::app::UiImage> preview_still;
    PreviewKey preview_key;
    std::optional<base::Instant> last_still_at;
    std::optional<base::Instant> still_recheck_at;
    std::optional<base::Duration> last_frame_pts;
    FrameHoldTracker frame_hold;
    std::optional<render::program::ClipFadeState> clip_fade;
    bool preview_dirty = false;
    // The cell whose clip the layer plays, when known (its loaded badge).
    std::optional<core::app::ClipCellRef> loaded_cell;
    // Live input: the status (none until a connect answered), the deck's
    // retry request, and the cell and source of a failed connect.
    std::optional<LiveInputStatus> live_status;
    bool live_retry_requested = false;
    std::optional<ClipFailure> live_clip_failure;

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

}  // namespace vantrel::ui::runtime
