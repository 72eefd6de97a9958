// The per-cycle sync of every layer with its decoder: settle worker results,
// poll each installed decoder once, and copy what it reports into the model and
// the layer's UI state. Nothing here blocks; the same-frame path allocates nothing.

#include <array>

#include "base/log.h"
#include "base/overloaded.h"
#include "base/perf/native_hap_benchmark.h"
#include "base/perf/native_hap_slots.h"
#include "base/perf/perf.h"
#include "core/app/layer_geometry.h"
#include "media/video/pacing.h"
#include "render/program/image_scaling.h"
#include "render/program/modulation.h"
#include "ui/runtime/frame_pacing.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime {

namespace {

constexpr std::string_view LOG = "runtime";
using base::LayerIndex;
using core::app::AppModel;
namespace program = render::program;
namespace video = media::video;

// Per-layer metric keys: fixed strings for layers 1 to 4.
struct LayerKeys {
    // Views of string literals, so recording an event builds no string. The macro below fills the
    // fields by position: a field added or moved here must be added or moved there too, or values
    // are recorded under the wrong name.
    std::string_view total, poll, transport_changed, no_frame, debug_only, frame, same_frame,
        unique_frame, preview_scale, hold_over_2, hold_over_3, hold_over_5, drift_over_50,
        drift_over_100, drift_over_250;
};
// Joins the layer number into each literal at compile time: n = 2 gives
// "runtime_sync.layer.2.total" for the first field.
#define VANTREL_LAYER_KEYS(n)                                                                    \
    LayerKeys {                                                                                  \
        "runtime_sync.layer." #n ".total", "runtime_sync.layer." #n ".poll",                     \
            "runtime_sync.layer." #n ".transport_changed", "runtime_sync.layer." #n ".no_frame", \
            "runtime_sync.layer." #n ".debug_only", "runtime_sync.layer." #n ".frame",           \
            "runtime_sync.layer." #n ".same_frame", "runtime_sync.layer." #n ".unique_frame",    \
            "runtime_sync.layer." #n ".preview_scale", "frame_pacing.layer." #n ".hold.over_2",  \
            "frame_pacing.layer." #n ".hold.over_3", "frame_pacing.layer." #n ".hold.over_5",    \
            "frame_pacing.layer." #n ".drift.over_50ms",                                         \
            "frame_pacing.layer." #n ".drift.over_100ms",                                        \
            "frame_pacing.layer." #n ".drift.over_250ms"                                         \
    }
// Index 0 holds the keys of layer 1, since the names count from 1 and LayerIndex from 0.
constexpr std::array<LayerKeys, 4> LAYER_KEYS = {VANTREL_LAYER_KEYS(1), VANTREL_LAYER_KEYS(2),
                                                 VANTREL_LAYER_KEYS(3), VANTREL_LAYER_KEYS(4)};
#undef VANTREL_LAYER_KEYS

// Null for a layer past the fourth. Such a layer is still synced; it just has no metrics of its
// own, and callers must allow for the null.
const LayerKeys* keys_for(LayerIndex layer) {
    return layer.get() < LAYER_KEYS.size() ? &LAYER_KEYS[layer.get()] : nullptr;
}

// Takes the field as a member pointer, so a call site names the metric without first checking
// whether the layer has keys.
void record(const LayerKeys* keys, std::string_view LayerKeys::*which) {
    if (keys) base::perf::record_event(keys->*which);
}

// Peak opacity must be above this to count as visible, so a rounding remainder near zero does not
// keep pixels being published.
constexpr float OPACITY_EPSILON = 1.1920929e-7f;
constexpr base::Duration STILL_MIN_INTERVAL = base::Duration::from_millis(33);
constexpr base::Duration LIVE_STILL_INTERVAL = base::Duration::from_secs(2);

// Identifies a retained frame by buffer address, size, dimensions and pts, without reading pixels.
// It has to be built from the same fields as the key of an incoming frame, because the two are
// compared to decide whether a frame is new.
values::RgbaFrameKey key_of(const program::UiFrameSource& f) {
    return {reinterpret_cast<uintptr_t>(f.pixels.data()), f.pixels.size(), f.width, f.height,
            f.pts};
}

// Drops the preview still together with the key and times that describe it, so the next capture
// starts as if none had been made. The retained frame that the renderer draws is left alone.
void release_retained_preview_image(values::RuntimeLayerUi& u) {
    u.ui_image.reset();
    u.image_key = {};
    u.last_frame_refresh_at.reset();
    u.still_recheck_at.reset();
    u.frame_changed = true;
}

// The file rule: size changes refresh at once, other changes at most every 33 ms.
bool should_refresh_standalone_preview(const values::RuntimeLayerUi& u, uint32_t width,
                                       uint32_t height, const values::PreviewKey& key,
                                       base::Instant now) {
    // Index 0 is the empty key that a reset leaves behind, so a still without a known source frame
    // counts as missing.
    if (!u.ui_image || u.image_key.index() == 0) return true;
    if (u.ui_image->width != width || u.ui_image->height != height) return true;
    if (u.image_key == key) return false;
    // Measured from the last time the still was made or dropped: 20 ms after it a changed frame is
    // held back, at 33 ms it passes.
    return !u.last_frame_refresh_at || now - *u.last_frame_refresh_at >= STILL_MIN_INTERVAL;
}

// Decides whether a live layer's still is captured from this frame. A missing still or a different
// key captures and sets the recheck time two seconds ahead; with the same key only the age of the
// last refresh counts. The caller records the refresh time after the capture, not this function.
bool live_still_capture(values::RuntimeLayerUi& u, const values::PreviewKey& key,
                        base::Instant now) {
    if (!u.ui_image || !(u.image_key == key)) {
        u.still_recheck_at = now + LIVE_STILL_INTERVAL;
        return true;
    }
    if (!u.last_frame_refresh_at || (now - *u.last_frame_refresh_at).as_secs() > 1) return true;
    if (u.still_recheck_at && now > *u.still_recheck_at) u.still_recheck_at.reset();
    return false;
}

// The shown frame against the transport position of the same poll.
void record_visible_lag(const video::VideoDecoderSnapshot& snap, base::Duration pacing,
                        const LayerKeys* keys) {
    if (!snap.debug) return;
    // Only a looping clip hands over its duration, the length at which its position wraps to the
    // start. Without it, a frame from the end shown just after the wrap could not be told from one
    // that is nearly a whole clip away.
    const auto loop = snap.debug->looping ? snap.debug->duration : std::nullopt;
    const auto lag = video::pacing::transport_lag(snap.debug->position, pacing, loop);
    // A sample counts in one bucket at most, so the over_50 count does not include the samples
    // counted in over_100 or over_250.
    switch (classify_visible_lag(lag)) {
        case VisibleLag::Over250ms:
            record(keys, &LayerKeys::drift_over_250);
            break;
        case VisibleLag::Over100ms:
            record(keys, &LayerKeys::drift_over_100);
            break;
        case VisibleLag::Over50ms:
            record(keys, &LayerKeys::drift_over_50);
            break;
        case VisibleLag::Under50ms:
            break;
    }
}

// Counts the polls in a row that showed the same pts and records the length when the pts changes.
// Three polls at one pts followed by a new one record hold_over_3 and start again at 1. A hold
// that is still running has not been recorded yet.
void advance_frame_hold(values::RuntimeLayerUi& u, base::Duration pts, const LayerKeys* keys) {
    auto& hold = u.frame_hold;
    if (!hold.last_pts) {
        hold.count = 1;
    } else if (*hold.last_pts == pts) {
        // Stops at the maximum instead of wrapping to 0, which would make a very long hold look
        // like a short one.
        if (hold.count != UINT16_MAX) ++hold.count;
    } else {
        // Tested from the longest down so that one hold gives one event: five or more, then three
        // or four, then exactly two. A frame seen by a single poll records nothing.
        if (hold.count >= 5)
            record(keys, &LayerKeys::hold_over_5);
        else if (hold.count >= 3)
            record(keys, &LayerKeys::hold_over_3);
        else if (hold.count == 2)
            record(keys, &LayerKeys::hold_over_2);
        hold.count = 1;
    }
    hold.last_pts = pts;
}

}  // namespace

