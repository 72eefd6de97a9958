#pragma once
// The DMA-BUF socket receivers as the layer runtime's live backend.

#include <memory>

#include "ui/runtime/live_backends.h"

namespace vantrel::ui::wiring {

std::shared_ptr<runtime::DmabufSocketReceiverRegistry> dmabuf_socket_receiver_registry();

}  // namespace vantrel::ui::wiring
