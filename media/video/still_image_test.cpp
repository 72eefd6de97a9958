/*
 * Tests the still image code from its path and size arithmetic up to whole files and the decoder.
 * Fixtures are made from generated test patterns, with exiftool writing the orientation tags, so
 * the file tests need those tools to produce real images. The arithmetic is checked on tables of
 * plain numbers; the file tests then confirm that the same bounds and rotations come out of a real
 * decode.
 */
#include "media/video/still_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video {
namespace {

namespace t = testing;

using std::filesystem::path;

path png_fixture() {
    return t::lavfi_clip("still-200x100.png", "testsrc2=size=200x100:rate=1:duration=1", {});
}
// The tag value is part of the fixture's name, so each orientation gets a file of its own and the
// plain JPEG is left untouched. The -n switch makes exiftool take the value as a number.
path jpeg_exif(int orientation) {
    path plain = t::lavfi_clip("still-108x192.jpg", "testsrc2=size=108x192:rate=1:duration=1", {});
    return t::cached_fixture(
        "still-108x192-exif" + std::to_string(orientation) + ".jpg", [&](const path& tmp) {
            std::filesystem::copy_file(plain, tmp);
            return t::run_tool("exiftool",
                               {"-q", "-overwrite_original", "-n",
                                "-Orientation=" + std::to_string(orientation), tmp.string()});
        });
}

// Only strings are examined; none of these files needs to exist. A bare ".png" counts as a hidden
// file without an extension, and a remote URI is refused whatever its extension or the case of its
// scheme.
TEST(StillImagePaths, WhichPathsAreStills) {
    struct Case {
        std::string_view path;
        bool still;
    } cases[] = {
        {"logo.PNG", true},
        {"a.b.JpEg", true},
        {"x.webp", true},
        {"/shows/a.jpg", true},
        {"file:///shows/logo.PNG", true},
        {".png", false},
        {"photo.png/..", false},
        {"noext", false},
        {"http://host/a.png", false},
        {"HTTPS://host/a.png", false},
        {"clip.gif", false},
        {"clip.mp4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(still_image::is_supported_still_image(c.path), c.still) << c.path;
}

// The smaller ratio wins: 4000x3000 in 320x180 has ratios 0.08 and 0.06, so 0.06 gives 240x180.
// The last row shows a zero bound treated as 1x1.
TEST(StillImageThumbnails, BoundInDisplayOrientation) {
    using O = VideoOrientation;
    struct Case {
        ImageSize source;
        O orientation;
        ImageSize bound, out;
    } cases[] = {
        {{1920, 1080}, O::Upright, {320, 180}, {320, 180}},
        {{4000, 3000}, O::Upright, {320, 180}, {240, 180}},
        {{1080, 1920}, O::Clockwise90, {320, 180}, {180, 320}},
        {{300, 100}, O::Upright, {320, 180}, {300, 100}},
        {{100, 300}, O::Clockwise270, {320, 180}, {100, 300}},  // 300x100 displayed: fits
        {{1, 1000}, O::Upright, {320, 180}, {1, 180}},
        {{50, 50}, O::Upright, {0, 0}, {1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(still_image::thumbnail_size(c.source, c.orientation, c.bound), c.out)
            << c.source.first << "x" << c.source.second;
    }
    // Reversed axes anchor the grid at the corner that is shown top-left.
    EXPECT_EQ(still_image::thumbnail_source_coordinate(0, 4, 10, false), 0u);
    // 3 * 10 / 4 is 7.5, rounded down, so the last source index, 9, is not reached from this side.
    EXPECT_EQ(still_image::thumbnail_source_coordinate(3, 4, 10, false), 7u);
    EXPECT_EQ(still_image::thumbnail_source_coordinate(3, 4, 10, true), 9u);
    EXPECT_EQ(still_image::thumbnail_source_coordinate(0, 4, 10, true), 2u);
    EXPECT_EQ(still_image::quarter_turn(6), O::Clockwise90);
    EXPECT_EQ(still_image::quarter_turn(8), O::Clockwise270);
    // The mirrored values are not approximated by a rotation, even 5 and 7, which include a
    // quarter turn.
    for (uint16_t mirrored : {2, 4, 5, 7})
        EXPECT_EQ(still_image::quarter_turn(mirrored), O::Upright);
}

TEST(StillImageDecode, RealFilesAndOrientation) {
    auto png = StillImage::open_sized(png_fixture().string(), std::nullopt);
    ASSERT_TRUE(png) << png.error().alternate();
    EXPECT_EQ(png->first.frame.width, 200u);
    EXPECT_EQ(png->first.frame.height, 100u);
    EXPECT_EQ(png->first.frame.pixels.size(), 200u * 100 * 4);
    EXPECT_TRUE(validate_video_frame(png->first.frame));
    EXPECT_EQ(png->second, (ImageSize{200, 100}));
    EXPECT_EQ(png->first.frame.format, VideoPixelFormat(Rgba8UnormSrgb{}));

    // The thumb column is compared only for turns that swap the axes; the other rows expect 10x18.
    struct Case {
        int exif;
        VideoOrientation orientation;
        ImageSize thumb;
    } cases[] = {
        {1, VideoOrientation::Upright, {18, 32}},
        {6, VideoOrientation::Clockwise90, {18, 32}},
        {3, VideoOrientation::Clockwise180, {18, 32}},
        {8, VideoOrientation::Clockwise270, {18, 32}},
        {5, VideoOrientation::Upright, {18, 32}},
    };
    for (const auto& c : cases) {
        // Upright, 108x192 scales by 18 / 192 to 10.125x18, hence 10x18. Turned by 90 degrees it
        // shows as 192x108, scales by 1 / 6 to 32x18 and is stored as 18x32.
        auto img = StillImage::open_sized(jpeg_exif(c.exif).string(), ImageSize{32, 18});
        ASSERT_TRUE(img) << img.error().alternate();
        EXPECT_EQ(img->first.orientation, c.orientation) << c.exif;
        // Stored unrotated; bounded so that it fits once rotated.
        auto expected = swaps_axes(c.orientation) ? c.thumb : ImageSize{10, 18};
        EXPECT_EQ((ImageSize{img->first.frame.width, img->first.frame.height}), expected) << c.exif;
        // The reported source size keeps the stored axes even for rotated images.
        EXPECT_EQ(img->second, (ImageSize{108, 192}));
    }

    auto webp = t::lavfi_clip("still-64x48.webp", "testsrc2=size=64x48:rate=1:duration=1",
                              {"-frames:v", "1", "-c:v", "libwebp"});
    auto w = StillImage::open(webp.string());
    ASSERT_TRUE(w) << w.error().alternate();
    EXPECT_EQ(w->frame.width, 64u);
}

TEST(StillImageDecode, BadInputsFailWithThePath) {
    path dir = t::fixture_dir();
    // Valid JPEG data under a .png name must fail, which holds only while format detection from
    // content stays off.
    path jpeg_named_png = t::cached_fixture("jpeg-inside.png", [&](const path& tmp) {
        std::filesystem::copy_file(jpeg_exif(1), tmp);
        return true;
    });
    std::string png_bytes = t::read_file(png_fixture());
    // Half the file keeps the PNG signature, so the damage lies in what follows it.
    path truncated = t::write_bytes("truncated.png", png_bytes.substr(0, png_bytes.size() / 2));
    path empty = t::write_bytes("empty.png", "");
    // The reverse case: readable PNG data is refused because of its extension.
    path gif = t::write_bytes("other.gif", png_bytes);
    // A plain blocking open of a FIFO with no writer would hang, so this entry also shows that the
    // open returns. The process id keeps the name apart from other runs, since mkfifo fails on an
    // existing path.
    path fifo = dir / ("fifo-" + std::to_string(::getpid()) + ".png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const path& p : {jpeg_named_png, truncated, empty, gif, fifo, dir / "missing.png"}) {
        auto r = StillImage::open(p.string());
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), "failed to decode image: " + p.string());
        // The chain holds the added context and at least one underlying cause.
        EXPECT_GE(r.error().chain().size(), 2u);
    }
    std::filesystem::remove(fifo);
    // A remote URI fails while the path is resolved, before decoding, so the message lacks the
    // decode prefix.
    auto fifo_err = StillImage::open("http://host/a.png");
    ASSERT_FALSE(fifo_err);
    EXPECT_EQ(fifo_err.error().message(), "URI is not a local file: http://host/a.png");
}

TEST(StillImageDecode, RelativePathsAndFileUris) {
    path png = png_fixture();
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(png.parent_path());
    auto rel = StillImage::open(png.filename().string());
    // The working directory belongs to the whole process, so it is restored before any expectation
    // is checked.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(rel);
    EXPECT_TRUE(StillImage::open("file://" + png.string()));
}

TEST(StillImageDecoder, BehavesAsAPausedOneFrameVideo) {
    auto d = StillImageDecoder::open_thumbnail(png_fixture().string());
    ASSERT_TRUE(d);
    auto info = d->debug_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 200u);  // the source size, not the frame's
    EXPECT_EQ(info->height, 100u);
    EXPECT_EQ(info->pending_seeks, 1u);
    EXPECT_TRUE(info->looping);
    EXPECT_TRUE(info->playing);
    auto before = d->latest_frame();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->width, 200u);  // already within 320x180
    // Any target is accepted although there is only one frame; passing false leaves the decoder
    // paused.
    ASSERT_TRUE(d->seek(base::Duration::from_secs(42), false));
    EXPECT_FALSE(d->is_playing());
    EXPECT_TRUE(d->wait_for_seek_landed(base::Duration::zero()));
    EXPECT_FALSE(d->seek_settled());
    auto snap = d->poll();
    ASSERT_TRUE(snap.payload);
    // Equal data pointers show that the seek neither decoded again nor copied the pixels.
    EXPECT_EQ(std::get<VideoFrame>(snap.payload->value).pixels.data(), before->pixels.data());
    EXPECT_FALSE(snap.playing);
}

}  // namespace
}  // namespace vantrel::media::video
