#pragma once
// The layer media runtime: per layer, the decoder playing the layer's media and
// the open in flight. Only the main thread touches it. Opens run on
// "decoder-open" workers, which also start the decoder (play, pause, cue seek)
// before handing it over, so the main thread never waits on a pipeline; every
// decoder leaves through a tracked teardown thread.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_index.h"
#include "core/app/deck_model.h"
#include "core/app/sequence.h"
#include "media/video/decoder.h"
#include "render/program/frame_slot.h"
#include "ui/runtime/decoder_opener.h"
#include "ui/runtime/layer_ui.h"
#include "ui/runtime/teardown.h"

namespace vantrel::ui::runtime {

using media::video::VideoDecoder;

// Why a file is opened.
struct MediaOpenKind {
    enum class Kind : uint8_t { Plain, Cued, PreparedReplacement, CpuReopen };
    Kind kind = Kind::Plain;
    core::app::SequenceCue cue;          // Cued
    bool starts_playing = true;          // Cued
    std::filesystem::path source_path;   // PreparedReplacement
    uint64_t failure_id = 0;             // CpuReopen

    static MediaOpenKind plain() { return {}; }
    static MediaOpenKind cued(core::app::SequenceCue cue, bool starts_playing) {
        return {Kind::Cued, cue, starts_playing, {}, 0};
    }
    static MediaOpenKind cpu_reopen(uint64_t failure_id) {
        return {Kind::CpuReopen, {}, true, {}, failure_id};
    }
};

// How a freshly opened decoder is started.
struct DecoderAdmission {
    enum class Kind : uint8_t { Play, PlayThenPause, ResumeAt, AlreadyPositioned };
    Kind kind = Kind::Play;
    base::Duration position;  // ResumeAt
    bool playing = false;     // ResumeAt

    static DecoderAdmission play() { return {}; }
    static DecoderAdmission play_then_pause() { return {Kind::PlayThenPause, {}, false}; }
    static DecoderAdmission resume_at(base::Duration p, bool playing) {
        return {Kind::ResumeAt, p, playing};
    }
    bool operator==(const DecoderAdmission&) const = default;
};

std::optional<core::app::SequenceCue> sequence_cue(const MediaOpenKind& kind);
DecoderAdmission load_admission(const MediaOpenKind& kind);

enum class DecoderLoadOutcome : uint8_t { Installed, Pending };

struct SettleOutcome {
    enum class Kind : uint8_t { Installed, Failed, StillPending };
    Kind kind = Kind::StillPending;
    std::string message;  // Failed
};

// A decoder the open worker has already started as its request asked.
struct OpenedDecoder {
    VideoDecoder decoder;
    bool admitted = false;  // play/pause and the cue seek ran on the worker
};
using OpenResult = std::expected<OpenedDecoder, std::string>;

namespace detail {
struct OpenChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<OpenResult> value;
    bool sender_closed = false;
    bool receiver_alive = true;
};
}  // namespace detail

// The receiving end of one open's single-use channel. Dropping it drops a
// result that arrived unreceived, on the dropping thread (a teardown thread).
class OpenReceiver {
  public:
    explicit OpenReceiver(std::shared_ptr<detail::OpenChannel> ch) : ch_(std::move(ch)) {}
    OpenReceiver(OpenReceiver&&) noexcept = default;
    OpenReceiver& operator=(OpenReceiver&&) noexcept = default;
    ~OpenReceiver();
    enum class Status : uint8_t { Value, Empty, Disconnected };
    // Waits until `deadline` at the latest; a zero wait is a plain try.
    Status receive_until(base::Instant deadline, const std::function<base::Instant()>& clock,
                         std::optional<OpenResult>& out);

  private:
    std::shared_ptr<detail::OpenChannel> ch_;
};

// The worker's guard: it sends exactly once; dropping it closes the channel
// and wakes the update loop, so the loop learns of a worker that threw too.
class DecoderOpenCompletion {
  public:
    DecoderOpenCompletion(std::shared_ptr<detail::OpenChannel> ch, std::function<void()> wake)
        : ch_(std::move(ch)), wake_(std::move(wake)) {}
    DecoderOpenCompletion(const DecoderOpenCompletion&) = delete;
    DecoderOpenCompletion& operator=(const DecoderOpenCompletion&) = delete;
    ~DecoderOpenCompletion();
    void send(OpenResult result);

