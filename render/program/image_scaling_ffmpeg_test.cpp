// The NV12 preview conversion against FFmpeg's own YUV to RGB conversion of
// the same bytes, for every matrix and range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "render/program/image_scaling.h"

namespace vantrel::render::program {
namespace {

namespace video = media::video;

// A file that cannot be opened gives an empty vector, which the size assertions after each call
// then report.
std::vector<uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Input comes from /dev/null so the command cannot wait on or consume the terminal. A missing
// program also gives a non-zero status, so the test fails, not skips, where ffmpeg is not
// installed.
bool run(const std::string& cmd) {
    return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// Generates one NV12 frame, then has ffmpeg and scaled_nv12_frame_image each convert the same
// bytes under every listed matrix and range, and compares the results byte by byte.
TEST(ScaledNv12FrameImageAgainstFfmpeg, MatchesWithinRounding) {
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("vantrel-nv12-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto nv12 = dir / "frame.nv12";
    // Flat 2 × 2 colour blocks, so chroma siting plays no part.
    ASSERT_TRUE(
        run("ffmpeg -v error -y -f lavfi -i testsrc2=size=8x8 -frames:v 1 "
            "-vf scale=8x8:flags=neighbor,scale=16x16:flags=neighbor -pix_fmt nv12 -f rawvideo '" +
            nv12.string() + "'"));
    const auto bytes = read_all(nv12);
    // 256 luma bytes plus 128 chroma bytes, 384 in all.
    ASSERT_EQ(bytes.size(), 16u * 16 * 3 / 2);

    struct Case {
        video::YuvColorMatrix matrix;
        video::YuvColorRange range;
        const char* ffmpeg_matrix;
        const char* ffmpeg_range;
    };
    // ffmpeg calls limited range "tv" and full range "pc". The two columns must name the same
    // conversion, or the comparison is meaningless.
    const Case cases[] = {
        {video::YuvColorMatrix::Bt601, video::YuvColorRange::Limited, "bt601", "tv"},
        {video::YuvColorMatrix::Bt709, video::YuvColorRange::Limited, "bt709", "tv"},
        {video::YuvColorMatrix::Bt2020, video::YuvColorRange::Limited, "bt2020", "tv"},
        {video::YuvColorMatrix::Bt601, video::YuvColorRange::Full, "bt601", "pc"},
        {video::YuvColorMatrix::Bt709, video::YuvColorRange::Full, "bt709", "pc"},
        {video::YuvColorMatrix::Bt2020, video::YuvColorRange::Full, "bt2020", "pc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ffmpeg_matrix + std::string(" ") + c.ffmpeg_range);
        const auto rgba = dir / "frame.rgba";
        ASSERT_TRUE(run(std::string("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 16x16 -i '") +
                        nv12.string() + "' -vf scale=in_color_matrix=" + c.ffmpeg_matrix +
                        ":in_range=" + c.ffmpeg_range +
                        ":flags=neighbor+accurate_rnd+full_chroma_int -pix_fmt rgba -f rawvideo '" +
                        rgba.string() + "'"));
        const auto want = read_all(rgba);
        ASSERT_EQ(want.size(), 16u * 16 * 4);

        // The format keeps its default, which has to mean one byte per sample: with two, a row
        // would need 32 bytes, more than the stride of 16, and the frame would be refused.
        video::YuvFrame f;
        f.width = f.height = 16;
        f.y_stride = f.uv_stride = 16;
        f.y_plane = video::SharedBytes::copy_of(std::span(bytes).first(256));
        // The remaining 128 bytes are 8 rows of 16, each row holding 8 U, V pairs.
        f.uv_plane = video::SharedBytes::copy_of(std::span(bytes).subspan(256));
        f.matrix = c.matrix;
        f.range = c.range;
        auto image = scaled_nv12_frame_image(f, {});
        // A refused frame would come back 1 × 1, and the loop below would then compare just four
        // bytes. 16 × 16 fits the box unscaled, so both buffers line up.
        ASSERT_EQ(image.width, 16u);
        const auto& got = *image.pixels;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
        // Allows two steps per channel, since the two converters need not round alike.
        EXPECT_LE(worst, 2);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel::render::program
