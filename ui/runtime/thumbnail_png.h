#pragma once
// A cached thumbnail picture read from its bytes, as the cache's file holds
// them (the cache folder may be shared with another program, so any bytes).

#include <string_view>

#include "base/error.h"
#include "core/app/clip_bank.h"

namespace vantrel::ui::runtime {

// A picture within the thumbnail size, or the reason it is not one.
base::Result<core::app::UiImage> decode_thumbnail_png(std::string_view bytes);

}  // namespace vantrel::ui::runtime
