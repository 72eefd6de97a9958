// The deck's per-layer records: transport rows, launch timings, the clip cells
// of the active scene, mix and effects, transforms, warps and previews.

#include <fmt/format.h>

#include "core/app/layer_geometry.h"
#include "core/midi/midi_mappings.h"
#include "ui/shell/layer_ui_state.h"
#include "ui/shell/view_model.h"

namespace vantrel::ui::shell {

namespace {

using core::midi::MidiTarget;

// Layer data sits in two parallel lists, model and ui, and the shorter one bounds the index. With
// 4 layers in the model and 3 in ui, records are built for 0 to 2 and neither list is read past
// its end.
size_t paired_count(const ViewModelInputs& in) { return std::min(in.model.layers.size(), in.ui.layers.size()); }

// A video fault wins over the HAP warning, which is reported as one fixed text. The transport rows
// and the previews both take their error from here, so they agree on whether a layer has failed.
std::optional<std::string> fault_text(const LayerUiState& ui) {
    if (ui.video_status.fault) return ui.video_status.fault;
    if (ui.video_status.native_hap_renderer_warning) return std::string(HAP_UPLOAD_UNSUPPORTED_FAULT);
    return std::nullopt;
}

// One sign is enough: a known position, a frame source or an image. Callers also require a video
// path, since a path alone does not show that anything was loaded from it.
bool media_loaded(const LayerUiState& ui) {
    return ui.position.has_value() || ui.has_frame_source() || ui.ui_image != nullptr;
}

// Null content means an empty cell. A live source is tested before media, and a path that ends in
// a separator has no file name, so it falls back to the generic label. The stem drops only the
// last extension: "loop.final.mov" reads "loop.final".
std::string cell_label(const core::app::ClipCellContent* content) {
    if (!content) return "Empty";
    if (const auto* live = content->live_source()) return live->text();
    const auto* media = content->media();
    const auto* path = media ? media->absolute_reference_or_path() : nullptr;
    if (!path || !path->has_filename()) return "Media";
    return path->stem().string();
}

}  // namespace

// Gives one row per paired layer in index order. What the layer should do comes from the model and
// what it is doing from ui, and several labels need both.
std::vector<IcedDeckTransportState> collect_deck_transports(const ViewModelInputs& in) {
    std::vector<IcedDeckTransportState> out;
    for (size_t i = 0; i < paired_count(in); ++i) {
        const base::LayerIndex layer(i);
        const auto& m = in.model.layers[i];
        const auto& u = in.ui.layers[i];
        IcedDeckTransportState t;
        t.layer_index = layer;
        t.title = layer_title(layer);
        t.selected_target = layer == in.context.selected_layer;
        t.soloed = in.model.solo_layer == layer;
        t.bypassed = m.bypassed;
        t.crossfader_bus = m.crossfader_bus;
        // A live source decides the branch even when a video path is also set. Loop, autopilot and
        // the scrub values are left at their defaults here, because only the file branch fills
        // them.
        if (m.live_source) {
            // Having a live source is not enough to read as live. With no status yet, or a status
            // of another kind, the row shows "Armed" and offers "Connect".
            const bool live = u.live_status && u.live_status->kind == LiveInputStatus::Kind::Live;
            t.clip_label = live_input_status_label(m.live_source->text(), u.live_status);
            t.playback_label = live ? "Live" : "Armed";
            t.play_pause_button_label = live ? "Live" : "Connect";
            t.live_badge = live;
            t.time_label = "--:--.--";
        } else {
            // A path whose media has shown no sign of loading still reads as "Clip: none".
            const bool loaded = m.video_path && media_loaded(u);
            t.live_badge = loaded;
            if (loaded) {
                const auto name = m.video_path->filename();
                t.clip_label = fmt::format("Clip: {}", name.empty() ? std::string("?") : name.string());
                // Both sides must agree: a layer the model marks as playing but ui holds paused
                // shows "Paused", and its button offers "Play".
                const bool playing = m.playing && !u.paused;
                t.playback_label = playing ? "Playing" : "Paused";
                t.play_pause_button_label = playing ? "Pause" : "Play";
            } else {
                t.clip_label = "Clip: none";
                t.playback_label = "Paused";
                t.play_pause_button_label = "Play";
            }
            t.loop_enabled = m.decoder_loops();
            t.autopilot = m.autopilot;
            t.time_label = transport_time_label(u.position, u.duration);
            // An unknown position or duration leaves its scrub value at the default. Neither
            // depends on the loaded flag above.
            if (u.position) t.scrub_position_seconds = u.position->as_secs_f64();
            if (u.duration) t.scrub_duration_seconds = u.duration->as_secs_f64();
        }
        // Set outside the source branches, so a row that still plays its current clip can show the
        // loading text and an error at the same time.
        if (u.has_loading_work()) t.loading_label = "Loading replacement\u2026";
        t.error_label = fault_text(u);
        out.push_back(std::move(t));
    }
    return out;
}

// Reads only the model but keeps the paired count, so its entries match the transport rows one for
// one.
std::vector<IcedLayerClipLaunchState> collect_clip_launch_modes(const ViewModelInputs& in) {
    std::vector<IcedLayerClipLaunchState> out;
    for (size_t i = 0; i < paired_count(in); ++i) {
        const base::LayerIndex layer(i);
        out.push_back({layer, std::string(layer_title(layer)),
                       clip_launch_mode_options(in.model.layers[i].clip_launch_mode)});
    }
    return out;
}

// Cells are ordered by layer, then by slot, for the active scene only. A scene index with no bank
// gives an empty list.
std::vector<IcedClipSlotState> collect_clip_slots(const ViewModelInputs& in) {
    std::vector<IcedClipSlotState> out;
    const auto* bank = in.ui.clip_scenes.scene(in.ui.active_scene);
    if (!bank) return out;
    // Bounded by the model alone, since ui.layers is not indexed here: per-layer state comes from
    // the slot. A layer without a transport row can therefore still have cells.
    for (size_t i = 0; i < in.model.layers.size(); ++i) {
        const base::LayerIndex layer(i);
        for (size_t s = 0; s < core::app::SLOTS_PER_SCENE; ++s) {
            const auto& slot = bank->slots()[s];
            const auto* content = slot.content_for_layer(layer);
            const auto* state = slot.layer_state(layer);
            IcedClipSlotState c;
            c.layer_index = layer;
            c.slot_index = core::app::SlotIndex(s);
            c.label = cell_label(content);
            c.has_clip = content != nullptr;
            c.is_live = content && content->is_live();
            // The slot may have no answer for a layer, and that counts as not loaded.
            c.is_active = slot.loaded_on_opt(layer).value_or(false);
            // A live cell reads "LIVE" whatever its state holds. State text is used only while the
            // cell has content, so leftover text on an emptied cell is not shown.
            if (c.is_live) c.detail_label = "LIVE";
            else if (content && state && !state->detail_label.empty()) c.detail_label = state->detail_label;
            c.media_prep = slot.layer_media_prep_opt(layer).value_or(base::MediaPrepMetadata{});
            // Points into the slot's own state and is null when there is no state or no thumbnail.
            // A thumbnail with a zero side counts as unavailable.
            const auto* thumb = state && state->thumbnail ? &*state->thumbnail : nullptr;
            c.thumbnail_available = thumb && thumb->width > 0 && thumb->height > 0;
            // The key is built from the path alone, so cells holding the same file share one key.
            // Live and empty cells get none.
            if (content && !c.is_live) {
                const auto* media = content->media();
                if (const auto* path = media ? media->absolute_reference_or_path() : nullptr)
                    c.thumbnail_cache_key = fmt::format("clip_slot_thumb:{}", path->string());
            }
            // Without a thumbnail, a detail containing a multiplication sign or an x is taken as
            // dimensions: "1920×1080" gives "Video metadata · 1920×1080". The thumb pointer is
            // read only when thumbnail_available has shown it to be non-null.
            const std::string detail = c.detail_label.value_or("");
            c.thumbnail_status_label = c.thumbnail_available
                                           ? fmt::format("Thumb ready \u00b7 {}\u00d7{}", thumb->width, thumb->height)
                                       : (detail.find("\u00d7") != std::string::npos ||
                                          detail.find('x') != std::string::npos)
                                           ? fmt::format("Video metadata \u00b7 {}", detail)
                                           : "No thumb";
            // The target names layer and slot but not the scene, so the binding shown stays the
            // same when the active scene changes.
            const auto midi = midi_button_view_data(in.midi, MidiTarget::clip_slot_trigger(layer, s));
            c.midi_button_label = midi.button_label;
            c.midi_is_learning = midi.is_learning;
            c.midi_has_binding = midi.has_binding;
            if (slot.path_missing_on_opt(layer).value_or(false))
                c.status_badges.push_back({ClipSlotStatusBadge::Tone::Error, "Missing"});
            // Looks at every model layer, not just the cell's own, so a slot loaded on layer 0 and
            // queued on layer 2 puts both badges on each of its cells. Loaded wins over scheduled,
            // giving at most one badge per layer, after any "Missing" badge.
            for (size_t l = 0; l < in.model.layers.size(); ++l) {
                const base::LayerIndex other(l);
                if (slot.loaded_on_opt(other).value_or(false))
                    c.status_badges.push_back(
                        {ClipSlotStatusBadge::Tone::Good, fmt::format("Live \u00b7 {}", layer_title(other))});
                else if (slot.scheduled_on_opt(other).value_or(false))
                    c.status_badges.push_back(
                        {ClipSlotStatusBadge::Tone::Warning, fmt::format("Queued \u00b7 {}", layer_title(other))});
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::vector<IcedDeckMixFxState> collect_deck_mix_fx(const ViewModelInputs& in) {
    using K = MidiTarget::Kind;
    std::vector<IcedDeckMixFxState> out;
    for (size_t i = 0; i < paired_count(in); ++i) {
        const base::LayerIndex layer(i);
        const auto& m = in.model.layers[i];
        const auto& u = m.uniforms;
        // Captures the loop's layer by reference, so it is valid only within this iteration.
        const auto button = [&](K kind) { return midi_button_view_data(in.midi, MidiTarget::layer_target(kind, layer)); };
        IcedDeckMixFxState x;
        x.layer_index = layer;
        x.title = layer_title(layer);
        x.opacity = u.opacity;
        x.blend_mode = m.blend_mode;
        x.beat_pulse_opacity = m.beat_pulse_opacity;
        x.beat_pulse_brightness = m.beat_pulse_brightness;
        x.audio_pulse_opacity = m.audio_pulse_opacity;
        x.audio_pulse_brightness = m.audio_pulse_brightness;
        x.look_pulses = m.look_pulses;
        x.brightness = u.brightness;
        x.contrast = u.contrast;
        x.saturation = u.saturation;
        x.hue_shift = u.hue_shift;
        x.invert = u.invert;
        x.opacity_midi = button(K::LayerOpacity);
        x.brightness_midi = button(K::LayerBrightness);
        x.contrast_midi = button(K::LayerContrast);
        x.saturation_midi = button(K::LayerSaturation);
        x.hue_shift_midi = button(K::LayerHueShift);
        x.invert_midi = button(K::LayerInvert);
        // Filled by position, so this order must stay in step with the members of looks.
        x.looks = {u.edge_amount, u.strobe_amount, u.glitch_amount, u.pixelate_amount, u.rgb_split_amount,
                   u.kaleidoscope_amount};
        // The uniforms hold the mirrors as floats. Only values above one half switch them on, so
        // exactly 0.5 is off.
        x.mirror_h = u.mirror_h > 0.5f;
        x.mirror_v = u.mirror_v > 0.5f;
        x.debug_status = in.ui.layers[i].transport_note;
        out.push_back(std::move(x));
    }
    return out;
}

std::vector<IcedDeckTransformState> collect_deck_transforms(const ViewModelInputs& in) {
    std::vector<IcedDeckTransformState> out;
    for (size_t i = 0; i < paired_count(in); ++i) {
        const base::LayerIndex layer(i);
        const auto& m = in.model.layers[i];
        IcedDeckTransformState t;
        t.layer_index = layer;
        t.title = layer_title(layer);
        t.position = m.transform.position;
        t.scale = m.transform.scale;
        t.rotation_degrees = m.transform.rotation_degrees;
        t.fit_mode = m.fit_mode;
        t.canvas = in.model.composition_canvas;
        // The warp records make the same call, so both describe the same four corners for a layer.
        // The pinned flag tells whether a corner pin is set.
        const auto quad = core::app::layer_corners(m);
        for (size_t k = 0; k < 4; ++k) t.corners[k] = quad[k];
        t.pinned = m.corner_pin.has_value();
        t.source_dimensions = m.source_dimensions;
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<IcedDeckWarpState> collect_deck_warps(const ViewModelInputs& in) {
    std::vector<IcedDeckWarpState> out;
    // Masks and outlines keep one entry per mask, while handles runs all points together in mask
    // order. With masks of 4 and 3 points, handle 5 is the second point of the second mask.
    const auto masks_view = [](const core::app::MaskSet& set) {
        OwnerMasksViewData v;
        for (const auto& mask : set) {
            v.masks.push_back(mask.points);
            v.outlines.push_back(mask.points);
            v.handles.insert(v.handles.end(), mask.points.begin(), mask.points.end());
        }
        return v;
    };
    // Output masks belong to the composition, so they are converted once and copied into each
    // layer's record.
    const auto output_masks = masks_view(in.model.output_masks);
    for (size_t i = 0; i < paired_count(in); ++i) {
        const auto& m = in.model.layers[i];
        const auto& u = in.ui.layers[i];
        IcedDeckWarpState w;
        w.layer_index = base::LayerIndex(i);
        w.canvas = in.model.composition_canvas;
        const auto quad = core::app::layer_corners(m);
        for (size_t k = 0; k < 4; ++k) w.corners[k] = quad[k];
        // No selection becomes corner 0, so the record cannot tell the two apart.
        w.selected_corner = u.selected_warp_corner.value_or(0);
        // The mesh fields below are filled in either mode, so a disabled mesh still carries its
        // grid.
        w.mapping_mode = m.mesh_warp.enabled ? WarpMappingMode::MeshWarp : WarpMappingMode::CornerPin;
        w.mesh.columns = m.mesh_warp.columns;
        w.mesh.rows = m.mesh_warp.rows;
        w.mesh.points = m.mesh_warp.offsets;
        w.mesh.selected = u.selected_mesh_point;
        // Copies the corners, so it must come after the loop that fills them.
        w.layer_outline.assign(w.corners.begin(), w.corners.end());
        w.layer_masks = masks_view(m.masks);
        w.output_masks = output_masks;
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<IcedDeckPreviewState> collect_deck_previews(const ViewModelInputs& in) {
    using K = LiveInputStatus::Kind;
    std::vector<IcedDeckPreviewState> out;
    for (size_t i = 0; i < paired_count(in); ++i) {
        const base::LayerIndex layer(i);
        const auto& m = in.model.layers[i];
        const auto& u = in.ui.layers[i];
        IcedDeckPreviewState p;
        p.layer_index = layer;
        p.title = layer_title(layer);
        p.selected_target = layer == in.context.selected_layer;
        // A live status counts only while the model has a live source, so one left on a layer that
        // now plays a file is ignored.
        const bool has_live_status = m.live_source && u.live_status;
        // Connecting merely fills the gap when there is no status; the tests below also check
        // has_live_status, so it cannot select a state.
        const K live = has_live_status ? u.live_status->kind : K::Connecting;
        const bool live_failed = has_live_status && (live == K::Unavailable || live == K::Error);
        const bool loaded = m.video_path && media_loaded(u);
        const auto fault = fault_text(u);
        // The first match wins: failure, then live, loading and armed. A loaded file stays Live
        // while its replacement loads, and with no match the state keeps the record's default.
        if (live_failed || fault) p.source_state = LayerSourceState::Error;
        else if ((has_live_status && live == K::Live) || (!m.live_source && loaded)) p.source_state = LayerSourceState::Live;
        else if (u.has_loading_work()) p.source_state = LayerSourceState::Loading;
        else if (m.live_source) p.source_state = LayerSourceState::Armed;
        // The name follows another order than the state: a file being loaded comes before the
        // loaded one. A layer playing a.mov while b.mov loads is Live but already named b.mov.
        if (m.live_source) p.source = LayerSourceIdentity{m.live_source->text(), {}};
        else if (u.loading_path) p.source = LayerSourceIdentity{path_file_name_label(*u.loading_path), *u.loading_path};
        else if (loaded) p.source = LayerSourceIdentity{path_file_name_label(*m.video_path), *m.video_path};
        p.image_available = u.ui_image != nullptr || u.has_frame_source();
        // Keyed by layer index, not by source, so the key survives a change of clip: layer 2 is
        // always "layer_preview_2".
        p.cache_key = fmt::format("layer_preview_{}", i);
        switch (p.source_state) {
            // Error without a fault text can only come from a failed live input, hence the
            // fallback.
            case LayerSourceState::Error: p.status_label = fault.value_or("Live input unavailable"); break;
            case LayerSourceState::Live: p.status_label = "Live"; break;
            case LayerSourceState::Loading: p.status_label = "Loading\u2026"; break;
            case LayerSourceState::Armed: p.status_label = "Armed"; break;
            case LayerSourceState::Empty: p.status_label = "Empty"; break;
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace vantrel::ui::shell
