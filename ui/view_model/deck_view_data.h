#pragma once
// The deck's per-layer view records, built from the show model and the
// per-layer UI state by pure builders: the clip cells of the viewed scene, the
// transport rows, the preview rows and the mix-and-effects records. The view
// model's collectors call these; the views read only the records.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/clip_bank.h"
#include "core/app/control_target.h"
#include "core/app/deck_model.h"
#include "ui/values/layer_ui_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

// The MIDI button of a target; the default shows every target unbound.
using MidiButtonLookup = std::function<MidiButtonViewData(const core::app::ControlTarget&)>;
MidiButtonViewData unbound_midi_button(const core::app::ControlTarget&);

// "Empty", the live source's text, or the media file's stem ("Media" when it
// has none or it is not UTF-8).
std::string clip_slot_label(const core::app::ClipSlot& slot, base::LayerIndex layer);
std::string clip_slot_thumbnail_status_label(const std::optional<core::app::UiImage>& thumbnail,
                                             const std::optional<std::string>& detail);
// "Missing" speaks of the cell's own layer; the sequence, "Live" and "Queued"
// badges of the whole slot.
// `preloaded`: the layer holds the cell's media open for its coming launch.
std::vector<ClipSlotStatusBadge> clip_slot_status_badges(const core::app::ClipSlot& slot,
                                                         base::LayerIndex layer,
                                                         bool preloaded = false);

IcedClipSlotState clip_slot_view_data(const core::app::ClipSlot& slot, base::LayerIndex layer,
                                      core::app::SlotIndex index, const MidiButtonLookup& midi,
                                      bool preloaded = false);
// What keeps the cell's live input off its layer, when the layer was given
// that input and its connect failed or finds no sender.
std::optional<std::string> clip_cell_live_problem(const core::app::ClipSlot& slot,
                                                  base::LayerIndex layer,
                                                  const core::app::LayerModel& model,
                                                  const values::LayerUiState& ui);
// Layer-major: for each layer (model and UI walked together) its eight slots;
// empty for a viewed scene outside the grid.
std::vector<IcedClipSlotState> collect_clip_slot_view_data(
    const core::app::AppModel& model, const values::UiState& ui, size_t viewed_scene,
    const MidiButtonLookup& midi = unbound_midi_button);

// The layer's fault: its UI message, else the HAP-upload fault when the
// renderer cannot upload HAP (told by the flag or the layer's own report).
std::optional<std::string> layer_fault_text(const values::LayerUiState& ui,
                                            bool hap_upload_unsupported);

IcedDeckTransportState transport_view_data(const core::app::LayerModel& layer,
                                           const values::LayerUiState& ui, base::LayerIndex index,
                                           const core::app::AppModel& model,
                                           base::LayerIndex selected, bool hap_upload_unsupported);
std::vector<IcedDeckTransportState> collect_transport_view_data(
    const core::app::AppModel& model, const values::UiState& ui, base::LayerIndex selected,
    bool hap_upload_unsupported = false);

LayerSourceState layer_source_state(const core::app::LayerModel& layer,
                                    const values::LayerUiState& ui, bool hap_upload_unsupported);
std::optional<LayerSourceIdentity> layer_source_identity(const core::app::LayerModel& layer,
                                                         const values::LayerUiState& ui);
IcedDeckPreviewState preview_view_data(const core::app::LayerModel& layer,
                                       const values::LayerUiState& ui, base::LayerIndex index,
                                       base::LayerIndex selected, bool hap_upload_unsupported);
std::vector<IcedDeckPreviewState> collect_preview_view_data(const core::app::AppModel& model,
                                                            const values::UiState& ui,
                                                            base::LayerIndex selected,
                                                            bool hap_upload_unsupported = false);

std::vector<IcedDeckMixFxState> collect_mix_fx_view_data(
    const core::app::AppModel& model, const values::UiState& ui,
    const MidiButtonLookup& midi = unbound_midi_button);

}  // namespace vantrel::ui::view_model
