/*
 * Converts between file paths and media references for templates, and moves paths while a template
 * is restored. Both directions take the library list, and the cell lookup builds on the
 * path-to-reference conversion. Relocation is separate: a rule may propose a new path, and the
 * bundled sample search is one way to find such a path.
 */
#include "core/preset/media.h"

#include <sys/stat.h>

#include "base/path_compare.h"
#include "core/app/clip_bank.h"

namespace vantrel::core::preset {

namespace fs = std::filesystem;

app::MediaReference media_reference_for_path_with_libraries(
    const fs::path& path, const std::vector<app::MediaLibrary>& libraries) {
    if (libraries.empty()) return app::absolute_media_reference(path);
    return app::media_reference_for_path(path, libraries);
}

std::optional<fs::path> path_from_media_reference_with_libraries(
    const app::MediaReference& reference, const std::vector<app::MediaLibrary>& libraries) {
    // A template names its file whether or not it is there now, as an absolute
    // reference does: the library's own root stands, and nothing asks the disk.
    // The candidate still refuses absolute paths and ".." components, so a
    // template cannot name a file outside the library it points into.
    return app::resolve_media_reference(reference, libraries, [](const fs::path&) { return true; });
}

std::optional<fs::path> path_from_media_reference_without_libraries(
    const app::MediaReference& reference) {
    return path_from_media_reference_with_libraries(reference, {});
}

app::MediaReference retained_media_reference_with_libraries(
    const app::MediaReference& reference, const std::vector<app::MediaLibrary>& libraries) {
    // An absolute reference is worked out again from its path, so it can become library-relative
    // when a library holds the file. Other kinds pass through unchanged.
    if (const auto* p = app::absolute_path_of(reference))
        return media_reference_for_path_with_libraries(*p, libraries);
    return reference;
}

std::optional<app::MediaReference> reference_from_reference_cube(
    const Cube<std::optional<app::MediaReference>>& cube, size_t scene, size_t layer, size_t slot) {
    // Rows may differ in length, so each level is checked before it is indexed; the order of the
    // tests matters.
    if (scene >= cube.size() || layer >= cube[scene].size() || slot >= cube[scene][layer].size()) {
        return std::nullopt;
    }
    return cube[scene][layer][slot];
}

std::optional<app::MediaReference> media_reference_for_clip_slot_layer(
    const app::ClipSlot& slot, base::LayerIndex layer,
    const std::vector<app::MediaLibrary>& libraries) {
    const app::ClipCellContent* cell = slot.content_for_layer(layer);
    if (cell == nullptr) return std::nullopt;
    const app::ClipCellMedia* media = cell->media();
    if (media == nullptr) return std::nullopt;
    // A stored reference wins over the path, since it may carry a library that the path alone does
    // not name.
    if (media->reference)
        return retained_media_reference_with_libraries(*media->reference, libraries);
    if (media->path) return media_reference_for_path_with_libraries(*media->path, libraries);
    return std::nullopt;
}

fs::path relocated(const fs::path& path, const RelocationRule& rule) {
    // Calling an empty std::function throws, so a missing rule is tested first and means no move.
    // A rule that returns nothing also keeps the path.
    if (rule) {
        if (auto replacement = rule(path)) return std::move(*replacement);
    }
    return path;
}

std::optional<fs::path> relocated_cell(const std::optional<fs::path>& path,
                                       const RelocationRule& rule) {
    if (!path) return std::nullopt;
    return relocated(*path, rule);
}

std::optional<fs::path> relocated_bundled_sample_path(const fs::path& path,
                                                      const std::vector<fs::path>& catalogue) {
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // Only the direct parent counts: /old/samples/a.mp4 qualifies, /old/samples/sub/a.mp4 does
    // not.
    if (path.parent_path().filename().native() != "samples") return std::nullopt;
    const fs::path* item = nullptr;
    for (const auto& candidate : catalogue) {
        if (candidate.filename().native() == name.native()) {
            item = &candidate;
            break;
        }
    }
    if (item == nullptr) return std::nullopt;
    // A match that is the same file is not a move.
    if (item->native() == path.native() || base::paths_equal(*item, path)) return std::nullopt;
    struct stat st;
    // The disk is asked last, after the cheap tests. Any path that stat can reach stays where it
    // is.
    if (::stat(path.c_str(), &st) == 0) return std::nullopt;
    return *item;
}

}  // namespace vantrel::core::preset
