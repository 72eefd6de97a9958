#pragma once
// What a cell shows the moment a Sources entry lands in it, before its
// thumbnail job ran: a still image read whole, or a video's first-frame size
// (measured on a worker: an open can take seconds). Both need the media stack, which the GUI start
// installs; without it a still reads as unreadable and a video's size as unknown.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/app/clip_bank.h"

namespace vantrel::ui::shell {

struct LibraryPreviewServices {
    // The picture fitted into 160 x 90 and the image's display size.
    struct StillPreview {
        core::app::UiImage image;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    std::function<std::optional<StillPreview>(const std::filesystem::path&)> still_preview;
    std::function<std::optional<std::pair<uint32_t, uint32_t>>(const std::filesystem::path&)>
        first_frame_size;
};

// Process-wide, set once at start-up (tests set their own).
void install_library_preview_services(LibraryPreviewServices services);
const LibraryPreviewServices& library_preview_services();

// A picture's size as a cell shows it ("1920×1080").
std::string size_label(uint32_t width, uint32_t height);

class IcedShell;
// A worker's first-frame size for `path`: every cell of that file still
// waiting with no picture shows it. True when a cell changed.
bool apply_first_frame_size_measured(IcedShell& shell, const std::filesystem::path& path,
                                     std::optional<std::pair<uint32_t, uint32_t>> size);

}  // namespace vantrel::ui::shell
