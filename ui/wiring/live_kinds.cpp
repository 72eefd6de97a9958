#include "ui/wiring/live_kinds.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/text_checks.h"
#include "media/live/camera/camera_receiver.h"
#include "media/live/camera/camera_target.h"
#include "media/live/dmabuf/dmabuf_socket.h"
#include "media/live/ndi/ndi_discovery.h"
#include "media/live/ndi/ndi_receiver.h"

namespace vantrel::ui::wiring {
namespace {

using core::app::LiveInputSource;
using runtime::LiveConnectError;
using runtime::LiveConnectResult;
using Sources = base::Result<std::vector<LiveInputSource>>;
namespace cam = media::live::camera;
namespace ndi = media::live::ndi;

LiveConnectError failed(std::string text) {
    return {LiveConnectError::Kind::Failed, std::move(text)};
}
const LiveConnectError NO_SENDER{LiveConnectError::Kind::NoSender, {}};

// NDI: the runtime library is loaded at run time, not linked.

class NdiReceivers final : public runtime::LiveReceivers {
  public:
    LiveConnectResult connect(const std::string& source_name) override {
        // Looked for again on every connect, so a runtime installed while the
        // show runs is found when the operator retries. Without it the source
        // is unavailable, not broken: the loading error is the NDI discovery
        // status's to show.
        if (!ndi::ndi_lib()) return std::unexpected(LiveConnectError{});
        using K = ndi::NdiConnectError::Kind;
        auto r = ndi::connect(source_name);
        if (r) return media::video::VideoDecoder(std::move(*r));
        switch (r.error().kind) {
            case K::RuntimeUnavailable:
                return std::unexpected(failed(ndi::NDI_UNAVAILABLE));
            case K::SourceNotFound:
                return std::unexpected(NO_SENDER);
            case K::Failed:
                break;
        }
        return std::unexpected(failed(std::move(r.error().message)));
    }
};

Sources ndi_sources(const DiscoveryBudget& budget, const LiveSourceDiscoveryConfig& c) {
    if (!c.ndi_senders) return std::vector<LiveInputSource>{};
    auto names = c.ndi_senders(budget);
    if (!names) return std::unexpected(names.error());
    std::vector<LiveInputSource> out;
    for (auto& n : *names) out.push_back(LiveInputSource::ndi(std::move(n)));
    return out;
}

// DMA-BUF socket: frames another process hands over on a socket this program binds.

class DmabufReceivers final : public runtime::LiveReceivers {
  public:
    // Any path a show names: what the claim does there is what keeps other
    // people's files safe.
    LiveConnectResult connect(const std::string& socket_path) override {
        auto r = registry_.connect_socket_receiver(std::filesystem::path(socket_path));
        if (r) return media::video::VideoDecoder(std::move(*r));
        return std::unexpected(dmabuf_connect_error(r.error()));
    }
    void join_orphaned_startup_workers() override {
        media::live::dmabuf::DmabufSocketRegistry::join_orphaned_startup_workers();
    }

  private:
    media::live::dmabuf::DmabufSocketRegistry registry_;
};

// Discovery offers the one configured path, as given.
Sources dmabuf_sources(const DiscoveryBudget&, const LiveSourceDiscoveryConfig& c) {
    if (!c.live.dmabuf_socket_path) return std::vector<LiveInputSource>{};
    return std::vector{LiveInputSource::dmabuf_socket(*c.live.dmabuf_socket_path)};
}

// Cameras: V4L2 devices and PipeWire nodes, opened only while a layer plays them.

class CameraReceivers final : public runtime::LiveReceivers {
  public:
    LiveConnectResult connect(const std::string& target) override {
        auto r = registry_.connect_target_receiver(target);
        if (r) return media::video::VideoDecoder(std::move(*r));
        return std::unexpected(camera_connect_error(r.error()));
    }
    void join_orphaned_startup_workers() override {
        cam::CameraReceiverRegistry::join_orphaned_startup_workers();
    }

