#pragma once
// Our software AV1 decoder element "dav1ddec": a GstVideoDecoder over libdav1d,
// registered with GStreamer once per process (Debian's GStreamer ships none).

#include <string>

#include "base/error.h"

namespace vantrel::media::video::dav1d {

inline constexpr const char* FACTORY_NAME = "dav1ddec";

// Registers the element as a static plugin; idempotent, the work runs once.
// The result of that one run is returned to every caller.
const base::Result<void>& register_element();

}  // namespace vantrel::media::video::dav1d
