// The deck's per-layer records: transport rows, launch timings, the clip cells
// of the active scene, mix and effects, transforms, warps and previews. Each
// view-model collector calls the record builders of deck_view_data.h.

#include <fmt/format.h>

#include "base/text_checks.h"
#include "core/app/layer_geometry.h"
#include "core/app/sequence.h"
#include "core/midi/midi_mappings.h"
#include "ui/runtime/image_cache.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/deck_view_data.h"
#include "ui/view_model/layer_looks.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

namespace act = core::app;
using core::app::ControlTarget;

namespace {

// The model and the window's state keep separate layer lists that may differ in length. An index
// below the shorter one is valid in both: 8 model layers and 6 window layers give 6.
size_t paired_count(const ViewModelInputs& in) {
    return std::min(in.model.layers.size(), in.ui.layers.size());
}

// A layer entry without content counts as no entry, so a cell that merely has bookkeeping for this
// layer still takes the shared detail and thumbnail.
const act::ClipLayerState* own_state(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* s = slot.layer_state(layer);
    return s && s->content ? s : nullptr;
}

// Returns nothing for an empty cell or an empty text. A live source reads LIVE whatever detail is
// stored.
std::optional<std::string> cell_detail(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* content = slot.content_for_layer(layer);
    if (!content) return std::nullopt;
    if (content->is_live()) return std::string("LIVE");
    const auto* own = own_state(slot, layer);
    // The choice is made once by who owns the content. A cell with its own content and an empty
    // detail shows none; it does not borrow the shared text, which would describe other media.
    const std::string& text = own ? own->detail_label : slot.shared_detail_label;
    if (text.empty()) return std::nullopt;
    return text;
}

// Own content without a thumbnail gives none for the same reason, rather than the picture of the
// shared clip.
std::optional<act::UiImage> cell_thumbnail(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* own = own_state(slot, layer);
    return own ? own->thumbnail : slot.shared_thumbnail;
}

// A known position, a decoder in place or a delivered frame.
bool loaded_media(const act::LayerModel& layer, const values::LayerUiState& ui) {
    // A path alone is not enough, as the media may still be opening. Callers dereference
    // video_path after a true result, so the path test must stay part of this condition.
    return layer.video_path && (ui.position || ui.has_frame_source() || ui.ui_image);
}

// False when no status has been reported yet, so a caller cannot tell that apart from a different
// kind.
bool live_status_is(const values::LayerUiState& ui, values::LiveInputStatus::Kind kind) {
    return ui.live_status && ui.live_status->kind == kind;
}

// The returned lookup holds a reference to the mappings and must not outlive them. The collectors
// below use it within one call.
MidiButtonLookup mappings_lookup(const core::midi::MidiMappings& midi) {
    return [&midi](const ControlTarget& t) { return midi_button_view_data(midi, t); };
}

// One row per layer that both the model and the window's state hold.
template <class Row>
auto layer_rows(const act::AppModel& model, const values::UiState& ui, Row row) {
    // The row type is deduced inside decltype, which is never evaluated, so indexing element 0 is
    // fine even when both lists are empty.
    std::vector<decltype(row(model.layers[0], ui.layers[0], base::LayerIndex(0)))> out;
    const size_t n = std::min(model.layers.size(), ui.layers.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(row(model.layers[i], ui.layers[i], base::LayerIndex(i)));
    return out;
}

}  // namespace

// A lookup for callers without mappings: whatever the target, the button comes back in its default
// state.
MidiButtonViewData unbound_midi_button(const ControlTarget&) {
    return {};
}

// Names a cell by the live source's text or the file's stem, so a file intro.mov reads "intro".
// Empty is kept for cells without content; content that yields no usable name reads "Media".
std::string clip_slot_label(const act::ClipSlot& slot, base::LayerIndex layer) {
    const auto* content = slot.content_for_layer(layer);
    if (!content) return "Empty";
    if (const auto* live = content->live_source()) return live->text();
    const auto* media = content->media();
    const auto* path = media ? media->absolute_reference_or_path() : nullptr;
    // An image sequence may have no single media path, so its first file supplies the name.
    if (!path && media && media->sequence) path = &media->sequence->first_path();
    if (!path || !path->has_filename()) return "Media";
    const std::string stem = path->stem().string();
    // File names can hold bytes that are not UTF-8, and those must not reach the text on screen.
    if (stem.empty() || !base::text::is_valid_utf8(stem)) return "Media";
    return stem;
}

// Tries the strongest evidence first: a thumbnail with a real size, then a detail text that looks
// like dimensions, such as 1920x1080. A thumbnail with zero width or height counts as absent.
std::string clip_slot_thumbnail_status_label(const std::optional<act::UiImage>& thumbnail,
                                             const std::optional<std::string>& detail) {
    if (thumbnail && thumbnail->width > 0 && thumbnail->height > 0)
        return fmt::format("Thumb ready \u00b7 {}\u00d7{}", thumbnail->width, thumbnail->height);
    if (detail &&
        (detail->find("\u00d7") != std::string::npos || detail->find('x') != std::string::npos))
        return fmt::format("Video metadata \u00b7 {}", *detail);
    return "No thumb";
}

// Builds the badges in display order: missing file, sequence, preloaded, then the playing and
// queued layers. The first three appear at most once each; the last two can repeat, one per layer.
std::vector<ClipSlotStatusBadge> clip_slot_status_badges(const act::ClipSlot& slot,
                                                         base::LayerIndex layer, bool preloaded) {
    using Tone = ClipSlotStatusBadge::Tone;
    std::vector<ClipSlotStatusBadge> out;
    // The cell offers Relink for its own media only: another layer's missing
    // file in the same column is that cell's to relink, and a cell relinked
    // on its own loses the mark at once.
    const auto* plays = slot.content_for_layer(layer);
    // Comparing addresses tells whether this cell really plays the shared content. Comparing
    // values would also match a cell whose own content happens to be equal, and give it the shared
    // file's missing mark.
    const bool missing =
        slot.path_missing_on_opt(layer).value_or(false) ||
        (plays && slot.shared && plays == &*slot.shared && slot.shared_path_missing);
    if (missing) out.push_back({Tone::Missing, "Missing"});
    // The slot's layer list can be shorter than the deck, yet a sequence may still be found for a
    // layer without an entry, so at least DECK_LAYER_COUNT layers are asked.
    const size_t layers = std::max<size_t>(slot.layers.size(), act::DECK_LAYER_COUNT);
    for (size_t i = 0; i < layers; ++i) {
        if (auto sequence = slot.sequence_for_layer(base::LayerIndex(i))) {
            const size_t n = sequence->clip_count();
            out.push_back({Tone::Info, n == 1 ? "Sequence \u00b7 1 clip"
                                              : fmt::format("Sequence \u00b7 {} clips", n)});
            // The first sequence found speaks for the slot, so several layers playing it do not
            // repeat the badge.
            break;
        }
    }
    if (preloaded && slot.content_for_layer(layer)) out.push_back({Tone::Info, "Preloaded"});
    // From here the badges cover all of the slot's entries, and the inner name layer hides the
    // parameter. A clip launched on two layers thus shows two Live badges in either cell.
    for (size_t i = 0; i < slot.layers.size(); ++i) {
        const base::LayerIndex layer(i);
        const std::string_view title = layer_title(layer);
        if (slot.loaded_on_opt(layer).value_or(false))
            out.push_back({Tone::Playing, fmt::format("Live \u00b7 {}", title)});
        if (slot.scheduled_on_opt(layer).value_or(false))
            out.push_back({Tone::Queued, fmt::format("Queued \u00b7 {}", title)});
    }
    return out;
}

// Gathers what one cell draws for one layer. The content may be the layer's own or the slot's
// shared one, and the helpers above settle that for the label, detail and thumbnail. The
// live_problem field is left for the collector, since it needs the layer's runtime state.
IcedClipSlotState clip_slot_view_data(const act::ClipSlot& slot, base::LayerIndex layer,
                                      act::SlotIndex index, const MidiButtonLookup& midi,
                                      bool preloaded) {
    IcedClipSlotState s;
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
    s.thumbnail_available = thumbnail && thumbnail->width > 0 && thumbnail->height > 0;
    // Live sources have no file to key a thumbnail by. For media the key is derived from the path
    // alone, so two cells that hold the same file get the same key.
    if (content && !content->is_live()) {
        const auto* media = content->media();
        if (const auto* path = media ? media->absolute_reference_or_path() : nullptr)
            s.thumbnail_cache_key = runtime::clip_slot_thumbnail_cache_key(*path);
    }
    s.thumbnail_status_label = clip_slot_thumbnail_status_label(thumbnail, s.detail_label);
    // An empty lookup is allowed and leaves the button at its defaults; calling an empty
    // std::function would throw.
    const auto button =
        midi ? midi(ControlTarget::clip_slot_trigger(layer, index.get())) : MidiButtonViewData{};
    s.midi_button_label = button.button_label;
    s.midi_is_learning = button.is_learning;
    s.midi_has_binding = button.has_binding;
    s.status_badges = clip_slot_status_badges(slot, layer, preloaded);
    return s;
}

// Returns the cells layer by layer, with the slots in order inside each layer: cell k of layer l
// is at l * SLOTS_PER_SCENE + k. A scene that does not exist gives an empty list.
std::vector<IcedClipSlotState> collect_clip_slot_view_data(const act::AppModel& model,
                                                           const values::UiState& ui,
                                                           size_t viewed_scene,
                                                           const MidiButtonLookup& midi) {
    std::vector<IcedClipSlotState> out;
    const auto* bank = ui.clip_scenes.scene(act::SceneIndex(viewed_scene));
    if (!bank) return out;
    const size_t layers = std::min(model.layers.size(), ui.layers.size());
    out.reserve(layers * act::SLOTS_PER_SCENE);
    for (size_t l = 0; l < layers; ++l) {
        const auto& preloaded = ui.layers[l].preloaded_cell;
        for (size_t k = 0; k < act::SLOTS_PER_SCENE; ++k) {
            const act::ClipCellRef cell{act::SceneIndex(viewed_scene), act::SlotIndex(k)};
            // The slot is dereferenced without a check, so a bank must hold all SLOTS_PER_SCENE
            // slots.
            const auto& slot = *bank->slot(act::SlotIndex(k));
            // The preloaded cell is compared by scene and slot together, so the same slot number
            // in another scene does not match.
            out.push_back(clip_slot_view_data(slot, base::LayerIndex(l), act::SlotIndex(k), midi,
                                              preloaded == cell));
            out.back().live_problem =
                clip_cell_live_problem(slot, base::LayerIndex(l), model.layers[l], ui.layers[l]);
        }
    }
    return out;
}

// Reports trouble with a live cell, or nothing when it is fine, still connecting or not in use.
std::optional<std::string> clip_cell_live_problem(const act::ClipSlot& slot, base::LayerIndex layer,
                                                  const act::LayerModel& model,
                                                  const values::LayerUiState& ui) {
    using K = values::LiveInputStatus::Kind;
    const auto* source = slot.live_source_for_layer(layer);
    // The status belongs to the layer, not to the cell, so it applies here only while the layer
    // runs a source equal to the cell's. Without this test an idle live cell would show the
    // failure of whatever source the layer has now.
    if (!source || !model.live_source || !(*model.live_source == *source) || !ui.live_status)
        return std::nullopt;
    switch (ui.live_status->kind) {
        case K::WaitingForSender:
            return std::string("No sender");
        case K::Unavailable:
            return std::string("Unavailable");
        case K::Error:
            return std::string("Live error");
        case K::Connecting:
        case K::Live:
            break;
    }
    return std::nullopt;
}

// A fault the layer reports itself wins, as it is the more specific text. The caller's flag and
// the layer's own warning both lead to the same fixed message.
std::optional<std::string> layer_fault_text(const values::LayerUiState& ui,
                                            bool hap_upload_unsupported) {
    if (ui.video_status.fault) return ui.video_status.fault;
    if (hap_upload_unsupported || ui.video_status.native_hap_renderer_warning)
        return std::string(HAP_UPLOAD_UNSUPPORTED_FAULT);
    return std::nullopt;
}

// Builds one transport row. A live source and a file take separate branches, and the live one
// leaves autopilot, loop and the scrub fields at their defaults, since there is no timeline to
// move along. Loading and fault texts are added after either branch.
IcedDeckTransportState transport_view_data(const act::LayerModel& layer,
                                           const values::LayerUiState& ui, base::LayerIndex index,
                                           const act::AppModel& model, base::LayerIndex selected,
                                           bool hap_upload_unsupported) {
    IcedDeckTransportState t;
    t.layer_index = index;
    t.title = layer_title(index);
    t.selected_target = index == selected;
    // With no solo set, the comparison of an empty optional with an index is false for each layer.
    t.soloed = model.solo_layer == index;
    t.bypassed = layer.bypassed;
    t.crossfader_bus = layer.crossfader_bus;
    if (layer.live_source) {
        const bool live = live_status_is(ui, values::LiveInputStatus::Kind::Live);
        t.clip_label = live_input_status_label(layer.live_source->text(), ui.live_status,
                                               layer.source_dimensions);
        t.playback_label = live ? "Live" : "Armed";
        t.play_pause_button_label = live ? "Live" : "Connect";
        t.live_badge = live;
        t.time_label = "--:--.--";
    } else {
        // Until the media has shown a sign of life, the row reads as if there were no clip, even
        // though a path is already set.
        const bool loaded = loaded_media(layer, ui);
        if (loaded) {
            const std::string name = layer.video_path->filename().string();
            t.clip_label = fmt::format(
                "Clip: {}", !name.empty() && base::text::is_valid_utf8(name) ? name : "?");
            // The decoder's own pause wins over the model's play flag.
            const bool playing = layer.playing && !ui.paused;
            t.playback_label = playing ? "Playing" : "Paused";
            t.play_pause_button_label = playing ? "Pause" : "Play";
        } else {
            t.clip_label = "Clip: none";
            t.playback_label = "Paused";
            t.play_pause_button_label = "Play";
        }
        t.live_badge = loaded;
        t.autopilot = layer.autopilot;
        t.loop_enabled = layer.decoder_loops();
        t.time_label = transport_time_label(ui.position, ui.duration);
        // Position and duration are filled independently, so a clip can have one of them without
        // the other.
        if (ui.position) t.scrub_position_seconds = ui.position->as_secs_f64();
        if (ui.duration) t.scrub_duration_seconds = ui.duration->as_secs_f64();
        // A layer without a path counts as supported, so an empty layer raises no complaint about
        // its format.
        t.video_playback_supported =
            !layer.video_path || runtime::standalone_supports_media(*layer.video_path);
    }
    if (ui.has_loading_work()) t.loading_label = "Loading replacement\u2026";
    t.error_label = layer_fault_text(ui, hap_upload_unsupported);
    return t;
}

std::vector<IcedDeckTransportState> collect_transport_view_data(const act::AppModel& model,
                                                                const values::UiState& ui,
                                                                base::LayerIndex selected,
                                                                bool hap_upload_unsupported) {
    return layer_rows(model, ui, [&](const auto& layer, const auto& state, base::LayerIndex i) {
        return transport_view_data(layer, state, i, model, selected, hap_upload_unsupported);
    });
}

// The tests run in order of priority: error, live, loading, armed, empty. A clip that plays while
// its replacement loads therefore stays Live, and Loading shows for a layer with nothing running
// yet. Armed is a live source that neither delivers nor failed, such as one waiting for its
// sender.
LayerSourceState layer_source_state(const act::LayerModel& layer, const values::LayerUiState& ui,
                                    bool hap_upload_unsupported) {
    using K = values::LiveInputStatus::Kind;
    const bool live_failed =
        layer.live_source && (live_status_is(ui, K::Unavailable) || live_status_is(ui, K::Error));
    if (live_failed || layer_fault_text(ui, hap_upload_unsupported)) return LayerSourceState::Error;
    // The live and file cases exclude each other, so a file's leftover position or image does not
    // make a layer with a waiting live source look Live.
    if ((layer.live_source && live_status_is(ui, K::Live)) ||
        (!layer.live_source && loaded_media(layer, ui)))
        return LayerSourceState::Live;
    if (ui.has_loading_work()) return LayerSourceState::Loading;
    if (layer.live_source) return LayerSourceState::Armed;
    return LayerSourceState::Empty;
}

// Says what the layer's source is, in the order live source, file being loaded, file in place.
// During a replacement this already names the new file, while layer_source_state still reports
// Live for the old one.
std::optional<LayerSourceIdentity> layer_source_identity(const act::LayerModel& layer,
                                                         const values::LayerUiState& ui) {
    if (layer.live_source) return LayerSourceIdentity{layer.live_source->text(), {}};
    // A pending replacement, or the first media still loading.
    if (ui.loading_path) return LayerSourceIdentity::file(*ui.loading_path);
    if (loaded_media(layer, ui)) return LayerSourceIdentity::file(*layer.video_path);
    return std::nullopt;
}

// Describes one preview tile. Its state and its text come from separate chains with different
// priorities, so a change to one does not carry over to the other.
IcedDeckPreviewState preview_view_data(const act::LayerModel& layer, const values::LayerUiState& ui,
                                       base::LayerIndex index, base::LayerIndex selected,
                                       bool hap_upload_unsupported) {
    IcedDeckPreviewState p;
    p.layer_index = index;
    p.title = layer_title(index);
    p.selected_target = index == selected;
    p.source_state = layer_source_state(layer, ui, hap_upload_unsupported);
    p.source = layer_source_identity(layer, ui);
    // A frame source counts as well as a finished image, so a preview can be available before
    // ui_image is set. The "Preview ready" text below needs the image itself, for its size.
    p.image_available = ui.ui_image != nullptr || ui.has_frame_source();
    p.cache_key = fmt::format("layer_preview_{}", index.get());
    if (layer.live_source) {
        p.status_label = live_input_status_label(layer.live_source->text(), ui.live_status,
                                                 layer.source_dimensions);
    } else if (ui.ui_image) {
        // A delivered image comes before loading and fault in the text, so a layer with both an
        // image and a fault reads "Preview ready" here while source_state says Error.
        p.status_label =
            fmt::format("Preview ready \u00b7 {}\u00d7{}", ui.ui_image->width, ui.ui_image->height);
    } else if (ui.has_loading_work()) {
        p.status_label = "Loading\u2026";
    } else if (auto fault = layer_fault_text(ui, hap_upload_unsupported)) {
        p.status_label = std::move(*fault);
    } else if (loaded_media(layer, ui)) {
        const std::string name = layer.video_path->filename().string();
        p.status_label = !name.empty() && base::text::is_valid_utf8(name) ? name : "Loaded";
    } else {
        p.status_label = "No clip loaded";
    }
    return p;
}

std::vector<IcedDeckPreviewState> collect_preview_view_data(const act::AppModel& model,
                                                            const values::UiState& ui,
                                                            base::LayerIndex selected,
                                                            bool hap_upload_unsupported) {
    return layer_rows(model, ui, [&](const auto& layer, const auto& state, base::LayerIndex i) {
        return preview_view_data(layer, state, i, selected, hap_upload_unsupported);
    });
}

// Copies each layer's mix and effect values next to the MIDI button for the same control. Values
// and buttons are paired by hand, so a new control needs both lines.
std::vector<IcedDeckMixFxState> collect_mix_fx_view_data(const act::AppModel& model,
                                                         const values::UiState& ui,
                                                         const MidiButtonLookup& midi) {
    using K = ControlTarget::Kind;
    return layer_rows(
        model, ui,
        [&](const act::LayerModel& l, const values::LayerUiState& state, base::LayerIndex index) {
            const auto& u = l.uniforms;
            auto button = [&](K kind) {
                // Built per layer, as the target holds the layer's index as well as the kind.
                return midi ? midi(ControlTarget::layer_target(kind, index)) : MidiButtonViewData{};
            };
            IcedDeckMixFxState m;
            m.layer_index = index;
            m.title = layer_title(index);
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
            // The cast relies on the looks being numbered from 0 without gaps up to
            // LAYER_LOOK_COUNT. The effect table supplies a member pointer for the value and the
            // MIDI target, so the two cannot be mismatched here.
            for (size_t k = 0; k < LAYER_LOOK_COUNT; ++k) {
                const auto look = static_cast<LayerLook>(k);
                const auto& effect = layer_effect(look);
                m.looks[k] = {look, u.*effect.field, button(effect.target)};
            }
            // The mirror switches are stored as floats in the uniforms; above 0.5 is on, and
            // exactly 0.5 is off.
            m.mirror_h = u.mirror_h > 0.5f;
            m.mirror_v = u.mirror_v > 0.5f;
            if (const auto& note = state.transport_note) m.debug_status = note->text;
            return m;
        });
}

std::vector<IcedDeckTransportState> collect_deck_transports(const ViewModelInputs& in) {
    return collect_transport_view_data(in.model, in.ui, in.context.selected_layer);
}

std::vector<IcedLayerClipLaunchState> collect_clip_launch_modes(const ViewModelInputs& in) {
    std::vector<IcedLayerClipLaunchState> out;
    for (size_t i = 0; i < paired_count(in); ++i) {
        const base::LayerIndex layer(i);
        out.push_back({layer, std::string(layer_title(layer)),
                       clip_launch_mode_options(in.model.layers[i].clip_launch_mode)});
    }
    return out;
}

// Shows the active scene and passes the mappings as a lookup, which ends with this call.
std::vector<IcedClipSlotState> collect_clip_slots(const ViewModelInputs& in) {
    return collect_clip_slot_view_data(in.model, in.ui, in.ui.active_scene.get(),
                                       mappings_lookup(in.midi));
}

std::vector<IcedDeckMixFxState> collect_deck_mix_fx(const ViewModelInputs& in) {
    return collect_mix_fx_view_data(in.model, in.ui, mappings_lookup(in.midi));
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
        // The corners come from the layer's geometry whether or not it is pinned; the pinned flag
        // below tells the two cases apart.
        const auto quad = core::app::layer_corners(m);
        for (size_t k = 0; k < 4; ++k) t.corners[k] = quad[k];
        t.pinned = m.corner_pin.has_value();
        t.source_dimensions = m.source_dimensions;
        // The lock is the editor's, kept with the layer's mapping selections.
        t.lock_uniform_scale =
            i < in.ui.mapping_selections.size() && in.ui.mapping_selections[i].uniform_scale_lock;
        out.push_back(std::move(t));
    }
    return out;
}

