/*
 * Adapts the NDI library wrapper to the interface the layer runtime uses, and offers its source
 * list as a finder. A connection attempt ends either in a VideoDecoder around the receiver or in
 * one of the runtime's own error kinds.
 */
#include "ui/wiring/ndi_backend.h"

#include "media/live/ndi/ndi_discovery.h"
#include "media/live/ndi/ndi_receiver.h"

namespace vantrel::ui::wiring {
namespace {

namespace ndi = media::video::ndi;

class Runtime final : public runtime::NdiRuntime {
  public:
    base::Result<void> ndi_lib() override {
        auto lib = ndi::ndi_lib();
        if (!lib) return std::unexpected(lib.error());
        return {};
    }
    runtime::LiveConnectResult connect_receiver(const std::string& source_name) override {
        using K = ndi::NdiConnectError::Kind;
        using E = runtime::LiveConnectError;
        auto r = ndi::connect(source_name);
        if (r) return media::video::VideoDecoder(std::move(*r));
        // A missing source keeps a kind of its own, NoSender, with no message. The other two both
        // become Failed: an unavailable runtime with the fixed text, a failed connection with the
        // message from the library.
        switch (r.error().kind) {
            case K::RuntimeUnavailable:
                return std::unexpected(E{E::Kind::Failed, ndi::NDI_UNAVAILABLE});
            case K::SourceNotFound:
                return std::unexpected(E{E::Kind::NoSender, {}});
            case K::Failed:
                break;
        }
        return std::unexpected(E{E::Kind::Failed, std::move(r.error().message)});
    }
};

}  // namespace

std::shared_ptr<runtime::NdiRuntime> ndi_runtime() {
    return std::make_shared<Runtime>();
}

TargetFinder ndi_sender_finder() {
    return [](const DiscoveryBudget&) { return ndi::enumerate_sources(); };
}

}  // namespace vantrel::ui::wiring