  private:
    std::shared_ptr<detail::OpenChannel> ch_;
    std::function<void()> wake_;
    bool sent_ = false;
};

struct PendingDecoderOpen {
    std::filesystem::path path;
    MediaOpenKind kind;
    OpenReceiver receiver;
    std::optional<TrackedThread> worker;
    std::optional<core::app::ClipCellRef> origin_cell;
    base::Instant started;
    uint64_t request_id = 0;
};

// The installed decoder's hold on the layer's frame slot.
struct FrameSlotClaim {
    enum class State : uint8_t { None, Claimed, Refused };
    State state = State::None;
    std::optional<render::program::LayerFrameSlot> slot;
};

struct InstalledDecoder {
    VideoDecoder decoder;
    DecoderSourceIdentity source;
    FrameSlotClaim frame_slot;
};

struct LayerRuntimeState {
    std::optional<InstalledDecoder> installed;
    std::optional<PendingDecoderOpen> pending_open;
    std::optional<uint64_t> failed_cpu_reopen_for;
    base::Instant live_tick_at;
};

struct LayerSyncOutcome {
    bool active = false;
    bool has_frame = false;
    bool new_frame = false;
    bool has_position = false;
    bool transport_changed = false;
    bool operator==(const LayerSyncOutcome&) const = default;
};

// Test seams and start-up choices.
struct RuntimeEnvironment {
    std::function<base::Instant()> clock = [] { return base::Instant::now(); };
    ThreadSpawnHook spawn_hook;
    // Called by every finished worker; the process-wide waker by default.
    std::function<void()> wake;
    // The bound on the exit join of teardown threads.
    base::Duration join_bound = TEARDOWN_JOIN_BOUND;
    // How long a direct load waits for its open before it reports Pending.
    base::Duration direct_load_settle_budget = base::Duration::from_millis(5);
    // True once the renderer has reported that it cannot upload BC textures.
    std::function<bool()> native_hap_renderer_unsupported = [] { return false; };
};

inline constexpr base::Duration DIRECT_LOAD_SETTLE_BUDGET = base::Duration::from_millis(5);
inline constexpr base::Duration FRAME_INTERVAL = base::Duration::from_nanos(16'666'666);

bool standalone_path_is_still_image(const std::filesystem::path& path);
bool path_has_quicktime_extension(const std::filesystem::path& path);
inline bool should_open_standalone_decoder_synchronously(const std::filesystem::path& path) {
    return standalone_path_is_still_image(path);
}

class IcedStandaloneRuntime {
  public:
    IcedStandaloneRuntime(size_t layer_count, std::shared_ptr<DecoderOpener> opener,
                          RuntimeEnvironment env = {});
    IcedStandaloneRuntime(const IcedStandaloneRuntime&) = delete;
    IcedStandaloneRuntime& operator=(const IcedStandaloneRuntime&) = delete;
    // Hands every decoder and pending open to teardown threads, then joins them
    // within the join bound.
    ~IcedStandaloneRuntime();

