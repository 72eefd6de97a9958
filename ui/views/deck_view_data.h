#pragma once
// The deck's per-layer view records, built from the show model and the
// per-layer UI state by pure builders: the clip cells of the viewed scene, the
// transport rows and the mix-and-effects records. The views read only these.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "core/midi/midi_target.h"
#include "ui/shell/layer_ui_state.h"
#include "ui/shell/view_model.h"

namespace vantrel::ui::views {

// The MIDI button of a target; the default shows every target unbound.
using MidiButtonLookup = std::function<shell::MidiButtonViewData(const core::midi::MidiTarget&)>;
shell::MidiButtonViewData unbound_midi_button(const core::midi::MidiTarget&);

// Status badge tones of a clip cell.
inline constexpr uint8_t BADGE_INFO = 0, BADGE_PLAYING = 1, BADGE_QUEUED = 2, BADGE_MISSING = 3;

// "Empty", the live source's text, or the media file's stem ("Media" when it
// has none or it is not UTF-8).
std::string clip_slot_label(const core::app::ClipSlot& slot, base::LayerIndex layer);
std::string clip_slot_thumbnail_status_label(const std::optional<core::app::UiImage>& thumbnail,
                                             const std::optional<std::string>& detail);
std::vector<shell::ClipSlotStatusBadge> clip_slot_status_badges(const core::app::ClipSlot& slot);

shell::IcedClipSlotState clip_slot_view_data(const core::app::ClipSlot& slot, base::LayerIndex layer,
                                             core::app::SlotIndex index, const MidiButtonLookup& midi);
// Layer-major: for each layer (model and UI walked together) its eight slots;
// empty for a viewed scene of 4 or more.
std::vector<shell::IcedClipSlotState> collect_clip_slot_view_data(const core::app::AppModel& model,
                                                                  const shell::UiState& ui, size_t viewed_scene,
                                                                  const MidiButtonLookup& midi = unbound_midi_button);

using shell::HAP_UPLOAD_UNSUPPORTED_FAULT;

// The layer's fault: its UI message, else the HAP-upload fault when the
// renderer cannot upload HAP, else none.
std::optional<std::string> layer_fault_text(const shell::LayerUiState& ui, bool hap_upload_unsupported);

shell::IcedDeckTransportState transport_view_data(const core::app::LayerModel& layer, const shell::LayerUiState& ui,
                                                  base::LayerIndex index, const core::app::AppModel& model,
                                                  base::LayerIndex selected, bool hap_upload_unsupported);
std::vector<shell::IcedDeckTransportState> collect_transport_view_data(const core::app::AppModel& model,
                                                                       const shell::UiState& ui,
                                                                       base::LayerIndex selected,
                                                                       bool hap_upload_unsupported = false);

std::vector<shell::IcedDeckMixFxState> collect_mix_fx_view_data(const core::app::AppModel& model,
                                                                 const shell::UiState& ui,
                                                                 const MidiButtonLookup& midi = unbound_midi_button);

}  // namespace vantrel::ui::views
