/*
 * Supplies the media library with its services: receipts, path checks, prep probing and thumbnail
 * decoding, gathered in one table of functions. Building the table also installs two preview
 * functions in the shell, so a call to media_library_services() does more than return a value.
 * decode_thumbnail_content carries the main path: probe the file, open a decoder, take one frame,
 * scale it and write the label. Failures come back as empty optionals or fallback fields, not as
 * errors.
 */
#include "ui/wiring/media_library_services.h"

#include <fmt/format.h>

#include "base/log.h"
#include "media/prep/prep_types.h"
#include "media/prep/receipt.h"
#include "media/video/media_probe.h"
#include "media/video/open/decoder_facade.h"
#include "media/video/still_image.h"
#include "render/program/image_scaling.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/library_previews.h"
#include "ui/shell/media_library.h"

namespace vantrel::ui::wiring {

namespace fs = std::filesystem;
namespace facade = media::video::open::decoder_facade;
using runtime::MediaLibraryServices;

namespace {
constexpr std::string_view THUMBNAIL_LOG_TARGET = "vantrel_ui::app::browser_thumbnails";
}

// Fills the result in stages, the fallback label first, so that each early return hands back what
// is known by then. A file that cannot be decoded keeps its prep kind and the unavailable label,
// with no image and no length.
MediaLibraryServices::Decoded decode_thumbnail_content(const fs::path& path) {
    MediaLibraryServices::Decoded out;
    // A still is never probed for a prep kind. Its empty kind still goes through probed(), so the
    // result counts as probed like that of a movie.
    const bool still = runtime::standalone_path_is_still_image(path);
    const std::optional<base::MediaPrepKind> kind =
        still ? std::nullopt : media::video::probe_media_prep_kind(path.string());
    out.media_prep = base::MediaPrepMetadata::probed(kind);
    out.detail_label =
        shell::prepared_media_detail_label(std::string(runtime::PREVIEW_UNAVAILABLE), kind);
    auto decoder = media::video::open::decoder_facade::open_thumbnail(path.string());
    if (!decoder) {
        VLOG_WARN(THUMBNAIL_LOG_TARGET, "Failed to build browser thumbnail for {}: {}",
                  path.string(), decoder.error().message());
        return out;
    }
    auto frame = media::video::open::decoder_facade::thumbnail_frame(*decoder);
    // A frame with a zero side ends here like a missing one, so scaling and the size label only
    // see sizes above zero.
    if (!frame || frame->width == 0 || frame->height == 0) return out;
    const auto orientation = decoder->orientation();
    out.image = render::program::scaled_rgba_frame_image(
        *frame, orientation, media::video::open::decoder_facade::THUMBNAIL_MAX_WIDTH,
        media::video::open::decoder_facade::THUMBNAIL_MAX_HEIGHT);
    const auto info = decoder->debug_info();
    uint32_t width = frame->width, height = frame->height;
    // Width and height are replaced together or not at all; a report with one zero side leaves
    // both of the frame's own values in place.
    if (info && info->width > 0 && info->height > 0) width = info->width, height = info->height;
    // The label gives the size of the media as displayed, not that of the scaled picture: a 640 ×
    // 360 clip reads 640×360 although its picture is at most 320 × 180.
    const auto [w, h] = media::video::display_size(orientation, width, height);
    out.detail_label = shell::prepared_media_detail_label(fmt::format("{}\u00d7{}", w, h), kind);
    // A length of zero is treated as unknown and leaves media_length empty.
    if (info && info->duration && !info->duration->is_zero()) out.media_length = info->duration;
    return out;
}

namespace {

// The picture is scaled with limits of 160 and 90, while the size returned beside it is the
// still's full display size.
std::optional<shell::LibraryPreviewServices::StillPreview> still_slot_preview(
    const fs::path& path) {
    auto still = media::video::StillImage::open(path.string());
    if (!still || still->frame.width == 0 || still->frame.height == 0) return std::nullopt;
    const auto [w, h] =
        media::video::display_size(still->orientation, still->frame.width, still->frame.height);
    return shell::LibraryPreviewServices::StillPreview{
        render::program::scaled_rgba_frame_image(still->frame, still->orientation, 160, 90), w, h};
}

// The size the decoder reports, else that of the first frame it gives.
std::optional<std::pair<uint32_t, uint32_t>> first_frame_display_size(const fs::path& path) {
    auto decoder = media::video::open::decoder_facade::open_rgba(path.string());
    if (!decoder) return std::nullopt;
    uint32_t width = 0, height = 0;
    // A frame is waited for only when the report is absent or has a zero side, so most of the work
    // is skipped when the decoder already knows its size.
    if (const auto info = decoder->debug_info(); info && info->width > 0 && info->height > 0) {
        width = info->width, height = info->height;
    } else if (auto frame = media::video::open::decoder_facade::seek_and_wait(
                   *decoder, base::Duration::zero())) {
        width = frame->width, height = frame->height;
    }
    // Both values start at zero, so this one test covers a frame that never came as well as an
    // empty one.
    if (width == 0 || height == 0) return std::nullopt;
    return media::video::display_size(decoder->orientation(), width, height);
}

}  // namespace

MediaLibraryServices media_library_services() {
    // The cells' first pictures come from the same media stack.
    shell::install_library_preview_services({still_slot_preview, first_frame_display_size});
    MediaLibraryServices s;
    // The reason for a failed load is dropped here; the caller only sees that there is no receipt.
    s.load_receipt = [](const fs::path& source, const fs::path& output) {
        auto r = media::prep::PreparedReceipt::load(source, output);
        return r ? std::optional(std::move(*r)) : std::nullopt;
    };
    s.output_file_name = [](base::MediaPrepPreset preset, const fs::path& source) {
        return media::prep::output_file_name(preset, source);
    };
    s.path_missing = [](const fs::path& path) {
        // The test asks whether there is an answer, not what it is. An empty optional means that
        // the check gave none, which differs from a path found to be present.
        auto r = media::prep::path_missing(path);
        return r ? std::optional(*r) : std::nullopt;
    };
    s.decode_thumbnail = decode_thumbnail_content;
    s.probe_media_prep = [](const fs::path& path) {
        return media::video::probe_media_prep_kind(path.string());
    };
    s.thumbnail_cache_dir = runtime::persistent_thumbnail_cache_dir;
    return s;
}

}  // namespace vantrel::ui::wiring