// Tells whether a layer's pixels are needed this cycle. The previewed layer needs them even at
// zero opacity, so that test comes first; another layer needs them only when its modulation can
// lift it above the epsilon.
bool IcedStandaloneRuntime::layer_requires_pixel_publication(LayerIndex layer,
                                                             const AppModel& model,
                                                             const values::RuntimeUi& ui) const {
    if (!layer.is_within(model.layers.size())) return false;
    if (ui.retained_runtime_preview_layer == layer) return true;
    return program::LayerModulation::of(model, layer, ui.audio_present, ui.audio_level,
                                        ui.audio_active)
               .peak_opacity() > OPACITY_EPSILON;
}

// Runs one cycle in a fixed order: loading marks without an owner are cleared, finished opens
// settle on all layers, deferred opens and upgrades get their turn, and only then is each layer
// synced. All layers share the same now, so their time rules agree within the cycle.
void IcedStandaloneRuntime::sync_all_at(AppModel& model, values::RuntimeUi& ui, base::Instant now) {
    for (size_t i = 0; i < ui.layers.size(); ++i) {
        values::RuntimeLayerUi& u = ui.layers[i];
        // A loading mark that no open of the runtime stands behind would otherwise stay on the
        // layer, since no result would arrive to clear it.
        if ((u.loading || u.loading_path) && !owns_loading_path(LayerIndex(i), u)) {
            u.clear_loading_work();
        }
    }
    for (size_t i = 0; i < layers_.size(); ++i) {
        process_pending_decoder_open_for_layer(LayerIndex(i), model, ui);
    }
    process_deferred_native_hap_auto_opens(model, ui);
    upgrade_native_hap_fallback_decoders(model, ui);
    uint64_t active = 0, fresh = 0, same = 0, transport = 0;
    // Read once for the loop, so the clock is not touched per layer when metrics are off.
    const bool timed = base::perf::enabled();
    for (size_t i = 0; i < layers_.size(); ++i) {
        const LayerIndex layer(i);
        const std::optional<base::Instant> started =
            timed ? std::optional(base::Instant::now()) : std::nullopt;
        const LayerSyncOutcome o = sync_layer_at(layer, model, ui, now);
        if (started) {
            if (const LayerKeys* k = keys_for(layer))
                base::perf::record_duration(k->total, started->elapsed());
        }
        active += o.active;
        fresh += o.new_frame;
        // Together, fresh and same make up the layers that delivered a frame; a layer without a
        // payload adds to neither.
        same += o.has_frame && !o.new_frame;
        transport += o.transport_changed;
    }
    // Zero totals are left out, so an idle cycle records none of these events.
    if (active) base::perf::record_event_count("runtime_sync.poll_all.layers_active", active);
    if (fresh) base::perf::record_event_count("runtime_sync.poll_all.layers_with_new_frame", fresh);
    if (same) base::perf::record_event_count("runtime_sync.poll_all.layers_with_same_frame", same);
    if (transport) {
        base::perf::record_event_count("runtime_sync.poll_all.layers_with_transport_change",
                                       transport);
    }
}

