#pragma once
// The NDI runtime as the layer runtime and the live-source discovery reach it.

#include <memory>

#include "ui/runtime/live_backends.h"
#include "ui/wiring/live_source_discovery.h"

namespace vantrel::ui::wiring {

std::shared_ptr<runtime::NdiRuntime> ndi_runtime();
// The permanent finder's sender names; starts it on first use.
TargetFinder ndi_sender_finder();

}  // namespace vantrel::ui::wiring
