#pragma once
// One NDI finder for the whole process, on its own thread "ndi-finder": it
// refreshes a sorted list of sender names about once a second, and a
// discovery pass takes a copy at once, never waiting on the network.

#include <string>
#include <vector>

#include "base/error.h"
#include "media/live/ndi/ndi_runtime.h"

namespace vantrel::media::live::ndi {

// The sender names the runtime announces, sorted and without repeats, read as
// the finder's sources list gives them.
std::vector<std::string> ndi_sender_names(const NdiSource* sources, uint32_t count);

// The current sender names; starts the finder on first use. Errors are texts
// the LIVE list shows as the NDI status.
base::Result<std::vector<std::string>> enumerate_sources();

}  // namespace vantrel::media::live::ndi