LayerSyncOutcome IcedStandaloneRuntime::sync_layer_at(LayerIndex layer, AppModel& model,
                                                      values::RuntimeUi& ui, base::Instant now) {
    if (layer.get() >= layers_.size()) return {};
    // The settling steps come first because they can change which decoder is installed. Opens are
    // looked at again here although sync_all_at has just done so, which picks up a result that
    // arrived in between and also serves callers that sync a single layer.
    process_pending_live_connect_for_layer(layer, model, ui);
    process_pending_decoder_open_for_layer(layer, model, ui);
    reopen_unimportable_gpu_decode_on_cpu(layer, model, ui);
    reconcile_live_status_and_connect(layer, model, ui, now);
    // Worked out and handed to the decoder before the poll, so that poll already follows this
    // cycle's visibility and preview choice.
    const bool publish = layer_requires_pixel_publication(layer, model, ui);
    if (auto& installed = layers_[layer.get()].installed)
        installed->decoder.set_publish_pixels(publish);
    const bool preview = ui.retained_runtime_preview_layer == layer;
    return sync_layer_with_preview_policy_at(layer, model, ui, now, preview);
}

// Starts a CPU decode of the same file when the renderer cannot import the frames of the installed
// decoder. The installed decoder stays in place meanwhile, and the result settles like that of any
// other open.
void IcedStandaloneRuntime::reopen_unimportable_gpu_decode_on_cpu(LayerIndex layer,
                                                                  const AppModel& model,
                                                                  values::RuntimeUi& ui) {
    auto* s = layer_state(layer);
    // An open that is already pending or deferred will decide the layer's decoder, so a reopen
    // must not compete with it.
    if (!s || s->pending_open || s->deferred_native_hap_open || !s->installed) return;
    // Only a source given as a file path can be reopened this way; for other kinds the function
    // ends here.
    const auto* media = std::get_if<std::filesystem::path>(&s->installed->source.value);
    if (!media) return;
    auto failure = s->installed->decoder.gpu_import_failure();
    // A failure whose reopen has already failed is not tried again. After a failed reopen for id
    // 7, further cycles stop here until the decoder reports another id, such as 8.
    if (!failure || s->failed_cpu_reopen_for == failure->source_id) return;
    // A copy, because media points into the installed source and the open that follows works on
    // the same layer state.
    const std::filesystem::path p = *media;
    VLOG_WARN(LOG,
              "Layer {} reopening {} on CPU decode: the renderer could not import its "
              "GPU-resident frames ({})",
              layer.display_number(), p.string(), failure->message);
    base::perf::record_event("runtime.gpu_resident_decode.cpu_reopen");
    if (!spawn_async_decoder_open_for_layer(layer, p, MediaOpenKind::cpu_reopen(failure->source_id),
                                            model, ui)) {
        // The state is looked up again after the call instead of trusting the earlier pointer.
        // Storing the id stops the next cycle from repeating an open that could not even start.
        s = layer_state(layer);
        s->failed_cpu_reopen_for = failure->source_id;
    }
}

