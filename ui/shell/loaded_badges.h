#pragma once
// Which clip cell a layer's loaded media came from, and the cells' loaded
// badges kept in step with it: the badge follows what the layer plays, never
// what was asked for, and a path that several cells hold gets no badge rather
// than a wrong one. A layer whose media comes from no one cell keeps no cell
// and no badge.

#include <filesystem>
#include <optional>

#include "base/layer_index.h"
#include "core/app/clip_index.h"
#include "core/app/live_input.h"
#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::runtime {
class IcedStandaloneRuntime;
}

namespace vantrel::ui::shell {

// The layer just loaded the cell's media on an immediate trigger.
void mark_immediate_clip_slot_loaded(values::UiState& ui, base::LayerIndex layer,
                                     core::app::ClipCellRef cell);
// The cell is the layer's origin before its media has loaded.
void record_pending_clip_slot_origin_cell(values::UiState& ui, base::LayerIndex layer,
                                          core::app::ClipCellRef cell);
// Puts a remembered cell back as the layer's, with its badge.
void restore_loaded_cell_badge(values::UiState& ui, base::LayerIndex layer,
                               std::optional<core::app::ClipCellRef> cell);
// The path was loaded on the layer by another route: its one cell gets the badge.
void restore_layer_loaded_badges_for_path(values::UiState& ui, base::LayerIndex layer,
                                          const std::filesystem::path& path);
bool layer_has_loaded_badge_for_path(const values::UiState& ui, base::LayerIndex layer,
                                     const std::filesystem::path& path);

// The layer's installed decoder is this live source.
bool decoder_source_live_matches(const runtime::IcedStandaloneRuntime& runtime,
                                 base::LayerIndex layer, const core::app::LiveInputSource& source);

}  // namespace vantrel::ui::shell
