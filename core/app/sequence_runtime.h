#pragma once
// Runs sequences on their layers: one playhead per layer, moved by wall-clock time
// on each tick, stopped at holds until GO, and turned into sequence-cut and
// sequence-preload triggers in the launch schedule. It also serves the playhead
// clock to the sequence editor and tells the loop when the next tick is due.
//
// Everything it reaches outside its own state (layer flags, the loaded cell, the
// clip bank, the layer model, decoders and the layer media runtime) goes through
// `SequenceHost`, which the control-window state implements.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <variant>

#include "base/error.h"
#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_index.h"
#include "core/app/deck_model.h"
#include "core/app/launch_schedule.h"
#include "core/app/sequence.h"
#include "core/app/tick_need.h"

namespace vantrel::core::app {

// The lead with which the next cut's media is prepared.
inline constexpr base::Duration SEQUENCE_PRELOAD_LEAD = base::Duration::from_millis(1500);

class SequenceHost {
  public:
    virtual ~SequenceHost() = default;

    virtual size_t layer_count() const = 0;
    virtual bool capture_run_active() const = 0;

    // Per-layer control-window state; the flags read false for a layer without one.
    virtual bool has_layer_ui(base::LayerIndex layer) const = 0;
    virtual bool loading(base::LayerIndex layer) const = 0;
    virtual bool paused(base::LayerIndex layer) const = 0;
    virtual void set_paused(base::LayerIndex layer, bool paused) = 0;
    virtual void set_stopped_at_end(base::LayerIndex layer, bool stopped) = 0;
    virtual std::optional<ClipCellRef> loaded_cell(base::LayerIndex layer) const = 0;

    // The clip bank's sequence for a layer in an existing slot (scene < 4, slot < 8;
    // the runtime checks the range before asking).
    virtual SharedSequence sequence_for_layer(ClipCellRef cell, base::LayerIndex layer) const = 0;

    // The layer model.
    virtual const std::filesystem::path* video_path(base::LayerIndex layer) const = 0;
    virtual bool playing(base::LayerIndex layer) const = 0;
    virtual bool decoder_loops(base::LayerIndex layer) const = 0;

    virtual LaunchSchedule& launch_schedule() = 0;
    virtual const LaunchSchedule& launch_schedule() const = 0;

    // Decoders and the layer media runtime.
    virtual bool has_decoder(base::LayerIndex layer) const = 0;
    virtual base::Result<void> pause_decoder(base::LayerIndex layer) = 0;
    virtual base::Result<void> seek_decoder(base::LayerIndex layer, base::Duration position,
                                            bool accurate) = 0;
    virtual void hold_pending_sequence_cut(base::LayerIndex layer, ClipCellRef cell) = 0;
    virtual void sync_standalone_decoder_layer(base::LayerIndex layer) = 0;
    virtual void rebuild_from_runtime() = 0;
};

struct SequencePlayFrom {
    ClipCellRef cell;
    base::Duration at;
    bool operator==(const SequencePlayFrom&) const = default;
};

struct LayerRequests {
    std::optional<SequencePlayFrom> play_from;
    bool stop = false;
    bool restart = false;
    bool operator==(const LayerRequests&) const = default;
};

struct SequenceRequestGo {
    bool operator==(const SequenceRequestGo&) const = default;
};
struct SequenceRequestStop {
    base::LayerIndex layer;
    bool operator==(const SequenceRequestStop&) const = default;
};
struct SequenceRequestRestart {
    base::LayerIndex layer;
    bool operator==(const SequenceRequestRestart&) const = default;
};
struct SequenceRequestPlayFrom {
    base::LayerIndex layer;
    ClipCellRef cell;
    base::Duration at;
    bool operator==(const SequenceRequestPlayFrom&) const = default;
};
using SequenceRequest = std::variant<SequenceRequestGo, SequenceRequestStop, SequenceRequestRestart,
                                     SequenceRequestPlayFrom>;

class SequenceRequests {
  public:
    explicit SequenceRequests(size_t layer_count = 4);

    // A request for a layer without an entry is dropped.
    void push(const SequenceRequest& request);
    bool has_layer_request(base::LayerIndex layer) const;
    bool take_go();
    LayerRequests take_layer(base::LayerIndex layer);
    bool restarts(base::LayerIndex layer) const;
    bool takes_effect_now() const;
    bool steps_every_layer() const;
    bool go() const { return go_; }

