/*
 * Turns a local PNG, JPEG or WebP file into one tightly packed RGBA frame and wraps that frame as
 * a decoder. The path is resolved to a local name, the extension picks the format, Qt decodes, and
 * the pixels are copied out, shrunk if a bound was given. Pixels stay as stored, unrotated; the
 * rotation travels beside them as a VideoOrientation, so bounds and sampling have to take it into
 * account. The size before shrinking is passed along separately and ends up in the decoder's debug
 * info.
 */
#include "media/video/still_image.h"
#include "base/text_checks.h"

#include <fmt/format.h>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include <cmath>
#include <cstring>

#include "media/video/media_paths.h"

namespace vantrel::media::video {

namespace {
using base::text::ascii_lower;

// The extension table: what each accepted extension decodes as.
std::optional<const char*> qt_format_for(std::string_view ext) {
    std::string e = ascii_lower(ext);
    if (e == "png") return "png";
    if (e == "jpg" || e == "jpeg") return "jpeg";
    if (e == "webp") return "webp";
    // An extension not listed is refused here, even when Qt has a plugin that could read it.
    return std::nullopt;
}

VideoOrientation orientation_of(QImageIOHandler::Transformations t) {
    // A mirror combined with a quarter turn has a flag value of its own, so it matches no case and
    // falls to the default.
    switch (static_cast<int>(t)) {
        case QImageIOHandler::TransformationRotate90:
            return still_image::quarter_turn(6);
        case QImageIOHandler::TransformationRotate180:
            return still_image::quarter_turn(3);
        case QImageIOHandler::TransformationRotate270:
            return still_image::quarter_turn(8);
        default:
            return VideoOrientation::Upright;  // upright or mirrored
    }
}
}  // namespace

namespace still_image {

// Judges the name alone without touching the file, so true does not promise that decoding
// succeeds.
bool is_supported_still_image(std::string_view path) {
    if (is_explicit_remote_uri(path)) return false;
    auto ext = path_extension(path);
    if (!ext || !base::text::is_valid_utf8(*ext)) return false;
    return qt_format_for(*ext).has_value();
}

VideoOrientation quarter_turn(uint16_t exif) {
    switch (exif) {
        case 6:
            return VideoOrientation::Clockwise90;
        case 3:
            return VideoOrientation::Clockwise180;
        case 8:
            return VideoOrientation::Clockwise270;
        default:
            return VideoOrientation::Upright;
    }
}

// Needs d < n and a nonzero s; the result then stays within 0 to s - 1. The product is taken in 64
// bits because d * s can overflow 32.
uint32_t thumbnail_source_coordinate(uint32_t d, uint32_t n, uint32_t s, bool reversed) {
    if (!reversed) return static_cast<uint32_t>(uint64_t{d} * s / n);
    // Counts from the far end: with n = 4 and s = 10, d = 3 gives 9 - 0 = 9 and d = 0 gives 9 - 30
    // / 4 = 2. Results still rise with d, so nothing is mirrored; only the sampling grid shifts.
    return s - 1 - static_cast<uint32_t>(uint64_t{n - 1 - d} * s / n);
}

ImageSize thumbnail_size(ImageSize source, VideoOrientation orientation, ImageSize maximum) {
    auto [w, h] = source;
    // A zero bound is raised to 1, so the divisions below never yield a zero scale.
    uint32_t mw = std::max<uint32_t>(maximum.first, 1), mh = std::max<uint32_t>(maximum.second, 1);
    auto [dw, dh] = display_size(orientation, w, h);
    // An image that already fits is returned unchanged, never enlarged. The zero check also keeps
    // the scale from dividing by zero.
    if (w == 0 || h == 0 || (dw <= mw && dh <= mh)) return source;
    float scale = std::min(static_cast<float>(mw) / static_cast<float>(dw),
                           static_cast<float>(mh) / static_cast<float>(dh));
    auto fit = [](float v) -> uint32_t {
        float r = std::round(v);
        // A very thin side would vanish: 1x1000 in 320x180 scales by 0.18, and the width of 0.18
        // rounds to 0. The negated test catches NaN as well.
        if (!(r >= 1.0f)) return 1;
        // Converting a float beyond the range of uint32_t is undefined, so it is clamped first.
        if (r >= 4294967295.0f) return UINT32_MAX;
        return static_cast<uint32_t>(r);
    };
    uint32_t tw = fit(static_cast<float>(dw) * scale), th = fit(static_cast<float>(dh) * scale);
    // The fit was computed as displayed, so it is swapped back to stored axes: 1080x1920 turned by
    // 90 degrees shows as 1920x1080, fits as 320x180 and is stored as 180x320.
    return swaps_axes(orientation) ? ImageSize{th, tw} : ImageSize{tw, th};
}

}  // namespace still_image

namespace {

struct Decoded {
    std::vector<uint8_t> rgba;
    ImageSize size;
    ImageSize source_size;
    VideoOrientation orientation;
};

base::Result<Decoded> decode(const std::string& local, std::optional<ImageSize> maximum) {
    auto fd = open_regular_file(local);
    if (!fd) return std::unexpected(fd.error());
    auto ext = path_extension(local);
    if (!ext) return base::fail("the image format could not be determined from the file name");
    auto format = qt_format_for(*ext);
    if (!format) return base::fail(fmt::format("unsupported image format \"{}\"", *ext));

    QFile file;
    // The descriptor leaves fd here, and AutoCloseHandle makes the QFile close it on every later
    // return.
    if (!file.open(fd->release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return base::fail(file.errorString().toStdString());
    }
    QImageReader reader(&file, *format);
    // The name decides the format: content that does not match it fails.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // Qt must not rotate the pixels itself, because the orientation is returned for the viewer to
    // apply and would then count twice.
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        return base::fail(fmt::format("not a valid {} image", *format));
    }
    VideoOrientation orientation = orientation_of(reader.transformation());
    QSize declared = reader.size();
    QImage image;
    if (!reader.read(&image)) return base::fail(reader.errorString().toStdString());
    // The size the file declares is preferred; the decoded image's size stands in when the format
    // handler reports none.
    ImageSize source = declared.isValid() ? ImageSize{static_cast<uint32_t>(declared.width()),
                                                      static_cast<uint32_t>(declared.height())}
                                          : ImageSize{static_cast<uint32_t>(image.width()),
                                                      static_cast<uint32_t>(image.height())};
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // Drops this reference early, so a separate decoded copy does not stay in memory beside the
    // RGBA one.
    image = QImage();
    const uint32_t w = static_cast<uint32_t>(rgba.width()),
                   h = static_cast<uint32_t>(rgba.height());
    ImageSize out_size =
        maximum ? still_image::thumbnail_size({w, h}, orientation, *maximum) : ImageSize{w, h};
    Decoded d;
    d.size = out_size;
    d.source_size = source;
    d.orientation = orientation;
    auto [ow, oh] = out_size;
    d.rgba.resize(size_t{ow} * oh * 4);
    if (out_size == ImageSize{w, h}) {
        for (uint32_t y = 0; y < h; ++y) {
            // Copying by scan line keeps the output at exactly w * 4 bytes per row, whatever
            // stride QImage uses.
            std::memcpy(d.rgba.data() + size_t{y} * w * 4, rgba.constScanLine(static_cast<int>(y)),
                        size_t{w} * 4);
        }
    } else {
        using O = VideoOrientation;
        // These name the stored axes that run backwards on screen. At Clockwise90 the stored
        // bottom-left corner is shown top-left, so only y is reversed.
        bool rev_x = orientation == O::Clockwise180 || orientation == O::Clockwise270;
        bool rev_y = orientation == O::Clockwise90 || orientation == O::Clockwise180;
        for (uint32_t y = 0; y < oh; ++y) {
            uint32_t sy = still_image::thumbnail_source_coordinate(y, oh, h, rev_y);
            const uint8_t* row = rgba.constScanLine(static_cast<int>(sy));
            uint8_t* out = d.rgba.data() + size_t{y} * ow * 4;
            for (uint32_t x = 0; x < ow; ++x) {
                uint32_t sx = still_image::thumbnail_source_coordinate(x, ow, w, rev_x);
                std::memcpy(out + size_t{x} * 4, row + size_t{sx} * 4, 4);
            }
        }
    }
    return d;
}

}  // namespace

// The second value is the size before shrinking. A path that does not resolve returns its own
// error, while a decoding failure gets the file name added as context.
base::Result<std::pair<StillImage, ImageSize>> StillImage::open_sized(
    std::string_view path, std::optional<ImageSize> maximum) {
    auto local = still_image::local_media_path(path);
    if (!local) return std::unexpected(local.error());
    auto decoded = decode(*local, maximum);
    if (!decoded) {
        return std::unexpected(
            std::move(decoded.error()).context(fmt::format("failed to decode image: {}", *local)));
    }
    StillImage image;
    image.frame.pts = base::Duration::zero();
    image.frame.width = decoded->size.first;
    image.frame.height = decoded->size.second;
    image.frame.format = Rgba8UnormSrgb{};
    image.frame.pixels = SharedBytes::from_vector(std::move(decoded->rgba));
    image.orientation = decoded->orientation;
    return std::pair{std::move(image), decoded->source_size};
}

base::Result<StillImage> StillImage::open(std::string_view path) {
    auto r = open_sized(path, std::nullopt);
    if (!r) return std::unexpected(r.error());
    return std::move(r->first);
}

base::Result<StillImageDecoder> StillImageDecoder::open_sized(std::string_view path,
                                                              std::optional<ImageSize> maximum) {
    auto r = StillImage::open_sized(path, maximum);
    if (!r) return std::unexpected(r.error());
    return StillImageDecoder(std::move(r->first.frame), r->second, r->first.orientation);
}

base::Result<StillImageDecoder> StillImageDecoder::open(std::string_view path) {
    return open_sized(path, std::nullopt);
}

base::Result<StillImageDecoder> StillImageDecoder::open_thumbnail(std::string_view path) {
    return open_sized(path, ImageSize{320, 180});
}

std::optional<VideoDebugInfo> StillImageDecoder::debug_info() const {
    VideoDebugInfo d;
    // Fixed at 1, whatever seeks were made.
    d.pending_seeks = 1;
    d.width = source_size_.first;
    d.height = source_size_.second;
    d.looping = loop_enabled_;
    d.playing = playing_;
    return d;
}

}  // namespace vantrel::media::video
