/*
 * Adapts the media library's camera registry to the interface the layer runtime uses. Connecting
 * wraps the receiver in a VideoDecoder, and errors pass through unchanged, so
 * connect_error_is_no_sender can classify what a failed connect returned.
 */
#include "ui/wiring/camera_backend.h"

#include "media/live/camera/camera_receiver.h"

namespace vantrel::ui::wiring {
namespace {

namespace cam = media::video::camera;

class Registry final : public runtime::CameraReceiverRegistry {
  public:
    base::Result<media::video::VideoDecoder> connect_target_receiver(
        const std::string& target) override {
        auto r = registry_.connect_target_receiver(target);
        if (!r) return std::unexpected(r.error());
        return media::video::VideoDecoder(std::move(*r));
    }
    bool connect_error_is_no_sender(const base::Error& error) const override {
        return cam::camera_error_is_no_sender(error);
    }
    void join_orphaned_startup_workers() override {
        // A static call: it does not go through this object's registry_.
        cam::CameraReceiverRegistry::join_orphaned_startup_workers();
    }

  private:
    cam::CameraReceiverRegistry registry_;
};

}  // namespace

std::shared_ptr<runtime::CameraReceiverRegistry> camera_receiver_registry() {
    // Each call makes a separate registry.
    return std::make_shared<Registry>();
}

}  // namespace vantrel::ui::wiring
