#pragma once
// What one row of the performance matrix draws, gathered from the shell before
// the row is built so the row view is a pure function of it and can be cached
// on the row's version.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/app/clip_bank.h"
#include "ui/runtime/image_cache.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::shell {

class IcedShell;

// The frame a live cell shows: the cached preview of a layer receiving its source.
using LiveCellPreview = runtime::SharedImageHandle;

struct PerformanceMatrixCellState {
    runtime::SharedImageHandle thumbnail;
    LiveCellPreview live_preview;
    view_model::IcedClipSlotState slot;

    static PerformanceMatrixCellState collect(const shell::IcedShell& shell,
                                              const view_model::IcedClipSlotState& slot);
    // Images compare by handle: a handle is remade only when its pixels change.
    bool operator==(const PerformanceMatrixCellState& o) const = default;
};

struct PerformanceMatrixRowState {
    std::optional<std::pair<base::LayerIndex, core::app::SlotIndex>> drop_hover;
    std::vector<PerformanceMatrixCellState> cells;
    base::LayerIndex layer{};
    size_t scene = 0;
    size_t slot_count = 0;
    bool output_live = false;
    bool library_drag_active = false;

    static PerformanceMatrixRowState collect(const shell::IcedShell& shell, base::LayerIndex layer);
    // True when a fresh collect of the layer's row would give another row,
    // found by comparing what a collect reads in place, so an unchanged row
    // costs no copy. Thumbnail handles are looked up again only when the
    // thumbnails moved on from `thumbnails_then`, their version when this row
    // was last compared; a live cell's preview, which follows other layers'
    // frames, is looked up each time.
    bool differs_from(const shell::IcedShell& shell, base::LayerIndex layer,
                      uint64_t thumbnails_then) const;
    bool operator==(const PerformanceMatrixRowState&) const = default;
};

// The preview of the first layer (by index) that receives the live source of
// this cell and has a cached frame.
LiveCellPreview resolve_live_cell_preview(const shell::IcedShell& shell,
                                          const view_model::IcedClipSlotState& slot);

// 8 for a viewed scene below 4, otherwise 0.
size_t active_clip_slot_count(size_t viewed_scene);

}  // namespace vantrel::ui::shell
