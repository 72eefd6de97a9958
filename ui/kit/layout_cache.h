#pragma once
// The decision of a cached layout: a subtree is laid out again only when the
// revision its view gave, or the limits its parent offers, differ from those
// of its previous layout, or when something inside it asked for a new layout
// since. The realisation feeds the passes; this holds what they compare.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/element/geometry.h"

namespace vantrel::ui::kit {

struct LayoutLimits {
    element::Size min;
    element::Size max;
    // Per axis, whether the parent may squeeze the subtree below what it asks for.
    uint8_t compress_width = 0;
    uint8_t compress_height = 0;
};

// Field by field, sizes as floats, so a NaN bound never matches.
bool same_limits(const LayoutLimits& a, const LayoutLimits& b);

enum class LayoutReuse : uint8_t { Hit, Miss };

class CacheState {
  public:
    // One layout pass. Hit: the previous layout still stands. Miss: the
    // subtree must be laid out again, and these become the cached ones.
    LayoutReuse lay_out(uint64_t revision, const LayoutLimits& limits);
    // Something inside changed how it lays out: the next pass is a miss.
    void invalidate() { entry_.reset(); }
    bool empty() const { return !entry_.has_value(); }

  private:
    struct Entry {
        uint64_t revision = 0;
        LayoutLimits limits;
    };
    std::optional<Entry> entry_;
};

// The event keys a cached subtree counts its passes under.
struct LayoutCacheKeys {
    std::string_view hit;
    std::string_view miss;
};

inline constexpr LayoutCacheKeys PERFORMANCE_MATRIX_ROWS_LAYOUT{
    "frame.layout_cache.performance_matrix_rows.hit",
    "frame.layout_cache.performance_matrix_rows.miss"};
inline constexpr LayoutCacheKeys MEDIA_BROWSER_ENTRIES_LAYOUT{
    "frame.layout_cache.media_browser_entries.hit",
    "frame.layout_cache.media_browser_entries.miss"};

// `lay_out`, with the pass counted under its key.
LayoutReuse lay_out_counted(CacheState& state, uint64_t revision, const LayoutLimits& limits,
                            const LayoutCacheKeys& keys);

}  // namespace vantrel::ui::kit