// Polls the layer's decoder and spreads that one snapshot over the model, the transport state, the
// retained frame, the preview still and the clip fade. Without a decoder it puts the layer into
// its empty state instead. The old playing flag, position and duration are saved before they are
// overwritten, because the clip end and transport change are found by comparing them.
LayerSyncOutcome IcedStandaloneRuntime::sync_layer_with_preview_policy_at(LayerIndex layer,
                                                                          AppModel& model,
                                                                          values::RuntimeUi& ui,
                                                                          base::Instant now,
                                                                          bool preview_layer) {
    if (layer.get() >= layers_.size()) return {};
    const bool publish = layer_requires_pixel_publication(layer, model, ui);
    core::app::LayerModel* m = model.layer(layer);
    values::RuntimeLayerUi* u = ui.layer(layer);
    auto& installed = layers_[layer.get()].installed;
    if (!installed) {
        // While an open is under way the layer is waiting, not empty: clearing it here would wipe
        // the loading mark that the result is matched against.
        if (u && owns_loading_path(layer, *u)) return {};
        if (m) {
            m->playing = false;
            // The dimensions go before the corners are refreshed, so the corners no longer follow
            // the clip that has gone.
            m->source_dimensions.reset();
            core::app::model::refresh_layer_corners(*m, model.composition_canvas.width,
                                                    model.composition_canvas.height);
        }
        if (u) {
            std::optional<values::TransportNote> kept;
            // The note of a queued restart outlives the loss of the decoder. It is moved out
            // before the clears and put back after them; other notes go with the rest.
            if (u->transport_note && u->transport_note->queued_restart)
                kept = std::move(u->transport_note);
            u->clear_loading_work();
            u->clear_runtime_video_ui_state();
            u->transport_note = std::move(kept);
        }
        return {};
    }
    // A decoder without a matching model or UI layer has nowhere to report to, so it is not
    // polled.
    if (!m || !u) return {true};
    const LayerKeys* keys = keys_for(layer);
    VideoDecoder& decoder = installed->decoder;
    const bool live = m->is_live();
    // A live layer keeps a still only while it is previewed. The frame retained for drawing is not
    // touched.
    if (!preview_layer && live) release_retained_preview_image(*u);
    // Pushed each cycle ahead of the poll, so a changed loop setting reaches the decoder before it
    // reports on its transport again.
    decoder.set_loop_enabled(m->decoder_loops());

    const std::optional<base::Instant> poll_start =
        base::perf::enabled() ? std::optional(base::Instant::now()) : std::nullopt;
    // The only poll of the cycle. All that follows reads this snapshot, so position, frame and
    // playing state belong to the same moment.
    video::VideoDecoderSnapshot snap = decoder.poll_paced(now);
    if (poll_start && keys) base::perf::record_duration(keys->poll, poll_start->elapsed());

    LayerSyncOutcome out{.active = true};
    // Must be read before the next line overwrites it: both the end of clip test and
    // transport_changed need the earlier value.
    const bool was_playing = m->playing;
    m->playing = snap.playing;
    video::NativeHapQueries* const native_hap = decoder.native_hap();
    // Set again on each poll, so the warning disappears by itself once a decoder of another kind
    // is installed.
    u->video_status.native_hap_renderer_warning =
        native_hap && env_.native_hap_renderer_unsupported();
    if (const auto slot = native_hap ? native_hap->native_hap_perf_slot() : std::nullopt) {
        if (const auto* path = std::get_if<std::filesystem::path>(&installed->source.value))
            base::perf::attest_native_hap_benchmark_source(*slot, *path);
    }

    if (snap.terminal_event) {
        // The failure keeps the loaded cell and the source with it, so it can be tied to the clip
        // that failed even after the layer has moved on.
        u->playback_failure = values::ClipFailure{u->loaded_cell, installed->source};
        u->video_status.fault = fmt::format("Playback failed: {}", snap.terminal_event->reason());
        // A decoder reports each failure once: what the operator sees on the
        // layer is also in the log, for whoever reads the show afterwards.
        VLOG_WARN(LOG, "Layer {} playback failed: {}", layer.display_number(),
                  snap.terminal_event->reason());
        if (live)
            u->live_status = values::LiveInputStatus{values::LiveInputStatus::Kind::Error,
                                                     snap.terminal_event->reason()};
    } else if (live && snap.playing) {
        // A live input that failed and plays again (its frames import once
        // more) is live: its failure no longer stands.
        if (u->live_status && u->live_status->kind == values::LiveInputStatus::Kind::Error) {
            // Reached only when the live status was Error, so a fault that did not come with a
            // failed live input is left standing.
            u->video_status.fault.reset();
            u->playback_failure.reset();
        }
        u->live_status = values::LiveInputStatus{values::LiveInputStatus::Kind::Live, {}};
    }
    // Saved for the comparison below. A snapshot without debug data leaves both values as they
    // were, so by itself it does not count as a change of position or duration.
    const auto old_position = u->position;
    const auto old_duration = u->duration;
    if (snap.debug) {
        out.has_position = true;
        u->position = snap.debug->position;
        u->duration = snap.debug->duration;
    }
    // A clip end is the decoder stopping by itself: an operator pause close to
    // the end holds the layer and is not one.
    if (!snap.terminal_event && !snap.playing && was_playing && !m->decoder_loops() && !u->paused) {
        // Within one second of the end counts as the end, since the last reported position can
        // fall short of the duration. With a 10 s clip, stopping at 9.2 s is an end and stopping
        // at 8.5 s is not. If the position or duration is unknown, the stop is taken as an end.
        const bool at_end = !u->position || !u->duration ||
                            *u->position + base::Duration::from_secs(1) >= *u->duration;
        if (at_end) u->end_of_clip = true;
    }
    // A moving position is a change too, so a playing clip sets this on nearly every poll, not
    // only on play and stop.
    out.transport_changed =
        was_playing != snap.playing || old_position != u->position || old_duration != u->duration;
    if (out.transport_changed) record(keys, &LayerKeys::transport_changed);

    const auto orientation = decoder.orientation();
    if (!snap.payload) {
        record(keys, &LayerKeys::no_frame);
        if (snap.debug) record(keys, &LayerKeys::debug_only);
    } else {
        out.has_frame = true;
        auto [w, h] = snap.payload->frame_size();
        // A quarter turn makes a 1920 by 1080 source count as 1080 by 1920, so the layer's
        // geometry matches the picture as shown.
        if (video::swaps_axes(orientation)) std::swap(w, h);
        core::app::model::apply_source_dimensions_to_layer(*m, model.composition_canvas.width,
                                                           model.composition_canvas.height, w, h);
        record(keys, &LayerKeys::frame);
        // Set when the preview still was replaced or removed during this poll. It decides further
        // down whether the refresh time moves and the UI is told of a change.
        bool made_or_dropped = false;
        // Takes a function instead of a finished image so that the scaling runs inside the timed
        // part, and only when a still is really wanted. Image and key are set together; a mismatch
        // would make the refresh rules compare against the wrong frame.
        auto make_still = [&](auto&& make, values::PreviewKey key) {
            const std::optional<base::Instant> t =
                base::perf::enabled() ? std::optional(base::Instant::now()) : std::nullopt;
            u->ui_image = std::make_shared<const core::app::UiImage>(make());
            u->image_key = std::move(key);
            if (t && keys) base::perf::record_duration(keys->preview_scale, t->elapsed());
            made_or_dropped = true;
        };
        // Used for frames that get no still here, so that a picture from an earlier frame or clip
        // does not stay in the preview.
        auto drop_still = [&] {
            u->ui_image.reset();
            u->image_key = {};
            made_or_dropped = true;
        };
        const bool rgba = std::holds_alternative<video::VideoFrame>(snap.payload->value);
        // Each kind of frame follows the same pattern: compare its key with the retained frame,
        // stop if they match, otherwise retain the new one and then settle the still. A retained
        // frame of another kind gives a null pointer and so counts as different, which covers a
        // switch from one decoder type to another.
        std::visit(
            base::Overloaded{
                [&](const video::VideoFrame& f) {
                    const values::RgbaFrameKey key = values::video_frame_image_key(f);
                    const auto* held = std::get_if<program::UiFrameSource>(&u->retained.frame);
                    out.new_frame = !held || !(key_of(*held) == key);
                    if (!out.new_frame) return;
                    // Retained before the preview test, because the renderer draws from this on
                    // layers that are not previewed too.
                    u->retained.frame = program::UiFrameSource::from_video_frame(f, orientation);
                    if (!preview_layer) return;
                    // A file that is playing gets one still and keeps it, so scaling does not run
                    // for each frame; once it is stopped, a new frame such as one after a seek may
                    // replace the still, under the 33 ms rule. Live input follows its own rule.
                    const bool capture =
                        live ? live_still_capture(*u, key, now)
                             : should_refresh_standalone_preview(*u, f.width, f.height, key, now) &&
                                   !(m->playing && u->ui_image);
                    if (capture) {
                        make_still(
                            [&] {
                                return program::scaled_rgba_frame_image(
                                    f, orientation, program::SOURCE_PREVIEW_BOX_WIDTH,
                                    program::SOURCE_PREVIEW_BOX_HEIGHT);
                            },
                            key);
                    }
                },
                [&](const video::YuvFrame& f) {
                    const auto key = program::ui_yuv_frame_key(f);
                    const auto* held = std::get_if<program::UiYuvFrameSource>(&u->retained.frame);
                    out.new_frame = !held || !(held->frame_key == key);
                    if (!out.new_frame) return;
                    u->retained.frame = program::UiYuvFrameSource::from_owned_frame(f, orientation);
                    // Three outcomes: a previewed live layer may capture a still, a file drops its
                    // still, and a live layer without preview does nothing because its still was
                    // already released before the poll.
                    if (preview_layer && live) {
                        if (live_still_capture(*u, key, now)) {
                            make_still(
                                [&] { return program::scaled_nv12_frame_image(f, orientation); },
                                key);
                        }
                    } else if (!live) {
                        drop_still();
                    }
                },
                [&](const video::HapFrameRef& f) {
                    const auto key = program::ui_hap_frame_key(*f.frame, f.pts);
                    const auto* held = std::get_if<program::UiHapFrameSource>(&u->retained.frame);
                    out.new_frame = !held || !(held->frame_key == key);
                    if (!out.new_frame) return;
                    u->retained.frame = program::UiHapFrameSource::from_hap_frame(f, orientation);
                    drop_still();
                },
                [&](const video::GpuResidentFrame& f) {
                    // Built before the comparison because the key is part of the source. It
                    // replaces the retained one only if the frame is new.
                    auto source = program::UiGpuFrameSource::from_gpu_frame(f, orientation);
                    const auto* held = std::get_if<program::UiGpuFrameSource>(&u->retained.frame);
                    out.new_frame = !held || !(held->frame_key == source.frame_key);
                    if (!out.new_frame) return;
                    u->retained.frame = std::move(source);
                    drop_still();
                },
            },
            snap.payload->value);
        record(keys, out.new_frame ? &LayerKeys::unique_frame : &LayerKeys::same_frame);
        // Counted here only for decoders that do not account for their own deliveries, since
        // otherwise each delivery would be counted twice.
        if (const auto slot = native_hap ? native_hap->native_hap_perf_slot() : std::nullopt;
            slot && !native_hap->accounts_native_hap_deliveries())
            base::perf::record_native_hap_frame_delivery(slot, out.new_frame);
        if (out.new_frame) {
            // A frame without a pacing time leaves the last known time in place.
            if (auto pts = snap.payload->pacing_pts()) u->shown_frame_time = *pts;
        }
        if (made_or_dropped) {
            u->last_frame_refresh_at = now;
            u->frame_changed = true;
        } else if (rgba) {
            // Only an RGBA poll clears the flag when the still did not change; the other frame
            // kinds leave it as it was.
            u->frame_changed = false;
        }
    }
    // Hidden and stopped layers are left out: a paused clip repeats its frame on purpose and would
    // fill the hold counts with false stutters.
    if (base::perf::enabled() && m->playing && publish) {
        // Prefers the time of the frame and falls back to the transport position only when there
        // is no payload. A payload without a time gives nothing to measure.
        std::optional<base::Duration> pacing =
            snap.payload ? snap.payload->pacing_pts()
                         : (snap.debug ? std::optional(snap.debug->position) : std::nullopt);
        if (pacing) {
            record_visible_lag(snap, *pacing, keys);
            advance_frame_hold(*u, *pacing, keys);
        }
    }

    if (u->clip_fade) {
        // Stays Absent when this poll brought no frame. The fade is advanced all the same, so it
        // is told of the missing picture instead of being skipped.
        program::ClipFadeIncoming incoming = program::ClipFadeIncoming::Absent;
        if (out.has_frame) {
            // A decoder that delivers into the layer's slot (it took the slot
            // over at its install) is drawn from it: until the slot shows its
            // picture, the slot still shows the outgoing clip and the fade would
            // mix it with itself. Any other decoder (a still) is drawn from its
            // retained frame.
            const auto& claim = installed->frame_slot;
            // A retained frame is not enough while the decoder still lands seeks on wakes. A
            // decoder that claimed a slot must also have its own picture showing there; one that
            // was refused, or was offered none, needs only the retained frame.
            bool ready = !u->retained.empty() && !decoder.lands_seek_on_wakes();
            if (ready && claim.state == FrameSlotClaim::State::Claimed && claim.slot)
                ready = claim.slot->shows_its_holders_picture();
            incoming =
                ready ? program::ClipFadeIncoming::Ready : program::ClipFadeIncoming::Pending;
        }
        // advance() returning true ends the fade, and the reset makes later polls skip this block.
        if (u->clip_fade->advance(now, incoming)) u->clip_fade.reset();
    }
    // The badge is confirmed by a frame that arrived, not by the connection alone, so a live input
    // that connects but delivers nothing stays unconfirmed here.
    if (out.has_frame && m->live_source) confirm_live_origin_cell_badge(ui, layer, *m->live_source);
    return out;
}

}  // namespace vantrel::ui::runtime