// Merges two records of the selection per layer before the warp states are built, the kept mapping
// selection taking priority over the layer's own record.
std::vector<IcedDeckWarpState> collect_deck_warps(const ViewModelInputs& in) {
    // The mapping actions keep the selections; a coordinate field's focus
    // picks a corner or mesh point on the layer's own record.
    std::vector<LayerWarpSelection> selections(paired_count(in));
    for (size_t i = 0; i < selections.size(); ++i) {
        const auto& u = in.ui.layers[i];
        const auto* kept =
            i < in.ui.mapping_selections.size() ? &in.ui.mapping_selections[i] : nullptr;
        auto& s = selections[i];
        // With neither record set, corner 0 is selected, so there is always a corner to edit. A
        // mesh point has no such default and may stay unset.
        s.selected_corner =
            kept && kept->corner ? *kept->corner : u.selected_warp_corner.value_or(0);
        if (kept && kept->mesh_point)
            s.selected_mesh_point = std::pair{kept->mesh_point->column, kept->mesh_point->row};
        else
            s.selected_mesh_point = u.selected_mesh_point;
        // A mask selection exists in the mapping record alone, so there is nothing to fall back
        // on.
        if (kept) s.mask_selection = kept->mask;
    }
    return collect_deck_warp_states(in.model, selections, in.ui.output_mask_selection,
                                    in.ui.warp_test_card_layer);
}

std::vector<IcedDeckPreviewState> collect_deck_previews(const ViewModelInputs& in) {
    return collect_preview_view_data(in.model, in.ui, in.context.selected_layer);
}

}  // namespace vantrel::ui::view_model
