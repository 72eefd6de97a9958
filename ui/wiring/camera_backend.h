#pragma once
// The camera receiver registry as the layer runtime reaches it.

#include <memory>

#include "ui/runtime/live_backends.h"

namespace vantrel::ui::wiring {

std::shared_ptr<runtime::CameraReceiverRegistry> camera_receiver_registry();

}  // namespace vantrel::ui::wiring
