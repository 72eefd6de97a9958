/*
 * Decides whether a subtree's previous layout can be reused and counts the outcome. One entry is
 * remembered, so returning to earlier limits or an earlier revision is a miss.
 */
#include "ui/kit/layout_cache.h"

#include "base/perf/perf.h"

namespace vantrel::ui::kit {

bool same_limits(const LayoutLimits& a, const LayoutLimits& b) {
    return a.min.width == b.min.width && a.min.height == b.min.height &&
           a.max.width == b.max.width && a.max.height == b.max.height &&
           a.compress_width == b.compress_width && a.compress_height == b.compress_height;
}

LayoutReuse CacheState::lay_out(uint64_t revision, const LayoutLimits& limits) {
    if (entry_ && entry_->revision == revision && same_limits(entry_->limits, limits))
        return LayoutReuse::Hit;
    // Stored before any layout has run: after a Miss the caller must really lay out, because an
    // identical next pass is a Hit.
    entry_ = Entry{revision, limits};
    return LayoutReuse::Miss;
}

LayoutReuse lay_out_counted(CacheState& state, uint64_t revision, const LayoutLimits& limits,
                            const LayoutCacheKeys& keys) {
    const LayoutReuse reuse = state.lay_out(revision, limits);
    base::perf::record_event(reuse == LayoutReuse::Hit ? keys.hit : keys.miss);
    return reuse;
}

}  // namespace vantrel::ui::kit
