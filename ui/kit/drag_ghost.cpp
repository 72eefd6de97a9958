/*
 * Builds the card that trails the pointer during a library drag. A drag with a known pointer
 * position is turned into a label and a preview, stacked with a badge and wrapped in a
 * PointerFollower. The thumbnail lookup is supplied by the caller, and the grey placeholder stands
 * in when it yields nothing.
 */
#include "ui/kit/drag_ghost.h"

#include "base/text_checks.h"
#include "ui/kit/geometry_rules.h"
#include "ui/kit/styles.h"
#include "ui/kit/widgets.h"

namespace vantrel::ui::kit {

using namespace element;

std::string clipped_text(std::string_view text, size_t limit) {
    // Byte offset where each scalar starts; invalid bytes count as one each.
    size_t count = 0, cut = text.size(), i = 0;
    // Limits below 3 keep nothing, since limit is unsigned and the subtraction would wrap. Six
    // two-byte letters with limit 5 give keep 2, cut at byte 4 and a count of 6, so two letters
    // and the ellipsis come back.
    size_t keep = limit >= 3 ? limit - 3 : 0;
    while (i < text.size()) {
        if (count == keep) cut = i;
        size_t n = base::text::utf8_sequence_length(text, i);
        i += n == 0 ? 1 : n;
        ++count;
    }
    if (count <= limit) return std::string(text);
    return std::string(text.substr(0, cut)) + "\u2026";
}

std::string browser_thumbnail_cache_key(const std::filesystem::path& path) {
    return "media_browser_thumb:" + path.string();
}

std::string media_file_label(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // A path ending in a separator has an empty file name and also falls through to the whole
    // path.
    if (!name.empty() && base::text::is_valid_utf8(name)) return name;
    return base::text::utf8_lossy(path.string());
}

Element drag_ghost_placeholder(std::string label) {
    return Container{.child = Text{.content = clipped_text(label, 18), .size = 11},
                     .width = fill(),
                     .height = fixed(58),
                     .align_x = Align::Center,
                     .align_y = Align::Center,
                     .style = preview_placeholder_style()};
}

Element library_drag_ghost(const std::optional<LibraryDragView>& drag,
                           const ThumbnailLookup& thumbnail) {
    if (!drag || !drag->pointer) return Empty{};
    std::string label;
    Element preview;
    if (auto* file = std::get_if<DraggedMediaFile>(&drag->payload)) {
        label = media_file_label(file->path);
        // An empty lookup function is allowed and counts as no thumbnail; calling it would throw.
        std::optional<Image> thumb =
            thumbnail ? thumbnail(browser_thumbnail_cache_key(file->path)) : std::nullopt;
        if (thumb) {
            thumb->width = fill();
            thumb->height = fixed(58);
            preview = std::move(*thumb);
        } else {
            preview = drag_ghost_placeholder(label);
        }
    } else {
        // The variant has two alternatives, so std::get cannot fail here.
        label = std::get<DraggedLiveSource>(drag->payload).display_name;
        preview = drag_ghost_placeholder("LIVE");
    }
    Column content{.children = {std::move(preview), badge("Dragging", BadgeTone::Accent),
                                Text{.content = clipped_text(label, 20), .size = 11}},
                   .spacing = 4};
    Container card{.child = std::move(content),
                   .padding = Padding(6),
                   .width = fixed(GHOST_WIDTH),
                   .height = fixed(GHOST_HEIGHT),
                   .style = performance_clip_cell_style(true, false)};
    return PointerFollower{.content = std::move(card), .pointer = *drag->pointer};
}

}  // namespace vantrel::ui::kit
