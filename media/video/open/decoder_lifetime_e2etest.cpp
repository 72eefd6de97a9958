// A clip opened and closed again leaves nothing behind: each way the program
// opens a clip (playback, the CPU playback fallback, the preview's probe, the
// browser's thumbnail, the native HAP decoder) is run again and again on a
// real file through real GStreamer, and the process's descriptors are counted.
// A pipeline kept alive keeps the socket pairs of its buses and buffer pools.

#include <dirent.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "media/video/open/decoder_facade.h"
#include "media/video/open/native_hap_services.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video::open {
namespace {

namespace t = testing;

int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the listing's own
}

struct OpenPath {
    std::string name;
    std::function<std::filesystem::path()> clip;
    std::function<base::Result<VideoDecoder>(const std::string&)> open;
    // What the program does with the decoder before it lets it go.
    std::function<void(VideoDecoder&)> use = [](VideoDecoder&) {};
    // Undoes what `open` set up for the process.
    std::function<void()> after = [] {};
    friend void PrintTo(const OpenPath& path, std::ostream* out) { *out << path.name; }
};

std::filesystem::path h264_clip() {
    return t::lavfi_clip("lifetime.mp4", t::testsrc(320, 180, 2.0, 25),
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

std::filesystem::path hap_clip() {
    return t::lavfi_clip("lifetime-hap.mov", t::testsrc(64, 64, 1.0),
                         {"-c:v", "hap", "-format", "hap"});
}

// As once the renderer has reported BC textures.
base::Result<VideoDecoder> open_native_hap(const std::string& path) {
    if (NATIVE_HAP_RETAINED_RENDERER_SUPPORT.exchange(2) != 2) install_native_hap_playback();
    auto opened = decoder_facade::open(path);
    if (opened && !opened->native_hap()) return base::fail("opened, but not on the native decoder");
    return opened;
}

class DecoderLifetime : public ::testing::TestWithParam<OpenPath> {};

TEST_P(DecoderLifetime, OpeningAndClosingAClipLeavesNoDescriptorBehind) {
    const OpenPath& path = GetParam();
    struct After {
        const OpenPath& path;
        ~After() { path.after(); }
    } after{path};
    const std::string clip = path.clip().string();
    auto cycle = [&] {
        auto decoder = path.open(clip);
        ASSERT_TRUE(decoder) << decoder.error().alternate();
        path.use(*decoder);
    };
    // The first opens load plugins and start GStreamer's shared threads.
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    const int before = open_descriptors();
    ASSERT_GT(before, 0);
    constexpr int OPENS = 20;
    for (int i = 0; i < OPENS; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    // A leaking open kept two to four; a descriptor or two may belong to a
    // thread GStreamer starts or ends in between.
    EXPECT_LE(open_descriptors(), before + 2) << "after " << OPENS << " opens and closes";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DecoderLifetime,
    ::testing::Values(OpenPath{"Playback", h264_clip, decoder_facade::open},
                      OpenPath{"CpuPlayback", h264_clip, decoder_facade::open_cpu_decoded},
                      OpenPath{"Preview", h264_clip, decoder_facade::open_rgba,
                               [](VideoDecoder& d) {
                                   EXPECT_TRUE(
                                       decoder_facade::seek_and_wait(d, base::Duration::zero()));
                               }},
                      OpenPath{
                          "Thumbnail", h264_clip, decoder_facade::open_thumbnail,
                          [](VideoDecoder& d) { EXPECT_TRUE(decoder_facade::thumbnail_frame(d)); }},
                      OpenPath{"NativeHap", hap_clip, open_native_hap, [](VideoDecoder&) {},
                               [] {
                                   NATIVE_HAP_RETAINED_RENDERER_SUPPORT.store(0);
                                   decoder_facade::install_native_hap_services({});
                               }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel::media::video::open