  private:
    base::LayerValues<LayerRequests> layers_;
    bool go_ = false;
};

struct LayerPlayback {
    SequencePlayhead playhead;
    base::Instant accounted_at;
    base::Duration pending;
    SharedSequence sequence;  // compared by identity
    ClipCellRef cell;
    bool looping = false;
    bool ended_seen = false;
};

struct PlaybackBindingBound {
    ClipCellRef cell;
    SharedSequence sequence;
};
struct PlaybackBindingLost {};
struct PlaybackBindingUnbound {};
using PlaybackBinding =
    std::variant<PlaybackBindingBound, PlaybackBindingLost, PlaybackBindingUnbound>;

struct SequencePlaybackView {
    ClipCellRef cell;
    PlayheadClock clock;
    bool held = false;
    bool operator==(const SequencePlaybackView&) const = default;
};

// The layer plays the first clip of the sequence and may start its playhead.
bool sequence_can_start(const std::filesystem::path* video_path, bool playing, bool loading,
                        bool paused, const Sequence& sequence);
inline bool sequence_can_start(const LayerModel& layer, bool loading, bool paused,
                               const Sequence& sequence) {
    return sequence_can_start(layer.video_path ? &*layer.video_path : nullptr, layer.playing,
                              loading, paused, sequence);
}
// Whether the queued preload is the one the upcoming cut needs.
bool preload_matches(const PendingLayerTrigger* trigger, const std::optional<SequenceCut>& cut,
                     const LayerPlayback& playback);

class SequenceRuntime {
  public:
    explicit SequenceRuntime(size_t layer_count = 4);

    SequenceRequests& requests_mut() { return requests_; }
    const SequenceRequests& requests() const { return requests_; }
    const LayerPlayback* playback(base::LayerIndex layer) const;

    void collect_elapsed(SequenceHost& host, base::Instant now);
    void apply_sequence_requests(SequenceHost& host, base::Instant now);
    void reconcile_clock_policies(SequenceHost& host);
    void apply_sequence_tick(SequenceHost& host, base::Instant now);
    bool reconcile_clock(SequenceHost& host, base::LayerIndex layer, base::Instant now);

    PlaybackBinding playback_binding(const SequenceHost& host, base::LayerIndex layer,
                                     const LayerPlayback& playback, bool force) const;
    std::optional<TickNeed> next_sequence_deadline(const SequenceHost& host) const;
    std::optional<SequencePlaybackView> playback_view(const SequenceHost& host,
                                                      base::LayerIndex layer) const;

  private:
    bool tick_layer(SequenceHost& host, base::LayerIndex layer, base::Instant now, bool go);
    void finish(SequenceHost& host, base::LayerIndex layer, ClipCellRef cell);
    void queue_cut(SequenceHost& host, base::LayerIndex layer, PendingTriggerKind kind,
                   const SequenceCut& cut, const LayerPlayback& playback, base::Instant now);
    bool force_binding(const SequenceHost& host, base::LayerIndex layer) const;
    std::optional<TickNeed> layer_deadline(const SequenceHost& host, base::LayerIndex layer) const;

    base::LayerValues<std::optional<LayerPlayback>> playbacks_;
    SequenceRequests requests_;
};

// Elapsed time up to `now`, counted only while the playhead runs.
void account_elapsed(LayerPlayback& playback, base::Instant now, bool paused);
// The playback takes another revision of its sequence at its position.
void adopt(LayerPlayback& playback, SharedSequence next);
SharedSequence sequence_at(const SequenceHost& host, ClipCellRef cell, base::LayerIndex layer);

// ---- Sequence editor view state ------------------------------------------------

struct TimelineSelectionNone {
    bool operator==(const TimelineSelectionNone&) const = default;
};
struct TimelineSelectionClip {
    size_t clip = 0;
    bool operator==(const TimelineSelectionClip&) const = default;
};
struct TimelineSelectionHold {
    size_t clip = 0;
    size_t hold = 0;
    bool operator==(const TimelineSelectionHold&) const = default;
};
using TimelineSelection =
    std::variant<TimelineSelectionNone, TimelineSelectionClip, TimelineSelectionHold>;

struct SequenceEditorState {
    std::optional<SlotIndex> open_slot;
    TimelineSelection selection;
    base::Duration cursor;
    std::optional<float> zoom;  // pixels per second; absent = fit
    bool beat_grid = false;
    bool operator==(const SequenceEditorState&) const = default;
};

struct SequenceEditorOpenCell {
    SlotIndex slot;
};
struct SequenceEditorSelect {
    TimelineSelection selection;
};
struct SequenceEditorSetCursor {
    base::Duration position;
};
struct SequenceEditorZoomIn {};
struct SequenceEditorZoomOut {};
struct SequenceEditorFit {};
struct SequenceEditorToggleBeatGrid {};
using SequenceEditorControl =
    std::variant<SequenceEditorOpenCell, SequenceEditorSelect, SequenceEditorSetCursor,
                 SequenceEditorZoomIn, SequenceEditorZoomOut, SequenceEditorFit,
                 SequenceEditorToggleBeatGrid>;

inline constexpr float SEQUENCE_ZOOM_DEFAULT = 20.0f;
inline constexpr float SEQUENCE_ZOOM_MIN = 2.0f;
inline constexpr float SEQUENCE_ZOOM_MAX = 400.0f;

void apply_editor_control(SequenceEditorState& state, const SequenceEditorControl& control);
// Shows the selected layer's loaded cell when it lies in the scene on show.
void open_editor_on_loaded_cell(SequenceEditorState& state, std::optional<ClipCellRef> loaded,
                                SceneIndex active_scene);
// Pixels per second when fitting: width (at least 1) over the total, at least 10 s.
float fit_zoom(float width, base::Duration total);

}  // namespace vantrel::core::app
