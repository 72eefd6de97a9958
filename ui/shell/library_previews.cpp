// The process's preview services, and what a worker's first-frame size does to the cells
// still waiting for a picture.

#include "ui/shell/library_previews.h"

#include <fmt/format.h>

#include "ui/shell/media_library.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell {

namespace {
LibraryPreviewServices& installed_previews() {
    // Until something is installed both functions are empty, and calling an empty std::function
    // throws.
    static LibraryPreviewServices services;
    return services;
}
}  // namespace

void install_library_preview_services(LibraryPreviewServices services) {
    installed_previews() = std::move(services);
}
const LibraryPreviewServices& library_preview_services() {
    return installed_previews();
}

std::string size_label(uint32_t width, uint32_t height) {
    return fmt::format("{}\u00d7{}", width, height);
}

bool apply_first_frame_size_measured(IcedShell& shell, const std::filesystem::path& path,
                                     std::optional<std::pair<uint32_t, uint32_t>> size) {
    // An unknown or zero size leaves the loading text in place rather than showing something like
    // 0×360.
    if (!size || size->first == 0 || size->second == 0) return false;
    const std::string label = size_label(size->first, size->second);
    const auto waiting = [](const std::optional<core::app::UiImage>& image,
                            const std::string& detail) {
        // Both must hold: a thumbnail that arrived first, or a label that has since changed, is
        // not overwritten by a late size.
        return !image && detail == LOADING_PREVIEW;
    };
    bool changed = false;
    // The banks of all scenes are visited, not just the active one's.
    for (auto& bank : shell.ui.clip_scenes.banks()) {
        for (auto& slot : bank.slots()) {
            // One slot can hold the path several times, in cells of separate layers and in the
            // shared cell, so each binding is tested on its own.
            for (const auto& binding : slot.media_bindings_for_path(path)) {
                if (const auto* own = std::get_if<core::app::CellOriginLayer>(&binding.cell)) {
                    auto* cell = slot.layer_state_mut(own->layer);
                    if (!cell || !waiting(cell->thumbnail, cell->detail_label)) continue;
                    cell->detail_label = label;
                    changed = true;
                } else if (waiting(slot.shared_thumbnail, slot.shared_detail_label)) {
                    slot.shared_detail_label = label;
                    changed = true;
                }
            }
        }
    }
    return changed;
}

}  // namespace vantrel::ui::shell
