// The library's thumbnail decode over real clips made with ffmpeg: H.264 and
// HEVC movies give a picture within 320 × 180 with their size, a still too,
// and a file of garbage is "Preview unavailable".

#include "ui/wiring/media_library_services.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media/video/testing/media_fixtures.h"

namespace vantrel::ui::wiring {
namespace {

namespace t = media::video::testing;
using std::filesystem::path;

// One row of the table: a fixture maker and what its decode must show. The maker is a function so
// that the clip is made when its row runs, inside that row's trace; the label is only the start of
// the expected text.
struct Case {
    std::string name;
    std::function<path()> make;
    std::string label;
    bool picture;
    bool length;
};

TEST(LibraryThumbnailDecode, RealClipsGivePicturesSizesAndBadges) {
    const std::vector<Case> cases = {
        {"h264",
         [] {
             return t::lavfi_clip(
                 "library-h264.mp4", t::testsrc(640, 360, 2, 25),
                 {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
         },
         "640\u00d7360", true, true},
        {"hevc",
         [] {
             return t::lavfi_clip(
                 "library-hevc.mkv", t::testsrc(160, 90, 2, 25),
                 {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"});
         },
         "160\u00d790", true, true},
        {"png",
         [] {
             return t::lavfi_clip("library-still.png", "testsrc2=size=160x90:rate=1:duration=1",
                                  {});
         },
         "160\u00d790", true, false},
        {"garbage",
         [] {
             // The name ends in .mp4 although the content is text, so it is the content that has
             // to make the decode fail.
             return t::cached_fixture("library-garbage.mp4", [](const path& tmp) {
                 std::ofstream(tmp) << "this is a text file, not a video\n";
                 return true;
             });
         },
         "Preview unavailable", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_thumbnail_content(c.make());
        EXPECT_TRUE(decoded.media_prep.is_probed());
        // Only the beginning is compared, because a badge for the prep kind can follow the size.
        EXPECT_TRUE(decoded.detail_label.starts_with(c.label)) << decoded.detail_label;
        EXPECT_EQ(decoded.image.has_value(), c.picture);
        EXPECT_EQ(decoded.media_length.has_value(), c.length);
        // Whether a picture was due has been checked above; a row without one has no pixels to
        // look at.
        if (!decoded.image) continue;
        EXPECT_LE(decoded.image->width, 320u);
        EXPECT_LE(decoded.image->height, 180u);
        // This stops the test instead of going on, because the pixels are dereferenced below.
        ASSERT_TRUE(decoded.image->pixels);
        // Four bytes per pixel without row padding: a 160 × 90 picture holds 57,600 bytes.
        ASSERT_EQ(decoded.image->pixels->size(),
                  size_t(decoded.image->width) * decoded.image->height * 4);
        // testsrc's bars: the picture is not one flat colour.
        const auto& px = *decoded.image->pixels;
        // The range starts inside out, so the first pixel sets both ends. Only the first byte of
        // each pixel is sampled; with no pixels the difference would be -255 and the check would
        // fail.
        uint8_t lo = 255, hi = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            lo = std::min(lo, px[i]), hi = std::max(hi, px[i]);
        EXPECT_GT(hi - lo, 100);
    }
}

}  // namespace
}  // namespace vantrel::ui::wiring
