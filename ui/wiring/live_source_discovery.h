#pragma once
// One live-source discovery pass on its own thread inside a time budget: every
// backend asked in kind order, each answering with its sources or why it could
// not be asked. The control window merges the answer (ui/effects/live_sources).

#include <bitset>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/runtime_options.h"
#include "base/time.h"
#include "core/app/live_input.h"
#include "media/live/camera/camera_discovery.h"
#include "ui/values/message.h"

namespace vantrel::ui::wiring {

using media::live::camera::DiscoveryBudget;
using values::LiveSourceDiscoveryOutcome;

inline constexpr base::Duration LIVE_SOURCE_DISCOVERY_TIMEOUT = base::Duration::from_millis(1500);

using LiveSourceDiscoveryPass = std::function<LiveSourceDiscoveryOutcome(const DiscoveryBudget&)>;
using TargetFinder = std::function<base::Result<std::vector<std::string>>(const DiscoveryBudget&)>;

// The live-input kinds a launch turned on (live_kinds_opted_in).
struct LiveKindSet {
    std::bitset<core::app::LIVE_INPUT_KIND_COUNT> kinds;
    bool has(core::app::LiveInputBackendKind kind) const { return kinds.test(size_t(kind)); }
    LiveKindSet& add(core::app::LiveInputBackendKind kind) {
        kinds.set(size_t(kind));
        return *this;
    }
    bool any() const { return kinds.any(); }
    bool operator==(const LiveKindSet&) const = default;
};

struct LiveSourceDiscoveryConfig {
    LiveKindSet opted_in;
    // The command line's live group: the targets it names.
    base::LiveInputArgs live;
    // The NDI finder's current sender names; absent while NDI is not built in.
    TargetFinder ndi_senders;
    TargetFinder cameras = [](const DiscoveryBudget& b) {
        return media::live::camera::discover_camera_targets_with_budget(b);
    };
    media::live::camera::V4l2Roots roots;
};

// The pass on the thread named "vantrel-live-discovery", kept for the process
// and waited for; a pass that overran its budget answers with the stop's text
// instead of its sources.
std::expected<LiveSourceDiscoveryOutcome, std::string> run_live_source_discovery_worker(
    base::Duration timeout, LiveSourceDiscoveryPass pass);

LiveSourceDiscoveryOutcome live_source_discovery_snapshot(const DiscoveryBudget& budget,
                                                          const LiveSourceDiscoveryConfig& config);

// `--camera-target` as one camera key, checked and written in stable form.
base::Result<std::string> normalized_camera_target_option(
    std::string_view value, bool camera_dmabuf, const media::live::camera::V4l2Roots& roots);

// What the loop runs for each pass: the worker over the snapshot, a failed
// pass as an outcome with only its notice.
std::function<LiveSourceDiscoveryOutcome()> live_source_discovery_task(
    LiveSourceDiscoveryConfig config);

}  // namespace vantrel::ui::wiring
