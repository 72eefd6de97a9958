#pragma once
// The media library's services over the real media stack: prepared-file
// receipts, existence checks and the thumbnail decode.

#include <filesystem>

#include "ui/runtime/thumbnail_runtime.h"

namespace vantrel::ui::wiring {

runtime::MediaLibraryServices media_library_services();
// One thumbnail job: the picture fitted into 320 × 180, its size label with
// the prepared-format badge, the prep kind and the media length.
runtime::MediaLibraryServices::Decoded decode_thumbnail_content(const std::filesystem::path& path);

}  // namespace vantrel::ui::wiring
