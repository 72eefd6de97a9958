#pragma once
// A layer playing an NDI sender gets its own receiver: one "ndi-receiver"
// thread that connects a runtime receiver to the named sender, captures every
// 33 ms, converts frames to RGBA and publishes them to the layer's sink. The
// receiver has no transport; it reports a stall, then the end of its thread,
// and the layer runtime decides when to connect again.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/time.h"
#include "media/live/live_receiver.h"
#include "media/live/ndi/ndi_sdk_source.h"
#include "media/video/decoder.h"
#include "media/video/live_delivery.h"

namespace vantrel::media::live::ndi {

inline constexpr base::Duration NDI_CAPTURE_TIMEOUT = base::Duration::from_millis(33);

struct NdiLiveFrame {
    video::VideoFrame frame;
};
using NdiSharedState = video::SharedLiveFrameState<NdiLiveFrame>;

// Runs on the receiver thread; gives the source to capture from, or why not.
using NdiSourceFactory =
    std::function<std::expected<std::unique_ptr<NdiFrameSource>, NdiConnectError>()>;

video::VideoSnapshotPayload shown_ndi_frame(const NdiLiveFrame& f);

class NdiReceiver final : public SharedFrameReceiver<NdiLiveFrame, shown_ndi_frame> {
  public:
    // Starts the thread and waits for it to report the connection.
    static std::expected<std::unique_ptr<NdiReceiver>, NdiConnectError>
    try_start_with_source_factory(NdiSourceFactory factory,
                                  base::Duration capture_timeout = NDI_CAPTURE_TIMEOUT,
                                  void (*wake)() = nullptr);
    ~NdiReceiver() override;

  private:
    NdiReceiver(std::shared_ptr<NdiSharedState> shared, uint64_t delivery)
        : SharedFrameReceiver(std::move(shared), base::Instant::now(), delivery) {}
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

// Connects to the sender named exactly `name` through the loaded runtime.
std::expected<std::unique_ptr<NdiReceiver>, NdiConnectError> connect_with_lib(
    const NdiLib* lib, const std::string& name);
// Loads the runtime first; a runtime that does not load is RuntimeUnavailable.
std::expected<std::unique_ptr<NdiReceiver>, NdiConnectError> connect(const std::string& name);

}  // namespace vantrel::media::live::ndi
