/*
 * Adapts the media library's DMA-BUF socket registry to the runtime's interface: a connected
 * receiver is moved into a VideoDecoder, and a connect error is passed on as it came.
 */
#include "ui/wiring/dmabuf_socket_backend.h"

#include "media/live/dmabuf/dmabuf_socket.h"

namespace vantrel::ui::wiring {
namespace {

class Registry final : public runtime::DmabufSocketReceiverRegistry {
  public:
    base::Result<media::video::VideoDecoder> connect_socket_receiver(
        const std::filesystem::path& socket_path) override {
        auto r = registry_.connect_socket_receiver(socket_path);
        if (!r) return std::unexpected(r.error());
        return media::video::VideoDecoder(std::move(*r));
    }
    void join_orphaned_startup_workers() override {
        // Static, so it is not tied to this object's registry_.
        media::video::DmabufSocketRegistry::join_orphaned_startup_workers();
    }

  private:
    media::video::DmabufSocketRegistry registry_;
};

}  // namespace

std::shared_ptr<runtime::DmabufSocketReceiverRegistry> dmabuf_socket_receiver_registry() {
    // Callers that need one registry must share the returned pointer.
    return std::make_shared<Registry>();
}

}  // namespace vantrel::ui::wiring
