#pragma once
// The Sources dock: the Media and Live tabs, the folder controls, the media
// list built only around the viewport, and the missing-media panel below.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/layer_index.h"
#include "ui/element/element.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::views {

enum class SourceRowDensity : uint8_t { Regular, Compact };

struct SourceRowGeometry {
    float row_height, gap, thumb_width, thumb_height;
    float pitch() const { return row_height + gap; }
};
SourceRowDensity source_row_density_for_list_height(float height);
SourceRowGeometry source_row_geometry(SourceRowDensity density);

// The rows [first, end) built for a viewport, and the offset they were built for.
struct SourceRowWindow {
    size_t first = 0, end = 0;
    float offset = 0;
    float content_height = 0;
};
SourceRowWindow source_row_window(size_t rows, float viewport_height, float stored_offset,
                                  SourceRowDensity density);
uint64_t source_row_window_key(const SourceRowWindow& window, uint64_t generation,
                               SourceRowDensity density);

// "Layer 1" to "Layer 4", "Unknown Layer" above.
std::string layer_name(base::LayerIndex layer);
base::LayerIndex selected_target_layer(const shell::IcedShell& shell);

element::Element media_browser_view(const shell::IcedShell& shell, element::Size available);
element::Element media_entry_rows(const shell::MediaBrowserRowsState& rows, size_t first,
                                  size_t end, SourceRowDensity density);
element::Element media_entry_view(const shell::MediaBrowserEntryRow& row, SourceRowDensity density);

}  // namespace vantrel::ui::views
