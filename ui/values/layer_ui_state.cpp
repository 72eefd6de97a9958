/*
 * Turns the window's state into what the compositor reads, and maps live-connect failures to deck
 * status. Clearing and restoring treat the runtime video part of a layer as one set, so a field
 * added to one list belongs in the other too. Frame rows and preview scenes borrow from the UI
 * state by pointer instead of copying frames.
 */
#include "ui/values/layer_ui_state.h"

#include <fmt/format.h>

#include "base/path_compare.h"
#include "core/app/layer_geometry.h"

namespace vantrel::ui::values {

LiveConnectFailureEffect live_connect_failure_effect(const LiveConnectError& error,
                                                     bool started_from_cell) {
    using S = LiveInputStatus::Kind;
    using Slot = LiveConnectFailureEffect::Slot;
    // A failure that began at a clip cell is recorded; one that did not clears the slot, so an
    // older cell's failure does not linger.
    const Slot cell_slot = started_from_cell ? Slot::Fill : Slot::Clear;
    switch (error.kind) {
        case LiveConnectError::Kind::NotConfigured:
            return {{S::Unavailable, {}}, cell_slot};
        case LiveConnectError::Kind::NoSender:
            // Waiting for a sender is not terminal, so the slot stays as it was, wherever the
            // connect started.
            return {{S::WaitingForSender, {}}, Slot::Keep};
        case LiveConnectError::Kind::Failed:
            break;
    }
    return {{S::Error, error.error}, cell_slot};
}

namespace video_sync {

void clear_runtime_video_ui_state(LayerUiState& l) {
    l.clear_runtime_video_ui_state();
    l.transport_note.reset();
    l.clip_fade.reset();
    l.shown_frame_time.reset();
    // Only the warning goes; the fault text in the same status struct survives.
    l.video_status.native_hap_renderer_warning = false;
}

// Copying the image shares its pixels through the shared pointer. The HAP warning is not brought
// back, although the clear drops it.
void restore_runtime_video_ui_state_from(LayerUiState& l, const LayerUiState& from) {
    l.position = from.position;
    l.duration = from.duration;
    l.transport_note = from.transport_note;
    l.ui_image = from.ui_image;
    l.retained = from.retained;
    l.clip_fade = from.clip_fade;
    l.shown_frame_time = from.shown_frame_time;
    l.image_key = from.image_key;
    l.last_frame_refresh_at = from.last_frame_refresh_at;
    l.still_recheck_at = from.still_recheck_at;
    l.frame_changed = from.frame_changed;
}

}  // namespace video_sync

std::optional<render::program::LayerFrames> UiState::frames_at(size_t layer) const {
    // An index past the end gives no row, while a layer without a picture still gives a row with a
    // null image.
    if (layer >= layers.size()) return std::nullopt;
    const auto& l = layers[layer];
    auto frames = l.frames();
    frames.image = l.ui_image.get();
    if (l.clip_fade)
        frames.fade_sources =
            render::program::LayerFadeSources{&l.clip_fade->outgoing(), &l.clip_fade->timing()};
    return frames;
}

bool UiState::any_layer_has_loading_work() const {
    for (const auto& l : layers)
        if (l.has_loading_work()) return true;
    return false;
}

void UiState::toggle_output_freeze() {
    output_frozen = !output_frozen;
    ++override_generation;
    // Counts only the entries into freeze, while the generation moves on both edges: freeze,
    // release, freeze gives generation 3 and count 2.
    if (output_frozen) ++freeze_count;
}

render::program::ProgramPreviewScene UiState::preview_scene() const {
    using render::program::OutputReplacement;
    render::program::ProgramPreviewScene scene;
    scene.test_card_layer = warp_test_card_layer;
    // The count of freezes names the frame a freeze holds: each new freeze
    // captures a frame of its own.
    if (output_frozen) scene.output_freeze_epoch = freeze_count;
    scene.frame_rows = this;
    scene.output_override_revision = override_generation;
    scene.calibration_overlay = show_calibration_overlay;
    scene.audio_present = audio_present;
    scene.audio_level = audio_level;
    scene.audio_modulation_active = audio_active;
    // Blackout wins when both flags are set.
    scene.output_override = output_blackout              ? OutputReplacement::Blackout
                            : output_black_level_pattern ? OutputReplacement::BlackLevelPattern
                                                         : OutputReplacement::None;
    return scene;
}

void UiState::set_output_black_level_pattern(bool on) {
    // Setting the value it already has leaves the generation alone, so no change is announced.
    if (output_black_level_pattern == on) return;
    output_black_level_pattern = on;
    ++override_generation;
}

namespace canvas_runtime {

std::pair<uint32_t, uint32_t> apply_composition_canvas_to_model_and_ui(core::app::AppModel& model,
                                                                       UiState& ui, uint32_t width,
                                                                       uint32_t height) {
    core::app::set_composition_canvas(model, core::app::CompositionCanvas{width, height});
    // Read back because the model may hold another size than the one asked for: 0 by 0 ends up as
    // 1920 by 1080.
    const auto applied = model.composition_canvas;
    ui.canvas_width_input = fmt::format("{}", applied.width);
    ui.canvas_height_input = fmt::format("{}", applied.height);
    return {applied.width, applied.height};
}

}  // namespace canvas_runtime

}  // namespace vantrel::ui::values
