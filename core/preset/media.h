#pragma once
// Media references in templates: the conversions between paths and references
// that capture and restore use, the reference-cube lookup, the reference
// written for one grid cell, and the relocation of paths during a restore.
// The system configures no media libraries, so callers pass an empty list; a
// library-relative reference then yields no path and travels unchanged. With
// libraries, a reference resolves only inside its library's root.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/layer_index.h"
#include "core/app/media_reference.h"
#include "core/preset/show.h"

namespace vantrel::core::app {
class ClipSlot;
}

namespace vantrel::core::preset {

using RelocationRule =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

app::MediaReference media_reference_for_path_with_libraries(
    const std::filesystem::path& path, const std::vector<app::MediaLibrary>& libraries);
std::optional<std::filesystem::path> path_from_media_reference_with_libraries(
    const app::MediaReference& reference, const std::vector<app::MediaLibrary>& libraries);
std::optional<std::filesystem::path> path_from_media_reference_without_libraries(
    const app::MediaReference& reference);
app::MediaReference retained_media_reference_with_libraries(
    const app::MediaReference& reference, const std::vector<app::MediaLibrary>& libraries);
std::optional<app::MediaReference> reference_from_reference_cube(
    const Cube<std::optional<app::MediaReference>>& cube, size_t scene, size_t layer, size_t slot);
std::optional<app::MediaReference> media_reference_for_clip_slot_layer(
    const app::ClipSlot& slot, base::LayerIndex layer,
    const std::vector<app::MediaLibrary>& libraries);
std::filesystem::path relocated(const std::filesystem::path& path, const RelocationRule& rule);
std::optional<std::filesystem::path> relocated_cell(
    const std::optional<std::filesystem::path>& path, const RelocationRule& rule);

// Sample clips named by a template from another installation: a missing file
// in a folder named exactly "samples" moves to the first catalogue item with
// the same file name.
std::optional<std::filesystem::path> relocated_bundled_sample_path(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& sample_catalogue);

}  // namespace vantrel::core::preset
