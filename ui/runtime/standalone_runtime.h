#pragma once
// The layer media runtime: per layer, the decoder playing the layer's media and
// the open in flight. Only the main thread touches it. Opens run on
// "decoder-open" workers, which also start the decoder (play, pause, cue seek)
// before handing it over, so the main thread never waits on a pipeline; every
// decoder leaves through a tracked teardown thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/layer_index.h"
#include "base/runtime_options.h"
#include "base/time.h"
#include "core/app/clip_index.h"
#include "core/app/deck_model.h"
#include "core/app/launch_schedule.h"
#include "core/app/live_input.h"
#include "core/app/sequence.h"
#include "media/video/decoder.h"
#include "media/video/open/native_hap_services.h"
#include "render/program/frame_slot.h"
#include "ui/runtime/decoder_opener.h"
#include "ui/runtime/live_backends.h"
#include "ui/runtime/teardown.h"
#include "ui/values/layer_ui.h"

namespace vantrel::ui::runtime {

using media::video::VideoDecoder;

// Why a file is opened.
struct MediaOpenKind {
    enum class Kind : uint8_t { Plain, Cued, PreparedReplacement, CpuReopen };
    Kind kind = Kind::Plain;
    core::app::SequenceCue cue;         // Cued
    bool starts_playing = true;         // Cued, Plain
    std::filesystem::path source_path;  // PreparedReplacement
    uint64_t failure_id = 0;            // CpuReopen

    static MediaOpenKind plain() { return {}; }
    // A layer the model holds paused (a restored show): its first frame shows, its time stands.
    static MediaOpenKind plain_paused() { return {Kind::Plain, {}, false, {}, 0}; }
    static MediaOpenKind cued(core::app::SequenceCue cue, bool starts_playing) {
        return {Kind::Cued, cue, starts_playing, {}, 0};
    }
    static MediaOpenKind prepared_replacement(std::filesystem::path source) {
        return {Kind::PreparedReplacement, {}, true, std::move(source), 0};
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
    // The open ran before the renderer said whether it takes BC textures.
    bool native_hap_support_unknown = false;
};
using OpenResult = std::expected<OpenedDecoder, std::string>;

namespace detail {
template <class R>
struct ResultChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<R> value;
    bool sender_closed = false;
    bool receiver_alive = true;
};
}  // namespace detail

// The receiving end of one worker's single-use channel. Dropping it drops a
// result that arrived unreceived, on the dropping thread (a teardown thread).
template <class R>
class ResultReceiver {
  public:
    explicit ResultReceiver(std::shared_ptr<detail::ResultChannel<R>> ch) : ch_(std::move(ch)) {}
    ResultReceiver(ResultReceiver&&) noexcept = default;
    ResultReceiver& operator=(ResultReceiver&&) noexcept = default;
    ~ResultReceiver() {
        if (!ch_) return;
        std::optional<R> unreceived;
        std::lock_guard lock(ch_->mutex);
        ch_->receiver_alive = false;
        unreceived = std::move(ch_->value);
        ch_->value.reset();
    }
    enum class Status : uint8_t { Value, Empty, Disconnected };
    // Waits until `deadline` at the latest; a zero wait is a plain try.
    Status receive_until(base::Instant deadline, const std::function<base::Instant()>& clock,
                         std::optional<R>& out) {
        std::unique_lock lock(ch_->mutex);
        for (;;) {
            if (ch_->value) {
                out = std::move(ch_->value);
                ch_->value.reset();
                return Status::Value;
            }
            if (ch_->sender_closed) return Status::Disconnected;
            const base::Instant now = clock();
            if (now >= deadline) return Status::Empty;
            const auto left = std::chrono::nanoseconds((deadline - now).as_nanos_u64());
            if (ch_->ready.wait_for(lock, left) == std::cv_status::timeout && !ch_->value &&
                !ch_->sender_closed) {
                return Status::Empty;
            }
        }
    }
    Status try_receive(std::optional<R>& out) {
        return receive_until(
            base::Instant(), [] { return base::Instant(); }, out);
    }