    // The single entry point for playing a file on a layer.
    std::expected<DecoderLoadOutcome, std::string> load_media_for_layer(
        base::LayerIndex layer, const std::filesystem::path& path,
        std::optional<core::app::ClipCellRef> origin_cell, MediaOpenKind kind,
        core::app::AppModel& model, RuntimeUi& ui);
    std::expected<DecoderLoadOutcome, std::string> load_decoder_for_layer_blocking(
        base::LayerIndex layer, const std::filesystem::path& path,
        std::optional<core::app::ClipCellRef> origin_cell, const MediaOpenKind& kind,
        core::app::AppModel& model, RuntimeUi& ui);
    std::expected<uint64_t, std::string> spawn_async_decoder_open_for_layer(
        base::LayerIndex layer, const std::filesystem::path& path, MediaOpenKind kind,
        const core::app::AppModel& model, RuntimeUi& ui);
    void record_pending_decoder_open_origin_cell(base::LayerIndex layer,
                                                 core::app::ClipCellRef cell);
    SettleOutcome try_settle_pending_decoder_open(base::LayerIndex layer, uint64_t request_id,
                                                  core::app::AppModel& model, RuntimeUi& ui,
                                                  base::Duration budget);
    void process_pending_decoder_open_for_layer(base::LayerIndex layer,
                                                core::app::AppModel& model, RuntimeUi& ui);
    // Puts an opened decoder on the layer; on an error the decoder is already
    // on a teardown thread.
    std::expected<void, std::string> install_media_decoder_for_layer(
        base::LayerIndex layer, OpenedDecoder decoder, const std::filesystem::path& path,
        std::optional<core::app::ClipCellRef> origin_cell,
        std::optional<core::app::SequenceCue> cue, DecoderAdmission admission,
        core::app::AppModel& model, RuntimeUi& ui);
    void clear_layer_after_authoritative_decoder_drop(base::LayerIndex layer,
                                                      core::app::AppModel& model, RuntimeUi& ui);
    void claim_frame_slot(base::LayerIndex layer, const render::program::LayerFrameSlot& slot);
    std::optional<render::program::LayerFrameSlot> frame_slot_holder(base::LayerIndex layer) const;
    bool decoder_source_path_matches(base::LayerIndex layer, const std::filesystem::path& path) const;
    std::optional<std::pair<base::Duration, bool>> installed_transport(
        base::LayerIndex layer, const std::filesystem::path& path) const;
    DecoderAdmission installed_transport_admission(base::LayerIndex layer,
                                                   const std::filesystem::path& path) const;
    void ensure_layer_capacity(base::LayerIndex layer);
    void retire_superseded_media_open_for_layer(base::LayerIndex layer);
    // True when an open of the UI layer's loading path is on the way.
    bool owns_loading_path(base::LayerIndex layer, const RuntimeLayerUi& ui) const;

    // Per-cycle sync.
    void sync_all_at(core::app::AppModel& model, RuntimeUi& ui, base::Instant now);
    LayerSyncOutcome sync_layer_at(base::LayerIndex layer, core::app::AppModel& model,
                                   RuntimeUi& ui, base::Instant now);
    LayerSyncOutcome sync_layer_with_preview_policy_at(base::LayerIndex layer,
                                                       core::app::AppModel& model, RuntimeUi& ui,
                                                       base::Instant now, bool preview_layer);
    void reopen_unimportable_gpu_decode_on_cpu(base::LayerIndex layer,
                                               const core::app::AppModel& model, RuntimeUi& ui);

    // Teardown kinds.
    void drop_replaced_decoder_off_thread(VideoDecoder decoder);
    void abandon_pending_decoder_open(std::optional<PendingDecoderOpen> pending);

    const std::vector<LayerRuntimeState>& layers() const { return layers_; }
    LayerRuntimeState* layer_state(base::LayerIndex i) {
        return i.get() < layers_.size() ? &layers_[i.get()] : nullptr;
    }
    const TeardownThreads& teardown_threads() const { return teardowns_; }
    uint64_t next_request_id() const { return next_request_id_; }
    base::Instant now() const { return env_.clock(); }

  private:
    std::expected<void, std::string> install_completed_pending_decoder_open(
        base::LayerIndex layer, OpenedDecoder decoder, const PendingDecoderOpen& pending,
        core::app::AppModel& model, RuntimeUi& ui);
    void note_failed_open(base::LayerIndex layer, const PendingDecoderOpen& pending);
    void hand_worker_to_join_thread(std::optional<TrackedThread> worker);
    void apply_async_decoder_load_failure(base::LayerIndex layer, const PendingDecoderOpen& pending,
                                          const std::string& message, RuntimeUi& ui);
    std::optional<render::program::ClipFadeState> decide_clip_fade(
        base::LayerIndex layer, const std::filesystem::path& path,
        std::optional<core::app::ClipCellRef> origin_cell, float fade_secs,
        const core::app::AppModel& model, const RuntimeUi& ui, base::Instant now) const;
    void update_cell_badges(base::LayerIndex layer, const std::filesystem::path& path,
                            std::optional<core::app::ClipCellRef> origin_cell,
                            DecoderAdmission admission, RuntimeUi& ui);
    bool layer_requires_pixel_publication(base::LayerIndex layer, const core::app::AppModel& model,
                                          const RuntimeUi& ui) const;
    std::string unavailable_message(base::LayerIndex layer, const core::app::AppModel& model,
                                    const RuntimeUi& ui) const;

    std::vector<LayerRuntimeState> layers_;
    std::shared_ptr<DecoderOpener> opener_;
    RuntimeEnvironment env_;
    TeardownThreads teardowns_;
    uint64_t next_request_id_ = 1;
};

}  // namespace vantrel::ui::runtime
