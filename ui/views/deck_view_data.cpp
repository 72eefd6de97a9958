/*
 * Turns the show model and the per-layer UI state into records the deck can draw without going
 * back to either. The collect functions walk the layers and hand most of the work to single-record
 * builders, which rely on small helpers for labels, details and thumbnails. Nothing is kept
 * between calls and neither input is changed. Where the model and the UI state hold different
 * numbers of layers, only layers present in both get a record. MIDI button data comes through a
 * lookup function; an empty one gives default button data.
 */
#include "ui/views/deck_view_data.h"

#include <fmt/format.h>

#include "base/text_checks.h"
#include "ui/views/deck_readouts.h"

namespace vantrel::ui::views {

namespace act = core::app;
using core::midi::MidiTarget;

namespace {

// A layer's state counts as its own clip only when it has content. A state without content reads
// as null here, so the callers fall back to the slot's shared values.
const act::ClipLayerState* own_state(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* s = slot.layer_state(layer);
    return s && s->content ? s : nullptr;
}

// A live source shows "LIVE" whatever labels are stored. A layer with its own clip never borrows
// the shared label: if its own label is empty, the cell has no detail at all.
std::optional<std::string> cell_detail(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* content = slot.content_for_layer(layer);
    if (!content) return std::nullopt;
    if (content->is_live()) return std::string("LIVE");
    const auto* own = own_state(slot, layer);
    const std::string& text = own ? own->detail_label : slot.shared_detail_label;
    if (text.empty()) return std::nullopt;
    return text;
}

// An own clip without a thumbnail gives none, because the shared image would picture a different
// clip.
std::optional<act::UiImage> cell_thumbnail(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* own = own_state(slot, layer);
    return own ? own->thumbnail : slot.shared_thumbnail;
}

// A path alone is not enough: a position, a frame source or a UI image must show that something
// arrived from it. Until then the transport row reads "Clip: none".
bool loaded_media(const act::LayerModel& layer, const shell::LayerUiState& ui) {
    return layer.video_path && (ui.position || ui.has_frame_source() || ui.ui_image);
}

}  // namespace

shell::MidiButtonViewData unbound_midi_button(const MidiTarget&) { return {}; }

std::string clip_slot_label(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* content = slot.content_for_layer(layer);
    if (!content) return "Empty";
    if (const auto* live = content->live_source()) return live->text();
    const auto* media = content->media();
    const auto* path = media ? media->absolute_reference_or_path() : nullptr;
    // Media without a path of its own, such as a sequence, takes its name from the first path in
    // the sequence.
    if (!path && media && media->sequence) path = &media->sequence->first_path();
    if (!path || !path->has_filename()) return "Media";
    // Only the last extension is dropped, so "intro.loop.mov" becomes "intro.loop".
    const std::string stem = path->stem().string();
    if (stem.empty() || !base::text::is_valid_utf8(stem)) return "Media";
    return stem;
}

std::string clip_slot_thumbnail_status_label(const std::optional<act::UiImage>& thumbnail,
                                             const std::optional<std::string>& detail) {
    // An image with a zero side counts as no thumbnail and falls through to the detail text.
    if (thumbnail && thumbnail->width > 0 && thumbnail->height > 0)
        return fmt::format("Thumb ready \u00b7 {}\u00d7{}", thumbnail->width, thumbnail->height);
    // A multiplication sign or a plain x marks the detail as a picture size, so "1920x1080" gives
    // "Video metadata · 1920x1080". Only the presence of the sign is tested.
    if (detail && (detail->find("\u00d7") != std::string::npos || detail->find('x') != std::string::npos))
        return fmt::format("Video metadata \u00b7 {}", *detail);
    return "No thumb";
}

// The badges describe the whole slot, not one layer, so the cells of every layer in that slot
// carry the same list. The order is fixed: Missing, at most one Sequence badge, then for each
// layer Live before Queued.
std::vector<shell::ClipSlotStatusBadge> clip_slot_status_badges(const act::ClipSlot& slot) {
    using Badge = shell::ClipSlotStatusBadge;
    // The tone is cast straight to the badge's enum, so the BADGE_ constants must keep the same
    // numbers as its enumerators.
    auto make = [](std::string label, uint8_t tone) { return Badge{static_cast<Badge::Tone>(tone), std::move(label)}; };
    std::vector<Badge> out;
    // The shared flag counts only while the slot has shared content. The per-layer flags in the
    // loop below count even for a state without content.
    bool missing = slot.shared && slot.shared_path_missing;
    for (size_t i = 0; i < slot.layers.size(); ++i) {
        const auto* s = slot.layer_state(base::LayerIndex(i));
        missing = missing || (s && s->path_missing);
    }
    if (missing) out.push_back(make("Missing", BADGE_MISSING));
    // Asks about at least DECK_LAYER_COUNT layers, even when the slot stores fewer layer states,
    // so a sequence the slot reports for a layer without a stored state still gets its badge.
    const size_t layers = std::max<size_t>(slot.layers.size(), act::DECK_LAYER_COUNT);
    for (size_t i = 0; i < layers; ++i) {
        // The first layer that reports a sequence supplies the badge and ends the search, so a
        // sequence seen by several layers is not listed once for each.
        if (auto sequence = slot.sequence_for_layer(base::LayerIndex(i))) {
            const size_t n = sequence->clip_count();
            out.push_back(make(n == 1 ? "Sequence \u00b7 1 clip" : fmt::format("Sequence \u00b7 {} clips", n), BADGE_INFO));
            break;
        }
    }
    for (size_t i = 0; i < slot.layers.size(); ++i) {
        const base::LayerIndex layer(i);
        const std::string_view title = shell::layer_title(layer);
        // An unknown answer counts as no. The two tests are independent, so one layer can add both
        // a Live and a Queued badge.
        if (slot.loaded_on_opt(layer).value_or(false)) out.push_back(make(fmt::format("Live \u00b7 {}", title), BADGE_PLAYING));
        if (slot.scheduled_on_opt(layer).value_or(false))
            out.push_back(make(fmt::format("Queued \u00b7 {}", title), BADGE_QUEUED));
    }
    return out;
}

shell::IcedClipSlotState clip_slot_view_data(const act::ClipSlot& slot, base::LayerIndex layer, act::SlotIndex index,
                                             const MidiButtonLookup& midi) {
    shell::IcedClipSlotState s;
    s.layer_index = layer;
    s.slot_index = index;
    s.label = clip_slot_label(slot, layer);
    const auto* content = slot.content_for_layer(layer);
    s.has_clip = content != nullptr;
    s.is_live = content && content->is_live();
    s.is_active = slot.loaded_on_opt(layer).value_or(false);
    s.detail_label = cell_detail(slot, layer);
    s.media_prep = slot.layer_media_prep(layer);
    const auto thumbnail = cell_thumbnail(slot, layer);
    // This is the same size test as in clip_slot_thumbnail_status_label; the two must agree or a
    // cell could say "Thumb ready" with no thumbnail available.
    s.thumbnail_available = thumbnail && thumbnail->width > 0 && thumbnail->height > 0;
    // Only media with a file path gets a cache key; live sources and media without one keep the
    // default. The key depends on the path alone, so cells showing the same file share it.
    if (content && !content->is_live()) {
        const auto* media = content->media();
        if (const auto* path = media ? media->absolute_reference_or_path() : nullptr)
            s.thumbnail_cache_key = "clip_slot_thumb:" + base::text::utf8_lossy(path->string());
    }
    s.thumbnail_status_label = clip_slot_thumbnail_status_label(thumbnail, s.detail_label);
    // The target names a layer and a slot but no scene, so a cell position shows the same binding
    // whichever scene is viewed.
    const auto button = midi ? midi(MidiTarget::clip_slot_trigger(layer, index.get())) : shell::MidiButtonViewData{};
    s.midi_button_label = button.button_label;
    s.midi_is_learning = button.is_learning;
    s.midi_has_binding = button.has_binding;
    s.status_badges = clip_slot_status_badges(slot);
    return s;
}

std::vector<shell::IcedClipSlotState> collect_clip_slot_view_data(const act::AppModel& model, const shell::UiState& ui,
                                                                  size_t viewed_scene, const MidiButtonLookup& midi) {
    std::vector<shell::IcedClipSlotState> out;
    const auto* bank = ui.clip_scenes.scene(act::SceneIndex(viewed_scene));
    if (!bank) return out;
    const size_t layers = std::min(model.layers.size(), ui.layers.size());
    // Layer l, slot k lands at l * SLOTS_PER_SCENE + k: with eight slots, layer 2, slot 3 is
    // record 19. Every layer reads the same bank slots, and the builder picks out what belongs to
    // its layer. The slot pointer is dereferenced directly, so k must stay below SLOTS_PER_SCENE.
    for (size_t l = 0; l < layers; ++l)
        for (size_t k = 0; k < act::SLOTS_PER_SCENE; ++k)
            out.push_back(clip_slot_view_data(*bank->slot(act::SlotIndex(k)), base::LayerIndex(l), act::SlotIndex(k), midi));
    return out;
}

// The result owns its text and can outlive `ui`. transport_view_data makes the same choice by
// hand, because a view of this temporary string would dangle.
std::optional<std::string> layer_fault_text(const shell::LayerUiState& ui, bool hap_upload_unsupported) {
    if (ui.video_status.fault) return ui.video_status.fault;
    if (hap_upload_unsupported) return std::string(HAP_UPLOAD_UNSUPPORTED_FAULT);
    return std::nullopt;
}

shell::IcedDeckTransportState transport_view_data(const act::LayerModel& layer, const shell::LayerUiState& ui,
                                                  base::LayerIndex index, const act::AppModel& model,
                                                  base::LayerIndex selected, bool hap_upload_unsupported) {
    shell::IcedDeckTransportState t;
    t.layer_index = index;
    t.title = shell::layer_title(index);
    t.selected_target = index == selected;
    t.soloed = model.solo_layer == index;
    t.bypassed = layer.bypassed;
    t.crossfader_bus = layer.crossfader_bus;
    // A live source takes precedence: the layer's video path, playing flag, loop and autopilot are
    // not shown while one is set, and the scrub values keep their defaults.
    if (layer.live_source) {
        // A missing status is treated like any status other than Live: the row reads "Armed" and
        // its button offers "Connect".
        const bool live = ui.live_status && ui.live_status->kind == shell::LiveInputStatus::Kind::Live;
        t.clip_label = live_input_status_label(layer, ui.live_status, layer.source_dimensions);
        t.playback_label = live ? "Live" : "Armed";
        t.play_pause_button_label = live ? "Live" : "Connect";
        t.live_badge = live;
        t.loop_enabled = false;
        t.autopilot = {};
        t.time_label = "--:--.--";
    } else {
        const bool loaded = loaded_media(layer, ui);
        if (loaded) {
            const std::string name = layer.video_path->filename().string();
            t.clip_label = fmt::format("Clip: {}", !name.empty() && base::text::is_valid_utf8(name) ? name : "?");
            t.playback_label = layer.playing ? "Playing" : "Paused";
            t.play_pause_button_label = layer.playing ? "Pause" : "Play";
        } else {
            // Without loaded media the playing flag is ignored, so a layer marked as playing still
            // shows "Paused".
            t.clip_label = "Clip: none";
            t.playback_label = "Paused";
            t.play_pause_button_label = "Play";
        }
        // The badge is not limited to live inputs; a loaded file sets it too.
        t.live_badge = loaded;
        t.autopilot = layer.autopilot;
        // An autopilot that is on and plays to the end hides the loop. Only the shown value
        // changes: with loop_enabled true the row shows false, and shows true again once the
        // autopilot is off.
        t.loop_enabled = layer.loop_enabled && !(layer.autopilot.is_on() && layer.autopilot.plays_to_end());
        t.time_label = shell::transport_time_label(ui.position, ui.duration);
        // Position and duration are set separately, so a row can have one without the other.
        if (ui.position) t.scrub_position_seconds = ui.position->as_secs_f64();
        if (ui.duration) t.scrub_duration_seconds = ui.duration->as_secs_f64();
    }
    // Loading and fault texts apply to live and file layers alike, so they are set after the
    // branch.
    if (ui.has_loading_work()) t.loading_label = "Loading replacement\u2026";
    // The record keeps views of texts; the fault text lives in the UI state.
    if (ui.video_status.fault)
        t.error_label = *ui.video_status.fault;
    else if (hap_upload_unsupported)
        t.error_label = HAP_UPLOAD_UNSUPPORTED_FAULT;
    t.video_playback_supported = true;
    return t;
}

std::vector<shell::IcedDeckTransportState> collect_transport_view_data(const act::AppModel& model,
                                                                       const shell::UiState& ui,
                                                                       base::LayerIndex selected,
                                                                       bool hap_upload_unsupported) {
    std::vector<shell::IcedDeckTransportState> out;
    const size_t n = std::min(model.layers.size(), ui.layers.size());
    for (size_t i = 0; i < n; ++i)
        out.push_back(transport_view_data(model.layers[i], ui.layers[i], base::LayerIndex(i), model, selected,
                                          hap_upload_unsupported));
    return out;
}

std::vector<shell::IcedDeckMixFxState> collect_mix_fx_view_data(const act::AppModel& model, const shell::UiState& ui,
                                                                 const MidiButtonLookup& midi) {
    using K = MidiTarget::Kind;
    std::vector<shell::IcedDeckMixFxState> out;
    const size_t n = std::min(model.layers.size(), ui.layers.size());
    for (size_t i = 0; i < n; ++i) {
        const base::LayerIndex index(i);
        const auto& l = model.layers[i];
        const auto& u = l.uniforms;
        // Binds the current layer, so each control below differs only by its target kind.
        auto button = [&](K kind) {
            return midi ? midi(MidiTarget::layer_target(kind, index)) : shell::MidiButtonViewData{};
        };
        shell::IcedDeckMixFxState m;
        m.layer_index = index;
        m.title = shell::layer_title(index);
        m.opacity = u.opacity;
        m.blend_mode = l.blend_mode;
        m.beat_pulse_opacity = l.beat_pulse_opacity;
        m.beat_pulse_brightness = l.beat_pulse_brightness;
        m.audio_pulse_opacity = l.audio_pulse_opacity;
        m.audio_pulse_brightness = l.audio_pulse_brightness;
        m.look_pulses = l.look_pulses;
        m.brightness = u.brightness;
        m.contrast = u.contrast;
        m.saturation = u.saturation;
        m.hue_shift = u.hue_shift;
        m.invert = u.invert;
        m.opacity_midi = button(K::LayerOpacity);
        m.brightness_midi = button(K::LayerBrightness);
        m.contrast_midi = button(K::LayerContrast);
        m.saturation_midi = button(K::LayerSaturation);
        m.hue_shift_midi = button(K::LayerHueShift);
        m.invert_midi = button(K::LayerInvert);
        // The looks are positional, from edge to kaleidoscope; code that indexes them depends on
        // this order.
        m.looks = {u.edge_amount, u.strobe_amount, u.glitch_amount, u.pixelate_amount, u.rgb_split_amount,
                   u.kaleidoscope_amount};
        // The mirrors are stored as numbers and shown as switches: 0.5 still reads as off,
        // anything above as on.
        m.mirror_h = u.mirror_h > 0.5f;
        m.mirror_v = u.mirror_v > 0.5f;
        m.debug_status = ui.layers[i].transport_note;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace vantrel::ui::views