  private:
    std::shared_ptr<detail::ResultChannel<R>> ch_;
};

// The worker's guard: it sends exactly once; dropping it closes the channel
// and wakes the update loop, so the loop learns of a worker that threw too.
template <class R>
class ResultCompletion {
  public:
    ResultCompletion(std::shared_ptr<detail::ResultChannel<R>> ch, std::function<void()> wake)
        : ch_(std::move(ch)), wake_(std::move(wake)) {}
    ResultCompletion(const ResultCompletion&) = delete;
    ResultCompletion& operator=(const ResultCompletion&) = delete;
    ~ResultCompletion() {
        {
            std::lock_guard lock(ch_->mutex);
            ch_->sender_closed = true;
        }
        ch_->ready.notify_all();
        if (wake_) wake_();
    }
    void send(R result) {
        if (sent_) throw std::logic_error("decoder-open completion owns the sender");
        sent_ = true;
        std::optional<R> unwanted;
        {
            std::lock_guard lock(ch_->mutex);
            if (ch_->receiver_alive) {
                ch_->value = std::move(result);
            } else {
                unwanted = std::move(result);
            }
        }
        ch_->ready.notify_all();
        // An abandoned worker's decoder is dropped here, on the worker.
    }

  private:
    std::shared_ptr<detail::ResultChannel<R>> ch_;
    std::function<void()> wake_;
    bool sent_ = false;
};

namespace detail {
using OpenChannel = ResultChannel<OpenResult>;
}
using OpenReceiver = ResultReceiver<OpenResult>;
using DecoderOpenCompletion = ResultCompletion<OpenResult>;

// A prepared (HAP) file being brought to the position and playing state of
// the decoder that plays its source file on the layer.
struct PreparedHandoffStep {
    enum class Kind : uint8_t { Pending, Ready, Failed };
    Kind kind = Kind::Pending;
    std::string message;  // Failed
};

inline constexpr base::Duration PREPARED_HANDOFF_LIMIT = base::Duration::from_secs(3);
inline constexpr base::Duration PREPARED_HANDOFF_TOLERANCE = base::Duration::from_millis(250);

struct PreparedHandoff {
    VideoDecoder decoder;
    base::Instant started;
    // The source clip's loop length, when it loops: a landing that differs
    // from the target by about one loop still counts as on target.
    std::optional<base::Duration> loop_length;

