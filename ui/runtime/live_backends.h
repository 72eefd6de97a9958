#pragma once
// The live backends a layer can show (NDI, DMA-BUF frame socket, camera) as
// the layer runtime reaches them, and the factory that turns a live source
// into a running backend. The backends themselves live with the live-input
// subsystem; whoever builds the runtime hands their registries in. A registry
// left out answers as an absent backend does.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/runtime_options.h"
#include "core/app/live_input.h"
#include "media/video/decoder.h"
#include "ui/shell/status.h"

namespace vantrel::ui::runtime {

using shell::LiveConnectError;
using LiveConnectResult = std::expected<media::video::VideoDecoder, LiveConnectError>;

class CameraReceiverRegistry {
  public:
    virtual ~CameraReceiverRegistry() = default;
    virtual base::Result<media::video::VideoDecoder> connect_target_receiver(
        const std::string& target) = 0;
    // True for the errors that mean no frame source exists for the target.
    virtual bool connect_error_is_no_sender(const base::Error& error) const = 0;
    // Blocking: joins the start-up workers of abandoned connects.
    virtual void join_orphaned_startup_workers() {}
};

class DmabufSocketReceiverRegistry {
  public:
    virtual ~DmabufSocketReceiverRegistry() = default;
    // An error whose OS error is ENOENT means no socket exists at the path.
    virtual base::Result<media::video::VideoDecoder> connect_socket_receiver(
        const std::filesystem::path& socket_path) = 0;
    virtual void join_orphaned_startup_workers() {}
};

class NdiRuntime {
  public:
    virtual ~NdiRuntime() = default;
    // Loads the NDI runtime library once; fails when it or its symbols are missing.
    virtual base::Result<void> ndi_lib() = 0;
    // Not configured, no sender and failed map one to one.
    virtual LiveConnectResult connect_receiver(const std::string& source_name) = 0;
};

struct LiveBackendRegistries {
    std::shared_ptr<NdiRuntime> ndi;
    std::shared_ptr<CameraReceiverRegistry> camera;
    std::shared_ptr<DmabufSocketReceiverRegistry> dmabuf;
};

// Shared by every connect thread; callable from several at once.
using LiveBackendFactory = std::function<LiveConnectResult(const core::app::LiveInputSource&)>;

// Answers NotConfigured for every source.
LiveBackendFactory default_live_backend_factory();

LiveBackendFactory live_backend_factory(const base::LiveInputOptIns& opt_ins,
                                        LiveBackendRegistries registries);

// Template-given targets are outside input: a V4L2 target must name a video
// node (directly or through its stable links), a PipeWire one a node.
std::optional<std::string> refuse_camera_target(const std::string& target);

}  // namespace vantrel::ui::runtime