  private:
    cam::CameraReceiverRegistry registry_;
};

// `--camera-target` stands for discovery when it is given.
Sources camera_sources(const DiscoveryBudget& budget, const LiveSourceDiscoveryConfig& c) {
    const std::string option(base::text::trim_whitespace(c.live.camera_target.value_or("")));
    if (!option.empty()) {
        // `--camera-dmabuf` is accepted on the command line but turns nothing on.
        constexpr bool CAMERA_DMABUF = false;
        auto key = normalized_camera_target_option(option, CAMERA_DMABUF, c.roots);
        if (!key)
            return base::fail(fmt::format("invalid --camera-target: {}", key.error().alternate()));
        return std::vector{LiveInputSource::camera(std::move(*key))};
    }
    if (!c.cameras) return std::vector<LiveInputSource>{};
    auto keys = c.cameras(budget);
    if (!keys) {
        return base::fail(
            fmt::format("camera source discovery failed: {}", keys.error().alternate()));
    }
    std::vector<LiveInputSource> out;
    for (auto& k : *keys) out.push_back(LiveInputSource::camera(std::move(k)));
    return out;
}

template <class R>
std::shared_ptr<runtime::LiveReceivers> make() {
    return std::make_shared<R>();
}

using K = core::app::LiveInputBackendKind;
using A = base::LiveInputArgs;
constexpr LiveKindOptIn EVERY_LAUNCH{LiveKindOptIn::By::EveryLaunch};
constexpr LiveKindOptIn by_switch(bool A::*flag) {
    return {LiveKindOptIn::By::Switch, flag};
}
// The live group's other switches (the proof sources, PipeWire DMA-BUF, the
// camera's DMA-BUF identity) are accepted but turn no kind on.
const LiveSourceKind KINDS[] = {
    {K::Ndi, EVERY_LAUNCH, true, ndi_sources, nullptr, make<NdiReceivers>, true},
    // Spout is a Windows facility: the kind exists in shows, nothing receives it here.
    {K::Spout, {}, true, nullptr, nullptr, nullptr},
    {K::DmabufSocket, by_switch(&A::dmabuf_socket), false, dmabuf_sources, nullptr,
     make<DmabufReceivers>},
    {K::Camera, EVERY_LAUNCH, true, camera_sources, refuse_camera_target, make<CameraReceivers>},
};
static_assert(std::size(KINDS) == core::app::LIVE_INPUT_KIND_COUNT);

}  // namespace

std::span<const LiveSourceKind> live_source_kinds() {
    return KINDS;
}

const LiveSourceKind& live_source_kind(core::app::LiveInputBackendKind kind) {
    return KINDS[size_t(kind)];
}

LiveKindSet live_kinds_opted_in(const base::LiveInputArgs& args) {
    LiveKindSet out;
    for (const auto& k : KINDS)
        if (k.opt_in.holds(args)) out.add(k.kind);
    return out;
}

runtime::LiveKindConnectors live_kind_connectors(const LiveKindSet& opted_in) {
    runtime::LiveKindConnectors out;
    for (const auto& k : KINDS) {
        auto& c = out[size_t(k.kind)];
        c.opted_in = opted_in.has(k.kind);
        c.refuse = k.refuse;
        if (k.receivers) c.receivers = k.receivers();
    }
    return out;
}

LiveConnectError dmabuf_connect_error(const base::Error& error) {
    // No socket at the path yet: the producer has not started.
    if (error.os_error() == ENOENT) return NO_SENDER;
    return failed(error.to_string());
}

LiveConnectError camera_connect_error(const base::Error& error) {
    if (cam::camera_error_is_no_sender(error)) return NO_SENDER;
    // A start-up past its limit is not connected yet: the retry waits for the
    // same worker again, and the log keeps the reason.
    if (cam::camera_error_is_startup_timeout(error))
        return {LiveConnectError::Kind::NoSender, error.to_string()};
    return failed(error.to_string());
}

std::optional<std::string> refuse_camera_target(const std::string& target) {
    auto parsed = cam::parse_non_empty_camera_target(target);
    if (!parsed)
        return fmt::format("Camera target {} refused: {}", target, parsed.error().message());
    // A bare identity names a PipeWire node or serial, never a file: a path
    // outside /dev is a mistyped device, not something to hand to the daemon.
    if (parsed->kind == cam::CameraCaptureTarget::Kind::PipeWire && parsed->text.starts_with('/'))
        return fmt::format("Camera target {} refused: not a V4L2 device or a PipeWire node",
                           target);
    return std::nullopt;
}

TargetFinder ndi_sender_finder() {
    return [](const DiscoveryBudget&) { return ndi::enumerate_sources(); };
}

}  // namespace vantrel::ui::wiring
