#pragma once
// The NDI runtime as the layer runtime and the live-source discovery reach it.

#include <memory>

#include "ui/qt/live_source_discovery.h"
#include "ui/runtime/live_backends.h"

namespace vantrel::ui::qt {

std::shared_ptr<runtime::NdiRuntime> ndi_runtime();
// The permanent finder's sender names; starts it on first use.
TargetFinder ndi_sender_finder();

}  // namespace vantrel::ui::qt
