#pragma once
// The card that follows the pointer while a Sources entry is dragged, and the
// grey stand-in for a missing thumbnail.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "ui/element/element.h"

namespace vantrel::ui::kit {

// The first `limit` - 3 characters and an ellipsis when the text has more than
// `limit` characters (Unicode scalar values).
std::string clipped_text(std::string_view text, size_t limit);

struct DraggedMediaFile {
    std::filesystem::path path;
};
struct DraggedLiveSource {
    std::string display_name;
};
using DragPayload = std::variant<DraggedMediaFile, DraggedLiveSource>;

struct LibraryDragView {
    DragPayload payload;
    std::optional<element::Point> pointer;  // absent until the first pointer report
};

std::string browser_thumbnail_cache_key(const std::filesystem::path& path);
// The file name when it is valid UTF-8, otherwise the whole path made lossy.
std::string media_file_label(const std::filesystem::path& path);

using ThumbnailLookup = std::function<std::optional<element::Image>(const std::string& key)>;

element::Element drag_ghost_placeholder(std::string label);
// Nothing (an empty element) without a drag or before its first position.
element::Element library_drag_ghost(const std::optional<LibraryDragView>& drag,
                                    const ThumbnailLookup& thumbnail);

}  // namespace vantrel::ui::kit
