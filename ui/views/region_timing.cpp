/*
 * Makes metric keys from a phase and a region name, and times the building of a region's element
 * subtree. timed_region files its duration under the interned View key, then hands the name and
 * the recording flag on in the wrapper it returns.
 */
#include "ui/views/region_timing.h"

#include <mutex>
#include <set>

#include "base/perf/perf.h"

namespace vantrel::ui::views {

std::string region_metric_key(RegionPhase phase, std::string_view region) {
    std::string_view prefix;
    switch (phase) {
        case RegionPhase::View:
            prefix = "frame.view_region.";
            break;
        case RegionPhase::Diff:
            prefix = "frame.diff_region.";
            break;
        case RegionPhase::Layout:
            prefix = "frame.layout_region.";
            break;
        case RegionPhase::Update:
            prefix = "frame.update_region.";
            break;
    }
    std::string key(prefix);
    key += region;
    return key;
}

std::string_view interned_region_metric_key(RegionPhase phase, std::string_view region) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> keys;  // nodes never move
    std::string key = region_metric_key(phase, region);
    std::lock_guard lock(mutex);
    // A repeated key finds the string already stored and returns a view of that one. Nothing is
    // erased, so earlier views stay valid as the set grows.
    return *keys.insert(std::move(key)).first;
}

element::Element timed_region(std::string_view name,
                              const std::function<element::Element()>& build) {
    // Read once, so the timing here and the wrapper's flag agree even if measurement is switched
    // during the build.
    const bool record = base::perf::enabled();
    if (!record)
        return element::RegionTimed{.content = build(), .name = std::string(name), .record = false};
    const auto started = base::Instant::now();
    element::Element built = build();
    base::perf::record_duration(interned_region_metric_key(RegionPhase::View, name),
                                base::Instant::now() - started);
    return element::RegionTimed{
        .content = std::move(built), .name = std::string(name), .record = true};
}

}  // namespace vantrel::ui::views