    std::expected<void, std::string> dispatch(base::Duration target, bool playing);
    PreparedHandoffStep step(base::Duration target, bool playing, base::Instant now);
};

struct PendingDecoderOpen {
    std::filesystem::path path;
    MediaOpenKind kind;
    OpenReceiver receiver;
    std::optional<TrackedThread> worker;
    std::optional<core::app::ClipCellRef> origin_cell;
    base::Instant started;
    uint64_t request_id = 0;
    std::optional<PreparedHandoff> handoff;
};

// The installed decoder's hold on the layer's frame slot.
struct FrameSlotClaim {
    enum class State : uint8_t { None, Claimed, Refused };
    State state = State::None;
    std::optional<render::program::LayerFrameSlot> slot;
};

struct InstalledDecoder {
    VideoDecoder decoder;
    values::DecoderSourceIdentity source;
    FrameSlotClaim frame_slot;
    // Opened on a pixel decoder before the renderer's BC support was known:
    // the one decoder the native-HAP upgrade may take over.
    bool opened_before_native_hap_support = false;
};

// A QuickTime open held back until the renderer has said whether it takes
// BC-compressed textures (the file may open on the native HAP decoder).
struct DeferredNativeHapAutoOpen {
    std::filesystem::path path;
    MediaOpenKind kind;
    std::optional<core::app::ClipCellRef> origin_cell;
    // Deferred by a reload: released only while the model still names the path.
    bool from_reload = false;
};

// A file opened, paused and sought ahead of its quantized launch.
struct PendingPreloadDecoderOpen {
    std::filesystem::path path;
    OpenReceiver receiver;
    base::Duration start;
    core::app::ClipCellRef cell;
    std::optional<TrackedThread> worker;
};

struct CompletedPreload {
    std::filesystem::path path;
    std::expected<VideoDecoder, std::string> result;
    base::Duration start;
    core::app::ClipCellRef cell;
};

struct PendingLiveConnect {
    std::optional<core::app::ClipCellRef> origin_cell;
    ResultReceiver<LiveConnectResult> receiver;
    core::app::LiveInputSource source;
    base::Instant started;
    uint64_t request_id = 0;
    std::optional<TrackedThread> worker;
};

struct LayerRuntimeState {
    std::optional<InstalledDecoder> installed;
    std::optional<PendingDecoderOpen> pending_open;
    std::optional<uint64_t> failed_cpu_reopen_for;
    base::Instant live_tick_at;
    std::optional<DeferredNativeHapAutoOpen> deferred_native_hap_open;
    std::optional<PendingPreloadDecoderOpen> pending_preload;
    std::optional<CompletedPreload> completed_preload;
    std::optional<PendingLiveConnect> pending_live_connect;
    // The live source this layer last started connecting or installed.
    std::optional<core::app::LiveInputSource> live_source;
};

// The per-layer input of the preload pool: what a quantized launch will play.
struct PreloadTrigger {
    std::filesystem::path path;
    base::Duration start;
    core::app::ClipCellRef cell;
};
// The pool's view of a pending launch: media content only, at its cue start.
std::optional<PreloadTrigger> preload_trigger_of(const core::app::PendingLayerTrigger& trigger);

// The prepared version of a cell's media, put in use while it may be playing.
struct PreparedCellReplacement {
    core::app::ClipCellRef cell;
    // The layer whose cell content is replaced; none for a shared cell.
    std::optional<base::LayerIndex> layer;
    std::filesystem::path source_path;
    std::filesystem::path prepared_path;
    bool applies_to_layer(base::LayerIndex l) const { return !layer || *layer == l; }
};

// A layer showing a source that now has a verified prepared file: moved to it
// at the same position. `cell` is the repointed cell it was loaded from.
struct PreparedLayerSwitch {
    std::optional<core::app::ClipCellRef> cell;
    std::filesystem::path source_path;
    std::filesystem::path prepared_path;
    base::LayerIndex layer;
};

enum class ReloadSettlePolicy : uint8_t { SettleInParallel, SpawnOnly };
inline constexpr base::Duration RELOAD_SETTLE_BUDGET = base::Duration::from_millis(150);

// What a layer's live input asks of the shell's tick scheduling.
struct LiveInputTickSchedule {
    enum class Kind : uint8_t { Idle, Polling, WakeAt };
    Kind kind = Kind::Idle;
    base::Instant at;  // WakeAt
    bool operator==(const LiveInputTickSchedule&) const = default;
};
inline constexpr base::Duration LIVE_RETRY_INTERVAL = base::Duration::from_secs(2);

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
    // The native-HAP mode, and the renderer's BC-upload support: 0 not known
    // yet, 1 unsupported, 2 supported.
    std::function<base::NativeHapMode()> native_hap_mode = [] { return base::native_hap_mode(); };
    std::function<uint8_t()> native_hap_renderer_support = [] {
        return media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT.load(
            std::memory_order_acquire);
    };
    // Whether a file can be read at all, and whether the runtime plays it.
    std::function<bool(const std::filesystem::path&)> media_exists =
        [](const std::filesystem::path& p) {
            std::error_code ec;
            return std::filesystem::exists(p, ec) && !ec;
        };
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
        core::app::AppModel& model, values::RuntimeUi& ui);
    std::expected<uint64_t, std::string> spawn_async_decoder_open_for_layer(
        base::LayerIndex layer, const std::filesystem::path& path, MediaOpenKind kind,
        const core::app::AppModel& model, values::RuntimeUi& ui);
    void record_pending_decoder_open_origin_cell(base::LayerIndex layer,
                                                 core::app::ClipCellRef cell);
    SettleOutcome try_settle_pending_decoder_open(base::LayerIndex layer, uint64_t request_id,
                                                  core::app::AppModel& model, values::RuntimeUi& ui,
                                                  base::Duration budget);
    void process_pending_decoder_open_for_layer(base::LayerIndex layer, core::app::AppModel& model,
                                                values::RuntimeUi& ui);
    // Puts an opened decoder on the layer; on an error the decoder is already
    // on a teardown thread.
    std::expected<void, std::string> install_media_decoder_for_layer(
        base::LayerIndex layer, OpenedDecoder decoder, const std::filesystem::path& path,
        std::optional<core::app::ClipCellRef> origin_cell,
        std::optional<core::app::SequenceCue> cue, DecoderAdmission admission,
        core::app::AppModel& model, values::RuntimeUi& ui);
    void clear_layer_after_authoritative_decoder_drop(base::LayerIndex layer,
                                                      core::app::AppModel& model,
                                                      values::RuntimeUi& ui);
    void claim_frame_slot(base::LayerIndex layer, const render::program::LayerFrameSlot& slot);
    std::optional<render::program::LayerFrameSlot> frame_slot_holder(base::LayerIndex layer) const;
    bool decoder_source_path_matches(base::LayerIndex layer,
                                     const std::filesystem::path& path) const;
    std::optional<std::pair<base::Duration, bool>> installed_transport(
        base::LayerIndex layer, const std::filesystem::path& path) const;
    DecoderAdmission installed_transport_admission(base::LayerIndex layer,
                                                   const std::filesystem::path& path) const;
    void ensure_layer_capacity(base::LayerIndex layer);
    void retire_superseded_media_open_for_layer(base::LayerIndex layer);
    // True when an open of the UI layer's loading path is on the way.
    bool owns_loading_path(base::LayerIndex layer, const values::RuntimeLayerUi& ui) const;

    // Per-cycle sync.
    void sync_all_at(core::app::AppModel& model, values::RuntimeUi& ui, base::Instant now);
    LayerSyncOutcome sync_layer_at(base::LayerIndex layer, core::app::AppModel& model,
                                   values::RuntimeUi& ui, base::Instant now);
    LayerSyncOutcome sync_layer_with_preview_policy_at(base::LayerIndex layer,
                                                       core::app::AppModel& model,
                                                       values::RuntimeUi& ui, base::Instant now,
                                                       bool preview_layer);
    void reopen_unimportable_gpu_decode_on_cpu(base::LayerIndex layer,
                                               const core::app::AppModel& model,
                                               values::RuntimeUi& ui);

    // Preloads ahead of quantized launches, and the native-HAP deferral.
    // One entry per layer (an absent entry: no pending launch).
    void sync_preload_pool_with_pending_layer_triggers(
        const std::vector<std::optional<PreloadTrigger>>& triggers);
    void sync_preload_pool_with_pending_layer_triggers(const core::app::LaunchSchedule& schedule,
                                                       size_t layer_count);
    void drain_preload_decoder_opens();
    std::optional<VideoDecoder> take_ready_preloaded_decoder_for_layer(
        base::LayerIndex layer, const std::filesystem::path& path, base::Duration start);
    void discard_preload_for_layer(base::LayerIndex layer);
    // The cell of the layer's finished preload that holds an open decoder.
    std::optional<core::app::ClipCellRef> ready_preload_cell(base::LayerIndex layer) const;
    // Each UI layer's `preloaded_cell` from the preloads; true when one changed.
    bool publish_ready_preloads(values::RuntimeUi& ui) const;
    bool should_defer_auto_native_hap_open_until_renderer_support(
        const std::filesystem::path& path) const;
    void defer_auto_native_hap_open_for_layer(base::LayerIndex layer,
                                              const std::filesystem::path& path, MediaOpenKind kind,
                                              values::RuntimeUi& ui, bool from_reload);
    // Spawns or drops every deferred open once the renderer's support is known.
    void process_deferred_native_hap_auto_opens(const core::app::AppModel& model,
                                                values::RuntimeUi& ui);
    // Once per runtime, when the renderer's support is known and nothing is
    // loading: every layer still playing a QuickTime file on the pixel decoder
    // it was opened on before then is handed over to a fresh open of the same
    // file, which replaces it only once it shows the same position and state.
    void upgrade_native_hap_fallback_decoders(const core::app::AppModel& model,
                                              values::RuntimeUi& ui);
    bool native_hap_upgrade_done() const { return native_hap_upgrade_done_; }

    // Switching playing layers to the prepared version of their clip.
    void reconcile_prepared_cell_replacements(
        const std::vector<PreparedCellReplacement>& replacements, const core::app::AppModel& model,
        values::RuntimeUi& ui);
    // The layer plays the source and nothing else is on its way to it.
    bool can_switch_to_prepared(base::LayerIndex layer, const std::filesystem::path& source,
                                const std::filesystem::path& prepared) const;
    // Skipped quietly when the layer can no longer switch; a failed open
    // leaves it playing the source.
    void switch_layer_to_prepared(const PreparedLayerSwitch& change,
                                  const core::app::AppModel& model, values::RuntimeUi& ui);
    std::expected<PreparedHandoff, std::string> begin_prepared_handoff(
        base::LayerIndex layer, VideoDecoder prepared, const PendingDecoderOpen& pending,
        const core::app::AppModel& model);
    void advance_prepared_handoff(base::LayerIndex layer, core::app::AppModel& model,
                                  values::RuntimeUi& ui, base::Instant now);

    // Bringing every layer in line with a whole new model.
    void reload_from_runtime_paths_with_settle_policy(core::app::AppModel& model,
                                                      values::RuntimeUi& ui,
                                                      ReloadSettlePolicy policy);
    std::optional<values::DecoderSourceIdentity> layer_intended_source_identity(
        const core::app::AppModel& model, base::LayerIndex layer) const;
    std::vector<std::pair<base::LayerIndex, uint64_t>> spawn_async_decoder_opens_for_targets(
        const std::vector<std::pair<base::LayerIndex, std::filesystem::path>>& targets,
        const core::app::AppModel& model, values::RuntimeUi& ui);
    void reload_layer_paths_spawn_only(
        const std::vector<std::pair<base::LayerIndex, std::filesystem::path>>& targets,
        const core::app::AppModel& model, values::RuntimeUi& ui);
    void reload_layer_paths_in_parallel(
        const std::vector<std::pair<base::LayerIndex, std::filesystem::path>>& targets,
        core::app::AppModel& model, values::RuntimeUi& ui);

    // Live inputs.
    void set_live_backend_factory(LiveBackendFactory factory) {
        live_factory_ = std::move(factory);
    }
    // Every kind's connects go through these; their orphaned start-up workers
    // are joined when the runtime is dropped.
    void set_live_connectors(LiveKindConnectors kinds) {
        live_factory_ = live_backend_factory(kinds);
        live_connectors_ = std::move(kinds);
    }
    void reconcile_live_status_and_connect(base::LayerIndex layer, core::app::AppModel& model,
                                           values::RuntimeUi& ui, base::Instant now);
    void process_pending_live_connect_for_layer(base::LayerIndex layer, core::app::AppModel& model,
                                                values::RuntimeUi& ui);
    std::expected<void, std::string> try_install_live_backend_for_layer(
        base::LayerIndex layer, const core::app::LiveInputSource& source, VideoDecoder backend,
        core::app::AppModel& model, values::RuntimeUi& ui);
    void apply_live_connect_failure(base::LayerIndex layer, uint64_t request_id,
                                    const core::app::LiveInputSource& source,
                                    std::optional<core::app::ClipCellRef> origin_cell,
                                    const LiveConnectError& error, values::RuntimeUi& ui);
    void abandon_pending_live_connect(std::optional<PendingLiveConnect> pending);
    LiveInputTickSchedule live_input_tick_schedule(base::LayerIndex layer,
                                                   const core::app::LiveInputSource* wished,
                                                   const values::RuntimeLayerUi* ui) const;
    void restore_preserved_live_badge_for_layer(const core::app::AppModel& model,
                                                base::LayerIndex layer, values::RuntimeUi& ui);
    uint64_t next_live_request_id() const { return next_live_request_id_; }

    // Teardown kinds.
    void drop_replaced_decoder_off_thread(VideoDecoder decoder);
    void abandon_pending_decoder_open(std::optional<PendingDecoderOpen> pending);
    void abandon_pending_preload_decoder_open(std::optional<PendingPreloadDecoderOpen> pending);

    const std::vector<LayerRuntimeState>& layers() const { return layers_; }
    LayerRuntimeState* layer_state(base::LayerIndex i) {
        return i.get() < layers_.size() ? &layers_[i.get()] : nullptr;
    }
    const TeardownThreads& teardown_threads() const { return teardowns_; }
    uint64_t next_request_id() const { return next_request_id_; }
    base::Instant now() const { return env_.clock(); }

  private:
    struct CompletedOpenInstall {
        std::optional<std::string> failure;
        std::optional<PreparedHandoff> handoff;  // a hand-off began instead
    };
    CompletedOpenInstall install_completed_pending_decoder_open(base::LayerIndex layer,
                                                                OpenedDecoder decoder,
                                                                const PendingDecoderOpen& pending,
                                                                core::app::AppModel& model,
                                                                values::RuntimeUi& ui);
    std::expected<void, std::string> finish_pending_decoder_open(
        base::LayerIndex layer, OpenedDecoder decoder, const PendingDecoderOpen& pending,
        DecoderAdmission admission, core::app::AppModel& model, values::RuntimeUi& ui);
    void spawn_preload(base::LayerIndex layer, const PreloadTrigger& trigger);
    void spawn_live_connect_for_layer(base::LayerIndex layer,
                                      const core::app::LiveInputSource& source,
                                      values::RuntimeUi& ui, base::Instant now);
    void cancel_media_open_for_live_intent(base::LayerIndex layer, values::RuntimeUi& ui);
    void drop_installed_off_thread(base::LayerIndex layer);
    void confirm_live_origin_cell_badge(values::RuntimeUi& ui, base::LayerIndex layer,
                                        const core::app::LiveInputSource& source);
    void remove_layers_beyond(size_t count);
    void note_failed_open(base::LayerIndex layer, const PendingDecoderOpen& pending);
    void keep_finishing_worker(std::optional<TrackedThread> worker);
    void apply_async_decoder_load_failure(base::LayerIndex layer, const PendingDecoderOpen& pending,
                                          const std::string& message,
                                          const core::app::AppModel& model, values::RuntimeUi& ui);
    std::optional<render::program::ClipFadeState> decide_clip_fade(
        base::LayerIndex layer, const std::filesystem::path& path,
        std::optional<core::app::ClipCellRef> origin_cell, float fade_secs,
        const core::app::AppModel& model, const values::RuntimeUi& ui, base::Instant now) const;
    void update_cell_badges(base::LayerIndex layer, const std::filesystem::path& path,
                            std::optional<core::app::ClipCellRef> origin_cell,
                            DecoderAdmission admission, values::RuntimeUi& ui);
    bool layer_requires_pixel_publication(base::LayerIndex layer, const core::app::AppModel& model,
                                          const values::RuntimeUi& ui) const;
    std::string unavailable_message(base::LayerIndex layer, const core::app::AppModel& model,
                                    const values::RuntimeUi& ui) const;

    std::vector<LayerRuntimeState> layers_;
    std::shared_ptr<DecoderOpener> opener_;
    RuntimeEnvironment env_;
    TeardownThreads teardowns_;
    uint64_t next_request_id_ = 1;
    uint64_t next_live_request_id_ = 1;
    bool native_hap_upgrade_done_ = false;
    LiveBackendFactory live_factory_ = default_live_backend_factory();
    LiveKindConnectors live_connectors_;
};

bool standalone_supports_media(const std::filesystem::path& path);

}  // namespace vantrel::ui::runtime
