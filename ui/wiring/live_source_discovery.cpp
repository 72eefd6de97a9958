#include "ui/wiring/live_source_discovery.h"

#include <fmt/format.h>

#include "base/named_thread.h"
#include "core/app/live_input.h"
#include "ui/wiring/live_kinds.h"

namespace vantrel::ui::wiring {
namespace {

using core::app::LiveInputBackendKind;
using core::app::LiveInputSource;
using media::live::camera::discovery_stop_text;
using values::LiveSourceBackendDiscovery;
namespace camera = media::live::camera;

LiveSourceBackendDiscovery budgeted(
    const DiscoveryBudget& budget, LiveInputBackendKind kind,
    const std::function<base::Result<std::vector<LiveInputSource>>()>& ask) {
    LiveSourceBackendDiscovery out{std::string(core::app::label(kind)), std::string()};
    if (auto stop = budget.check()) {
        out.sources = std::string(discovery_stop_text(*stop));
        return out;
    }
    auto found = ask();
    if (auto stop = budget.check()) {
        out.sources = std::string(discovery_stop_text(*stop));
    } else if (!found) {
        out.sources = found.error().alternate();
    } else {
        out.sources = std::move(*found);
    }
    return out;
}

}  // namespace

base::Result<std::string> normalized_camera_target_option(std::string_view value,
                                                          bool camera_dmabuf,
                                                          const camera::V4l2Roots& roots) {
    std::string target(value);
    if (value.find("://") != std::string_view::npos) {
        auto uri = LiveInputSource::parse_uri(value);
        if (!uri) return base::fail(uri.error().message());
        if (uri->backend_kind() != LiveInputBackendKind::Camera) {
            return base::fail(
                fmt::format("expected camera:// URI or raw camera target, got {}:// URI",
                            core::app::scheme(uri->backend_kind())));
        }
        target = uri->text();
    }
    const auto parsed = camera::CameraCaptureTarget::parse(target);
    std::optional<camera::V4l2StableTargetResolver> resolver;
    if (parsed.kind == camera::CameraCaptureTarget::Kind::V4l2)
        resolver = camera::V4l2StableTargetResolver::from_roots(roots);
    auto checked = camera::parse_non_empty_camera_target(target, roots);
    if (!checked) return std::unexpected(checked.error());
    std::string key;
    switch (checked->kind) {
        case camera::CameraCaptureTarget::Kind::PipeWireDmabuf:
            key = "pipewire-dmabuf:" + checked->text;
            break;
        case camera::CameraCaptureTarget::Kind::V4l2:
            key = camera::v4l2_target_for_device_path(checked->text, &*resolver);
            break;
        case camera::CameraCaptureTarget::Kind::PipeWire:
            key = camera::pipewire_identity_target(checked->text);
            break;
    }
    if (key.starts_with("pipewire-dmabuf:") && !camera_dmabuf)
        return base::fail("camera PipeWire DMA-BUF targets require --camera-dmabuf");
    return key;
}

std::expected<LiveSourceDiscoveryOutcome, std::string> run_live_source_discovery_worker(
    base::Duration timeout, LiveSourceDiscoveryPass pass) {
    DiscoveryBudget budget(timeout);
    auto thread = base::spawn_named(
        "vantrel-live-discovery",
        [budget,
         pass = std::move(pass)]() -> std::expected<LiveSourceDiscoveryOutcome, std::string> {
            auto outcome = pass(budget);
            if (auto stop = budget.check())
                return std::unexpected(std::string(discovery_stop_text(*stop)));
            return outcome;
        });
    if (!thread) {
        return std::unexpected(fmt::format("could not spawn live-source discovery worker: {}",
                                           thread.error().message()));
    }
    auto result = thread->join();
    if (!result) return std::unexpected("live-source discovery worker dropped its result channel");
    return std::move(*result);
}

LiveSourceDiscoveryOutcome live_source_discovery_snapshot(const DiscoveryBudget& budget,
                                                          const LiveSourceDiscoveryConfig& c) {
    LiveSourceDiscoveryOutcome out;
    for (const LiveSourceKind& kind : live_source_kinds()) {
        auto ask = [&]() -> base::Result<std::vector<LiveInputSource>> {
            if (!kind.discover || !kind.opted_in(c.opt_ins)) return std::vector<LiveInputSource>{};
            return kind.discover(budget, c);
        };
        if (kind.budgeted) {
            out.backends.push_back(budgeted(budget, kind.kind, ask));
            continue;
        }
        LiveSourceBackendDiscovery answer{std::string(core::app::label(kind.kind)), std::string()};
        if (auto found = ask())
            answer.sources = std::move(*found);
        else
            answer.sources = found.error().alternate();
        out.backends.push_back(std::move(answer));
    }
    return out;
}

std::function<LiveSourceDiscoveryOutcome()> live_source_discovery_task(
    LiveSourceDiscoveryConfig config) {
    return [config = std::move(config)] {
        auto r = run_live_source_discovery_worker(
            LIVE_SOURCE_DISCOVERY_TIMEOUT, [config](const DiscoveryBudget& b) {
                return live_source_discovery_snapshot(b, config);
            });
        if (r) return std::move(*r);
        LiveSourceDiscoveryOutcome failed;
        failed.degraded_notice = std::move(r.error());
        return failed;
    };
}

}  // namespace vantrel::ui::wiring
