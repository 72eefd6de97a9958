#pragma once
// The media library's services over the real media stack: prepared-file
// receipts, existence checks and the thumbnail decode.

#include <filesystem>

#include "ui/shell/media_library.h"

namespace vantrel::ui::wiring {

shell::MediaLibraryServices media_library_services();
// One thumbnail job: the picture fitted into 320 × 180, its size label with
// the prepared-format badge, the prep kind and the media length.
shell::MediaLibraryServices::Decoded decode_thumbnail_content(const std::filesystem::path& path);

}  // namespace vantrel::ui::wiring
